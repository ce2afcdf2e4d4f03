// The process-wide root stores behind LSysConfig (lfc/sysconfig/LSysConfig.h).
#pragma once

#include "lfc/config/LIniFileConfig.h"
#include "lfc/sysconfig/LSysConfig.h"

#include <memory>
#include <mutex>

namespace lfc::detail {

// One root's store. The object lives as long as any handle on it; LoadFromStream replaces `ini`
// inside it, so handles always reach the current store.
struct RootStore {
    // Guards every member below.
    std::recursive_mutex lock;
    std::unique_ptr<LIniFileConfig> ini; // never null
    WideString path;                     // the file the store is written to; empty: none
};

// The store of root, created on first use.
std::shared_ptr<RootStore> AcquireRootStore(LConfigRootType root);
// The store of root, or null when it was never created.
std::shared_ptr<RootStore> FindRootStore(LConfigRootType root);
// Writes the store to its file when it is modified and has one; called with store.lock held.
void SaveRootStore(RootStore& store);

// For tests: forgets every store, identifier and the base configuration without saving anything, so
// that the next use reads the files again (from the application directory of that moment). No other
// thread may use the stores meanwhile.
void ResetSystemConfiguration();

} // namespace lfc::detail
