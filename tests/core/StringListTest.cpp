// LLetterString keys and LStringList: item access, name=value lookup, sorting, the text forms and
// loading text files in every encoding, including malformed ones.
#include "lfc/core/CodePage.h"
#include "lfc/core/LException.h"
#include "lfc/core/LStringList.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/CodePageTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Copies every item into a std::wstring vector so whole lists can be compared with EXPECT_EQ and
// printed on failure.
std::vector<std::wstring> Items(const LStringList& list) {
    std::vector<std::wstring> items;
    for (int i = 0; i < list.Count(); ++i) {
        items.push_back(list.Strings(static_cast<unsigned int>(i)));
    }
    return items;
}

// Builds a list by adding the texts in order, so item i is texts[i].
LStringList ListOf(std::initializer_list<const wchar_t*> texts) {
    LStringList list;
    for (const wchar_t* t : texts) {
        list.Add(t);
    }
    return list;
}

// After Write the stream's position sits at its end; the test relies on LoadFromStream reading
// from the start regardless.
void LoadBytes(LStringList& list, const std::string& bytes) {
    LMemoryStream s;
    s.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    list.LoadFromStream(s); // from the start, whatever the position
}

// Each test gets its own temporary directory through m_dir.
class StringListTest : public lfc::test::AnsiCodePageTest {
protected:
    lfc::test::TempDir m_dir{"lfc-list"};
};

// Comparison ignores case and works between narrow and wide keys and against AnsiString,
// WideString and plain literals; Length counts the units of the stored form, and IsWide tells
// which form that is.
TEST_F(StringListTest, LetterStringsIgnoreCaseAcrossEncodings) {
    const LLetterString narrow("abc");
    const LLetterString wide(L"ABC");
    EXPECT_TRUE(narrow == wide);
    EXPECT_TRUE(wide == "aBc");
    EXPECT_TRUE(narrow == L"Abc");
    EXPECT_TRUE(narrow == AnsiString("ABC"));
    EXPECT_TRUE(narrow == WideString(L"abc"));
    EXPECT_TRUE(narrow != "abd");
    EXPECT_TRUE(narrow < "ABD");
    EXPECT_FALSE(LLetterString(L"abd") < narrow);
    EXPECT_EQ(narrow.Length(), 3);
    EXPECT_FALSE(narrow.IsWide());
    EXPECT_TRUE(wide.IsWide());

    // One order for every mix: "_" (0x5F) sorts after the upper-case letters whichever encoding the
    // keys came in, so a map holding both kinds finds every key in either form.
    std::map<LLetterString, int> index;
    // Each key is stored from a different source form and case, so the lookups below cross both.
    index[LLetterString(AnsiString("PATIENT_ID"))] = 1;
    index[LLetterString(WideString(L"PatientAge"))] = 2;
    index[LLetterString("patient^name")] = 3;
    index[LLetterString(L"Patient[")] = 4;
    // Each key is looked up in narrow and in wide form, in a case other than the one stored.
    for (const auto& [key, value] : std::map<std::string, int>{
             {"patient_id", 1}, {"PATIENTAGE", 2}, {"Patient^Name", 3}, {"PATIENT[", 4}}) {
        SCOPED_TRACE(key);
        const std::wstring wkey(key.begin(), key.end());
        EXPECT_EQ(index.count(LLetterString(key.c_str())), 1u);
        EXPECT_EQ(index.count(LLetterString(wkey.c_str())), 1u);
        EXPECT_EQ(index[LLetterString(wkey.c_str())], value);
    }
    EXPECT_EQ(index.size(), 4u);
    // Folded to upper case, 'A' (0x41) comes before '[' (0x5B), '^' (0x5E) and '_' (0x5F), so
    // PatientAge is the first entry.
    EXPECT_EQ(index.begin()->second, 2); // PATIENTAGE < PATIENT[ < PATIENT^ < PATIENT_
}

