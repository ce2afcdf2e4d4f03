/*
 * Implements LLetterString, which holds narrow or wide text with a precomputed upper-cased
 * comparison key and converts to the other form on demand, and LStringList, a vector of text and
 * pointer items. Every mutating list method first calls Changed, which gives the list a fresh
 * stamp from a process-wide counter; SameAs treats equal stamps as a shortcut before comparing
 * items. The text forms join items with CR LF or commas, and SetText and SeparateText rebuild the
 * list from text with null objects.
 */
#include "lfc/core/LStringList.h"

#include "core/TextLines.h"
#include "lfc/core/CodePage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <utility>

// ---- LLetterString ----

namespace {

// Only 'a' to 'z' change; other letters, including non-ASCII ones, keep their case.
wchar_t UpperAscii(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - (L'a' - L'A')) : c;
}

// The comparison key: the text up to its first NUL with ASCII letters in upper case.
std::wstring KeyOf(const wchar_t* text, std::size_t length) {
    std::wstring key;
    key.reserve(length);
    // Stops at the first NUL even when length is larger, so "ab", a NUL, then "cd" keys as "AB".
    for (std::size_t i = 0; i < length && text[i] != L'\0'; ++i) {
        key.push_back(UpperAscii(text[i]));
    }
    return key;
}

std::wstring KeyOfAnsi(const std::string& text) {
    // strlen limits the key to the text before any embedded NUL, matching what KeyOf does for wide
    // text.
    const std::size_t length = std::strlen(text.c_str());
    // Plain ASCII reads the same in every code page the library supports: skip the converter.
    const bool ascii = std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::wstring key;
        key.reserve(length);
        for (std::size_t i = 0; i < length; ++i) {
            key.push_back(UpperAscii(static_cast<wchar_t>(text[i])));
        }
        return key;
    }
    // Text with any byte of 0x80 or above is decoded through the ANSI code page, then keyed like
    // wide text.
    const std::wstring wide = lfc::DecodeCodePage(text.data(), length, lfc::kCodePageAnsi);
    return KeyOf(wide.data(), wide.size());
}

} // namespace

// Each constructor fills only the form it was given plus the key; m_wide tells Length and the
// conversions which form that was.
LLetterString::LLetterString(const AnsiString& text) : m_wide(false), m_key(KeyOfAnsi(text)), m_text(text) {}

LLetterString::LLetterString(const char* text) : LLetterString(AnsiString(text)) {}

LLetterString::LLetterString(const WideString& text)
    : m_wide(true), m_key(KeyOf(text.data(), text.size())), m_wideText(text) {}

LLetterString::LLetterString(const wchar_t* text) : LLetterString(WideString(text)) {}

int LLetterString::Length() const {
    return static_cast<int>(m_wide ? m_wideText.size() : m_text.size());
}

const char* LLetterString::c_str() const {
    // The other form is converted on first request and cached; an empty source needs no
    // conversion, since the empty cache already matches it.
    if (m_wide && m_text.empty() && !m_wideText.empty()) {
        m_text = AnsiString(m_wideText);
    }
    return m_text.c_str();
}

const wchar_t* LLetterString::wc_str() const {
    if (!m_wide && m_wideText.empty() && !m_text.empty()) {
        m_wideText = WideString(m_text);
    }
    return m_wideText.c_str();
}

LLetterString::operator AnsiString() const {
    c_str();
    return m_text;
}

LLetterString::operator WideString() const {
    wc_str();
    return m_wideText;
}

// ---- LStringList: items ----

namespace {

// The last stamp handed out to any list in the process.
std::atomic<unsigned long long> g_lastStamp{0};

} // namespace

