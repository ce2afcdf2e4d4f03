// A module loaded by lfc_unload_host, linked with liblfc.so: gives the process-wide pool work and
// starts a timer, so that the library has threads of its own when the module (and with it the
// library) is unloaded.
#include "lfc/threads/LSyncObjects.h"
#include "lfc/threads/LThreadsManager.h"
#include "lfc/threads/LTimer.h"

namespace {

class Unit : public LExecuteObject {
public:
    explicit Unit(LEventObject& done) : m_done(done) {}
    void Execute() override { m_done.Set(); }
    void Attach(LThreadObject*) override {}

private:
    LEventObject& m_done;
};

class Tick : public LTimerNotifyEvent {};
Tick g_tick;

} // namespace

// Returns once the units have run; the pool's workers and a timer (sleeping for an hour) remain.
extern "C" __attribute__((visibility("default"))) int lfc_unload_plugin_start() {
    LEventObject done[3];
    for (LEventObject& d : done) {
        if (LThreadsManager::Instance()->Login(new Unit(d), true) == nullptr) {
            return 1;
        }
    }
    for (LEventObject& d : done) {
        d.Wait();
    }
    auto* timer = new LTimer;
    timer->RegisterNotifyEvent(&g_tick);
    timer->SetInterval(3600 * 1000);
    return timer->Start() ? 0 : 1;
}
