// Base64 against OpenSSL's block coder, and ANSI <-> wide conversion against a direct iconv call,
// each on 64 MiB. In the 64 MiB cases both sides write into a fresh output of their own every
// iteration (page faults included on both); the 1 MiB-piece Base64 cases allocate one output per
// piece on both sides, from a heap that is warm after the first piece, so they compare the coders.
#include "Compare.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/CodePage.h"

#include <openssl/evp.h>

#include <cerrno>
#include <iconv.h>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// 64u << 20 is 67,108,864 bytes; it is the random input's length in bytes, and half of it is the
// least length of the wide sample in characters.
constexpr std::size_t kSize = 64u << 20;

// Built once, on the first call, from a 64-bit Mersenne Twister with a fixed seed, so every run
// encodes the same bytes. Each byte keeps only the low 8 bits of one draw, because the cast to
// char truncates.
const AnsiString& RandomBytes() {
    static const AnsiString bytes = [] {
        std::string s(kSize, '\0');
        std::mt19937_64 rng(42);
        for (char& c : s) {
            c = static_cast<char>(rng());
        }
        // The length goes in as unsigned int; 67,108,864 fits well inside it.
        return AnsiString(s.data(), static_cast<unsigned int>(s.size()));
    }();
    return bytes;
}

// Mixed text: mostly ASCII with runs of CJK characters, as file names and reports are.
const std::wstring& SampleText() {
    // Repeats one block until the text holds at least kSize / 2 = 33,554,432 characters, so the
    // last block can run past that. Each block is 35 characters: "Patient " (8), six characters
    // drawn from 0x4E00 + rng() % 0x5000, which is U+4E00 to U+9DFF, and a 21-character ASCII
    // tail.
    static const std::wstring text = [] {
        std::wstring t;
        std::mt19937 rng(7);
        while (t.size() < kSize / 2) {
            t += L"Patient ";
            for (int i = 0; i < 6; ++i) {
                t.push_back(static_cast<wchar_t>(0x4E00 + rng() % 0x5000));
            }
            t += L" study 1.2.840.10008 ";
        }
        return t;
    }();
    return text;
}

// Caches the encoded sample in one of two statics. 936 picks the GBK slot, and every other code
// page shares the UTF-8 slot. An empty slot means the text is not built yet, so only the first
// call per slot pays for EncodeCodePage.
const std::string& Encoded(int codePage) {
    static std::string gbk, utf8;
    std::string& s = codePage == 936 ? gbk : utf8;
    if (s.empty()) {
        s = lfc::EncodeCodePage(SampleText(), codePage);
    }
    return s;
}

// Caches the same way, decoding the cached encoded bytes. The wide-to-ANSI cases therefore encode
// text that has already made one round trip through the library's decoder.
const std::wstring& Decoded(int codePage) {
    static std::wstring gbk, utf8;
    std::wstring& s = codePage == 936 ? gbk : utf8;
    if (s.empty()) {
        s = lfc::DecodeCodePage(Encoded(codePage), codePage);
    }
    return s;
}

