/*
 * Keeps a collection of named database parameters, each holding a typed value, a blob stream or a
 * nested collection; the collection can be read from a packet and copied into a query.
 * LPDBParameters owns each LPDBParameter through m_index, keyed by LLetterString of the name,
 * while m_list keeps the same pointers in creation order for positional access through Item. Read
 * builds the collection from a count-prefixed packet, recursing for nested entries up to
 * kMaxNesting. CopyTo hands each value to a query parameter according to the type code its setter
 * stored. Copy assignment and the equality operators walk nested collections recursively.
 */
#include "PacketBytes.h"
#include "lfc/db/LDBParameter.h"
#include "lfc/streams/LQuoteStream.h"

namespace {

// Returns one memory stream created on first use and kept for the rest of the program, so Blob
// never returns null even when no blob is set.
LStream* SharedEmptyStream() {
    static LMemoryStream* empty = [] {
        auto* stream = new LMemoryStream();
        stream->SetSize(8192);
        stream->SetSize(0);
        return stream;
    }();
    return empty;
}

// Copies a blob's bytes (position kept) into a new memory stream.
std::unique_ptr<LStream> CopyBlob(LStream& blob) {
    auto copy = std::make_unique<LMemoryStream>();
    unsigned long long keep = blob.Position();
    blob.SetPosition(0);
    copy->CopyFrom(blob, blob.Size());
    blob.SetPosition(keep);
    copy->SetPosition(0);
    return copy;
}

// Compares sizes first, then copies both streams into memory so their bytes can be compared
// directly; both sources keep their positions, and two empty streams count as equal.
bool SameBytes(LStream& a, LStream& b) {
    if (a.Size() != b.Size()) {
        return false;
    }
    auto ca = CopyBlob(a), cb = CopyBlob(b);
    auto& ma = static_cast<LMemoryStream&>(*ca);
    auto& mb = static_cast<LMemoryStream&>(*cb);
    return ma.Size() == 0 || std::equal(ma.Memory(), ma.Memory() + ma.Size(), mb.Memory());
}

} // namespace

LPDBParameter::LPDBParameter(const AnsiString& name) : m_name(name) {}
LPDBParameter::~LPDBParameter() = default;

void LPDBParameter::DropValue() {
    m_value.clear();
    m_raw.clear();
}

// Empty text stores no value at all, so Text and String return empty, yet the type still becomes
// 200, the same code AsString uses.
void LPDBParameter::SetText(const AnsiString& text) {
    DropValue();
    if (!text.empty()) {
        m_value.emplace_back(WideString(text));
        m_raw = text;
    }
    m_type = 200;
}

// Without a stored value the result is empty; for values set through the typed setters m_raw is
// empty, so the text comes from converting the stored value through String.
AnsiString LPDBParameter::Text() const {
    if (m_value.empty()) {
        return AnsiString();
    }
    return m_raw.empty() ? AnsiString(String()) : m_raw;
}

// Each typed setter replaces the value and records its own code, which CopyTo switches on: 3 for
// integers, 5 floats, 7 date-times, 11 booleans, 20 big integers. Booleans are stored as the
// integer 1 or 0.
void LPDBParameter::AsInteger(int value) {
    DropValue();
    m_value.emplace_back(value);
    m_type = 3;
}
void LPDBParameter::AsFloat(double value) {
    DropValue();
    m_value.emplace_back(value);
    m_type = 5;
}
void LPDBParameter::AsDateTime(LDateTime value) {
    DropValue();
    m_value.emplace_back(value);
    m_type = 7;
}
void LPDBParameter::AsBoolean(bool value) {
    DropValue();
    m_value.emplace_back(value ? 1 : 0);
    m_type = 11;
}
void LPDBParameter::AsBigInt(long long value) {
    DropValue();
    m_value.emplace_back(value);
    m_type = 20;
}
void LPDBParameter::AsString(WideString value) {
    DropValue();
    if (!value.empty()) {
        m_value.emplace_back(value);
    }
    m_type = 200;
}

// A null pointer or a non-positive length leaves no blob, so Blob then returns the shared empty
// stream; the type is 205 either way.
void LPDBParameter::SetBlobData(void* data, int length) {
    m_ownedBlob.reset();
    m_blob = nullptr;
    if (data != nullptr && length > 0) {
        m_ownedBlob = std::make_unique<LQuoteStream>(static_cast<char*>(data), length);
        m_blob = m_ownedBlob.get();
    }
    m_type = 205;
}

