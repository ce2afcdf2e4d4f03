/*
 * Keeps one database connection behind a facade that picks its back end from the Provider pair of
 * a semicolon-separated description: MySQL, ODBC, or the embedded ADO link for anything else. Open
 * drops every earlier back end before making and opening the new one, so Present finds at most
 * one. Transaction calls, IsConnected and InTransaction all go through that one back end. Failures
 * are stored in m_error with the password masked and rethrown as std::runtime_error. Error returns
 * that text or, when it is empty, the MySQL or ODBC back end's own masked error.
 */
#include "lfc/db/LADOConnection.h"

#include "db/ADOLinks.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LStringList.h"

#include <stdexcept>

namespace {

// The description's pairs, one per item.
LStringList SplitDescription(const AnsiString& description) {
    // Splits on ';' without trimming. A trailing ';' or an empty description each yield one empty
    // item, as "a=1;" gives "a=1" and "".
    LStringList pairs;
    const WideString text(description);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L';', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        pairs.Add(WideString(text.substr(start, end - start)));
        start = end + 1;
    }
    return pairs;
}

AnsiString Value(const LStringList& pairs, const wchar_t* name) {
    return AnsiString(pairs.Values(WideString(name)));
}

} // namespace

LADOConnection::LADOConnection() : m_backEnds(std::make_unique<lfc::detail::ADOBackEnds>()) {}

LADOConnection::LADOConnection(AnsiString description)
    : m_backEnds(std::make_unique<lfc::detail::ADOBackEnds>()), m_description(std::move(description)) {}

// Close can throw through Fail; catching here keeps any exception from leaving the destructor.
LADOConnection::~LADOConnection() {
    try {
        Close();
    } catch (const std::exception& e) {
        LogEvent(kLogError, L"LADOConnectionEx::Close", WideString(AnsiString(e.what())));
    } catch (...) {
    }
}

bool LADOConnection::SetConnectionString(AnsiString description) {
    // The description cannot change while a back end is connected; false leaves the old
    // description in place.
    if (IsConnected()) {
        return false;
    }
    m_description = std::move(description);
    return true;
}

std::shared_ptr<lfc::detail::ADOLink> LADOConnection::Present() const {
    if (m_backEnds->mysql) {
        return m_backEnds->mysql;
    }
    if (m_backEnds->odbc) {
        return m_backEnds->odbc;
    }
    return m_backEnds->ado;
}

void LADOConnection::Fail(const AnsiString& text) {
    m_error = text;
    throw std::runtime_error(text);
}

void LADOConnection::Open() {
    m_error.clear();
    // With no description nothing is closed or opened, and any earlier back end stays.
    if (m_description.empty()) {
        return;
    }
    const LStringList pairs = SplitDescription(m_description);
    const AnsiString provider = Value(pairs, L"Provider").UpperCase();
    // Read before the try, so both the catch and the new link can mask it.
    const AnsiString password = Value(pairs, L"Password");
    // A back end of an earlier Open is closed and released here, so exactly one remains.
    auto drop = [](std::shared_ptr<lfc::detail::ADOLink>& link) {
        if (link) {
            try {
                link->Close();
            } catch (...) {
            }
            link.reset();
        }
    };
    drop(m_backEnds->mysql);
    drop(m_backEnds->odbc);
    drop(m_backEnds->ado);
    m_dbType.clear(); // set again once the new back end is open
    try {
        const AnsiString host = Value(pairs, L"Data Source");
        const AnsiString database = Value(pairs, L"Initial Catalog");
        const AnsiString user = Value(pairs, L"User ID");
        const AnsiString portText = Value(pairs, L"Port");
        const int port = portText.empty() ? 0 : portText.ToInt();
        // The tests run in this order on the upper-cased provider, so a provider naming both MYSQL
        // and ODBC gets the MySQL link.
        if (provider.ContainsStr("MYSQL")) {
            m_backEnds->mysql = lfc::detail::MakeMySQLLink(host, user, password, database, port);
            m_backEnds->mysql->Open();
            m_dbType = "MYSQL";
        } else if (provider.ContainsStr("ORACLE")) {
            // Only the type is recorded. No back end is made, so IsConnected stays false and
            // forwarded calls do nothing.
            m_dbType = "ORACLE";
        } else if (provider.ContainsStr("ODBC")) {
            m_backEnds->odbc =
                lfc::detail::MakeODBCLink(host, database, user, password, Value(pairs, L"Driver"), port);
            m_backEnds->odbc->Open();
            m_dbType = "ODBC";
        } else {
            m_backEnds->ado = lfc::detail::MakeEmbeddedLink(m_description, password);
            m_backEnds->ado->Open();
            m_dbType = "ADO";
        }
    } catch (const std::exception& e) {
        m_error = lfc::detail::MaskSecret(AnsiString(e.what()), password) + " ConnectionDB Error!";
        LogEvent(kLogError, L"LADOConnection", WideString(m_error));
        throw std::runtime_error(m_error);
    } catch (...) {
        m_error = "ConnectionDB Error! ";
        LogEvent(kLogError, L"LADOConnection", WideString(m_error));
        throw std::runtime_error(m_error);
    }
}

