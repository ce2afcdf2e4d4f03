/*
 * LCDBField holds a whole result table in memory as text cells: per-column names, types, sizes and
 * scales, rows of strings, and blob streams that binary cells refer to by index. It acts as an
 * LField positioned at (m_row, m_col). m_row is a view row, mapped to an actual row through an
 * optional list of row indices that Needed builds lazily from the filter and the sort. Tables are
 * filled from an LQuery, from a binary packet or from '|'-separated lines, and Save writes the
 * packet form. Edits call Invalidate, so the view and the filter context's caches are rebuilt
 * before they are next used.
 */
#include "PacketBytes.h"
#include "lfc/core/LLogger.h"
#include "lfc/db/LCDBField.h"
#include "lfc/streams/LQuoteStream.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using lfc::detail::PacketReader;
using lfc::detail::WriteInt32;
using lfc::detail::WriteText;

namespace {

bool IsBinary(int type) {
    // Cells of these type codes hold an index into m_blobs instead of a value.
    return type == 128 || type == 204 || type == 205;
}

AnsiString Fixed(double value, int scale) {
    AnsiString text;
    // At most 11 decimals are printed: a scale of 14 prints 11.
    text.sprintf("%.*f", std::min(scale, 11), value);
    return text;
}

// A numeric text with a short integer part is printed with the column's scale.
AnsiString ScaledText(const AnsiString& text, int scale) {
    if (text.empty()) {
        return text;
    }
    std::size_t dot = text.find('.');
    // Only an integer part of at most 5 characters is rescaled: "123.4" with scale 2 becomes
    // "123.40". "1234567", "123456.7" and ".5" (dot at 0) are returned unchanged. A sign counts as
    // a character, so "-1234" qualifies.
    if ((dot == std::string::npos && text.size() <= 5) ||
        (dot != std::string::npos && dot >= 1 && dot <= 5)) {
        return Fixed(text.ToDouble(), scale);
    }
    return text;
}

// The text of a value read from a query. Numbers with a fraction or exponent are printed with "%g"
// when that text reads back as the same number, and otherwise with as many more significant digits
// as it takes (a value read as a 32-bit float: as that float), so no digit of a stored value is lost.
AnsiString ValueText(const LVariant& value) {
    if (value.Type() != lvtDouble && value.Type() != lvtFloat) {
        return AnsiString(value);
    }
    const double number = static_cast<double>(value);
    if (!std::isfinite(number)) {
        return AnsiString(value);
    }
    // Example: the float 0.1 read as a double is 0.100000001490116…. "%.6g" gives "0.1", which
    // strtod does not read back as that double, but strtof reads it back as the same float, so
    // "0.1" is kept.
    const bool single = value.Type() == lvtFloat || static_cast<double>(static_cast<float>(number)) == number;
    char text[64];
    // Seventeen significant digits read back as any finite double, so the loop always ends on a
    // match.
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, number);
        if (std::strtod(text, nullptr) == number ||
            (single && std::strtof(text, nullptr) == static_cast<float>(number))) {
            break;
        }
    }
    return AnsiString(text);
}

const wchar_t kUnknownError[] = L"unkown error\xff01";

} // namespace

// The filter context is given this table's names, types and rows. Its Reset rebuilds the name
// index and drops the cached numeric columns, so it runs after the columns or rows change.
LCDBField::LCDBField() : m_context(m_names, m_types, m_rows) {}

LCDBField::~LCDBField() {
    // Clear failures are logged and never escape the destructor.
    try {
        Clear();
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    } catch (...) {
        LogEvent(kLogError, L"(K0206)LCDBFieldEx::~LCDBFieldEx", kUnknownError);
    }
}

// Clears data and position but keeps m_filter, m_sort and m_filtered, so those settings carry over
// to the next Load.
void LCDBField::Clear() {
    m_names.clear();
    m_types.clear();
    m_sizes.clear();
    m_scales.clear();
    m_rows.clear();
    m_blobs.clear();
    m_view.reset();
    m_viewDirty = false;
    m_row = m_col = -1;
    m_context.Reset();
}

void LCDBField::Invalidate() {
    // The view is rebuilt at the next Needed instead of at once.
    m_context.Reset();
    m_viewDirty = true;
}

