// LIniFileConfig over real files: the line rules, encodings, the "|" form, changes and their
// notification, merging, saving (sorted, atomic, through links) and the handling of files that are not
// INI at all.
#include "lfc/config/LIniFileConfig.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LException.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LStringList.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/system/SystemUtil.h"
#include "support/CodePageTest.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Default for every read, so a missing key is told apart from an empty value.
constexpr const wchar_t* kMissing = L"<missing>";

using lfc::test::LogCapture;

// Counts change notifications and remembers the store that sent the last one.
class CountingListener : public LConfigNotifyEvent {
public:
    void OnConfigChanged(LConfig* config) override {
        ++calls;
        last = config;
    }
    int calls = 0;
    LConfig* last = nullptr;
};

// The saved text form of a store.
std::string Dump(const LIniFileConfig& config) {
    // Memory() may be null when nothing was written, so that case becomes an empty string instead
    // of a string built from a null pointer.
    LMemoryStream stream;
    config.SaveToStream(stream);
    return std::string(stream.Memory() == nullptr ? "" : stream.Memory(),
                       static_cast<std::size_t>(stream.Size()));
}

void Fill(LMemoryStream& stream, const std::string& bytes) {
    stream.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

std::wstring Read(const LConfig& config, const wchar_t* section, const wchar_t* key) {
    return config.ReadString(section, key, kMissing);
}

// AnsiCodePageTest supplies SetAnsiCodePage for the tests that change the ANSI code page; the
// fixture adds a fresh temporary directory.
class IniFileConfigTest : public lfc::test::AnsiCodePageTest {
protected:
    lfc::test::TempDir m_dir{"lfc-ini"};
};

TEST_F(IniFileConfigTest, LineRules) {
    struct Case {
        const char* name;
        const char* file;
        const char* saved;
    };
    // Each file is loaded from a stream and saved again with CRLF line ends, so the saved text
    // shows what loading kept: Port=104 wins over its later spellings, a second [a] after [A] is
    // dropped with every key under it, "[T] " with a trailing blank makes no section, and lines
    // without = vanish while "=v" and "k=" stay.
    const Case cases[] = {
        {"names ignore case, first entry wins", "[Server]\r\nPort=104\r\nport=105\r\nPORT=106\r\n",
         "[Server]\r\nPort=104\r\n"},
        {"blanks kept", "[S]\nKey = Value \n", "[S]\r\nKey = Value \r\n"},
        {"split at the first =", "[S]\na=b=c\n", "[S]\r\na=b=c\r\n"},
        {"comments and lines before the first section", "x=1\n;c\n[S]\n;y=2\nz=3\n", "[S]\r\nz=3\r\n"},
        {"a repeated section is ignored whole", "[A]\nk=1\n[B]\nj=0\n[a]\nk=2\nm=3\n",
         "[A]\r\nk=1\r\n[B]\r\nj=0\r\n"},
        {"saved in case-insensitive order", "[b]\nz=1\nA=2\n[A]\nq=1\n[_]\n",
         "[A]\r\nq=1\r\n[b]\r\nA=2\r\nz=1\r\n[_]\r\n"},
        {"lines without = are not entries", "[S]\n\nnoequals\n=v\nk=\n", "[S]\r\n=v\r\nk=\r\n"},
        {"header: first [ and last ]", "[S]\n[x\n[x=1]\nk=2\n[T] \nq=1", "[S]\r\n[x=1]\r\nk=2\r\nq=1\r\n"},
        {"an empty section stays", "[Empty]\n[S]\nk=1", "[Empty]\r\n[S]\r\nk=1\r\n"},
        {"| lines are entries in a stream", "|\n[S]\n|a=1\nb|2\n", "[S]\r\n|a=1\r\n"},
        {"empty file", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LMemoryStream stream;
        Fill(stream, c.file);
        LIniFileConfig config(stream);
        EXPECT_EQ(Dump(config), c.saved);
        EXPECT_FALSE(config.Modified());
        EXPECT_TRUE(config.FileName().empty());
    }
}

TEST_F(IniFileConfigTest, Lookups) {
    // Port=104 is the first of three spellings; "Key " keeps its trailing blank and " Value" its
    // leading one; "TRUE " carries a blank; [A] repeats [a] and is dropped.
    m_dir.Put("a.ini", "[Server]\nPort=104\nport=105\nKey = Value\na=b=c\nflag=TRUE \n[a]\nx=1\n[A]\nx=2\n");
    LIniFileConfig config(m_dir.WidePathOf("a.ini"));
    EXPECT_EQ(config.ReadInteger(L"server", L"PORT", 0), 104);
    EXPECT_EQ(Read(config, L"SERVER", L"Key "), L" Value");
    EXPECT_EQ(Read(config, L"Server", L"Key"), kMissing);
    EXPECT_EQ(Read(config, L"Server", L"A"), L"b=c");
    EXPECT_EQ(Read(config, L"A", L"x"), L"1");
    // An empty section name matches nothing.
    EXPECT_EQ(Read(config, L"", L"x"), kMissing);
    EXPECT_EQ(Read(config, L"[a]", L"x"), kMissing); // callers name sections without brackets
    EXPECT_EQ(Read(config, L"Nothing", L"x"), kMissing);
    EXPECT_FALSE(config.ReadBool(L"Server", L"flag", true)); // "TRUE " is not TRUE

    LStringList names;
    names.Add(L"kept");
    config.ReadSection(L"server", names);
    // ReadSection appends without clearing and lists keys in case-insensitive order: a, flag, "Key
    // ", Port.
    EXPECT_EQ(std::wstring(names.Text()), L"kept\r\na\r\nflag\r\nKey \r\nPort\r\n");
    config.ReadSection(L"", names);
    config.ReadSection(L"none", names);
    // An empty or unknown section adds nothing, so the count stays at the kept entry plus four
    // keys.
    EXPECT_EQ(names.Count(), 5);

    LStringList sections;
    config.ReadSections(L"root", sections);
    // With the argument "root" no sections are listed; with the empty argument all are, in
    // case-insensitive order, a before Server.
    EXPECT_EQ(sections.Count(), 0);
    config.ReadSections(L"", sections);
    config.ReadSections(L"", sections); // appends again: the list is not cleared
    EXPECT_EQ(std::wstring(sections.Text()), L"a\r\nServer\r\na\r\nServer\r\n");
}

TEST_F(IniFileConfigTest, NamesOfEveryLengthAndForm) {
    // Names around eight and sixteen characters, names that begin or end one another, characters
    // beyond ASCII at several places and names of several hundred characters; the last line has no
    // line end.
    const std::string longKey(300, 'k');
    // The header [Section…] is split into two literals so the hex escape before "bersicht" does
    // not take the following b as one more hex digit.
    m_dir.Put("n.ini", "[Seven77]\n=no name\nabcdefg=7\nabcdefgh=8\nabcdefghi=9\nabcdefghijklmno=15\n"
                       "abcdefghijklmnop=16\nabcdefghijklmnopq=17\nabcdefghijklmnoX=16x\n"
                       "[SectionEight]\nKey=1\nKey1=2\nKey12=3\n" +
                           longKey +
                           "=long\nConfigKey\xC3\x84=A\nConfigKey\xC3\xA4=a\n"
                           "[Section\xC3\xA4\xC3\xB6"
                           "bersicht]\nSchl\xC3\xBCssel12345=\xC3\xBC\n" +
                           "[" + std::string(260, 's') + "]\nk=far\n[End]\nabcdefgh=");
    LIniFileConfig config(m_dir.WidePathOf("n.ini"));
    // A key containing = can be written and read back in memory, though a loaded line splits at
    // its first =.
    config.WriteString(L"SectionEight", L"with=equals", L"added");
    config.WriteString(L"Added Section 16", L"NewKey", L"new");
    struct Case {
        std::wstring section;
        std::wstring key;
        std::wstring value;
    };
    // Only ASCII letters fold: ConfigKey with Ä and with ä stay two keys, and sections and keys of
    // any length, down to the empty key, must match in full, so prefixes and extensions of a name
    // miss.
    const Case cases[] = {
        {L"seven77", L"ABCDEFG", L"7"},
        {L"SEVEN77", L"abcdefgH", L"8"},
        {L"Seven77", L"ABCDEFGHI", L"9"},
        {L"Seven77", L"abcdefghijklmnO", L"15"},
        {L"Seven77", L"ABCDEFGHIJKLMNOP", L"16"},
        {L"Seven77", L"abcdefghijklmnopQ", L"17"},
        {L"Seven77", L"abcdefghijklmnox", L"16x"},
        {L"Seven77", L"abcdefghijklmnopqr", kMissing},
        {L"Seven77", L"abcdef", kMissing},
        {L"Seven77", L"", L"no name"},
        {L"Seven77", L"bcdefgh", kMissing},
        {L"Seven77", L"abcdefg=7", kMissing}, // the name ends at the first "="
        {L"Seven7", L"abcdefg", kMissing},
        {L"Seven777", L"abcdefg", kMissing},
        {L"sectioneight", L"KEY", L"1"},
        {L"SectionEight", L"key12", L"3"},
        {L"SectionEight", L"Key123", kMissing},
        {L"SectionEight", L"", kMissing},
        {L"SectionEight", std::wstring(300, L'K'), L"long"},
        {L"SectionEight", std::wstring(299, L'k'), kMissing},
        {L"SectionEight", L"WITH=EQUALS", L"added"},
        {L"SectionEight", L"with", kMissing},
        {L"SECTION\u00e4\u00f6BERSICHT", L"schl\u00fcssel12345", L"\u00fc"},
        {L"Section\u00c4\u00f6bersicht", L"Schl\u00fcssel12345", kMissing}, // beyond ASCII: exact
        {L"SectionEight", L"configkey\u00c4", L"A"},
        {L"SectionEight", L"CONFIGKEY\u00e4", L"a"},
        {L"SectionEight", L"ConfigKey\u00e5", kMissing},
        {L"SectionEight", L"ConfigKeyA", kMissing},
        {std::wstring(260, L'S'), L"K", L"far"},
        {L"end", L"ABCDEFGH", L""},
        {L"end", L"ABCDEFGHI", kMissing},
        {L"added section 16", L"newkey", L"new"},
        {L"Added Section 1", L"NewKey", kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(WideString(c.section).ToUtf8().c_str()) + " / " +
                     WideString(c.key).ToUtf8().c_str());
        EXPECT_EQ(std::wstring(config.ReadString(c.section, c.key, kMissing)), c.value);
    }
    // Clearing the flag keeps the store from saving its changes over n.ini when it is destroyed.
    config.SetModified(false);
}

TEST_F(IniFileConfigTest, SameKeyInSectionsOfOneIndexTag) {
    // The key "Key" of the sections S31560 and S44432 gets one and the same tag in the key index, so
    // only the section tells the two apart.
    struct Case {
        const char* text;
        const wchar_t* first;  // S31560's Key
        const wchar_t* second; // S44432's Key
    };
    // In the last case s31560 repeats S31560 further down; that copy is dropped, so Key=4 never
    // shows.
    const Case cases[] = {
        {"[S31560]\nKey=1\n[S44432]\nKey=2\nkey=3\n", L"1", L"2"},
        {"[S44432]\nKey=2\n[S31560]\nKEY=1\n", L"1", L"2"},
        {"[S31560]\nKey=1\n[S44432]\nother=2\n", L"1", kMissing},
        {"[S31560]\nother=1\n[S44432]\nKey=2\n", kMissing, L"2"},
        {"[S31560]\nKey=1\n[X]\n[s31560]\nKey=4\n[S44432]\nKey=2\n", L"1", L"2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case rewrites t.ini and loads a fresh store from it.
        m_dir.Put("t.ini", c.text);
        LIniFileConfig config(m_dir.WidePathOf("t.ini"));
        EXPECT_EQ(Read(config, L"S31560", L"key"), c.first);
        EXPECT_EQ(Read(config, L"s44432", L"KEY"), c.second);
        // Changed and added keys of one section stay out of the other.
        config.WriteString(L"S31560", L"Key", L"changed");
        EXPECT_EQ(Read(config, L"S44432", L"Key"), c.second);
        config.DeleteValue(L"S44432", L"Key");
        EXPECT_EQ(Read(config, L"S31560", L"Key"), L"changed");
        EXPECT_EQ(Read(config, L"S44432", L"Key"), kMissing);
        config.WriteString(L"S44432", L"KEY", L"added");
        EXPECT_EQ(Read(config, L"S31560", L"Key"), L"changed");
        EXPECT_EQ(Read(config, L"S44432", L"Key"), L"added");
        config.SetModified(false);
    }
}

TEST_F(IniFileConfigTest, Encodings) {
    // The text holds letters beyond ASCII, a check mark and U+1D11E, which takes a surrogate pair
    // in UTF-16, so each decoder meets multibyte input.
    const std::wstring text = L"[Übersicht]\r\nName=Grüße ✓ \U0001D11E\r\n";
    // 65001 is the code page number of UTF-8.
    const std::string utf8 = lfc::EncodeCodePage(text, 65001);
    const std::string utf16le = lfc::WideToUtf16LE(text.data(), text.size());
    // UTF-16BE is made by swapping every byte pair of the LE text, which also swaps the units of
    // the surrogate pair.
    std::string utf16be = utf16le;
    for (std::size_t i = 0; i + 1 < utf16be.size(); i += 2) {
        std::swap(utf16be[i], utf16be[i + 1]);
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-16LE with mark", "\xFF\xFE" + utf16le},
        {"UTF-16BE with mark", "\xFE\xFF" + utf16be},
        {"ANSI (UTF-8)", utf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.Put("enc.ini", c.bytes);
        LIniFileConfig config(m_dir.WidePathOf("enc.ini"));
        EXPECT_EQ(Read(config, L"Übersicht", L"NAME"), L"Grüße ✓ \U0001D11E");
        // Saved in the ANSI code page, without a byte-order mark.
        EXPECT_EQ(Dump(config), utf8);
    }
}

TEST_F(IniFileConfigTest, BarForm) {
    // A line starting with | opens a section named by the whole line and saved back without
    // brackets; in the section "|" a single | also separates key and value: "A|b|c" gives A=b,
    // "y||" gives an empty y, "x|" gives no entry and "k=v" still counts, while "x|y" before any
    // section and "q|1" under |Other make no entries.
    const std::string file = "x|y\r\n|\r\nDisk full|Disk is full\r\nA|b|c\r\nx|\r\ny||\r\nk=v\r\n"
                             "[Error]\r\n00152=Disk full\r\n|Other\r\nq|1\r\n";
    m_dir.Put("msg.txt", file);
    LIniFileConfig config(m_dir.WidePathOf("msg.txt"));
    EXPECT_EQ(Read(config, L"|", L"disk FULL"), L"Disk is full");
    EXPECT_EQ(Read(config, L"|", L"a"), L"b"); // a third "|" ends the value
    EXPECT_EQ(Read(config, L"|", L"x"), kMissing);
    EXPECT_EQ(Read(config, L"|", L"y"), L"");
    EXPECT_EQ(Read(config, L"|", L"k"), L"v");
    EXPECT_EQ(Read(config, L"Error", L"00152"), L"Disk full");
    EXPECT_EQ(Read(config, L"|Other", L"q"), kMissing);
    EXPECT_EQ(Dump(config),
              "[Error]\r\n00152=Disk full\r\n|\r\nA=b\r\nDisk full=Disk is full\r\nk=v\r\ny=\r\n"
              "|Other\r\n");

    // Only "|" sections: found the same way.
    m_dir.Put("only.txt", "|\nA|b\n");
    EXPECT_EQ(Read(LIniFileConfig(m_dir.WidePathOf("only.txt")), L"|", L"a"), L"b");

    // A stream has no "|" form.
    LMemoryStream stream;
    Fill(stream, file);
    LIniFileConfig fromStream(stream);
    EXPECT_EQ(Read(fromStream, L"|", L"A"), kMissing);
    // Both the "|" and "|Other" sections are gone from the saved text, not only the bar entries.
    EXPECT_EQ(Dump(fromStream), "[Error]\r\n00152=Disk full\r\n");
}

TEST_F(IniFileConfigTest, ValuesReadBackAsLoaded) {
    struct Case {
        const char* name;
        std::string file;
        const wchar_t* section;
        const wchar_t* key;
        std::wstring value;
        std::string saved;
    };
    // The length 11 keeps the embedded NULs a plain literal would cut off; a CR inside a value is
    // kept in memory but saved as a blank, so "a\rb" saves as "a b"; bad UTF-8 bytes become U+FFFD
    // and save as its UTF-8 bytes; Äx sorts before äx.
    const Case cases[] = {
        {"last line without a line end loses trailing blanks and NULs", std::string("[S]\nk=v \0 \0", 11),
         L"S", L"k", L"v", "[S]\r\nk=v\r\n"},
        {"a value of blanks on the last line", "[S]\nk=   ", L"S", L"k", L"", "[S]\r\nk=\r\n"},
        {"a lone CR before the line end stays", "[S]\r\nk=v\r\r\nn=1\r\n", L"s", L"K", L"v\r",
         "[S]\r\nk=v \r\nn=1\r\n"},
        {"a CR inside a value stays", "[S]\nk=a\rb\n", L"S", L"k", L"a\rb", "[S]\r\nk=a b\r\n"},
        {"invalid UTF-8 reads as U+FFFD", "[S]\nk\xFF=v\xC3\n", L"S", L"k\uFFFD", L"v\uFFFD",
         "[S]\r\nk\xEF\xBF\xBD=v\xEF\xBF\xBD\r\n"},
        {"names fold ASCII letters only",
         "[\xC3\xA4"
         "bc]\n\xC3\xA4x=1\n\xC3\x84x=2\n",
         L"\u00e4BC", L"\u00e4X", L"1",
         "[\xC3\xA4"
         "bc]\r\n\xC3\x84x=2\r\n\xC3\xA4x=1\r\n"},
        {"a long line", "[S]\nk=" + std::string(1 << 20, 'v') + "\n", L"S", L"k", std::wstring(1 << 20, L'v'),
         "[S]\r\nk=" + std::string(1 << 20, 'v') + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.Put("v.ini", c.file);
        LIniFileConfig config(m_dir.WidePathOf("v.ini"));
        EXPECT_EQ(Read(config, c.section, c.key), c.value);
        EXPECT_EQ(Dump(config), c.saved);
    }
}

TEST_F(IniFileConfigTest, LargeUtf16Files) {
    // Pairs of surrogates throughout more than a megabyte, at both alignments a conversion in pieces may
    // cut at; an odd final byte is ignored.
    const std::wstring value((1 << 18) + (1 << 14), L'\U0001D11E');
    for (const std::wstring& head : {std::wstring(L"[S]\nk="), std::wstring(L"[S]\nkk=")}) {
        SCOPED_TRACE(std::string(head.size(), 'x'));
        const std::wstring text = head + value + L"\n";
        const std::string le = lfc::WideToUtf16LE(text.data(), text.size());
        std::string be = le;
        for (std::size_t i = 0; i + 1 < be.size(); i += 2) {
            std::swap(be[i], be[i + 1]);
        }
        for (const std::string& bytes : {"\xFF\xFE" + le + "x", "\xFE\xFF" + be + "x"}) {
            m_dir.Put("u16.ini", bytes);
            LIniFileConfig config(m_dir.WidePathOf("u16.ini"));
            // substr(4, size - 5) takes the key between "[S]\n" and "=", that is k or kk.
            EXPECT_TRUE(Read(config, L"S", head.substr(4, head.size() - 5).c_str()) == value);
        }
    }
}

TEST_F(IniFileConfigTest, AnotherAnsiCodePage) {
    ASSERT_TRUE(SetAnsiCodePage(1252));
    m_dir.Put("w.ini", "[Caf\xE9]\r\nk=\x80 \xE9\r\n");
    LIniFileConfig config(m_dir.WidePathOf("w.ini"));
    EXPECT_EQ(Read(config, L"CAF\u00e9", L"K"), L"\u20ac \u00e9");
    // Loaded text does not depend on the code page any more.
    ASSERT_TRUE(SetAnsiCodePage(65001));
    EXPECT_EQ(Read(config, L"Caf\u00e9", L"k"), L"\u20ac \u00e9");
    ASSERT_TRUE(SetAnsiCodePage(1252));
    config.WriteString(L"Caf\u00e9", L"n", L"\u00fc \u4e2d");
    // Saving encodes in the current code page: ü fits 1252 as one byte while 中 does not and
    // becomes ?, and the loaded line keeps its bytes.
    EXPECT_EQ(Dump(config), "[Caf\xE9]\r\nk=\x80 \xE9\r\nn=\xFC ?\r\n");
}

TEST_F(IniFileConfigTest, ChangedKeysOfALoadedFile) {
    m_dir.Put("k.ini", "[A]\r\nb=1\r\na=2\r\nc=3\r\n[B]\r\nx=1\r\n");
    LIniFileConfig config(m_dir.WidePathOf("k.ini"));
    struct Step {
        const char* name;
        void (*change)(LIniFileConfig&);
        const char* saved;
    };
    // Each step's saved text is the whole store, sorted case-insensitively; a key keeps the
    // spelling it was first stored with, so writing B over the loaded b saves b=one, while
    // re-adding it after deletion saves B=back, and an erased section made again as b is saved as
    // [b].
    const Step steps[] = {
        {"change a read value", [](LIniFileConfig& c) { c.WriteString(L"a", L"B", L"one"); },
         "[A]\r\na=2\r\nb=one\r\nc=3\r\n[B]\r\nx=1\r\n"},
        {"change it again", [](LIniFileConfig& c) { c.WriteString(L"A", L"b", L"uno"); },
         "[A]\r\na=2\r\nb=uno\r\nc=3\r\n[B]\r\nx=1\r\n"},
        {"add beside it", [](LIniFileConfig& c) { c.WriteString(L"A", L"ab", L"new"); },
         "[A]\r\na=2\r\nab=new\r\nb=uno\r\nc=3\r\n[B]\r\nx=1\r\n"},
        {"delete the changed one", [](LIniFileConfig& c) { c.DeleteValue(L"A", L"b"); },
         "[A]\r\na=2\r\nab=new\r\nc=3\r\n[B]\r\nx=1\r\n"},
        {"add it back", [](LIniFileConfig& c) { c.WriteString(L"A", L"B", L"back"); },
         "[A]\r\na=2\r\nab=new\r\nB=back\r\nc=3\r\n[B]\r\nx=1\r\n"},
        {"change, then clear the section",
         [](LIniFileConfig& c) {
             c.WriteString(L"A", L"c", L"x");
             c.ClearSectionValues(L"A");
         },
         "[A]\r\n[B]\r\nx=1\r\n"},
        {"change, then erase the section and make it again",
         [](LIniFileConfig& c) {
             c.WriteString(L"B", L"x", L"2");
             c.EraseSection(L"B");
             c.WriteString(L"b", L"X", L"3");
         },
         "[A]\r\n[b]\r\nX=3\r\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(config);
        EXPECT_EQ(Dump(config), step.saved);
        // What is listed is what is read.
        LStringList sections;
        config.ReadSections(L"", sections);
        for (int i = 0; i < sections.Count(); ++i) {
            LStringList keys;
            config.ReadSection(sections[i], keys);
            for (int k = 0; k < keys.Count(); ++k) {
                EXPECT_NE(Read(config, sections[i].c_str(), keys[k].c_str()), kMissing);
            }
        }
    }
    const LIniFileConfig copy(config);
    // The copy must hold the same changed and deleted keys.
    EXPECT_EQ(Dump(copy), Dump(config));
    config.SetModified(false);
}

TEST_F(IniFileConfigTest, HundredThousandKeys) {
    // One section of 100,000 keys and 1,000 sections of 100 keys.
    std::string file = "[Big]\n";
    for (int k = 0; k < 100000; ++k) {
        file += "key" + std::to_string(k) + "=" + std::to_string(k * 7) + "\n";
    }
    for (int s = 0; s < 1000; ++s) {
        file += "[S" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 100; ++k) {
            file += "K" + std::to_string(k) + "=" + std::to_string(s) + "." + std::to_string(k) + "\r\n";
        }
    }
    m_dir.Put("big.ini", file);
    LIniFileConfig config(m_dir.WidePathOf("big.ini"));
    // Reads use upper-case KEY against the loaded lower-case names, so every lookup also tests
    // case folding.
    auto key = [](int k) { return WideString(("KEY" + std::to_string(k)).c_str()); };
    for (int k = 0; k < 100000; ++k) {
        ASSERT_EQ(config.ReadInteger(L"big", key(k), -1), k * 7) << k;
    }
    EXPECT_EQ(Read(config, L"S999", L"k99"), L"999.99");
    EXPECT_EQ(Read(config, L"S0", L"K100"), kMissing);

    // Every other key removed, every third written (a removed one comes back), then new ones: the
    // rest stays found.
    for (int k = 0; k < 100000; k += 2) {
        config.DeleteValue(L"Big", key(k));
    }
    for (int k = 1; k < 100000; k += 3) {
        config.WriteInteger(L"Big", key(k), -k);
    }
    for (int k = 100000; k < 150000; ++k) {
        config.WriteInteger(L"Big", key(k), k);
    }
    for (int k = 0; k < 150000; ++k) {
        // For k = 4, (4 - 1) % 3 is 0, so it was written again as -4 after its deletion; k = 3 is
        // odd and not rewritten, so 21 from the file; k = 0 gives (-1) % 3 = -1 in C++, not 0, so
        // as an even key it reads the default -1.
        const int expected = k >= 100000 ? k : ((k - 1) % 3 == 0 ? -k : (k % 2 == 0 ? -1 : k * 7));
        ASSERT_EQ(config.ReadInteger(L"big", key(k), -1), expected) << k;
    }
    LStringList names;
    config.ReadSection(L"Big", names);
    // The rewritten even keys are those with k % 6 == 4, from 4 to 99994: (99994 - 4) / 6 + 1 =
    // 16666.
    EXPECT_EQ(names.Count(), 50000 + 16666 + 50000); // odd keys, even ones written again, new ones
    // Names come in case-insensitive text order: key0 was deleted, so key1 is first, and key99999
    // sorts after key100000 to key149999, so it is last.
    EXPECT_EQ(std::wstring(names[0]), L"key1");
    EXPECT_EQ(std::wstring(names[names.Count() - 1]), L"key99999");
    config.SetModified(false);
}

TEST_F(IniFileConfigTest, NotIniAtAll) {
    std::string binary(1 << 16, '\0');
    // A fixed seed gives the same bytes on every run.
    std::mt19937 rng(11);
    for (char& c : binary) {
        c = static_cast<char>(rng());
    }
    // 10 MiB for each of the huge lines and entries.
    const std::size_t kHuge = 10u << 20;
    struct Case {
        const char* name;
        std::string bytes;
        // -1 skips the section count, which depends on the random bytes.
        int sections;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"random bytes", binary, -1},
        {"one huge line", std::string(kHuge, 'x'), 0},
        {"one huge entry", "[S]\n" + std::string(kHuge, '='), 1},
        {"one huge | entry", "|\n" + std::string(kHuge, 'a') + std::string(kHuge, '|'), 1},
        {"many lines", std::string(kHuge / 4, '\n') + "[S]\n" + std::string(kHuge / 4, '\n'), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.Put("odd.ini", c.bytes);
        LIniFileConfig config(m_dir.WidePathOf("odd.ini"));
        EXPECT_EQ(config.FileName(), m_dir.WidePathOf("odd.ini"));
        LStringList sections;
        config.ReadSections(L"", sections);
        if (c.sections >= 0) {
            EXPECT_EQ(sections.Count(), c.sections);
        }
        EXPECT_NO_THROW(Dump(config));
    }
}

TEST_F(IniFileConfigTest, ChangesAndNotification) {
    m_dir.Put("c.ini", "[S]\nk=v\n[T]\na=1\n");
    LIniFileConfig config(m_dir.WidePathOf("c.ini"));
    CountingListener listener;
    config.RegisterNotifyEvent(&listener);

    // No effect: no flag, no call.
    config.WriteString(L"s", L"K", L"v");
    // A write to the empty section name is not stored.
    config.WriteString(L"", L"k", L"x");
    config.EraseSection(L"none");
    config.EraseSection(L"");
    config.ClearSectionValues(L"none");
    config.DeleteValue(L"S", L"none");
    config.DeleteValue(L"none", L"k");
    EXPECT_EQ(listener.calls, 0);
    EXPECT_FALSE(config.Modified());

    struct Step {
        const char* name;
        void (*change)(LIniFileConfig&);
        const char* saved;
    };
    // Each step starts with the flag cleared, so Modified and the call count show that this one
    // step made exactly one change.
    const Step steps[] = {
        {"replace (values are case-sensitive)", [](LIniFileConfig& c) { c.WriteString(L"S", L"k", L"V"); },
         "[S]\r\nk=V\r\n[T]\r\na=1\r\n"},
        {"add a key", [](LIniFileConfig& c) { c.WriteString(L"t", L"B", L"2"); },
         "[S]\r\nk=V\r\n[T]\r\na=1\r\nB=2\r\n"},
        {"add a section", [](LIniFileConfig& c) { c.WriteInteger(L"New", L"n", 7); },
         "[New]\r\nn=7\r\n[S]\r\nk=V\r\n[T]\r\na=1\r\nB=2\r\n"},
        {"delete a value", [](LIniFileConfig& c) { c.DeleteValue(L"T", L"a"); },
         "[New]\r\nn=7\r\n[S]\r\nk=V\r\n[T]\r\nB=2\r\n"},
        {"clear a section", [](LIniFileConfig& c) { c.ClearSectionValues(L"t"); },
         "[New]\r\nn=7\r\n[S]\r\nk=V\r\n[T]\r\n"},
        {"erase a section", [](LIniFileConfig& c) { c.EraseSection(L"NEW"); }, "[S]\r\nk=V\r\n[T]\r\n"},
    };
    int expected = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        config.SetModified(false);
        step.change(config);
        EXPECT_EQ(listener.calls, ++expected);
        EXPECT_EQ(listener.last, &config);
        EXPECT_TRUE(config.Modified());
        EXPECT_EQ(Dump(config), step.saved);
    }
    config.ClearSectionValues(L"T"); // already without values
    EXPECT_EQ(listener.calls, expected);

    // A null listener stops notifications; the write still changes the store.
    config.RegisterNotifyEvent(nullptr);
    config.WriteString(L"S", L"k", L"other");
    EXPECT_EQ(listener.calls, expected);
    config.SetModified(false); // nothing is saved over c.ini
}

TEST_F(IniFileConfigTest, NewValuesPassThroughTheAnsiCodePage) {
    ASSERT_TRUE(SetAnsiCodePage(1252));
    LIniFileConfig config;
    config.WriteString(L"S", L"k", L"€ 中");
    // A new value goes through the ANSI code page on its way in: 中 has no 1252 form and reads back
    // as ?.
    EXPECT_EQ(Read(config, L"S", L"k"), L"€ ?");
    config.WriteString(L"S", L"k", L"€ 中"); // replacing keeps the text as given
    EXPECT_EQ(Read(config, L"S", L"k"), L"€ 中");
}

TEST_F(IniFileConfigTest, LoadingKeepsOrReplaces) {
    m_dir.Put("a.ini", "[A]\nk=1\n");
    m_dir.Put("b.ini", "[B]\nk=2\n");
    LIniFileConfig config(m_dir.WidePathOf("a.ini"));
    config.WriteString(L"A", L"extra", L"x");
    {
        SCOPED_TRACE("a missing file changes nothing");
        config.LoadFromFile(m_dir.WidePathOf("none.ini"));
        EXPECT_EQ(config.FileName(), m_dir.WidePathOf("a.ini"));
        // The failed load keeps the unsaved extra key and the modified flag.
        EXPECT_TRUE(config.Modified());
        EXPECT_EQ(Read(config, L"A", L"extra"), L"x");
    }
    {
        SCOPED_TRACE("a file that cannot be read is logged and changes nothing");
        LogCapture log;
        fs::create_directory(m_dir / "dir.ini");
        config.LoadFromFile(m_dir.WidePathOf("dir.ini"));
        EXPECT_EQ(log.MessagesStartingWith(L"IniFileConfig.cpp:111 ").size(), 1u);
        EXPECT_EQ(config.FileName(), m_dir.WidePathOf("a.ini"));
        EXPECT_EQ(Read(config, L"A", L"extra"), L"x");
    }
    {
        SCOPED_TRACE("another file replaces everything");
        config.LoadFromFile(m_dir.WidePathOf("b.ini"));
        EXPECT_EQ(config.FileName(), m_dir.WidePathOf("b.ini"));
        // Loading another file takes that file's name and clears the flag.
        EXPECT_FALSE(config.Modified());
        EXPECT_EQ(Dump(config), "[B]\r\nk=2\r\n");
    }
    {
        SCOPED_TRACE("a stream replaces everything and forgets the file");
        LMemoryStream stream;
        Fill(stream, "[C]\nk=3\n"); // leaves the position at the end: loading reads from the start
        config.WriteString(L"B", L"k", L"changed");
        config.LoadFromStream(stream);
        EXPECT_TRUE(config.FileName().empty());
        EXPECT_FALSE(config.Modified());
        EXPECT_EQ(Dump(config), "[C]\r\nk=3\r\n");
    }
    // No load wrote to the files, though the store was modified before two of them.
    EXPECT_EQ(m_dir.Get("a.ini"), "[A]\nk=1\n");
    EXPECT_EQ(m_dir.Get("b.ini"), "[B]\nk=2\n");
}

TEST_F(IniFileConfigTest, SavingOnDestructionAndExplicitly) {
    const std::string before = "; settings\r\n[Zeta]\r\nb=2\r\na=1\r\n\r\n[alpha]\r\nx=1\r\n";
    m_dir.Put("s.ini", before);
    {
        LIniFileConfig config(m_dir.WidePathOf("s.ini"));
        config.Save(); // not modified: nothing written
        EXPECT_EQ(m_dir.Get("s.ini"), before);
        config.WriteString(L"zeta", L"b", L"3");
    }
    // Destroying the modified store saved it: the comment and blank line are gone, and sections
    // and keys come out sorted.
    EXPECT_EQ(m_dir.Get("s.ini"), "[alpha]\r\nx=1\r\n[Zeta]\r\na=1\r\nb=3\r\n");

    LIniFileConfig config(m_dir.WidePathOf("s.ini"));
    config.WriteString(L"alpha", L"x", L"2");
    // SaveToFile with a name writes there without taking the name on.
    config.SaveToFile(m_dir.WidePathOf("copy.ini"));
    EXPECT_EQ(m_dir.Get("copy.ini"), "[alpha]\r\nx=2\r\n[Zeta]\r\na=1\r\nb=3\r\n");
    EXPECT_EQ(config.FileName(), m_dir.WidePathOf("s.ini"));
    config.Save();
    EXPECT_EQ(m_dir.Get("s.ini"), m_dir.Get("copy.ini"));
    EXPECT_TRUE(config.Modified()); // saving keeps the flag

    LIniFileConfig unnamed;
    unnamed.WriteString(L"S", L"k", L"v");
    unnamed.Save();
    unnamed.SaveToFile(L""); // no name anywhere: nothing happens
    // Neither unnamed save created a file.
    EXPECT_EQ(m_dir.Listing(), (std::vector<std::string>{"copy.ini", "s.ini"}));
}

TEST_F(IniFileConfigTest, LineBreaksCannotAddSectionsToTheFile) {
    LIniFileConfig config;
    config.WriteString(L"S", L"k", L"v\r\n[Admin]\npassword=1");
    config.WriteString(L"S", L"two\nlines", L"x");
    EXPECT_EQ(Read(config, L"S", L"k"), L"v\r\n[Admin]\npassword=1"); // kept as given in memory
    // Each CR and LF in a name or value is saved as one blank, so "v\r\n[Admin]" keeps two blanks
    // and can never start a section line in the file.
    EXPECT_EQ(Dump(config), "[S]\r\nk=v  [Admin] password=1\r\ntwo lines=x\r\n");
}

TEST_F(IniFileConfigTest, SaveGoesThroughLinksAndKeepsPermissions) {
    fs::create_directory(m_dir / "real");
    m_dir.Put("real/target.ini", "[S]\nk=1\n");
    fs::permissions(m_dir / "real/target.ini",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real/target.ini", m_dir / "link.ini");
    {
        LIniFileConfig config(m_dir.WidePathOf("link.ini"));
        config.WriteString(L"S", L"k", L"2");
    }
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.ini"));
    EXPECT_EQ(m_dir.Get("real/target.ini"), "[S]\r\nk=2\r\n");
    // The real file keeps its mode 0640 across the save, and no temporary file stays in its
    // directory.
    EXPECT_EQ(fs::status(m_dir / "real/target.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(m_dir.Listing("real"), std::vector<std::string>{"target.ini"});
}

TEST_F(IniFileConfigTest, FailedSaveLeavesTheOldFile) {
    const std::string before = "[S]\nk=1\n";
    m_dir.Put("locked.ini", before);
    // The file is open to everyone; only the directory's missing write bit stops the replacement.
    fs::permissions(m_dir / "locked.ini", fs::perms::all);
    fs::permissions(m_dir.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    const WideString path = m_dir.WidePathOf("locked.ini");
    const std::wstring expected = SysErrorMessage(EACCES);

    // The file is writable but its directory is not: the file cannot be replaced. Run as a user
    // without the superuser's rights, who could write anywhere.
    auto attempt = [&]() -> int {
        LIniFileConfig config(path);
        config.WriteString(L"S", L"k", L"2");
        int code = 1;
        try {
            // An empty name saves to the store's own file; the failure must arrive as an
            // LException carrying the EACCES system message.
            config.SaveToFile(L"");
        } catch (const LException& e) {
            // 0 means the expected message, 2 another message, and 1 that nothing was thrown.
            code = expected == e.message() ? 0 : 2;
        }
        // Clearing the flag keeps the destructor from trying the save again.
        config.SetModified(false);
        return code;
    };
    // The superuser could write despite the directory's mode, so as root the attempt runs in a
    // forked child that first drops to user and group 65534.
    if (geteuid() != 0) {
        EXPECT_EQ(attempt(), 0);
    } else {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // _exit ends the child without running the parent's exit handlers or test teardown; 3
            // reports that the rights could not be dropped.
            _exit(setgid(65534) == 0 && setuid(65534) == 0 ? attempt() : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // The old content stays and no temporary file is left in the directory.
    EXPECT_EQ(m_dir.Get("locked.ini"), before);
    EXPECT_EQ(m_dir.Listing(), std::vector<std::string>{"locked.ini"});
}

TEST_F(IniFileConfigTest, DestructorLogsAFailedSave) {
    fs::create_directory(m_dir / "gone");
    m_dir.Put("gone/a.ini", "[S]\nk=1\n");
    LogCapture log;
    {
        LIniFileConfig config(m_dir.WidePathOf("gone/a.ini"));
        config.WriteString(L"S", L"k", L"2");
        // With the directory removed, the destructor's save fails with ENOENT, and the failure is
        // logged exactly once.
        fs::remove_all(m_dir / "gone");
    }
    const auto lines = log.MessagesStartingWith(L"IniFileConfig.cpp:29 ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], L"IniFileConfig.cpp:29 " + std::wstring(SysErrorMessage(ENOENT)));
    EXPECT_FALSE(fs::exists(m_dir / "gone"));
}

TEST_F(IniFileConfigTest, AssignMergeAndCopy) {
    m_dir.Put("a.ini", "[A]\nk=1\n[Both]\nx=a\ny=a\n");
    LIniFileConfig a(m_dir.WidePathOf("a.ini"));
    LMemoryStream stream;
    Fill(stream, "[b]\nk=2\n[both]\nY=b\nz=b\n");
    LIniFileConfig b(stream);
    CountingListener listener;
    a.RegisterNotifyEvent(&listener);

    LIniFileConfig merged;
    merged.Assign(a);
    // += merges b in: [both] meets [Both] under the first spelling, b's Y replaces the value of y
    // while keeping the name y, and z is added.
    merged += b;
    EXPECT_TRUE(merged.Modified());
    EXPECT_EQ(Dump(merged), "[A]\r\nk=1\r\n[Both]\r\nx=a\r\ny=b\r\nz=b\r\n[b]\r\nk=2\r\n");

    LIniFileConfig copy(a);
    EXPECT_EQ(Dump(copy), Dump(a));
    EXPECT_TRUE(copy.FileName().empty()); // a copy never saves over a's file
    EXPECT_TRUE(copy.Modified());
    copy.WriteString(L"A", L"k", L"changed");
    EXPECT_EQ(Read(a, L"A", L"k"), L"1"); // deep copy

    // Assign replaces the content but keeps a's own file name.
    a.Assign(b);
    EXPECT_EQ(a.FileName(), m_dir.WidePathOf("a.ini"));
    EXPECT_EQ(Dump(a), Dump(b));
    a.Assign(a); // assigning itself keeps the content
    a += a;
    EXPECT_EQ(Dump(a), Dump(b));
    // None of the assignments or merges notified a's listener.
    EXPECT_EQ(listener.calls, 0);
    // operator= copies the content of merged like Assign.
    a = merged;
    EXPECT_EQ(Dump(a), Dump(merged));

    a.Clear();
    EXPECT_TRUE(a.Empty());
    // Clear empties the store and clears the modified flag.
    EXPECT_FALSE(a.Modified());
}

} // namespace
