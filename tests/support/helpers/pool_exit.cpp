// Child program of the shutdown tests: keeps the process-wide pool and a timer busy the way MODE says,
// writes "ready", then returns from main, so the library's exit work runs with them:
//   idle       every unit has finished; the pool's workers wait for work and a timer sleeps for an hour
//   finishing  as idle, and a unit that ends a moment after the process began to exit; it writes
//              "unit done" when it ends
//   busy       as idle, and a unit that never ends
#include "lfc/threads/LSyncObjects.h"
#include "lfc/threads/LThreadsManager.h"
#include "lfc/threads/LTimer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

class Unit : public LExecuteObject {
public:
    enum Kind { kQuick, kFinishing, kEndless };
    Unit(Kind kind, LEventObject& started) : m_kind(kind), m_started(started) {}
    void Execute() override {
        m_started.Set();
        if (m_kind == kFinishing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::printf("unit done\n");
            std::fflush(stdout);
        } else if (m_kind == kEndless) {
            LEventObject never;
            never.Wait();
        }
    }
    void Attach(LThreadObject*) override {}

private:
    Kind m_kind;
    LEventObject& m_started;
};

class Tick : public LTimerNotifyEvent {};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "idle") != 0 && std::strcmp(argv[1], "finishing") != 0 &&
                      std::strcmp(argv[1], "busy") != 0)) {
        std::fprintf(stderr, "usage: %s idle|finishing|busy\n", argv[0]);
        return 2;
    }
    // Several units at once, so the pool has several workers.
    LEventObject started[4];
    for (LEventObject& s : started) {
        LThreadsManager::Instance()->Login(new Unit(Unit::kQuick, s), true);
    }
    for (LEventObject& s : started) {
        s.Wait();
    }
    static Tick tick; // outlives the timer, which ends at exit
    auto* timer = new LTimer;
    timer->RegisterNotifyEvent(&tick);
    timer->SetInterval(3600 * 1000);
    if (!timer->Start()) {
        return 1;
    }
    static LEventObject lastStarted;
    if (std::strcmp(argv[1], "idle") != 0) {
        const Unit::Kind kind = std::strcmp(argv[1], "busy") == 0 ? Unit::kEndless : Unit::kFinishing;
        LThreadsManager::Instance()->Login(new Unit(kind, lastStarted), true);
        lastStarted.Wait();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return 0;
}
