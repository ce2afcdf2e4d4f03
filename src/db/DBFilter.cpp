/*
 * Parses filter conditions and sort specifications and applies them to in-memory rows of text
 * cells. LPDBFilterItem splits a filter text into conditions (LPDBFilterData), AND/OR markers
 * (LPDBFilterMethod) and parenthesised sub-items, and its Process evaluates them left to right,
 * joining ascending row-index lists by union or intersection. LPDBFilterContext maps field names
 * to columns and keeps each numeric column parsed to doubles, so repeated conditions and sorts do
 * not parse the cells again. LPDBParseSort turns a text such as "Name, Age DESC" into keys, and
 * LPDBSortRows stable-sorts a list of row indices by them. Check validates a filter text before it
 * is used.
 */
#include "lfc/core/LLogger.h"
#include "lfc/db/LDBFilter.h"
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

AnsiString Trimmed(const AnsiString& text, std::size_t from = 0, std::size_t count = std::string::npos) {
    // Trims spaces, tabs, CR and LF from both ends of the range [from, from + count), clipped to
    // the text.
    std::size_t end = count == std::string::npos ? text.size() : std::min(text.size(), from + count);
    while (from < end &&
           (text[from] == ' ' || text[from] == '\t' || text[from] == '\r' || text[from] == '\n')) {
        ++from;
    }
    while (end > from && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                          text[end - 1] == '\n')) {
        --end;
    }
    return from < end ? AnsiString(text.data() + from, static_cast<unsigned int>(end - from)) : AnsiString();
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value strtod reads from the text. Plain decimals ("-12", "3.25") are read by from_chars, which
// rounds them exactly as strtod does, only faster; every other text goes through strtod itself.
double ToNumber(const AnsiString& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // "-12" and "3.25" count as plain. "3." (no fraction digits), "+3", "1e5" and " 7" go to
    // strtod.
    const char* at = begin < end && *begin == '-' ? begin + 1 : begin;
    const char* digits = at;
    while (at < end && IsDigit(*at)) {
        ++at;
    }
    bool plain = at > digits;
    if (plain && at < end && *at == '.') {
        const char* fraction = ++at;
        while (at < end && IsDigit(*at)) {
            ++at;
        }
        plain = at > fraction;
    }
    if (plain && at == end) {
        double value = 0;
        const auto read = std::from_chars(begin, end, value);
        if (read.ec == std::errc() && read.ptr == end) {
            return value;
        }
    }
    // strtod reads the longest number at the start, so "" and "x1" give 0 and "12ab" gives 12.
    return std::strtod(text.c_str(), nullptr);
}

// The position of the ")" that closes the "(" at open, or npos; quoted text is skipped.
std::size_t MatchingParen(const AnsiString& text, std::size_t open) {
    // A quote toggles quoting, so parentheses inside '…' are ignored. For "(a,(b))x" with open 0,
    // the result is 6; an unbalanced text gives npos.
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = open; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && c == '(') {
            ++depth;
        } else if (!quoted && c == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string::npos;
}

bool Contains(const AnsiString& cell, const AnsiString& value) {
    return cell.find(value) != std::string::npos;
}
bool Begins(const AnsiString& cell, const AnsiString& value) {
    // A cell shorter than the value never matches; an empty value matches every cell.
    return cell.compare(0, value.size(), value) == 0;
}
bool Ends(const AnsiString& cell, const AnsiString& value) {
    return cell.size() >= value.size() && cell.compare(cell.size() - value.size(), value.size(), value) == 0;
}

// The parts of "(a,b,c)": first and last characters dropped, split at ",", each part trimmed and
// taken out of single quotes.
LVector<AnsiString> ListParts(const AnsiString& value) {
    LVector<AnsiString> parts;
    if (value.size() < 2) {
        return parts;
    }
    AnsiString inner(value.data() + 1, static_cast<unsigned int>(value.size() - 2));
    std::size_t start = 0;
    // "<=" lets a trailing comma yield an empty last part: "('a', b,)" gives "a", "b" and "".
    while (start <= inner.size()) {
        std::size_t comma = inner.find(',', start);
        std::size_t end = comma == std::string::npos ? inner.size() : comma;
        AnsiString part = Trimmed(inner, start, end - start);
        if (part.size() >= 2 && part.front() == '\'' && part.back() == '\'') {
            part = AnsiString(part.data() + 1, static_cast<unsigned int>(part.size() - 2));
        }
        parts.push_back(part);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return parts;
}

const AnsiString kEmpty;

const AnsiString& Cell(const LPDBRow& row, int column) {
    // A negative column turns into a huge size_t and reads as empty, as does a column past a short
    // row.
    return static_cast<std::size_t>(column) < row.size() ? row[static_cast<std::size_t>(column)] : kEmpty;
}

} // namespace

