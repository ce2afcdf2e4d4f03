// LXmlConfig over real files: the new-document layout (read back with TinyXML as a second parser),
// reads with their defaults, writes and their notification, removals, the encodings between the
// caller and the file, malformed files (which are reported and never replaced), and use through LConfig.
#include "lfc/config/LXmlConfig.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LStringList.h"
#include "lfc/xml/LXml.h"
#include "support/CodePageTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class CountingListener : public LConfigNotifyEvent {
public:
    void OnConfigChanged(LConfig* config) override {
        ++calls;
        last = config;
    }
    int calls = 0;
    LConfig* last = nullptr;
};

std::vector<std::wstring> Items(const LStringList& list) {
    std::vector<std::wstring> items;
    for (int i = 0; i < list.Count(); ++i) {
        items.push_back(list[i]);
    }
    return items;
}

const char kSample[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Settings>\n"
    "  <!-- service settings -->\n"
    "  <Server><Port>104</Port><Name>a &lt;b&gt; &amp; c</Name><Empty/>"
    "<Flag>true</Flag><One>1</One><Ratio>0.25</Ratio><When>2026-12-04 06:30:00</When></Server>\n"
    "  <Store><Path>/data</Path><Path>/second</Path></Store>\n"
    "  <server><Port>999</Port></server>\n"
    "</Settings>\n";

class XmlConfigTest : public lfc::test::AnsiCodePageTest {
protected:
    lfc::test::TempDir m_dir{"lfc-xmlcfg"};
};

// A path that does not yet exist opens as an empty document that counts as well-formed and starts
// unmodified.
TEST_F(XmlConfigTest, NewDocumentLayout) {
    {
        // Scoped so that the config's destructor runs before the file check below.
        LXmlConfig config(m_dir.PathOf("new.xml"));
        EXPECT_TRUE(config.IsWellFormed());
        EXPECT_FALSE(config.Modified());
    }
    EXPECT_FALSE(fs::exists(m_dir / "new.xml")); // nothing written without a change

    {
        LXmlConfig config(m_dir.PathOf("new.xml"));
        // One write marks the config modified. The file appears only after this block closes, so a
        // modified config is saved when it is destroyed.
        config.WriteString("A", "B", "1");
    }
    const std::string text = m_dir.Get("new.xml");
    // rfind(prefix, 0) == 0 is a starts-with test: a new document begins with a declaration naming
    // GB2312, followed by CRLF.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"GB2312\" ?>\r\n", 0), 0u) << text;

    // The saved text is parsed on its own to check the layout: the fixed root element, then the
    // section as child element A, then the key as its child B holding the value as text.
    LXmlDocument doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    ASSERT_NE(doc.RootElement(), nullptr);
    EXPECT_STREQ(doc.RootElement()->Value(), "Velmarine-Orn");
    // LXmlHandle chains lookups without null checks, and ToElement() gives nullptr if any step is
    // missing, which the ASSERT then catches.
    const LXmlElement* b =
        LXmlHandle(doc.RootElement()).FirstChildElement("A").FirstChildElement("B").ToElement();
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->GetText(), "1");
}

