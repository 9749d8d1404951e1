// jwconvert's standard descriptors and how it stops. SIGINT, SIGTERM and
// SIGHUP, and a closed pipe on standard output, remove the temporary files and
// end the worker processes the batch has made, and then end jwconvert by that
// same signal, so that a stopped run leaves nothing behind.
#ifndef JW_CLI_SIGNALS_H
#define JW_CLI_SIGNALS_H

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>

#ifdef _WIN32
// Windows has no SIGPIPE: a closed standard output ends jwconvert by this number all the same.
#ifndef SIGPIPE
#define SIGPIPE 13
#endif
#endif

namespace jwcli {

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no socket,
// pipe or file opened later takes the number of a standard stream.
void ensureStandardDescriptors();
// Ignores SIGPIPE (a closed standard output shows as EPIPE), blocks SIGINT, SIGTERM and
// SIGHUP in this thread and the threads it starts, and starts the thread that waits for
// them. Call before any other thread starts and before anything needs cleaning: until
// then a stop signal ends jwconvert at once (and a worker forked already with it).
void handleStopSignals();
// Waits until the thread that handleStopSignals started runs (at once when it does, or
// when there is none): a process forked while a new thread is still being set up can
// inherit a lock the setting up holds (the allocator's, under a sanitizer) and hang on it.
void awaitStopThread();
// In a freshly forked worker: unblocks the signals blocked above.
void resetSignalsInWorker();
// Removes the registered temporary files, kills the registered workers, then ends this
// process by sig (killed as by the default action of sig).
[[noreturn]] void stopBy(int sig);

// Holds off a stop until the lock goes, so that a file can be made and registered (or
// renamed and unregistered) as one step. The thread holding it may register and unregister.
std::unique_lock<std::recursive_mutex> holdStops();
// A temporary file removed when jwconvert is stopped.
void addTempName(const std::string &path);
// A temporary file no longer to remove (placed or removed already).
void removeTempName(const std::string &path);
// A temporary folder removed, with everything in it, when jwconvert is stopped.
void addTempFolder(const std::string &path);
// A temporary folder no longer to remove on a stop.
void removeTempFolder(const std::string &path);
// A worker process whose process group is killed when jwconvert is stopped.
void addWorker(pid_t pid);
// A worker that has ended.
void removeWorker(pid_t pid);
// Runs when a stop ends the process, after the cleaning (the progress bar comes off the
// screen); an empty hook for none. It must not wait for a thread that registers files.
void setStopHook(std::function<void()> hook);

}  // namespace jwcli

#endif
