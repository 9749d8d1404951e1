// jwconvert: converts JustWrite and Q&A Write documents to text, Markdown,
// HTML, RTF, JSON or an output-call trace.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "docinfo.h"
#include "encoding.h"
#include "files.h"
#include "loader.h"
#include "sink.h"

namespace fs = std::filesystem;
using namespace jwhost;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

struct Job {
    std::string input;                 // as given; "-" = standard input
    std::optional<std::string> output; // destination file; none = standard output
    std::string failure;               // set before converting when the job cannot run
};

// Reports failures and draws the progress bar; shared by the workers.
class Reporter {
public:
    Reporter(size_t total, bool bar) : total_(total), bar_(bar) {}

    void failed(const std::string &file, const std::string &reason) {
        std::lock_guard<std::mutex> lock(mu_);
        clearBar();
        std::fprintf(stderr, "jwconvert: %s: %s\n", file.c_str(), reason.c_str());
        ++failures_;
        drawBar();
    }
    void done() {
        std::lock_guard<std::mutex> lock(mu_);
        ++done_;
        drawBar();
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mu_);
        clearBar();
    }
    size_t failures() const { return failures_; }

private:
    void clearBar() {
        if (bar_ && drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
    void drawBar() {
        if (!bar_) return;
        constexpr size_t width = 30;
        size_t filled = total_ ? done_ * width / total_ : width;
        std::string bar(filled, '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), done_, total_);
        if (failures_) std::fprintf(stderr, ", %zu failed", failures_);
        std::fflush(stderr);
        drawn_ = true;
    }

    std::mutex mu_;
    size_t total_;        // documents to convert
    size_t done_ = 0;     // documents finished, converted or not
    size_t failures_ = 0; // documents that failed
    bool bar_;            // draw a progress bar
    bool drawn_ = false;  // the bar is on the screen
};

std::string errnoText(int err) { return std::strerror(err); }

// Moves the finished temporary file to its name; without force an existing file stays.
bool placeOutput(const std::string &tmp, const std::string &dest, bool force, std::string &reason) {
    if (force) {
        // The replaced file is freed when its last reference goes; holding one across the
        // rename moves that work (a synchronous discard on some file systems) out of the
        // rename, which holds the folder's lock and so would make every -j job wait in turn.
        int old = open(dest.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        bool moved = std::rename(tmp.c_str(), dest.c_str()) == 0;
        int err = errno;
        if (old >= 0) close(old);
        if (moved) return true;
        reason = "cannot write " + dest + ": " + errnoText(err);
        return false;
    }
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename: a hard link refuses an existing name too.
        if (link(tmp.c_str(), dest.c_str()) == 0) {
            unlink(tmp.c_str());
            return true;
        }
    }
    reason = errno == EEXIST ? dest + " already exists (--force replaces it)"
                             : "cannot write " + dest + ": " + errnoText(errno);
    return false;
}

struct Settings {
    Format format = nullptr;     // a row of the table of formats
    const CodePage *cp = nullptr;
    const Module *module = nullptr;
    bool force = false;
    unsigned timeout = 0;        // seconds per document; 0 = convert in this process, unlimited
    uint64_t maxOutput = 0;      // bytes of output per document; 0 = any
};

// Converts in into the file descriptor fd (standard output when fd < 0).
ConvertResult convertInto(HostFile &in, int fd, const Settings &s, const std::string &title) {
    std::FILE *file = fd < 0 ? stdout : fdopen(dup(fd), "wb");
    if (!file) return {Status::WriteFailed, "cannot write the output: " + errnoText(errno)};
    ConvertResult r;
    {
        Out out(file);
        out.limit(s.maxOutput);
        std::unique_ptr<Sink> sink = makeSink(s.format, out, *s.cp, title);
        r = convertDocument(*s.module, in, *sink);
    }
    bool written = fd < 0 ? std::fflush(file) == 0 : std::fclose(file) == 0;
    if (r.status == Status::Converted && !written) r = {Status::WriteFailed, "cannot write the output"};
    if (r.status == Status::TooLarge)
        r.reason = "the output grows past " + std::to_string(s.maxOutput >> 20) + " MiB (--max-output)";
    return r;
}

// Closes every descriptor of this process from 3 on except keep: a freshly forked worker
// holds copies of whatever the other threads had open at that moment (other workers'
// sockets among them, whose end of messages would then come only when this one ends).
void closeInheritedFds(int keepA, int keepB = -1) {
    int lo = std::min(keepA, keepB < 0 ? keepA : keepB), hi = std::max(keepA, keepB);
    unsigned from = 3;
    for (int keep : {lo, hi}) {
        if (keep < 3) continue;
        if (static_cast<unsigned>(keep) > from) close_range(from, static_cast<unsigned>(keep) - 1, 0);
        from = static_cast<unsigned>(keep) + 1;
    }
    close_range(from, ~0u, 0);
}

// Serialises forks and the closing of worker sockets, so that a child never gets a
// descriptor another thread is about to hand to its own worker.
std::mutex forkLock;

// The same in a worker process that is killed when it takes longer than the
// time limit; a crash of the worker is a failure of this document only.
ConvertResult convertIsolated(HostFile &in, int fd, const Settings &s, const std::string &title) {
    // Workers are forked from several threads at once, and a forked worker inherits every
    // descriptor open at that moment: a pipe's write end must be closed here before another
    // thread forks, or that thread's worker holds it open and this one's end of messages
    // only comes when the other worker ends too (a long one makes this one time out).
    std::unique_lock<std::mutex> forking(forkLock);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {Status::Failed, "cannot start a worker: " + errnoText(errno)};
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return {Status::Failed, "cannot start a worker: " + errnoText(errno)};
    }
    if (pid == 0) {
        closeInheritedFds(pipeFds[1], fd);
        ConvertResult r = convertInto(in, fd, s, title);
        std::string msg = std::to_string(static_cast<int>(r.status)) + "\n" + r.reason;
        ssize_t ignored = write(pipeFds[1], msg.data(), msg.size());
        (void)ignored;
        _exit(0);
    }
    close(pipeFds[1]);
    forking.unlock();
    std::string msg;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s.timeout);
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd p = {pipeFds[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        char buf[512];
        ssize_t got = read(pipeFds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the worker is done
        msg.append(buf, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) return {Status::TimedOut, "stopped after " + std::to_string(s.timeout) + " s (--timeout)"};
    size_t nl = msg.find('\n');
    if (WIFSIGNALED(wstatus) || nl == std::string::npos) {
        int sig = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
        return {Status::Crashed, sig ? std::string("the conversion crashed (") + strsignal(sig) + ")"
                                     : std::string("the conversion ended without a result")};
    }
    return {static_cast<Status>(std::stoi(msg.substr(0, nl))), msg.substr(nl + 1)};
}

// A request to a pool worker: this header, then the path and the title; the input's
// descriptor and the output's (when hasOutput) travel beside it.
struct Request {
    uint64_t size;      // input file size in bytes
    uint32_t pathLen;   // bytes of the input's path that follow
    uint32_t titleLen;  // bytes of the title that follow the path
    uint32_t hasOutput; // 1: the second descriptor is the output; 0: standard output
};
constexpr size_t kMaxRequest = sizeof(Request) + 2 * 4096 + 512;  // paths the kernel accepts fit
constexpr size_t kMaxReply = 4096;                                // status and a reason

// A worker process of the pool: converts the documents sent over sock, one after
// the other, until the socket closes. Never returns.
[[noreturn]] void serveRequests(int sock, const Settings &s) {
    std::vector<char> buf(kMaxRequest);
    for (;;) {
        alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        struct iovec iov = {buf.data(), buf.size()};
        struct msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t got = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) _exit(0);  // the batch is over
        int fds[2] = {-1, -1};
        size_t nfds = 0;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (nfds < 2) fds[nfds++] = fd;
                else close(fd);
            }
        }
        Request req {};
        size_t len = static_cast<size_t>(got);
        bool sound = len >= sizeof req && !(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
        if (sound) std::memcpy(&req, buf.data(), sizeof req);
        sound = sound && len == sizeof req + uint64_t{req.pathLen} + req.titleLen && nfds == 1 + (req.hasOutput ? 1u : 0u);
        ConvertResult r;
        if (!sound) {
            for (int fd : fds) if (fd >= 0) close(fd);
            r = {Status::Failed, "the worker got a damaged request"};
        } else {
            HostFile in;
            in.fd = fds[0];  // closed with in
            in.size = req.size;
            in.path.assign(buf.data() + sizeof req, req.pathLen);
            std::string title(buf.data() + sizeof req + req.pathLen, req.titleLen);
            r = convertInto(in, req.hasOutput ? fds[1] : -1, s, title);
            if (req.hasOutput) close(fds[1]);
        }
        std::string reply = std::to_string(static_cast<int>(r.status)) + "\n" + r.reason;
        if (reply.size() > kMaxReply) reply.resize(kMaxReply);
        if (send(sock, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) _exit(0);
    }
}

// One -j thread's long-lived worker process: started on the first document,
// replaced after a document that outlasts the time limit or kills it.
class PoolWorker {
public:
    explicit PoolWorker(const Settings &s) : s_(s) {}
    ~PoolWorker() { stop(); }
    PoolWorker(const PoolWorker &) = delete;
    PoolWorker &operator=(const PoolWorker &) = delete;

    // Converts in (an open file) into fd (standard output when fd < 0) in the worker.
    ConvertResult convert(HostFile &in, int fd, const std::string &title) {
        Request req {in.size, static_cast<uint32_t>(in.path.size()), static_cast<uint32_t>(title.size()), fd >= 0 ? 1u : 0u};
        std::string body(reinterpret_cast<const char *>(&req), sizeof req);
        body += in.path;
        body += title;
        if (body.size() > kMaxRequest) return {Status::Failed, "the file name is too long"};
        // A worker can be gone before its next document (killed from outside): one more try with a new one.
        for (int attempt = 0;; ++attempt) {
            if (pid_ < 0) {
                std::string error;
                if (!start(error)) return {Status::Failed, "cannot start a worker: " + error};
            }
            if (sendRequest(body, in.fd, fd)) break;
            int err = errno;
            reap(false);
            if (attempt) return {Status::Failed, "cannot reach the worker: " + errnoText(err)};
        }
        return awaitReply();
    }

    // Starts the worker ahead of the first document; a failure is reported with that document.
    void prestart() {
        std::string ignored;
        if (pid_ < 0) start(ignored);
    }

    // Ends the worker: it sees the socket close and exits.
    void stop() {
        if (pid_ >= 0) reap(false);
    }

    // Closes this end of the socket without waiting, so that all workers end at once
    // and stop() only collects them.
    void hangUp() {
        if (sock_ < 0) return;
        std::lock_guard<std::mutex> forking(forkLock);
        close(sock_);
        sock_ = -1;
    }

private:
    bool start(std::string &error) {
        std::lock_guard<std::mutex> forking(forkLock);
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
            error = errnoText(errno);
            return false;
        }
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid < 0) {
            error = errnoText(errno);
            close(sv[0]);
            close(sv[1]);
            return false;
        }
        if (pid == 0) {
            closeInheritedFds(sv[1]);
            serveRequests(sv[1], s_);
        }
        close(sv[1]);
        pid_ = pid;
        sock_ = sv[0];
        return true;
    }

    bool sendRequest(const std::string &body, int inFd, int outFd) {
        int fds[2] = {inFd, outFd};
        size_t nfds = outFd >= 0 ? 2 : 1;
        alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
        struct iovec iov = {const_cast<char *>(body.data()), body.size()};
        struct msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(nfds * sizeof(int));
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(nfds * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds, nfds * sizeof(int));
        for (;;) {
            if (sendmsg(sock_, &msg, MSG_NOSIGNAL) >= 0) return true;
            if (errno != EINTR) return false;
        }
    }

    // Waits for the result of the document sent; a worker that outlasts the time
    // limit is killed, one that dies is reported, and either is replaced next time.
    ConvertResult awaitReply() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s_.timeout);
        std::vector<char> buf(kMaxReply);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                reap(true);
                return {Status::TimedOut, "stopped after " + std::to_string(s_.timeout) + " s (--timeout)"};
            }
            struct pollfd p = {sock_, POLLIN, 0};
            int n = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
            if (n <= 0) continue;
            ssize_t got = recv(sock_, buf.data(), buf.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            std::string msg(buf.data(), got > 0 ? static_cast<size_t>(got) : 0);
            size_t nl = msg.find('\n');
            if (got > 0 && nl != std::string::npos)
                return {static_cast<Status>(std::stoi(msg.substr(0, nl))), msg.substr(nl + 1)};
            int wstatus = reap(false);
            int sig = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
            return {Status::Crashed, sig ? std::string("the conversion crashed (") + strsignal(sig) + ")"
                                         : std::string("the conversion ended without a result")};
        }
    }

    // Closes the socket and waits for the worker's end (killing it first when asked); its wait status.
    int reap(bool killFirst) {
        if (killFirst) kill(pid_, SIGKILL);
        hangUp();
        int wstatus = 0;
        while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        sock_ = -1;
        return wstatus;
    }

    const Settings &s_;
    pid_t pid_ = -1;  // the worker process, -1 before the first document and after its end
    int sock_ = -1;   // this end of the socket to the worker
};