// The operator's name and its text form, used in the debug log.
const char* LPDBFilterTypeText(LPDBFilterType type) {
    switch (type) {
    case ftEqual:
        return "ftEqual:=";
    case ftUnequal:
        return "ftUnequal:<>";
    case ftGreater:
        return "ftGreater:>";
    case ftLess:
        return "ftLess:<";
    case ftGreaterOrEqual:
        return "ftGreaterOrEqual:>=";
    case ftLessOrEqual:
        return "ftLessOrEqual:<=";
    case ftLikeLeft:
        return "ftLikeLeft:like %()";
    case ftLikeRight:
        return "ftLikeRight:like ()%";
    case ftLikeFull:
        return "ftLikeFull:like %()%";
    case ftNotLikeLeft:
        return "ftNotLikeLeft:not like %()";
    case ftNotLikeRight:
        return "ftNotLikeRight:not like ()%";
    case ftNotLikeFull:
        return "ftNotLikeFull:not like %()%";
    case ftLikeIn:
        return "ftLikeIn:likein %()%";
    case ftEqualIn:
        return "ftEqualIn:EqualIn %()%";
    }
    return "";
}

// Columns of these type codes are compared and sorted as numbers; all others as text.
bool LPDBNumericType(int type) {
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 14:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 131:
    case 139:
        return true;
    default:
        return false;
    }
}

LPDBFilterContext::LPDBFilterContext(const LVector<AnsiString>& names, const LVector<int>& types,
                                     const LVector<LPDBRow>& rows)
    : m_names(names), m_types(types), m_rows(rows) {
    Reset();
}

void LPDBFilterContext::Reset() {
    // Names are indexed by their LLetterString form. The numeric caches are dropped because the
    // rows they were parsed from may have changed.
    m_index.clear();
    m_numbers.clear();
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        m_index.emplace(LLetterString(m_names[i]), static_cast<int>(i)); // the first of repeated names
    }
}

int LPDBFilterContext::Column(const AnsiString& field) const {
    auto found = m_index.find(LLetterString(field));
    // -1 means no column of that name.
    return found == m_index.end() ? -1 : found->second;
}

int LPDBFilterContext::ColumnType(int column) const {
    return column >= 0 && static_cast<std::size_t>(column) < m_types.size()
               ? m_types[static_cast<std::size_t>(column)]
               : 0;
}

const LVector<double>& LPDBFilterContext::Numbers(int column) {
    // Parsed on first request, one number per row in row order, and kept until Reset. Cells "7",
    // "" and "x1" give 7, 0 and 0.
    auto found = m_numbers.find(column);
    if (found != m_numbers.end()) {
        return found->second;
    }
    LVector<double>& numbers = m_numbers[column];
    numbers.reserve(m_rows.size());
    for (const LPDBRow& row : m_rows) {
        numbers.push_back(ToNumber(Cell(row, column)));
    }
    return numbers;
}

LPDBFilter::~LPDBFilter() = default;

