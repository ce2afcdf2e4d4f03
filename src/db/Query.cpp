// The query interface's default operations.
#include "lfc/db/LQuery.h"

// The base field keeps nothing: Update discards its value and SetBlob gives null, so a caller must
// check the result before writing a blob.
LField::~LField() = default;
void LField::Update(LVariant) {}
LMemoryStream* LField::SetBlob() {
    return nullptr;
}

// The base parameter has no items, and every lookup, AddItem included, returns null rather than
// creating one.
LParameter::~LParameter() = default;
int LParameter::ItemCount() {
    return 0;
}
LParameter* LParameter::Items(int) {
    return nullptr;
}
LParameter* LParameter::AddItem(WideString) {
    return nullptr;
}
LParameter* LParameter::ParamByName(WideString) {
    return nullptr;
}

LQuery::~LQuery() = default;
// Execute returns -1 whatever it is given, while ExecSQL below returns 0.
int LQuery::Execute(int) {
    return -1;
}
bool LQuery::Locate(WideString, WideString, LLocateOptions) {
    return false;
}
void LQuery::SetSort(WideString) {}
WideString LQuery::Sort() {
    return WideString();
}
void LQuery::SetFilter(WideString) {}
WideString LQuery::Filter() {
    return WideString();
}
void LQuery::SetFiltered(bool) {}
bool LQuery::Filtered() {
    return false;
}
void LQuery::Delete() {}
void LQuery::Insert() {}
void LQuery::Append() {}
void LQuery::AddField(WideString, int, int) {}
int LQuery::RecordCount() {
    return 0;
}
void LQuery::SetRecNo(int) {}
int LQuery::GetRecNo() {
    return 0;
}
// Error gives a literal, never null, and ErrorCode gives 0, while Ping answers true, so the base
// query reports no failure.
const char* LQuery::Error() {
    return "";
}
int LQuery::ErrorCode() {
    return 0;
}
bool LQuery::Ping() {
    return true;
}
void LQuery::DeleteParam(AnsiString) {}
void LQuery::SetCommandTimeout(unsigned int) {}
void LQuery::Open() {}
int LQuery::ExecSQL() {
    return 0;
}

WideString DatabaseTypeToStr(int) {
    return WideString();
}