TEST_F(XmlConfigTest, ReadsAndDefaults) {
    m_dir.Put("s.xml", kSample);
    // All reads work on a const config.
    const LXmlConfig config(m_dir.PathOf("s.xml"));
    // Each row reads one section and key. Any name that differs in case, contains a space or a
    // slash, is empty, or names no element gives back the default.
    const struct {
        const char* section;
        const char* key;
        const char* expected; // ReadString with the default "<def>"
    } strings[] = {
        {"Server", "Port", "104"},
        {"Server", "Name", "a <b> & c"},
        {"Server", "Empty", ""},
        {"Server", "Missing", "<def>"},
        {"Store", "Path", "/data"}, // the first of two
        {"server", "Port", "999"},  // names are case-sensitive: another section
        {"SERVER", "Port", "<def>"},
        {"Server", "port", "<def>"},
        {"Server Port", "Port", "<def>"}, // the navigator would take "Server" for it
        {"Server", "Port Name", "<def>"},
        {"Server/", "Port", "<def>"},
        {"", "Port", "<def>"},
        {"Server", "", "<def>"},
        {"Nothing", "Port", "<def>"},
    };
    for (const auto& c : strings) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(config.ReadString(c.section, c.key, "<def>"), c.expected);
    }

    // Typed reads parse the stored text. For a missing key they return the given default
    // unchanged, e.g. ReadInteger with default 7 returns 7.
    EXPECT_EQ(config.ReadInteger("Server", "Port", 7), 104);
    EXPECT_EQ(config.ReadInteger("Server", "Missing", 7), 7);
    EXPECT_DOUBLE_EQ(config.ReadFloat("Server", "Ratio", 1.0), 0.25);
    EXPECT_DOUBLE_EQ(config.ReadFloat("Server", "Missing", 1e-9), 1e-9);
    EXPECT_TRUE(config.ReadBool("Server", "Flag", false));
    // The stored "1" reads as false even though the default is true, while the stored "true" reads
    // as true.
    EXPECT_FALSE(config.ReadBool("Server", "One", true));
    EXPECT_TRUE(config.ReadBool("Server", "Missing", true));
    EXPECT_FALSE(config.ReadBool("Server", "Missing", false));
    // DateTimeInteger packs the value as one integer whose digits are year, month, day, hour,
    // minute and second, in that order.
    const LDateTime when = config.ReadDateTime("Server", "When", LDateTime());
    EXPECT_EQ(when.DateTimeInteger(), 20261204063000LL);
    const LDateTime def(WideString(L"2001-02-03 04:05:06"), LDateTime::kDateAndTime);
    EXPECT_EQ(config.ReadDateTime("Server", "Missing", def).DateTimeInteger(), 20010203040506LL);

    // ReadSection lists only the key names of a section, in document order.
    LStringList keys;
    config.ReadSection("Server", keys);
    EXPECT_EQ(Items(keys),
              (std::vector<std::wstring>{L"Port", L"Name", L"Empty", L"Flag", L"One", L"Ratio", L"When"}));
    // ReadSections appends to the list instead of clearing it, so "kept" stays first. An empty
    // parent and the root's own name both list the top-level sections, which is why they appear
    // twice.
    LStringList sections;
    sections.Add(L"kept");
    config.ReadSections("", sections);
    config.ReadSections("Settings", sections);
    config.ReadSections("Server", sections); // not a top-level element
    EXPECT_EQ(Items(sections), (std::vector<std::wstring>{L"kept", L"Server", L"Store", L"server", L"Server",
                                                          L"Store", L"server"}));
}

