#include "config/IniStore.h"

#include "core/Utf8.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LStringList.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace lfc::detail {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
constexpr std::uint64_t kHashPrime = 1099511628211ull;

inline std::uint32_t Fold(std::uint32_t c) {
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

inline std::uint64_t Step(std::uint64_t hash, std::uint32_t c) {
    return (hash ^ Fold(c)) * kHashPrime;
}

inline std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// The code points of UTF-8 bytes, an invalid byte read as U+FFFD (as the code-page conversion reads it).
class Utf8Points {
public:
    explicit Utf8Points(std::string_view bytes)
        : m_p(reinterpret_cast<const unsigned char*>(bytes.data())), m_end(m_p + bytes.size()) {}
    bool Done() const { return m_p == m_end; }
    std::uint32_t Next() {
        if (*m_p < 0x80) {
            return *m_p++;
        }
        const long c = DecodeUtf8(m_p, m_end);
        return c < 0 ? kReplacement : static_cast<std::uint32_t>(c);
    }

private:
    const unsigned char* m_p;
    const unsigned char* m_end;
};

// The code points of a wide text, "[" and "]" around it when bracketed.
class WidePoints {
public:
    explicit WidePoints(IniName name) : m_name(name), m_length(name.text.size() + (name.bracketed ? 2 : 0)) {}
    bool Done() const { return m_i == m_length; }
    std::uint32_t Next() {
        const std::size_t i = m_i++;
        if (!m_name.bracketed) {
            return static_cast<std::uint32_t>(m_name.text[i]);
        }
        if (i == 0) {
            return '[';
        }
        return i <= m_name.text.size() ? static_cast<std::uint32_t>(m_name.text[i - 1]) : ']';
    }

private:
    IniName m_name;
    std::size_t m_length;
    std::size_t m_i = 0;
};

std::uint64_t HashBytes(std::string_view bytes) {
    std::uint64_t hash = kHashStart;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    while (p != end) {
        if (*p < 0x80) {
            hash = Step(hash, *p++);
        } else {
            const long c = DecodeUtf8(p, end);
            hash = Step(hash, c < 0 ? kReplacement : static_cast<std::uint32_t>(c));
        }
    }
    return hash;
}

std::uint64_t HashWide(IniName name) {
    std::uint64_t hash = kHashStart;
    if (name.bracketed) {
        hash = Step(hash, '[');
    }
    for (const wchar_t c : name.text) {
        hash = Step(hash, static_cast<std::uint32_t>(c));
    }
    return name.bracketed ? Step(hash, ']') : hash;
}

// Equal under folding, code point by code point.
template <typename A, typename B>
bool SamePoints(A a, B b) {
    while (!a.Done() && !b.Done()) {
        if (Fold(a.Next()) != Fold(b.Next())) {
            return false;
        }
    }
    return a.Done() && b.Done();
}

// Orders under folding, code point by code point, a shorter text before a longer one it begins.
template <typename A, typename B>
int ComparePoints(A a, B b) {
    while (!a.Done() && !b.Done()) {
        const std::uint32_t x = Fold(a.Next());
        const std::uint32_t y = Fold(b.Next());
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.Done() ? (b.Done() ? 0 : -1) : 1;
}

bool IsAsciiLine(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
            return false;
        }
    }
    return true;
}

WideString DecodeBytes(std::string_view bytes) {
    WideString text;
    text.resize(bytes.size());
    std::size_t i = 0;
    for (; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            break;
        }
        text[i] = static_cast<wchar_t>(c);
    }
    if (i == bytes.size()) {
        return text;
    }
    return WideString(DecodeCodePage(bytes.data(), bytes.size(), kCodePageUtf8));
}

// A line break in a name or value would split its line in the file: it is written as a blank.
void OneLine(WideString& text) {
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n') {
            c = L' ';
        }
    }
}

// Bytes against a wide name under folding: ASCII compared directly, anything else code point by code
// point.
bool SameName(std::string_view bytes, IniName name) {
    const std::size_t extra = name.bracketed ? 2 : 0;
    if (bytes.size() == name.text.size() + extra &&
        (!name.bracketed || (bytes.front() == '[' && bytes.back() == ']'))) {
        const char* p = bytes.data() + (name.bracketed ? 1 : 0);
        std::size_t i = 0;
        for (; i < name.text.size(); ++i) {
            const auto a = static_cast<unsigned char>(p[i]);
            const auto b = static_cast<std::uint32_t>(name.text[i]);
            if (a >= 0x80 || b >= 0x80) {
                break;
            }
            if (Fold(a) != Fold(b)) {
                return false;
            }
        }
        if (i == name.text.size()) {
            return true;
        }
    }
    return SamePoints(Utf8Points(bytes), WidePoints(name));
}

