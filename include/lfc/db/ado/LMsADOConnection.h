// A connection of the embedded back end: one database of the SQLite engine, chosen by a connection
// description of ";"-separated name=value pairs (names in any case). "Provider=SQLITE;Data
// Source=FILE" opens the database file FILE and creates it when it is missing; FILE ":memory:" is a
// private database in memory that lives until Close. FILE goes to the engine as it is, so a "file:"
// URI is read as one. Any other provider fails Open with an error that names the provider.
//
// Transactions nest: BeginTrans at level 0 starts a transaction, inside one it starts a savepoint, and
// returns the new level. CommitTrans and RollbackTrans end the innermost one and lower the level by
// one (committing at level 1 commits the transaction). RollbackTrans at level 0 does nothing; Close
// rolls back whatever is open.
//
// A connection and its queries belong to one thread. Failures throw std::runtime_error whose message
// is the error text in the ANSI code page; the last one stays readable through Error(). Of the
// description only the provider and the file name ever appear in an error text or a log line.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LExport.h"
#include <memory>

class LMsADOQuery;
namespace lfc::detail {
struct ADOConnectionRecord;
} // namespace lfc::detail

class LFC_API LMsADOConnection {
public:
    // Keeps the description (ANSI code page); nothing is opened yet.
    explicit LMsADOConnection(AnsiString connectionString);
    // Rolls back an open transaction and closes.
    ~LMsADOConnection();
    LMsADOConnection(const LMsADOConnection&) = delete;
    LMsADOConnection& operator=(const LMsADOConnection&) = delete;

    // Does nothing while open. Throws on failure (unknown provider, no file name, a file that cannot be
    // opened or is not a database), leaving the connection closed.
    void Open();
    // Rolls back what is open and closes. Prepared statements of queries on this connection are
    // released by the queries on their next call or destruction.
    void Close();
    bool IsConnected() const;

    // Each returns or leaves the nesting level described above. Throws without a connection or when
    // the engine refuses; the level is then unchanged.
    int BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    // The nesting level: 0 outside a transaction.
    int TransLevel() const;
    bool InTransaction() const { return TransLevel() > 0; }

    // The last error text.
    WideString Error() const;

private:
    friend class LMsADOQuery;
    std::unique_ptr<lfc::detail::ADOConnectionRecord> m_record;
};
