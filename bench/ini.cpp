// INI files: loading 200 sections x 50 keys (10,000 keys, with comments) with LIniFileConfig and with
// inih's ini_parse, and 1,000,000 random ReadString lookups against the same lookups in the map the
// inih side builds, in that file and in one of 2,000 sections (100,000 keys). Both sides keep names
// case-insensitive (inih's side folds them to lower case, as its C++ reader does) and both build and free
// their whole store in every load.
//
// For the lookup case the time per 1,000,000 lookups in milliseconds equals the nanoseconds per
// lookup. The query strings are built before timing, one pair per lookup in the order they are asked
// for, so that both sides read them in sequence from warm memory and the time is the store's; the
// stores themselves are read in random order.
#include "Compare.h"

#include "lfc/config/LIniFileConfig.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kKeysPerSection = 50;
constexpr int kLookups = 1000000;

struct Name {
    std::string section;
    std::string key;
};

// One benchmark file: its section and key names in file order, and where it was written.
struct IniFile {
    std::vector<Name> names;
    std::string path;
};

// Writes a file of the given number of sections once into a temporary directory.
IniFile MakeIniFile(int sections) {
    IniFile file;
    for (int s = 0; s < sections; ++s) {
        for (int k = 0; k < kKeysPerSection; ++k) {
            file.names.push_back(
                {"Section" + std::to_string(s), "ConfigKey" + std::to_string(k * 7919 % 1000)});
        }
    }
    char pattern[] = "/tmp/lfc-bench-ini-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    file.path = std::string(pattern) + "/bench.ini";
    std::ofstream out(file.path, std::ios::binary);
    out << "; benchmark settings\r\n";
    int i = 0;
    for (int s = 0; s < sections; ++s) {
        out << "; section " << s << "\r\n[Section" << s << "]\r\n";
        for (int k = 0; k < kKeysPerSection; ++k, ++i) {
            if (k % 10 == 0) {
                out << "; keys from " << k << "\r\n";
            }
            out << file.names[static_cast<std::size_t>(i)].key << "=value " << i << " of the store, path "
                << "c:\\data\\images\\" << i * 31 << "\r\n";
        }
        out << "\r\n";
    }
    return file;
}

const IniFile& SmallFile() {
    static const IniFile file = MakeIniFile(200);
    return file;
}

const IniFile& LargeFile() {
    static const IniFile file = MakeIniFile(2000);
    return file;
}

void RemoveIniFile(const IniFile& file) {
    std::remove(file.path.c_str());
    rmdir(file.path.substr(0, file.path.rfind('/')).c_str());
}

// inih's side: one map of "section=key" in lower case, as inih's C++ reader keeps its values.
using RefStore = std::map<std::string, std::string>;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string RefKey(const std::string& section, const std::string& key) {
    return Lower(section) + "=" + Lower(key);
}

int RefHandler(void* user, const char* section, const char* name, const char* value) {
    auto& store = *static_cast<RefStore*>(user);
    store.emplace(RefKey(section, name), value); // the first occurrence wins, as in LIniFileConfig
    return 1;
}

RefStore LoadRef(const IniFile& file) {
    RefStore store;
    if (ini_parse(file.path.c_str(), RefHandler, &store) != 0) {
        throw std::runtime_error("ini_parse failed");
    }
    return store;
}

// Random indices into a file's names, the same for both sides.
std::vector<std::uint32_t> LookupOrder(const IniFile& file) {
    std::vector<std::uint32_t> v(kLookups);
    std::mt19937 rng(5);
    for (auto& i : v) {
        i = static_cast<std::uint32_t>(rng() % file.names.size());
    }
    return v;
}