// One iconv pass into a buffer of one wchar_t per input byte, which is enough because every
// decoded character uses at least one input byte. The unused tail is then cut off. Example: 10
// bytes that decode to 6 characters with a 4-byte wchar_t leave dstLeft = 40 - 24 = 16 bytes, so 4
// characters are trimmed.
std::wstring IconvDecode(const std::string& in, const char* from) {
    iconv_t cd = iconv_open("WCHAR_T", from);
    std::wstring out(in.size(), L'\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = reinterpret_cast<char*>(out.data());
    std::size_t dstLeft = out.size() * sizeof(wchar_t);
    iconv(cd, &src, &srcLeft, &dst, &dstLeft); // a truncated final character is left unconverted
    iconv_close(cd);
    out.resize(out.size() - dstLeft / sizeof(wchar_t));
    return out;
}

// Reserves 4 output bytes per wide character, the most that one UTF-8 character takes. The input
// length goes to iconv in bytes (characters × sizeof(wchar_t)), and the output is trimmed by the
// space left unused.
std::string IconvEncode(const std::wstring& in, const char* to) {
    iconv_t cd = iconv_open(to, "WCHAR_T");
    std::string out(in.size() * 4, '\0');
    char* src = reinterpret_cast<char*>(const_cast<wchar_t*>(in.data()));
    std::size_t srcLeft = in.size() * sizeof(wchar_t);
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

// Reports n bytes per iteration so the benchmark prints a throughput; both sides of a pair pass
// the same n, so their rates compare directly.
void SetBytes(benchmark::State& state, std::size_t n) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Builds every input and runs its checks before it registers anything, so no setup cost falls
// inside a timed loop. In each pair the library side comes first and the reference second.
void Register() {
    using lfc::bench::RegisterPair;
    lfc::bench::Terms("text: 64 MiB cases: a fresh output per iteration on both sides (page faults "
                      "counted on both); 1 MiB pieces: one output per piece on both sides, heap warm");
    RegisterPair(
        "Base64Encode_64MiB",
        [](benchmark::State& state) {
            // Each iteration gets a new output from Base64Encode, which is then dropped; this is
            // the "fresh output per iteration" on the library side.
            for (auto _ : state) {
                benchmark::DoNotOptimize(RandomBytes().Base64Encode());
            }
            SetBytes(state, kSize);
        },
        [](benchmark::State& state) {
            const AnsiString& in = RandomBytes();
            for (auto _ : state) {
                // Four characters for each started 3-byte group, plus one byte for the NUL that
                // EVP_EncodeBlock writes. For 67,108,864 bytes: (67,108,864 + 2) / 3 = 22,369,622
                // groups, which is 89,478,488 characters plus 1.
                std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
                EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
                benchmark::DoNotOptimize(out);
            }
            SetBytes(state, kSize);
        });

    // 1 MiB pieces; kSize / kPiece = 64 consecutive pieces cover the random bytes exactly.
    constexpr std::size_t kPiece = 1u << 20;
    // Built once, before the cases are registered, so cutting the pieces is never timed.
    static const std::vector<AnsiString> pieces = [] {
        std::vector<AnsiString> out;
        for (std::size_t at = 0; at < kSize; at += kPiece) {
            out.emplace_back(RandomBytes().substr(at, kPiece));
        }
        return out;
    }();
    RegisterPair(
        "Base64Encode_64x1MiB_pieces",
        [](benchmark::State& state) {
            for (auto _ : state) {
                for (const AnsiString& piece : pieces) {
                    benchmark::DoNotOptimize(piece.Base64Encode());
                }
            }
            SetBytes(state, kSize);
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                for (const AnsiString& piece : pieces) {
                    std::string out;
                    // Per piece, (1,048,576 + 2) / 3 = 349,526 groups, which is 1,398,104
                    // characters plus the NUL byte.
                    out.resize(4 * ((piece.size() + 2) / 3) + 1);
                    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                    reinterpret_cast<const unsigned char*>(piece.data()),
                                    static_cast<int>(piece.size()));
                    benchmark::DoNotOptimize(out);
                }
            }
            SetBytes(state, kSize);
        });

    // Each decoder is fed its own coder's output: withLines comes from the library's encoder, and
    // plain is EVP_EncodeBlock's output cut to the returned length (89,478,488), so the NUL is
    // dropped.
    static const AnsiString withLines = RandomBytes().Base64Encode();
    static const std::string plain = [] {
        std::string out(4 * ((kSize + 2) / 3) + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(RandomBytes().data()), kSize);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }();
    // Throws before the decode cases are registered, so a decoder that does not return the
    // original bytes gets no timings.
    if (withLines.Base64Decode() != RandomBytes()) {
        throw std::runtime_error("Base64 round trip failed");
    }
    RegisterPair(
        "Base64Decode_64MiB",
        [](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(withLines.Base64Decode());
            }
            SetBytes(state, kSize);
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                // EVP_DecodeBlock writes three bytes for every four characters, padding included.
                // 89,478,488 / 4 × 3 = 67,108,866, which is two more than kSize: 67,108,864 mod 3
                // = 1, so the last group carries two '=' characters.
                std::string out(plain.size() / 4 * 3, '\0');
                EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size()));
                benchmark::DoNotOptimize(out);
            }
            SetBytes(state, kSize);
        });

    // Pairs the library's code page number with the name iconv uses for the same encoding.
    struct Conversion {
        const char* name;
        int codePage;
        const char* iconvName;
    };
    // Each lambda captures c by value, because the loop variable is gone by the time the
    // benchmarks run.
    for (Conversion c : {Conversion{"GBK", 936, "GBK"}, Conversion{"UTF8", 65001, "UTF-8"}}) {
        RegisterPair(
            std::string("AnsiToWide_") + c.name + "_64MiB",
            [c](benchmark::State& state) {
                // Fetched before the timing loop, so the one-time encoding on the first call is
                // never measured.
                const std::string& in = Encoded(c.codePage);
                for (auto _ : state) {
                    benchmark::DoNotOptimize(lfc::DecodeCodePage(in, c.codePage));
                }
                SetBytes(state, in.size());
            },
            [c](benchmark::State& state) {
                const std::string& in = Encoded(c.codePage);
                for (auto _ : state) {
                    benchmark::DoNotOptimize(IconvDecode(in, c.iconvName));
                }
                SetBytes(state, in.size());
            });
        RegisterPair(
            std::string("WideToAnsi_") + c.name + "_64MiB",
            [c](benchmark::State& state) {
                const std::wstring& wide = Decoded(c.codePage);
                for (auto _ : state) {
                    benchmark::DoNotOptimize(lfc::EncodeCodePage(wide, c.codePage));
                }
                // Wide-to-ANSI also reports the encoded size, so both directions of a code page
                // count the same bytes per iteration instead of the larger wide buffer.
                SetBytes(state, Encoded(c.codePage).size());
            },
            [c](benchmark::State& state) {
                const std::wstring& wide = Decoded(c.codePage);
                for (auto _ : state) {
                    benchmark::DoNotOptimize(IconvEncode(wide, c.iconvName));
                }
                SetBytes(state, Encoded(c.codePage).size());
            });
    }
}

} // namespace

// All pairs must be registered before RunAll receives the command line.
int main(int argc, char** argv) {
    Register();
    return lfc::bench::RunAll(argc, argv);
}
