// Child program of the system configuration tests: with the application directory taken from the
// environment (LFC_APP_DIR), writes KEYS keys of the section [Writer] of the SYSTEM store, all with the
// value TAG, and lets the handle save the store; ROUNDS times over.
#include "lfc/sysconfig/LSysConfig.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s TAG KEYS ROUNDS\n", argv[0]);
        return 2;
    }
    const WideString tag = AnsiString(argv[1]);
    const int keys = std::atoi(argv[2]);
    const int rounds = std::atoi(argv[3]);
    for (int round = 0; round < rounds; ++round) {
        LSysConfig config(crtSystem);
        for (int k = 0; k < keys; ++k) {
            config.WriteString(L"Writer", WideString(L"Key") + k, tag + L"-" + round);
        }
    }
    return 0;
}
