/*
 * Keeps one shared ini store per configuration root, and LSysConfig handles read and write that
 * store under its recursive lock. A store is created on first use from <appdir>/Common/<name>.ini
 * for the system and software roots, or from /Config/<name>.ini for the user and custom roots. A
 * registry behind its own mutex maps each root to its store and to the identifier recorded by
 * LoadFromStream, which names the custom root's file. LoadFromStream saves the current store, then
 * swaps in the stream's data or rereads the file inside the same RootStore, so existing handles
 * see the new contents. Writing happens only through SaveRootStore.
 */
#include "lfc/sysconfig/LSysConfig.h"

#include "lfc/core/LException.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LStringList.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/system/SystemUtil.h"
#include "sysconfig/RootStores.h"

#include <map>
#include <mutex>

namespace lfc::detail {

namespace {

struct Registry {
    std::mutex lock;
    // Guarded by lock.
    std::map<int, std::shared_ptr<RootStore>> stores;
    // The identifier of each root as recorded by LoadFromStream. Only the custom root's identifier
    // becomes a file name.
    std::map<int, WideString> ids;
    // Set by the first GetSystemBaseConfig call, so a failed attempt is not repeated and later
    // calls keep returning null.
    bool baseLoaded = false;
    std::unique_ptr<LIniFileConfig> base;
};

Registry& TheRegistry() {
    // Never destroyed: handles may go away in other static destructors.
    static Registry* registry = new Registry;
    return *registry;
}

WideString ProgramDirectory() {
    return ExtractFileDir(GetApplicationFullName());
}

// A root-3 identifier is used as a file name only when it is a plain one.
bool IsPlainFileName(const WideString& name) {
    // Rejects empty, "." and "..", any slash or backslash, and embedded NUL, so that the file sits
    // directly in Config. For example, "site1" passes, while "../x" and "a/b" fail.
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\") == WideString::npos &&
           name.find(L'\0') == WideString::npos;
}

// The file of root; empty when it has none (an identifier that is no plain file name).
WideString RootFilePath(LConfigRootType root, const WideString& name) {
    // For example, custom root "lab" gives <appdir>/Config/lab.ini and crtSystem gives
    // <appdir>/Common/SYSTEM.ini. A custom root with no valid identifier gives an empty path.
    if (root == crtCustom && !IsPlainFileName(name)) {
        return WideString();
    }
    return ProgramDirectory() + (root == crtSystem || root == crtSoftware ? L"/Common/" : L"/Config/") +
           name + L".ini";
}

// The same, with its directory made when missing.
WideString RootFileName(LConfigRootType root, const WideString& name) {
    const WideString path = RootFilePath(root, name);
    // A directory is made only for a real path, so a store without a file touches no disk.
    if (!path.empty() && !DirectoryExists(ExtractFileDir(path))) {
        ForceDirectories(ExtractFileDir(path));
    }
    return path;
}

// Reads the store of root from its file into store (called with the store's lock held).
void LoadRootFromFile(RootStore& store, LConfigRootType root, const WideString& name) {
    // An empty path gives an ini that lives only in memory and that SaveRootStore never writes.
    store.path = RootFileName(root, name);
    store.ini = store.path.empty() ? std::make_unique<LIniFileConfig>()
                                   : std::make_unique<LIniFileConfig>(store.path);
    // A store read from a file may only be saved through the root store (its own destructor would
    // write it again when it is replaced).
    store.ini->WriteString(L"Version", L"Number", L"7.0");
}

WideString IdOf(Registry& registry, LConfigRootType root) {
    const auto it = registry.ids.find(root);
    return it == registry.ids.end() ? WideString() : it->second;
}

WideString NameOf(Registry& registry, LConfigRootType root) {
    switch (root) {
    case crtSystem:
        return L"SYSTEM";
    case crtSoftware:
        return L"SOFTWARE";
    case crtUser:
        return L"USER";
    case crtCustom:
        // With no identifier recorded, this returns empty, so the custom root's store stays in
        // memory only.
        return IdOf(registry, root);
    }
    return WideString();
}

// Drops the old store without letting its destructor write it: SaveRootStore is the only writer.
void Discard(RootStore& store) {
    if (store.ini) {
        store.ini->SetModified(false);
        store.ini.reset();
    }
}

} // namespace

// The registry lock is held while the file is read, so concurrent first users of a root get the
// same store. The lock order is registry, then store, here and in ResetSystemConfiguration.
std::shared_ptr<RootStore> AcquireRootStore(LConfigRootType root) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    std::shared_ptr<RootStore>& slot = registry.stores[root];
    if (!slot) {
        auto store = std::make_shared<RootStore>();
        std::lock_guard<std::recursive_mutex> storeGuard(store->lock);
        LoadRootFromFile(*store, root, NameOf(registry, root));
        slot = store;
    }
    return slot;
}

