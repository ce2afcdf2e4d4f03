// The back-end connections behind LADOConnection, each behind one interface so the facade names no
// back-end class. A link is shared by the facade and the queries bound to it: a back-end query keeps
// a raw pointer to its back-end connection, which therefore lives as long as any of them.
#pragma once
#include "db/MaskSecret.h"
#include "lfc/core/AnsiString.h"
#include "lfc/db/LQuery.h"
#include <memory>

namespace lfc::detail {

class ADOLink {
public:
    explicit ADOLink(AnsiString secret) : m_secret(std::move(secret)) {}
    virtual ~ADOLink() = default;
    ADOLink(const ADOLink&) = delete;
    ADOLink& operator=(const ADOLink&) = delete;

    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool IsConnected() = 0;
    virtual void BeginTrans() = 0;
    virtual void CommitTrans() = 0;
    virtual void RollbackTrans() = 0;
    virtual bool InTransaction() = 0;
    // The back end's last error text ("" for a back end that keeps none for the facade).
    virtual AnsiString Error() = 0;
    // A new query on this connection.
    virtual std::unique_ptr<LQuery> NewQuery() = 0;
    // query (made by NewQuery of this link) with the named parameter selected, as its ParamByName
    // gives it; back ends that take the name without a copy are called without one.
    virtual LParameter* ParamByName(LQuery& query, const wchar_t* name) = 0;

    // text with every occurrence of the password replaced by "***".
    AnsiString Mask(const AnsiString& text) const { return MaskSecret(text, m_secret); }

private:
    const AnsiString m_secret;
};

// The back ends of one LADOConnection; at most one is set after Open.
struct ADOBackEnds {
    std::shared_ptr<ADOLink> mysql;
    std::shared_ptr<ADOLink> odbc;
    std::shared_ptr<ADOLink> ado;
};

// The back-end connections, not yet opened.
std::shared_ptr<ADOLink> MakeMySQLLink(const AnsiString& host, const AnsiString& user,
                                       const AnsiString& password, const AnsiString& database, int port);
std::shared_ptr<ADOLink> MakeODBCLink(const AnsiString& server, const AnsiString& database,
                                      const AnsiString& user, const AnsiString& password,
                                      const AnsiString& driver, int port);
std::shared_ptr<ADOLink> MakeEmbeddedLink(const AnsiString& description, const AnsiString& password);

// The description with the value of its Password pair replaced by "***".
AnsiString MaskDescription(const AnsiString& description);

} // namespace lfc::detail
