// The registry of what a stop cleans up, and its registration functions (signals.h).
#include "stops.h"

#include "signals.h"

namespace jwcli {

// The one registry of the process, changed here under its recursive mutex, which a stop keeps for
// good, so a thread registering after that waits until the process ends; being recursive, it lets
// a caller inside holdStops() register too.
StopRegistry &stopRegistry() {
    static StopRegistry *r = new StopRegistry;
    return *r;
}

std::unique_lock<std::recursive_mutex> holdStops() { return std::unique_lock<std::recursive_mutex>(stopRegistry().mu); }

void addTempName(const std::string &path) {
    auto held = holdStops();
    stopRegistry().tempNames.insert(path);
}

// Paths are matched as exact strings and not counted: one removal undoes two additions, and an
// unknown path is ignored.
void removeTempName(const std::string &path) {
    auto held = holdStops();
    stopRegistry().tempNames.erase(path);
}

void addTempFolder(const std::string &path) {
    auto held = holdStops();
    stopRegistry().tempFolders.insert(path);
}

void removeTempFolder(const std::string &path) {
    auto held = holdStops();
    stopRegistry().tempFolders.erase(path);
}

void addWorker(pid_t pid) {
    auto held = holdStops();
    stopRegistry().workers.insert(pid);
}

void removeWorker(pid_t pid) {
    auto held = holdStops();
    stopRegistry().workers.erase(pid);
}

void setStopHook(std::function<void()> hook) {
    auto held = holdStops();
    stopRegistry().hook = std::move(hook);
}

}  // namespace jwcli
