// The stop: a thread that waits for the stop signals with sigwait, so that the
// cleaning runs as ordinary code under the registry's lock rather than in a
// signal handler racing the threads that register files.
#include "signals.h"
#include "stops.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <set>
#include <thread>

#include "paths.h"

namespace jwcli {

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Ready once the thread that waits for the stop signals runs.
std::shared_future<void> stopThreadRunning;

}  // namespace

void ensureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is fd itself, as every lower one is open.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

void handleStopSignals() {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Not waited for here but before the next fork (awaitStopThread), which by then it has
    // usually long passed: the wait costs a start that forks nothing a round trip to another CPU.
    std::promise<void> started;
    stopThreadRunning = started.get_future().share();
    std::thread([set, started = std::move(started)]() mutable {
        started.set_value();
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0) stopBy(sig);
        }
    }).detach();
}

void awaitStopThread() {
    if (stopThreadRunning.valid()) stopThreadRunning.wait();
}

void resetSignalsInWorker() {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void stopBy(int sig) {
    StopRegistry &r = stopRegistry();
    r.mu.lock();  // for good: nothing is registered after this
    for (pid_t pid : r.workers) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    for (const std::string &name : r.tempNames) unlink(name.c_str());
    // Collects the killed workers, so that none outlives this process even as a zombie
    // (a thread waiting for one of them may collect it first).
    for (pid_t pid : r.workers)
        for (int tries = 0; tries < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++tries) usleep(10000);
    for (const std::string &folder : r.tempFolders) jwport::removeTree(folder);
    if (r.hook) r.hook();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace jwcli
