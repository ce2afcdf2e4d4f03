// The content of an LIniFileConfig, kept small: the text it was read from stays one read-only UTF-8
// buffer shared by copies. A key read from it is known by the offset of its line there, and its name
// and value are read from that line when asked for; a key added later, or whose value changed, owns
// wide strings. One hash index finds a section by its name, another a key by its section and name,
// and each key's slot says where its line is, so a lookup reads the slot and the line and nothing else.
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
#include <unordered_map>
#include <unordered_set>
#include <vector>

class LStringList;

namespace lfc::detail {

// A name to look up: text, or "[" + text + "]" when bracketed, without building that text.
struct IniName {
    std::wstring_view text;
    bool bracketed = false;
};

class IniStore {
public:
    using Id = std::uint32_t;  // a section
    using Key = std::uint64_t; // a key: the offset of its line in the text, or kOwned | an owned record
    static constexpr Id kNone = 0xFFFFFFFFu;
    static constexpr Key kNoKey = ~Key{0};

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
    // Adds a section that is not present.
    Id AddSection(const WideString& name);
    void EraseSection(Id section);
    // Removes every key of the section; false when it had none.
    bool ClearSection(Id section);
    bool HasKeys(Id section) const { return m_sections[section].keys.size() > m_sections[section].dropped; }
    WideString SectionName(Id section) const;
    // Live sections in name order.
    std::vector<Id> Sections() const;

    Key FindKey(Id section, std::wstring_view name) const;
    // The value of the key name in the section named section (FindSection's name), read in one pass;
    // false when the section or the key is missing.
    bool Read(IniName section, std::wstring_view name, WideString& value) const;
    // Adds a key that is not present in the section.
    void AddKey(Id section, const WideString& name, WideString value);
    void EraseKey(Id section, Key key);
    WideString KeyName(Id section, Key key) const;
    WideString Value(Id section, Key key) const;
    // The stored value equals value, code point by code point.
    bool ValueIs(Id section, Key key, const WideString& value) const;
    void SetValue(Id section, Key key, WideString value);
    // A section's keys in name order.
    std::vector<Key> Keys(Id section) const;

    // Copies in other's sections and keys: missing sections whole, missing keys added, values of keys
    // present in both replaced.
    void Merge(const IniStore& other);

    // The saved form in the ANSI code page: per section its name line, then key=value lines, each
    // ended by "\r\n", a line break inside a name or value written as a blank. The bytes are handed to
    // sink in pieces, in order.
    void Write(const std::function<void(const char*, std::size_t)>& sink) const;

private:
    static constexpr Key kOwned = Key{1} << 63;
    static constexpr std::uint64_t kNoLine = ~std::uint64_t{0};

    // A key's place in the key index, 8 bytes: a tag made from the hashes of its section's name and its
    // own (SlotTag), whose low bits are where its probe starts, and where the key is: the offset of its
    // line in the text when below kFar (the line lies inside its section's part of the text), otherwise
    // kFar | the number of a Far record.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t ref = kEmptyRef;
    };
    static constexpr std::uint32_t kFar = 0x80000000u;
    static constexpr std::uint32_t kEmptyRef = 0xFFFFFFFFu;
    // A key that its slot cannot name by its line: an owned record, or a line at kFar or beyond.
    struct Far {
        Id section = kNone;
        Key key = kNoKey;
    };
    // What a lookup reads comes first, in one cache line.
    struct alignas(64) Section {
        std::uint32_t hash = 0;
        bool isOwned = false;
        bool bar = false; // "key|value" lines
        bool live = false;
        mutable bool sorted = true;
        std::uint64_t textBegin = 0; // the part of the text that holds its lines (read sections)
        std::uint64_t textEnd = 0;
        std::string name;                // the header's UTF-8 bytes, unless owned
        WideString owned;                // the name of a section added later
        mutable std::vector<Key> keys;   // as listed: a line offset, or kOwned | record for added keys
        mutable std::size_t dropped = 0; // keys in the list that are in m_dropped
    };
    // A key that owns text: an added key (name and value), or a read one whose value changed (line
    // set, value only).
    struct Owned {
        std::uint64_t line = kNoLine;
        WideString name;
        WideString value;
    };
    // Byte offsets in the text of a key's name and value.
    struct Span {
        std::size_t name;
        std::size_t nameEnd;
        std::size_t value;
        std::size_t valueEnd;
    };