void LCDBField::ComputeView() {
    // A filter applies only while Filtered is on and its text is non-empty. With neither a filter
    // nor a sort key there is no view, and view rows equal actual rows.
    const bool filter = m_filtered && !m_filter.empty();
    const LVector<LPDBSortKey> keys = LPDBParseSort(m_sort);
    if (!filter && keys.empty()) {
        m_view.reset();
        return;
    }
    auto view = std::make_unique<LVector<int>>();
    // With a filter, the view starts as the matching rows in ascending order; otherwise it starts
    // as every row 0..n-1. Either way it is then sorted.
    if (filter) {
        LPDBFilterItem item(m_filter, m_names, m_types);
        item.Process(m_context, *view);
    } else {
        view->resize(m_rows.size());
        for (std::size_t i = 0; i < view->size(); ++i) {
            (*view)[i] = static_cast<int>(i);
        }
    }
    LPDBSortRows(m_context, keys, *view);
    m_view = std::move(view);
}

void LCDBField::Needed() {
    if (!m_viewDirty) {
        return;
    }
    // m_view is replaced only at the end of ComputeView, so on failure the previous view stays in
    // use and the flag stays set, and the build is retried at the next call.
    try {
        ComputeView();
        m_viewDirty = false;
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    } catch (...) {
        LogEvent(kLogError, L"(K0207)LCDBFieldEx::Needed", kUnknownError);
    }
}

// Maps a view row to an actual row, or -1. With view {4, 1}, view row 1 gives 1 and view row 2
// gives -1.
int LCDBField::Actual(int viewRow) {
    Needed();
    if (viewRow < 0) {
        return -1;
    }
    if (m_view) {
        return static_cast<std::size_t>(viewRow) < m_view->size()
                   ? (*m_view)[static_cast<std::size_t>(viewRow)]
                   : -1;
    }
    return static_cast<std::size_t>(viewRow) < m_rows.size() ? viewRow : -1;
}

int LCDBField::MaxRow() {
    Needed();
    return static_cast<int>(m_view ? m_view->size() : m_rows.size());
}

const AnsiString* LCDBField::Current() {
    // Null when the row or column is out of range, or when the row has fewer cells than the column
    // index.
    int row = Actual(m_row);
    if (row < 0 || m_col < 0 || static_cast<std::size_t>(m_col) >= m_names.size()) {
        return nullptr;
    }
    const LPDBRow& cells = m_rows[static_cast<std::size_t>(row)];
    return static_cast<std::size_t>(m_col) < cells.size() ? &cells[static_cast<std::size_t>(m_col)] : nullptr;
}

AnsiString LCDBField::Cell(int row, int column) {
    int actual = Actual(row);
    if (actual < 0 || column < 0) {
        return AnsiString();
    }
    const LPDBRow& cells = m_rows[static_cast<std::size_t>(actual)];
    return static_cast<std::size_t>(column) < cells.size() ? cells[static_cast<std::size_t>(column)]
                                                           : AnsiString();
}

LStream* LCDBField::CurrentBlob() {
    const AnsiString* cell = Current();
    if (cell == nullptr || cell->empty()) {
        return nullptr;
    }
    // The cell's text is read as a blob index; an empty cell or an index outside m_blobs gives
    // null.
    long long index = cell->ToInt64();
    return index >= 0 && static_cast<std::size_t>(index) < m_blobs.size()
               ? m_blobs[static_cast<std::size_t>(index)].get()
               : nullptr;
}

namespace {
template <typename T>
T ColumnValue(const LVector<T>& list, int col) {
    return col >= 0 && static_cast<std::size_t>(col) < list.size() ? list[static_cast<std::size_t>(col)]
                                                                   : T();
}
} // namespace

int LCDBField::Size() {
    // A binary cell holds the index of its blob: its value is the blob's bytes.
    if (IsBinary(Type())) {
        LStream* blob = CurrentBlob();
        // Blob sizes above INT_MAX are reported as INT_MAX.
        return blob ? static_cast<int>(std::min<unsigned long long>(blob->Size(), INT_MAX)) : 0;
    }
    const AnsiString* cell = Current();
    return cell ? static_cast<int>(cell->size()) : 0;
}
int LCDBField::NumericScale() {
    return ColumnValue(m_scales, m_col);
}
int LCDBField::DefinedSize() {
    return ColumnValue(m_sizes, m_col);
}
int LCDBField::Type() {
    return ColumnValue(m_types, m_col);
}
WideString LCDBField::Name() {
    return WideString(ColumnValue(m_names, m_col));
}

