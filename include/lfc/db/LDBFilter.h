// Filters and sorts over rows already in memory (the rows of an LCDBField): a small condition
// language such as NAME LIKE '%SMITH%' AND AGE >= 30, parsed into a tree of conditions
// (LPDBFilterData), nested items (LPDBFilterItem) and AND/OR methods (LPDBFilterMethod), and evaluated
// into the ascending row numbers that satisfy it.
//
// AND and OR have no precedence: they apply left to right ("a AND b OR c" is "(a AND b) OR c");
// parentheses group. A single quote toggles quoting, and nothing quoted separates. Field names are
// found without regard to ASCII letter case. Columns of numeric types (2, 3, 4, 5, 6, 14, 16 to 21,
// 131, 139) compare and sort as numbers (a text that is no number counts as 0), every other column as
// bytes; LIKE, LIKEIN and IN compare bytes. Parsing never throws: a condition without a known
// operator, on a missing field or with an empty value selects no rows, and groups nested deeper than
// kMaxNesting select no rows. LPDBFilterItem::Check names the faults of a text for callers that want
// them reported. Nothing here is thread-safe.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LExport.h"
#include "lfc/core/LStringList.h"
#include <map>
#include <memory>

enum LPDBFilterMode : int { fmData = 0, fmItem = 1, fmMethod = 2 };

enum LPDBFilterType : int {
    ftEqual = 0,
    ftUnequal = 1,
    ftGreater = 2,
    ftLess = 3,
    ftGreaterOrEqual = 4,
    ftLessOrEqual = 5,
    ftLikeLeft = 6,
    ftLikeRight = 7,
    ftLikeFull = 8,
    ftNotLikeLeft = 9,
    ftNotLikeRight = 10,
    ftNotLikeFull = 11,
    ftLikeIn = 12,
    ftEqualIn = 13,
};

// The debug text of an operator ("ftEqual:=", "ftLikeFull:like %()%", ...); "" for other values.
LFC_API const char* LPDBFilterTypeText(LPDBFilterType type);

// True for the column types that compare as numbers.
LFC_API bool LPDBNumericType(int type);

using LPDBRow = LVector<AnsiString>;

// The rows a filter or sort runs over, with the column names and types, and the numeric values of
// numeric columns computed once. Holds references: the caller keeps the vectors alive and calls
// Reset after changing them.
class LFC_API LPDBFilterContext {
public:
    LPDBFilterContext(const LVector<AnsiString>& names, const LVector<int>& types,
                      const LVector<LPDBRow>& rows);
    // The column of a field name (ASCII case ignored; the first of repeated names), or -1.
    int Column(const AnsiString& field) const;
    int ColumnType(int column) const;
    const LVector<LPDBRow>& Rows() const { return m_rows; }
    // The cells of a numeric column as numbers.
    const LVector<double>& Numbers(int column);
    // Forgets names and numbers computed from the rows.
    void Reset();

private:
    const LVector<AnsiString>& m_names;
    const LVector<int>& m_types;
    const LVector<LPDBRow>& m_rows;
    std::map<LLetterString, int> m_index;
    std::map<int, LVector<double>> m_numbers;
};

class LFC_API LPDBFilter {
public:
    virtual ~LPDBFilter();
    virtual LPDBFilterMode Type() const = 0;
};

// One condition: field, operator, value.
class LFC_API LPDBFilterData : public LPDBFilter {
public:
    LPDBFilterData(const AnsiString& condition, const LVector<AnsiString>& columnNames,
                   const LVector<int>& columnTypes);
    LPDBFilterMode Type() const override { return fmData; }
    // The ascending rows that satisfy the condition.
    void Process(LPDBFilterContext& context, LVector<int>& result) const;

    bool Valid() const { return m_valid; }
    const AnsiString& Field() const { return m_field; }
    LPDBFilterType Operator() const { return m_operator; }
    const AnsiString& Value() const { return m_value; }
    double Number() const { return m_number; }
    int ColumnType() const { return m_columnType; }

private:
    AnsiString m_field;
    LPDBFilterType m_operator = ftEqual;
    AnsiString m_value;
    double m_number = 0;
    int m_columnType = 0;
    bool m_valid = false;
};

// AND (0) or OR (1): how the next condition or item joins the result so far.
class LFC_API LPDBFilterMethod : public LPDBFilter {
public:
    explicit LPDBFilterMethod(int style) : m_style(style) {}
    LPDBFilterMode Type() const override { return fmMethod; }
    int Style() const { return m_style; }

private:
    int m_style;
};

// A parsed filter text or parenthesised group.
class LFC_API LPDBFilterItem : public LPDBFilter {
public:
    static constexpr int kMaxNesting = 64;

    LPDBFilterItem(const AnsiString& text, const LVector<AnsiString>& columnNames,
                   const LVector<int>& columnTypes);
    ~LPDBFilterItem() override;
    LPDBFilterMode Type() const override { return fmItem; }
    // The ascending rows the filter keeps.
    void Process(LPDBFilterContext& context, LVector<int>& result) const;
    const LVector<std::unique_ptr<LPDBFilter>>& Children() const { return m_children; }

    // False, with the first fault in error, for a text with unbalanced parentheses, an unterminated
    // quote, a condition without a known operator or nesting deeper than kMaxNesting.
    static bool Check(const AnsiString& text, AnsiString& error);

private:
    LPDBFilterItem(const AnsiString& text, const LVector<AnsiString>& columnNames,
                   const LVector<int>& columnTypes, int depth);
    void Parse(const AnsiString& text, const LVector<AnsiString>& columnNames,
               const LVector<int>& columnTypes, int depth);
    LVector<std::unique_ptr<LPDBFilter>> m_children;
    bool m_tooDeep = false;
};

// One key of a sort text: "NAME" or "NAME DESC" (any case).
struct LPDBSortKey {
    AnsiString field;
    bool descending = false;
};

// Splits a sort text at ",".
LFC_API LVector<LPDBSortKey> LPDBParseSort(const AnsiString& sort);

// Orders rows (row numbers into the context's rows) by the keys, stably; keys on missing fields are
// skipped.
LFC_API void LPDBSortRows(LPDBFilterContext& context, const LVector<LPDBSortKey>& keys, LVector<int>& rows);