    class Parser;

    std::string_view Bytes(std::size_t begin, std::size_t end) const {
        return std::string_view(m_text->data() + begin, end - begin);
    }
    // Where the line holding offset from ends: before its CR LF or LF; the last line, which has none,
    // without its trailing blanks and NULs.
    std::size_t LineEnd(std::size_t from) const;
    Span LineSpan(std::uint64_t line, bool bar) const;
    std::size_t NameEnd(std::uint64_t line, bool bar) const;

    static std::uint32_t SlotTag(std::uint32_t sectionHash, std::uint32_t nameHash);
    // The key a used slot names, and whether it is one of section's.
    Key SlotKeyAt(const Slot& slot) const { return slot.ref < kFar ? slot.ref : m_far[slot.ref & ~kFar].key; }
    bool SlotIn(const Slot& slot, const Section& s, Id section) const {
        return slot.ref < kFar ? slot.ref >= s.textBegin && slot.ref < s.textEnd
                               : m_far[slot.ref & ~kFar].section == section;
    }
    // The ref that names key of section (a Far record when it must).
    std::uint32_t RefOf(Id section, Key key);
    std::size_t FindSlot(Id section, std::uint32_t hash, std::wstring_view name) const;
    // lineIs(begin, valueAt) compares the name of the "name=value" line at begin (in a section not of
    // the bar form) with name: 1 the same (valueAt: where its value begins), 0 different, -1 undecided.
    // valueAt is set to that place when the key found is such a line with its value unchanged.
    template <typename LineIs>
    std::size_t FindSlotBy(Id section, std::uint32_t hash, std::wstring_view name, LineIs lineIs,
                           std::size_t& valueAt) const;
    // Into value: the value of a "name=value" line whose value starts at the text's offset at.
    void ValueFrom(std::size_t at, WideString& value) const;
    void InsertSlot(const Slot& slot);
    void EraseSlot(std::size_t at);
    void GrowSlots();
    std::uint32_t HashOfKey(const Section& section, Key key) const;
    std::size_t SlotOf(Id section, Key key) const;
    Key ListedKey(Key key) const;
    Key SlotKey(Key listed) const;

    void IndexSection(Id section);
    void UnindexSection(Id section);
    template <typename Same>
    Id FindSectionBy(std::uint32_t hash, Same same) const;
    Id FindSectionBytes(std::uint32_t hash, std::string_view name) const;

    int CompareSections(Id a, Id b) const;
    int CompareKeys(const Section& section, Key a, Key b) const;
    void SortKeys(const Section& section) const;

    Id NewSection();
    Id Own(Owned record);
    void Release(Id record);

    std::shared_ptr<const std::string> m_text = std::make_shared<const std::string>();
    std::vector<Slot> m_slots; // the key index: open addressing, linear probing, at most 3/4 full
    std::vector<Far> m_far;
    std::vector<std::uint32_t> m_freeFar;
    std::size_t m_slotCount = 0;
    std::vector<Section> m_sections;
    std::vector<Id> m_freeSections;
    std::vector<std::uint64_t> m_sectionIndex; // kEmptySection, or a section's hash (upper half) and id
    std::size_t m_sectionCount = 0;            // ids in m_sectionIndex
    std::vector<Owned> m_owned;
    mutable std::vector<Id> m_freeOwned;
    mutable std::unordered_set<Key> m_dropped;       // removed keys still in their section's list
    std::unordered_map<std::uint64_t, Id> m_changed; // line -> record, for read keys whose value changed
    mutable std::vector<Id> m_order;                 // live sections; in name order when m_orderSorted
    mutable bool m_orderSorted = true;
    std::size_t m_liveSections = 0;
};

} // namespace lfc::detail