// Two byte names under folding.
bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() == b.size()) {
        std::size_t i = 0;
        for (; i < a.size(); ++i) {
            const auto x = static_cast<unsigned char>(a[i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if (x >= 0x80 || y >= 0x80) {
                break;
            }
            if (Fold(x) != Fold(y)) {
                return false;
            }
        }
        if (i == a.size()) {
            return true;
        }
    }
    return SamePoints(Utf8Points(a), Utf8Points(b));
}

// A name held as bytes or as wide text.
struct NameText {
    std::string_view bytes;
    const WideString* wide = nullptr; // set: the name is this text
};

int CompareNames(const NameText& a, const NameText& b) {
    if (a.wide == nullptr && b.wide == nullptr) {
        return ComparePoints(Utf8Points(a.bytes), Utf8Points(b.bytes));
    }
    if (a.wide == nullptr) {
        return ComparePoints(Utf8Points(a.bytes), WidePoints(IniName{*b.wide}));
    }
    if (b.wide == nullptr) {
        return ComparePoints(WidePoints(IniName{*a.wide}), Utf8Points(b.bytes));
    }
    return ComparePoints(WidePoints(IniName{*a.wide}), WidePoints(IniName{*b.wide}));
}

constexpr std::uint64_t kEmptySection = ~std::uint64_t{0};
constexpr std::size_t kNoSlot = ~std::size_t{0};

} // namespace

// ---- lines ----

IniStore::Span IniStore::LineSpan(std::uint64_t line, bool bar) const {
    const char* d = m_text->data();
    const std::size_t size = m_text->size();
    const auto begin = static_cast<std::size_t>(line);
    std::size_t end;
    if (const auto* nl = static_cast<const char*>(std::memchr(d + begin, '\n', size - begin))) {
        end = static_cast<std::size_t>(nl - d);
        if (end > begin && d[end - 1] == '\r') {
            --end;
        }
    } else {
        end = size;
        while (end > begin && (d[end - 1] == ' ' || d[end - 1] == '\0')) {
            --end;
        }
    }
    if (bar) {
        const auto* b = static_cast<const char*>(std::memchr(d + begin, '|', end - begin));
        if (b != nullptr && b + 1 < d + end) {
            const auto nameEnd = static_cast<std::size_t>(b - d);
            const auto* stop = static_cast<const char*>(std::memchr(b + 1, '|', end - nameEnd - 1));
            return Span{begin, nameEnd, nameEnd + 1,
                        stop == nullptr ? end : static_cast<std::size_t>(stop - d)};
        }
    }
    const auto* eq = static_cast<const char*>(std::memchr(d + begin, '=', end - begin));
    const auto nameEnd = static_cast<std::size_t>(eq - d);
    return Span{begin, nameEnd, nameEnd + 1, end};
}

std::size_t IniStore::NameEnd(std::uint64_t line, bool bar) const {
    if (bar) {
        return LineSpan(line, true).nameEnd;
    }
    // The line holds a "=": the first one after its start ends the name.
    const char* d = m_text->data();
    const auto begin = static_cast<std::size_t>(line);
    return static_cast<std::size_t>(
        static_cast<const char*>(std::memchr(d + begin, '=', m_text->size() - begin)) - d);
}

// ---- the key index ----

std::uint64_t IniStore::SlotHash(Id section, std::uint32_t nameHash) {
    return Mix((static_cast<std::uint64_t>(section) << 32) | nameHash);
}

std::size_t IniStore::FindSlot(Id section, std::uint32_t hash, std::wstring_view name) const {
    if (m_slots.empty()) {
        return kNoSlot;
    }
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = SlotHash(section, hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.key == kNoKey) {
            return kNoSlot;
        }
        if (slot.section != section || slot.hash != hash) {
            continue;
        }
        Key key = slot.key;
        if ((key & kOwned) != 0) {
            const Owned& record = m_owned[key & ~kOwned];
            if (record.line == kNoLine) {
                if (SamePoints(WidePoints(IniName{record.name}), WidePoints(IniName{name}))) {
                    return i;
                }
                continue;
            }
            key = record.line;
        }
        const auto begin = static_cast<std::size_t>(key);
        if (SameName(Bytes(begin, NameEnd(key, m_sections[section].bar)), IniName{name})) {
            return i;
        }
    }
}

