// Code pages: the process-wide ANSI code page and the conversions between 8-bit code pages, UTF-8,
// wide text (wchar_t, one code point per unit) and the UTF-16LE byte form used on the wire and on disk.
//
// Code page numbers are the usual Windows numbers (936 GBK, 1252 Western, 65001 UTF-8, ...). The ANSI
// code page starts as $LFC_ANSI_CODEPAGE when that names a supported code page, else 65001.
// All functions are thread-safe. No conversion throws (except std::bad_alloc) or reads past its
// input: bytes that are not valid in the source code page become U+FFFD, and characters the target
// code page cannot represent become '?'.
#pragma once

#include "lfc/core/LExport.h"

#include <cstddef>
#include <string>

// Sets the process-wide ANSI code page. False (and no change) when the code page is not supported.
LFC_API bool SetAnsiCodePage(int codePage);
LFC_API int GetAnsiCodePage();

namespace lfc {

constexpr int kCodePageAnsi = 0; // stands for the current ANSI code page wherever a code page is taken
constexpr int kCodePageUtf8 = 65001;

// The converter's name of a code page (936 -> "GBK", 65001 -> "UTF-8", n -> "CPn"); 0 names the ANSI
// code page.
LFC_API std::string CodePageName(int codePage);
LFC_API bool IsCodePageSupported(int codePage);

// 8-bit text in a code page to wide text, and back.
LFC_API std::wstring DecodeCodePage(const char* src, std::size_t len, int codePage);
LFC_API std::string EncodeCodePage(const wchar_t* src, std::size_t len, int codePage);
// Re-encodes 8-bit text from one code page to another.
LFC_API std::string ConvertCodePage(const char* src, std::size_t len, int fromCodePage, int toCodePage);

// Wide text to UTF-16LE bytes (characters beyond U+FFFF as surrogate pairs; values that are not
// Unicode scalar values as U+FFFD), and back (an unpaired surrogate becomes U+FFFD; an odd final byte
// is ignored).
LFC_API std::string WideToUtf16LE(const wchar_t* src, std::size_t len);
// The same into out, which has room for 2 * Utf16Length(src, len) bytes; returns the bytes written.
LFC_API std::size_t WideToUtf16LE(const wchar_t* src, std::size_t len, char* out);
LFC_API std::wstring Utf16LEToWide(const char* src, std::size_t byteLen);
// The same into out, which has room for byteLen / 2 characters; returns the characters written.
LFC_API std::size_t Utf16LEToWide(const char* src, std::size_t byteLen, wchar_t* out);
// Number of UTF-16 code units the wide text takes.
LFC_API std::size_t Utf16Length(const wchar_t* src, std::size_t len);

inline std::wstring DecodeCodePage(const std::string& s, int codePage = kCodePageAnsi) {
    return DecodeCodePage(s.data(), s.size(), codePage);
}
inline std::string EncodeCodePage(const std::wstring& s, int codePage = kCodePageAnsi) {
    return EncodeCodePage(s.data(), s.size(), codePage);
}

} // namespace lfc
