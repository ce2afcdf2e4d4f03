// LADOQuery: a query on an LADOConnection that runs on the back end the connection chose. Binding
// (the constructor or SetConnection) creates the matching back-end query; a connection that has no
// back end yet (not opened, or "ORACLE") gives a query without one, whose Open, ExecSQL,
// ParamByName, Fields and FieldByName throw a text saying so.
//
// The ODBC back end delivers rows forward only: after Open the facade copies the whole result into
// an in-memory table (LCDBField) and serves navigation, RecordCount, GetRecNo/SetRecNo, Locate,
// sorting and filtering from it; Fields and FieldByName then return that table itself, so a held
// field pointer follows the column selected last. The MySQL back end navigates itself (RecordCount
// 0 and GetRecNo -1 through the facade); the embedded back end navigates itself as well.
//
// After Open on the ODBC or the embedded back end, and after Close, SQL is empty again. Failures
// throw std::exception whose message stays readable through Error(). The connection must be opened
// before binding. The query shares the back-end connection and never reaches the LADOConnection
// after binding, so it may outlive it: its statements then fail with an error. Not thread-safe.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LExport.h"
#include "lfc/db/LCDBField.h"
#include "lfc/db/LQuery.h"
#include <memory>

class LADOConnection;
namespace lfc::detail {
class ADOLink;
} // namespace lfc::detail

class LFC_API LADOQuery : public LQuery {
public:
    // DatabaseType() of the facade itself; the back end's code is BackEndType().
    static constexpr int kFacadeType = -1;

    LADOQuery();
    // Binds as SetConnection does; throws "LADOConnectionEx is NULL!" for a null connection.
    explicit LADOQuery(LADOConnection* connection);
    ~LADOQuery() override;

    // Closes the query, then creates the back-end query of the connection's back end (MySQL, ODBC,
    // embedded, the first present), or none.
    void SetConnection(LADOConnection* connection);
    LADOConnection* Connection() const { return m_connection; }
    // The back-end query's LDatabaseType, or kFacadeType without one.
    int BackEndType() const;

    // Stored and passed to the back-end query (now and when one is created); negative counts as 0.
    void SetCommandTimeout(int seconds);
    void SetCommandTimeout(unsigned int seconds) override;
    // Copies the back-end query's remaining rows into the in-memory table, unless one exists.
    void Cache();
    void DeleteParam(WideString name);
    void DeleteParam(AnsiString name) override;

    bool Active() override;
    int ParamCount() override;
    LParameter* ParamByName(WideString name) override;
    // The same for a NUL-terminated name (null is the empty name), handed on without a copy.
    LParameter* ParamByName(const wchar_t* name);
    int FieldCount() override;
    LField* Fields(int index) override;
    LField* FieldByName(WideString name) override;
    bool IsBof() override;
    bool IsEof() override;
    void Next() override;
    void Prior() override;
    void First() override;
    void Last() override;
    // With the table: moves by distance rows without a bounds check.
    void MoveBy(int distance) override;
    // Releases the result, the table, the error text and SQL.
    void Close() override;
    int Execute(int options) override;
    bool Locate(WideString fields, WideString values, LLocateOptions options) override;
    void SetSort(WideString sort) override;
    WideString Sort() override;
    void SetFilter(WideString filter) override;
    WideString Filter() override;
    void SetFiltered(bool filtered) override;
    bool Filtered() override;
    void Delete() override;
    void Insert() override;
    void Append() override;
    void AddField(WideString name, int type, int size) override;
    // Rows in the table's view; 0 without the table.
    int RecordCount() override;
    // With the table: below 0 selects row 0, past the end the last row.
    void SetRecNo(int recNo) override;
    // The table's current row; -1 without the table.
    int GetRecNo() override;
    // The facade's own last error text.
    const char* Error() override;
    int ErrorCode() override;
    bool Ping() override;
    // Throws "FConnection is null" without a connection.
    void Open() override;
    // Returns the back end's result; 0 (and a log line) without a connection.
    int ExecSQL() override;

private:
    LFC_LOCAL void Release();
    [[noreturn]] LFC_LOCAL void NoBackEnd();
    [[noreturn]] LFC_LOCAL void Rethrow(bool standard, const char* what);

    LADOConnection* m_connection = nullptr;       // not owned; not used after binding
    AnsiString m_boundType;                       // the connection's GetDBType() when bound
    std::shared_ptr<lfc::detail::ADOLink> m_link; // the back-end connection m_query uses
    std::unique_ptr<LQuery> m_query;              // destroyed before m_link
    std::unique_ptr<LCDBField> m_cache;
    int m_commandTimeout = 30;
    AnsiString m_error;
};
