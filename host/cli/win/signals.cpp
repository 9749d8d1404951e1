// jwconvert's stops on Windows: Ctrl+C, Ctrl+Break and a closed console run
// the same cleaning as the POSIX signals (temporary files removed, workers
// ended) and end the process with the code a signal's death would give a
// shell (128 + the signal's number).
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "paths.h"
#include "signals.h"

namespace jwcli {

namespace {

struct Registry {
    std::recursive_mutex mu;
    std::set<std::string> temps;
    std::set<pid_t> workers;
    std::function<void()> hook;
};

Registry &registry() {
    static Registry *r = new Registry;  // never destroyed: a stop may come during exit
    return *r;
}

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

void resetSignalsInWorker() {}

void stopBy(int sig) {
    Registry &r = registry();
    std::unique_lock<std::recursive_mutex> lock(r.mu);
    for (const std::string &path : r.temps) DeleteFileW(jwport::widen(path).c_str());
    r.temps.clear();
    // The workers run in a job object that ends them with this process (win/workers.cpp).
    if (r.hook) r.hook();
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(128 + sig));
}

std::unique_lock<std::recursive_mutex> holdStops() { return std::unique_lock<std::recursive_mutex>(registry().mu); }

void addTempName(const std::string &path) {
    auto held = holdStops();
    registry().temps.insert(path);
}

void removeTempName(const std::string &path) {
    auto held = holdStops();
    registry().temps.erase(path);
}

void addWorker(pid_t pid) {
    auto held = holdStops();
    registry().workers.insert(pid);
}

void removeWorker(pid_t pid) {
    auto held = holdStops();
    registry().workers.erase(pid);
}

void setStopHook(std::function<void()> hook) {
    auto held = holdStops();
    registry().hook = std::move(hook);
}

}  // namespace jwcli
