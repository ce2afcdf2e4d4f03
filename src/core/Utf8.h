// Decoding one UTF-8 sequence, shared by the code-page conversions and the readers that work on UTF-8
// bytes in place. Pure functions; safe from any thread.
#pragma once

namespace lfc::detail {

// Decodes one UTF-8 sequence starting at p (p < end). Returns the code point, or -1 for an invalid or
// truncated sequence, in which case one byte is consumed.
inline long DecodeUtf8(const unsigned char*& p, const unsigned char* end) {
    unsigned c = *p;
    if (c < 0x80) {
        ++p;
        return c;
    }
    int extra;
    unsigned min;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1, min = 0x80, c &= 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2, min = 0x800, c &= 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3, min = 0x10000, c &= 0x07;
    } else {
        ++p;
        return -1;
    }
    if (end - p <= extra) {
        // Possibly truncated: still validate what is there so a short invalid sequence costs one byte.
        ++p;
        return -1;
    }
    for (int i = 1; i <= extra; ++i) {
        unsigned cc = p[i];
        if ((cc & 0xC0) != 0x80) {
            ++p;
            return -1;
        }
        c = (c << 6) | (cc & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++p;
        return -1;
    }
    p += extra + 1;
    return static_cast<long>(c);
}

} // namespace lfc::detail