// Unlike AcquireRootStore, this never creates or reads a store.
std::shared_ptr<RootStore> FindRootStore(LConfigRootType root) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const auto it = registry.stores.find(root);
    return it == registry.stores.end() ? nullptr : it->second;
}

// A store is written only when it is modified and has a path, and the caller must hold store.lock.
void SaveRootStore(RootStore& store) {
    if (store.ini && store.ini->Modified() && !store.path.empty()) {
        store.ini->SaveToFile(store.path);
    }
}

// Handles keep their RootStore alive. Each one is emptied to a blank in-memory ini with no path,
// so old handles keep working but never write.
void ResetSystemConfiguration() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (auto& entry : registry.stores) {
        std::lock_guard<std::recursive_mutex> storeGuard(entry.second->lock);
        Discard(*entry.second);
        entry.second->ini = std::make_unique<LIniFileConfig>();
        entry.second->path.clear();
    }
    registry.stores.clear();
    registry.ids.clear();
    registry.base.reset();
    registry.baseLoaded = false;
}

} // namespace lfc::detail

using lfc::detail::RootStore;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Save errors are logged and not propagated, because this runs from the destructor and before a
// reload.
void SaveLogged(RootStore& store) {
    try {
        lfc::detail::SaveRootStore(store);
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    } catch (...) {
        LogEvent(kLogError, L"LSysConfig::~LSysConfig", __LMSG(L"unkown error"));
    }
}

} // namespace

// All handles of a root share one store, and the first handle created reads the root's file.
LSysConfig::LSysConfig(LConfigRootType root) : m_root(root), m_store(lfc::detail::AcquireRootStore(root)) {}

// User-root handles do not save on destruction. That store is written by Save, or before
// LoadFromStream replaces it.
LSysConfig::~LSysConfig() {
    if (m_root == crtUser) {
        return;
    }
    Guard guard(m_store->lock);
    SaveLogged(*m_store);
}

void LSysConfig::EraseSection(const WideString& section) {
    Guard guard(m_store->lock);
    m_store->ini->EraseSection(m_prefix + section);
}

void LSysConfig::ClearSectionValues(const WideString& section) {
    Guard guard(m_store->lock);
    m_store->ini->ClearSectionValues(m_prefix + section);
}

void LSysConfig::ReadSection(const WideString& section, LStringList& names) const {
    Guard guard(m_store->lock);
    m_store->ini->ReadSection(m_prefix + section, names);
}

// Unlike the other section calls, root is passed without m_prefix.
void LSysConfig::ReadSections(const WideString& root, LStringList& sections) const {
    Guard guard(m_store->lock);
    m_store->ini->ReadSections(root, sections);
}

void LSysConfig::DeleteValue(const WideString& section, const WideString& key) {
    Guard guard(m_store->lock);
    m_store->ini->DeleteValue(m_prefix + section, key);
}

WideString LSysConfig::ReadString(const WideString& section, const WideString& key,
                                  const WideString& def) const {
    Guard guard(m_store->lock);
    return WideString(AnsiString(m_store->ini->ReadString(m_prefix + section, key, def)));
}

