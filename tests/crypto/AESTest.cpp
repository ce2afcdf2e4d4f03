// LAES against ciphertexts computed outside the library, and decryption of damaged and hostile texts.
#include "lfc/crypto/LAES.h"

#include "crypto/Base90.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>

namespace {

AnsiString Bytes(const std::string& s) {
    return AnsiString(s.data(), static_cast<unsigned int>(s.size()));
}

std::string Range100() {
    std::string s(100, '\0');
    for (int i = 0; i < 100; ++i) {
        s[i] = static_cast<char>(i);
    }
    return s;
}

const char kKey128[] = "lfc-test-key";                                     // padded with 4 zero bytes
const char kKey256[] = "an AES-256 key text longer than thirty-two bytes"; // cut after 32 bytes

struct Vector {
    LAESKeyBit bits;
    std::string plain;
    const char* text;
};

// Each text was made outside the library: the plain buffer (length as 4 bytes little-endian, the data,
// zero bytes up to a multiple of 16) enciphered with
//   openssl enc -aes-128-ecb -nopad -K 6c66632d746573742d6b657900000000
//   openssl enc -aes-256-ecb -nopad -K <hex of the first 32 bytes of kKey256>
// and the ciphertext encoded by a separate script, five alphabet characters per little-endian word,
// least significant digit first.
const Vector kVectors[] = {
    {kAESKey128, "", "]HMIj]{Y~BM0e+6z6>6>"},
    {kAESKey128, "abc", "H$_^_Yx.VP*NA@0+WlG."},
    {kAESKey128, "twelve bytes", "e:v+,v}c$A<gq-nYmW(B"},
    {kAESKey128, "sixteen bytes!!!", "[R^>1RM4sqvrqL4YuVUxO&qALR2$<xxtXYbPa(E,"},
    {kAESKey128, Range100(),
     "1:L}%;H];.oj7@Ar`>>!JkuSAr&2VNU]ej~ZC,&_E,w&6qb<n1-)v-xZQr9<8@;f%BhBS!(da,c,}d$8uWyi;SZPWLsoIt4*oj*"
     "Fg3kL2?0(.7Y_Wmt9S2{qp{`EB~rl9]R)(OsPRpr1"},
    {kAESKey256, "", "Q?Q,c88,-EtS8ac4|l(,"},
    {kAESKey256, "abc", "p^V)%_EfTplj%^!4InP$"},
    {kAESKey256, "twelve bytes", "dA0!MO[0e<]+LKuK<.Mc"},
    {kAESKey256, "sixteen bytes!!!", "l5-dg9J.qnJnYCPDJq^P@Bg/2(Me%7S@YeNVu-gn"},
    {kAESKey256, Range100(),
     "{W5ziWX{qv]h1p]9NySsI*s_q|cA(A,:B3xwpw5Meo^8:Z.&Q.g[28<f~-ChJf]?8&7)%<Xg%z]#?xOgM)-Q4>vwh.+6(sy3ljz"
     ":Dw0>y!Ti>R1ZNMgD&{le?:{|v(mL0R$w:Lcawr1;"},
};

// One 16-byte plain block enciphered under kKey128 with OpenSSL and encoded: any buffer, also one the
// library would never write.
std::string EncipheredBlock(const char (&block)[17]) {
    unsigned char key[16] = {};
    std::memcpy(key, kKey128, std::strlen(kKey128));
    unsigned char out[32];
    int written = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out, &written, reinterpret_cast<const unsigned char*>(block), 16);
    EVP_CIPHER_CTX_free(ctx);
    std::string text(20, '\0');
    lfc::detail::Base90EncodePortable(out, 16, text.data());
    return text;
}

LAES Cipher(LAESKeyBit bits) {
    return LAES(bits == kAESKey256 ? kKey256 : kKey128, bits);
}

TEST(AESTest, MatchesIndependentCiphertextsBothWays) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(std::string(v.bits == kAESKey256 ? "256 " : "128 ") + std::to_string(v.plain.size()));
        LAES aes = Cipher(v.bits);
        const AnsiString text = aes.StringEncrypt(Bytes(v.plain));
        EXPECT_EQ(text, AnsiString(v.text));
        // 4-byte prefix plus data, padded to 16, and five characters per four bytes.
        EXPECT_EQ(text.size(), (4 + v.plain.size() + 15) / 16 * 16 * 5 / 4);
        EXPECT_EQ(std::string(aes.StringDecrypt(v.text)), v.plain);

        LMemoryStream in, out;
        in.Write(v.plain.data(), static_cast<std::uint32_t>(v.plain.size()));
        if (v.plain.empty()) {
            EXPECT_FALSE(aes.StreamEncrypt(in, out));
            continue;
        }
        ASSERT_TRUE(aes.StreamEncrypt(in, out));
        EXPECT_EQ(in.Position(), v.plain.size()) << "the input's position is left alone";
        EXPECT_EQ(out.Position(), 0u);
        EXPECT_EQ(std::string(out.Memory(), out.Size()), v.text);

        LMemoryStream plain;
        plain.Write("stale content", 13);
        ASSERT_TRUE(aes.StreamDecrypt(out, plain));
        EXPECT_EQ(std::string(plain.Memory(), plain.Size()), v.plain);
        EXPECT_EQ(plain.Position(), 0u);
    }
}