void LADOConnection::Close() {
    if (IsConnected()) {
        try {
            for (auto* link : {&m_backEnds->mysql, &m_backEnds->odbc, &m_backEnds->ado}) {
                if (*link) {
                    (*link)->Close();
                }
            }
        } catch (const std::exception& e) {
            const std::shared_ptr<lfc::detail::ADOLink> link = Present();
            const AnsiString reason(e.what());
            // Fail throws, so m_error keeps the masked reason and the clear below is skipped. An
            // unknown exception is only logged, and m_error is then cleared.
            Fail((link ? link->Mask(reason) : reason) +
                 " ConnectionString:" + lfc::detail::MaskDescription(m_description));
        } catch (...) {
            LogEvent(kLogError, L"LADOConnectionEx::Close", L"Unknown exception error");
        }
    }
    m_error.clear();
}

bool LADOConnection::IsConnected() {
    const std::shared_ptr<lfc::detail::ADOLink> link = Present();
    return link && link->IsConnected();
}

namespace {

// Clears the error and does nothing without a back end. A standard exception is rethrown as
// runtime_error with the password masked; other exceptions pass through unchanged.
template <class Operation>
void Forward(const std::shared_ptr<lfc::detail::ADOLink>& link, AnsiString& error, Operation operation) {
    error.clear();
    if (!link) {
        return;
    }
    try {
        operation(*link);
    } catch (const std::exception& e) {
        error = link->Mask(AnsiString(e.what()));
        throw std::runtime_error(error);
    }
}

} // namespace

void LADOConnection::BeginTrans() {
    Forward(Present(), m_error, [](lfc::detail::ADOLink& link) { link.BeginTrans(); });
}

void LADOConnection::CommitTrans() {
    // Reset before the commit, so the count is 0 even when the commit throws.
    m_transactionCount = 0;
    Forward(Present(), m_error, [](lfc::detail::ADOLink& link) { link.CommitTrans(); });
}

void LADOConnection::RollbackTrans() {
    Forward(Present(), m_error, [](lfc::detail::ADOLink& link) { link.RollbackTrans(); });
}

bool LADOConnection::InTransaction() {
    const std::shared_ptr<lfc::detail::ADOLink> link = Present();
    return link && link->InTransaction();
}

// The returned pointer stays valid until the next call, which overwrites m_errorCopy.
const char* LADOConnection::Error() {
    m_errorCopy = m_error;
    if (m_error.empty()) {
        if (m_backEnds->mysql) {
            m_errorCopy = m_backEnds->mysql->Mask(m_backEnds->mysql->Error());
        } else if (m_backEnds->odbc) {
            m_errorCopy = m_backEnds->odbc->Mask(m_backEnds->odbc->Error());
        }
    }
    return m_errorCopy.c_str();
}
