// Queries over an LODBCConnection. The cursor is forward only: Next is the only move; First, Last,
// Prior and MoveBy leave the position as it is.
//
// Named parameters: a parameter NAME is written ":NAME" in the statement (any letter case; ":NAMEX"
// or ":NAME_1" is not an occurrence of NAME). Before each execution every occurrence becomes "?" and
// is bound, so a parameter used twice is bound twice; declared parameters that do not occur are
// dropped. After Open or ExecSQL the query has no parameters left: set them again for the next run.
//
// Texts travel as UTF-16 (any Unicode character), binary values and texts are sent in pieces at
// execution time. A query and its field and parameter objects belong to one thread; the connection is
// not owned and must outlive the query. Failures throw std::exception with the error text (also kept
// by the connection, see LODBCConnection::Error).
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LExport.h"
#include "lfc/db/LQuery.h"
#include "lfc/db/odbc/LODBCConnection.h"
#include <memory>

namespace lfc::detail {
struct ODBCColumns;
struct ODBCParams;
struct ODBCErrorSink;
} // namespace lfc::detail

// Parameter directions (the ODBC input/output types).
enum LParmDirection : int {
    pdInput = 1,
    pdInputOutput = 2,
    pdOutput = 4,
    pdReturnValue = 5,
};

// The columns of an LODBCQuery's current row, owned by the query.
class LFC_API LODBCField final : public LField {
public:
    ~LODBCField() override;
    LODBCField(const LODBCField&) = delete;
    LODBCField& operator=(const LODBCField&) = delete;

    // The selected column's value length in bytes (0 for NULL and with no column selected).
    int Size() override;
    int NumericScale() override;
    int DefinedSize() override;
    void GetBlobData(void* buffer, int length) override;
    void SaveToStream(LStream& stream) override;
    // The getters convert Value() as LVariant does; AsBigInt reads its text form.
    bool AsBoolean() override;
    LDateTime AsDateTime() override;
    double AsFloat() override;
    int AsInteger() override;
    long long AsBigInt() override;
    WideString AsString() override;
    WideString Name() override; // empty with no column selected
    int Type() override;
    // Empty for NULL and with no column selected; a date or time without its fraction of a second;
    // a text as text; a binary value as a byte array.
    LVariant Value() override;

    // The number of columns of the current result.
    int Count();

private:
    friend class LODBCQuery;
    LODBCField();
    std::unique_ptr<lfc::detail::ODBCColumns> m_state;
};

// The parameters of an LODBCQuery's next execution, owned by the query.
class LFC_API LODBCPrameter final : public LParameter {
public:
    ~LODBCPrameter() override;
    LODBCPrameter(const LODBCPrameter&) = delete;
    LODBCPrameter& operator=(const LODBCPrameter&) = delete;

    void SetBlobData(void* data, int length) override;
    void LoadFromStream(LStream& stream) override;
    void AsBoolean(bool value) override;
    void AsDateTime(LDateTime value) override; // to the millisecond
    void AsFloat(double value) override;
    void AsInteger(int value) override;
    void AsString(WideString value) override;
    void AsBigInt(long long value) override;
    WideString Name() override; // empty with no parameter selected

private:
    friend class LODBCQuery;
    LODBCPrameter();
    std::unique_ptr<lfc::detail::ODBCParams> m_state;
};

class LFC_API LODBCQuery : public LQuery {
public:
    LODBCQuery();
    explicit LODBCQuery(LODBCConnection* connection);
    ~LODBCQuery() override;

    // Closes the query and uses the connection for the next statement.
    void SetConnection(LODBCConnection* connection);
    LODBCConnection* Connection() const { return m_connection; }

    bool Active() override;
    int ParamCount() override;
    // Finds the parameter (ignoring case) or appends it, selects it and returns the parameter object.
    LParameter* ParamByName(WideString name) override;
    LParameter* ParamByName(WideString name, LParmDirection direction);
    int FieldCount() override;
    // Throws when index is not a column of the result.
    LField* Fields(int index) override;
    // Selects the first column of that name (ignoring case), or none.
    LField* FieldByName(WideString name) override;
    bool IsBof() override; // true while no row has been read
    bool IsEof() override;
    void Next() override;
    void Prior() override {}
    void First() override {}
    void Last() override {}
    void MoveBy(int) override {}
    void Close() override;
    int RecordCount() override; // rows read so far
    const char* Error() override;
    void SetCommandTimeout(unsigned int seconds) override; // default 30
    void Open() override;
    // Returns 1.
    int ExecSQL() override;

protected:
    // Rewrites the statement's named parameters into "?" markers (see above).
    void Process();
    // Sends the data of the parameters passed at execution time.
    void FinishData();

private:
    LFC_LOCAL void Run(bool rows);
    LFC_LOCAL void ReleaseStatement();
    LFC_LOCAL void DataBind();
    LFC_LOCAL void CheckReady();
    LFC_LOCAL lfc::detail::ODBCErrorSink& Sink();

    LODBCConnection* m_connection = nullptr; // not owned
    std::unique_ptr<LODBCPrameter> m_params;
    std::unique_ptr<LODBCField> m_fields;
    unsigned int m_commandTimeout = 30;
    void* m_statement = nullptr;        // the ODBC statement handle, null when none
    unsigned long m_statementEpoch = 0; // the connection's epoch when the statement was made
    std::unique_ptr<lfc::detail::ODBCErrorSink> m_ownError; // errors raised with no connection
    WideString m_statementText;                             // SQL joined, parameters rewritten
    AnsiString m_errorCopy;                                 // what Error() last returned
};
