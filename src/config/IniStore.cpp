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

} // namespace

// ---- index tables ----

void IniSlots::Insert(std::uint64_t hash, std::uint32_t id,
                      const std::function<std::uint64_t(std::uint32_t)>& hashOf) {
    if ((m_count + 1) * 2 > m_slots.size()) {
        Rebuild(std::max<std::size_t>(16, m_slots.size() * 2), hashOf);
    }
    std::size_t i = hash & m_mask;
    while (m_slots[i] != kEmpty) {
        i = (i + 1) & m_mask;
    }
    m_slots[i] = Slot(hash, id);
    ++m_count;
}

void IniSlots::Erase(std::uint64_t hash, std::uint32_t id,
                     const std::function<std::uint64_t(std::uint32_t)>& hashOf) {
    if (m_slots.empty()) {
        return;
    }
    std::size_t i = hash & m_mask;
    while (static_cast<std::uint32_t>(m_slots[i]) != id) {
        if (m_slots[i] == kEmpty) {
            return;
        }
        i = (i + 1) & m_mask;
    }
    // Moves back later ids of the run whose home is not between the hole and their slot.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & m_mask; m_slots[j] != kEmpty; j = (j + 1) & m_mask) {
        const std::size_t home = hashOf(static_cast<std::uint32_t>(m_slots[j])) & m_mask;
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    m_slots[hole] = kEmpty;
    --m_count;
}

void IniSlots::Clear() {
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_mask = 0;
    m_count = 0;
}

void IniSlots::Reserve(std::size_t count, const std::function<std::uint64_t(std::uint32_t)>& hashOf) {
    std::size_t capacity = 16;
    while (capacity < count * 2) {
        capacity *= 2;
    }
    if (capacity > m_slots.size()) {
        Rebuild(capacity, hashOf);
    }
}

void IniSlots::Rebuild(std::size_t capacity, const std::function<std::uint64_t(std::uint32_t)>& hashOf) {
    std::vector<std::uint64_t> old(capacity, kEmpty);
    old.swap(m_slots);
    m_mask = capacity - 1;
    for (const std::uint64_t slot : old) {
        if (slot != kEmpty) {
            const auto id = static_cast<std::uint32_t>(slot);
            const std::uint64_t hash = hashOf(id);
            std::size_t i = hash & m_mask;
            while (m_slots[i] != kEmpty) {
                i = (i + 1) & m_mask;
            }
            m_slots[i] = Slot(hash, id);
        }
    }
}

// ---- entries ----

IniStore::Id IniStore::Entries::Add() {
    if (m_size >= kNone) {
        throw std::length_error("too many INI entries");
    }
    const std::size_t block = m_size >> kShift;
    if (block == m_blocks.size()) {
        m_blocks.emplace_back(new Entry[std::size_t{1} << kShift]);
    }
    return static_cast<Id>(m_size++);
}

IniStore::Entries::Entries(const Entries& other) : m_size(other.m_size) {
    m_blocks.reserve(other.m_blocks.size());
    for (const auto& block : other.m_blocks) {
        m_blocks.emplace_back(new Entry[std::size_t{1} << kShift]);
        std::copy(block.get(), block.get() + (std::size_t{1} << kShift), m_blocks.back().get());
    }
}

IniStore::Entries& IniStore::Entries::operator=(const Entries& other) {
    if (this != &other) {
        Entries copy(other);
        *this = std::move(copy);
    }
    return *this;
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
        if (m_barSection) {
            // "key|value": the value ends at a further "|".
            const auto* bar = static_cast<const char*>(std::memchr(line, '|', length));
            if (bar != nullptr && bar + 1 < line + length) {
                const std::size_t key = static_cast<std::size_t>(bar - line);
                const auto* stop = static_cast<const char*>(std::memchr(bar + 1, '|', length - key - 1));
                const std::size_t valueEnd = stop == nullptr ? length : static_cast<std::size_t>(stop - line);
                AddEntry(begin, key, valueEnd - key - 1);
                return;
            }
        }
        const auto* eq = static_cast<const char*>(std::memchr(line, '=', length));
        if (eq == nullptr) {
            return; // not an entry
        }
        const std::size_t key = static_cast<std::size_t>(eq - line);
        AddEntry(begin, key, length - key - 1);
    }