TEST_F(XmlConfigTest, WritesNotifyEveryTime) {
    m_dir.Put("s.xml", kSample);
    // The listener is declared before the config, so it is still alive while the config is used
    // and destroyed.
    CountingListener listener;
    {
        LXmlConfig config(m_dir.PathOf("s.xml"));
        config.RegisterNotifyEvent(&listener);
        config.WriteString("Server", "Port", "104"); // the value already stored still counts
        EXPECT_TRUE(config.Modified());
        EXPECT_EQ(listener.calls, 1);
        EXPECT_EQ(listener.last, &config);
        // Clearing the flag and writing the same value again sets it once more and adds a second
        // notification. Notification does not depend on the flag's earlier state.
        config.SetModified(false);
        config.WriteString("Server", "Port", "104");
        EXPECT_TRUE(config.Modified());
        EXPECT_EQ(listener.calls, 2);

        // Eight more writes notify once each, bringing the count to 10. They replace text that
        // needs escaping, add a key to an existing section, create a new section and use every
        // typed writer.
        config.WriteString("Server", "Name", "x < y & z");
        config.WriteString("Server", "Added", "new");
        config.WriteString("Fresh", "Key", "value");
        config.WriteInteger("Fresh", "Int", -5);
        config.WriteFloat("Fresh", "Half", 0.5);
        config.WriteFloat("Fresh", "Tiny", 1e-9);
        config.WriteBool("Fresh", "Bool", true);
        config.WriteDateTime("Fresh", "When",
                             LDateTime(WideString(L"2026-12-04 06:30:00"), LDateTime::kDateAndTime));
        EXPECT_EQ(listener.calls, 10);

        // Names that cannot be element names change nothing.
        ASSERT_TRUE(config.Save());
        EXPECT_FALSE(config.Modified());
        // The refused names are: an empty section or key, a section with a space, a key with '<',
        // and a key starting with a digit. None of them sets the flag or notifies, and the later
        // ReadSections shows no section was created.
        config.WriteString("", "k", "v");
        config.WriteString("Server", "", "v");
        config.WriteString("Bad Name", "k", "v");
        config.WriteString("NewSection", "bad<key", "v");
        config.WriteString("Server", "1st", "v");
        EXPECT_FALSE(config.Modified());
        EXPECT_EQ(listener.calls, 10);
        LStringList sections;
        config.ReadSections("", sections);
        EXPECT_EQ(sections.IndexOf(L"NewSection"), -1);
        // Passing nullptr detaches the listener before the config is destroyed.
        config.RegisterNotifyEvent(nullptr);
    }

    // Reopening shows what Save wrote. WriteFloat stores 0.5 with six decimals, yet 1e-9 reads
    // back exactly, so small values are not cut to six fixed decimals. WriteBool stores "TRUE".
    const LXmlConfig back(m_dir.PathOf("s.xml"));
    EXPECT_EQ(back.ReadString("Server", "Name", ""), "x < y & z");
    EXPECT_EQ(back.ReadString("Server", "Added", ""), "new");
    EXPECT_EQ(back.ReadString("Fresh", "Key", ""), "value");
    EXPECT_EQ(back.ReadInteger("Fresh", "Int", 0), -5);
    EXPECT_EQ(back.ReadString("Fresh", "Half", ""), "0.500000");
    EXPECT_DOUBLE_EQ(back.ReadFloat("Fresh", "Tiny", 0), 1e-9);
    EXPECT_EQ(back.ReadString("Fresh", "Bool", ""), "TRUE");
    EXPECT_EQ(back.ReadDateTime("Fresh", "When", LDateTime()).DateTimeInteger(), 20261204063000LL);
    EXPECT_EQ(back.ReadString("server", "Port", ""), "999"); // the other section is untouched
    // The comment and the rest of the file survive.
    EXPECT_NE(m_dir.Get("s.xml").find("<!-- service settings -->"), std::string::npos);
}

TEST_F(XmlConfigTest, Removals) {
    m_dir.Put("s.xml", kSample);
    CountingListener listener;
    LXmlConfig config(m_dir.PathOf("s.xml"));
    config.RegisterNotifyEvent(&listener);

    // Removals that find nothing change neither the flag nor the listener. This covers an empty
    // name, a missing section, "Serv" (only a prefix of an existing section) and a missing key.
    config.EraseSection("");
    config.EraseSection("Nothing");
    config.EraseSection("Serv");
    config.DeleteValue("Server", "Missing");
    config.DeleteValue("Nothing", "Port");
    config.ClearSectionValues("");
    config.ClearSectionValues("Nothing");
    EXPECT_FALSE(config.Modified());
    EXPECT_EQ(listener.calls, 0);

    // There are three effective removals, one notification each. DeleteValue drops only the named
    // key, ClearSectionValues empties Store but keeps it listed, and EraseSection removes the
    // whole section.
    config.DeleteValue("Server", "Port");
    EXPECT_EQ(config.ReadString("Server", "Port", "gone"), "gone");
    EXPECT_EQ(config.ReadString("Server", "Name", ""), "a <b> & c");
    config.ClearSectionValues("Store");
    LStringList keys;
    config.ReadSection("Store", keys);
    EXPECT_EQ(keys.Count(), 0);
    config.EraseSection("server");
    EXPECT_EQ(listener.calls, 3);

    // With only "server" erased, the top-level list is Server then Store, in document order.
    LStringList sections;
    config.ReadSections("", sections);
    EXPECT_EQ(Items(sections), (std::vector<std::wstring>{L"Server", L"Store"}));
    config.RegisterNotifyEvent(nullptr);
}

