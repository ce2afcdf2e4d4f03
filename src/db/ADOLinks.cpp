/*
 * Implements the back-end links with one template that forwards every ADOLink operation to a
 * concrete connection object it owns. Each link is built with the password kept as the secret that
 * Mask uses. MaskDescription rewrites a connection description so password values do not appear in
 * messages.
 */
#include "db/ADOLinks.h"

#include "lfc/core/LStringList.h"
#include "lfc/db/ado/LMsADOQuery.h"
#include "lfc/db/mysql/LMyQuery.h"
#include "lfc/db/odbc/LODBCQuery.h"

namespace lfc::detail {
namespace {

// Wraps one back-end connection class whose operations have the shared names.
template <class Connection, class Query>
class Link final : public ADOLink {
public:
    // The secret goes to the base for masking; the remaining arguments construct the owned
    // connection.
    template <class... Args>
    explicit Link(AnsiString secret, Args&&... args)
        : ADOLink(std::move(secret)), m_connection(std::forward<Args>(args)...) {}

    void Open() override { m_connection.Open(); }
    void Close() override { m_connection.Close(); }
    bool IsConnected() override { return m_connection.IsConnected(); }
    void BeginTrans() override { m_connection.BeginTrans(); }
    void CommitTrans() override { m_connection.CommitTrans(); }
    void RollbackTrans() override { m_connection.RollbackTrans(); }
    bool InTransaction() override { return m_connection.InTransaction(); }
    AnsiString Error() override { return AnsiString(m_connection.Error()); }
    std::unique_ptr<LQuery> NewQuery() override { return std::make_unique<Query>(&m_connection); }
    LParameter* ParamByName(LQuery& query, const wchar_t* name) override {
        // query must come from NewQuery of a link with the same back end, as the static_cast
        // assumes.
        return static_cast<Query&>(query).ParamByName(name);
    }

private:
    Connection m_connection;
};

} // namespace

std::shared_ptr<ADOLink> MakeMySQLLink(const AnsiString& host, const AnsiString& user,
                                       const AnsiString& password, const AnsiString& database, int port) {
    // The password is passed twice: first as the masking secret, then as the connection's own
    // argument.
    return std::make_shared<Link<LMyConnection, LMyQuery>>(password, host, user, password, database, port);
}

std::shared_ptr<ADOLink> MakeODBCLink(const AnsiString& server, const AnsiString& database,
                                      const AnsiString& user, const AnsiString& password,
                                      const AnsiString& driver, int port) {
    // ODBC takes wide strings, so each text is converted here; the first password stays narrow as
    // the secret.
    return std::make_shared<Link<LODBCConnection, LODBCQuery>>(
        password, WideString(server), WideString(database), WideString(user), WideString(password),
        WideString(driver), port);
}

std::shared_ptr<ADOLink> MakeEmbeddedLink(const AnsiString& description, const AnsiString& password) {
    return std::make_shared<Link<LMsADOConnection, LMsADOQuery>>(password, description);
}

AnsiString MaskDescription(const AnsiString& description) {
    AnsiString masked;
    std::size_t start = 0;
    // Works piece by piece between semicolons. For "Data Source=x; pwd =abc", the second piece
    // gives the name "PWD" after trimming and upper-casing, so the result is "Data Source=x; pwd
    // =***".
    while (start <= description.size()) {
        std::size_t end = description.find(';', start);
        if (end == std::string::npos) {
            end = description.size();
        }
        AnsiString piece = description.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        AnsiString name = equals == std::string::npos ? AnsiString() : AnsiString(piece.substr(0, equals));
        // A piece with no '=' has an empty name and is copied unchanged, as is the empty piece
        // after a trailing ';'.
        name.erase(0, name.find_first_not_of(' '));
        name = name.Trim().UpperCase();
        if (name == AnsiString("PASSWORD") || name == AnsiString("PWD")) {
            piece = piece.substr(0, equals + 1) + "***";
        }
        if (start > 0) {
            masked += ";";
        }
        masked += piece;
        start = end + 1;
    }
    return masked;
}

} // namespace lfc::detail
