// jwconvert's stops on Windows: Ctrl+C, Ctrl+Break and a closed console run
// the same cleaning as the POSIX signals (temporary files removed, workers
// ended) and end the process with the code a signal's death would give a
// shell (128 + the signal's number).
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "paths.h"
#include "signals.h"
#include "stops.h"

namespace jwcli {

namespace {

BOOL WINAPI onConsoleEvent(DWORD event) {
    stopBy(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
}

}  // namespace

void ensureStandardDescriptors() {
    // Text and messages go out byte for byte, as on POSIX: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Messages name files in UTF-8: a console shows them so.
    SetConsoleOutputCP(CP_UTF8);
}

void handleStopSignals() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void awaitStopThread() {}

void resetSignalsInWorker() {}

void stopBy(int sig) {
    StopRegistry &r = stopRegistry();
    r.mu.lock();  // for good: nothing is registered after this
    for (const std::string &path : r.tempNames) DeleteFileW(jwport::widen(path).c_str());
    // The workers run in a job object that ends them with this process (win/workers.cpp).
    if (r.hook) r.hook();
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(128 + sig));
}

}  // namespace jwcli
