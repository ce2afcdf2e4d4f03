// LMyQuery: prepared statements, named parameters, the stored result and the free cursor.
#include "db/mysql/MyRecords.h"
#include "lfc/db/mysql/LMyQuery.h"
#include <stdexcept>

namespace {
[[noreturn]] void NotYet() {
    throw std::logic_error("not implemented");
}
} // namespace

LMyQuery::LMyQuery()
    : LQuery(ldtMySQL), m_params(new LMyParameter()), m_fields(new LMyField()),
      m_statement(std::make_unique<lfc::detail::MyStatement>()) {}

LMyQuery::LMyQuery(LMyConnection* connection) : LMyQuery() {
    m_connection = connection;
}

LMyQuery::~LMyQuery() = default;

void LMyQuery::SetConnection(LMyConnection* connection) {
    m_connection = connection;
}

bool LMyQuery::Active() {
    return false;
}
int LMyQuery::ParamCount() {
    return 0;
}
LParameter* LMyQuery::ParamByName(WideString) {
    return m_params.get();
}
int LMyQuery::FieldCount() {
    return 0;
}
LField* LMyQuery::Fields(int) {
    return m_fields.get();
}
LField* LMyQuery::FieldByName(WideString) {
    return m_fields.get();
}
bool LMyQuery::IsBof() {
    return true;
}
bool LMyQuery::IsEof() {
    return true;
}
void LMyQuery::Next() {}
void LMyQuery::Prior() {}
void LMyQuery::First() {}
void LMyQuery::Last() {}
void LMyQuery::MoveBy(int) {}
void LMyQuery::Close() {}
int LMyQuery::RecordCount() {
    return 0;
}
const char* LMyQuery::Error() {
    return m_error.c_str();
}
void LMyQuery::Open() {
    NotYet();
}
int LMyQuery::ExecSQL() {
    NotYet();
}
void LMyQuery::Process() {
    NotYet();
}
void LMyQuery::ErrorMsg(AnsiString api, AnsiString detail) {
    m_error = api + " failed:" + detail;
    throw std::runtime_error(m_error);
}
void LMyQuery::MySQL_fetch_blob() {
    NotYet();
}
void LMyQuery::CheckReady() {
    NotYet();
}
void LMyQuery::FetchRow(int) {
    NotYet();
}

LMyField::LMyField() : m_state(std::make_unique<lfc::detail::MyColumns>()) {}
LMyField::~LMyField() = default;
int LMyField::Size() {
    return 0;
}
int LMyField::NumericScale() {
    return 0;
}
int LMyField::DefinedSize() {
    return 0;
}
void LMyField::GetBlobData(void*, int) {
    NotYet();
}
void LMyField::SaveToStream(LStream&) {
    NotYet();
}
bool LMyField::AsBoolean() {
    NotYet();
}
LDateTime LMyField::AsDateTime() {
    NotYet();
}
double LMyField::AsFloat() {
    NotYet();
}
int LMyField::AsInteger() {
    NotYet();
}
long long LMyField::AsBigInt() {
    NotYet();
}
WideString LMyField::AsString() {
    NotYet();
}
WideString LMyField::Name() {
    return WideString();
}
int LMyField::Type() {
    return 0;
}
LVariant LMyField::Value() {
    return LVariant();
}
int LMyField::Count() {
    return 0;
}

LMyParameter::LMyParameter() : m_state(std::make_unique<lfc::detail::MyParams>()) {}
LMyParameter::~LMyParameter() = default;
void LMyParameter::SetBlobData(void*, int) {
    NotYet();
}
void LMyParameter::LoadFromStream(LStream&) {
    NotYet();
}
void LMyParameter::AsBoolean(bool) {
    NotYet();
}
void LMyParameter::AsDateTime(LDateTime) {
    NotYet();
}
void LMyParameter::AsFloat(double) {
    NotYet();
}
void LMyParameter::AsInteger(int) {
    NotYet();
}
void LMyParameter::AsString(WideString) {
    NotYet();
}
void LMyParameter::AsBigInt(long long) {
    NotYet();
}
WideString LMyParameter::Name() {
    return WideString();
}
int LMyParameter::Count() {
    return 0;
}
