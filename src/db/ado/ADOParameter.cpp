// LMsADOParameter: the typed setters of a query's parameters.
#include "db/ado/ADORecords.h"
#include "lfc/db/ado/LMsADOQuery.h"
#include "lfc/streams/LStream.h"
#include <stdexcept>

using lfc::detail::ADOValue;

namespace lfc::detail {

ADOParam& ADOQueryRecord::SelectedParam() {
    if (selectedParam < 0) {
        throw std::logic_error("no parameter is selected: call ParamByName first");
    }
    return params[static_cast<std::size_t>(selectedParam)];
}

} // namespace lfc::detail

namespace {

ADOValue& Set(lfc::detail::ADOQueryRecord& record, ADOValue::Kind kind) {
    auto& param = record.SelectedParam();
    param.set = true;
    param.value.kind = kind;
    return param.value;
}

} // namespace

LMsADOParameter::LMsADOParameter(lfc::detail::ADOQueryRecord* record) : m_record(record) {}
LMsADOParameter::~LMsADOParameter() = default;

void LMsADOParameter::SetBlobData(void* data, int length) {
    ADOValue& value = Set(*m_record, ADOValue::kBlob);
    if (data != nullptr && length > 0) {
        value.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
    } else {
        value.bytes.clear();
    }
}

void LMsADOParameter::LoadFromStream(LStream& stream) {
    ADOValue& value = Set(*m_record, ADOValue::kBlob);
    value.bytes.clear();
    const unsigned long long position = stream.Position();
    const unsigned long long size = stream.Size();
    if (size > position) {
        value.bytes.reserve(static_cast<std::size_t>(size - position));
    }
    char piece[65536];
    for (;;) {
        const std::uint32_t n = stream.Read(piece, sizeof(piece));
        if (n == 0) {
            break;
        }
        value.bytes.append(piece, n);
    }
}

void LMsADOParameter::AsBoolean(bool value) {
    Set(*m_record, ADOValue::kInteger).integer = value ? 1 : 0;
}

void LMsADOParameter::AsDateTime(LDateTime value) {
    std::string text = lfc::detail::DateText(value);
    // A date that is not valid is stored as NULL.
    ADOValue& slot = Set(*m_record, text.empty() ? ADOValue::kNull : ADOValue::kText);
    slot.bytes = std::move(text);
}

void LMsADOParameter::AsFloat(double value) {
    Set(*m_record, ADOValue::kFloat).real = value;
}

void LMsADOParameter::AsInteger(int value) {
    Set(*m_record, ADOValue::kInteger).integer = value;
}

void LMsADOParameter::AsString(WideString value) {
    Set(*m_record, ADOValue::kText).bytes = lfc::detail::ToUtf8(value);
}

void LMsADOParameter::AsBigInt(long long value) {
    Set(*m_record, ADOValue::kInteger).integer = value;
}

WideString LMsADOParameter::Name() {
    return m_record->selectedParam < 0
               ? WideString()
               : m_record->params[static_cast<std::size_t>(m_record->selectedParam)].name;
}

void LMsADOParameter::Clear() {
    Set(*m_record, ADOValue::kNull).bytes.clear();
}