void IniStore::InsertSlot(const Slot& slot) {
    if ((m_slotCount + 1) * 4 > m_slots.size() * 3) {
        GrowSlots();
    }
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = SlotHash(slot.section, slot.hash) & mask;
    while (m_slots[i].key != kNoKey) {
        i = (i + 1) & mask;
    }
    m_slots[i] = slot;
    ++m_slotCount;
}

void IniStore::GrowSlots() {
    std::vector<Slot> old(std::max<std::size_t>(16, m_slots.size() * 2));
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.key != kNoKey) {
            std::size_t i = SlotHash(slot.section, slot.hash) & mask;
            while (m_slots[i].key != kNoKey) {
                i = (i + 1) & mask;
            }
            m_slots[i] = slot;
        }
    }
}

void IniStore::EraseSlot(std::size_t at) {
    // Moves back later slots of the run whose home is not between the hole and their place.
    const std::size_t mask = m_slots.size() - 1;
    std::size_t hole = at;
    for (std::size_t j = (at + 1) & mask; m_slots[j].key != kNoKey; j = (j + 1) & mask) {
        const std::size_t home = SlotHash(m_slots[j].section, m_slots[j].hash) & mask;
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    m_slots[hole] = Slot();
    --m_slotCount;
}

std::uint32_t IniStore::HashOfKey(const Section& section, Key key) const {
    if ((key & kOwned) != 0) {
        const Owned& record = m_owned[key & ~kOwned];
        if (record.line == kNoLine) {
            return static_cast<std::uint32_t>(HashWide(IniName{record.name}));
        }
        key = record.line;
    }
    return static_cast<std::uint32_t>(
        HashBytes(Bytes(static_cast<std::size_t>(key), NameEnd(key, section.bar))));
}

// The slot that holds key (as FindKey gives it).
std::size_t IniStore::SlotOf(Id section, Key key) const {
    const std::size_t mask = m_slots.size() - 1;
    const std::uint32_t hash = HashOfKey(m_sections[section], key);
    std::size_t i = SlotHash(section, hash) & mask;
    while (m_slots[i].key != key) {
        i = (i + 1) & mask;
    }
    return i;
}

// A key as listed in its section: an owned record of a read key is listed as its line.
IniStore::Key IniStore::ListedKey(Key key) const {
    if ((key & kOwned) != 0) {
        const Owned& record = m_owned[key & ~kOwned];
        if (record.line != kNoLine) {
            return record.line;
        }
    }
    return key;
}

// A listed key as FindKey gives it: a read line whose value changed is its owned record.
IniStore::Key IniStore::SlotKey(Key listed) const {
    if ((listed & kOwned) == 0 && !m_changed.empty()) {
        const auto it = m_changed.find(listed);
        if (it != m_changed.end()) {
            return kOwned | it->second;
        }
    }
    return listed;
}

// ---- parsing ----

class IniStore::Parser {
public:
    Parser(IniStore& store, bool barForm) : m_store(store), m_barForm(barForm) {}

    // One line: bytes [begin, end) of the store's text, not empty.
    void Line(std::size_t begin, std::size_t end) {
        const char* text = m_store.m_text->data();
        const char first = text[begin];
        if ((first == '[' && text[end - 1] == ']') || (m_barForm && first == '|')) {
            StartSection(begin, end);
            return;
        }
        if (first == ';' || m_section == kNone) {
            return;
        }
        const char* line = text + begin;
        const std::size_t length = end - begin;
        if (m_bar) {
            // "key|value": the value ends at a further "|".
            const auto* bar = static_cast<const char*>(std::memchr(line, '|', length));
            if (bar != nullptr && bar + 1 < line + length) {
                AddEntry(begin, begin + static_cast<std::size_t>(bar - line));
                return;
            }
        }
        const auto* eq = static_cast<const char*>(std::memchr(line, '=', length));
        if (eq != nullptr) {
            AddEntry(begin, begin + static_cast<std::size_t>(eq - line));
        }
    }

private:
    void StartSection(std::size_t begin, std::size_t end) {
        const std::string_view name = m_store.Bytes(begin, end);
        const auto hash = static_cast<std::uint32_t>(HashBytes(name));
        m_bar = m_barForm && name == "|";
        if (m_store.FindSectionBytes(hash, name) != kNone) {
            m_section = kNone; // a repeated section is ignored whole
            return;
        }
        m_section = m_store.NewSection();
        Section& s = m_store.m_sections[m_section];
        s.name.assign(name);
        s.hash = hash;
        s.bar = m_bar;
        m_store.IndexSection(m_section);
        m_store.m_order.push_back(m_section);
        m_store.m_orderSorted = m_store.m_order.size() == 1;
    }

    void AddEntry(std::size_t begin, std::size_t nameEnd) {
        const std::string_view name = m_store.Bytes(begin, nameEnd);
        const auto hash = static_cast<std::uint32_t>(HashBytes(name));
        const std::vector<Slot>& slots = m_store.m_slots;
        if (!slots.empty()) {
            const std::size_t mask = slots.size() - 1;
            for (std::size_t i = SlotHash(m_section, hash) & mask; slots[i].key != kNoKey;
                 i = (i + 1) & mask) {
                const Slot& slot = slots[i];
                if (slot.section == m_section && slot.hash == hash &&
                    SameBytes(
                        m_store.Bytes(static_cast<std::size_t>(slot.key), m_store.NameEnd(slot.key, m_bar)),
                        name)) {
                    return; // the first occurrence wins
                }
            }
        }
        m_store.InsertSlot(Slot{m_section, hash, begin});
        Section& s = m_store.m_sections[m_section];
        s.keys.push_back(begin);
        s.sorted = s.keys.size() == 1;
    }

    IniStore& m_store;
    bool m_barForm;
    bool m_bar = false;   // the current section holds "key|value" lines
    Id m_section = kNone; // none before the first section and inside an ignored repeated one
};

IniStore IniStore::FromText(std::string text, bool barForm) {
    IniStore store;
    store.m_text = std::make_shared<const std::string>(std::move(text));
    Parser parser(store, barForm);
    const char* data = store.m_text->data();
    const std::size_t size = store.m_text->size();
    std::size_t start = 0;
    while (start < size) {
        const auto* nl = static_cast<const char*>(std::memchr(data + start, '\n', size - start));
        if (nl == nullptr) {
            break;
        }
        const auto stop = static_cast<std::size_t>(nl - data);
        std::size_t end = stop;
        if (end > start && data[end - 1] == '\r') {
            --end;
        }
        if (end > start) {
            parser.Line(start, end);
        }
        start = stop + 1;
    }
    if (start < size) {
        std::size_t end = size;
        while (end > start && (data[end - 1] == ' ' || data[end - 1] == '\0')) {
            --end;
        }
        if (end > start) {
            parser.Line(start, end);
        }
    }
    return store;
}

IniStore IniStore::FromLines(const LStringList& lines, bool barForm) {
    // Each line ends with "\n", and one that ends with "\r" keeps it behind a second one, so that the
    // text splits into the same lines again.
    std::string text;
    const int count = lines.Count();
    for (int i = 0; i < count; ++i) {
        const WideString line = lines.Strings(static_cast<unsigned int>(i));
        text += EncodeCodePage(line.data(), line.size(), kCodePageUtf8);
        if (!line.empty() && line.back() == L'\r') {
            text.push_back('\r');
        }
        text.push_back('\n');
    }
    return FromText(std::move(text), barForm);
}

// ---- sections ----

IniStore::Id IniStore::NewSection() {
    Id id;
    if (!m_freeSections.empty()) {
        id = m_freeSections.back();
        m_freeSections.pop_back();
        m_sections[id] = Section();
    } else {
        if (m_sections.size() >= kNone) {
            throw std::length_error("too many INI sections");
        }
        id = static_cast<Id>(m_sections.size());
        m_sections.emplace_back();
    }
    m_sections[id].live = true;
    ++m_liveSections;
    return id;
}

void IniStore::IndexSection(Id section) {
    if ((m_sectionCount + 1) * 2 > m_sectionIndex.size()) {
        std::vector<std::uint64_t> old(std::max<std::size_t>(16, m_sectionIndex.size() * 2), kEmptySection);
        old.swap(m_sectionIndex);
        m_sectionCount = 0;
        for (const std::uint64_t slot : old) {
            if (slot != kEmptySection) {
                IndexSection(static_cast<Id>(slot));
            }
        }
    }
    const std::uint64_t hash = Mix(m_sections[section].hash);
    const std::size_t mask = m_sectionIndex.size() - 1;
    std::size_t i = hash & mask;
    while (m_sectionIndex[i] != kEmptySection) {
        i = (i + 1) & mask;
    }
    m_sectionIndex[i] = (hash >> 32 << 32) | section;
    ++m_sectionCount;
}

void IniStore::UnindexSection(Id section) {
    const std::size_t mask = m_sectionIndex.size() - 1;
    std::size_t hole = Mix(m_sections[section].hash) & mask;
    while (static_cast<Id>(m_sectionIndex[hole]) != section) {
        hole = (hole + 1) & mask;
    }
    for (std::size_t j = (hole + 1) & mask; m_sectionIndex[j] != kEmptySection; j = (j + 1) & mask) {
        const std::size_t home = Mix(m_sections[static_cast<Id>(m_sectionIndex[j])].hash) & mask;
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            m_sectionIndex[hole] = m_sectionIndex[j];
            hole = j;
        }
    }
    m_sectionIndex[hole] = kEmptySection;
    --m_sectionCount;
}

