// The filter language and sort keys over rows in memory.
#include "lfc/db/LDBFilter.h"
#include <gtest/gtest.h>

namespace {

// Fixture with a five-row, six-column table in memory. Each case filters or sorts these rows and
// compares the row indexes that are kept.
class DBFilterTest : public testing::Test {
protected:
    LVector<AnsiString> m_names{"NAME", "AGE", "CODE", "STATUS", "BORN", "AMOUNT"};
    // One type code per entry of m_names, in the same order. AGE and CODE hold the same cells
    // under different codes, and the cases show AGE compared as numbers and CODE as text.
    LVector<int> m_types{200, 3, 200, 200, 135, 131};
    // Rows are addressed by index, 0 to 4, and every expected result below is a list of these
    // indexes.
    LVector<LPDBRow> m_rows{
        {"Smith", "10", "10", "A", "2001-05-01 00:00:00", "10.5"},
        {"Jones", "9", "9", "B", "1999-12-31 23:59:59", "9.25"},
        {"A AND B", "30", "30", "AB", "2010-01-01 00:00:00", "100"},
        {"smithers", "45", "45", "C", "1980-02-02 10:00:00", "-1"},
        {"Brown", "9", "9", "A", "2001-05-01 00:00:00", "9.25"},
    };

    // Parses text against the fixture's names and types, then runs it over every row. The returned
    // indexes follow row order, as the expected lists show.
    LVector<int> Filter(const char* text) {
        LPDBFilterContext context(m_names, m_types, m_rows);
        LPDBFilterItem item(text, m_names, m_types);
        LVector<int> rows;
        item.Process(context, rows);
        return rows;
    }
};

TEST_F(DBFilterTest, ConditionsOperatorsAndGroups) {
    struct Case {
        const char* filter;
        LVector<int> rows;
    };
    // Conditions combine left to right, with no precedence for AND: "AGE = 9 OR AGE = 10 AND
    // STATUS = A" keeps rows 1, 4 and 0, then STATUS A drops row 1, leaving {0, 4}. LIKE is
    // case-sensitive on values ('Smith%' skips "smithers"), while field names are not ("name =
    // Smith"). IN needs an exact value, so "AB" fails. LIKEIN keeps a value containing any listed
    // one, so row 2 passes. An unknown operator, an unknown field, an empty value or an empty text
    // keeps no row.
    const Case cases[] = {
        {"NAME = 'A AND B'", {2}},
        {"name = Smith", {0}},
        {"AGE > 9", {0, 2, 3}},
        {"CODE < 9", {0, 2, 3}}, // text: "10" < "9"
        {"AGE >= 10", {0, 2, 3}},
        {"AGE < 10", {1, 4}},
        {"AGE <= 9", {1, 4}},
        {"AGE <> 9", {0, 2, 3}},
        {"AMOUNT > 9.5", {0, 2}},
        {"AMOUNT = 9.25", {1, 4}},
        {"BORN >= '2001-05-01 00:00:00'", {0, 2, 4}},
        {"NAME LIKE '%mith%'", {0, 3}},
        {"NAME LIKE 'Smith%'", {0}},
        {"NAME LIKE '%s'", {1, 3}},
        {"NAME NOT LIKE '%mith%'", {1, 2, 4}},
        {"NAME NOT LIKE 'S%'", {1, 2, 3, 4}},
        {"NAME NOT LIKE '%s'", {0, 2, 4}},
        {"STATUS IN (A,B)", {0, 1, 4}},
        {"STATUS IN ('A', 'C')", {0, 3, 4}},
        {"STATUS LIKEIN (A,B)", {0, 1, 2, 4}},
        {"AGE = 9 OR AGE = 10 AND STATUS = A", {0, 4}},
        {"AGE = 9 OR (AGE = 10 AND STATUS = B)", {1, 4}},
        {"(AGE = 45 OR AGE = 30) AND (STATUS = C OR STATUS = AB) AND NAME LIKE 's%'", {3}},
        {"AGE ~ 9", {}},
        {"MISSING = 1", {}},
        {"NAME = ''", {}},
        {"", {}},
        {"((((AGE = 9))))", {1, 4}},
    };
    for (const Case& c : cases) {
        // Names the failing filter in the assertion message.
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(Filter(c.filter), c.rows);
    }
}

TEST_F(DBFilterTest, ParsedConditionsAndDebugTexts) {
    struct Case {
        const char* condition;
        LPDBFilterType type;
        const char* value;
        const char* text;
    };
    // A LIKE pattern loses its quotes and % signs in Value, and where the % signs stand picks the
    // operator. IN and LIKEIN keep the whole parenthesised list as the value.
    const Case cases[] = {
        {"A = 1", ftEqual, "1", "ftEqual:="},
        {"A <> 1", ftUnequal, "1", "ftUnequal:<>"},
        {"A > 1", ftGreater, "1", "ftGreater:>"},
        {"A < 1", ftLess, "1", "ftLess:<"},
        {"A >= 1", ftGreaterOrEqual, "1", "ftGreaterOrEqual:>="},
        {"A <= 1", ftLessOrEqual, "1", "ftLessOrEqual:<="},
        {"A like '%x'", ftLikeLeft, "x", "ftLikeLeft:like %()"},
        {"A like 'x%'", ftLikeRight, "x", "ftLikeRight:like ()%"},
        {"A like '%x%'", ftLikeFull, "x", "ftLikeFull:like %()%"},
        {"A not like '%x'", ftNotLikeLeft, "x", "ftNotLikeLeft:not like %()"},
        {"A not like 'x%'", ftNotLikeRight, "x", "ftNotLikeRight:not like ()%"},
        {"A not like '%x%'", ftNotLikeFull, "x", "ftNotLikeFull:not like %()%"},
        {"A likein (x,y)", ftLikeIn, "(x,y)", "ftLikeIn:likein %()%"},
        {"A in (x,y)", ftEqualIn, "(x,y)", "ftEqualIn:EqualIn %()%"},
    };
    LVector<AnsiString> names{"A"};
    LVector<int> types{200};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        // Parses one condition against the single text column A.
        LPDBFilterData data(c.condition, names, types);
        EXPECT_EQ(data.Field(), "A");
        EXPECT_EQ(data.Operator(), c.type);
        EXPECT_EQ(data.Value(), c.value);
        EXPECT_STREQ(LPDBFilterTypeText(c.type), c.text);
    }
    // With type code 20 on column A, the space inside "1 000" is dropped, giving "1000".
    LVector<int> bigint{20};
    EXPECT_EQ(LPDBFilterData("A = 1 000", names, bigint).Value(), "1000");
}

