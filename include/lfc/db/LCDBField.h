// LCDBField: a result table in memory, with a current row and column (the LField getters read the
// current cell), sorting, filtering (the language of lfc/db/LDBFilter.h) and locating.
//
// Every cell is text; a binary cell holds the index of its blob in the table's blob list. Tables load
// from a live query, from a result packet or from a text table, and write result packets:
//   int32 row count, int32 column count, per column int32 type, defined size, numeric scale and the
//   int32 length and bytes of its name, then per row per column the int32 length and the bytes of
//   the cell (a binary cell: of its blob). Integers are 32-bit little-endian.
// Blobs loaded from a packet refer to the packet's memory: the packet must outlive the table.
// Reading a packet never reads outside it. Row numbers are those of the current view: every row, or
// the rows the filter keeps, in sort order. Computing the view catches every exception, logs it and
// keeps the previous view. Not thread-safe.
#pragma once
#include "lfc/core/LExport.h"
#include "lfc/db/LDBFilter.h"
#include "lfc/db/LQuery.h"
#include <memory>

class LFC_API LCDBField : public LField {
public:
    LCDBField();
    ~LCDBField() override;
    LCDBField(const LCDBField&) = delete;
    LCDBField& operator=(const LCDBField&) = delete;

    // The current cell and column; with no current row or column: 0, false, empty.
    int Size() override;
    int NumericScale() override;
    int DefinedSize() override;
    void GetBlobData(void* buffer, int length) override; // at most length bytes from the blob's start
    void SaveToStream(LStream& stream) override;         // the whole blob
    bool AsBoolean() override;
    LDateTime AsDateTime() override;
    double AsFloat() override;
    int AsInteger() override;
    long long AsBigInt() override;
    WideString AsString() override;
    WideString Name() override;
    int Type() override;
    LVariant Value() override;
    // Writes the current cell: currency "%.4f", boolean "1"/"0", numeric with scale s s decimals,
    // timestamp as date text, anything else as the value's text.
    void Update(LVariant value) override;
    // A new blob for the current cell, owned by the table.
    LMemoryStream* SetBlob() override;

    // Each replaces the table; false when the source could not be read (the table is then empty).
    bool Load(LQuery& query);
    bool Load(LMemoryStream& packet);
    // Lines: names, types, defined sizes (each separated by "|"), then one row per line.
    bool Load(LStringList& lines);
    // Writes the table as a result packet at the stream's position.
    void Save(LMemoryStream& packet);

    void AddField(const AnsiString& name, int type, int size);
    // Appends a row of empty cells to the table (not the view) and returns its cells, valid until
    // the next row is added.
    LPDBRow& AddRow();
    // Row edits clear the sort. Append and Insert need a current column, Delete a current row too.
    void Append(); // an empty row at the end, made current
    void Insert(); // an empty row before the current one (at 0 without one), made current
    void Delete(); // the current row; the current row becomes -1 when the table is empty

    int Row() const { return m_row; }
    void SetRow(int row) { m_row = row; }
    void ChangeRow(int delta) { m_row += delta; } // no bounds check
    int MaxRow();                                 // rows in the view
    int Col() const { return m_col; }
    void SetCol(int col) { m_col = col; }
    void SetCol(const AnsiString& name); // -1 when missing
    int MaxCol() const { return static_cast<int>(m_names.size()); }
    // Renames the columns in order: after the query's fields, or from a null-ended array.
    void SetColName(LQuery& query);
    void SetColName(const char** names);

    void SetFilter(const AnsiString& filter);
    AnsiString Filter() const { return m_filter; }
    void SetFiltered(bool filtered);
    bool Filtered() const { return m_filtered; }
    void SetSort(const AnsiString& sort);
    AnsiString Sort() const { return m_sort; }
    void ClearSort();

    // Fields and values separated by ";", the same count. Option loCaseInsensitive ignores ASCII case;
    // loPartialKey matches cells that contain the value. The first matching row in view order becomes
    // current.
    bool Locate(const AnsiString& fields, const AnsiString& values, LLocateOptions options);
    void Clear();

    // The cell text at view row, column ("" outside the table).
    AnsiString Cell(int row, int column);

private:
    const AnsiString* Current();
    LStream* CurrentBlob();
    int Actual(int viewRow);
    void Needed();
    void Invalidate();
    void ComputeView();

    LVector<AnsiString> m_names;
    LVector<int> m_types;
    LVector<int> m_sizes;
    LVector<int> m_scales;
    LVector<LPDBRow> m_rows;
    LVector<std::unique_ptr<LStream>> m_blobs;
    std::unique_ptr<LVector<int>> m_view; // null: every row in order
    bool m_viewDirty = false;
    int m_row = -1;
    int m_col = -1;
    AnsiString m_filter;
    AnsiString m_sort;
    bool m_filtered = false;
    LPDBFilterContext m_context;
};