TEST_F(XmlConfigTest, MalformedFilesAreReportedAndKept) {
    // 10*1024*1024/3 gives 3495253 repetitions of the 3-byte "<a>". The expected error names the
    // last "<a>", at offset size - 3, so the innermost unclosed element is the one reported.
    std::string deep;
    for (int i = 0; i < 10 * 1024 * 1024 / 3; ++i) {
        deep += "<a>";
    }
    // In "mismatched", "<Settings>" is 10 bytes and "<Server>" 8, so Server starts at offset 10
    // and the end tag at 18.
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"unclosed", "<Settings><Server><Port>104</Port></Server>",
         "Element 'Settings' at offset 0 not ended"},
        {"mismatched", "<Settings><Server></Settings>",
         "End tag 'Settings' at offset 18 does not match start tag 'Server' at offset 10"},
        {"end tag alone", "</Settings>", "No start tag for end tag 'Settings' at offset 0"},
        {"two roots", "<A/><B/>", "Root element has sibling"},
        {"10 MB of nesting", deep, "Element 'a' at offset " + std::to_string(deep.size() - 3) + " not ended"},
    };
    // For every malformed text, reads give defaults and the section list is empty. Writes and
    // erases are refused, so Modified stays false and the destructor has nothing to save.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.Put("bad.xml", c.text);
        {
            LXmlConfig config(m_dir.PathOf("bad.xml"));
            EXPECT_FALSE(config.IsWellFormed());
            EXPECT_EQ(std::string(config.GetError()), c.error);
            EXPECT_EQ(config.ReadString("Server", "Port", "def"), "def");
            LStringList sections;
            config.ReadSections("", sections);
            EXPECT_EQ(sections.Count(), 0);
            config.WriteString("Server", "Port", "105");
            config.EraseSection("Server");
            EXPECT_FALSE(config.Modified());
        }
        // == compares the whole std::string, so even one changed byte in the file would fail.
        EXPECT_TRUE(m_dir.Get("bad.xml") == c.text); // never replaced
    }
}