TEST_F(DBFilterTest, FaultyTextsAreNamedAndNeverCrash) {
    struct Case {
        std::string text;
        bool good;
    };
    // Check must reject unbalanced parentheses on either side, an unclosed quote and an unknown
    // operator. It must also reject 2^20 open parentheses and 2^19 nested pairs, even though the
    // latter are balanced.
    const Case cases[] = {
        {"A = 1 AND (B = 2 OR C = 3)", true},
        {"A = 1 AND (B = 2", false},
        {"A = 1) OR B = 2", false},
        {"A = 'open", false},
        {"A ~ 1", false},
        {std::string(1 << 20, '('), false},
        {std::string(1 << 19, '(') + std::string(1 << 19, ')'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        AnsiString error;
        // A good text returns true with an empty error. A faulty one returns false with a nonempty
        // error text.
        EXPECT_EQ(LPDBFilterItem::Check(c.text, error), c.good);
        EXPECT_EQ(error.empty(), c.good);
        // Every text is still parsed and processed, whatever Check said. Here only the absence of
        // a crash is checked.
        LPDBFilterContext context(m_names, m_types, m_rows);
        LPDBFilterItem item(c.text, m_names, m_types);
        LVector<int> rows;
        item.Process(context, rows); // evaluates to some rows, never crashes
    }
    std::string longFilter;
    // Grows an OR chain past 1 MiB. The first term is 7 bytes and each further term adds 11, so
    // 95,325 further terms give 1,048,582 bytes. All 95,326 conditions together still keep rows 1
    // and 4.
    for (int i = 0; longFilter.size() < (1u << 20); ++i) {
        longFilter += i == 0 ? "AGE = 9" : " OR AGE = 9";
    }
    EXPECT_EQ(Filter(longFilter.c_str()), (LVector<int>{1, 4}));
}

TEST_F(DBFilterTest, SortKeysAreStableAndTyped) {
    struct Case {
        const char* sort;
        LVector<int> rows;
    };
    // Sorting is stable in both directions: the AGE 9 tie keeps row 1 before row 4 even under
    // DESC. CODE sorts as text, so "9" follows "45". In "BORN DESC, NAME", rows 0 and 4 share a
    // date, and NAME puts Brown (4) before Smith (0). In "AMOUNT, NAME Desc", the 9.25 tie puts
    // Jones (1) before Brown (4). An unknown field leaves the order as it was.
    const Case cases[] = {
        {"AGE", {1, 4, 0, 2, 3}},
        {"age desc", {3, 2, 0, 1, 4}},
        {"CODE", {0, 2, 3, 1, 4}},
        {"BORN DESC, NAME", {2, 4, 0, 1, 3}},
        {"AMOUNT, NAME Desc", {3, 1, 4, 0, 2}},
        {"MISSING", {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort);
        LPDBFilterContext context(m_names, m_types, m_rows);
        // LPDBSortRows reorders this index list in place, touching only the indexes it holds.
        LVector<int> rows{0, 1, 2, 3, 4};
        LPDBSortRows(context, LPDBParseSort(c.sort), rows);
        EXPECT_EQ(rows, c.rows);
    }
    // Field names keep their case as written. DESC is read in any case, and a key without it sorts
    // ascending.
    auto keys = LPDBParseSort("name, date desc");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].field, "name");
    EXPECT_FALSE(keys[0].descending);
    EXPECT_EQ(keys[1].field, "date");
    EXPECT_TRUE(keys[1].descending);
}

// A numeric column's cells are read as strtod reads them, whatever their form.
TEST(DBFilterNumberTest, CellsOfEveryFormCompareAsTheirValues) {
    // A single column N with type code 5, which the cases show compared as numbers.
    const LVector<AnsiString> names{"N"};
    const LVector<int> types{5};
    const LVector<LPDBRow> rows{{"0.1"},  {"-0"}, {"1e3"}, {" 12"}, {"12abc"},
                                {"0x10"}, {"1."}, {".5"},  {"007"}, {"1000.000"}};
    struct Case {
        const char* filter;
        LVector<int> rows;
    };
    // Each cell reads as strtod reads it. " 12" and "12abc" both give 12, "0x10" gives 16, "1e3"
    // and "1000.000" both give 1000, "-0" equals 0, and "007" gives 7. So "N < 0.5" keeps rows 0
    // and 1, and "N >= 16" keeps rows 2, 5 and 9.
    const Case cases[] = {
        {"N = 0.1", {0}}, {"N = 0", {1}},   {"N = 1000", {2, 9}}, {"N = 12", {3, 4}},  {"N = 16", {5}},
        {"N = 1", {6}},   {"N = 0.5", {7}}, {"N = 7", {8}},       {"N < 0.5", {0, 1}}, {"N >= 16", {2, 5, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        LPDBFilterContext context(names, types, rows);
        LPDBFilterItem item(c.filter, names, types);
        LVector<int> kept;
        item.Process(context, kept);
        EXPECT_EQ(kept, c.rows);
    }
}

// Text keys order as unsigned bytes over the whole text, also past its first two dozen bytes, with a
// text before any longer text it begins (embedded zero bytes included); equal keys keep row order.
TEST(DBFilterSortTest, TextKeysOrderAsUnsignedBytesOverTheWholeText) {
    // Column T sorts by bytes and column N by number, as the cases show.
    const LVector<AnsiString> names{"T", "N"};
    const LVector<int> types{200, 3};
    const LVector<LPDBRow> rows{
        {"abcdefghijklmnopqrstuvwxYZ", "1"}, // 0: 26 bytes
        {"abcdefghijklmnopqrstuvwxY", "2"},  // 1: 25 bytes
        {"abcdefghijklmnopqrstuvwx", "3"},   // 2: 24 bytes
        {"abcdefghijklmnopqrstuvw", "4"},    // 3: 23 bytes
        {AnsiString("abc\0", 4), "5"},       // 4: a zero byte after "abc"
        {"abc", "6"},                        // 5
        {"\xC4xy", "7"},                     // 6: a byte above every ASCII letter
        {"", "8"},                           // 7
        {"abcdefghijklmnopqrstuvwxYZ", "0"}, // 8: the text of row 0
        {"abd", "6"},                        // 9
    };
    struct Case {
        const char* sort;
        LVector<int> all;  // every row, in row order
        LVector<int> part; // the rows 8, 9, 5, 0 in that order: ties keep 8 before 0
    };
    // Under "T", "" comes first and "abc" precedes "abc\0". The 23- to 26-byte texts follow by
    // length, since each begins the next. Rows 0 and 8 tie and keep their order, "abd" passes them
    // all at its third byte, and byte 0xC4 comes last. In part, 8 is listed before 0, so the tie
    // keeps 8 first: stability follows the list given, not row numbers. "T, N" breaks the tie by
    // N, putting 8 (N 0) before 0 (N 1).
    const Case cases[] = {
        {"T", {7, 5, 4, 3, 2, 1, 0, 8, 9, 6}, {5, 8, 0, 9}},
        {"T DESC", {6, 9, 0, 8, 1, 2, 3, 4, 5, 7}, {9, 8, 0, 5}},
        {"T, N", {7, 5, 4, 3, 2, 1, 8, 0, 9, 6}, {5, 8, 0, 9}},
        {"N, T DESC", {8, 0, 1, 2, 3, 4, 9, 5, 6, 7}, {8, 0, 9, 5}},
        {"N DESC, T", {7, 6, 5, 9, 4, 3, 2, 1, 0, 8}, {5, 9, 0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort);
        LPDBFilterContext context(names, types, rows);
        LVector<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        LPDBSortRows(context, LPDBParseSort(c.sort), all);
        EXPECT_EQ(all, c.all);
        LVector<int> part{8, 9, 5, 0};
        LPDBSortRows(context, LPDBParseSort(c.sort), part);
        EXPECT_EQ(part, c.part);
    }
}

} // namespace