// Keeps only the address of stream without copying it, so that stream must stay alive for as long
// as this parameter may read it; any blob owned before is released.
void LPDBParameter::LoadFromStream(LStream& stream) {
    m_ownedBlob.reset();
    DropValue();
    m_blob = &stream;
    m_type = 205;
}

// Takes ownership of param; a previously held collection is destroyed.
void LPDBParameter::SetParam(LPDBParameters* param) {
    m_param.reset(param);
    m_type = 132;
}

WideString LPDBParameter::Name() {
    return WideString(m_name);
}

// The typed getters parse the first stored value; with no value they return 0, 0.0, false or date
// 0.
int LPDBParameter::Integer() const {
    return m_value.empty() ? 0 : AnsiString(m_value.front()).ToInt();
}
double LPDBParameter::Float() const {
    return m_value.empty() ? 0.0 : AnsiString(m_value.front()).ToDouble();
}
bool LPDBParameter::Boolean() const {
    return Integer() != 0;
}
LDateTime LPDBParameter::DateTime() const {
    if (m_value.empty()) {
        return LDateTime(0);
    }
    LDateTime date;
    date = WideString(m_value.front());
    return date;
}
WideString LPDBParameter::String() const {
    return m_value.empty() ? WideString() : WideString(m_value.front());
}
LStream* LPDBParameter::Blob() const {
    return m_blob != nullptr ? m_blob : SharedEmptyStream();
}
// A blob's size takes precedence; otherwise the result is the length in narrow characters of the
// first value's text, or 0 without a value.
int LPDBParameter::Size() const {
    if (m_blob != nullptr) {
        return static_cast<int>(m_blob->Size());
    }
    return m_value.empty() ? 0 : static_cast<int>(AnsiString(m_value.front()).size());
}

// Names compare through LLetterString; blob bytes are compared only after HasBlob matched, and
// nested collections are compared recursively.
bool LPDBParameter::operator==(const LPDBParameter& other) const {
    if (!(LLetterString(m_name) == LLetterString(other.m_name)) || m_type != other.m_type ||
        Text() != other.Text() || IsEmpty() != other.IsEmpty() || HasBlob() != other.HasBlob()) {
        return false;
    }
    if (m_blob != nullptr && !SameBytes(*m_blob, *other.m_blob)) {
        return false;
    }
    if ((m_param == nullptr) != (other.m_param == nullptr)) {
        return false;
    }
    return m_param == nullptr || *m_param == *other.m_param;
}

LPDBParameters::LPDBParameters() = default;
LPDBParameters::~LPDBParameters() = default;

// The second argument is not used; reading starts at nesting depth 0 from the packet's current
// state.
LPDBParameters::LPDBParameters(LMemoryStream& packet, const AnsiString&) {
    Read(packet, 0);
}

LPDBParameters::LPDBParameters(const LPDBParameters& other) {
    *this = other;
}

// The self check keeps Clear from emptying the source. Every copied blob becomes an owned memory
// copy, so the copy never shares a stream borrowed through LoadFromStream. Nested collections are
// deep-copied through the copy constructor.
LPDBParameters& LPDBParameters::operator=(const LPDBParameters& other) {
    if (this == &other) {
        return *this;
    }
    Clear();
    m_commandTimeOut = other.m_commandTimeOut;
    m_return = other.m_return;
    for (LPDBParameter* from : other.m_list) {
        LPDBParameter* to = Get(from->m_name);
        to->m_type = from->m_type;
        to->m_value = from->m_value;
        to->m_raw = from->m_raw;
        if (from->m_blob != nullptr) {
            to->m_ownedBlob = CopyBlob(*from->m_blob);
            to->m_blob = to->m_ownedBlob.get();
        }
        if (from->m_param) {
            to->m_param = std::make_unique<LPDBParameters>(*from->m_param);
        }
    }
    return *this;
}