template <typename Same>
IniStore::Id IniStore::FindSectionBy(std::uint32_t hash, Same same) const {
    if (m_sectionIndex.empty()) {
        return kNone;
    }
    const std::uint64_t full = Mix(hash);
    const std::uint64_t tag = full >> 32;
    const std::size_t mask = m_sectionIndex.size() - 1;
    for (std::size_t i = full & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = m_sectionIndex[i];
        if (slot == kEmptySection) {
            return kNone;
        }
        const auto id = static_cast<Id>(slot);
        if (slot >> 32 == tag && m_sections[id].hash == hash && same(m_sections[id])) {
            return id;
        }
    }
}

IniStore::Id IniStore::FindSectionBytes(std::uint32_t hash, std::string_view name) const {
    return FindSectionBy(hash, [&](const Section& s) {
        return s.isOwned ? SamePoints(WidePoints(IniName{s.owned}), Utf8Points(name))
                         : SameBytes(s.name, name);
    });
}

IniStore::Id IniStore::FindSection(IniName name) const {
    return FindSectionBy(static_cast<std::uint32_t>(HashWide(name)), [&](const Section& s) {
        return s.isOwned ? SamePoints(WidePoints(IniName{s.owned}), WidePoints(name))
                         : SameName(s.name, name);
    });
}

