// The worker processes: forked with a socket, sent documents over it with their
// descriptors, waited for with a deadline.
#include "workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "out.h"
#include "protocol.h"
#include "report.h"
#include "sample.h"
#include "signals.h"
#include "sink.h"

namespace jwcli {

using jwhost::ConvertResult;
using jwhost::HostFile;
using jwhost::Status;

namespace {

// Closes every descriptor of this process from 3 on except keep: a freshly forked worker
// holds copies of whatever the other threads had open at that moment (other workers'
// sockets among them, whose end of messages would then come only when this one ends).
void closeInheritedFds(int keep) {
    if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
    close_range(static_cast<unsigned>(std::max(keep, 2)) + 1, ~0u, 0);
}

// Serialises forks and the closing of worker sockets, so that a child never gets a
// descriptor another thread is about to hand to its own worker.
std::mutex forkLock;

// A worker process: converts the documents sent over sock, one after the other,
// until the socket closes. Never returns.
[[noreturn]] void serveRequests(int sock, const Conversion &c) {
    for (;;) {
        Request req;
        int fds[2];
        Received got = receiveRequest(sock, req, fds);
        if (got == Received::Closed) {  // the batch is over
            jwhost::endSinkPrograms();
            _exit(0);
        }
        ConvertResult r;
        if (got == Received::Damaged) {
            for (int fd : fds)
                if (fd >= 0) close(fd);
            r = {Status::Failed, "the worker got a damaged request"};
        } else {
            HostFile in;
            in.fd = fds[0];  // closed with in
            in.size = req.size;
            in.path = req.path;
            r = convertInto(in, req.hasOutput ? fds[1] : -1, c, req.title);
            if (fds[1] >= 0) close(fds[1]);
        }
        std::string reply = encodeReply(r);
        if (send(sock, reply.data(), reply.size(), MSG_NOSIGNAL) < 0 || (got == Received::Request && req.last)) {
            jwhost::endSinkPrograms();
            _exit(0);
        }
    }
}

// A file in memory as a descriptor a worker can read: an anonymous file holding its bytes.
int memoryFileFd(const HostFile &in) {
    int fd = memfd_create("jwconvert-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < in.mem.size()) {
        ssize_t n = write(fd, in.mem.data() + done, in.mem.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return fd;
}

}  // namespace

Worker::Worker(const Conversion &c, unsigned timeout) : c_(c), timeout_(timeout) {}

Worker::~Worker() {
    if (pid_ >= 0) reap(false);
}

ConvertResult Worker::convert(HostFile &in, int fd, const std::string &title, bool last) {
    std::string body = encodeRequest({in.size, in.path, title, fd >= 0, last});
    if (body.empty()) return {Status::Failed, "the file name is too long"};
    // A document in memory (standard input) travels as a file of its own.
    int memFd = -1;
    if (in.fd < 0 && (memFd = memoryFileFd(in)) < 0) return {Status::Failed, "cannot start a worker: " + errnoText(errno)};
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) close(fd);
        }
    } closeMem{memFd};
    int inFd = in.fd >= 0 ? in.fd : memFd;
    // A worker can be gone before its next document (killed from outside): one more try with a new one.
    for (int attempt = 0;; ++attempt) {
        if (pid_ < 0) {
            std::string error;
            if (!start(error)) return {Status::Failed, "cannot start a worker: " + error};
        }
        if (sendRequest(sock_, body, inFd, fd)) break;
        int err = errno;
        reap(false);
        if (attempt) return {Status::Failed, "cannot reach the worker: " + errnoText(err)};
    }
    // The worker's own limit on the program a format runs says why it stopped; this one,
    // a little later, catches a worker that hangs anywhere.
    Conversion scaled = c_;
    scaled.timeout = timeout_;
    unsigned limit = timeLimitFor(scaled, in.size);
    return awaitReply(limit > timeout_ ? limit + 5 : limit);
}

void Worker::prestart() {
    std::string ignored;
    if (pid_ < 0) start(ignored);
}

void Worker::hangUp() {
    if (sock_ < 0) return;
    std::lock_guard<std::mutex> forking(forkLock);
    close(sock_);
    sock_ = -1;
}

bool Worker::start(std::string &error) {
    std::lock_guard<std::mutex> forking(forkLock);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        error = errnoText(errno);
        return false;
    }
    std::fflush(stdout);
    awaitStopThread();
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        error = errnoText(errno);
        close(sv[0]);
        close(sv[1]);
        return false;
    }
    if (pid == 0) {
        // A process group of its own, so that a stop or a time limit ends whatever the
        // conversion started as well; and killed when jwconvert dies, however it dies.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        resetSignalsInWorker();
        signal(SIGTTOU, SIG_IGN);  // out of the terminal's foreground group: write to it all the same
        signal(SIGPIPE, SIG_IGN);  // a closed output is EPIPE, reported (the first worker starts before jwconvert ignores it)
        closeInheritedFds(sv[1]);
        serveRequests(sv[1], c_);
    }
    setpgid(pid, pid);
    addWorker(pid);
    close(sv[1]);
    pid_ = pid;
    sock_ = sv[0];
    return true;
}

// Waits for the result of the document sent; a worker that outlasts the time limit
// is killed, one that dies or answers nonsense is reported, and either is replaced next time.
ConvertResult Worker::awaitReply(unsigned seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<char> buf(kMaxReply);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            reap(true);
            return {Status::TimedOut, "stopped after " + std::to_string(seconds) + " s (--timeout)"};
        }
        struct pollfd p = {sock_, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (n <= 0) continue;
        ssize_t got = recv(sock_, buf.data(), buf.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) {
            ConvertResult r;
            std::string why;
            if (decodeReply(std::string_view(buf.data(), static_cast<size_t>(got)), r, why)) return r;
            reap(true);
            return {Status::Failed, "the worker sent " + why};
        }
        int wstatus = reap(false);
        int sig = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
        return {Status::Crashed, sig ? std::string("the conversion crashed (") + strsignal(sig) + ")"
                                     : std::string("the conversion ended without a result")};
    }
}

int Worker::reap(bool killFirst) {
    if (killFirst) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
    }
    hangUp();
    removeWorker(pid_);
    int wstatus = 0;
    while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return wstatus;
}

}  // namespace jwcli
