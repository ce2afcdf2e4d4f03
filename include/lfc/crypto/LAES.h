// Symmetric protection of parameter texts: AES (FIPS-197) applied block by block (ECB) to a buffer
// made of the plain data's length (4 bytes, little-endian), the data and zero bytes up to a multiple
// of 16, the ciphertext written as printable text in the library's base-90 alphabet (five characters
// per 32-bit little-endian word, least significant digit first).
//
// ECB without an authentication tag hides the content of a file from a casual reader; it does not
// detect tampering, and equal 16-byte blocks give equal text. Use it for the library's own file
// formats, not as a general-purpose cipher.
//
// An LAES holds only its key: it may be used from several threads at once. Nothing here throws except
// std::bad_alloc; failures give an empty result or false.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/streams/LMemoryStream.h"

#include <cstddef>

// Key length of an LAES.
enum LAESKeyBit : int {
    kAESKey128 = 0, // AES-128: the first 16 bytes of the key buffer
    kAESKey256 = 1, // AES-256: the first 32 bytes of the key buffer
};

class LFC_API LAES {
public:
    static constexpr std::size_t kKeyBufferSize = 200;

    // The key text's bytes up to its first NUL (at most kKeyBufferSize - 1 of them) fill a zeroed
    // buffer; a key shorter than the key size is thus padded with zero bytes, a longer one is cut.
    // Any value of bits other than kAESKey256 selects AES-128.
    LAES(const AnsiString& key, LAESKeyBit bits);
    ~LAES(); // wipes the key buffer
    LAES(const LAES&) = default;
    LAES& operator=(const LAES&) = default;

    // The encoded ciphertext of the plain bytes (all of them, NULs included): 5/4 of the padded
    // size, so 20 characters for an empty text. Empty on failure.
    AnsiString StringEncrypt(const AnsiString& plain) const;
    // The plain data of an encoded text (read up to its first NUL). Empty for an empty text, for one
    // that is not a whole number of blocks (20 characters each), and when the text does not decrypt to
    // a length prefix that fits its blocks followed by zero padding (which a wrong key or a damaged
    // text nearly always gives). Characters outside the alphabet count as the digit 0.
    AnsiString StringDecrypt(const AnsiString& text) const;

    // Both read the whole of `in` (its position is ignored and does not move) and replace the content
    // of `out` with the result, leaving its position at 0. False, and `out` emptied, for an empty
    // input or on failure. StreamDecrypt reads the encoded text up to its first zero byte and decodes
    // it as StringDecrypt does.
    bool StreamEncrypt(LMemoryStream& in, LMemoryStream& out) const;
    bool StreamDecrypt(LMemoryStream& in, LMemoryStream& out) const;

private:
    unsigned char m_key[kKeyBufferSize];
    LAESKeyBit m_bits;
};
