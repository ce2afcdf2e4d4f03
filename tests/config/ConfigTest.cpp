// The typed reads and writes of LConfig: every one goes through ReadString/WriteString as text, so a
// store that supplies only the string operations gets them all.
#include "lfc/config/LConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

namespace {

// A store of the string operations only; it remembers the defaults it was asked with.
class StringStore final : public LConfig {
public:
    // Section and notification operations do nothing here, so any typed value read back must have
    // passed through the two string overrides below.
    void EraseSection(const WideString&) override {}
    void ClearSectionValues(const WideString&) override {}
    void ReadSection(const WideString&, LStringList&) const override {}
    void ReadSections(const WideString&, LStringList&) const override {}
    void DeleteValue(const WideString&, const WideString&) override {}
    WideString ReadString(const WideString& section, const WideString& key,
                          const WideString& def) const override {
        // Recorded on every call, so a test can see the text a typed default was turned into
        // before the lookup.
        lastDefault = def;
        const auto it = values.find({section, key});
        // A missing key returns the default text unchanged, which the typed reader then parses
        // back.
        return it == values.end() ? def : WideString(it->second);
    }
    void WriteString(const WideString& section, const WideString& key, const WideString& value) override {
        values[{section, key}] = value;
    }
    void RegisterNotifyEvent(LConfigNotifyEvent*) override {}

    std::wstring Stored(const wchar_t* key) const {
        const auto it = values.find({L"S", key});
        // Looks only in section S and shows a missing key as "<missing>", distinct from an empty
        // value.
        return it == values.end() ? L"<missing>" : it->second;
    }

    // Sections and keys are compared exactly: this store does no case folding of its own.
    std::map<std::pair<std::wstring, std::wstring>, std::wstring> values;
    mutable std::wstring lastDefault;
};

TEST(ConfigTest, TypedWritesStoreText) {
    StringStore store;
    struct Case {
        const char* name;
        void (*write)(LConfig&);
        const wchar_t* text;
    };
    // -2147483647 - 1 spells the smallest 32-bit int as an int expression; the float cases expect
    // the shortest text that reads back to the same double, so 0.5 stays "0.5" and 123456789.0 has
    // no fraction.
    const Case cases[] = {
        {"integer", [](LConfig& c) { c.WriteInteger(L"S", L"k", -2147483647 - 1); }, L"-2147483648"},
        {"true", [](LConfig& c) { c.WriteBool(L"S", L"k", true); }, L"TRUE"},
        {"false", [](LConfig& c) { c.WriteBool(L"S", L"k", false); }, L"FALSE"},
        {"short float", [](LConfig& c) { c.WriteFloat(L"S", L"k", 0.5); }, L"0.5"},
        {"float beyond %g's six digits", [](LConfig& c) { c.WriteFloat(L"S", L"k", 3.141592653589793); },
         L"3.141592653589793"},
        {"large float", [](LConfig& c) { c.WriteFloat(L"S", L"k", 123456789.0); }, L"123456789"},
        {"tiny float", [](LConfig& c) { c.WriteFloat(L"S", L"k", 1e-300); }, L"1e-300"},
        {"date and time",
         [](LConfig& c) { c.WriteDateTime(L"S", L"k", LDateTime(2026u, 12, 4u, 6u, 30u, 15u)); },
         L"2026-12-04 06:30:15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(store);
        EXPECT_EQ(store.Stored(L"k"), c.text);
    }
}

TEST(ConfigTest, TypedReads) {
    StringStore store;
    // Defaults travel as text and come back whole.
    EXPECT_EQ(store.ReadInteger(L"S", L"none", -7), -7);
    EXPECT_EQ(store.lastDefault, L"-7");
    EXPECT_TRUE(store.ReadBool(L"S", L"none", true));
    EXPECT_EQ(store.lastDefault, L"TRUE");
    EXPECT_FALSE(store.ReadBool(L"S", L"none", false));
    // The defaults must come back bit for bit, so they are turned into text with enough digits to
    // round-trip, up to the largest double.
    EXPECT_EQ(store.ReadFloat(L"S", L"none", 0.1), 0.1);
    EXPECT_EQ(store.ReadFloat(L"S", L"none", 2.718281828459045), 2.718281828459045);
    EXPECT_EQ(store.ReadFloat(L"S", L"none", std::numeric_limits<double>::max()),
              std::numeric_limits<double>::max());

    struct BoolCase {
        const wchar_t* text;
        bool value;
    };
    // Only TRUE in any letter case reads as true; 1, yes, surrounding blanks and the empty text
    // read as false even when the default is true.
    for (const BoolCase& c : {BoolCase{L"TRUE", true}, BoolCase{L"true", true}, BoolCase{L"True", true},
                              BoolCase{L"1", false}, BoolCase{L"yes", false}, BoolCase{L"TRUE ", false},
                              BoolCase{L" TRUE", false}, BoolCase{L"", false}}) {
        SCOPED_TRACE(testing::Message() << "bool text '" << std::wstring(c.text) << "'");
        store.WriteString(L"S", L"b", c.text);
        EXPECT_EQ(store.ReadBool(L"S", L"b", !c.value), c.value);
    }

    const LDateTime when(2026u, 1, 2u, 3u, 4u, 5u);
    const LDateTime read = store.ReadDateTime(L"S", L"none", when);
    EXPECT_EQ(store.lastDefault, L"2026-01-02 03:04:05");
    EXPECT_EQ(read.Value(), when.Value());
    EXPECT_TRUE(read.IsValid());
    store.WriteString(L"S", L"d", L"2026-12-04");
    // A date without a time reads as midnight of that day.
    EXPECT_EQ(store.ReadDateTime(L"S", L"d", when).Value(), LDateTime(2026u, 12, 4u, 0u, 0u, 0u).Value());
    store.WriteString(L"S", L"d", L"not a date");
    // Text that is not a date gives an invalid LDateTime, not the default.
    EXPECT_FALSE(store.ReadDateTime(L"S", L"d", when).IsValid());

    store.WriteString(L"S", L"i", L"104");
    EXPECT_EQ(store.ReadInteger(L"S", L"i", 0), 104);
    store.WriteString(L"S", L"f", L"-2.5e3");
    EXPECT_EQ(store.ReadFloat(L"S", L"f", 0), -2500.0);
    // One third must survive a write and a read unchanged, which needs more digits than %g writes.
    store.WriteFloat(L"S", L"f", 1.0 / 3.0);
    EXPECT_EQ(store.ReadFloat(L"S", L"f", 0), 1.0 / 3.0);
}

} // namespace
