// LADOConnection: one database connection chosen by a connection description, a list of NAME=VALUE
// pairs separated by ";". The keys read are Provider, Data Source, Initial Catalog, User ID, Password,
// Port and Driver. The provider picks the back end, tested in this order (ASCII case ignored):
//   contains "MYSQL"   the MySQL back end: server Data Source, database Initial Catalog, Port
//   contains "ORACLE"  no back end: GetDBType() is "ORACLE" and the connection never connects
//   contains "ODBC"    the ODBC back end in its server form (Data Source, Initial Catalog, Port);
//                      Driver names the ODBC driver, else the process-wide driver name is used
//   anything else      the embedded back end, given the whole description ("Provider=SQLITE;
//                      Data Source=FILE" opens or creates FILE, ":memory:" a private database; any
//                      other provider fails Open with an error naming it)
// The connection owns its back-end connection; queries (LADOQuery) bound to it share it, so a
// back-end connection lives until the last query bound to it is gone or rebound. Connections cannot
// be copied.
//
// Failures throw std::exception whose message, in the ANSI code page, stays readable through
// Error(). The password never appears in an error text or a log line. Not thread-safe: a connection
// and its queries belong to one thread at a time.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LExport.h"
#include <memory>

class LADOQuery;
namespace lfc::detail {
struct ADOBackEnds;
class ADOLink;
} // namespace lfc::detail

class LFC_API LADOConnection {
public:
    LADOConnection();
    explicit LADOConnection(AnsiString description);
    // Closes the connection; queries still bound keep their (closed) back-end connection.
    ~LADOConnection();
    LADOConnection(const LADOConnection&) = delete;
    LADOConnection& operator=(const LADOConnection&) = delete;

    // Stores the description and returns true; while connected, keeps the old one and returns false.
    bool SetConnectionString(AnsiString description);
    AnsiString ConnectionString() const { return m_description; }
    // "MYSQL", "ORACLE", "ODBC" or "ADO" after a successful Open; empty before and after a failed one.
    AnsiString GetDBType() const { return m_dbType; }
    // Kept for callers; not used.
    void SetDLLName(AnsiString name) { m_dllName = std::move(name); }

    // Creates the back end the provider names and connects it, replacing any back end of an earlier
    // Open. An empty description does nothing. On failure the back end made stays in place (Close
    // and the destructor release it) and the error is thrown as "<reason> ConnectionDB Error!".
    void Open();
    // Disconnects the back end while connected; throws "<reason> ConnectionString:<description with
    // the password masked>" when the back end fails to close.
    void Close();
    // False with no back end.
    bool IsConnected();

    // Forwarded to the back end; no effect without one.
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction();

    // The connection's own last error text; when that is empty, the last error of the MySQL or ODBC
    // back end present. Valid until the connection's next call.
    const char* Error();

private:
    friend class LADOQuery;
    LFC_LOCAL std::shared_ptr<lfc::detail::ADOLink> Present() const;
    LFC_LOCAL void Fail(const AnsiString& text);

    std::unique_ptr<lfc::detail::ADOBackEnds> m_backEnds; // never null
    AnsiString m_description;
    AnsiString m_dllName;
    int m_transactionCount = 0; // reset by CommitTrans; nothing raises it
    AnsiString m_error;
    AnsiString m_dbType;
    AnsiString m_errorCopy; // what Error() last returned
};