TEST(AESTest, KeyTextIsPaddedCutAndEndsAtItsFirstNul) {
    const AnsiString plain = "key handling";
    const AnsiString reference = LAES(kKey128, kAESKey128).StringEncrypt(plain);
    struct Case {
        AnsiString key;
        LAESKeyBit bits;
        bool sameAsReference;
    };
    const Case cases[] = {
        {AnsiString("lfc-test-key\0ignored", 20), kAESKey128, true},
        {AnsiString("lfc-test-key\0\0\0\0tail", 20), kAESKey128, true},
        {"lfc-test-keyX", kAESKey128, false},
        {"lfc-test-key", kAESKey256, false},
        {"lfc-test-key", static_cast<LAESKeyBit>(7), true}, // anything else than 256 bits is 128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key.data(), c.key.size()));
        EXPECT_EQ(LAES(c.key, c.bits).StringEncrypt(plain) == reference, c.sameAsReference);
    }
    // Only the first 32 bytes of a long key count, however long it is.
    const std::string longKey(300, 'k');
    EXPECT_EQ(LAES(longKey.c_str(), kAESKey256).StringEncrypt(plain),
              LAES(longKey.substr(0, 32).c_str(), kAESKey256).StringEncrypt(plain));
    EXPECT_NE(LAES(longKey.c_str(), kAESKey256).StringEncrypt(plain),
              LAES(longKey.substr(0, 31).c_str(), kAESKey256).StringEncrypt(plain));
}

TEST(AESTest, RoundTripsEveryLengthAndByte) {
    std::mt19937 rng(1);
    for (LAESKeyBit bits : {kAESKey128, kAESKey256}) {
        LAES aes = Cipher(bits);
        for (std::size_t n = 0; n <= 70; ++n) {
            std::string plain(n, '\0');
            for (char& c : plain) {
                c = static_cast<char>(rng());
            }
            SCOPED_TRACE(n);
            const AnsiString text = aes.StringEncrypt(Bytes(plain));
            EXPECT_EQ(text.size(), (4 + n + 15) / 16 * 20);
            EXPECT_EQ(std::string(aes.StringDecrypt(text)), plain);
            for (char c : text) {
                ASSERT_NE(std::strchr(lfc::detail::kBase90Alphabet, c), nullptr);
            }
        }
        std::string big(1 << 20, '\0');
        for (char& c : big) {
            c = static_cast<char>(rng());
        }
        EXPECT_EQ(std::string(aes.StringDecrypt(aes.StringEncrypt(Bytes(big)))), big);
    }
}

TEST(AESTest, DamagedTextsGiveEmptyOrBoundedResults) {
    LAES aes = Cipher(kAESKey128);
    // Made as the vectors above, with length prefixes of 13, 1000 and 0xFFFFFFFF over 12 bytes of data.
    for (const char* forged : {"0xL-tG8&xJKStO#P5/)>", "Zp5*.Lvb`xm8qC_Y$Q$c", "Fm1pa/chlxryUIhhv>s;"}) {
        SCOPED_TRACE(forged);
        EXPECT_EQ(aes.StringDecrypt(forged), "");
        LMemoryStream in, out;
        in.Write(forged, 20);
        EXPECT_FALSE(aes.StreamDecrypt(in, out));
        EXPECT_EQ(out.Size(), 0u);
    }

    // Every truncation of a 140-character text: a part of a block is refused, and whole blocks missing
    // leave the length prefix pointing past the data.
    const std::string full = kVectors[4].text;
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(aes.StringDecrypt(full.substr(0, n).c_str()), "");
        LMemoryStream in, out;
        in.Write(full.data(), static_cast<std::uint32_t>(n));
        EXPECT_FALSE(aes.StreamDecrypt(in, out));
    }
    // A block more than the length prefix needs is refused too, and so is padding that is not zero.
    EXPECT_EQ(aes.StringDecrypt(full + full.substr(0, 20)), "");
    EXPECT_EQ(aes.StringDecrypt(EncipheredBlock("\x03\0\0\0abc\0\0\0\0\0\0\0\0\0")), "abc");
    EXPECT_EQ(aes.StringDecrypt(EncipheredBlock("\x03\0\0\0abc\0\0\0\0\0\0\0\0\x01")), "");

    // Text that is not ciphertext at all, and characters outside the alphabet.
    const std::string junk[] = {"x",
                                "abcd",
                                std::string(7, ' '),
                                "\x80\x81\x82\x83\x84\xff",
                                std::string(1000, '~'),
                                std::string(20, 'X')};
    for (const std::string& t : junk) {
        SCOPED_TRACE(t.size());
        const std::size_t decoded = (t.size() + 4) / 5 * 4;
        EXPECT_LE(aes.StringDecrypt(t.c_str()).size(), (decoded + 15) / 16 * 16 - 4);
    }
    EXPECT_EQ(aes.StringDecrypt(""), "");
    LMemoryStream empty, out;
    EXPECT_FALSE(aes.StreamDecrypt(empty, out));
}

