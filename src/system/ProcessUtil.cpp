// Processes, services, the processors' load, the system's version and 64-bit identifiers.
#include "lfc/system/SystemUtil.h"

#include "system/ServiceState.h"

#include "platform/PathOps.h"
#include "platform/Random.h"
#include "platform/SystemInfo.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// Compares names after upper-casing them through AnsiString, so "foo" matches "FOO".
AnsiString FoldedName(const std::string& name) {
    return AnsiString(name).UpperCase();
}

// Processes whose program name equals name ignoring case, ascending.
std::vector<std::uint32_t> ProcessesNamed(const std::string& name, bool firstOnly) {
    std::vector<std::uint32_t> all;
    std::vector<std::uint32_t> found;
    // An empty name or a failed listing gives an empty result. With firstOnly, the scan stops at
    // the first match in listing order.
    if (name.empty() || !lfc::detail::ListProcessIds(all)) {
        return found;
    }
    const AnsiString wanted = FoldedName(name);
    for (std::uint32_t pid : all) {
        if (FoldedName(lfc::detail::ProcessProgramName(pid)) == wanted) {
            found.push_back(pid);
            if (firstOnly) {
                break;
            }
        }
    }
    return found;
}

// A unit name systemctl takes as one: letters, digits and ":-_.\@", not starting with "-".
bool IsUnitName(const std::string& name) {
    if (name.empty() || name[0] == '-' || name.size() > 255) {
        return false;
    }
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && std::string(":-_.\\@").find(c) == std::string::npos) {
            return false;
        }
    }
    return true;
}

const char* SystemctlPath() {
    // Returns the first path that is a regular file, or null, which makes QueryServiceStatus
    // answer unknown.
    for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"}) {
        if (lfc::detail::GetPathKind(path) == lfc::detail::PathKind::kFile) {
            return path;
        }
    }
    return nullptr;
}

// Days since 2005-01-01 times 2048 plus hour * 60 + minute, in 32 bits.
std::uint32_t TimeStamp() {
    // For example, 10 days after the reference at 13:45 gives 10×2048+825 = 21305. A day has at
    // most 1439 minutes, which is less than 2048, so the minute part never reaches the day part. A
    // non-finite difference counts as 0 days, and a failed decode counts as minute 0.
    static const LDateTime kReference(2005u, 1, 1u, 0u, 0u, 0u);
    const LDateTime now = LDateTime::CurrentDateTime();
    const double elapsed = now.Value() - kReference.Value();
    const long long days = std::isfinite(elapsed) ? static_cast<long long>(elapsed) : 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!now.DecodeDateTime(year, month, day, hour, minute, second)) {
        hour = 0;
        minute = 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(days) * 2048u +
                                      static_cast<std::uint64_t>(hour * 60 + minute));
}

} // namespace

namespace lfc::detail {

// Maps systemctl's "LoadState=...\nActiveState=..." answer to a service state.
int ServiceStateFromSystemd(const std::string& answer) {
    // Scans the answer line by line, and the last LoadState and ActiveState lines win. For
    // example, "LoadState=loaded\nActiveState=activating" gives kServiceStartPending. A load state
    // other than "loaded", such as "not-found", or an active state missing from the table gives
    // kServiceUnknown.
    std::string load;
    std::string active;
    std::size_t start = 0;
    while (start < answer.size()) {
        std::size_t end = answer.find('\n', start);
        if (end == std::string::npos) {
            end = answer.size();
        }
        const std::string line = answer.substr(start, end - start);
        if (line.rfind("LoadState=", 0) == 0) {
            load = line.substr(10);
        } else if (line.rfind("ActiveState=", 0) == 0) {
            active = line.substr(12);
        }
        start = end + 1;
    }
    if (load != "loaded") {
        return kServiceUnknown;
    }
    struct Mapping {
        const char* state;
        int code;
    };
    static const Mapping kStates[] = {
        {"active", kServiceRunning},          {"reloading", kServiceRunning},
        {"activating", kServiceStartPending}, {"deactivating", kServiceStopPending},
        {"inactive", kServiceStopped},        {"failed", kServiceStopped},
    };
    for (const Mapping& m : kStates) {
        if (active == m.state) {
            return m.code;
        }
    }
    return kServiceUnknown;
}

} // namespace lfc::detail

// Appends to ids without clearing them, and returns false only when listing fails.
bool GetProcessIdList(LVector<unsigned long>& ids) {
    std::vector<std::uint32_t> all;
    if (!lfc::detail::ListProcessIds(all)) {
        return false;
    }
    ids.insert(ids.end(), all.begin(), all.end());
    return true;
}

