// Enumeration texts, the modality tables, display formats and image identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "lfc/core/CodePage.h"
#include "lfc/core/LDateTime.h"
#include "lfc/core/LStringList.h"
#include "lfc/imaging/LDisplayFormat.h"
#include "lfc/imaging/LImageTypes.h"
#include "lfc/imaging/LImageUID.h"

namespace {

// The bytes of a text, for comparisons with std::string.
std::string Bytes(const AnsiString& s) {
    // The implicit conversion yields the raw bytes, so comparisons check the encoding itself.
    return s;
}

// Switches the process's ANSI code page for one test.
class CodePageScope {
public:
    // The current code page is saved before switching so the destructor can restore it even after
    // a failed expectation. A failed switch is reported, but the test continues.
    explicit CodePageScope(int codePage) : m_saved(GetAnsiCodePage()) {
        EXPECT_TRUE(SetAnsiCodePage(codePage));
    }
    // Restoring on scope exit keeps the switch from leaking into later tests.
    ~CodePageScope() { SetAnsiCodePage(m_saved); }

private:
    int m_saved;
};

TEST(ImageTypesTest, FlipTexts) {
    // Out-of-range values print as "NULL", and parsing ignores case but not spacing. "l/r" parses,
    // but "L/R " falls back to kFlipNone.
    EXPECT_EQ(FlipTypeToStr(kFlipHorizontal), "L/R");
    EXPECT_EQ(FlipTypeToStr(kFlipVertical), "T/B");
    EXPECT_EQ(FlipTypeToStr(kFlipNone), "NULL");
    EXPECT_EQ(FlipTypeToStr(static_cast<LFlipType>(9)), "NULL");
    EXPECT_EQ(StrToFlipType("l/r"), kFlipHorizontal);
    EXPECT_EQ(StrToFlipType("T/B"), kFlipVertical);
    EXPECT_EQ(StrToFlipType("NULL"), kFlipNone);
    EXPECT_EQ(StrToFlipType("L/R "), kFlipNone);
    // GetFlipType maps indices 0..2, and anything else gives kFlipNone.
    EXPECT_EQ(GetFlipType(2), kFlipVertical);
    EXPECT_EQ(GetFlipType(3), kFlipNone);
    EXPECT_EQ(GetFlipType(-1), kFlipNone);

    LStringList* list = GetFlipTypeStrList();
    ASSERT_NE(list, nullptr);
    // Each call returns the same list object, whose entries match FlipTypeToStr for indices 0..2.
    EXPECT_EQ(list, GetFlipTypeStrList()); // shared
    ASSERT_EQ(list->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(AnsiString(list->Strings(i)), FlipTypeToStr(GetFlipType(i)));
    }
}

TEST(ImageTypesTest, RotationTextsCarryTheDegreeSignOfTheCodePage) {
    // Indices 0..3 select the rotations, so 4 and 90 are out of range and give kRotate0.
    EXPECT_EQ(GetRotationType(1), kRotate90);
    EXPECT_EQ(GetRotationType(3), kRotate270);
    EXPECT_EQ(GetRotationType(4), kRotate0);
    EXPECT_EQ(GetRotationType(90), kRotate0);
    {
        // The text is the digits plus a degree sign encoded in the active code page, so the bytes
        // differ between the two scopes. Parsing accepts the current page's encoding.
        CodePageScope gbk(936);
        EXPECT_EQ(Bytes(RotationTypeToStr(kRotate90)), std::string("90\xA1\xE3"));
        EXPECT_EQ(Bytes(RotationTypeToStr(kRotate0)), std::string("0\xA1\xE3"));
        EXPECT_EQ(StrToRotationType(std::string("270\xA1\xE3")), kRotate270);
    }
    {
        CodePageScope utf8(65001);
        EXPECT_EQ(Bytes(RotationTypeToStr(kRotate180)), std::string("180\xC2\xB0"));
        EXPECT_EQ(StrToRotationType(RotationTypeToStr(kRotate180)), kRotate180);
        // A value that is no rotation prints as "0" with the sign.
        EXPECT_EQ(Bytes(RotationTypeToStr(static_cast<LRotationType>(45))), std::string("0\xC2\xB0"));
    }
    // Leading spaces and zeros are accepted. Anything not 0, 90, 180 or 270 yields kRotate0,
    // including negative, overflowing and non-numeric text.
    const struct {
        const char* text;
        LRotationType value;
    } cases[] = {
        {"90", kRotate90}, {" 180", kRotate180}, {"45", kRotate0},    {"", kRotate0},
        {"-90", kRotate0}, {"900", kRotate0},    {"0090", kRotate90}, {"90000000000000000000", kRotate0},
        {"abc", kRotate0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToRotationType(c.text), c.value);
    }

    LStringList* list = GetRotationTypeStrList();
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list, GetRotationTypeStrList());
    // The shared list holds wide strings, so its sign does not depend on the code page.
    EXPECT_EQ(std::wstring(list->Strings(1)), std::wstring(L"90\u00B0"));
    EXPECT_EQ(std::wstring(list->Strings(3)), std::wstring(L"270\u00B0"));
}

