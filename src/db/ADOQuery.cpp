/*
 * A facade query that runs a statement through a back-end LQuery made from its connection's link
 * and, for some back-end types, copies the result into an LCDBField cache once it is open.
 * SetConnection has to run before Open or ExecSQL can work: it closes the current state and builds
 * the back end, or leaves none when the link is absent. While m_cache exists, field access,
 * navigation, sort, filter, locate and row editing use the cache; without it, navigation and
 * fields go to the back end and the cache-only calls do nothing. Failures are stored in m_error
 * and thrown as std::runtime_error.
 */
#include "lfc/db/LADOQuery.h"

#include "db/ADOLinks.h"
#include "lfc/core/LLogger.h"
#include "lfc/db/LADOConnection.h"
#include "lfc/db/ado/LMsADOQuery.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace {

// Gives the back-end query the facade's statement; a statement that is already the same is left as
// it is (no copy).
void HandOnSQL(const LStringList& from, LStringList& to) {
    // The statement is copied only when the stamps differ and the contents differ too: equal
    // stamps, or different stamps over equal text, leave the back end's list untouched.
    if (to.Stamp() != from.Stamp() && !to.SameAs(from)) {
        to = from;
    }
}

} // namespace

LADOQuery::LADOQuery() : LQuery(kFacadeType) {}

LADOQuery::LADOQuery(LADOConnection* connection) : LQuery(kFacadeType) {
    // A null connection is refused at once, with the message kept in m_error for Error() before it
    // is thrown.
    if (connection == nullptr) {
        m_error = "LADOConnectionEx is NULL!";
        throw std::runtime_error(m_error);
    }
    SetConnection(connection);
}

LADOQuery::~LADOQuery() {
    // A destructor must not throw: a failure from Release is logged when it is a std::exception
    // and is dropped otherwise.
    try {
        Release();
    } catch (const std::exception& e) {
        LogEvent(kLogError, L"LADOQueryEx::~LADOQueryEx", WideString(AnsiString(e.what())));
    } catch (...) {
    }
}

