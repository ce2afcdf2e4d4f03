// LMyConnection: connecting, the character set, transactions and the error text.
#include "db/MaskSecret.h"
#include "db/mysql/MyRecords.h"
#include "lfc/core/CodePage.h"
#include "lfc/db/mysql/LMyConnection.h"
#include <mutex>
#include <stdexcept>

using lfc::detail::MyConnectionRecord;

namespace {

constexpr unsigned int kConnectTimeoutSeconds = 4;
constexpr unsigned int kReadWriteTimeoutSeconds = 60;

// The client library's text (UTF-8) in the ANSI code page.
AnsiString ClientText(const char* text) {
    // A null text gives an empty string.
    return AnsiString(lfc::detail::FromMyText(text, text ? std::char_traits<char>::length(text) : 0));
}

[[noreturn]] void Fail(MyConnectionRecord& r, const AnsiString& text) {
    // The password is masked out of the message before it is stored and thrown.
    const AnsiString masked = lfc::detail::MaskSecret(text, r.password);
    r.error = masked;
    throw std::runtime_error(masked);
}

void MakeObject(MyConnectionRecord& r) {
    // An existing client object is reused.
    if (r.object != nullptr) {
        return;
    }
    // The client library's global set-up is not safe to run from two threads at once.
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
    // A null result means the client object could not be allocated, reported as bad_alloc.
    r.object = mysql_init(nullptr);
    if (r.object == nullptr) {
        throw std::bad_alloc();
    }
    unsigned int connectTimeout = kConnectTimeoutSeconds;
    unsigned int ioTimeout = kReadWriteTimeoutSeconds;
    unsigned int localInfile = 0;
    // Options must be set before connecting: 4 seconds to connect, 60 for each read or write.
    mysql_optionsv(r.object, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_optionsv(r.object, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    mysql_optionsv(r.object, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
    // A server must never be able to read the client's files.
    mysql_optionsv(r.object, MYSQL_OPT_LOCAL_INFILE, &localInfile);
}

void RunStatement(MyConnectionRecord& r, const char* statement) {
    if (mysql_query(r.handle, statement) != 0) {
        Fail(r, ClientText(mysql_error(r.handle)));
    }
}

} // namespace

LMyConnection::LMyConnection(AnsiString host, AnsiString user, AnsiString password, AnsiString database,
                             int port)
    : m_record(std::make_unique<MyConnectionRecord>()) {
    auto& r = *m_record;
    r.host = host;
    r.user = user;
    r.password = password;
    r.database = database;
    r.port = port;
    MakeObject(r);
}

LMyConnection::~LMyConnection() {
    Close();
}

void LMyConnection::Open() {
    auto& r = *m_record;
    // Each Open starts from a fresh client object.
    Close();
    MakeObject(r);
    // Port 0 lets the client library use its default port.
    const unsigned int port = r.port > 0 ? static_cast<unsigned int>(r.port) : 0;
    r.handle = mysql_real_connect(r.object, r.host.c_str(), r.user.c_str(), r.password.c_str(),
                                  r.database.empty() ? nullptr : r.database.c_str(), port, nullptr, 0);
    if (r.handle == nullptr) {
        const AnsiString text =
            AnsiString("mysql_real_connect() failed:") + ClientText(mysql_error(r.object));
        Close();
        Fail(r, text);
    }
    // Four-byte UTF-8, so that characters beyond the Basic Multilingual Plane travel.
    if (mysql_set_character_set(r.handle, "utf8mb4") != 0) {
        const AnsiString text =
            AnsiString("mysql_set_character_set() failed:") + ClientText(mysql_error(r.handle));
        Close();
        Fail(r, text);
    }
}

void LMyConnection::Close() {
    auto& r = *m_record;
    if (r.object != nullptr) {
        // On success, mysql_real_connect returns the same object, so closing it frees the
        // connection and handle is only cleared.
        mysql_close(r.object);
        r.object = nullptr;
    }
    if (r.handle != nullptr) {
        r.handle = nullptr;
        // The epoch moves only when a connection was actually open.
        ++r.epoch;
    }
    r.inTransaction = false;
}

bool LMyConnection::IsConnected() const {
    return m_record->handle != nullptr;
}

void LMyConnection::BeginTrans() {
    auto& r = *m_record;
    // Without a connection, the transaction calls do nothing and raise no error.
    if (r.handle == nullptr) {
        return;
    }
    RunStatement(r, "BEGIN");
    r.inTransaction = true;
}

void LMyConnection::CommitTrans() {
    auto& r = *m_record;
    if (r.handle == nullptr) {
        return;
    }
    // The flag is cleared first, so a failing COMMIT still leaves InTransaction false.
    r.inTransaction = false;
    RunStatement(r, "COMMIT");
}

void LMyConnection::RollbackTrans() {
    auto& r = *m_record;
    if (r.handle == nullptr) {
        return;
    }
    r.inTransaction = false;
    RunStatement(r, "ROLLBACK");
}

bool LMyConnection::InTransaction() const {
    return m_record->handle != nullptr && m_record->inTransaction;
}

AnsiString LMyConnection::Error() const {
    return m_record->error;
}