TEST(ImageTypesTest, OrientationAndMammographyTexts) {
    const char* letters[] = {"H", "F", "R", "L", "A", "P"};
    // Values 0..5 print as single letters and parse back in either case. kOrientNone pairs with
    // the empty text, and unknown letters map to it.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(OrientationTypeToStr(static_cast<LOrientationType>(i)), letters[i]);
        EXPECT_EQ(StrToOrientationType(AnsiString(letters[i]).LowerCase()), i);
    }
    EXPECT_EQ(OrientationTypeToStr(kOrientNone), "");
    EXPECT_EQ(StrToOrientationType(""), kOrientNone);
    EXPECT_EQ(StrToOrientationType("X"), kOrientNone);

    // Values 0..5 print as these views and parse back in either case. A partial view such as "R/"
    // gives kMammoNone.
    const char* views[] = {"R/CC", "L/CC", "R/MLO", "L/MLO", "R/ML", "L/ML"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(MammographyTypeToStr(static_cast<LMammographyType>(i)), views[i]);
        EXPECT_EQ(StrToMammographyType(AnsiString(views[i]).LowerCase()), i);
    }
    EXPECT_EQ(MammographyTypeToStr(kMammoNone), "");
    EXPECT_EQ(StrToMammographyType("R/"), kMammoNone);
}

TEST(ImageTypesTest, ModalityTable) {
    const char* codes[] = {"CR",  "CT", "MR",      "NM",     "US",       "OT",     "BI",       "CD", "DD",
                           "DG",  "ES", "LS",      "MA",     "MS",       "PT",     "RG",       "ST", "TG",
                           "XA",  "RF", "RTIMAGE", "RTDOSE", "RTSTRUCT", "RTPLAN", "RTRECORD", "HC", "DX",
                           "MG",  "IO", "PX",      "GM",     "SM",       "XC",     "PR",       "AU", "ECG",
                           "EPS", "HD", "SR",      "IVUS",   "DS",       "CF",     "DF",       "VF", "AS",
                           "CS",  "EC", "LP",      "FA",     "CP",       "DM",     "FS"};
    static_assert(sizeof(codes) / sizeof(codes[0]) == 52, "values 0..51");
    // Each value 0..51 round-trips through its code in either case, so the table's order fixes the
    // enum values.
    for (int v = 0; v < 52; ++v) {
        SCOPED_TRACE(codes[v]);
        EXPECT_EQ(ModalityToStr(static_cast<MODALITY>(v)), codes[v]);
        EXPECT_EQ(StrToModality(codes[v]), v);
        EXPECT_EQ(StrToModality(AnsiString(codes[v]).LowerCase()), v);
    }
    // "DR" parses to 26, the index of "DX", and kModalityDR prints as "DX". Values past the table
    // print as "SC", which parses to kModalityUnknown. Empty, partial or padded text gives 53.
    EXPECT_EQ(StrToModality("dr"), 26);
    EXPECT_EQ(ModalityToStr(kModalityDR), "DX");
    EXPECT_EQ(ModalityToStr(static_cast<MODALITY>(52)), "SC");
    EXPECT_EQ(ModalityToStr(static_cast<MODALITY>(99)), "SC");
    EXPECT_EQ(ModalityToStr(kModalityUnknown), "SC");
    EXPECT_EQ(StrToModality("SC"), kModalityUnknown);
    EXPECT_EQ(StrToModality(""), 53);
    EXPECT_EQ(StrToModality("C"), 53);
    EXPECT_EQ(StrToModality("CT "), 53);
}