// An empty file, or one with only a declaration, counts as well-formed. The first write adds the
// root element after what is already there.
TEST_F(XmlConfigTest, FilesWithoutElementsTakeTheRoot) {
    const struct {
        const char* name;
        std::string text;
        std::string expectedStart;
    } cases[] = {
        {"empty file", "", "<Velmarine-Orn>"},
        {"declaration only", "<?xml version=\"1.0\"?>\n", "<?xml version=\"1.0\"?>\n<Velmarine-Orn>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.Put("e.xml", c.text);
        {
            LXmlConfig config(m_dir.PathOf("e.xml"));
            EXPECT_TRUE(config.IsWellFormed());
            config.WriteString("A", "B", "1");
        }
        EXPECT_EQ(m_dir.Get("e.xml").rfind(c.expectedStart, 0), 0u) << m_dir.Get("e.xml");
        EXPECT_EQ(LXmlConfig(m_dir.PathOf("e.xml")).ReadString("A", "B", ""), "1");
    }
}

TEST_F(XmlConfigTest, TextIsConvertedToTheDocumentEncoding) {
    // The same two characters as UTF-8 bytes and as GBK bytes; the wide comparison below shows
    // they are U+4E2D U+6587.
    const std::string zhongwenUtf8 = "\xe4\xb8\xad\xe6\x96\x87";
    const std::string zhongwenGbk = "\xd6\xd0\xce\xc4";
    {
        // Caller text is in the ANSI code page and is converted to the document's encoding. Both
        // the element name and the value are therefore stored as GBK bytes, and no UTF-8 form is
        // left in the file.
        LXmlConfig config(m_dir.PathOf("gb.xml")); // new: declared GB2312
        config.WriteString(zhongwenUtf8, "k", zhongwenUtf8);
    }
    const std::string gb = m_dir.Get("gb.xml");
    EXPECT_NE(gb.find("<" + zhongwenGbk + ">"), std::string::npos);
    EXPECT_NE(gb.find(">" + zhongwenGbk + "<"), std::string::npos);
    EXPECT_EQ(gb.find(zhongwenUtf8), std::string::npos);
    {
        // Reading converts back. The UTF-8 name finds the section, the value returns as UTF-8, and
        // ReadSections gives the name as wide text.
        const LXmlConfig config(m_dir.PathOf("gb.xml"));
        EXPECT_EQ(std::string(config.ReadString(zhongwenUtf8, "k", "")), zhongwenUtf8);
        LStringList sections;
        config.ReadSections("", sections);
        EXPECT_EQ(Items(sections), (std::vector<std::wstring>{L"\u4e2d\u6587"}));
    }
    // With 936 as the ANSI code page, caller text and the document's encoding agree. The code page
    // is then set back to 65001 for the rest of the test.
    ASSERT_TRUE(SetAnsiCodePage(936)); // the bytes then go through unchanged
    EXPECT_EQ(std::string(LXmlConfig(m_dir.PathOf("gb.xml")).ReadString(zhongwenGbk, "k", "")), zhongwenGbk);
    ASSERT_TRUE(SetAnsiCodePage(65001));

    // This document declares utf-8, so UTF-8 caller text is stored byte for byte, including the
    // four-byte sequence.
    m_dir.Put("u.xml", "<?xml version='1.0' encoding='utf-8'?><R><S/></R>");
    {
        LXmlConfig config(m_dir.PathOf("u.xml"));
        config.WriteString("S", "k", zhongwenUtf8 + "\xf0\x9f\x98\x80");
    }
    EXPECT_NE(m_dir.Get("u.xml").find(">" + zhongwenUtf8 + "\xf0\x9f\x98\x80<"), std::string::npos);
}

TEST_F(XmlConfigTest, UsableThroughLConfig) {
    LXmlConfig xml(m_dir.PathOf("c.xml"));
    // Used through an LConfig reference, the wide-string overloads give the same results and the
    // same notifications.
    LConfig& config = xml;
    CountingListener listener;
    config.RegisterNotifyEvent(&listener);
    config.WriteInteger(L"Server", L"Port", 104);
    config.WriteString(L"Server", L"Name", L"\u4e2d");
    config.WriteDateTime(L"Server", L"When",
                         LDateTime(WideString(L"2026-12-04 06:30:00"), LDateTime::kDateAndTime));
    EXPECT_EQ(listener.calls, 3);
    EXPECT_EQ(xml.ReadString("Server", "Port", ""), "104");
    EXPECT_EQ(config.ReadInteger(L"Server", L"Port", 0), 104);
    EXPECT_EQ(config.ReadString(L"Server", L"Name", L""), L"\u4e2d");
    EXPECT_EQ(config.ReadDateTime(L"Server", L"When", LDateTime()).DateTimeInteger(), 20261204063000LL);
    LStringList keys;
    config.ReadSection(L"Server", keys);
    EXPECT_EQ(Items(keys), (std::vector<std::wstring>{L"Port", L"Name", L"When"}));
    // Each of the three removals notifies once, even though the last two act on a section already
    // partly emptied: 3 writes + 3 removals = 6.
    config.DeleteValue(L"Server", L"Name");
    config.ClearSectionValues(L"Server");
    config.EraseSection(L"Server");
    EXPECT_EQ(listener.calls, 6);
    LStringList sections;
    config.ReadSections(L"", sections);
    EXPECT_EQ(sections.Count(), 0);
    config.RegisterNotifyEvent(nullptr);
    // Clearing the flag keeps the destructor from writing c.xml.
    xml.SetModified(false);
}

TEST_F(XmlConfigTest, SavingAndCopies) {
    LXmlConfig config(m_dir.PathOf("c.xml"));
    config.WriteString("A", "x", "1");
    ASSERT_TRUE(config.Save());
    EXPECT_FALSE(config.Modified());
    EXPECT_EQ(LXmlConfig(m_dir.PathOf("c.xml")).ReadString("A", "x", ""), "1");

    // A copy is an independent document, so changing it leaves config's value at "1".
    LXmlConfig copy(config);
    copy.WriteString("A", "x", "2");
    EXPECT_EQ(config.ReadString("A", "x", ""), "1");
    LXmlConfig assigned(m_dir.PathOf("other.xml"));
    // Assignment takes the source's file name and contents, so assigned now refers to c.xml.
    assigned = copy;
    EXPECT_EQ(assigned.FileName(), AnsiString(m_dir.PathOf("c.xml")));
    EXPECT_EQ(assigned.ReadString("A", "x", ""), "2");
    // Both flags are cleared so that neither destructor writes "2" over c.xml.
    copy.SetModified(false);
    assigned.SetModified(false);

    // A failed save keeps the flag and says why.
    LXmlConfig lost(m_dir.PathOf("no-such-dir/c.xml"));
    lost.WriteString("A", "x", "1");
    EXPECT_FALSE(lost.Save());
    EXPECT_TRUE(lost.Modified());
    EXPECT_FALSE(lost.GetError().empty());
    lost.SetModified(false);
}

} // namespace