void LCDBField::GetBlobData(void* buffer, int length) {
    LStream* blob = CurrentBlob();
    if (blob == nullptr || buffer == nullptr || length <= 0) {
        return;
    }
    // Reads from the blob's start, whatever position an earlier read left.
    blob->SetPosition(0);
    blob->Read(buffer, static_cast<std::uint32_t>(length));
}

void LCDBField::SaveToStream(LStream& stream) {
    LStream* blob = CurrentBlob();
    if (blob != nullptr) {
        blob->SetPosition(0);
        stream.CopyFrom(*blob, blob->Size());
    }
}

bool LCDBField::AsBoolean() {
    return AsInteger() != 0;
}
LDateTime LCDBField::AsDateTime() {
    const AnsiString* cell = Current();
    LDateTime date;
    if (cell != nullptr && !cell->empty()) {
        date = WideString(*cell);
    }
    return date;
}
double LCDBField::AsFloat() {
    const AnsiString* cell = Current();
    return cell ? cell->ToDouble() : 0.0;
}
int LCDBField::AsInteger() {
    const AnsiString* cell = Current();
    return cell ? cell->ToInt() : 0;
}
long long LCDBField::AsBigInt() {
    const AnsiString* cell = Current();
    return cell ? cell->ToInt64() : 0;
}
WideString LCDBField::AsString() {
    const AnsiString* cell = Current();
    return cell ? WideString(*cell) : WideString();
}
LVariant LCDBField::Value() {
    const AnsiString* cell = Current();
    return cell ? LVariant(*cell) : LVariant();
}

void LCDBField::Update(LVariant value) {
    if (Current() == nullptr) {
        return;
    }
    // The text is formatted by column type: a currency of 2.5 is stored as "2.5000", a boolean as
    // "1" or "0", a numeric with a positive scale with that many decimals (capped at 11), a
    // timestamp as its LDateTime text, anything else as the value's text.
    AnsiString text;
    const int type = Type();
    const int scale = NumericScale();
    if (type == lftCurrency) {
        text = Fixed(AnsiString(value).ToDouble(), 4);
    } else if (type == lftBoolean) {
        text = AnsiString(value).ToInt() != 0 ? "1" : "0";
    } else if (type == lftNumeric && scale > 0) {
        text = Fixed(AnsiString(value).ToDouble(), scale);
    } else if (type == lftTimeStamp) {
        text = AnsiString(WideString(static_cast<LDateTime>(value)));
    } else {
        text = AnsiString(value);
    }
    m_rows[static_cast<std::size_t>(Actual(m_row))][static_cast<std::size_t>(m_col)] = text;
    // Invalidate means a sorted or filtered view is rebuilt, so the same m_row may then show a
    // different record.
    Invalidate();
}

LMemoryStream* LCDBField::SetBlob() {
    if (Current() == nullptr) {
        return nullptr;
    }
    // A new, empty blob is appended and its index written into the cell; any blob the cell pointed
    // at before stays in m_blobs. The returned stream is owned by m_blobs until Clear.
    auto blob = std::make_unique<LMemoryStream>();
    LMemoryStream* raw = blob.get();
    m_blobs.push_back(std::move(blob));
    m_rows[static_cast<std::size_t>(Actual(m_row))][static_cast<std::size_t>(m_col)] =
        AnsiString(static_cast<int>(m_blobs.size() - 1));
    return raw;
}

void LCDBField::AddField(const AnsiString& name, int type, int size) {
    m_names.push_back(name);
    m_types.push_back(type);
    m_sizes.push_back(size);
    m_scales.push_back(0);
    // Existing rows are padded with an empty cell for the new column. The first column added also
    // sets the current column to 0.
    for (LPDBRow& row : m_rows) {
        row.resize(m_names.size());
    }
    if (m_col < 0) {
        m_col = 0;
    }
    Invalidate();
}