TEST(ImageTypesTest, SopClassToModality) {
    const struct {
        const char* uid;
        int modality;
    } cases[] = {
        {"1.2.840.10008.5.1.4.1.1.1", 0},       {"1.2.840.10008.5.1.4.1.1.2", 1},
        {"1.2.840.10008.5.1.4.1.1.4", 2},       {"1.2.840.10008.5.1.4.1.1.5", 3},
        {"1.2.840.10008.5.1.4.1.1.6", 4},       {"1.2.840.10008.5.1.4.1.1.6.1", 4},
        {"1.2.840.10008.5.1.4.1.1.77.1.1", 10}, {"1.2.840.10008.5.1.4.1.1.77.1.1.1", 10},
        {"1.2.840.10008.5.1.4.1.1.12.1", 18},   {"1.2.840.10008.5.1.4.1.1.12.1.1", 18},
        {"1.2.840.10008.5.1.4.1.1.12.2", 19},   {"1.2.840.10008.5.1.4.1.1.1.1", 26},
        {"1.2.840.10008.5.1.4.1.1.1.1.1", 26},  {"1.2.840.10008.5.1.4.1.1.1.2", 27},
        {"1.2.840.10008.5.1.4.1.1.1.2.1", 27},  {"1.2.840.10008.5.1.4.1.1.1.3", 28},
        {"1.2.840.10008.5.1.4.1.1.1.3.1", 28},  {"1.2.840.10008.5.1.4.1.1.7", 53},
        {"1.2.840.10008.5.1.4.1.1", 53},        {"1.2.840.10008.5.1.4.1.1.2 ", 53},
        {"1.2.840.10008.5.1.4.1.1.2.1", 53},    {"", 53},
    };
    // Only exact matches map. "...1.1.2" gives 1, which is "CT" in the table above, but a trailing
    // space or an extra ".1" gives 53. Several classes share their index with a ".1" sibling.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(SOPClassUIDToModality(c.uid), c.modality);
    }
}

// Formats 0..6 give these element sizes in bytes. Values above or below that range give 0.
TEST(ImageTypesTest, MemoryFormatSizes) {
    const int sizes[] = {1, 2, 2, 4, 4, 8, 8};
    for (int f = 0; f < 7; ++f) {
        EXPECT_EQ(GetMemoryFormatSize(static_cast<LIpMemoryFormat>(f)), sizes[f]) << f;
    }
    EXPECT_EQ(GetMemoryFormatSize(static_cast<LIpMemoryFormat>(7)), 0);
    EXPECT_EQ(GetMemoryFormatSize(static_cast<LIpMemoryFormat>(-1)), 0);
}

