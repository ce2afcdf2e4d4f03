// A connection to a MySQL or MariaDB server through the MySQL client library, with prepared
// statements run by LMyQuery.
//
// Open connects over TCP (host and port; no socket, no client flags) and sets the connection's
// character set to UTF-8 (four-byte sequences included), so every Unicode character travels. Connect
// waits at most 4 seconds; a read or write on the connection waits at most 60 seconds.
//
// A connection and its queries belong to one thread. Failures throw std::exception whose message is
// the error text; the text stays readable through Error(). The password never appears in an error
// text or a log line.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LExport.h"
#include <memory>

class LMyQuery;
namespace lfc::detail {
struct MyConnectionRecord;
} // namespace lfc::detail

class LFC_API LMyConnection {
public:
    // Keeps the settings; the client library's connection object is made here, the connection by Open.
    // A port of 0 means the client library's default port.
    LMyConnection(AnsiString host, AnsiString user, AnsiString password, AnsiString database, int port);
    // Closes.
    ~LMyConnection();
    LMyConnection(const LMyConnection&) = delete;
    LMyConnection& operator=(const LMyConnection&) = delete;

    // Connects. Opening an open connection closes it first. Throws "mysql_real_connect() failed:" or
    // "mysql_set_character_set() failed:" followed by the client library's reason, leaving the
    // connection closed.
    void Open();
    // Disconnects; statements of queries on this connection become invalid and the queries drop them
    // on their next call. An open transaction ends with the connection (the server rolls it back).
    void Close();
    bool IsConnected() const;

    // "BEGIN", "COMMIT" and "ROLLBACK" on the connection; none of them does anything while closed.
    // A failing statement throws the server's text.
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    // Connected and inside BeginTrans .. CommitTrans/RollbackTrans.
    bool InTransaction() const;

    // The last error text in the ANSI code page.
    AnsiString Error() const;

private:
    friend class LMyQuery;
    std::unique_ptr<lfc::detail::MyConnectionRecord> m_record;
};