TEST(AESTest, OutsideCharactersCountAsZeroDigitsAndTheTextEndsAtNul) {
    LAES aes128 = Cipher(kAESKey128);
    std::string text = "e:v+,v}c$A<gq-nYmW(B"; // "twelve bytes"; position 8 holds the zero digit '$'
    text[8] = '\x7f';
    EXPECT_EQ(aes128.StringDecrypt(text.c_str()), "twelve bytes");
    text[8] = '\n';
    EXPECT_EQ(aes128.StringDecrypt(text.c_str()), "twelve bytes");

    // A missing last digit leaves a partial block, refused even where it would be a zero digit: this
    // text ends with '$'.
    LAES aes256 = Cipher(kAESKey256);
    EXPECT_EQ(aes256.StringDecrypt("p^V)%_EfTplj%^!4InP$"), "abc");
    EXPECT_EQ(aes256.StringDecrypt("p^V)%_EfTplj%^!4InP"), "");

    // Both forms stop at the first NUL.
    const std::string withTail = std::string("p^V)%_EfTplj%^!4InP$") + '\0' + "Q?Q,c88,-EtS8ac4|l(,";
    EXPECT_EQ(aes256.StringDecrypt(Bytes(withTail)), "abc");
    LMemoryStream in, out;
    in.Write(withTail.data(), static_cast<std::uint32_t>(withTail.size()));
    ASSERT_TRUE(aes256.StreamDecrypt(in, out));
    EXPECT_EQ(std::string(out.Memory(), out.Size()), "abc");
}

TEST(AESTest, TextEncodingOfSingleWords) {
    struct Case {
        std::uint32_t word;
        const char* text;
    };
    // Digits worked out from the alphabet, least significant first.
    const Case cases[] = {
        {0, "$$$$$"}, {1, "e$$$$"}, {90, "$e$$$"}, {123456789, "tuB*e"}, {0xFFFFFFFFu, "U&u-O"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(c.word), static_cast<unsigned char>(c.word >> 8),
            static_cast<unsigned char>(c.word >> 16), static_cast<unsigned char>(c.word >> 24)};
        char text[5];
        lfc::detail::Base90Encode(bytes, 4, text);
        EXPECT_EQ(std::string(text, 5), c.text);
        unsigned char back[4];
        lfc::detail::Base90Decode(c.text, 5, back);
        EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
    }
    // The vector path, where the processor has one, writes what the portable one writes.
    std::mt19937 rng(3);
    std::string words(4 * 1000, '\0');
    for (char& c : words) {
        c = static_cast<char>(rng());
    }
    std::memcpy(words.data(), "\xff\xff\xff\xff\0\0\0\0\xa4\x1f\0\0", 12); // 2^32 - 1, 0, 90 * 90
    for (std::size_t n : {std::size_t{0}, std::size_t{4}, std::size_t{60}, std::size_t{64}, std::size_t{68},
                          std::size_t{1000}, words.size()}) {
        SCOPED_TRACE(n);
        std::string fast(n / 4 * 5, '?');
        std::string portable(n / 4 * 5, '!');
        const auto* bytes = reinterpret_cast<const unsigned char*>(words.data());
        lfc::detail::Base90Encode(bytes, n, fast.data());
        lfc::detail::Base90EncodePortable(bytes, n, portable.data());
        EXPECT_EQ(fast, portable);
    }

    // The largest group is beyond 32 bits and keeps its low 32: 90^5 - 1 = 0x15FF59F9F.
    unsigned char back[4];
    lfc::detail::Base90Decode("XXXXX", 5, back);
    EXPECT_EQ(back[0] | back[1] << 8 | back[2] << 16 | static_cast<std::uint32_t>(back[3]) << 24,
              0x5FF59F9Fu);
}

} // namespace
