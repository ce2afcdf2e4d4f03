#include "lfc/crypto/LAES.h"

#include "crypto/Base90.h"
#include "crypto/CipherText.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::size_t kPrefix = 4;
// Bytes enciphered and encoded at a time (a multiple of 64).
constexpr std::size_t kPiece = 16384;

std::size_t PadToBlock(std::size_t n) {
    return (n + kBlock - 1) / kBlock * kBlock;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// An ECB context for one call: the key schedule is prepared once, blocks are processed on their own.
class Ecb {
public:
    Ecb(const unsigned char* key, LAESKeyBit bits, bool encrypt) : m_ctx(EVP_CIPHER_CTX_new()) {
        const EVP_CIPHER* cipher = bits == kAESKey256 ? EVP_aes_256_ecb() : EVP_aes_128_ecb();
        m_ok = m_ctx && EVP_CipherInit_ex(m_ctx.get(), cipher, nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
               EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0) == 1;
    }
    // In place; size is a multiple of 16 and at most kPiece.
    bool Run(unsigned char* data, std::size_t size) {
        int written = 0;
        m_ok = m_ok && EVP_CipherUpdate(m_ctx.get(), data, &written, data, static_cast<int>(size)) == 1 &&
               static_cast<std::size_t>(written) == size;
        return m_ok;
    }
    bool Ok() const { return m_ok; }

private:
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> m_ctx;
    bool m_ok = false;
};

// The buffer is processed a piece at a time through a small block that stays in the cache; it is wiped
// when the work is done.
class Piece {
public:
    explicit Piece(std::size_t total) : m_bytes(std::min(total, kPiece)) {}
    ~Piece() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;
    unsigned char* Data() { return m_bytes.data(); }

private:
    std::vector<unsigned char> m_bytes;
};

// The plain buffer (length prefix, data, zero padding), enciphered and encoded. Empty on failure.
std::string Encrypt(const unsigned char* key, LAESKeyBit bits, const char* data, std::size_t length) {
    if (length > std::uint64_t{0xFFFFFFFFu} - kPrefix - kBlock) {
        return std::string();
    }
    const std::size_t padded = PadToBlock(kPrefix + length);
    Ecb ecb(key, bits, true);
    if (!ecb.Ok()) {
        return std::string();
    }
    std::string text(lfc::detail::Base90EncodedSize(padded), '\0');
    Piece piece(padded);
    unsigned char* bytes = piece.Data();
    for (std::size_t offset = 0; offset < padded; offset += kPiece) {
        // Bytes [offset, offset + n) of the plain buffer.
        const std::size_t n = std::min(kPiece, padded - offset);
        std::size_t filled = 0;
        if (offset == 0) {
            const auto l = static_cast<std::uint32_t>(length);
            bytes[0] = static_cast<unsigned char>(l);
            bytes[1] = static_cast<unsigned char>(l >> 8);
            bytes[2] = static_cast<unsigned char>(l >> 16);
            bytes[3] = static_cast<unsigned char>(l >> 24);
            filled = kPrefix;
        }
        const std::size_t dataAt = offset + filled - kPrefix; // index into data
        if (dataAt < length) {
            const std::size_t take = std::min(n - filled, length - dataAt);
            std::memcpy(bytes + filled, data + dataAt, take);
            filled += take;
        }
        std::memset(bytes + filled, 0, n - filled);
        if (!ecb.Run(bytes, n)) {
            return std::string();
        }
        lfc::detail::Base90Encode(bytes, n, text.data() + lfc::detail::Base90EncodedSize(offset));
    }
    return text;
}

using lfc::detail::CipherTextFault;

// Decodes and deciphers the text: a whole number of blocks whose length prefix fits them and whose
// padding is zero. strict: characters outside the alphabet and groups over 32 bits are faults too;
// otherwise they count as 0 digits and wrap. plain is emptied on a fault.
CipherTextFault Decrypt(const unsigned char* key, LAESKeyBit bits, const char* text, std::size_t length,
                        bool strict, std::string& plain) {
    plain.clear();
    if (length == 0) {
        return CipherTextFault::kEmpty;
    }
    if (length % lfc::detail::Base90EncodedSize(kBlock) != 0) {
        return CipherTextFault::kPartialBlock;
    }
    const std::size_t padded = lfc::detail::Base90DecodedSize(length);
    Ecb ecb(key, bits, false);
    Piece piece(padded);
    unsigned char* bytes = piece.Data();
    std::uint64_t plainLength = 0;
    CipherTextFault fault = CipherTextFault::kNone;
    for (std::size_t offset = 0; offset < padded && fault == CipherTextFault::kNone; offset += kPiece) {
        const std::size_t n = std::min(kPiece, padded - offset);
        const char* chars = text + lfc::detail::Base90EncodedSize(offset);
        if (!strict) {
            lfc::detail::Base90Decode(chars, lfc::detail::Base90EncodedSize(n), bytes);
        } else if (!lfc::detail::Base90DecodeStrict(chars, lfc::detail::Base90EncodedSize(n), bytes)) {
            fault = CipherTextFault::kCharacter;
            break;
        }
        if (!ecb.Run(bytes, n)) {
            break;
        }
        std::size_t skip = 0;
        if (offset == 0) {
            plainLength = static_cast<std::uint64_t>(bytes[0]) | static_cast<std::uint64_t>(bytes[1]) << 8 |
                          static_cast<std::uint64_t>(bytes[2]) << 16 |
                          static_cast<std::uint64_t>(bytes[3]) << 24;
            // The encoder pads the prefix and the data up to the next whole block, never further.
            if (kPrefix + plainLength > padded || kPrefix + plainLength + kBlock <= padded) {
                fault = CipherTextFault::kLength;
                break;
            }
            plain.reserve(static_cast<std::size_t>(plainLength));
            skip = kPrefix;
        }
        const std::size_t take = std::min<std::size_t>(n - skip, plainLength - plain.size());
        plain.append(reinterpret_cast<const char*>(bytes) + skip, take);
        for (std::size_t i = skip + take; i < n; ++i) {
            if (bytes[i] != 0) {
                fault = CipherTextFault::kPadding;
                break;
            }
        }
    }
    if (fault == CipherTextFault::kNone && !ecb.Ok()) {
        fault = CipherTextFault::kLength; // the cipher itself failed: nothing usable came out
    }
    if (fault != CipherTextFault::kNone) {
        OPENSSL_cleanse(plain.data(), plain.size());
        plain.clear();
    }
    return fault;
}

std::size_t TextLength(const char* text, std::size_t size) {
    const void* nul = size == 0 ? nullptr : std::memchr(text, '\0', size);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : size;
}

// Every byte, NULs included.
AnsiString Bytes(std::string&& s) {
    AnsiString result;
    static_cast<std::string&>(result) = std::move(s);
    return result;
}

// The whole content of a memory stream, without moving its position.
const char* Content(LMemoryStream& stream, std::size_t& size) {
    size = static_cast<std::size_t>(stream.Size());
    return size == 0 ? nullptr : stream.Memory();
}

bool Deliver(const std::string& result, bool ok, LMemoryStream& out) {
    out.SetSize(0);
    if (ok) {
        for (std::size_t done = 0; done < result.size();) {
            const auto piece =
                static_cast<std::uint32_t>(std::min<std::size_t>(result.size() - done, 0x40000000u));
            out.WriteBuffer(result.data() + done, piece);
            done += piece;
        }
    }
    out.SetPosition(0);
    return ok;
}

void FillKey(unsigned char (&buffer)[LAES::kKeyBufferSize], const AnsiString& key) {
    std::memset(buffer, 0, sizeof(buffer));
    const std::size_t n = std::min(TextLength(key.data(), key.size()), LAES::kKeyBufferSize - 1);
    if (n != 0) {
        std::memcpy(buffer, key.data(), n);
    }
}

} // namespace

