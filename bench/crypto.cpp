// LAES::StringEncrypt of 1 MiB against OpenSSL's AES-256-ECB over the same padded bytes (alone, and
// followed by a plain rendering of the text), StringDecrypt likewise, and GenerateMD5 of 64 MiB against
// OpenSSL's MD5.
#include "Compare.h"

#include "lfc/crypto/LAES.h"
#include "lfc/crypto/LDigest.h"

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <stdexcept>

namespace {

// One mebibyte, 1,048,576 bytes, is the text given to both ciphers.
constexpr std::size_t kTextSize = 1u << 20;
constexpr std::size_t kDigestSize = 64u << 20;
// Thirty-two bytes, the AES-256 key length that EVP_aes_256_ecb reads; the bytes not listed are
// zero.
const unsigned char kKey[32] = {'b', 'e', 'n', 'c', 'h', '-', 'k', 'e', 'y'};

// A fixed seed gives the same bytes on every run, so every run and both sides work on identical
// input; each character keeps the low 8 bits of one 64-bit draw.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937_64 rng(seed);
    for (char& c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

// Built on the first call, which Register makes before any timing, so generating the text is never
// timed and every round encrypts the same bytes.
const AnsiString& Text() {
    static const AnsiString text = [] {
        const std::string s = RandomBytes(kTextSize, 1);
        return AnsiString(s.data(), static_cast<unsigned int>(s.size()));
    }();
    return text;
}

// The buffer the cipher runs over: length prefix, data, zero padding.
std::string PlainBuffer(const std::string& data) {
    // The first four bytes hold the data length, least significant byte first: 1,048,576 is
    // 0x00100000, giving bytes 00 00 10 00.
    std::string buffer(4, '\0');
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) {
        buffer[i] = static_cast<char>(n >> (8 * i));
    }
    buffer += data;
    // Rounds up to whole 16-byte AES blocks: 4 + 1,048,576 = 1,048,580 becomes 1,048,592, with 12
    // zero bytes; empty data still yields one block of 16.
    buffer.resize((buffer.size() + 15) / 16 * 16, '\0');
    return buffer;
}

// The output is exactly as long as the input because padding is turned off, so the input must
// already be a whole number of blocks, as PlainBuffer makes it.
std::string OpenSslEcb(const std::string& plain, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(plain.size(), '\0');
    int n = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, kKey, nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Five characters per little-endian word, least significant digit first, one division at a time.
std::string PlainText(const std::string& cipher) {
    static const char kAlphabet[] =
        "$eZba1sWrtq5yoK%LhjvE,8klQw#m:<B2.!pNn>6x-z4AH3JM~_Rui)Pg0c]F;97/OTI^(+DdfSU@G&*{YCV?|`[}X";
    // Five characters per 4-byte word: the 1,048,592-byte cipher text gives 262,148 words and
    // 1,310,740 characters; trailing bytes short of a word are dropped.
    std::string text(cipher.size() / 4 * 5, '\0');
    char* out = text.data();
    for (std::size_t i = 0; i + 4 <= cipher.size(); i += 4) {
        std::uint32_t w;
        std::memcpy(&w, cipher.data() + i, 4);
        for (int k = 0; k < 5; ++k) {
            *out++ = kAlphabet[w % 90];
            // Five base-90 digits suffice because 90^5 = 5,904,900,000 exceeds 2^32 =
            // 4,294,967,296, so any 32-bit word fits.
            w /= 90;
        }
    }
    return text;
}

void SetBytes(benchmark::State& state, std::size_t n) {
    // Bytes per iteration times iterations lets the library print throughput next to the time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Register() {
    using lfc::bench::RegisterPair;
    // Static locals are reachable from the capture-less lambdas below and are built once, outside
    // every timed loop.
    static const LAES aes(AnsiString(reinterpret_cast<const char*>(kKey)), kAESKey256);
    static const std::string plainBuffer = PlainBuffer(Text());
    static const AnsiString encrypted = aes.StringEncrypt(Text());
    // A failed round trip throws out of main before anything is registered or timed.
    if (aes.StringDecrypt(encrypted) != Text()) {
        throw std::runtime_error("AES round trip failed");
    }

    RegisterPair(
        "StringEncrypt_1MiB",
        [](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(aes.StringEncrypt(Text()));
            }
            SetBytes(state, kTextSize);
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(OpenSslEcb(plainBuffer, true));
            }
            SetBytes(state, kTextSize);
        },
        5);
    // The same, against the cipher followed by a plain word-by-word rendering of the text.
    RegisterPair(
        "StringEncrypt_1MiB_vs_AES+text",
        [](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(aes.StringEncrypt(Text()));
            }
            SetBytes(state, kTextSize);
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(PlainText(OpenSslEcb(plainBuffer, true)));
            }
            SetBytes(state, kTextSize);
        },
        5);
    // The reference decrypts the very bytes it encrypts, computed once, so its timed loop holds
    // only the decryption.
    static const std::string cipherBuffer = OpenSslEcb(plainBuffer, true);
    RegisterPair(
        "StringDecrypt_1MiB",
        [](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(aes.StringDecrypt(encrypted));
            }
            SetBytes(state, kTextSize);
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(OpenSslEcb(cipherBuffer, false));
            }
            SetBytes(state, kTextSize);
        },
        5);

    static const std::string data = RandomBytes(kDigestSize, 2);
    RegisterPair(
        "GenerateMD5_64MiB",
        [](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(GenerateMD5(data.data(), static_cast<unsigned int>(data.size())));
            }
            SetBytes(state, kDigestSize);
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                // EVP_MAX_MD_SIZE fits any digest; MD5 writes 16 bytes of it.
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int size = 0;
                EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
                benchmark::DoNotOptimize(digest);
            }
            SetBytes(state, kDigestSize);
        },
        5);
}

} // namespace

int main(int argc, char** argv) {
    // Registration must come first: RunAll runs only the benchmarks registered by then.
    Register();
    return lfc::bench::RunAll(argc, argv);
}