TEST_F(StringListTest, LetterStringConvertsThroughTheAnsiCodePage) {
    ASSERT_TRUE(SetAnsiCodePage(936));
    const LLetterString narrow(AnsiString("id\xD6\xD0"));
    const LLetterString wide(L"ID\u4E2D");
    EXPECT_TRUE(narrow == wide);
    EXPECT_EQ(std::wstring(narrow.wc_str()), L"id\u4E2D");
    EXPECT_STREQ(wide.c_str(), "ID\xD6\xD0");
    EXPECT_EQ(std::string(AnsiString(wide)), "ID\xD6\xD0");
    EXPECT_EQ(std::wstring(WideString(narrow)), L"id\u4E2D");
    EXPECT_EQ(wide.Length(), 3);
    EXPECT_EQ(narrow.Length(), 4);
    LLetterString assigned;
    assigned = L"x";
    EXPECT_TRUE(assigned == "X");
    assigned = static_cast<const char*>(nullptr);
    EXPECT_TRUE(assigned == "");
}

// An empty list answers any index, even -1, with empty text. Insert at the count returns -1 and
// adds nothing; Delete, Update and UpdateObject return the index they acted on, or -1 when it is
// out of range. After Update of index 2 and Exchange of 0 and 2, the items read B, a, first, c and
// object &tag moves with "B"; the Exchange calls with index 7 or -1 change nothing.
TEST_F(StringListTest, ItemOperationsAndIndexErrors) {
    LStringList list;
    EXPECT_EQ(std::wstring(list.Strings(5)), L""); // empty list: empty text for any index
    EXPECT_EQ(std::wstring(list[-1]), L"");
    int tag = 0;
    EXPECT_EQ(list.Add(L"a"), 0);
    EXPECT_EQ(list.AddObject(L"b", &tag), 1);
    list << L"c" << "d";
    EXPECT_EQ(list.Insert(4, L"x"), -1); // at the count: nothing
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Insert(0, L"first"), 0);
    EXPECT_EQ(list.Delete(9), -1);
    EXPECT_EQ(list.Delete(4), 4);
    EXPECT_EQ(list.Update(9, L"y"), -1);
    EXPECT_EQ(list.Update(2, L"B"), 2);
    EXPECT_EQ(list.Objects(2), &tag); // Update keeps the object
    EXPECT_EQ(list.UpdateObject(9, &tag), -1);
    EXPECT_EQ(list.Objects(9), nullptr);
    list.Exchange(0, 2);
    list.Exchange(0, 7);
    list.Exchange(-1, 0);
    EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"B", L"a", L"first", L"c"}));
    EXPECT_EQ(list.Objects(0), &tag);
    EXPECT_EQ(list.Objects(2), nullptr);

    // On a non-empty list, operator[] and Strings throw std::out_of_range for an index equal to
    // the count, beyond it or negative.
    for (int bad : {4, 100, -1}) {
        SCOPED_TRACE(bad);
        try {
            (void)list[bad];
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
        }
    }
    EXPECT_THROW(list.Strings(4), std::out_of_range);

    // Assign copies the object pointers with the items, and clearing the source afterwards leaves
    // the copy whole.
    LStringList copy;
    copy.Assign(list);
    list.Clear();
    EXPECT_EQ(copy.Count(), 4);
    EXPECT_EQ(copy.Objects(0), &tag);
}

