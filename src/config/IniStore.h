// The content of an LIniFileConfig, kept small: the text it was read from stays one read-only UTF-8
// buffer shared by copies, each key refers to its bytes there (or owns a wide string once changed or
// added), and two hash indexes find a section by its name and a key by its section and name.
//
// Names compare by their upper-case forms (ASCII letters folded), code point by code point; sections
// and keys are listed and saved in that order (sorted when first needed), each key once per section
// and each section once. Not thread-safe, const members included (listing sorts on first use).
#pragma once

#include "lfc/core/AnsiString.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LStringList;

namespace lfc::detail {

// A name to look up: text, or "[" + text + "]" when bracketed, without building that text.
struct IniName {
    std::wstring_view text;
    bool bracketed = false;
};

// Index tables by hash: open addressing with linear probing over 32-bit ids, at most half full.
class IniSlots {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // The id whose hash is hash and for which same(id) holds, or kNone. The slots keep the upper half
    // of each hash, so that same is asked only of ids whose hash is likely equal.
    template <typename Same>
    std::uint32_t Find(std::uint64_t hash, Same same) const {
        if (m_slots.empty()) {
            return kNone;
        }
        const std::uint64_t tag = hash >> 32;
        for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const std::uint64_t slot = m_slots[i];
            if (slot == kEmpty) {
                return kNone;
            }
            if (slot >> 32 == tag && same(static_cast<std::uint32_t>(slot))) {
                return static_cast<std::uint32_t>(slot);
            }
        }
    }
    // Adds id (not present); hashOf(id) gives the hash of any id in the table.
    void Insert(std::uint64_t hash, std::uint32_t id,
                const std::function<std::uint64_t(std::uint32_t)>& hashOf);
    // Removes id, present under hash.
    void Erase(std::uint64_t hash, std::uint32_t id,
               const std::function<std::uint64_t(std::uint32_t)>& hashOf);
    void Clear();
    // Room for count ids without growing.
    void Reserve(std::size_t count, const std::function<std::uint64_t(std::uint32_t)>& hashOf);

private:
    void Rebuild(std::size_t capacity, const std::function<std::uint64_t(std::uint32_t)>& hashOf);

    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    static std::uint64_t Slot(std::uint64_t hash, std::uint32_t id) { return (hash >> 32 << 32) | id; }

    std::vector<std::uint64_t> m_slots; // kEmpty, or the upper half of a hash and its id; size a power of two
    std::size_t m_mask = 0;
    std::size_t m_count = 0;
};

class IniStore {
public:
    using Id = std::uint32_t;
    static constexpr Id kNone = IniSlots::kNone;

    IniStore() = default;
    IniStore(const IniStore& other) = default;
    IniStore(IniStore&&) noexcept = default;
    IniStore& operator=(const IniStore& other) = default;
    IniStore& operator=(IniStore&&) noexcept = default;

    // A store read from UTF-8 text split into lines as string lists split them ("\n" ends a line, a
    // "\r" before it is dropped, empty lines are skipped, the last line loses its trailing blanks and
    // NULs). barForm: "|" lines start sections and the section "|" holds "key|value" lines.
    static IniStore FromText(std::string text, bool barForm);
    // The same from lines already split.
    static IniStore FromLines(const LStringList& lines, bool barForm);

    bool Empty() const { return m_liveSections == 0; }

    // Sections by their whole header text ("[Name]" when bracketed is asked with "Name").
    Id FindSection(IniName name) const;
    // Adds a section that is not present; its name is owned.
    Id AddSection(const WideString& name);
    void EraseSection(Id section);
    // Removes every key of the section; false when it had none.
    bool ClearSection(Id section);

    Id FindKey(Id section, std::wstring_view key) const;
    // Adds a key that is not present in the section.
    Id AddKey(Id section, const WideString& key, WideString value);
    void EraseKey(Id key);

    WideString SectionName(Id section) const;
    WideString KeyName(Id key) const;
    WideString Value(Id key) const;
    // The stored value equals value, code point by code point.
    bool ValueIs(Id key, const WideString& value) const;
    void SetValue(Id key, WideString value);

