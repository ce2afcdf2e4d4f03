// The process-wide configuration stores of a service suite, each an INI file under the application
// directory held once per process, and LSysConfig, a light handle on one of them that implements
// LConfig so that settings records load and save without knowing where the file lives.
//
//   root 0 SYSTEM     <appdir>/Common/SYSTEM.ini
//   root 1 SOFTWARE   <appdir>/Common/SOFTWARE.ini
//   root 2 USER       <appdir>/Config/USER.ini
//   root 3            <appdir>/Config/<identifier>.ini, the identifier last given to LoadFromStream for
//                     root 3 (only a plain file name is used as one; any other keeps the store in
//                     memory)
// A store is created on first use: its directory is made when missing, the file is read (a missing
// file gives an empty store that is written there later), and the store always carries
// [Version] Number=7.0.
//
// Threads: every store has its own lock, taken by each operation of every handle on it, so handles
// on one store may be used from any threads at once. A handle itself belongs to one thread at a time.
// Stores are written whole: the file is replaced at once, so a reader, or another process writing the
// same store, never leaves a mix of two versions.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/config/LConfig.h"

#include <memory>

class LIniFileConfig;
class LStream;

enum LConfigRootType : int {
    crtSystem = 0,
    crtSoftware = 1,
    crtUser = 2,
    crtCustom = 3,
};

namespace lfc::detail {
struct RootStore;
}

class LFC_API LSysConfig final : public LConfig {
public:
    // Binds to the shared store of root, creating it on first use.
    explicit LSysConfig(LConfigRootType root);
    // Saves the store when it is modified and file-backed, except for USER (root 2), which handles
    // never write. A failed save is logged.
    ~LSysConfig() override;
    LSysConfig(const LSysConfig&) = delete;
    LSysConfig& operator=(const LSysConfig&) = delete;

    // Put before every section name this handle is given (empty by default).
    void SetSectionPrefix(const WideString& prefix) { m_prefix = prefix; }
    const WideString& SectionPrefix() const { return m_prefix; }
    LConfigRootType RootType() const { return m_root; }

    void EraseSection(const WideString& section) override;
    void ClearSectionValues(const WideString& section) override;
    void ReadSection(const WideString& section, LStringList& names) const override;
    void ReadSections(const WideString& root, LStringList& sections) const override;
    void DeleteValue(const WideString& section, const WideString& key) override;
    // The value passes through the ANSI code page.
    WideString ReadString(const WideString& section, const WideString& key,
                          const WideString& def) const override;
    void WriteString(const WideString& section, const WideString& key, const WideString& value) override;
    // Does nothing: the shared stores have no listener.
    void RegisterNotifyEvent(LConfigNotifyEvent*) override {}

    // Writes the store to its file when it is modified and file-backed. Throws LException when the
    // file cannot be written (the old file stays).
    void Save();

    // The identifier last recorded for root by LoadFromStream; empty before.
    static WideString GetRootID(LConfigRootType root);
    // Records id for root and replaces the store (the old one is saved first when modified and
    // file-backed) by the stream's INI text when that text is not empty and carries [Version] Number;
    // true then. Otherwise the store is read from its file again and false is returned. The store
    // taken from a stream has no file and is never written to one.
    static bool LoadFromStream(LStream& stream, const WideString& id, LConfigRootType root);
    // Writes the store's INI text to the stream and returns true, unless the store does not exist or
    // is not modified, or root is SOFTWARE and id is the identifier it came from (false, nothing
    // written). Stream errors propagate.
    static bool SaveToStream(LStream& stream, const WideString& id, LConfigRootType root);

private:
    const LConfigRootType m_root;
    WideString m_prefix;
    const std::shared_ptr<lfc::detail::RootStore> m_store; // never null
};

// "SYSTEM", "SOFTWARE", "USER", the identifier recorded for root 3, or empty for any other value.
LFC_API WideString ConfigRootTypeToString(LConfigRootType root);

// The file that holds the store of root (see above), whether or not it exists; empty for a root 3
// whose identifier is no plain file name. Touches nothing on disk.
LFC_API WideString ConfigRootFileName(LConfigRootType root);

// <appdir>/Config/DcmConfig.ini read once per process into a store without a file (never saved).
// Null, with an error logged (source "(K0392)GetSystemBaseConfig"), when the file does not exist;
// later calls return the same answer. The store lives until the process ends; read it only.
LFC_API LIniFileConfig* GetSystemBaseConfig();
