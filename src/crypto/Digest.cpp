/*
 * Computes two digests of a byte buffer. GenerateMD5 runs MD5 through OpenSSL's EVP interface and
 * returns the digest as uppercase hex; at any failed step it logs and returns an empty string.
 * CreateHashValue folds the bytes into two small polynomial hashes and returns them as a point.
 */
#include "lfc/crypto/LDigest.h"

#include "lfc/core/LLogger.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace {

// Deleter for the unique_ptr, so the digest context is freed on every return path of GenerateMD5.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Logs the digest service's pending error under the step's source and clears the error queue.
AnsiString Fail(const wchar_t* source) {
    // ERR_peek_last_error gives 0 when nothing is queued. The empty AnsiString returned below lets
    // each caller simply return Fail(...).
    const unsigned long code = ERR_peek_last_error();
    char reason[256] = "";
    ERR_error_string_n(code, reason, sizeof(reason));
    ERR_clear_error();
    AnsiString message;
    message.sprintf("%lu:%s", code, reason);
    LogEvent(kLogError, WideString(source), WideString(message));
    return AnsiString();
}

} // namespace

AnsiString GenerateMD5(const char* data, unsigned int length) {
    if (data == nullptr && length != 0) {
        return AnsiString();
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    const EVP_MD* md5 = EVP_md5();
    if (!ctx || md5 == nullptr) {
        return Fail(L"(K0388)GenerateHash");
    }
    if (EVP_DigestInit_ex(ctx.get(), md5, nullptr) != 1) {
        return Fail(L"(K0389)GenerateHash");
    }
    if (length != 0 && EVP_DigestUpdate(ctx.get(), data, length) != 1) {
        return Fail(L"(K0390)GenerateHash");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
        return Fail(L"(K0391)GenerateHash");
    }
    // MD5 yields 16 bytes, so the result is 32 characters, high nibble first: byte 0x3A becomes
    // "3A".
    static const char kHex[] = "0123456789ABCDEF";
    AnsiString hex;
    hex.resize(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return hex;
}

LPoint CreateHashValue(const char* data, unsigned int length) {
    if (data == nullptr) {
        return LPoint(0, 0);
    }
    // Unsigned arithmetic wraps as the 32-bit signed hashes did; the remainder is taken of the signed
    // value.
    std::uint32_t hx = 0;
    std::uint32_t hy = 0;
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte is sign-extended first, so byte 0xFF adds 0xFFFFFFFF. For that single byte, hx
        // read as signed is -1, -1 % 101 is -1, and reduce returns 100.
        const auto c =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(data[i])));
        hx = hx * 31u + c;
        hy = hy * 37u + c;
    }
    auto reduce = [](std::uint32_t h, std::int32_t m) {
        std::int32_t r = static_cast<std::int32_t>(h) % m;
        return r < 0 ? r + m : r;
    };
    return LPoint(reduce(hx, 101), reduce(hy, 103));
}