LPDBFilterData::LPDBFilterData(const AnsiString& condition, const LVector<AnsiString>& columnNames,
                               const LVector<int>& columnTypes) {
    // The table is searched in order, and the first operator found anywhere in the upper-cased
    // text wins. "<>", ">=" and "<=" come before ">", "<" and "=", and " NOT LIKE " before " LIKE
    // ", so "Age>=30" is read as ">=" and not as "=".
    static const struct {
        const char* text;
        LPDBFilterType type;
    } kOperators[] = {{"<>", ftUnequal},
                      {">=", ftGreaterOrEqual},
                      {"<=", ftLessOrEqual},
                      {">", ftGreater},
                      {"<", ftLess},
                      {"=", ftEqual},
                      {" NOT LIKE ", ftNotLikeFull},
                      {" LIKE ", ftLikeFull},
                      {" LIKEIN ", ftLikeIn},
                      {" IN ", ftEqualIn}};
    const AnsiString upper = condition.UpperCase();
    for (const auto& op : kOperators) {
        std::size_t at = upper.find(op.text);
        if (at == std::string::npos) {
            continue;
        }
        std::size_t length = std::char_traits<char>::length(op.text);
        m_operator = op.type;
        // Upper-casing is used only to find the operator; field and value are cut from the
        // original text, so their case is kept.
        m_field = Trimmed(condition, 0, at);
        m_value = Trimmed(condition, at + length);
        m_valid = true;
        break;
    }
    if (!m_valid) {
        return;
    }
    // One pair of surrounding single quotes is removed: "'ab'" becomes "ab".
    if (m_value.size() >= 2 && m_value.front() == '\'' && m_value.back() == '\'') {
        m_value = AnsiString(m_value.data() + 1, static_cast<unsigned int>(m_value.size() - 2));
    }
    for (std::size_t i = 0; i < columnNames.size(); ++i) {
        // The type comes from the first column whose LLetterString form equals the field's.
        if (LLetterString(columnNames[i]) == LLetterString(m_field)) {
            m_columnType = i < columnTypes.size() ? columnTypes[i] : 0;
            break;
        }
    }
    switch (m_columnType) {
    case 2:
    case 20:
    case 21:
    case 131:
    case 139:
        // For these type codes, spaces are removed from the value, so "1 000" becomes "1000".
        m_value.erase(std::remove(m_value.begin(), m_value.end(), ' '), m_value.end());
        break;
    default:
        break;
    }
    // The position of '%' picks the LIKE kind: "%ab" matches endings (LikeLeft), "ab%" matches
    // beginnings (LikeRight), and "%ab%" or a bare "ab" stays a contains test. Every '%' is then
    // removed, inner ones too. A shift of 3 turns a Like kind into the NotLike kind three places
    // later.
    if (m_operator == ftLikeFull || m_operator == ftNotLikeFull) {
        bool front = !m_value.empty() && m_value.front() == '%';
        bool back = !m_value.empty() && m_value.back() == '%';
        int shift = m_operator == ftNotLikeFull ? 3 : 0;
        if (front && !back) {
            m_operator = static_cast<LPDBFilterType>(ftLikeLeft + shift);
        } else if (back && !front) {
            m_operator = static_cast<LPDBFilterType>(ftLikeRight + shift);
        }
        m_value.erase(std::remove(m_value.begin(), m_value.end(), '%'), m_value.end());
    }
    bool numeric = LPDBNumericType(m_columnType);
    if (numeric) {
        // m_number is used only in the log below; Process parses the value again against the
        // context's own column type.
        m_number = ToNumber(m_value);
    }
    if (GetLogDebugLevel(kDebugDetail)) {
        AnsiString text = "Data=[Field:" + m_field + ",Type:" + LPDBFilterTypeText(m_operator);
        text += numeric ? ",Value(Float):" + AnsiString(m_number) + "]" : ",Value(String):" + m_value + "]";
        LogEvent(kLogInformation, L"PDBFilterData", WideString(text));
    }
}

// Rows are pushed in ascending index order, which the set operations in LPDBFilterItem::Process
// need. An unknown field, an invalid condition or an empty value gives no rows, so "x = ''"
// matches nothing.
void LPDBFilterData::Process(LPDBFilterContext& context, LVector<int>& result) const {
    result.clear();
    int column = m_valid ? context.Column(m_field) : -1;
    if (column < 0 || m_value.empty()) {
        return;
    }
    const LVector<LPDBRow>& rows = context.Rows();
    const int n = static_cast<int>(rows.size());
    const bool numeric = LPDBNumericType(context.ColumnType(column));
    const double number = numeric ? ToNumber(m_value) : 0;
    switch (m_operator) {
    case ftEqual:
    case ftUnequal:
    case ftGreater:
    case ftLess:
    case ftGreaterOrEqual:
    case ftLessOrEqual: {
        // Numeric columns compare by value. Text columns compare byte by byte, so on a text column
        // "10" sorts before "9".
        const LVector<double>* numbers = numeric ? &context.Numbers(column) : nullptr;
        for (int r = 0; r < n; ++r) {
            int order;
            if (numbers != nullptr) {
                double v = (*numbers)[static_cast<std::size_t>(r)];
                order = v < number ? -1 : v > number ? 1 : 0;
            } else {
                order = Cell(rows[static_cast<std::size_t>(r)], column).compare(m_value);
            }
            bool keep = m_operator == ftEqual            ? order == 0
                        : m_operator == ftUnequal        ? order != 0
                        : m_operator == ftGreater        ? order > 0
                        : m_operator == ftLess           ? order < 0
                        : m_operator == ftGreaterOrEqual ? order >= 0
                                                         : order <= 0;
            if (keep) {
                result.push_back(r);
            }
        }
        return;
    }
    case ftLikeIn:
    case ftEqualIn: {
        // EqualIn keeps a row whose cell equals any list part; LikeIn keeps one whose cell
        // contains any part. Each row is added at most once.
        const LVector<AnsiString> parts = ListParts(m_value);
        for (int r = 0; r < n; ++r) {
            const AnsiString& cell = Cell(rows[static_cast<std::size_t>(r)], column);
            for (const AnsiString& part : parts) {
                if (m_operator == ftEqualIn ? cell == part : Contains(cell, part)) {
                    result.push_back(r);
                    break;
                }
            }
        }
        return;
    }
    default:
        for (int r = 0; r < n; ++r) {
            const AnsiString& cell = Cell(rows[static_cast<std::size_t>(r)], column);
            bool match;
            switch (m_operator) {
            case ftLikeLeft:
            case ftNotLikeLeft:
                match = Ends(cell, m_value);
                break;
            case ftLikeRight:
            case ftNotLikeRight:
                match = Begins(cell, m_value);
                break;
            default:
                match = Contains(cell, m_value);
                break;
            }
            // For the NotLike kinds the test is inverted, so only non-matching rows are kept.
            if (match != (m_operator >= ftNotLikeLeft)) {
                result.push_back(r);
            }
        }
        return;
    }
}

