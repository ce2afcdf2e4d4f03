#include "lfc/core/LException.h"

#include "lfc/core/LLogger.h"

namespace {

// Building an exception must not fail because the log could not take its line.
void LogConstruction(const WideString& message) noexcept {
    LogEvent(kLogError, L"Exception", message);
}

} // namespace

LException::LException(const WideString& message) : m_message(message), m_narrow(AnsiString(message)) {
    LogConstruction(m_message);
}

LException::LException(const std::exception& e)
    : m_message(AnsiString(e.what() != nullptr ? e.what() : "")),
      m_narrow(e.what() != nullptr ? e.what() : "") {
    LogConstruction(m_message);
}

LException::LException(const LException& other) = default;

LException& LException::operator=(const LException& other) = default;

LException::~LException() = default;