namespace lfc::detail {

CipherTextFault DecryptCipherText(const AnsiString& key, LAESKeyBit bits, const char* text,
                                  std::size_t length, std::string& plain) {
    unsigned char buffer[LAES::kKeyBufferSize];
    FillKey(buffer, key);
    const CipherTextFault fault =
        Decrypt(buffer, bits == kAESKey256 ? kAESKey256 : kAESKey128, text, length, true, plain);
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return fault;
}

} // namespace lfc::detail

LAES::LAES(const AnsiString& key, LAESKeyBit bits) : m_bits(bits == kAESKey256 ? kAESKey256 : kAESKey128) {
    FillKey(m_key, key);
}

LAES::~LAES() {
    OPENSSL_cleanse(m_key, sizeof(m_key));
}

AnsiString LAES::StringEncrypt(const AnsiString& plain) const {
    return Bytes(Encrypt(m_key, m_bits, plain.data(), plain.size()));
}

AnsiString LAES::StringDecrypt(const AnsiString& text) const {
    std::string plain;
    Decrypt(m_key, m_bits, text.data(), TextLength(text.data(), text.size()), false, plain);
    return Bytes(std::move(plain));
}

bool LAES::StreamEncrypt(LMemoryStream& in, LMemoryStream& out) const {
    std::size_t size = 0;
    const char* data = Content(in, size);
    std::string text;
    if (size != 0) {
        text = Encrypt(m_key, m_bits, data, size);
    }
    return Deliver(text, !text.empty(), out);
}

bool LAES::StreamDecrypt(LMemoryStream& in, LMemoryStream& out) const {
    std::size_t size = 0;
    const char* data = Content(in, size);
    std::string plain;
    const bool ok = size != 0 && Decrypt(m_key, m_bits, data, TextLength(data, size), false, plain) ==
                                     CipherTextFault::kNone;
    return Deliver(plain, ok, out);
}