LPDBFilterItem::LPDBFilterItem(const AnsiString& text, const LVector<AnsiString>& columnNames,
                               const LVector<int>& columnTypes)
    : LPDBFilterItem(text, columnNames, columnTypes, 0) {}

LPDBFilterItem::LPDBFilterItem(const AnsiString& text, const LVector<AnsiString>& columnNames,
                               const LVector<int>& columnTypes, int depth) {
    // An item nested deeper than kMaxNesting is left empty and marked, and its Process then yields
    // no rows.
    if (depth >= kMaxNesting) {
        m_tooDeep = true;
        return;
    }
    Parse(text, columnNames, columnTypes, depth);
}

LPDBFilterItem::~LPDBFilterItem() = default;

// The upper-cased copy is scanned. Outside quotes, " AND " or " OR " ends the current condition
// and adds a marker, and a "(" at the start of a segment opens a group parsed recursively at depth
// + 1. "a=1 AND (b=2 OR c=3)" gives Data(a=1), Method(0) and an Item holding b=2 OR c=3.
void LPDBFilterItem::Parse(const AnsiString& text, const LVector<AnsiString>& columnNames,
                           const LVector<int>& columnTypes, int depth) {
    if (GetLogDebugLevel(kDebugDetail)) {
        LogEvent(kLogInformation, L"FilterMethod", WideString("Item=[" + text + "]"));
    }
    const AnsiString upper = text.UpperCase();
    auto addCondition = [&](std::size_t from, std::size_t to) {
        // Blank segments, such as the one between ")" and " AND ", are dropped.
        AnsiString segment = Trimmed(text, from, to - from);
        if (!segment.empty()) {
            m_children.push_back(std::make_unique<LPDBFilterData>(segment, columnNames, columnTypes));
        }
    };
    bool quoted = false;
    std::size_t segment = 0;
    std::size_t i = 0;
    while (i < upper.size()) {
        char c = upper[i];
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && upper.compare(i, 5, " AND ") == 0) {
            addCondition(segment, i);
            m_children.push_back(std::make_unique<LPDBFilterMethod>(0));
            segment = i += 5;
            continue;
        } else if (!quoted && upper.compare(i, 4, " OR ") == 0) {
            addCondition(segment, i);
            m_children.push_back(std::make_unique<LPDBFilterMethod>(1));
            segment = i += 4;
            continue;
        } else if (!quoted && c == '(') {
            std::size_t close = MatchingParen(upper, i);
            std::size_t end = close == std::string::npos ? upper.size() : close;
            if (Trimmed(text, segment, i - segment).empty()) {
                // A group: the text between the parentheses, parsed as an item of its own.
                AnsiString inner(text.data() + i + 1, static_cast<unsigned int>(end - i - 1));
                m_children.push_back(std::unique_ptr<LPDBFilter>(
                    new LPDBFilterItem(inner, columnNames, columnTypes, depth + 1)));
                i = segment = close == std::string::npos ? upper.size() : close + 1;
            } else {
                // A "(" after text, as in "id IN (1, 2)", is jumped over whole, so its commas and
                // any AND or OR inside stay part of the condition.
                i = close == std::string::npos ? upper.size() : close + 1; // a list: (a,b,c)
            }
            continue;
        }
        ++i;
    }
    addCondition(segment, upper.size());
}