void LSysConfig::WriteString(const WideString& section, const WideString& key, const WideString& value) {
    Guard guard(m_store->lock);
    m_store->ini->WriteString(m_prefix + section, key, value);
}

void LSysConfig::Save() {
    Guard guard(m_store->lock);
    lfc::detail::SaveRootStore(*m_store);
}

// Returns empty when no identifier has been recorded for root.
WideString LSysConfig::GetRootID(LConfigRootType root) {
    auto& registry = lfc::detail::TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return lfc::detail::IdOf(registry, root);
}

// Records id first, so the custom root's file name follows it, then makes sure a store exists
// without reading a file. Under the store lock it saves pending changes to the old path and parses
// the stream. A non-empty stream carrying Version\Number replaces the ini, is kept in memory with
// no path, and gives true. Otherwise the root's file is read again and the call returns false.
bool LSysConfig::LoadFromStream(LStream& stream, const WideString& id, LConfigRootType root) {
    auto& registry = lfc::detail::TheRegistry();
    std::shared_ptr<RootStore> store;
    WideString name;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.ids[root] = WideString(AnsiString(id));
        std::shared_ptr<RootStore>& slot = registry.stores[root];
        if (!slot) {
            slot = std::make_shared<RootStore>();
        }
        store = slot;
        name = lfc::detail::NameOf(registry, root);
    }
    Guard guard(store->lock);
    SaveLogged(*store);
    std::unique_ptr<LIniFileConfig> loaded;
    if (stream.Size() > 0) {
        loaded = std::make_unique<LIniFileConfig>(stream);
        if (loaded->ReadString(L"Version", L"Number", L"").empty()) {
            loaded.reset();
        }
    }
    lfc::detail::Discard(*store);
    if (loaded) {
        store->ini = std::move(loaded);
        store->path.clear();
        return true;
    }
    lfc::detail::LoadRootFromFile(*store, root, name);
    return false;
}

// For the software root, an id equal to the recorded one writes nothing. Otherwise this writes
// only an existing store that has been modified.
bool LSysConfig::SaveToStream(LStream& stream, const WideString& id, LConfigRootType root) {
    if (root == crtSoftware &&
        static_cast<const std::wstring&>(id) == static_cast<const std::wstring&>(GetRootID(root))) {
        return false;
    }
    const std::shared_ptr<RootStore> store = lfc::detail::FindRootStore(root);
    if (!store) {
        return false;
    }
    Guard guard(store->lock);
    if (!store->ini || !store->ini->Modified()) {
        return false;
    }
    store->ini->SaveToStream(stream, true);
    return true;
}

WideString ConfigRootTypeToString(LConfigRootType root) {
    auto& registry = lfc::detail::TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return lfc::detail::NameOf(registry, root);
}

// Computes the path even when no store exists, and does not create the directory.
WideString ConfigRootFileName(LConfigRootType root) {
    auto& registry = lfc::detail::TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return lfc::detail::RootFilePath(root, lfc::detail::NameOf(registry, root));
}

// The first call reads DcmConfig.ini through a memory stream into an ini with no file, and every
// later call returns the same pointer. The object lives in the registry until
// ResetSystemConfiguration.
LIniFileConfig* GetSystemBaseConfig() {
    auto& registry = lfc::detail::TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (registry.baseLoaded) {
        return registry.base.get();
    }
    registry.baseLoaded = true;
    const WideString path = ExtractFileDir(GetApplicationFullName()) + L"/Config/DcmConfig.ini";
    if (!FileExists(path)) {
        LogEvent(kLogError, L"(K0392)GetSystemBaseConfig", __LMSG(L"file not found") + path);
        return nullptr;
    }
    try {
        LMemoryStream memory;
        memory.LoadFromFile(path);
        memory.SetPosition(0);
        // If parsing throws, base stays null and the null is returned from now on.
        registry.base = std::make_unique<LIniFileConfig>(memory);
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    }
    return registry.base.get();
}