void LADOQuery::Release() {
    // Closing is attempted first, and any failure is held here so that the error text, the cache
    // and the statement are still cleared before it propagates.
    std::exception_ptr failure;
    if (m_query) {
        try {
            m_query->Close();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    m_error.clear();
    m_cache.reset();
    SQL.Clear();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void LADOQuery::SetConnection(LADOConnection* connection) {
    // The old cache and statement are dropped first, so nothing read through the previous
    // connection is carried over to the new one.
    Close();
    m_connection = connection;
    // The connection's type is kept so that NoBackEnd can name it when the link turns out to be
    // missing.
    m_boundType = connection ? connection->GetDBType() : AnsiString();
    std::shared_ptr<lfc::detail::ADOLink> link = connection ? connection->Present() : nullptr;
    if (!link) {
        m_query.reset();
        m_link.reset();
        return;
    }
    std::unique_ptr<LQuery> query = link->NewQuery();
    // The stored timeout is applied to the new back end, so a timeout set before binding still
    // takes effect.
    query->SetCommandTimeout(static_cast<unsigned int>(m_commandTimeout));
    m_query = std::move(query); // the previous back-end query goes before its connection may
    m_link = std::move(link);
}

int LADOQuery::BackEndType() const {
    return m_query ? m_query->DatabaseType() : kFacadeType;
}

void LADOQuery::SetCommandTimeout(int seconds) {
    // Negative timeouts are clamped to 0.
    m_commandTimeout = seconds < 0 ? 0 : seconds;
    if (m_query) {
        m_query->SetCommandTimeout(static_cast<unsigned int>(m_commandTimeout));
    }
}

void LADOQuery::SetCommandTimeout(unsigned int seconds) {
    // Values above INT_MAX are clamped before the int overload sees them, so 4294967295 becomes
    // 2147483647 rather than a negative number.
    SetCommandTimeout(static_cast<int>(std::min(seconds, 0x7fffffffu)));
}

// Always throws. With a bound type of, say, "X", the message ends with ", or has none (type X).".
void LADOQuery::NoBackEnd() {
    m_error = "The query has no database back end: its connection was not open when the query was bound to "
              "it";
    if (!m_boundType.empty()) {
        m_error += ", or has none (type " + m_boundType + ")";
    }
    m_error += ".";
    throw std::runtime_error(m_error);
}

void LADOQuery::Rethrow(bool standard, const char* what) {
    // The statement that failed is logged as a warning, and the message is passed through the
    // link's Mask when a link exists. This always throws.
    if (m_query) {
        LogEvent(kLogWarning, L"LADOQueryEx::Open", m_query->SQL.Text());
    }
    const AnsiString text = standard ? AnsiString(what) : AnsiString("Unknown exception error");
    m_error = m_link ? m_link->Mask(text) : text;
    throw std::runtime_error(m_error);
}

void LADOQuery::Cache() {
    // A no-op when a cache already exists. The rows come from the back end, or from this object
    // when there is none. The cache is assigned only after Load succeeds, so a failed load leaves
    // m_cache empty, and the back end's error text, or a fixed text, is thrown.
    if (m_cache) {
        return;
    }
    auto cache = std::make_unique<LCDBField>();
    if (!cache->Load(m_query ? *m_query : static_cast<LQuery&>(*this))) {
        AnsiString reason(m_query ? m_query->Error() : "");
        if (reason.empty()) {
            reason = "The rows of the result could not be read.";
        }
        throw std::runtime_error(reason);
    }
    m_cache = std::move(cache);
}

void LADOQuery::Open() {
    // Unlike ExecSQL, a missing connection is an error here.
    if (m_connection == nullptr) {
        m_error = "FConnection is null";
        throw std::runtime_error(m_error);
    }
    if (!m_query) {
        NoBackEnd();
    }
    try {
        switch (m_query->DatabaseType()) {
        // For these types the result stays in the back end: no cache is made and the facade keeps
        // its statement.
        case 1:
        case ldtMySQL:
            HandOnSQL(SQL, m_query->SQL);
            m_query->Open();
            break;
        case ldtODBC:
            // The old cache goes before the new statement opens, so that Cache loads the new rows
            // instead of returning early. The statement is cleared only after all rows have been
            // copied.
            m_cache.reset();
            HandOnSQL(SQL, m_query->SQL);
            m_query->Open();
            Cache();
            SQL.Clear();
            break;
        case ldtADO:
            // No cache is made; the facade's statement is still cleared after a successful open.
            m_cache.reset();
            HandOnSQL(SQL, m_query->SQL);
            m_query->Open();
            SQL.Clear();
            break;
        default:
            // Other back-end types do nothing and raise no error.
            break;
        }
    } catch (const std::exception& e) {
        Rethrow(true, e.what());
    } catch (...) {
        Rethrow(false, nullptr);
    }
}

int LADOQuery::ExecSQL() {
    // With no connection, this logs and returns 0 rather than throwing.
    if (m_connection == nullptr) {
        LogEvent(kLogError, L"LADOQueryEx::ExecSQL", L"Unknown exception error");
        return 0;
    }
    if (!m_query) {
        NoBackEnd();
    }
    const int type = m_query->DatabaseType();
    if (type == ldtMySQL && GetLogDebugLevel(kDebugNormal)) {
        LogEvent(kLogInformation, L"LADOQueryEx::Open TranslateSql->", SQL.Text());
    }
    // Types outside 0..3 return 0 without running the statement.
    if (type < 0 || type > 3) {
        return 0;
    }
    try {
        HandOnSQL(SQL, m_query->SQL);
        if (type == ldtADO) {
            // The qualified call selects LMsADOQuery's own ExecSQL and skips virtual dispatch. The
            // cast relies on ldtADO being the embedded back end's type.
            return static_cast<LMsADOQuery&>(*m_query).LMsADOQuery::ExecSQL();
        }
        return m_query->ExecSQL();
    } catch (const std::exception& e) {
        // Rethrow always throws, so execution never continues past these handlers.
        Rethrow(true, e.what());
    } catch (...) {
        Rethrow(false, nullptr);
    }
}

void LADOQuery::DeleteParam(WideString name) {
    DeleteParam(AnsiString(name));
}

void LADOQuery::DeleteParam(AnsiString name) {
    if (m_query) {
        m_query->DeleteParam(name);
    }
}

bool LADOQuery::Active() {
    return m_query && m_query->Active();
}

int LADOQuery::ParamCount() {
    return m_query ? m_query->ParamCount() : 0;
}

LParameter* LADOQuery::ParamByName(WideString name) {
    if (!m_query) {
        NoBackEnd();
    }
    return m_query->ParamByName(std::move(name));
}

LParameter* LADOQuery::ParamByName(const wchar_t* name) {
    if (!m_query) {
        NoBackEnd();
    }
    // A null name is passed on as an empty string to the other back ends, through the link.
    if (m_query->DatabaseType() == ldtADO) {
        // Only the embedded back end's query has that type: it is called without the link's hop.
        return static_cast<LMsADOQuery&>(*m_query).ParamByName(name);
    }
    return m_link->ParamByName(*m_query, name != nullptr ? name : L"");
}

int LADOQuery::FieldCount() {
    if (m_cache) {
        // With a cache, the column count comes from the cache.
        return m_cache->MaxCol();
    }
    return m_query ? m_query->FieldCount() : 0;
}

LField* LADOQuery::Fields(int index) {
    if (m_cache) {
        // The cache itself is returned as the field after its column is moved. Every LField
        // pointer obtained this way is the same object, so a later Fields or FieldByName call
        // changes what an earlier pointer reads.
        m_cache->SetCol(index);
        return m_cache.get();
    }
    if (!m_query) {
        NoBackEnd();
    }
    return m_query->Fields(index);
}

LField* LADOQuery::FieldByName(WideString name) {
    if (m_cache) {
        m_cache->SetCol(AnsiString(name));
        return m_cache.get();
    }
    if (!m_query) {
        NoBackEnd();
    }
    return m_query->FieldByName(std::move(name));
}

bool LADOQuery::IsBof() {
    if (m_cache) {
        // The cache's row is -1 before the first row. With no back end and no cache, both IsBof
        // and IsEof are true.
        return m_cache->Row() < 0;
    }
    return !m_query || m_query->IsBof();
}

bool LADOQuery::IsEof() {
    if (m_cache) {
        // With 3 rows, row 3 is EOF. An empty cache is always EOF.
        const int rows = m_cache->MaxRow();
        return rows == 0 || m_cache->Row() >= rows;
    }
    return !m_query || m_query->IsEof();
}

void LADOQuery::Next() {
    if (m_cache) {
        m_cache->ChangeRow(1);
    } else if (m_query) {
        m_query->Next();
    }
}

void LADOQuery::Prior() {
    if (m_cache) {
        m_cache->ChangeRow(-1);
    } else if (m_query) {
        m_query->Prior();
    }
}

void LADOQuery::First() {
    if (m_cache) {
        m_cache->SetRow(0);
    } else if (m_query) {
        m_query->First();
    }
}

void LADOQuery::Last() {
    if (m_cache) {
        // On an empty cache this sets row -1.
        m_cache->SetRow(m_cache->MaxRow() - 1);
    } else if (m_query) {
        m_query->Last();
    }
}

void LADOQuery::MoveBy(int distance) {
    if (m_cache) {
        m_cache->ChangeRow(distance);
    } else if (m_query) {
        m_query->MoveBy(distance);
    }
}

void LADOQuery::Close() {
    Release();
}

int LADOQuery::Execute(int options) {
    // With no back end, this falls back to LQuery's own Execute.
    return m_query ? m_query->Execute(options) : LQuery::Execute(options);
}

bool LADOQuery::Locate(WideString fields, WideString values, LLocateOptions options) {
    // Locate works only on a cache and returns false without one.
    return m_cache && m_cache->Locate(AnsiString(fields), AnsiString(values), options);
}

void LADOQuery::SetSort(WideString sort) {
    if (m_cache) {
        m_cache->SetSort(AnsiString(sort));
    }
}

WideString LADOQuery::Sort() {
    return m_cache ? WideString(m_cache->Sort()) : WideString();
}

void LADOQuery::SetFilter(WideString filter) {
    if (m_cache) {
        m_cache->SetFilter(AnsiString(filter));
    }
}

WideString LADOQuery::Filter() {
    return m_cache ? WideString(m_cache->Filter()) : WideString();
}

void LADOQuery::SetFiltered(bool filtered) {
    if (m_cache) {
        m_cache->SetFiltered(filtered);
    }
}

bool LADOQuery::Filtered() {
    return m_cache && m_cache->Filtered();
}

void LADOQuery::Delete() {
    if (m_cache) {
        m_cache->Delete();
    }
}

void LADOQuery::Insert() {
    if (m_cache) {
        m_cache->Insert();
    }
}

void LADOQuery::Append() {
    if (m_cache) {
        m_cache->Append();
    }
}

void LADOQuery::AddField(WideString name, int type, int size) {
    if (m_cache) {
        m_cache->AddField(AnsiString(name), type, size);
    }
}

int LADOQuery::RecordCount() {
    // Counts only cached rows: 0 without a cache, even when the back end has rows.
    return m_cache ? m_cache->MaxRow() : 0;
}

void LADOQuery::SetRecNo(int recNo) {
    if (!m_cache) {
        return;
    }
    const int rows = m_cache->MaxRow();
    // Clamped to the rows: with 5 rows, 9 becomes 4 and -2 becomes 0. On an empty cache, a
    // non-negative number gives -1.
    m_cache->SetRow(recNo < 0 ? 0 : recNo >= rows ? rows - 1 : recNo);
}

int LADOQuery::GetRecNo() {
    return m_cache ? m_cache->Row() : -1;
}

const char* LADOQuery::Error() {
    // The pointer stays valid only until m_error next changes.
    return m_error.c_str();
}

int LADOQuery::ErrorCode() {
    return m_query ? m_query->ErrorCode() : 0;
}

bool LADOQuery::Ping() {
    // Without a back end this reports true.
    return m_query ? m_query->Ping() : true;
}