LPDBRow& LCDBField::AddRow() {
    // The returned reference stays valid only until m_rows next grows.
    m_rows.emplace_back(m_names.size());
    Invalidate();
    return m_rows.back();
}

namespace {
// The view row of an actual row, or -1.
int ViewRowOf(LCDBField& table, const std::unique_ptr<LVector<int>>& view, int actual) {
    (void)table;
    // The view row that shows an actual row, found by linear search; -1 when the filter excludes
    // it.
    if (!view) {
        return actual;
    }
    auto found = std::find(view->begin(), view->end(), actual);
    return found == view->end() ? -1 : static_cast<int>(found - view->begin());
}
} // namespace

void LCDBField::Append() {
    // Without a column, nothing is added.
    if (m_col < 0) {
        return;
    }
    // The sort is dropped so the new row stays last; a filter still applies, and if it rejects the
    // empty row, m_row becomes -1.
    m_sort.clear();
    m_rows.emplace_back(m_names.size());
    Invalidate();
    Needed();
    m_row = ViewRowOf(*this, m_view, static_cast<int>(m_rows.size() - 1));
}

void LCDBField::Insert() {
    if (m_col < 0) {
        return;
    }
    // The new row goes before the current actual row, or at 0 when there is none. With the current
    // row at actual 2, the new row takes index 2 and the old row moves to 3.
    int at = std::max(Actual(m_row), 0);
    m_sort.clear();
    m_rows.insert(m_rows.begin() + at, LPDBRow(m_names.size()));
    Invalidate();
    Needed();
    m_row = ViewRowOf(*this, m_view, at);
}

void LCDBField::Delete() {
    int at = Actual(m_row);
    if (at < 0 || m_col < 0) {
        return;
    }
    m_sort.clear();
    m_rows.erase(m_rows.begin() + at);
    Invalidate();
    // The position is kept in range: deleting the last of 3 view rows at m_row 2 leaves 2 rows and
    // m_row 1. Deleting the only row leaves -1.
    int count = MaxRow();
    if (count == 0) {
        m_row = -1;
    } else if (m_row >= count) {
        m_row = count - 1;
    }
}

void LCDBField::SetCol(const AnsiString& name) {
    // An unknown name sets the column to -1, so the value readers return empty results.
    m_col = m_context.Column(name);
}

void LCDBField::SetColName(LQuery& query) {
    // Only the first min(query columns, own columns) names are replaced.
    int count = std::min(query.FieldCount(), MaxCol());
    for (int i = 0; i < count; ++i) {
        m_names[static_cast<std::size_t>(i)] = AnsiString(query.Fields(i)->Name());
    }
    Invalidate();
}

void LCDBField::SetColName(const char** names) {
    // names is a null-terminated array; renaming stops at its null entry or at the column count,
    // whichever comes first.
    for (std::size_t i = 0; names != nullptr && names[i] != nullptr && i < m_names.size(); ++i) {
        m_names[i] = names[i];
    }
    Invalidate();
}

void LCDBField::SetFilter(const AnsiString& filter) {
    // Only the text changes and the view is marked stale; it is rebuilt on the next read.
    if (filter != m_filter) {
        m_filter = filter;
        m_viewDirty = true;
    }
}

void LCDBField::SetFiltered(bool filtered) {
    if (filtered != m_filtered) {
        m_filtered = filtered;
        // Switching the flag drops the current view at once, so rows are seen unfiltered until
        // Needed rebuilds it.
        m_view.reset();
        m_viewDirty = true;
    }
}

void LCDBField::SetSort(const AnsiString& sort) {
    // Compared without case, so changing "a desc" to "A DESC" keeps the current view.
    if (sort.UpperCase() != m_sort.UpperCase()) {
        m_sort = sort;
        m_viewDirty = true;
    }
}

void LCDBField::ClearSort() {
    m_sort.clear();
    m_viewDirty = true;
}

