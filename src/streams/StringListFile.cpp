// LStringList's stream and file forms: loading with byte-order-mark detection, saving in the ANSI
// code page.
#include "lfc/core/LStringList.h"

#include "lfc/core/CodePage.h"
#include "lfc/streams/LFileStream.h"
#include "lfc/streams/LStream.h"
#include "streams/StreamSupport.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Swaps each byte pair into little-endian order and decodes; a lone trailing byte is dropped. E.g.
// from index 2 of FE FF 00 41 the pair becomes 41 00, decoded as 'A'.
std::wstring Utf16BEToWide(const std::string& bytes, std::size_t from) {
    std::string swapped;
    swapped.reserve(bytes.size() - from);
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2) {
        swapped.push_back(bytes[i + 1]);
        swapped.push_back(bytes[i]);
    }
    return lfc::Utf16LEToWide(swapped.data(), swapped.size());
}

bool StartsWith(const std::string& bytes, const char* mark, std::size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), mark, length) == 0;
}

} // namespace

void LStringList::LoadText(LStream& stream, bool detect) {
    Changed();
    // An empty stream only sets the encoding; SetText is not called, so the existing lines stay.
    if (stream.Size() == 0) {
        m_encoding = detect ? L"ANSI" : L"Unicode";
        return;
    }
    const std::string bytes = lfc::detail::ReadWholeStream(stream);
    std::wstring text;
    // Without detection the whole stream is decoded as UTF-16LE, a byte-order mark included.
    if (!detect) {
        m_encoding = L"Unicode";
        text = lfc::Utf16LEToWide(bytes.data(), bytes.size());
    } else if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
        m_encoding = L"UTF-8";
        text = lfc::DecodeCodePage(bytes.data() + 3, bytes.size() - 3, lfc::kCodePageUtf8);
    } else if (StartsWith(bytes, "\xFE\xFF", 2)) {
        m_encoding = L"Unicode big endian";
        text = Utf16BEToWide(bytes, 2);
    } else if (StartsWith(bytes, "\xFF\xFE", 2)) {
        m_encoding = L"Unicode";
        text = lfc::Utf16LEToWide(bytes.data() + 2, bytes.size() - 2);
    } else {
        m_encoding = L"ANSI";
        text = lfc::DecodeCodePage(bytes.data(), bytes.size(), lfc::kCodePageAnsi);
    }
    SetText(WideString(std::move(text)));
}

void LStringList::LoadFromStream(LStream& stream) {
    LoadText(stream, true);
}

void LStringList::LoadFromFile(const WideString& path) {
    LFileStream file(path, kFileModeReadShared);
    LoadText(file, true);
}

void LStringList::LoadFromStreamUnicode(LStream& stream) {
    LoadText(stream, false);
}

void LStringList::LoadFromFileUnicode(const WideString& path) {
    LFileStream file(path, kFileModeReadShared);
    LoadText(file, false);
}

// The flag is ignored: text is always written in the ANSI code page, with no byte-order mark, from
// the stream's current position.
void LStringList::SaveToStream(LStream& stream, bool) const {
    const WideString text = Text();
    const std::string bytes = lfc::EncodeCodePage(text.data(), text.size(), lfc::kCodePageAnsi);
    const unsigned long long position = stream.Position();
    if (stream.Size() < position + bytes.size()) {
        stream.SetSize(position + bytes.size());
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Pieces of at most 2^30 bytes keep each count within 32 bits; WriteBuffer throws on a
        // short write.
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, 0x40000000));
        stream.WriteBuffer(bytes.data() + done, piece);
        done += piece;
    }
}

void LStringList::SaveToFile(const WideString& path, bool unused) const {
    LFileStream file(path, kFileModeCreate);
    SaveToStream(file, unused);
}

std::string lfc::detail::ReadWholeStream(LStream& stream) {
    const unsigned long long size = stream.Size();
    if (size > std::string().max_size()) {
        throw std::length_error("stream too large for a string list");
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // Reading always starts at offset 0, whatever the position was.
    stream.SetPosition(0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, 0x40000000));
        const std::uint32_t got = stream.Read(&bytes[done], piece);
        done += got;
        // A short read ends the loop and the string is cut to what arrived, so a stream yielding
        // less than its size gives a shorter result.
        if (got < piece) {
            break;
        }
    }
    bytes.resize(done);
    return bytes;
}
