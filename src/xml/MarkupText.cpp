// LMarkup text functions and files.
#include "lfc/xml/LMarkup.h"

#include "xml/MarkupScan.h"

#include "platform/AtomicFile.h"
#include "platform/ErrorText.h"
#include "platform/File.h"

#include <cerrno>
#include <cstring>

namespace {

// Upper bound for reserving the whole file up front; a length that is unknown or at least this
// large skips the reservation, and the loop below still reads every byte.
constexpr std::size_t kMaxDocument = 0x7FFFFFFF;
// Size of the read buffer, one mebibyte: the file is read in pieces of at most this many bytes
// until a read returns zero bytes or fails.
constexpr std::size_t kReadPiece = 1 << 20;

// Moves the string into the std::string base of AnsiString, so the escaped or unescaped text is
// not copied a second time.
AnsiString Text(std::string&& s) {
    AnsiString text;
    static_cast<std::string&>(text) = std::move(s);
    return text;
}

// On error the result text is replaced by the error's description; on success the byte count is
// appended to what it held, for example "12 bytes".
void Report(std::string* result, int error, std::size_t bytes) {
    if (result == nullptr) {
        return;
    }
    if (error != 0) {
        *result = lfc::detail::ErrorText(error);
    } else {
        *result += std::to_string(bytes) + " bytes";
    }
}

// Returns 0 or the error code; text is replaced only when every read succeeded, so a failed read
// leaves the caller's string as it was.
int ReadAll(const char* path, std::string& text) {
    lfc::detail::FileOpenOptions options;
    options.access = lfc::detail::FileAccess::Read;
    int fd = -1;
    int error = lfc::detail::FileOpen(path, options, fd);
    if (error != 0) {
        return error;
    }
    std::string data;
    std::uint64_t length = 0;
    if (lfc::detail::FileLength(fd, length) == 0 && length < kMaxDocument) {
        data.reserve(static_cast<std::size_t>(length));
    }
    std::string piece(kReadPiece, '\0');
    while (true) {
        std::size_t got = 0;
        error = lfc::detail::FileRead(fd, piece.data(), piece.size(), got);
        // A read of zero bytes marks the end of the file.
        if (error != 0 || got == 0) {
            break;
        }
        data.append(piece, 0, got);
    }
    // The descriptor is closed whether or not a read failed.
    lfc::detail::FileClose(fd);
    if (error == 0) {
        text = std::move(data);
    }
    return error;
}

} // namespace

AnsiString LMarkup::EscapeText(const char* text, int flags) {
    if (text == nullptr) {
        return AnsiString();
    }
    return Text(lfc::detail::EscapeMarkup(text, std::strlen(text), (flags & kMarkupEscapeQuotes) != 0));
}

AnsiString LMarkup::UnescapeText(const char* text, int length) {
    if (text == nullptr) {
        return AnsiString();
    }
    // A negative length means the text ends at its NUL and is measured with strlen.
    const std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    return Text(lfc::detail::UnescapeMarkup(text, n));
}

bool LMarkup::ReadTextFile(const char* path, std::string& text, std::string* result, int* flags) {
    (void)flags;
    // A null path counts as EINVAL without touching the file system.
    const int error = path == nullptr ? EINVAL : ReadAll(path, text);
    Report(result, error, text.size());
    return error == 0;
}

bool LMarkup::WriteTextFile(const char* path, const std::string& text, std::string* result, int* flags) {
    (void)flags;
    const int error =
        path == nullptr ? EINVAL : lfc::detail::WriteFileAtomically(path, text.data(), text.size());
    Report(result, error, text.size());
    return error == 0;
}

bool LMarkup::Load(const char* path) {
    std::string text;
    std::string result;
    if (!ReadTextFile(path, text, &result)) {
        m_error = std::move(result);
        return false;
    }
    // On a parse failure m_error is not overwritten here, and the read's byte count is dropped.
    if (!ParseDocument(std::move(text))) {
        return false;
    }
    m_error = std::move(result);
    return true;
}

bool LMarkup::Save(const char* path) {
    std::string result;
    const bool ok = WriteTextFile(path, m_doc, &result);
    m_error = std::move(result);
    return ok;
}
