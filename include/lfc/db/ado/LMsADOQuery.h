// Queries over an LMsADOConnection.
//
// Open runs the statement and reads its whole result into memory (a client-side cursor), so every
// move works on the rows read: First, Last, Next, Prior and MoveBy move within them, and a move past
// either end stops there with IsBof or IsEof set. RecordCount, GetRecNo and SetRecNo keep the
// defaults of LQuery.
//
// Parameters are bound by the engine, never written into the statement text. A parameter NAME is
// written ":NAME", "@NAME" or "$NAME" in the statement (the name in any letter case); "?" markers take
// the parameters in the order they were first named. A marker whose parameter has no value fails the
// execution. Parameters keep their values from one execution to the next until Close. The prepared
// statement is kept while the statement text stays the same, so running one statement many times
// with new values prepares it once. A text may hold several statements separated by ";": they run
// in turn (each with the parameters it names), and Open keeps the rows of the last one that returns
// rows.
//
// Texts are stored as UTF-8 (any Unicode character); dates and times as text
// "YYYY-MM-DD HH:MM:SS.SSS". A query and its field and parameter objects belong to one thread; the
// connection is not owned and must outlive the query's executions. Failures throw std::runtime_error
// with the error text in the ANSI code page (the engine's own message for a statement that fails),
// which Error() returns until the next failure.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LExport.h"
#include "lfc/db/LQuery.h"
#include "lfc/db/ado/LMsADOConnection.h"
#include <memory>

namespace lfc::detail {
struct ADOQueryRecord;
} // namespace lfc::detail

// The columns of an LMsADOQuery's current row, owned by the query.
class LFC_API LMsADOField final : public LField {
public:
    ~LMsADOField() override;
    LMsADOField(const LMsADOField&) = delete;
    LMsADOField& operator=(const LMsADOField&) = delete;

    // The selected column's value length in bytes: a text's UTF-8 bytes, a binary value's bytes, 8 for
    // numbers, 0 for NULL and with no column or row.
    int Size() override;
    // From the declared type: "DECIMAL(10,2)" has scale 2 and width 10, "VARCHAR(64)" width 64.
    int NumericScale() override;
    int DefinedSize() override;
    // The bytes of a text (UTF-8) or binary value; nothing for other values.
    void GetBlobData(void* buffer, int length) override;
    void SaveToStream(LStream& stream) override;
    bool AsBoolean() override;
    LDateTime AsDateTime() override; // to the millisecond
    double AsFloat() override;
    int AsInteger() override;
    long long AsBigInt() override; // all 64 bits of an integer value
    WideString AsString() override;
    WideString Name() override; // empty with no column selected
    // From the declared type of the column, or else from its first value that is not NULL.
    int Type() override;
    // Empty for NULL and with no column or row.
    LVariant Value() override;

private:
    friend class LMsADOQuery;
    LFC_LOCAL explicit LMsADOField(lfc::detail::ADOQueryRecord* record);
    lfc::detail::ADOQueryRecord* m_record; // the query's
};

// The parameters of an LMsADOQuery's next execution, owned by the query.
class LFC_API LMsADOParameter final : public LParameter {
public:
    ~LMsADOParameter() override;
    LMsADOParameter(const LMsADOParameter&) = delete;
    LMsADOParameter& operator=(const LMsADOParameter&) = delete;

    // Each setter throws std::logic_error with no parameter selected.
    void SetBlobData(void* data, int length) override;
    void LoadFromStream(LStream& stream) override;
    void AsBoolean(bool value) override; // stored as 1 or 0
    void AsDateTime(LDateTime value) override;
    void AsFloat(double value) override;
    void AsInteger(int value) override;
    void AsString(WideString value) override;
    void AsBigInt(long long value) override;
    WideString Name() override; // empty with no parameter selected
    // Sets the selected parameter to NULL.
    void Clear();

private:
    friend class LMsADOQuery;
    LFC_LOCAL explicit LMsADOParameter(lfc::detail::ADOQueryRecord* record);
    lfc::detail::ADOQueryRecord* m_record; // the query's
};

class LFC_API LMsADOQuery : public LQuery {
public:
    LMsADOQuery();
    explicit LMsADOQuery(LMsADOConnection* connection);
    ~LMsADOQuery() override;

    // Closes the query and uses the connection for the next statement.
    void SetConnection(LMsADOConnection* connection);
    LMsADOConnection* Connection() const;

    // True from a successful Open until Close.
    bool Active() override;
    int ParamCount() override;
    // Finds the parameter (ignoring case) or adds it, selects it and returns the parameter object.
    LParameter* ParamByName(WideString name) override;
    // The same for a NUL-terminated name (null is the empty name); the name is copied only when the
    // parameter is added.
    LParameter* ParamByName(const wchar_t* name);
    int FieldCount() override;
    // Throws when index is not a column of the result.
    LField* Fields(int index) override;
    // Selects the first column of that name (ignoring case), or none.
    LField* FieldByName(WideString name) override;
    bool IsBof() override;
    bool IsEof() override;
    void Next() override;
    void Prior() override;
    void First() override;
    void Last() override;
    void MoveBy(int distance) override;
    // Releases the result and the parameters; the prepared statement is kept for the same text.
    void Close() override;
    const char* Error() override;
    // The longest a statement may wait for a lock or run (seconds, default 30; 0: no limit).
    void SetCommandTimeout(unsigned int seconds) override;
    void Open() override;
    // Returns 1.
    int ExecSQL() override;
    // The rows the last ExecSQL inserted, changed or deleted.
    int RowsAffected() const;

private:
    LFC_LOCAL void Run(bool rows);

    std::unique_ptr<lfc::detail::ADOQueryRecord> m_record;
    std::unique_ptr<LMsADOField> m_field;
    std::unique_ptr<LMsADOParameter> m_parameter;
    AnsiString m_errorCopy; // what Error() last returned
};