private:
    void StartSection(std::size_t begin, std::size_t end) {
        const std::string_view name = m_store.Bytes(begin, end - begin);
        const std::uint64_t hash = HashBytes(name);
        const auto h32 = static_cast<std::uint32_t>(hash);
        const Id found = m_store.m_sectionIndex.Find(Mix(h32), [&](Id id) {
            const Section& s = m_store.m_sections[id];
            return s.hash == h32 && SamePoints(Utf8Points(m_store.NameBytes(s)), Utf8Points(name));
        });
        m_barSection = m_barForm && name == "|";
        if (found != kNone) {
            m_section = kNone; // a repeated section is ignored whole
            return;
        }
        m_section = m_store.NewSection();
        Section& s = m_store.m_sections[m_section];
        s.offset = begin;
        s.length = end - begin;
        s.hash = h32;
        m_store.m_sectionIndex.Insert(Mix(h32), m_section,
                                      [this](Id id) { return Mix(m_store.m_sections[id].hash); });
        m_store.m_order.push_back(m_section);
        m_store.m_orderSorted = m_store.m_order.size() == 1;
    }

    void AddEntry(std::size_t offset, std::size_t nameLength, std::size_t valueLength) {
        const std::string_view name = m_store.Bytes(offset, nameLength);
        const auto h32 = static_cast<std::uint32_t>(HashBytes(name));
        const Id section = m_section;
        const Id found = m_store.m_keyIndex.Find(KeyHash(section, h32), [&](Id id) {
            const Entry& e = m_store.m_entries[id];
            return e.hash == h32 && e.section == section && m_store.SameKeyBytes(e, name);
        });
        if (found != kNone) {
            return; // the first occurrence wins
        }
        const Id id = m_store.NewEntry(section, h32);
        Entry& e = m_store.m_entries[id];
        e.offset = offset;
        e.nameLength = nameLength;
        e.valueLength = valueLength;
        m_store.IndexKey(id);
        Section& s = m_store.m_sections[section];
        s.keys.push_back(id);
        s.sorted = s.keys.size() == 1;
    }

    IniStore& m_store;
    bool m_barForm;
    bool m_barSection = false;
    Id m_section = kNone; // none before the first section and inside an ignored repeated one
};

std::uint64_t IniStore::KeyHash(Id section, std::uint32_t nameHash) {
    return Mix((static_cast<std::uint64_t>(section) << 32) | nameHash);
}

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
    const int count = lines.Count();
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const WideString line = lines.Strings(static_cast<unsigned int>(i));
        const std::size_t begin = text.size();
        text += EncodeCodePage(line.data(), line.size(), kCodePageUtf8);
        spans.emplace_back(begin, text.size());
        text.push_back('\n');
    }
    IniStore store;
    store.m_text = std::make_shared<const std::string>(std::move(text));
    Parser parser(store, barForm);
    for (const auto& [begin, end] : spans) {
        if (end > begin) {
            parser.Line(begin, end);
        }
    }
    return store;
}

// ---- names and comparisons ----

bool IniStore::SameKeyBytes(const Entry& e, std::string_view name) const {
    if (e.ownedName != kNone) {
        return SamePoints(WidePoints(IniName{m_owned[e.ownedName]}), Utf8Points(name));
    }
    const std::string_view stored = NameBytes(e);
    if (stored.size() == name.size()) {
        // Equal bytes are equal names; otherwise compare folded.
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto a = static_cast<unsigned char>(stored[i]);
            const auto b = static_cast<unsigned char>(name[i]);
            if (a != b && (a >= 0x80 || b >= 0x80 || Fold(a) != Fold(b))) {
                same = false;
                break;
            }
        }
        if (same) {
            return true;
        }
    }
    return SamePoints(Utf8Points(stored), Utf8Points(name));
}

