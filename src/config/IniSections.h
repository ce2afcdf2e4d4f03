// The storage of LIniFileConfig: maps from case-insensitive names, ordered for saving and listing,
// with a hash index so that a lookup costs a few memory accesses whatever the number of names.
#pragma once

#include "lfc/config/LIniFileConfig.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace lfc::detail {

// A name to look up or index, compared by its upper-case form (ASCII letters folded). A bracketed
// reference stands for "[" + text + "]" without building that text.
struct NameRef {
    std::wstring_view text;
    bool bracketed = false;
};

struct NameHash {
    std::size_t operator()(const NameRef& name) const;
};

struct NameEqual {
    bool operator()(const NameRef& a, const NameRef& b) const;
};

// A std::map from LConfigName (case-insensitive order) with an index of its keys. The index refers to
// the map's nodes, which never move; copies rebuild it for their own nodes.
template <typename V>
class NameMap {
public:
    using Name = LIniFileConfig::LConfigName;
    using Map = std::map<Name, V>;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;

    NameMap() = default;
    NameMap(const NameMap& other) : m_map(other.m_map) { Reindex(); }
    NameMap(NameMap&&) noexcept = default;
    NameMap& operator=(const NameMap& other) {
        if (this != &other) {
            NameMap copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    NameMap& operator=(NameMap&&) noexcept = default;

    iterator begin() { return m_map.begin(); }
    iterator end() { return m_map.end(); }
    const_iterator begin() const { return m_map.begin(); }
    const_iterator end() const { return m_map.end(); }
    bool empty() const { return m_map.empty(); }
    std::size_t size() const { return m_map.size(); }

    iterator find(NameRef name) {
        const auto it = m_index.find(name);
        return it == m_index.end() ? m_map.end() : it->second;
    }
    const_iterator find(NameRef name) const {
        const auto it = m_index.find(name);
        return it == m_index.end() ? m_map.end() : const_iterator(it->second);
    }

    // Inserts when no equal name is present; the existing entry wins otherwise.
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(const Name& name, Args&&... args) {
        const iterator found = find(NameRef{name.Text()});
        if (found != m_map.end()) {
            return {found, false};
        }
        const iterator it = m_map.try_emplace(name, std::forward<Args>(args)...).first;
        try {
            m_index.emplace(NameRef{it->first.Text()}, it);
        } catch (...) {
            m_map.erase(it);
            throw;
        }
        return {it, true};
    }

    void erase(iterator it) {
        m_index.erase(NameRef{it->first.Text()});
        m_map.erase(it);
    }

    void clear() {
        m_index.clear();
        m_map.clear();
    }

private:
    void Reindex() {
        m_index.reserve(m_map.size());
        for (iterator it = m_map.begin(); it != m_map.end(); ++it) {
            m_index.emplace(NameRef{it->first.Text()}, it);
        }
    }

    Map m_map;
    std::unordered_map<NameRef, iterator, NameHash, NameEqual> m_index; // views of m_map's keys
};

using IniKeys = NameMap<WideString>;

// Sections by their full header text ("[Name]", or a "|..." line).
class IniSections : public NameMap<IniKeys> {};

} // namespace lfc::detail
