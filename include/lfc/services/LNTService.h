// A program run as a system service (a systemd unit): derive from LNTService, pass an instance to
// NTService_Run from main, and the program gets installation, removal, start and stop of its unit from
// the command line, a foreground test mode, and a service window on the calling thread that carries
// timers and the message loop while the service runs.
//
// Threads: OnStart, OnStop and OnTimer run on the thread that called NTService_Run. Close may be
// called from any thread. Failures are never thrown: the failing step's text becomes LastError() and
// is logged under "NTService" (also to the system log), and the command ends.
#pragma once

#include "lfc/core/LExport.h"

class LFC_API LNTService {
public:
    virtual ~LNTService() = default;

    // The unit's name (letters, digits and ":_.-@" only); the display name is its description.
    virtual const wchar_t* ServiceName() = 0;
    virtual const wchar_t* DisplayName() { return ServiceName(); }
    // No help files are shown on this system: returns false.
    virtual bool Help(unsigned long context);
    // Called once the service window exists, and when it closes.
    virtual void OnStart() = 0;
    virtual void OnStop() = 0;
    // Called on each tick of a timer set with SetTimer.
    virtual void OnTimer(unsigned int /*id*/) {}

    // Timers of the service window; meaningful while it runs (false otherwise).
    bool SetTimer(unsigned int id, unsigned int milliseconds);
    bool KillTimer(unsigned int id);
    // Ends the service window, which stops the service.
    void Close();
    // The text of the last failure ("" when none).
    static const wchar_t* LastError();
};

// Runs the command given as argv[1]: "-install" or "/install" (and remove, start, stop, test),
// compared exactly; any other argument prints the usage text; none runs the service. Returns false,
// doing nothing, while another call is running a service instance; true otherwise.
LFC_API bool NTService_Run(LNTService* service, int argc, wchar_t** argv);
// The same with one argument, compared without regard to case and with "-" only; null or "" runs the
// service.
LFC_API bool NTService_Run(LNTService* service, const char* argument);

// The directory -install writes the unit file into and -remove deletes it from; by default
// /etc/systemd/system, or the environment variable LFC_SERVICE_UNIT_DIR when set.
LFC_API void NTService_SetUnitDirectory(const char* directory);