TEST(DisplayFormatsTest, StandardAndCustomRoundTrip) {
    LDisplayFormats f;
    // STANDARD text "cols,rows" becomes one box with zero geometry and those counts. count is the
    // product, 3 × 4 = 12.
    ASSERT_TRUE(f.Load("STANDARD", "3,4"));
    EXPECT_EQ(f.type, "STANDARD");
    EXPECT_EQ(f.count, 12);
    EXPECT_EQ(f.formats, (LVector<LDisplayFormat>{LDisplayFormat(0, 0, 0, 0, 3, 4)}));
    EXPECT_EQ(f.Save(), "3,4");

    // Custom text is a count followed by '|'-separated boxes of four fractions and two integers.
    // Save ends every box with '|', and "FILM CUSTOM" loads like "CUSTOM".
    const AnsiString custom = "2|0.0,0.0,0.5,1.0,1,1|0.5,0.0,0.5,1.0,2,3|";
    ASSERT_TRUE(f.Load("FILM CUSTOM", custom));
    EXPECT_EQ(f.count, 2);
    EXPECT_EQ(f.formats, (LVector<LDisplayFormat>{LDisplayFormat(0.0f, 0.0f, 0.5f, 1.0f, 1, 1),
                                                  LDisplayFormat(0.5f, 0.0f, 0.5f, 1.0f, 2, 3)}));
    EXPECT_EQ(f.Save(), custom);

    // A box with a zero integer is dropped; the count is the text's.
    ASSERT_TRUE(f.Load("CUSTOM", "3|0.1,0.2,0.3,0.4,1,0|0.25,0.75,0.5,0.125,1,1"));
    EXPECT_EQ(f.count, 3);
    EXPECT_EQ(f.formats, (LVector<LDisplayFormat>{LDisplayFormat(0.25f, 0.75f, 0.5f, 0.125f, 1, 1)}));
    EXPECT_EQ(f.Save(), "3|0.2,0.8,0.5,0.1,1,1|"); // one decimal, as the files keep them

    // An unknown type fails, yet the type is still recorded and count and boxes are reset, so no
    // old values survive.
    EXPECT_FALSE(f.Load("GRID", "3,4"));
    EXPECT_EQ(f.type, "GRID");
    EXPECT_EQ(f.count, 0);
    EXPECT_TRUE(f.formats.empty());
    EXPECT_EQ(f.Save(), "");

    // Loading from the object's own fields.
    ASSERT_TRUE(f.Load("CUSTOM", custom));
    LDisplayFormats same;
    same.Assign(&f);
    // Reloading from the object's own type and Save output gives back an equal object.
    ASSERT_TRUE(f.Load(f.type, f.Save()));
    EXPECT_EQ(f, same);
    // Assigning from a null pointer leaves the target unchanged.
    same.Assign(nullptr);
    EXPECT_EQ(f, same);
    same.Clear();
    EXPECT_TRUE(same.IsEmpty());
    EXPECT_NE(f, same);
    // A STANDARD value without a box saves as nothing.
    same.type = "STANDARD";
    EXPECT_EQ(same.Save(), "");
}

TEST(DisplayFormatsTest, OddTextsLoadWithoutHarm) {
    struct Case {
        const char* type;
        std::string text;
        int count;
        std::size_t boxes;
    };
    // Every one of these texts loads, and what it saves loads again. STANDARD keeps one box in
    // each case and counts only when two numbers parse: "2,3|4,5" reads 2 × 3 = 6, and large
    // values saturate at 2147483647. Custom boxes with fewer than six numeric fields are dropped,
    // extra fields are ignored, and a non-numeric count reads as 0 while its boxes still load.
    const Case cases[] = {
        {"STANDARD", "", 0, 1},
        {"STANDARD", "abc", 0, 1},
        {"STANDARD", "5", 0, 1},
        {"STANDARD", "2,3|4,5", 6, 1},
        {"STANDARD", " 2, 3", 6, 1},
        {"STANDARD", "-2,3", -6, 1},
        {"STANDARD", "99999999999999999999,99999999999", 2147483647, 1},
        {"STANDARD", "65536,65536", 2147483647, 1},
        {"STANDARD", std::string("\xFF\xFE,\0,7", 6), 0, 1},
        {"CUSTOM", "", 0, 0},
        {"CUSTOM", "|||", 0, 0},
        {"CUSTOM", ",,,,,", 0, 0},
        {"CUSTOM", "1|a,b,c,d,e,f", 1, 0},
        {"CUSTOM", "1|0.5,0.5", 1, 0},
        {"CUSTOM", "1|0.5,0.5,0.5,0.5,1,1,9", 1, 1},
        {"CUSTOM", "1|1e999,nan,inf,-0.5,1,1", 1, 1},
        {"CUSTOM", "1|0,5;0,5;0,5;0,5;1;1", 1, 0},
        {"CUSTOM", "x|.5,.5,.5,.5,2,2|  |", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " [" << c.text << "]");
        LDisplayFormats f;
        EXPECT_TRUE(f.Load(c.type, c.text));
        EXPECT_EQ(f.count, c.count);
        EXPECT_EQ(f.formats.size(), c.boxes);
        LDisplayFormats again;
        EXPECT_TRUE(again.Load(c.type, f.Save()));
    }
    LDisplayFormats f;
    ASSERT_TRUE(f.Load("CUSTOM", "1|1e999,nan,inf,-0.5,1,1"));
    EXPECT_EQ(f.formats[0], LDisplayFormat(0.0f, 0.0f, 0.0f, -0.5f, 1, 1)); // non-finite values read as 0
    ASSERT_TRUE(f.Load("CUSTOM", "x|.5,.5,.5,.5,2,2|  |"));
    EXPECT_EQ(f.formats[0], LDisplayFormat(0.5f, 0.5f, 0.5f, 0.5f, 2, 2));
}

