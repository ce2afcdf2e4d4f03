// The library's exception with a wide message. Constructing one from a message writes an error line
// (source "Exception") to the process-wide log. Copies carry the same message.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"

#include <exception>
#include <string>

class LFC_API LException : public std::exception {
public:
    explicit LException(const WideString& message);
    // Takes e.what(), read in the ANSI code page.
    explicit LException(const std::exception& e);
    LException(const LException& other);
    LException& operator=(const LException& other);
    ~LException() override;

    // Owned by the exception; valid while it lives.
    const wchar_t* message() const noexcept { return m_message.c_str(); }
    // The message in the ANSI code page, so handlers that log what() keep the text.
    const char* what() const noexcept override { return m_narrow.c_str(); }

private:
    WideString m_message;
    std::string m_narrow;
};
