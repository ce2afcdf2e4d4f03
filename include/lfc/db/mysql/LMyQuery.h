// Queries over an LMyConnection, run as prepared statements. The whole result is stored on the client
// by Open, so the cursor moves freely and RecordCount is known at once: MoveBy(n) goes to row n (an
// absolute row number from 0), First, Last, Next and Prior move from there.
//
// Named parameters: a parameter NAME is written ":NAME" in the statement (any letter case; ":NAMEX"
// or ":NAME_1" is not an occurrence of NAME). Before each execution every occurrence becomes "?" and
// is bound, so a parameter used twice is bound twice. Values are always bound, never written into the
// statement text. Parameters keep their values from one execution to the next.
//
// Texts travel as UTF-8 (any Unicode character). A query and its field and parameter objects belong
// to one thread; the connection is not owned and must outlive the query. Failures throw
// std::exception with the error text in the ANSI code page ("<function>() failed:" and the reason),
// which stays readable through Error().
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LExport.h"
#include "lfc/db/LQuery.h"
#include "lfc/db/mysql/LMyConnection.h"
#include <memory>

namespace lfc::detail {
struct MyColumns;
struct MyParams;
struct MyStatement;
} // namespace lfc::detail

// The columns of an LMyQuery's current row, owned by the query.
class LFC_API LMyField final : public LField {
public:
    ~LMyField() override;
    LMyField(const LMyField&) = delete;
    LMyField& operator=(const LMyField&) = delete;

    // The selected column's value length in bytes (0 for NULL and with no column selected).
    int Size() override;
    int NumericScale() override;
    int DefinedSize() override;
    void GetBlobData(void* buffer, int length) override;
    void SaveToStream(LStream& stream) override;
    // The getters convert Value() as LVariant does; AsBigInt keeps every 64-bit value.
    bool AsBoolean() override;
    LDateTime AsDateTime() override;
    double AsFloat() override;
    int AsInteger() override;
    long long AsBigInt() override;
    WideString AsString() override;
    WideString Name() override; // empty with no column selected
    // The LFieldType of the selected column's MySQL type; 0 with no column selected.
    int Type() override;
    // Empty for NULL and with no column selected; a date or time to the millisecond; a text column as
    // text; a binary column as a byte array.
    LVariant Value() override;

    // The number of columns of the current result.
    int Count();

private:
    friend class LMyQuery;
    LMyField();
    std::unique_ptr<lfc::detail::MyColumns> m_state;
};

// The parameters of an LMyQuery's next execution, owned by the query.
class LFC_API LMyParameter final : public LParameter {
public:
    ~LMyParameter() override;
    LMyParameter(const LMyParameter&) = delete;
    LMyParameter& operator=(const LMyParameter&) = delete;

    void SetBlobData(void* data, int length) override;
    void LoadFromStream(LStream& stream) override;
    void AsBoolean(bool value) override;
    void AsDateTime(LDateTime value) override; // to the millisecond
    void AsFloat(double value) override;
    void AsInteger(int value) override;
    void AsString(WideString value) override;
    void AsBigInt(long long value) override;
    WideString Name() override; // empty with no parameter selected

    // The number of parameters declared.
    int Count();

private:
    friend class LMyQuery;
    LMyParameter();
    std::unique_ptr<lfc::detail::MyParams> m_state;
};

class LFC_API LMyQuery : public LQuery {
public:
    LMyQuery();
    explicit LMyQuery(LMyConnection* connection);
    ~LMyQuery() override;

    // Closes the query and uses the connection for the next statement.
    void SetConnection(LMyConnection* connection);
    LMyConnection* Connection() const { return m_connection; }

    bool Active() override;
    int ParamCount() override;
    // Finds the parameter (ignoring case) or appends it, selects it and returns the parameter object.
    LParameter* ParamByName(WideString name) override;
    int FieldCount() override;
    // Selects column index, or no column when index is out of range; returns the field object.
    LField* Fields(int index) override;
    // Selects the first column of that name (ignoring case), or none.
    LField* FieldByName(WideString name) override;
    bool IsBof() override; // before the first row
    bool IsEof() override; // no rows, or past the last
    void Next() override;
    void Prior() override;
    void First() override;
    void Last() override;
    // Goes to row distance (absolute, from 0); a row outside the result leaves no row to read.
    void MoveBy(int distance) override;
    void Close() override;
    int RecordCount() override; // rows of the result
    const char* Error() override;
    // Throws "Is not specified, the data link object!" without a connection, "Unlinked databases."
    // when it is not open and "SQL statements can not be empty!" for an empty statement.
    void Open() override;
    // Preconditions as Open; returns 1.
    int ExecSQL() override;

protected:
    // Rewrites the named parameters into "?" markers, prepares, binds and executes the statement.
    void Process();
    // Sets the error text to api + " failed:" + detail and throws it.
    [[noreturn]] void ErrorMsg(AnsiString api, AnsiString detail);
    // Reads the current row's binary and long text columns.
    void MySQL_fetch_blob();

private:
    LFC_LOCAL void CheckReady();
    LFC_LOCAL void FetchRow(int row);

    LMyConnection* m_connection = nullptr; // not owned
    std::unique_ptr<LMyParameter> m_params;
    std::unique_ptr<LMyField> m_fields;
    std::unique_ptr<lfc::detail::MyStatement> m_statement;
    AnsiString m_error; // the last error text
};