bool IniStore::SameKey(const Entry& e, std::wstring_view name) const {
    if (e.ownedName != kNone) {
        return SamePoints(WidePoints(IniName{m_owned[e.ownedName]}), WidePoints(IniName{name}));
    }
    const std::string_view stored = NameBytes(e);
    if (stored.size() == name.size()) {
        // ASCII on both sides: byte against character.
        std::size_t i = 0;
        for (; i < name.size(); ++i) {
            const auto a = static_cast<unsigned char>(stored[i]);
            const auto b = static_cast<std::uint32_t>(name[i]);
            if (a >= 0x80 || b >= 0x80) {
                break;
            }
            if (Fold(a) != Fold(b)) {
                return false;
            }
        }
        if (i == name.size()) {
            return true;
        }
    }
    return SamePoints(Utf8Points(stored), WidePoints(IniName{name}));
}

bool IniStore::SameSection(const Section& s, IniName name) const {
    if (s.ownedName != kNone) {
        return SamePoints(WidePoints(IniName{m_owned[s.ownedName]}), WidePoints(name));
    }
    const std::string_view stored = NameBytes(s);
    if (name.bracketed && stored.size() == name.text.size() + 2 && stored.front() == '[' &&
        stored.back() == ']') {
        // ASCII on both sides: byte against character.
        std::size_t i = 0;
        for (; i < name.text.size(); ++i) {
            const auto a = static_cast<unsigned char>(stored[i + 1]);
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
    return SamePoints(Utf8Points(stored), WidePoints(name));
}

int IniStore::CompareKeys(Id a, Id b) const {
    const Entry& x = m_entries[a];
    const Entry& y = m_entries[b];
    if (x.ownedName == kNone && y.ownedName == kNone) {
        return ComparePoints(Utf8Points(NameBytes(x)), Utf8Points(NameBytes(y)));
    }
    if (x.ownedName == kNone) {
        return ComparePoints(Utf8Points(NameBytes(x)), WidePoints(IniName{m_owned[y.ownedName]}));
    }
    if (y.ownedName == kNone) {
        return ComparePoints(WidePoints(IniName{m_owned[x.ownedName]}), Utf8Points(NameBytes(y)));
    }
    return ComparePoints(WidePoints(IniName{m_owned[x.ownedName]}),
                         WidePoints(IniName{m_owned[y.ownedName]}));
}

int IniStore::CompareSections(Id a, Id b) const {
    const Section& x = m_sections[a];
    const Section& y = m_sections[b];
    if (x.ownedName == kNone && y.ownedName == kNone) {
        return ComparePoints(Utf8Points(NameBytes(x)), Utf8Points(NameBytes(y)));
    }
    if (x.ownedName == kNone) {
        return ComparePoints(Utf8Points(NameBytes(x)), WidePoints(IniName{m_owned[y.ownedName]}));
    }
    if (y.ownedName == kNone) {
        return ComparePoints(WidePoints(IniName{m_owned[x.ownedName]}), Utf8Points(NameBytes(y)));
    }
    return ComparePoints(WidePoints(IniName{m_owned[x.ownedName]}),
                         WidePoints(IniName{m_owned[y.ownedName]}));
}

// ---- bookkeeping ----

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

IniStore::Id IniStore::NewEntry(Id section, std::uint32_t hash) {
    Id id;
    if (!m_freeEntries.empty()) {
        id = m_freeEntries.back();
        m_freeEntries.pop_back();
    } else {
        id = m_entries.Add();
    }
    Entry& e = m_entries[id];
    e = Entry();
    e.section = section;
    e.hash = hash;
    return id;
}

void IniStore::IndexKey(Id key) {
    const Entry& e = m_entries[key];
    m_keyIndex.Insert(KeyHash(e.section, e.hash), key, [this](Id id) {
        const Entry& x = m_entries[id];
        return KeyHash(x.section, x.hash);
    });
}

void IniStore::FreeEntry(Id key) {
    Entry& e = m_entries[key];
    m_keyIndex.Erase(KeyHash(e.section, e.hash), key, [this](Id id) {
        const Entry& x = m_entries[id];
        return KeyHash(x.section, x.hash);
    });
    Release(e.ownedName);
    Release(e.ownedValue);
    e.section = kNone;
    m_freeEntries.push_back(key);
}

IniStore::Id IniStore::Own(WideString text) {
    if (!m_freeOwned.empty()) {
        const Id id = m_freeOwned.back();
        m_freeOwned.pop_back();
        m_owned[id] = std::move(text);
        return id;
    }
    if (m_owned.size() >= kNone) {
        throw std::length_error("too many INI values");
    }
    m_owned.push_back(std::move(text));
    return static_cast<Id>(m_owned.size() - 1);
}

void IniStore::Release(Id& owned) {
    if (owned != kNone) {
        WideString().swap(m_owned[owned]);
        m_freeOwned.push_back(owned);
        owned = kNone;
    }
}

void IniStore::SortKeys(const Section& section) const {
    if (!section.sorted) {
        std::sort(section.keys.begin(), section.keys.end(),
                  [this](Id a, Id b) { return CompareKeys(a, b) < 0; });
        section.sorted = true;
    }
}

void IniStore::PlaceKey(Section& section, Id key) {
    if (section.sorted) {
        const auto at = std::lower_bound(section.keys.begin(), section.keys.end(), key,
                                         [this](Id a, Id b) { return CompareKeys(a, b) < 0; });
        section.keys.insert(at, key);
    } else {
        section.keys.push_back(key);
    }
}

// ---- sections ----

IniStore::Id IniStore::FindSection(IniName name) const {
    const auto h32 = static_cast<std::uint32_t>(HashWide(name));
    return m_sectionIndex.Find(Mix(h32), [&](Id id) {
        const Section& s = m_sections[id];
        return s.hash == h32 && SameSection(s, name);
    });
}

IniStore::Id IniStore::AddSection(const WideString& name) {
    const auto h32 = static_cast<std::uint32_t>(HashWide(IniName{name}));
    Id owned = Own(name);
    Id id = kNone;
    try {
        id = NewSection();
    } catch (...) {
        Release(owned);
        throw;
    }
    Section& s = m_sections[id];
    s.ownedName = owned;
    s.hash = h32;
    m_sectionIndex.Insert(Mix(h32), id, [this](Id x) { return Mix(m_sections[x].hash); });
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
    Section& s = m_sections[section];
    m_sectionIndex.Erase(Mix(s.hash), section, [this](Id x) { return Mix(m_sections[x].hash); });
    Release(s.ownedName);
    s = Section();
    m_order.erase(std::find(m_order.begin(), m_order.end(), section));
    m_freeSections.push_back(section);
    --m_liveSections;
}

bool IniStore::ClearSection(Id section) {
    Section& s = m_sections[section];
    if (s.keys.empty()) {
        return false;
    }
    for (const Id key : s.keys) {
        FreeEntry(key);
    }
    std::vector<Id>().swap(s.keys);
    s.sorted = true;
    return true;
}

bool IniStore::HasKeys(Id section) const {
    return !m_sections[section].keys.empty();
}

WideString IniStore::SectionName(Id section) const {
    const Section& s = m_sections[section];
    return s.ownedName != kNone ? m_owned[s.ownedName] : DecodeBytes(NameBytes(s));
}

std::vector<IniStore::Id> IniStore::Sections() const {
    if (!m_orderSorted) {
        std::sort(m_order.begin(), m_order.end(), [this](Id a, Id b) { return CompareSections(a, b) < 0; });
        m_orderSorted = true;
    }
    return m_order;
}

// ---- keys ----

IniStore::Id IniStore::FindKey(Id section, std::wstring_view key) const {
    std::uint64_t hash = kHashStart;
    for (const wchar_t c : key) {
        hash = Step(hash, static_cast<std::uint32_t>(c));
    }
    const auto h32 = static_cast<std::uint32_t>(hash);
    return m_keyIndex.Find(KeyHash(section, h32), [&](Id id) {
        const Entry& e = m_entries[id];
        return e.hash == h32 && e.section == section && SameKey(e, key);
    });
}

IniStore::Id IniStore::AddKey(Id section, const WideString& key, WideString value) {
    const auto h32 = static_cast<std::uint32_t>(HashWide(IniName{key}));
    const Id name = Own(key);
    const Id text = Own(std::move(value));
    const Id id = NewEntry(section, h32);
    Entry& e = m_entries[id];
    e.ownedName = name;
    e.ownedValue = text;
    IndexKey(id);
    PlaceKey(m_sections[section], id);
    return id;
}

void IniStore::EraseKey(Id key) {
    Section& s = m_sections[m_entries[key].section];
    s.keys.erase(std::find(s.keys.begin(), s.keys.end(), key));
    FreeEntry(key);
}

WideString IniStore::KeyName(Id key) const {
    const Entry& e = m_entries[key];
    return e.ownedName != kNone ? m_owned[e.ownedName] : DecodeBytes(NameBytes(e));
}

WideString IniStore::Value(Id key) const {
    const Entry& e = m_entries[key];
    return e.ownedValue != kNone ? m_owned[e.ownedValue] : DecodeBytes(ValueBytes(e));
}

bool IniStore::ValueIs(Id key, const WideString& value) const {
    const Entry& e = m_entries[key];
    if (e.ownedValue != kNone) {
        return m_owned[e.ownedValue] == value;
    }
    Utf8Points stored(ValueBytes(e));
    for (const wchar_t c : value) {
        if (stored.Done() || stored.Next() != static_cast<std::uint32_t>(c)) {
            return false;
        }
    }
    return stored.Done();
}

void IniStore::SetValue(Id key, WideString value) {
    Entry& e = m_entries[key];
    if (e.ownedValue != kNone) {
        m_owned[e.ownedValue] = std::move(value);
    } else {
        e.ownedValue = Own(std::move(value));
    }
}

std::vector<IniStore::Id> IniStore::Keys(Id section) const {
    const Section& s = m_sections[section];
    SortKeys(s);
    return s.keys;
}

// ---- whole stores ----

void IniStore::Merge(const IniStore& other) {
    for (const Id theirs : other.m_order) {
        const WideString name = other.SectionName(theirs);
        Id ours = FindSection(IniName{name});
        if (ours == kNone) {
            ours = AddSection(name);
        }
        for (const Id key : other.m_sections[theirs].keys) {
            const WideString keyName = other.KeyName(key);
            const Id found = FindKey(ours, keyName);
            if (found == kNone) {
                AddKey(ours, keyName, other.Value(key));
            } else {
                SetValue(found, other.Value(key));
            }
        }
    }
}

void IniStore::Write(const std::function<void(const char*, std::size_t)>& sink) const {
    constexpr std::size_t kPiece = 1 << 20;
    const int codePage = GetAnsiCodePage();
    const bool utf8 = codePage == kCodePageUtf8;
    std::string out;
    WideString line; // the current line, for other code pages than UTF-8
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
    // Appends a piece of a line: bytes of the text or an owned wide text.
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
        piece(s.ownedName == kNone ? NameBytes(s) : std::string_view(),
              s.ownedName == kNone ? nullptr : &m_owned[s.ownedName]);
        literal("\r\n");
        flush(false);
        SortKeys(s);
        for (const Id key : s.keys) {
            const Entry& e = m_entries[key];
            piece(e.ownedName == kNone ? NameBytes(e) : std::string_view(),
                  e.ownedName == kNone ? nullptr : &m_owned[e.ownedName]);
            literal("=");
            piece(e.ownedValue == kNone ? ValueBytes(e) : std::string_view(),
                  e.ownedValue == kNone ? nullptr : &m_owned[e.ownedValue]);
            literal("\r\n");
            flush(false);
        }
    }
    flush(true);
}

} // namespace lfc::detail
