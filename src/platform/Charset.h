// The system's conversions between wide text and other character sets, by name ("GBK", "CP1252",
// "ISO-8859-2", as the system's converter spells them). Stateful character sets start each call in
// their initial state and end it there. Any thread may call these functions at any time, also from
// thread-exit and process-exit destructors. Nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>

namespace lfc::detail {

// Whether the system converts between the character set and wide text in that direction.
bool CharsetSupported(const std::string& charset, bool toWide);
// Bytes of the character set to wide text; each byte (or truncated sequence at the end) that is not
// a character becomes `replacement`. False, with out empty, when the character set is unknown.
bool CharsetToWide(const std::string& charset, const char* src, std::size_t len, wchar_t replacement,
                   std::wstring& out);
// Wide text to bytes of the character set; each character it cannot hold becomes `replacement`.
// False, with out empty, when the character set is unknown.
bool CharsetFromWide(const std::string& charset, const wchar_t* src, std::size_t len, char replacement,
                     std::string& out);

} // namespace lfc::detail
