// The library's printf engine, shared by AnsiString and WideString.
//
// The format is parsed here rather than handed to the C runtime, because the callers' rules differ
// from the runtime's: in a narrow format %s/%c take narrow and %S/%C/%ls/%lc/%ws wide arguments; in a
// wide format %s/%c take wide and %S/%C/%hs/%hc narrow ones. A string or character of the other width
// is converted through the ANSI code page, then padded and cut here (width and precision count
// characters of the output; a converted string is never cut inside a multibyte character).
// Numbers and pointers go through snprintf with the single conversion rebuilt (flags, width,
// precision, '*' taken from the arguments).
//
// Accepted length modifiers: hh h l ll L j z t q w, and I64, I32 and I (pointer-sized). %n consumes its
// pointer and writes nothing. A null string pointer prints "(null)". An unknown or incomplete
// conversion, a width or precision beyond INT_MAX, and a trailing lone '%' are copied as they stand.
// No length limit. Thread-safe: no state of its own (reads the process-wide ANSI code page).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace lfc::detail {

// Appends the formatted text to out and returns the number of characters appended. args is read
// through a copy, so the caller's list is left as it was. A null format appends nothing.
std::size_t AppendFormat(std::string& out, const char* format, va_list args);
std::size_t AppendFormat(std::wstring& out, const wchar_t* format, va_list args);

} // namespace lfc::detail