// An empty list has stamp 0 and lists built apart get different stamps, so SameAs falls back to
// comparing items when stamps differ. seen collects every stamp so far, and each change below must
// produce one never seen before, even a change that leaves the items as they were.
TEST_F(StringListTest, EveryChangeGivesANewStampAndCopiesKeepIt) {
    const LStringList base = ListOf({L"b", L"a", L"c"});
    const LStringList twin = ListOf({L"b", L"a", L"c"}); // the same items, built apart
    EXPECT_EQ(LStringList().Stamp(), 0u);
    EXPECT_NE(base.Stamp(), twin.Stamp());
    EXPECT_TRUE(base.SameAs(twin)); // different stamps: the items are compared
    std::set<unsigned long long> seen{0, base.Stamp(), twin.Stamp()};

    int tag = 0;
    // Writes the bytes into a fresh stream and loads them with the Unicode loader or the ordinary
    // one, as the flag chooses.
    const auto load = [](LStringList& list, const std::string& bytes, bool unicode) {
        LMemoryStream stream;
        stream.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        unicode ? list.LoadFromStreamUnicode(stream) : list.LoadFromStream(stream);
    };
    struct Case {
        const char* name;
        std::function<void(LStringList&)> change;
        // Cases marked false end equal to base, so SameAs must still hold even though their stamps
        // are new: Insert at the count and out-of-range Delete or Exchange do nothing, and SetText
        // with CRLF lines rebuilds b, a, c.
        bool differs; // the items or the encoding end up different from base
    } cases[] = {
        {"Add", [](LStringList& l) { l.Add(L"d"); }, true},
        {"AddObject", [&](LStringList& l) { l.AddObject(L"d", &tag); }, true},
        {"<< wide", [](LStringList& l) { l << L"d"; }, true},
        {"<< narrow", [](LStringList& l) { l << "d"; }, true},
        {"Insert", [](LStringList& l) { l.Insert(1, L"d"); }, true},
        {"Insert past the end", [](LStringList& l) { l.Insert(3, L"d"); }, false},
        {"Delete", [](LStringList& l) { l.Delete(2); }, true},
        {"Delete past the end", [](LStringList& l) { l.Delete(3); }, false},
        {"Update, one character", [](LStringList& l) { l.Update(1, L"A"); }, true},
        {"Update to the same text", [](LStringList& l) { l.Update(1, L"a"); }, false},
        {"UpdateObject", [&](LStringList& l) { l.UpdateObject(0, &tag); }, true},
        {"Exchange", [](LStringList& l) { l.Exchange(0, 2); }, true},
        {"Exchange out of range", [](LStringList& l) { l.Exchange(0, 3); }, false},
        {"Sort", [](LStringList& l) { l.Sort(); }, true},
        {"Clear", [](LStringList& l) { l.Clear(); }, true},
        {"SetText", [](LStringList& l) { l.SetText(L"b\na\nC"); }, true},
        {"SetText, the same lines", [](LStringList& l) { l.SetText(L"b\r\na\r\nc\r\n"); }, false},
        {"SeparateText", [](LStringList& l) { l.SeparateText(L"b,a,d", ','); }, true},
        {"LoadFromStream", [&](LStringList& l) { load(l, "b\r\na\r\nc\r\n", false); }, true},
        {"LoadFromStream, empty", [&](LStringList& l) { load(l, "", false); }, true},
        {"LoadFromStreamUnicode", [&](LStringList& l) { load(l, std::string("b\0", 2), true); }, true},
    };
    // Each case starts from a copy of base, which must carry base's stamp before the change is
    // applied.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LStringList list(base);
        EXPECT_EQ(list.Stamp(), base.Stamp());
        c.change(list);
        EXPECT_TRUE(seen.insert(list.Stamp()).second) << "a stamp seen before";
        EXPECT_EQ(list.SameAs(base), !c.differs);

        // Both operator= and Assign carry the stamp over, and Assign leaves a list that SameAs
        // reports as equal.
        LStringList copy;
        copy = list;
        EXPECT_EQ(copy.Stamp(), list.Stamp());
        LStringList assigned;
        assigned.Assign(list);
        EXPECT_EQ(assigned.Stamp(), list.Stamp());
        EXPECT_TRUE(assigned.SameAs(list));
    }

    // Reading changes nothing.
    LStringList read(base);
    (void)read.Strings(0);
    (void)read[1];
    (void)read.Objects(0);
    (void)read.Text();
    (void)read.CommaText();
    (void)read.Names(0);
    (void)read.Values(L"a");
    (void)read.IndexOf(L"c");
    // No read call above, nor saving to a stream, gives a new stamp.
    LMemoryStream out;
    read.SaveToStream(out);
    EXPECT_EQ(read.Stamp(), base.Stamp());
}