TEST(ImageUIDTest, ValueOrderAndIdentity) {
    const LImageUID a("1.2", "1.2.3", "1.2.3.4");
    LImageUID b = a;
    EXPECT_EQ(a, b);
    b.instanceUID = "1.2.3.5";
    EXPECT_NE(a, b);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    // Ordering compares study, then series, then instance, so the set keeps a and b but merges the
    // repeated a.
    EXPECT_TRUE(LImageUID("1.1", "9", "9") < LImageUID("1.2", "0", "0")); // study first
    EXPECT_TRUE(LImageUID("1", "1", "9") < LImageUID("1", "2", "0"));     // then series
    std::set<LImageUID> set = {a, b, a};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_FALSE(b.IsEmpty());
    b.Clear();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b, LImageUID());
}

// Rebuilds the first number after the root: whole days since the fixed reference date times 2048,
// plus the minutes of the day. Day 3 at 10:05 gives 3 × 2048 + 605 = 6749. Because 2048 exceeds
// the 1440 minutes in a day, the two parts cannot overlap.
unsigned int Stamp(const LDateTime& t) {
    const long long days = static_cast<long long>(t.Value() - LDateTime(2005u, 1, 1u, 0u, 0u, 0u).Value());
    int y, mo, d, h, mi, s;
    EXPECT_TRUE(t.DecodeDateTime(y, mo, d, h, mi, s));
    return static_cast<unsigned int>(days * 2048 + h * 60 + mi);
}

TEST(ImageUIDTest, CreateUID) {
    // Taking the time on both sides of the call lets the stamp match one of them even when the
    // minute changes during the call.
    const LDateTime before = LDateTime::CurrentDateTime();
    const AnsiString uid = CreateUID("1.2.826.0.1.3680043");
    const LDateTime after = LDateTime::CurrentDateTime();
    std::smatch m;
    const std::string text = uid;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(1\.2\.826\.0\.1\.3680043\.(\d+)\.(\d+))"))) << text;
    const unsigned long stamp = std::stoul(m[1].str());
    EXPECT_TRUE(stamp == Stamp(before) || stamp == Stamp(after)) << stamp;
    // The second number must fit in 32 bits.
    EXPECT_LE(std::stoull(m[2].str()), 4294967295ull);
    EXPECT_NE(CreateUID("1.2"), CreateUID("1.2")); // 32 random bits each

    // Never longer than 64 characters, and never ending in the "." a cut can leave.
    for (std::size_t rootLength : {40u, 50u, 56u, 63u, 64u, 70u}) {
        SCOPED_TRACE(rootLength);
        const AnsiString root = AnsiString(std::string(rootLength, '1'));
        const AnsiString cut = CreateUID(root);
        EXPECT_LE(cut.size(), 64u);
        // The root is kept as the prefix, cut to 64 characters when longer.
        EXPECT_EQ(cut.substr(0, std::min<std::size_t>(rootLength, 64)), root.substr(0, 64));
        EXPECT_NE(cut.back(), '.');
    }
    // A 63-character root leaves no room for a separator and digits, so the result is the root
    // alone.
    EXPECT_EQ(Bytes(CreateUID(AnsiString(std::string(63, '2')))), std::string(63, '2'));
}

} // namespace