void LStringList::Changed() {
    // fetch_add returns the previous counter value, so adding 1 gives a value not handed out
    // before, and the first call in the process yields 1; relaxed order suffices because only
    // distinct values matter.
    m_stamp = g_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

void LStringList::Clear() {
    Changed();
    m_items.clear();
}

int LStringList::Add(const WideString& text) {
    return AddObject(text, nullptr);
}

int LStringList::AddObject(const WideString& text, void* object) {
    Changed();
    m_items.push_back(Item{text, object});
    return Count() - 1;
}

LStringList& LStringList::operator<<(const WideString& text) {
    Add(text);
    return *this;
}

LStringList& LStringList::operator<<(const char* text) {
    Add(WideString(text));
    return *this;
}

int LStringList::Insert(unsigned int index, const WideString& text) {
    // The stamp advances before the index check, so a rejected call still counts as a change; an
    // index equal to Count() is rejected with -1, so appending goes through Add.
    Changed();
    if (index >= m_items.size()) {
        return -1;
    }
    m_items.insert(m_items.begin() + index, Item{text, nullptr});
    return static_cast<int>(index);
}

int LStringList::Delete(unsigned int index) {
    Changed();
    if (index >= m_items.size()) {
        return -1;
    }
    m_items.erase(m_items.begin() + index);
    return static_cast<int>(index);
}

int LStringList::Update(unsigned int index, const WideString& text) {
    Changed();
    if (index >= m_items.size()) {
        return -1;
    }
    m_items[index].text = text;
    return static_cast<int>(index);
}

int LStringList::UpdateObject(unsigned int index, void* object) {
    Changed();
    if (index >= m_items.size()) {
        return -1;
    }
    m_items[index].object = object;
    return static_cast<int>(index);
}

void LStringList::Exchange(int i, int j) {
    Changed();
    const int count = Count();
    if (i < 0 || j < 0 || i >= count || j >= count) {
        return;
    }
    std::swap(m_items[static_cast<std::size_t>(i)], m_items[static_cast<std::size_t>(j)]);
}

WideString LStringList::Strings(unsigned int index) const {
    // An empty list returns an empty string for any index, while a non-empty one throws
    // std::out_of_range for an index past the end.
    if (m_items.empty()) {
        return WideString();
    }
    if (index >= m_items.size()) {
        throw std::out_of_range("invalid vector<T> subscript");
    }
    return m_items[index].text;
}

WideString LStringList::operator[](int index) const {
    // A negative index throws only when the list has items; on an empty list it falls through to
    // Strings, which returns an empty string.
    if (index < 0 && !m_items.empty()) {
        throw std::out_of_range("invalid vector<T> subscript");
    }
    return Strings(index < 0 ? 0u : static_cast<unsigned int>(index));
}

void* LStringList::Objects(unsigned int index) const {
    return index < m_items.size() ? m_items[index].object : nullptr;
}

// ---- LStringList: lookup ----

int LStringList::IndexOf(const WideString& text) const {
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        // The first matching index is returned, so later duplicates are never reported.
        if (m_items[i].text == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

WideString LStringList::Names(unsigned int index) const {
    if (index >= m_items.size()) {
        return WideString();
    }
    const WideString& text = m_items[index].text;
    // The name is the text before the first '=': "a=b=c" gives "a", and text without '=' gives an
    // empty name.
    const std::size_t eq = text.find(L'=');
    return eq == WideString::npos ? WideString() : WideString(text.substr(0, eq));
}

WideString LStringList::Values(const WideString& name) const {
    for (const Item& item : m_items) {
        const std::size_t eq = item.text.find(L'=');
        // Items without '=' get an empty key, so an empty name matches the first item that has no
        // '=' or starts with '='.
        const WideString key = eq == WideString::npos ? WideString() : WideString(item.text.substr(0, eq));
        if (key == name) {
            return eq == WideString::npos ? WideString() : WideString(item.text.substr(eq + 1));
        }
    }
    return WideString();
}

void LStringList::Sort() {
    Changed();
    // std::sort is not stable, so items with equal text may change their relative order, carrying
    // their objects with them.
    std::sort(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) { return a.text < b.text; });
}

bool LStringList::SameAs(const LStringList& other) const {
    // Equal stamps are taken as equal contents without comparing any items.
    if (m_stamp == other.m_stamp) {
        return true;
    }
    // The encodings are compared as std::wstring to get an exact code-unit comparison.
    if (m_items.size() != other.m_items.size() ||
        static_cast<const std::wstring&>(m_encoding) != static_cast<const std::wstring&>(other.m_encoding)) {
        return false;
    }
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const Item& a = m_items[i];
        const Item& b = other.m_items[i];
        // WideString's own comparison ignores case: the texts are compared code unit by code unit.
        if (a.object != b.object || a.text.size() != b.text.size() ||
            std::memcmp(a.text.data(), b.text.data(), a.text.size() * sizeof(wchar_t)) != 0) {
            return false;
        }
    }
    return true;
}

// ---- LStringList: text forms ----

WideString LStringList::Text() const {
    // The final size, each item plus two for CR LF, is summed first so the appends do not
    // reallocate: {"a", "bc"} gives "a\r\nbc\r\n", 7 units.
    std::size_t total = 0;
    for (const Item& item : m_items) {
        total += item.text.size() + 2;
    }
    WideString text;
    text.reserve(total);
    for (const Item& item : m_items) {
        text.append(item.text);
        text.append(L"\r\n");
    }
    return text;
}

void LStringList::SetText(const WideString& text) {
    Changed();
    // SplitLines drops empty lines, and each rebuilt item has a null object.
    std::vector<WideString> lines = lfc::detail::SplitLines(text);
    m_items.clear();
    m_items.reserve(lines.size());
    for (WideString& line : lines) {
        m_items.push_back(Item{std::move(line), nullptr});
    }
}

WideString LStringList::CommaText() const {
    std::vector<WideString> texts;
    texts.reserve(m_items.size());
    for (const Item& item : m_items) {
        texts.push_back(item.text);
    }
    return lfc::detail::CommaText(texts);
}

void LStringList::SeparateText(const WideString& text, char separator) {
    Changed();
    LVector<WideString> parts;
    // The separator goes through unsigned char so a byte of 0x80 or above maps to wide codes 0x80
    // to 0xFF rather than a negative value.
    text.SeparateText(parts, static_cast<wchar_t>(static_cast<unsigned char>(separator)));
    m_items.clear();
    m_items.reserve(parts.size());
    for (WideString& part : parts) {
        m_items.push_back(Item{std::move(part), nullptr});
    }
}