// Both sides must agree before they are timed.
void Check(const IniFile& file) {
    const LIniFileConfig config(WideString(file.path.c_str()));
    const RefStore ref = LoadRef(file);
    for (const Name& n : file.names) {
        const AnsiString ours(config.ReadString(n.section.c_str(), n.key.c_str(), L"<missing>"));
        const auto it = ref.find(RefKey(n.section, n.key));
        if (it == ref.end() || ours != it->second.c_str()) {
            throw std::runtime_error("the two loaders disagree on " + n.section + "/" + n.key);
        }
    }
}

// 1,000,000 random lookups in a file's store, names spelt in another case than the file's.
void RegisterLookups(const std::string& name, const IniFile& (*fileOf)()) {
    lfc::bench::RegisterPair(
        name,
        [fileOf](benchmark::State& state) {
            const IniFile& file = fileOf();
            const LIniFileConfig config(WideString(file.path.c_str()));
            std::vector<std::pair<WideString, WideString>> queries;
            queries.reserve(kLookups);
            for (std::uint32_t i : LookupOrder(file)) {
                // Callers spell names in any case.
                const Name& n = file.names[i];
                queries.emplace_back(WideString(Lower(n.section).c_str()),
                                     WideString(n.key.c_str()).UpperCase());
            }
            const WideString def;
            for (auto _ : state) {
                std::size_t total = 0;
                for (const auto& q : queries) {
                    total += config.ReadString(q.first, q.second, def).size();
                }
                benchmark::DoNotOptimize(total);
            }
        },
        [fileOf](benchmark::State& state) {
            const IniFile& file = fileOf();
            const RefStore store = LoadRef(file);
            std::vector<std::pair<std::string, std::string>> queries;
            queries.reserve(kLookups);
            for (std::uint32_t i : LookupOrder(file)) {
                const Name& n = file.names[i];
                queries.emplace_back(Lower(n.section), WideString(n.key.c_str()).UpperCase().ToUtf8());
            }
            for (auto _ : state) {
                std::size_t total = 0;
                for (const auto& q : queries) {
                    // Joined and folded per lookup, as inih's C++ reader does in its Get.
                    const auto it = store.find(RefKey(q.first, q.second));
                    total += it == store.end() ? 0 : it->second.size();
                }
                benchmark::DoNotOptimize(total);
            }
        });
}

void Register() {
    using lfc::bench::RegisterPair;
    lfc::bench::Terms("ini: the file is in the page cache for both; each load builds and frees a fresh "
                      "store on both sides; lookups run against stores loaded before timing, with query "
                      "strings built before timing, one pair per lookup stored in lookup order (read in "
                      "sequence, so warm as a caller's names are), in the same random order on both sides");
    Check(SmallFile());
    Check(LargeFile());

    RegisterPair(
        "Load_200x50_keys",
        [](benchmark::State& state) {
            const WideString path(SmallFile().path.c_str());
            for (auto _ : state) {
                LIniFileConfig config(path);
                benchmark::DoNotOptimize(config.Empty());
            }
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                RefStore store = LoadRef(SmallFile());
                benchmark::DoNotOptimize(store.size());
            }
        },
        5);
    // At most 0.8x inih's time.
    lfc::bench::SetGoal("Load_200x50_keys", lfc::bench::GoalKind::kRatioAtLeast, 1.25);

    // Milliseconds per 1,000,000 lookups: under 100 ns each with 10,000 keys, under 150 ns with 100,000.
    RegisterLookups("ReadString_1M_random", SmallFile);
    lfc::bench::SetGoal("ReadString_1M_random", lfc::bench::GoalKind::kLfcAtMost, 100);
    RegisterLookups("ReadString_1M_random_100k_keys", LargeFile);
    lfc::bench::SetGoal("ReadString_1M_random_100k_keys", lfc::bench::GoalKind::kLfcAtMost, 150);
}

} // namespace

int main(int argc, char** argv) {
    Register();
    const int rc = lfc::bench::RunAll(argc, argv);
    RemoveIniFile(SmallFile());
    RemoveIniFile(LargeFile());
    return rc;
}