// Values finds a name whatever its case, and the first matching item wins, so "key" gives "1" from
// KEY=1 before key=2. The value is everything after the first '=', so "A" gives "b=c". An item
// without '=' and a missing name both give "", and the empty name does not match "=anon".
TEST_F(StringListTest, NamesValuesIndexOfAndSort) {
    LStringList list = ListOf({L"Provider=MYSQL", L"novalue", L"KEY=1", L"key=2", L"a=b=c", L"=anon"});
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
    } cases[] = {{L"key", L"1"},    {L"PROVIDER", L"MYSQL"}, {L"A", L"b=c"},
                 {L"novalue", L""}, {L"missing", L""},       {L"", L""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.name).size());
        EXPECT_EQ(std::wstring(list.Values(c.name)), c.value);
    }
    // Names is the text before '=', empty for an item without one or for an index out of range.
    EXPECT_EQ(std::wstring(list.Names(0)), L"Provider");
    EXPECT_EQ(std::wstring(list.Names(1)), L"");
    EXPECT_EQ(std::wstring(list.Names(99)), L"");
    // IndexOf matches whole items ignoring case, so "nova" finds nothing although it begins
    // "novalue".
    EXPECT_EQ(list.IndexOf(L"NOVALUE"), 1);
    EXPECT_EQ(list.IndexOf(L"nova"), -1);

    // The check uses WideString's own operator<, so Sort and that operator must agree on order.
    // "C" ending last rules out plain code-unit order, under which lower-case "b" would come last.
    LStringList sorted = ListOf({L"b", L"_x", L"C", L"a", L"B10", L"A"});
    sorted.Sort();
    const std::vector<std::wstring> items = Items(sorted);
    ASSERT_EQ(items.size(), 6u);
    for (std::size_t i = 1; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(WideString(items[i]) < WideString(items[i - 1]));
    }
    EXPECT_EQ(items[5], L"C");
}