IniStore::Id IniStore::AddSection(const WideString& name) {
    const auto hash = static_cast<std::uint32_t>(HashWide(IniName{name}));
    const Id id = NewSection();
    Section& s = m_sections[id];
    s.owned = name;
    s.isOwned = true;
    s.hash = hash;
    IndexSection(id);
    if (m_orderSorted) {
        const auto at = std::lower_bound(m_order.begin(), m_order.end(), id,
                                         [this](Id a, Id b) { return CompareSections(a, b) < 0; });
        m_order.insert(at, id);
    } else {
        m_order.push_back(id);
    }
    return id;
}

void IniStore::EraseSection(Id section) {
    ClearSection(section);
    UnindexSection(section);
    m_sections[section] = Section();
    m_order.erase(std::find(m_order.begin(), m_order.end(), section));
    m_freeSections.push_back(section);
    --m_liveSections;
}

bool IniStore::ClearSection(Id section) {
    Section& s = m_sections[section];
    if (s.keys.size() == s.dropped) {
        return false;
    }
    for (const Key listed : s.keys) {
        if (s.dropped != 0 && m_dropped.erase(listed) != 0) {
            if ((listed & kOwned) != 0) {
                m_freeOwned.push_back(static_cast<Id>(listed & ~kOwned));
            }
            continue;
        }
        const Key key = SlotKey(listed);
        EraseSlot(SlotOf(section, key));
        if ((key & kOwned) != 0) {
            Release(static_cast<Id>(key & ~kOwned));
        }
    }
    std::vector<Key>().swap(s.keys);
    s.dropped = 0;
    s.sorted = true;
    return true;
}

WideString IniStore::SectionName(Id section) const {
    const Section& s = m_sections[section];
    return s.isOwned ? s.owned : DecodeBytes(s.name);
}