// Fields and values are ';'-separated lists of equal length; any unknown field name gives false.
// With loCaseInsensitive, both sides are upper-cased in ASCII only. With loPartialKey, a value
// matches anywhere inside a cell, not only at its start. Rows are scanned in view order, and the
// first match becomes the current view row.
bool LCDBField::Locate(const AnsiString& fields, const AnsiString& values, LLocateOptions options) {
    LVector<AnsiString> names, wanted;
    fields.SeparateText(names, ';');
    values.SeparateText(wanted, ';');
    if (names.empty() || names.size() != wanted.size()) {
        return false;
    }
    const bool caseless = options.Contains(loCaseInsensitive);
    const bool partial = options.Contains(loPartialKey);
    LVector<int> columns;
    for (std::size_t i = 0; i < names.size(); ++i) {
        int column = m_context.Column(names[i]);
        if (column < 0) {
            return false;
        }
        columns.push_back(column);
        if (caseless) {
            wanted[i] = wanted[i].UpperCase();
        }
    }
    const int count = MaxRow();
    const AnsiString none;
    AnsiString folded; // one buffer for every cell's upper-case copy
    for (int r = 0; r < count; ++r) {
        const LPDBRow& cells = m_rows[static_cast<std::size_t>(Actual(r))];
        bool match = true;
        for (std::size_t i = 0; i < columns.size() && match; ++i) {
            std::size_t c = static_cast<std::size_t>(columns[i]);
            const AnsiString& cell = c < cells.size() ? cells[c] : none;
            if (caseless) {
                folded.assign(cell);
                for (char& ch : folded) {
                    ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
                }
            }
            const AnsiString& text = caseless ? folded : cell;
            match = partial ? text.find(wanted[i]) != std::string::npos : text == wanted[i];
        }
        if (match) {
            m_row = r;
            return true;
        }
    }
    return false;
}

bool LCDBField::Load(LQuery& query) {
    // Column metadata is read first. The query is then walked from First until IsEof, so its
    // cursor ends past the last row. Any exception clears the table and returns false.
    Clear();
    try {
        const int columns = query.FieldCount();
        for (int i = 0; i < columns; ++i) {
            LField* field = query.Fields(i);
            m_names.push_back(AnsiString(field->Name()));
            m_types.push_back(field->Type());
            m_sizes.push_back(field->DefinedSize());
            m_scales.push_back(field->NumericScale());
        }
        if (GetLogDebugLevel(kDebugDetail)) {
            const wchar_t* rule = L"---------------------------------";
            LogEvent(kLogInformation, L"LoadField", rule);
            LogEvent(kLogInformation, L"LoadField", L"Name|Type|DefinedSize|FNumericScale");
            for (int i = 0; i < columns; ++i) {
                LogEvent(kLogInformation, L"LoadField",
                         WideString(m_names[i] + "|" + AnsiString(m_types[i]) + "|" + AnsiString(m_sizes[i]) +
                                    "|" + AnsiString(m_scales[i])));
            }
            LogEvent(kLogInformation, L"LoadField", rule);
        }
        query.First();
        while (!query.IsEof()) {
            LPDBRow row(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) {
                LField* field = query.Fields(i);
                const int type = m_types[static_cast<std::size_t>(i)];
                const int scale = m_scales[static_cast<std::size_t>(i)];
                if (IsBinary(type)) {
                    auto blob = std::make_unique<LMemoryStream>();
                    field->SaveToStream(*blob);
                    blob->SetPosition(0);
                    m_blobs.push_back(std::move(blob));
                    row[static_cast<std::size_t>(i)] = AnsiString(static_cast<int>(m_blobs.size() - 1));
                } else if (type == lftNumeric && scale != 0) {
                    row[static_cast<std::size_t>(i)] = ScaledText(ValueText(field->Value()), scale);
                } else {
                    row[static_cast<std::size_t>(i)] = ValueText(field->Value());
                }
            }
            m_rows.push_back(std::move(row));
            query.Next();
        }
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        Clear();
        return false;
    }
    // The context is rebuilt here because the name index was cleared while the columns were still
    // empty.
    m_context.Reset();
    m_col = m_names.empty() ? -1 : 0;
    m_row = m_rows.empty() ? -1 : 0;
    return true;
}

