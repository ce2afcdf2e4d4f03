// A connection to a data source through the system's ODBC driver manager (ODBC 3 calls).
//
// The driver is named either in a complete connection string or, with the server form of the
// constructor, by a process-wide driver name: the first constructor given a driver sets it, and a
// constructor given none uses it, looking up an installed driver when it is still empty (the first
// installed driver whose name starts with "SQL" and contains "Native", else "SQL Server").
//
// A connection and its queries belong to one thread. Failures throw std::exception whose message is
// the error text in the ANSI code page; the text stays readable through Error(). The password never
// appears in an error text or a log line.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LExport.h"
#include <memory>

class LODBCQuery;
namespace lfc::detail {
struct ODBCConnectionRecord;
} // namespace lfc::detail

class LFC_API LODBCConnection {
public:
    // Builds "Driver={driver};Server=server[;Port=port];Database=database;Uid=user;Pwd=password;
    // MultipleActiveResultSets=True" (a port of 0 or less adds nothing). A value holding ";", "{",
    // "}" or blanks at either end is written in braces, so no value can add keys of its own.
    LODBCConnection(WideString server, WideString database, WideString user, WideString password,
                    WideString driver, int port = 0);
    // Takes a complete connection string unchanged.
    explicit LODBCConnection(WideString connectionString);
    // Rolls back an open transaction and closes.
    ~LODBCConnection();
    LODBCConnection(const LODBCConnection&) = delete;
    LODBCConnection& operator=(const LODBCConnection&) = delete;

    // Connects (4-second connection and login time limits, auto-commit on). Opening an open
    // connection closes it first. Throws on failure, leaving the connection closed.
    void Open();
    // Rolls back an open transaction, disconnects and frees the handles. Statements of queries on
    // this connection become invalid; the queries drop them on their next call.
    void Close();
    bool IsConnected() const;

    // Auto-commit off; CommitTrans and RollbackTrans end the transaction and turn it on again.
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    // True while auto-commit is off; false without a connection.
    bool InTransaction();

    // The last error text.
    WideString Error() const;
    // The connection string with the password's value replaced by "***".
    WideString ConnectionString() const;

private:
    friend class LODBCQuery;
    std::unique_ptr<lfc::detail::ODBCConnectionRecord> m_record;
};