int IniStore::CompareSections(Id a, Id b) const {
    const Section& x = m_sections[a];
    const Section& y = m_sections[b];
    return CompareNames(NameText{x.name, x.isOwned ? &x.owned : nullptr},
                        NameText{y.name, y.isOwned ? &y.owned : nullptr});
}

std::vector<IniStore::Id> IniStore::Sections() const {
    if (!m_orderSorted) {
        std::sort(m_order.begin(), m_order.end(), [this](Id a, Id b) { return CompareSections(a, b) < 0; });
        m_orderSorted = true;
    }
    return m_order;
}

// ---- keys ----

IniStore::Key IniStore::FindKey(Id section, std::wstring_view name) const {
    std::uint64_t hash = kHashStart;
    for (const wchar_t c : name) {
        hash = Step(hash, static_cast<std::uint32_t>(c));
    }
    const std::size_t at = FindSlot(section, static_cast<std::uint32_t>(hash), name);
    return at == kNoSlot ? kNoKey : m_slots[at].key;
}

IniStore::Id IniStore::Own(Owned record) {
    if (!m_freeOwned.empty()) {
        const Id id = m_freeOwned.back();
        m_freeOwned.pop_back();
        m_owned[id] = std::move(record);
        return id;
    }
    if (m_owned.size() >= kNone) {
        throw std::length_error("too many INI values");
    }
    m_owned.push_back(std::move(record));
    return static_cast<Id>(m_owned.size() - 1);
}

void IniStore::Release(Id record) {
    Owned& owned = m_owned[record];
    if (owned.line != kNoLine) {
        m_changed.erase(owned.line);
    }
    owned = Owned();
    m_freeOwned.push_back(record);
}

void IniStore::AddKey(Id section, const WideString& name, WideString value) {
    const auto hash = static_cast<std::uint32_t>(HashWide(IniName{name}));
    const Key key = kOwned | Own(Owned{kNoLine, name, std::move(value)});
    InsertSlot(Slot{section, hash, key});
    Section& s = m_sections[section];
    s.keys.push_back(key);
    s.sorted = s.keys.size() == 1;
}

void IniStore::EraseKey(Id section, Key key) {
    EraseSlot(SlotOf(section, key));
    // Left in the section's list until it is next read: it is dropped from there then.
    const Key listed = ListedKey(key);
    m_dropped.insert(listed);
    ++m_sections[section].dropped;
    if ((key & kOwned) != 0) {
        const auto record = static_cast<Id>(key & ~kOwned);
        if (listed == key) {
            m_owned[record] = Owned(); // its number is free once it has left the list
        } else {
            Release(record);
        }
    }
}

WideString IniStore::KeyName(Id section, Key key) const {
    if ((key & kOwned) != 0) {
        const Owned& record = m_owned[key & ~kOwned];
        if (record.line == kNoLine) {
            return record.name;
        }
        key = record.line;
    }
    const auto begin = static_cast<std::size_t>(key);
    return DecodeBytes(Bytes(begin, NameEnd(key, m_sections[section].bar)));
}

WideString IniStore::Value(Id section, Key key) const {
    if ((key & kOwned) != 0) {
        return m_owned[key & ~kOwned].value;
    }
    const Span span = LineSpan(key, m_sections[section].bar);
    return DecodeBytes(Bytes(span.value, span.valueEnd));
}

bool IniStore::ValueIs(Id section, Key key, const WideString& value) const {
    if ((key & kOwned) != 0) {
        return m_owned[key & ~kOwned].value == value;
    }
    const Span span = LineSpan(key, m_sections[section].bar);
    Utf8Points stored(Bytes(span.value, span.valueEnd));
    for (const wchar_t c : value) {
        if (stored.Done() || stored.Next() != static_cast<std::uint32_t>(c)) {
            return false;
        }
    }
    return stored.Done();
}

void IniStore::SetValue(Id section, Key key, WideString value) {
    if ((key & kOwned) != 0) {
        m_owned[key & ~kOwned].value = std::move(value);
        return;
    }
    const std::size_t at = SlotOf(section, key);
    const Id record = Own(Owned{key, WideString(), std::move(value)});
    try {
        m_changed.emplace(key, record);
    } catch (...) {
        Release(record);
        throw;
    }
    m_slots[at].key = kOwned | record;
}

