// The text of protected parameter files: from the file's bytes to the ciphertext, and from the
// ciphertext to plain INI text checked as far as the format allows.
#pragma once

#include <string>

namespace lfc::detail {

// Reads a file whole into bytes; 0 or the system's error number. The string grows to the file's size
// only.
int ReadWholeFile(const std::string& path, std::string& bytes);

// Turns a protected file's bytes into its ciphertext in place: each line without the blanks (space,
// tab, CR) at its ends, the lines joined; a UTF-8 byte-order mark at the start is dropped.
void JoinCipherLines(std::string& bytes);

// Decrypts the ciphertext under the process's protected-file key and checks the plain data: a whole
// number of blocks in the cipher's alphabet, a length prefix and padding that fit them, and text (no
// control characters but tab and line ends; valid UTF-8 when the ANSI code page is UTF-8). Returns
// nullptr with plain filled, or why the text was refused (plain empty), for example
// "is damaged: its length is not a whole number of cipher blocks".
const char* DecryptProtectedText(const std::string& cipher, std::string& plain);

} // namespace lfc::detail
