// A service for tests: prints "started" when its window exists, "tick N" on its timer's first tick,
// and "stopped" when the window closes. Its command line goes to NTService_Run as it is.
#include "lfc/services/LNTService.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Probe : public LNTService {
public:
    const wchar_t* ServiceName() override { return L"lfc-probe"; }
    void OnStart() override {
        std::printf("started\n");
        std::fflush(stdout);
        SetTimer(7, 10);
    }
    void OnTimer(unsigned int id) override {
        KillTimer(id);
        std::printf("tick %u\n", id);
        std::fflush(stdout);
    }
    void OnStop() override {
        std::printf("stopped\n");
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::wstring> wide;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        wide.emplace_back(arg.begin(), arg.end());
    }
    std::vector<wchar_t*> wideArgv;
    for (std::wstring& w : wide) {
        wideArgv.push_back(w.data());
    }
    wideArgv.push_back(nullptr);
    Probe probe;
    return NTService_Run(&probe, argc, wideArgv.data()) ? 0 : 1;
}
