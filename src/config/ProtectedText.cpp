/*
 * Turns a protected file into checked plain INI text in three steps, which DecryptProtectedFile
 * runs in this order. ReadWholeFile loads every byte. JoinCipherLines collapses the lines in place
 * into one ciphertext. DecryptProtectedText decrypts it under GetProtectedConfigKey and refuses
 * anything that is not text. The text test rejects control bytes outside 0x09 to 0x0D, and rejects
 * ill-formed UTF-8 only when the process's ANSI code page is UTF-8.
 */
#include "config/ProtectedText.h"

#include "crypto/CipherText.h"
#include "lfc/config/LVMIniFileConfig.h"
#include "lfc/core/CodePage.h"
#include "platform/File.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace lfc::detail {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Control characters other than tab and the line ends appear in no INI text a store writes.
bool IsControl(unsigned char c) {
    // Bytes 0x09 through 0x0D pass, so vertical tab and form feed count as text along with tab, LF
    // and CR, while NUL fails.
    return c < 0x20 && (c < 0x09 || c > 0x0D);
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t more = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;
        // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF fall to the else branch, as do stray continuation
        // bytes 0x80 to 0xBF.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, code = c & 0x1Fu, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, code = c & 0x0Fu, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, code = c & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        // end - p counts the lead byte too, so a sequence needs more + 1 bytes left; E2 82 at the
        // very end gives 2 <= 2 and fails.
        if (static_cast<std::size_t>(end - p) <= more) {
            return false;
        }
        for (std::size_t i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0u) != 0x80u) {
                return false;
            }
            code = code << 6 | (p[i] & 0x3Fu);
        }
        // Example: E2 82 AC builds 0x2 << 6 | 0x02 = 0x82, then 0x82 << 6 | 0x2C = 0x20AC, which
        // is at least 0x800 and passes; E0 80 80 builds 0 and fails as an overlong form.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        p += more + 1;
    }
    return true;
}

bool IsPlainText(const std::string& text) {
    for (const char c : text) {
        if (IsControl(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return GetAnsiCodePage() != kCodePageUtf8 || IsUtf8(text);
}

} // namespace

int ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    int fd = -1;
    if (const int error = FileOpen(path, FileOpenOptions{}, fd)) {
        return error;
    }
    std::uint64_t length = 0;
    int error = FileLength(fd, length);
    if (error == 0) {
        // The reported length only sizes the first reads: a file that turns out shorter ends at
        // the first read of 0 bytes, and the resize to done trims the rest.
        bytes.resize(static_cast<std::size_t>(length));
        std::size_t done = 0;
        // Read until the end, whatever the length said: the file may grow while it is read.
        char more[4096];
        for (;;) {
            std::size_t got = 0;
            if (done < bytes.size()) {
                error = FileRead(fd, bytes.data() + done, bytes.size() - done, got);
            } else {
                // Once the sized part is full, reads go through the 4 KiB buffer and are appended,
                // so done stays equal to bytes.size().
                error = FileRead(fd, more, sizeof more, got);
                bytes.append(more, got);
            }
            if (error != 0 || got == 0) {
                break;
            }
            done += got;
        }
        bytes.resize(done);
    }
    FileClose(fd);
    // A failure in FileLength or in any read returns an empty string together with the error.
    if (error != 0) {
        bytes.clear();
    }
    return error;
}

void JoinCipherLines(std::string& bytes) {
    std::size_t from = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::size_t to = 0;
    // Example: " ab \r\ncd\n" becomes "abcd", because each line loses its outer blanks and its
    // newline, so the text only ever shrinks.
    while (from < bytes.size()) {
        std::size_t lineEnd = bytes.find('\n', from);
        if (lineEnd == std::string::npos) {
            lineEnd = bytes.size();
        }
        std::size_t begin = from;
        std::size_t end = lineEnd;
        while (begin < end && IsBlank(bytes[begin])) {
            ++begin;
        }
        while (end > begin && IsBlank(bytes[end - 1])) {
            --end;
        }
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                  bytes.begin() + static_cast<std::ptrdiff_t>(end),
                  bytes.begin() + static_cast<std::ptrdiff_t>(to)); // moves left: to <= begin
        to += end - begin;
        from = lineEnd + 1;
    }
    bytes.resize(to);
}

const char* DecryptProtectedText(const std::string& cipher, std::string& plain) {
    switch (DecryptCipherText(GetProtectedConfigKey(), kAESKey256, cipher.data(), cipher.size(), plain)) {
    case CipherTextFault::kNone:
        break;
    case CipherTextFault::kEmpty:
        return "holds no ciphertext";
    case CipherTextFault::kPartialBlock:
        return "is damaged: its length is not a whole number of cipher blocks";
    case CipherTextFault::kCharacter:
        return "is damaged: it holds characters that are not ciphertext";
    case CipherTextFault::kLength:
        return "is damaged or protected under another key: the length it records does not fit its size";
    case CipherTextFault::kPadding:
        return "is damaged or protected under another key: its last block does not end as written";
    }
    if (!IsPlainText(plain)) {
        // The refused bytes are overwritten with NULs before clear, so the decrypted data does not
        // stay behind in the string's buffer.
        std::fill(plain.begin(), plain.end(), '\0');
        plain.clear();
        return "is damaged or protected under another key: it does not decrypt to text";
    }
    return nullptr;
}

} // namespace lfc::detail