// SetText breaks at LF or CRLF and drops empty lines; a lone CR stays inside the item, as in
// "\rx". The embedded L'\0' ends the text there, and the final unterminated line "last  " comes
// back as "last". Text joins the items with CRLF and ends with one.
TEST_F(StringListTest, TextForms) {
    LStringList list;
    list.SetText(L"a\r\n\r\nb");
    EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"a", L"b"}));
    list.SetText(L"  keep  \n\rx\r\n\nlast  \0 ");
    EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"  keep  ", L"\rx", L"last"}));
    EXPECT_EQ(std::wstring(list.Text()), L"  keep  \r\n\rx\r\nlast\r\n");
    list.SetText(L"");
    EXPECT_EQ(list.Count(), 0);

    // Items holding a blank are quoted with inner quotes doubled; "a\"b" has no blank and stays as
    // it is, and an empty item leaves an empty field between commas.
    LStringList comma = ListOf({L"x", L"y z", L"a\"b", L"", L"p \"q\""});
    EXPECT_EQ(std::wstring(comma.CommaText()), L"x,\"y z\",a\"b,,\"p \"\"q\"\"\"");
    EXPECT_EQ(std::wstring(LStringList().CommaText()), L"");

    // Items without blanks or commas come back from their comma text.
    LStringList plain = ListOf({L"[ERROR]", L"", L"K0152", L"v=1"});
    // The round trip holds for these items because none holds a blank or a comma.
    LStringList back;
    back.SeparateText(plain.CommaText(), ',');
    EXPECT_EQ(Items(back), Items(plain));

    // Each list starts with "old", so SeparateText must replace the items. A trailing separator
    // adds no empty item, a leading one gives an empty first item, and empty text gives none.
    struct Case {
        const wchar_t* text;
        char sep;
        std::vector<std::wstring> parts;
    } cases[] = {
        {L"a,,b", ',', {L"a", L"", L"b"}}, {L"a,", ',', {L"a"}},    {L",a", ',', {L"", L"a"}}, {L"", ',', {}},
        {L"a;b", ';', {L"a", L"b"}},       {L"abc", ',', {L"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.text).size() << c.sep);
        LStringList parts = ListOf({L"old"});
        parts.SeparateText(c.text, c.sep);
        EXPECT_EQ(Items(parts), c.parts);
    }
}

// A mark picks the encoding; without one the bytes are read in the ANSI code page set for the
// case. The UTF-16LE pair D83D DE00 becomes U+1F600. Under code page 936 EF BB is one two-byte
// character, so without the third mark byte it loads as text, followed by 'A'.
TEST_F(StringListTest, DetectsEncodings) {
    struct Case {
        const char* name;
        std::string bytes;
        int codePage;
        const wchar_t* encoding;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "a\xC3\xA9\r\nb",
         65001,
         L"UTF-8",
         {L"a\u00E9", L"b"}},
        {"UTF-16LE mark",
         std::string("\xFF\xFE"
                     "a\0\r\0\n\0\x3D\xD8\x00\xDE",
                     12),
         65001,
         L"Unicode",
         {L"a", L"\U0001F600"}},
        {"UTF-16BE mark",
         std::string("\xFE\xFF\0a\0\n\x4E\x2D", 8),
         65001,
         L"Unicode big endian",
         {L"a", L"\u4E2D"}},
        {"ANSI as UTF-8", "x\n\xE4\xB8\xAD\n", 65001, L"ANSI", {L"x", L"\u4E2D"}},
        {"ANSI as GBK", "x\r\n\xD6\xD0\xCE\xC4", 936, L"ANSI", {L"x", L"\u4E2D\u6587"}},
        {"EF BB without BF is not a mark",
         "\xEF\xBB"
         "A",
         936,
         L"ANSI",
         {L"\u9518A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetAnsiCodePage(c.codePage));
        // Each list starts with "old" so the load is seen to replace the items.
        LStringList list = ListOf({L"old"});
        LoadBytes(list, c.bytes);
        EXPECT_EQ(std::wstring(list.Encoding()), c.encoding);
        EXPECT_EQ(Items(list), c.lines);
    }

    // An empty stream leaves the items; the Unicode loader ignores marks.
    LStringList kept = ListOf({L"old"});
    LoadBytes(kept, "");
    EXPECT_EQ(Items(kept), std::vector<std::wstring>{L"old"});
    LMemoryStream raw;
    raw << L"a\r\nb";
    kept.LoadFromStreamUnicode(raw);
    EXPECT_EQ(Items(kept), (std::vector<std::wstring>{L"a", L"b"}));
}

// Saving writes the ANSI code page's bytes with CRLF after every line, the last included.
TEST_F(StringListTest, FilesLoadAndSaveInTheAnsiCodePage) {
    ASSERT_TRUE(SetAnsiCodePage(936));
    LStringList list = ListOf({L"[\u4E2D]", L"key=\u6587", L"\u00E9?"});
    list.SaveToFile(m_dir.WidePathOf("gbk.ini"));
    EXPECT_EQ(m_dir.Get("gbk.ini"), "[\xD6\xD0]\r\nkey=\xCE\xC4\r\n\xA8\xA6?\r\n");

    // The same text as UTF-16LE with a mark loads the same lines as the ANSI file.
    m_dir.Put("wide.ini",
              std::string("\xFF\xFE", 2) + lfc::WideToUtf16LE(list.Text().data(), list.Text().size()));
    // The GBK file and the UTF-16LE file both load the same items; only Encoding tells them apart.
    LStringList ansi;
    ansi.LoadFromFile(m_dir.WidePathOf("gbk.ini"));
    LStringList wide;
    wide.LoadFromFile(m_dir.WidePathOf("wide.ini"));
    EXPECT_EQ(Items(ansi), Items(list));
    EXPECT_EQ(Items(wide), Items(list));
    EXPECT_EQ(std::wstring(ansi.Encoding()), L"ANSI");
    EXPECT_EQ(std::wstring(wide.Encoding()), L"Unicode");

    // Characters the code page lacks become '?'; saving into a stream writes at its position.
    LMemoryStream s;
    // Saving at position 2 writes "?\r\n" over "AD" and grows the stream to five bytes: "HE?\r\n".
    s << "HEAD";
    s.SetPosition(2);
    ListOf({L"\u0E01"}).SaveToStream(s, true);
    EXPECT_EQ(std::string(s.Memory(), static_cast<std::size_t>(s.Size())), "HE?\r\n");

    // Loading a missing file and saving into a missing directory both throw LException.
    EXPECT_THROW(ansi.LoadFromFile(m_dir.WidePathOf("missing.ini")), LException);
    EXPECT_THROW(list.SaveToFile(m_dir.WidePathOf("no/dir.ini")), LException);
    EXPECT_EQ(Items(ansi), Items(list)); // a failed load keeps the items
}

// An odd trailing UTF-16 byte is dropped, a lone surrogate becomes U+FFFD, and each invalid UTF-8
// byte becomes U+FFFD: C3 before '(' and the stray FF. A NUL inside a line is kept, the following
// line of NULs yields no item, and a lone CR does not break a line. The last line " e " loses its
// trailing blank but not its leading one.
TEST_F(StringListTest, OddInputsLoad) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"odd UTF-16LE byte count",
         std::string("\xFF\xFE"
                     "a\0b",
                     5),
         {L"a"}},
        {"odd UTF-16BE byte count", std::string("\xFE\xFF\0a\0", 5), {L"a"}},
        {"lone surrogate", std::string("\xFF\xFE\x3D\xD8x\0", 6), {L"\uFFFDx"}},
        {"mark only", "\xFF\xFE", {}},
        {"one byte", "\xFE", {L"\uFFFD"}},
        {"invalid UTF-8 after the mark", "\xEF\xBB\xBF\xC3(\xFF", {L"\uFFFD(\uFFFD"}},
        {"NUL bytes", std::string("a\0b\n\0\0", 6), {std::wstring(L"a\0b", 3)}},
        {"only line breaks", "\r\n\n\r\n\n", {}},
        {"CR only", "\r", {L"\r"}},
        {"mixed breaks, no final newline", "a\nb\r\nc\rd\n e ", {L"a", L"b", L"c\rd", L" e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LStringList list;
        LoadBytes(list, c.bytes);
        EXPECT_EQ(Items(list), c.lines);
    }

    // A 10 MB single line.
    std::string big(10 * 1024 * 1024, 'x');
    // One line of 10 MB loads whole, its CRLF removed.
    LStringList one;
    LoadBytes(one, big + "\r\n");
    ASSERT_EQ(one.Count(), 1);
    EXPECT_EQ(one.Strings(0).size(), big.size());

    // Random bytes, often behind a mark: loading never fails.
    std::mt19937 random(12345);
    const char* marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    for (int round = 0; round < 300; ++round) {
        // The rounds cycle through no mark and the UTF-8, UTF-16LE and UTF-16BE marks.
        std::string bytes = marks[round % 4];
        const int length = static_cast<int>(random() % 64);
        for (int i = 0; i < length; ++i) {
            // About one byte in four comes from CR, LF, NUL and space, so line breaks and blanks
            // are frequent; the rest are random bytes.
            bytes.push_back(static_cast<char>(random() % 4 == 0 ? "\r\n\0 "[random() % 4] : random()));
        }
        LStringList list;
        LoadBytes(list, bytes);
        // Whatever the bytes, loading does not throw and no loaded item is empty.
        for (int i = 0; i < list.Count(); ++i) {
            EXPECT_FALSE(list.Strings(static_cast<unsigned int>(i)).empty());
        }
    }
}

} // namespace