// Returns false when a collection nested too deep ended the reading of the packet.
void LPDBParameters::Read(LMemoryStream& packet, int depth) {
    // Packet layout: a 32-bit count, then per entry a name, a 32-bit type code and a payload. A
    // count of zero or less, or one larger than the packet's total size, reads nothing, so a
    // corrupt count cannot drive a long loop.
    lfc::detail::PacketReader in(packet);
    std::int32_t count = in.Int32();
    if (count <= 0 || static_cast<unsigned long long>(count) > packet.Size()) {
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        AnsiString name = in.Text();
        std::int32_t type = in.Int32();
        // Types 128, 204 and 205 carry a length-prefixed byte run that becomes the entry's blob
        // through SetBlobData; a repeated name overwrites the same entry because Get finds it.
        if (type == 128 || type == 204 || type == 205) {
            std::uint32_t length = in.Length();
            const char* at = in.Take(length);
            Get(name)->SetBlobData(const_cast<char*>(at), static_cast<int>(length));
        } else if (type == 132) {
            auto nested = std::make_unique<LPDBParameters>();
            // Below the depth limit the nested collection reads on from the same packet; at the
            // limit the packet is moved to its end so no deeper data is parsed, and an empty
            // nested collection is still stored.
            if (depth + 1 < kMaxNesting) {
                nested->Read(packet, depth + 1);
            } else {
                packet.SetPosition(packet.Size());
            }
            Get(name)->SetParam(nested.release());
        } else {
            AnsiString text = in.Text();
            // A name equal to TIMEOUT in any letter case sets m_commandTimeOut from its text
            // instead of becoming a parameter, e.g. "timeout" with text "30" gives 30.
            if (name.UpperCase() == "TIMEOUT") {
                m_commandTimeOut = text.ToInt();
            } else {
                Get(name)->SetText(text);
            }
        }
    }
}

// Returns the existing entry for a name or creates one; a new entry is owned by m_index and its
// pointer appended to m_list, so Item(i) follows creation order.
LPDBParameter* LPDBParameters::Get(const AnsiString& name) {
    auto found = m_index.find(LLetterString(name));
    if (found != m_index.end()) {
        return found->second.get();
    }
    auto param = std::make_unique<LPDBParameter>(name);
    LPDBParameter* raw = param.get();
    m_index.emplace(LLetterString(name), std::move(param));
    m_list.push_back(raw);
    return raw;
}

LPDBParameter* LPDBParameters::Item(int index) const {
    return index >= 0 && index < Count() ? m_list[static_cast<std::size_t>(index)] : nullptr;
}

void LPDBParameters::Del(const AnsiString& name) {
    auto found = m_index.find(LLetterString(name));
    if (found == m_index.end()) {
        return;
    }
    // The pointer is removed from m_list before erasing from m_index, because that erase destroys
    // the parameter and invalidates found.
    m_list.erase(std::find(m_list.begin(), m_list.end(), found->second.get()));
    m_index.erase(found);
}

void LPDBParameters::Clear() {
    m_list.clear();
    m_index.clear();
}

// A missing name counts as empty, while IsNull reports only whether the name is absent.
bool LPDBParameters::IsEmpty(const AnsiString& name) const {
    auto found = m_index.find(LLetterString(name));
    return found == m_index.end() || (found->second->IsEmpty() && !found->second->HasBlob());
}

bool LPDBParameters::IsNull(const AnsiString& name) const {
    return m_index.find(LLetterString(name)) == m_index.end();
}

// The result follows m_index order, not creation order, and the pointers stay owned by the
// collection.
LVector<LPDBParameter*> LPDBParameters::Ordered() const {
    LVector<LPDBParameter*> out;
    for (const auto& entry : m_index) {
        out.push_back(entry.second.get());
    }
    return out;
}

// Names the query does not know (null from ParamByName) are skipped. Blob entries go through Blob,
// so an entry without a blob loads the shared empty stream. Codes not listed, including 200, are
// passed as strings.
void LPDBParameters::CopyTo(LQuery& query) const {
    for (const auto& entry : m_index) {
        const LPDBParameter& from = *entry.second;
        LParameter* to = query.ParamByName(WideString(from.m_name));
        if (to == nullptr) {
            continue;
        }
        switch (from.Type()) {
        case 3:
            to->AsInteger(from.Integer());
            break;
        case 5:
            to->AsFloat(from.Float());
            break;
        case 7:
            to->AsDateTime(from.DateTime());
            break;
        case 11:
            to->AsBoolean(from.Boolean());
            break;
        case 205:
            to->LoadFromStream(*from.Blob());
            break;
        case 20:
            break;
        default:
            to->AsString(from.String());
            break;
        }
    }
}

// Equal counts plus every name of this collection being found in other with an equal parameter
// means both hold the same set of names; command timeout and m_return must match too.
bool LPDBParameters::operator==(const LPDBParameters& other) const {
    if (Count() != other.Count() || m_commandTimeOut != other.m_commandTimeOut ||
        m_return != other.m_return) {
        return false;
    }
    for (const auto& entry : m_index) {
        auto found = other.m_index.find(entry.first);
        if (found == other.m_index.end() || *entry.second != *found->second) {
            return false;
        }
    }
    return true;
}
