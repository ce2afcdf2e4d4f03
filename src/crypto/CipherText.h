// Strict decryption of LAES text for the library's own files: what LAES tolerates in a text (characters
// outside the alphabet) is reported here too, with the kind of fault found.
#pragma once

#include "lfc/core/AnsiString.h"
#include "lfc/crypto/LAES.h"

#include <cstddef>
#include <string>

namespace lfc::detail {

// What a text that does not decrypt shows. The format has no checksum: a text changed inside its
// blocks, or enciphered under another key, is found only when its length prefix or padding no longer
// fits; a fault inside the data can only be caught by looking at the plain data.
enum class CipherTextFault {
    kNone,
    kEmpty,        // no characters
    kPartialBlock, // not a whole number of 16-byte blocks (20 characters each)
    kCharacter,    // a character outside the alphabet, or five characters worth more than 32 bits
    kLength,       // the length prefix does not fit the number of blocks
    kPadding,      // the bytes after the data are not all zero
};

// Decodes and deciphers `length` characters of text under the key and key length (as LAES(key, bits)
// does) into plain, which is left empty on a fault.
CipherTextFault DecryptCipherText(const AnsiString& key, LAESKeyBit bits, const char* text,
                                  std::size_t length, std::string& plain);

} // namespace lfc::detail
