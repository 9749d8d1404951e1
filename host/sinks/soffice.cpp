// Starting and ending LibreOffice's processes (sinks/soffice.h).
#include "sinks/soffice.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "formats.h"

namespace jwhost::office {

std::string officeProgram() {
    std::string soffice = findProgram("soffice");
    if (soffice.empty()) return {};
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(soffice, ec);
    if (!ec) {
        std::filesystem::path bin = real.parent_path() / "soffice.bin";
        if (access(bin.c_str(), X_OK) == 0) return bin.string();
    }
    return soffice;
}

pid_t startProgram(const Launch &l, std::string &reason) {
    // Everything the child uses is made before the fork: between it and exec the child
    // of a process with other threads may only make calls that take no lock.
    std::vector<char *> argv;
    for (const std::string &a : l.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    struct rlimit rl = {static_cast<rlim_t>(l.fileLimit), static_cast<rlim_t>(l.fileLimit)};
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        reason = std::string("cannot start LibreOffice: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // dies with the converting thread
        if (getppid() != parent) _exit(127);
        int devnull = open("/dev/null", O_RDONLY);
        int logFd = open(l.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = l.in >= 0 ? l.in : devnull, out = l.out >= 0 ? l.out : logFd;
        // A descriptor already in place keeps its close-on-exec flag through dup2: cleared instead.
        auto place = [](int fd, int at) {
            if (fd == at) fcntl(at, F_SETFD, 0);
            else if (fd >= 0) dup2(fd, at);
        };
        place(in, 0);
        place(out, 1);
        place(logFd, 2);
        close_range(3, ~0u, 0);
        if (l.fileLimit) setrlimit(RLIMIT_FSIZE, &rl);
        signal(SIGXFSZ, SIG_DFL);  // a host may ignore it (Python does): the limit must kill
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so that the group exists before any kill
    return pid;
}

bool awaitEnd(pid_t pid, bool limited, Clock::time_point deadline) {
    for (;;) {
        // Its end is seen without collecting it, so that its group cannot be another's when killed.
        siginfo_t info{};
        int got = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (got == 0 && info.si_pid == pid) return true;
        if (got < 0 && errno != EINTR) return true;  // not ours to wait for: nothing to wait for
        if (limited && Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int endProgram(pid_t pid) {
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool hitFileLimit(int status, const std::string &log) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return true;
    std::FILE *f = std::fopen(log.c_str(), "rb");
    if (!f) return false;
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text.find("Fatal exception: Signal " + std::to_string(SIGXFSZ)) != std::string::npos;
}

std::string endingText(int status) {
    if (WIFSIGNALED(status)) return strsignal(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace jwhost::office
