// What a stop cleans up, on every system: the temporary files and the worker
// processes registered (signals.h), and the hook that runs last. The POSIX stop
// (signals.cpp) and the Windows one (win/signals.cpp) both clean from here.
#ifndef JW_CLI_STOPS_H
#define JW_CLI_STOPS_H

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace jwcli {

struct StopRegistry {
    std::recursive_mutex mu;          // held by a stop for good, and by holdStops()
    std::set<std::string> tempNames;  // files to remove on a stop
    std::set<std::string> tempFolders;  // folders to remove, with all they hold, on a stop
    std::set<pid_t> workers;          // process groups to kill on a stop
    std::function<void()> hook;       // runs last on a stop
};

// Never destroyed: a stop may come while the program's statics are being torn down.
StopRegistry &stopRegistry();

}  // namespace jwcli

#endif