// The packet holds an int32 row count, an int32 column count and, per column, type, size and scale
// as int32 plus the name; then, per row and column, a length-prefixed value. A negative column
// count is refused.
bool LCDBField::Load(LMemoryStream& packet) {
    Clear();
    packet.SetPosition(0);
    PacketReader in(packet);
    in.Int32(); // row count: a hint only
    const std::int32_t columns = in.Int32();
    if (columns < 0) {
        return false;
    }
    for (std::int32_t i = 0; i < columns; ++i) {
        if (in.Left() < 16) { // a column needs four fields: the packet is cut short or lies
            Clear();
            return false;
        }
        m_types.push_back(in.Int32());
        m_sizes.push_back(in.Int32());
        m_scales.push_back(in.Int32());
        m_names.push_back(in.Text());
    }
    // Rows are read until the packet is used up; with zero columns no rows are read.
    while (columns > 0 && in.Left() > 0) {
        LPDBRow row(static_cast<std::size_t>(columns));
        for (std::int32_t i = 0; i < columns; ++i) {
            std::uint32_t length = in.Length();
            const char* at = in.Take(length);
            if (IsBinary(m_types[static_cast<std::size_t>(i)])) {
                // Binary values become LQuoteStream objects made over the packet's bytes at that
                // point.
                m_blobs.push_back(std::make_unique<LQuoteStream>(const_cast<char*>(at), length));
                row[static_cast<std::size_t>(i)] = AnsiString(static_cast<int>(m_blobs.size() - 1));
            } else if (length > 0) {
                row[static_cast<std::size_t>(i)] = AnsiString(at, length);
            }
        }
        m_rows.push_back(std::move(row));
    }
    m_context.Reset();
    m_col = m_names.empty() ? -1 : 0;
    m_row = m_rows.empty() ? -1 : 0;
    return true;
}

bool LCDBField::Load(LStringList& lines) {
    Clear();
    if (lines.Count() < 3) {
        return false;
    }
    LVector<AnsiString> names, types, sizes;
    AnsiString(lines[0]).SeparateText(names, '|');
    AnsiString(lines[1]).SeparateText(types, '|');
    AnsiString(lines[2]).SeparateText(sizes, '|');
    for (std::size_t i = 0; i < names.size(); ++i) {
        m_names.push_back(names[i]);
        m_types.push_back(i < types.size() ? types[i].ToInt() : 0);
        m_sizes.push_back(i < sizes.size() ? sizes[i].ToInt() : 0);
        m_scales.push_back(0);
    }
    for (int line = 3; line < lines.Count(); ++line) {
        LVector<AnsiString> cells;
        AnsiString(lines[line]).SeparateText(cells, '|');
        LPDBRow row(m_names.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Binary columns get a new, empty blob per row; the line's text for that cell is
            // ignored.
            if (IsBinary(m_types[i])) {
                m_blobs.push_back(std::make_unique<LMemoryStream>());
                row[i] = AnsiString(static_cast<int>(m_blobs.size() - 1));
            } else if (i < cells.size()) {
                row[i] = cells[i];
            }
        }
        m_rows.push_back(std::move(row));
    }
    m_context.Reset();
    m_col = m_names.empty() ? -1 : 0;
    m_row = m_rows.empty() ? -1 : 0;
    return true;
}

// Writes the layout that Load(LMemoryStream&) reads back. Text cells go through WriteText; binary
// cells are an int32 byte count followed by the blob's bytes, with a count of 0 when the index
// finds no blob.
void LCDBField::Save(LMemoryStream& packet) {
    WriteInt32(packet, static_cast<std::int32_t>(m_rows.size()));
    WriteInt32(packet, static_cast<std::int32_t>(m_names.size()));
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        WriteInt32(packet, m_types[i]);
        WriteInt32(packet, m_sizes[i]);
        WriteInt32(packet, m_scales[i]);
        WriteText(packet, m_names[i]);
    }
    for (const LPDBRow& row : m_rows) {
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            const AnsiString& cell = i < row.size() ? row[i] : AnsiString();
            if (!IsBinary(m_types[i])) {
                WriteText(packet, cell);
                continue;
            }
            long long index = cell.empty() ? -1 : cell.ToInt64();
            LStream* blob = index >= 0 && static_cast<std::size_t>(index) < m_blobs.size()
                                ? m_blobs[static_cast<std::size_t>(index)].get()
                                : nullptr;
            unsigned long long size = blob ? blob->Size() : 0;
            WriteInt32(packet, static_cast<std::int32_t>(size));
            if (size > 0) {
                blob->SetPosition(0);
                packet.CopyFrom(*blob, size);
            }
        }
    }
}