int IniStore::CompareKeys(const Section& section, Key a, Key b) const {
    auto nameOf = [&](Key key) {
        if ((key & kOwned) != 0) {
            const Owned& record = m_owned[key & ~kOwned];
            if (record.line == kNoLine) {
                return NameText{std::string_view(), &record.name};
            }
            key = record.line;
        }
        const auto begin = static_cast<std::size_t>(key);
        return NameText{Bytes(begin, NameEnd(key, section.bar)), nullptr};
    };
    return CompareNames(nameOf(a), nameOf(b));
}

void IniStore::SortKeys(const Section& section) const {
    if (section.dropped != 0) {
        auto kept = section.keys.begin();
        for (const Key listed : section.keys) {
            if (m_dropped.erase(listed) == 0) {
                *kept++ = listed;
            } else if ((listed & kOwned) != 0) {
                m_freeOwned.push_back(static_cast<Id>(listed & ~kOwned));
            }
        }
        section.keys.erase(kept, section.keys.end());
        section.dropped = 0;
    }
    if (!section.sorted) {
        std::sort(section.keys.begin(), section.keys.end(),
                  [&](Key a, Key b) { return CompareKeys(section, a, b) < 0; });
        section.sorted = true;
    }
}

std::vector<IniStore::Key> IniStore::Keys(Id section) const {
    const Section& s = m_sections[section];
    SortKeys(s);
    std::vector<Key> keys = s.keys;
    for (Key& key : keys) {
        key = SlotKey(key);
    }
    return keys;
}

// ---- whole stores ----

void IniStore::Merge(const IniStore& other) {
    for (const Id theirs : other.m_order) {
        const WideString name = other.SectionName(theirs);
        Id ours = FindSection(IniName{name});
        if (ours == kNone) {
            ours = AddSection(name);
        }
        for (const Key listed : other.m_sections[theirs].keys) {
            if (other.m_sections[theirs].dropped != 0 && other.m_dropped.count(listed) != 0) {
                continue;
            }
            const Key key = other.SlotKey(listed);
            const WideString keyName = other.KeyName(theirs, key);
            const Key found = FindKey(ours, keyName);
            if (found == kNoKey) {
                AddKey(ours, keyName, other.Value(theirs, key));
            } else {
                SetValue(ours, found, other.Value(theirs, key));
            }
        }
    }
}

void IniStore::Write(const std::function<void(const char*, std::size_t)>& sink) const {
    constexpr std::size_t kPiece = 1 << 20;
    const int codePage = GetAnsiCodePage();
    const bool utf8 = codePage == kCodePageUtf8;
    std::string out;
    WideString line; // text not yet encoded, for other code pages than UTF-8
    auto flush = [&](bool force) {
        if (!line.empty() && (force || line.size() >= kPiece / 4)) {
            out += EncodeCodePage(line.data(), line.size(), codePage);
            line.clear();
        }
        if (!out.empty() && (force || out.size() >= kPiece)) {
            sink(out.data(), out.size());
            out.clear();
        }
    };
    // Appends a piece of a line: bytes of the text, or an owned wide text.
    auto piece = [&](std::string_view bytes, const WideString* owned) {
        if (utf8 && owned == nullptr && IsAsciiLine(bytes)) {
            out.append(bytes);
            return;
        }
        WideString text = owned != nullptr ? *owned : DecodeBytes(bytes);
        OneLine(text);
        if (utf8) {
            out += EncodeCodePage(text.data(), text.size(), kCodePageUtf8);
        } else {
            line += text;
        }
    };
    auto literal = [&](const char* text) {
        if (utf8) {
            out.append(text);
        } else {
            line.append(WideString(text));
        }
    };
    for (const Id id : Sections()) {
        const Section& s = m_sections[id];
        piece(s.name, s.isOwned ? &s.owned : nullptr);
        literal("\r\n");
        flush(false);
        SortKeys(s);
        for (const Key listed : s.keys) {
            const Key key = SlotKey(listed);
            const Owned* record = (key & kOwned) != 0 ? &m_owned[key & ~kOwned] : nullptr;
            const std::uint64_t lineAt = record == nullptr ? key : record->line;
            Span span{};
            if (lineAt != kNoLine) {
                span = LineSpan(lineAt, s.bar);
            }
            piece(Bytes(span.name, span.nameEnd), lineAt == kNoLine ? &record->name : nullptr);
            literal("=");
            piece(Bytes(span.value, span.valueEnd), record != nullptr ? &record->value : nullptr);
            literal("\r\n");
            flush(false);
        }
    }
    flush(true);
}

} // namespace lfc::detail