void LPDBFilterItem::Process(LPDBFilterContext& context, LVector<int>& result) const {
    result.clear();
    if (m_tooDeep) {
        return;
    }
    // Starting with union over an empty result makes the first part the result. Parts are combined
    // strictly left to right, so "a OR b AND c" means (a OR b) AND c.
    int style = 1;
    LVector<int> part, merged;
    for (const auto& child : m_children) {
        switch (child->Type()) {
        case fmMethod:
            // A marker only sets how the next part is joined: style 1 unions, any other style
            // intersects.
            style = static_cast<const LPDBFilterMethod&>(*child).Style();
            continue;
        case fmData:
            static_cast<const LPDBFilterData&>(*child).Process(context, part);
            break;
        case fmItem:
            static_cast<const LPDBFilterItem&>(*child).Process(context, part);
            break;
        }
        merged.clear();
        if (style == 1) {
            std::set_union(result.begin(), result.end(), part.begin(), part.end(),
                           std::back_inserter(merged));
        } else {
            std::set_intersection(result.begin(), result.end(), part.begin(), part.end(),
                                  std::back_inserter(merged));
        }
        result.swap(merged);
    }
}

namespace {

bool CheckItem(const LPDBFilterItem& item, AnsiString& error) {
    // Recurses into groups and stops at the first condition in which no operator was found.
    for (const auto& child : item.Children()) {
        if (child->Type() == fmItem && !CheckItem(static_cast<const LPDBFilterItem&>(*child), error)) {
            return false;
        }
        if (child->Type() == fmData) {
            const auto& data = static_cast<const LPDBFilterData&>(*child);
            if (!data.Valid()) {
                error = "no known operator in a condition";
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool LPDBFilterItem::Check(const AnsiString& text, AnsiString& error) {
    // First pass: quotes and parentheses must balance, and nesting may not exceed kMaxNesting;
    // "(a=1" fails with the unclosed "(" message. The text is then parsed with no columns, only to
    // check that every condition has an operator.
    bool quoted = false;
    int depth = 0;
    for (char c : text) {
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && c == '(') {
            if (++depth > kMaxNesting) {
                error = "parentheses nested deeper than " + AnsiString(kMaxNesting);
                return false;
            }
        } else if (!quoted && c == ')' && --depth < 0) {
            error = "a \")\" without its \"(\"";
            return false;
        }
    }
    if (quoted) {
        error = "a quote without its end";
        return false;
    }
    if (depth != 0) {
        error = "a \"(\" without its \")\"";
        return false;
    }
    LVector<AnsiString> noNames;
    LVector<int> noTypes;
    LPDBFilterItem item(text, noNames, noTypes);
    return CheckItem(item, error);
}

// "Name, Age DESC" gives Name ascending and Age descending. Any word after the first space other
// than DESC, such as "ASC", gives ascending, and blank items are skipped.
LVector<LPDBSortKey> LPDBParseSort(const AnsiString& sort) {
    LVector<LPDBSortKey> keys;
    std::size_t start = 0;
    while (start <= sort.size()) {
        std::size_t comma = sort.find(',', start);
        std::size_t end = comma == std::string::npos ? sort.size() : comma;
        AnsiString item = Trimmed(sort, start, end - start);
        if (!item.empty()) {
            LPDBSortKey key;
            std::size_t space = item.find(' ');
            key.field = Trimmed(item, 0, space);
            if (space != std::string::npos) {
                key.descending = Trimmed(item, space).UpperCase() == "DESC";
            }
            keys.push_back(key);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return keys;
}

namespace {

// Sort records carry the first key inline so that sorting reads contiguous memory: a number, or the
// first kInlineBytes bytes of a text as big-endian words (zero padded), which compare as the bytes do.
// Further keys, and texts longer than that, are read from the rows.
constexpr std::size_t kInlineBytes = 24;

// One row's first-key data, stored inline so that the comparisons mostly avoid reading the rows.
struct SortRecord {
    std::uint64_t words[kInlineBytes / 8];
    std::uint32_t length; // of the first key's text, at most UINT32_MAX
    int row;
};

struct SortColumn {
    int column;
    bool descending;
    // Each key that names a known column, with its direction and, for numeric columns, the
    // context's parsed numbers.
    const LVector<double>* numbers; // null for a text column
};

int Order(double x, double y) {
    // NaN orders as equal to every value.
    return x < y ? -1 : x > y ? 1 : 0;
}

int Order(const AnsiString& x, const AnsiString& y) {
    const int order = x.compare(y);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The bytes are packed big-endian, so comparing the words as unsigned integers orders as comparing
// the bytes does: "AB" gives a first word of 0x4142000000000000.
void FillInline(SortRecord& record, const AnsiString& text) {
    unsigned char bytes[kInlineBytes] = {};
    std::memcpy(bytes, text.data(), std::min(text.size(), kInlineBytes));
    for (std::size_t w = 0; w < kInlineBytes / 8; ++w) {
        std::uint64_t word = 0;
        for (std::size_t b = 0; b < 8; ++b) {
            word = word << 8 | bytes[w * 8 + b];
        }
        record.words[w] = word;
    }
    record.length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
}

} // namespace

void LPDBSortRows(LPDBFilterContext& context, const LVector<LPDBSortKey>& keys, LVector<int>& rows) {
    LVector<SortColumn> columns;
    // Keys naming unknown fields are skipped; if none is left, the rows keep their order.
    for (const LPDBSortKey& key : keys) {
        const int column = context.Column(key.field);
        if (column >= 0) {
            const bool numeric = LPDBNumericType(context.ColumnType(column));
            columns.push_back({column, key.descending, numeric ? &context.Numbers(column) : nullptr});
        }
    }
    if (columns.empty()) {
        return;
    }
    const LVector<LPDBRow>& data = context.Rows();
    const auto cell = [&](int row, int column) -> const AnsiString& {
        return Cell(data[static_cast<std::size_t>(row)], column);
    };
    const SortColumn& first = columns.front();
    LVector<SortRecord> records(rows.size());
    for (std::size_t p = 0; p < records.size(); ++p) {
        SortRecord& record = records[p];
        record.row = rows[p];
        if (first.numbers != nullptr) {
            // For a numeric first key, the double's bytes are stored in words[0] and read back in
            // the comparator; words[1] and words[2] are not used.
            std::memcpy(&record.words[0], &(*first.numbers)[static_cast<std::size_t>(record.row)],
                        sizeof(double));
        } else {
            FillInline(record, cell(record.row, first.column));
        }
    }
    // Each key orders as the cells do (numbers by value, texts by unsigned bytes, a shorter text before
    // a longer one it begins); the stable sort keeps equal rows in their order.
    std::stable_sort(records.begin(), records.end(), [&](const SortRecord& a, const SortRecord& b) {
        int order = 0;
        if (first.numbers != nullptr) {
            double x, y;
            std::memcpy(&x, &a.words[0], sizeof x);
            std::memcpy(&y, &b.words[0], sizeof y);
            order = Order(x, y);
        } else {
            for (std::size_t w = 0; w < kInlineBytes / 8 && order == 0; ++w) {
                order = a.words[w] < b.words[w] ? -1 : a.words[w] > b.words[w] ? 1 : 0;
            }
            if (order == 0) {
                // Equal inline words with both lengths within 24 bytes mean only the lengths can
                // differ, so the shorter text comes first. When either text is longer, the full
                // cells are compared.
                order = a.length <= kInlineBytes && b.length <= kInlineBytes
                            ? Order(static_cast<double>(a.length), static_cast<double>(b.length))
                            : Order(cell(a.row, first.column), cell(b.row, first.column));
            }
        }
        // Later keys are consulted only while all earlier keys tie, and each uses its own
        // direction.
        for (std::size_t k = 1; order == 0 && k < columns.size(); ++k) {
            const SortColumn& next = columns[k];
            order = next.numbers != nullptr ? Order((*next.numbers)[static_cast<std::size_t>(a.row)],
                                                    (*next.numbers)[static_cast<std::size_t>(b.row)])
                                            : Order(cell(a.row, next.column), cell(b.row, next.column));
            if (order != 0) {
                return next.descending ? order > 0 : order < 0;
            }
        }
        // The first key's direction applies when it decides. A full tie returns false, so
        // stable_sort keeps those rows in their input order.
        return first.descending ? order > 0 : order < 0;
    });
    for (std::size_t p = 0; p < records.size(); ++p) {
        // The input list is rewritten in sorted order, holding the same row indices as before.
        rows[p] = records[p].row;
    }
}
