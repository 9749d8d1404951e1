// The PDF format: the document's ODT, converted by LibreOffice (soffice.bin
// --headless --convert-to pdf) with a profile of its own in the document's
// temporary folder, so that several documents convert at once. LibreOffice runs
// in a process group of its own, which is killed when the document's time limit
// passes and after every conversion, and dies with the process that started it;
// it may write no file larger than the document's output limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "sinks/office.h"

namespace jwhost {

namespace {

using Clock = std::chrono::steady_clock;

// soffice's exit status when it wants to be started again (after making a new profile).
constexpr int kRestart = 81;

// The LibreOffice program to run: soffice.bin beside the soffice found in PATH, so
// that the process started is the one that converts (soffice is a script, and its
// launcher would leave soffice.bin behind when killed).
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

class PdfSink : public office::OdtSink {
public:
    PdfSink(Out &out, const SinkOptions &o) : OdtSink(out, o), started_(Clock::now()) {}

protected:
    bool printed() const override { return true; }
    bool deliver(const std::string &zipPath, std::string &reason) override {
        std::string program = officeProgram();
        if (program.empty()) {
            reason = "-t pdf needs soffice, which is not installed: install the Debian package libreoffice-writer-nogui";
            return false;
        }
        const std::string &dir = tmp_.path();
        std::string odt = dir + "/document.odt", outDir = dir + "/pdf", pdf = outDir + "/document.pdf";
        if (std::rename(zipPath.c_str(), odt.c_str()) != 0) {
            reason = "cannot write a temporary file in " + dir + ": " + std::strerror(errno);
            return false;
        }
        std::string filter = options_.pdfa
                                 ? R"(pdf:writer_pdf_Export:{"SelectPdfVersion":{"type":"long","value":"2"}})"
                                 : "pdf:writer_pdf_Export";
        std::vector<std::string> args = {program,
                                         "-env:UserInstallation=file://" + dir + "/profile",
                                         "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
                                         "--nolockcheck", "--convert-to", filter, "--outdir", outDir, odt};
        // A new profile makes LibreOffice ask to be started again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            int status = 0;
            if (!run(args, dir + "/soffice.log", status, reason)) return false;
            if (WIFEXITED(status) && WEXITSTATUS(status) == kRestart) continue;
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) {
                out_.tooLarge();
                return true;  // reported as the output limit
            }
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                reason = "LibreOffice failed to convert the document (" +
                         (WIFSIGNALED(status) ? std::string(strsignal(WTERMSIG(status)))
                                              : "exit status " + std::to_string(WEXITSTATUS(status))) +
                         ")";
                return false;
            }
            break;
        }
        if (access(pdf.c_str(), R_OK) != 0) {
            reason = "LibreOffice wrote no PDF (its messages are lost with the temporary folder)";
            return false;
        }
        if (!office::copyToOut(pdf, out_)) {
            reason = "cannot read LibreOffice's PDF";
            return false;
        }
        return true;
    }

private:
    // Runs args in a process group of its own until it ends or the time limit passes;
    // its exit status in status. False with reason when it could not run or took too long.
    bool run(const std::vector<std::string> &args, const std::string &log, int &status, std::string &reason) {
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        uint64_t limit = out_.limitBytes();
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid < 0) {
            reason = std::string("cannot start LibreOffice: ") + std::strerror(errno);
            return false;
        }
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // dies with the converting process
            if (getppid() != parent) _exit(127);
            int devnull = open("/dev/null", O_RDONLY);
            int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (devnull >= 0) dup2(devnull, 0);
            if (logFd >= 0) {
                dup2(logFd, 1);
                dup2(logFd, 2);
            }
            close_range(3, ~0u, 0);
            if (limit) {
                struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
                setrlimit(RLIMIT_FSIZE, &rl);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        setpgid(pid, pid);  // also here, so that the group exists before any kill below
        bool limited = options_.timeout > 0;
        // A little before the time limit, so that LibreOffice is stopped here, with a clear
        // reason and the temporary files removed, rather than with the process converting.
        auto allowed = std::chrono::milliseconds(int64_t{options_.timeout} * 1000);
        auto deadline = started_ + allowed - std::min<std::chrono::milliseconds>(allowed / 4, std::chrono::seconds(1));
        bool done = false;
        for (;;) {
            // Its end is seen without collecting it, so that its group cannot be another's when killed below.
            siginfo_t info{};
            int got = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (got == 0 && info.si_pid == pid) {
                done = true;
                break;
            }
            if (got < 0 && errno != EINTR) break;
            if (limited && Clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-pid, SIGKILL);  // the whole group: whatever LibreOffice left running, or all of it on time-out
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!done) {
            reason = limited ? "LibreOffice took longer than " + std::to_string(options_.timeout) + " s (--timeout)"
                             : "LibreOffice could not be waited for";
            return false;
        }
        return true;
    }

    Clock::time_point started_;  // when the document began: the time limit counts from here
};

}  // namespace

std::unique_ptr<Sink> makePdfSink(Out &out, const SinkOptions &o) { return std::make_unique<PdfSink>(out, o); }

}  // namespace jwhost