// Converts one job; the reason on failure.
bool runJob(const Job &job, const Settings &s, PoolWorker &pool, std::string &reason) {
    std::unique_ptr<HostFile> in = openHostFile(job.input);
    if (!in) {
        reason = "cannot open: " + errnoText(errno);
        return false;
    }
    std::string title = job.input == "-" ? "stdin" : fs::path(job.input).filename().string();
    // Files go to the thread's long-lived worker; standard input, read into memory here, to a worker of its own.
    auto convert = [&](int fd) {
        if (!s.timeout) return convertInto(*in, fd, s, title);
        return in->fd >= 0 ? pool.convert(*in, fd, title) : convertIsolated(*in, fd, s, title);
    };
    if (!job.output) {
        ConvertResult r = convert(-1);
        reason = r.reason;
        return r.status == Status::Converted;
    }

    const std::string &dest = *job.output;
    std::string tmp = dest + ".jwconvert-XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = "cannot write in the folder of " + dest + ": " + errnoText(errno);
        return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    ConvertResult r = convert(fd);
    close(fd);
    if (r.status != Status::Converted) {
        unlink(tmp.c_str());
        reason = r.reason;
        return false;
    }
    if (!placeOutput(tmp, dest, s.force, reason)) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The files behind the inputs, as device and inode, so that each destination is
// checked against all of them with one look-up rather than a pair of stats per input.
std::set<std::pair<dev_t, ino_t>> inputFiles(const std::vector<std::string> &inputs) {
    std::set<std::pair<dev_t, ino_t>> files;
    struct stat st {};
    for (const std::string &in : inputs)
        if (in != "-" && stat(in.c_str(), &st) == 0) files.emplace(st.st_dev, st.st_ino);
    return files;
}

bool isInput(const std::set<std::pair<dev_t, ino_t>> &files, const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && files.count({st.st_dev, st.st_ino});
}

// Decides each input's destination; a usage error as text, or empty.
std::string planJobs(const std::vector<std::string> &inputs, const std::optional<std::string> &output, Format format,
                     bool force, std::vector<Job> &jobs) {
    size_t stdinCount = std::count(inputs.begin(), inputs.end(), std::string("-"));
    if (stdinCount > 1) return "standard input (-) can be read only once";
    std::error_code ec;
    bool toDir = false;
    if (output) {
        toDir = inputs.size() > 1 || output->back() == '/' || fs::is_directory(*output, ec);
    } else if (inputs.size() > 1) {
        return "several documents need -o FOLDER";
    }
    if (toDir) {
        fs::create_directories(*output, ec);
        if (!fs::is_directory(*output, ec)) return "cannot make the folder " + *output;
    }
    std::map<std::string, std::string> taken;  // destination -> input
    const std::set<std::pair<dev_t, ino_t>> files = inputFiles(inputs);
    for (const std::string &in : inputs) {
        Job job;
        job.input = in;
        if (output && (toDir || *output != "-")) {
            if (toDir) {
                std::string stem = in == "-" ? "stdin" : fs::path(in).stem().string();
                if (stem.empty()) stem = "document";
                job.output = (fs::path(*output) / (stem + format->extension)).string();
            } else {
                job.output = *output;
            }
            const std::string &dest = *job.output;
            fs::path canon = fs::weakly_canonical(dest, ec);
            std::string key = ec ? dest : canon.string();
            // An input is never replaced, with or without --force.
            if (isInput(files, dest)) job.failure = dest + " is an input; it is not replaced";
            if (job.failure.empty() && taken.count(key))
                job.failure = dest + " is also the output of " + taken[key];
            if (job.failure.empty() && !force && fs::exists(fs::symlink_status(dest, ec)))
                job.failure = dest + " already exists (--force replaces it)";
            taken.emplace(key, in);
        }
        jobs.push_back(std::move(job));
    }
    return {};
}

// Counts what the filter delivers, for --info.
class CountingSink : public ModelSink {
public:
    using ModelSink::ModelSink;
    size_t paragraphs() const { return paragraphs_; }
    size_t characters = 0;  // characters and special characters
    size_t runs = 0;        // runs of characters with one set of properties

protected:
    void beginRun(const CharState &) override { ++runs; }
    void text(const CodeChar &, uint8_t) override { ++characters; }
    void specialChar(uint16_t, const CharState &) override { ++characters; }
};

int runInfo(const std::vector<std::string> &inputs, const CodePage &cp, const std::string &modulePath) {
    std::unique_ptr<Module> module;
    std::string moduleError;
    try {
        module = std::make_unique<Module>(modulePath);
    } catch (const LoadError &e) {
        moduleError = e.what();
    }
    int status = kExitOk;
    bool first = true;
    for (const std::string &in : inputs) {
        std::unique_ptr<HostFile> file = openHostFile(in);
        if (!file) {
            std::fprintf(stderr, "jwconvert: %s: cannot open: %s\n", in.c_str(), std::strerror(errno));
            status = kExitSomeFailed;
            continue;
        }
        std::vector<uint8_t> bytes;
        if (file->fd < 0) {
            bytes = file->mem;
        } else {
            bytes.resize(static_cast<size_t>(file->size));
            uint32_t got = 0;
            if (file->rtns.read(file->handle(), bytes.data(), static_cast<uint32_t>(bytes.size()), &got) != 0) {
                std::fprintf(stderr, "jwconvert: %s: cannot read: %s\n", in.c_str(), std::strerror(errno));
                status = kExitSomeFailed;
                continue;
            }
            bytes.resize(got);
        }
        DocInfo info;
        std::string error;
        if (!first) std::printf("\n");
        first = false;
        if (!readDocInfo(bytes, info, error)) {
            std::fprintf(stderr, "jwconvert: %s: %s (%s)\n", in.c_str(), kNotReadable, error.c_str());
            status = kExitSomeFailed;
            continue;
        }
        printDocInfo(info, in, cp, stdout);
        if (module) {
            std::string none;
            std::unique_ptr<HostFile> again = memoryHostFile(std::move(bytes), in);
            Out out(&none);
            CountingSink counter(out, cp);
            bool ok = convertDocument(*module, *again, counter).status == Status::Converted;
            std::printf("Readable:          %s\n", ok ? "yes" : "no, the filter refuses it");
            std::printf("Filter module:     %s (built %s)\n", module->path().c_str(), module->buildDate().c_str());
            if (ok)
                std::printf("Content:           %zu paragraphs, %zu characters in %zu runs\n", counter.paragraphs(),
                            counter.characters, counter.runs);
            if (!ok) status = kExitSomeFailed;
        } else {
            std::printf("Readable:          unknown (%s)\n", moduleError.c_str());
        }
    }
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Converts JustWrite 1.0, JustWrite 2.0 and Q&A Write 3.0 documents.", "jwconvert"};
    app.footer(
        "Formats (-t), with the extension of files written into a folder:\n" + formatHelp() + "\n"
        "Examples:\n"
        "  jwconvert letter.jw                     text on standard output\n"
        "  jwconvert -t html -o letter.html letter.jw\n"
        "  jwconvert -t rtf -o out/ *.JW           one file per document in out/\n"
        "  jwconvert --info letter.jw              what the document holds\n"
        "\n"
        "Exit status: 0 all converted, 1 some failed, 2 usage error.");
    std::vector<std::string> inputs;
    std::string formatName = "text";
    std::optional<std::string> output;
    std::string encoding = "CP437";
    unsigned jobsCount = 1;
    bool force = false, info = false;
    std::string modulePath;
    app.add_option("files", inputs, "Documents to convert (- reads standard input)")->required();
    app.add_option("-t,--to", formatName, "Output format (the formats are listed below)")
        ->capture_default_str();
    app.add_option("-o,--output", output,
                   "Output file, or a folder (an existing one, a name ending in /, or any name with several "
                   "documents); standard output when left out");
    app.add_option("-e,--encoding", encoding, "DOS code page of the documents (CP437, CP850, LATIN1, ...)")
        ->capture_default_str();
    app.add_option("-j,--jobs", jobsCount, "Documents converted at once")->check(CLI::Range(1u, 256u))
        ->capture_default_str();
    app.add_flag("-f,--force", force, "Replace existing output files (never an input)");
    unsigned timeout = 60;
    uint64_t maxOutputMiB = 1024;
    app.add_option("--timeout", timeout,
                   "Seconds a document may take; documents convert in worker processes, one per job (0: no limit, no worker)")
        ->check(CLI::Range(0u, 86400u))
        ->capture_default_str();
    app.add_option("--max-output", maxOutputMiB, "MiB of output a document may produce (0: no limit)")
        ->check(CLI::Range(uint64_t{0}, uint64_t{1} << 20))
        ->capture_default_str();
    app.add_option("--module", modulePath, "Filter module to load instead of the installed one");
    app.add_flag("--info", info, "Describe the documents instead of converting them");
    app.set_version_flag("--version", "jwconvert " JW_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitUsage;
    }

    Format format = findFormat(formatName);
    if (!format) {
        std::fprintf(stderr, "jwconvert: unknown format \"%s\" (%s)\n", formatName.c_str(), formatNames().c_str());
        return kExitUsage;
    }
    std::unique_ptr<CodePage> cp;
    try {
        cp = std::make_unique<CodePage>(encoding);
    } catch (const EncodingError &e) {
        std::fprintf(stderr, "jwconvert: %s\n", e.what());
        return kExitUsage;
    }
    if (output && output->empty()) {
        std::fprintf(stderr, "jwconvert: -o needs a file or folder name\n");
        return kExitUsage;
    }
    std::string path = defaultModulePath(modulePath);
    if (info) return runInfo(inputs, *cp, path);

    std::vector<Job> jobs;
    std::string usage = planJobs(inputs, output, format, force, jobs);
    if (!usage.empty()) {
        std::fprintf(stderr, "jwconvert: %s\n", usage.c_str());
        return kExitUsage;
    }

    std::unique_ptr<Module> module;
    try {
        module = std::make_unique<Module>(path);
    } catch (const LoadError &e) {
        std::fprintf(stderr, "jwconvert: %s\n", e.what());
        return kExitSomeFailed;
    }

    Settings settings{format, cp.get(), module.get(), force, timeout, maxOutputMiB << 20};
    Reporter reporter(jobs.size(), jobs.size() > 1 && isatty(STDERR_FILENO));
    std::atomic<size_t> next{0};
    unsigned threads = std::max(1u, std::min<unsigned>(jobsCount, static_cast<unsigned>(jobs.size())));
    // The workers are forked here, before the threads exist: a fork while another thread
    // holds a lock (an allocator's, say) leaves that lock held for good in the child.
    std::vector<std::unique_ptr<PoolWorker>> workers;
    bool anyFile = std::any_of(jobs.begin(), jobs.end(), [](const Job &j) { return j.input != "-"; });
    for (unsigned t = 0; t < threads; ++t) {
        workers.push_back(std::make_unique<PoolWorker>(settings));
        if (timeout && anyFile) workers.back()->prestart();
    }
    auto worker = [&](PoolWorker &pool) {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            const Job &job = jobs[i];
            const std::string &name = job.input == "-" ? std::string("standard input") : job.input;
            std::string reason = job.failure;
            if (reason.empty() && !runJob(job, settings, pool, reason)) {
                if (reason.empty()) reason = "conversion failed";
            }
            if (!reason.empty()) reporter.failed(name, reason);
            reporter.done();
        }
    };
    if (threads <= 1) {
        worker(*workers[0]);
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker, std::ref(*workers[t]));
        for (std::thread &t : pool) t.join();
    }
    for (auto &w : workers) w->hangUp();
    workers.clear();
    reporter.finish();
    std::fflush(stdout);
    return reporter.failures() ? kExitSomeFailed : kExitOk;
}
