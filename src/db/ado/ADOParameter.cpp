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

namespace {

wchar_t UpperAscii(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

struct SameExactly {
    bool operator()(wchar_t a, wchar_t b) const { return a == b; }
};

struct SameIgnoringCase {
    bool operator()(wchar_t a, wchar_t b) const { return UpperAscii(a) == UpperAscii(b); }
};

// Whether candidate equals name (of length characters).
template <class Same>
bool Matches(const WideString& candidate, const wchar_t* name, std::size_t length, Same same) {
    if (candidate.size() != length) {
        return false;
    }
    const wchar_t* c = candidate.data();
    for (std::size_t at = 0; at < length; ++at) {
        if (!same(c[at], name[at])) {
            return false;
        }
    }
    return true;
}

// Whether candidate equals the NUL-terminated name; name is read no further than its NUL.
template <class Same>
bool Matches(const WideString& candidate, const wchar_t* name, Same same) {
    const wchar_t* c = candidate.data();
    const wchar_t* const end = c + candidate.size();
    while (c != end && *name != L'\0' && same(*c, *name)) {
        ++c;
        ++name;
    }
    return c == end && *name == L'\0';
}

// The index of the parameter whose name matches, or -1. No two names are equal ignoring case (a name
// is added only when none matches), so the search may start anywhere: it starts at start, where
// callers that set parameters in the same order each time find the next one at once. Exact matches
// are looked for first, as callers mostly spell a name the same way each time.
template <class... Name>
int Find(const std::vector<ADOParam>& params, std::size_t start, const Name&... name) {
    const std::size_t count = params.size();
    std::size_t i = start < count ? start : 0;
    for (std::size_t n = 0; n < count; ++n) {
        if (Matches(params[i].name, name..., SameExactly())) {
            return static_cast<int>(i);
        }
        i = i + 1 == count ? 0 : i + 1;
    }
    for (i = 0; i < count; ++i) {
        if (Matches(params[i].name, name..., SameIgnoringCase())) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

int ADOQueryRecord::FindParam(const wchar_t* name, std::size_t length) const {
    return Find(params, NextParam(), name, length);
}

int ADOQueryRecord::FindParam(const wchar_t* name) const {
    return Find(params, NextParam(), name);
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
    lfc::detail::AssignUtf8(Set(*m_record, ADOValue::kText).bytes, value.data(), value.size());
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
