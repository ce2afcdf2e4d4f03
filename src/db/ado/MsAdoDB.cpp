// The embedded back end over the SQLite engine (being built: every operation still throws).
#include "db/ado/ADORecords.h"
#include "lfc/db/ado/LMsADOQuery.h"
#include <stdexcept>

namespace {
[[noreturn]] void NotYet() {
    throw std::runtime_error("the embedded database back end is not implemented yet");
}
} // namespace

LMsADOConnection::LMsADOConnection(AnsiString connectionString)
    : m_record(std::make_unique<lfc::detail::ADOConnectionRecord>()) {
    m_record->description = connectionString;
}
LMsADOConnection::~LMsADOConnection() = default;
void LMsADOConnection::Open() {
    NotYet();
}
void LMsADOConnection::Close() {}
bool LMsADOConnection::IsConnected() const {
    return m_record->db != nullptr;
}
int LMsADOConnection::BeginTrans() {
    NotYet();
}
void LMsADOConnection::CommitTrans() {
    NotYet();
}
void LMsADOConnection::RollbackTrans() {
    NotYet();
}
int LMsADOConnection::TransLevel() const {
    return m_record->level;
}
WideString LMsADOConnection::Error() const {
    return m_record->error;
}

LMsADOField::LMsADOField(lfc::detail::ADOQueryRecord* record) : m_record(record) {}
LMsADOField::~LMsADOField() = default;
int LMsADOField::Size() {
    NotYet();
}
int LMsADOField::NumericScale() {
    NotYet();
}
int LMsADOField::DefinedSize() {
    NotYet();
}
void LMsADOField::GetBlobData(void*, int) {
    NotYet();
}
void LMsADOField::SaveToStream(LStream&) {
    NotYet();
}
bool LMsADOField::AsBoolean() {
    NotYet();
}
LDateTime LMsADOField::AsDateTime() {
    NotYet();
}
double LMsADOField::AsFloat() {
    NotYet();
}
int LMsADOField::AsInteger() {
    NotYet();
}
long long LMsADOField::AsBigInt() {
    NotYet();
}
WideString LMsADOField::AsString() {
    NotYet();
}
WideString LMsADOField::Name() {
    NotYet();
}
int LMsADOField::Type() {
    NotYet();
}
LVariant LMsADOField::Value() {
    NotYet();
}

LMsADOParameter::LMsADOParameter(lfc::detail::ADOQueryRecord* record) : m_record(record) {}
LMsADOParameter::~LMsADOParameter() = default;
void LMsADOParameter::SetBlobData(void*, int) {
    NotYet();
}
void LMsADOParameter::LoadFromStream(LStream&) {
    NotYet();
}
void LMsADOParameter::AsBoolean(bool) {
    NotYet();
}
void LMsADOParameter::AsDateTime(LDateTime) {
    NotYet();
}
void LMsADOParameter::AsFloat(double) {
    NotYet();
}
void LMsADOParameter::AsInteger(int) {
    NotYet();
}
void LMsADOParameter::AsString(WideString) {
    NotYet();
}
void LMsADOParameter::AsBigInt(long long) {
    NotYet();
}
WideString LMsADOParameter::Name() {
    NotYet();
}
void LMsADOParameter::Clear() {
    NotYet();
}

LMsADOQuery::LMsADOQuery()
    : LQuery(ldtADO), m_record(std::make_unique<lfc::detail::ADOQueryRecord>()),
      m_field(new LMsADOField(m_record.get())), m_parameter(new LMsADOParameter(m_record.get())) {}
LMsADOQuery::LMsADOQuery(LMsADOConnection* connection) : LMsADOQuery() {
    m_record->connection = connection;
}
LMsADOQuery::~LMsADOQuery() {
    if (m_record->statement != nullptr) {
        sqlite3_finalize(m_record->statement);
    }
}
void LMsADOQuery::SetConnection(LMsADOConnection* connection) {
    m_record->connection = connection;
}
LMsADOConnection* LMsADOQuery::Connection() const {
    return m_record->connection;
}
bool LMsADOQuery::Active() {
    return m_record->active;
}
int LMsADOQuery::ParamCount() {
    return static_cast<int>(m_record->params.size());
}
LParameter* LMsADOQuery::ParamByName(WideString) {
    NotYet();
}
int LMsADOQuery::FieldCount() {
    return static_cast<int>(m_record->columns.size());
}
LField* LMsADOQuery::Fields(int) {
    NotYet();
}
LField* LMsADOQuery::FieldByName(WideString) {
    NotYet();
}
bool LMsADOQuery::IsBof() {
    NotYet();
}
bool LMsADOQuery::IsEof() {
    NotYet();
}
void LMsADOQuery::Next() {
    NotYet();
}
void LMsADOQuery::Prior() {
    NotYet();
}
void LMsADOQuery::First() {
    NotYet();
}
void LMsADOQuery::Last() {
    NotYet();
}
void LMsADOQuery::MoveBy(int) {
    NotYet();
}
void LMsADOQuery::Close() {
    m_record->active = false;
}
const char* LMsADOQuery::Error() {
    return "";
}
void LMsADOQuery::SetCommandTimeout(unsigned int seconds) {
    m_record->timeout = seconds;
}
void LMsADOQuery::Open() {
    NotYet();
}
int LMsADOQuery::ExecSQL() {
    NotYet();
}
int LMsADOQuery::RowsAffected() const {
    return m_record->rowsAffected;
}
void LMsADOQuery::Run(bool) {
    NotYet();
}