    // Live sections, and a section's keys, in name order.
    std::vector<Id> Sections() const;
    std::vector<Id> Keys(Id section) const;
    bool HasKeys(Id section) const;

    // Copies in other's sections and keys: missing sections whole, missing keys added, values of keys
    // present in both replaced.
    void Merge(const IniStore& other);

    // The saved form in the ANSI code page: per section its name line, then key=value lines, each
    // ended by "\r\n", a line break inside a name or value written as a blank. The bytes are handed to
    // sink in pieces, in order.
    void Write(const std::function<void(const char*, std::size_t)>& sink) const;

private:
    // A key. Its name and value are bytes of m_text (offset, the name, one separator byte, the value)
    // unless they are owned (an index into m_owned).
    struct Entry {
        std::size_t offset = 0;
        std::size_t nameLength = 0;
        std::size_t valueLength = 0;
        Id section = kNone; // kNone: a free entry
        std::uint32_t hash = 0;
        Id ownedName = kNone;
        Id ownedValue = kNone;
    };
    struct Section {
        std::size_t offset = 0;
        std::size_t length = 0;
        Id ownedName = kNone;
        std::uint32_t hash = 0;
        bool live = false;
        mutable bool sorted = true;
        mutable std::vector<Id> keys; // live keys; in name order when sorted
    };
    // Entries in fixed blocks, so that growing never copies them.
    class Entries {
    public:
        static constexpr unsigned kShift = 12;
        Entry& operator[](Id id) { return m_blocks[id >> kShift][id & ((1u << kShift) - 1)]; }
        const Entry& operator[](Id id) const { return m_blocks[id >> kShift][id & ((1u << kShift) - 1)]; }
        std::size_t Size() const { return m_size; }
        Id Add();
        Entries() = default;
        Entries(const Entries& other);
        Entries(Entries&&) noexcept = default;
        Entries& operator=(const Entries& other);
        Entries& operator=(Entries&&) noexcept = default;

    private:
        std::vector<std::unique_ptr<Entry[]>> m_blocks;
        std::size_t m_size = 0;
    };

    class Parser;
    class Writer;

    std::string_view Bytes(std::size_t offset, std::size_t length) const {
        return std::string_view(m_text->data() + offset, length);
    }
    std::string_view NameBytes(const Entry& e) const { return Bytes(e.offset, e.nameLength); }
    std::string_view ValueBytes(const Entry& e) const {
        return Bytes(e.offset + e.nameLength + 1, e.valueLength);
    }
    std::string_view NameBytes(const Section& s) const { return Bytes(s.offset, s.length); }

    static std::uint64_t KeyHash(Id section, std::uint32_t nameHash);
    bool SameSection(const Section& s, IniName name) const;
    bool SameKey(const Entry& e, std::wstring_view name) const;
    bool SameKeyBytes(const Entry& e, std::string_view name) const;
    int CompareKeys(Id a, Id b) const;
    int CompareSections(Id a, Id b) const;
    Id NewSection();
    Id NewEntry(Id section, std::uint32_t hash);
    void IndexKey(Id key);
    void FreeEntry(Id key);
    Id Own(WideString text);
    void Release(Id& owned);
    void SortKeys(const Section& section) const;
    void PlaceKey(Section& section, Id key);

    std::shared_ptr<const std::string> m_text = std::make_shared<const std::string>();
    Entries m_entries;
    std::vector<Id> m_freeEntries;
    std::vector<Section> m_sections;
    std::vector<Id> m_freeSections;
    std::vector<WideString> m_owned;
    std::vector<Id> m_freeOwned;
    IniSlots m_sectionIndex;         // by the folded section name
    IniSlots m_keyIndex;             // by section and folded key name
    mutable std::vector<Id> m_order; // live sections; in name order when m_orderSorted
    mutable bool m_orderSorted = true;
    std::size_t m_liveSections = 0;
};

} // namespace lfc::detail