// Clears ids first and returns true even when listing fails, which leaves the list empty.
bool GetAppProcessIdList(LVector<unsigned long>& ids, const AnsiString& name) {
    ids.clear();
    for (std::uint32_t pid : ProcessesNamed(WideString(name).ToUtf8(), false)) {
        ids.push_back(pid);
    }
    return true;
}

// Returns 0 when no process matches.
unsigned int FindProcessId(const WideString& name) {
    const std::vector<std::uint32_t> found = ProcessesNamed(name.ToUtf8(), true);
    return found.empty() ? 0 : found.front();
}

AnsiString FindProcessName(unsigned int) {
    return AnsiString();
}

int QueryServiceStatus(const WideString& service) {
    // For example, " sshd " becomes "sshd.service". The "--" argument keeps the unit from being
    // read as an option, and a launch error or non-zero exit gives unknown.
    std::string unit = service.Trim().ToUtf8();
    const char* systemctl = SystemctlPath();
    if (!IsUnitName(unit) || systemctl == nullptr) {
        return kServiceUnknown;
    }
    if (unit.find('.') == std::string::npos) {
        unit += ".service";
    }
    std::string answer;
    int exitCode = 0;
    const int err = lfc::detail::RunProgram(
        {systemctl, "show", "--property=LoadState,ActiveState", "--", unit}, answer, exitCode);
    if (err != 0 || exitCode != 0) {
        return kServiceUnknown;
    }
    return lfc::detail::ServiceStateFromSystemd(answer);
}

// call_once runs the parse only once, even with concurrent first callers. "6.1.0-18-amd64" gives
// 6, 1 and 0, and parsing stops at '-'. Parts that are not reached keep their zero-initialised
// value.
const LOsVersionInfo* GetOsVersionInfo() {
    static std::once_flag once;
    static LOsVersionInfo info;
    std::call_once(once, [] {
        lfc::detail::SystemVersion v;
        lfc::detail::ReadSystemVersion(v);
        info.systemName = v.systemName;
        info.release = v.release;
        info.version = v.version;
        info.machine = v.machine;
        info.osName = v.osName;
        info.osId = v.osId;
        info.osVersionId = v.osVersionId;
        // "6.1.0-18-amd64": the leading numbers separated by dots.
        unsigned long* parts[] = {&info.majorVersion, &info.minorVersion, &info.buildNumber};
        const char* p = v.release.c_str();
        for (unsigned long* part : parts) {
            char* end = nullptr;
            if (*p < '0' || *p > '9') {
                break;
            }
            *part = std::strtoul(p, &end, 10);
            p = end;
            if (*p != '.') {
                break;
            }
            ++p;
        }
    });
    return &info;
}

// Measures usage since the previous call of any caller, and the first call returns 0. For example,
// 253 idle out of 1000 total gives 100 − 25.3 + 0.5 = 75.2, which becomes 75. If the counters go
// backwards, the call returns 0 and sets a new baseline.
int GetCpuUsage() {
    static std::mutex lock;
    static bool havePrevious = false;
    static std::uint64_t previousIdle = 0;
    static std::uint64_t previousTotal = 0;

    std::uint64_t idle = 0;
    std::uint64_t total = 0;
    if (!lfc::detail::ReadProcessorTimes(idle, total)) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(lock);
    int usage = 0;
    if (havePrevious && total > previousTotal && idle >= previousIdle) {
        const double idleShare =
            static_cast<double>(idle - previousIdle) / static_cast<double>(total - previousTotal);
        const double value = 100.0 - 100.0 * idleShare + 0.5;
        usage = value < 0.0 ? 0 : value > 100.0 ? 100 : static_cast<int>(value);
    }
    havePrevious = true;
    previousIdle = idle;
    previousTotal = total;
    return usage;
}

// The high 32 bits are the minute timestamp and the low 32 bits are random. FillRandom gets up to
// eight tries, then random_device fills in. Two ids from the same minute differ only in the random
// half.
unsigned long long CreateGUID() {
    std::uint32_t unique = 0;
    bool filled = false;
    for (int attempt = 0; attempt < 8 && !filled; ++attempt) {
        try {
            lfc::detail::FillRandom(&unique, sizeof unique);
            filled = true;
        } catch (const std::exception&) {
        }
    }
    if (!filled) {
        unique = static_cast<std::uint32_t>(std::random_device()());
    }
    return (static_cast<unsigned long long>(TimeStamp()) << 32) | unique;
}
