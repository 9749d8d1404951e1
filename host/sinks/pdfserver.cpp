// The LibreOffice a converting thread keeps (sinks/pdfserver.h): the Python
// program started with a socket as its standard input and output, asked for one
// document at a time, waited for with the document's deadline.
#include "sinks/pdfserver.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "paths.h"
#include "officescript.inc"  // kOfficeScript: python/jwfilter/_office.py

namespace jwhost::office {

namespace {

// The Python that drives LibreOffice: JWFILTER_PYTHON when set; else LibreOffice's own
// (program/python beside soffice.bin in its builds), the system's (/usr/bin/python3, for
// which Debian's python3-uno is made), or python3 in PATH.
std::string pythonProgram(const std::string &soffice) {
    if (const char *given = std::getenv("JWFILTER_PYTHON")) return given;
    std::string own = soffice.substr(0, soffice.find_last_of('/') + 1) + "python";
    for (const std::string &p : {own, std::string("/usr/bin/python3")})
        if (access(p.c_str(), X_OK) == 0) return p;
    return findProgram("python3");
}

bool writeFile(const std::string &path, std::string_view text) {
    std::FILE *f = jwport::openFile(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Every thread's server, for endOfficeServers.
std::mutex serversLock;
std::set<OfficeServer *> &servers() {
    static std::set<OfficeServer *> *all = new std::set<OfficeServer *>;
    return *all;
}

// A thread's server, registered while it lives.
struct Registered {
    OfficeServer server;
    Registered() {
        std::lock_guard<std::mutex> held(serversLock);
        servers().insert(&server);
    }
    ~Registered() {
        std::lock_guard<std::mutex> held(serversLock);
        servers().erase(&server);
    }
};

}  // namespace

OfficeServer &threadOfficeServer() {
    thread_local Registered mine;
    return mine.server;
}

void endOfficeServers() {
    std::lock_guard<std::mutex> held(serversLock);
    for (OfficeServer *s : servers()) s->end();
}

OfficeServer::Result OfficeServer::start(const std::string &program, uint64_t fileLimit, bool limited,
                                         Clock::time_point deadline, std::string &reason) {
    std::string python = pythonProgram(program);
    dir_ = std::make_unique<TempDir>();
    const std::string &dir = dir_->path();
    if (dir.empty()) {
        reason = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        dir_.reset();
        return Result::Failed;
    }
    std::string script = dir + "/jwoffice.py";
    int sv[2];
    if (python.empty() || !writeFile(script, kOfficeScript) || mkdir((dir + "/doc").c_str(), 0700) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        end(true);
        unavailable_ = true;
        return Result::Unavailable;
    }
    Launch l{{python, "-I", script, dir, program}, dir + "/office.log", sv[1], sv[1], fileLimit};
    pid_ = startProgram(l, reason);
    close(sv[1]);
    sock_ = sv[0];
    program_ = program;
    fileLimit_ = fileLimit;
    if (pid_ < 0) {
        end(true);
        return Result::Failed;
    }
    std::string line;
    bool timedOut = false;
    if (readLine(line, limited, deadline, timedOut) && line == "ready") return Result::Converted;
    end(true);
    if (timedOut) return Result::TimedOut;
    // No Python, no bridge, or a LibreOffice that cannot be kept: one per document from now on.
    unavailable_ = true;
    return Result::Unavailable;
}

bool OfficeServer::readLine(std::string &line, bool limited, Clock::time_point deadline, bool &timedOut) {
    for (;;) {
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return true;
        }
        int wait = -1;
        if (limited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                return false;
            }
            wait = static_cast<int>(std::min<int64_t>(left, 1000));
        }
        struct pollfd p = {sock_, POLLIN, 0};
        int n = poll(&p, 1, wait);
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) continue;
        char buf[4096];
        ssize_t got = recv(sock_, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffered_.append(buf, static_cast<size_t>(got));
    }
}

OfficeServer::Result OfficeServer::convert(const std::string &program, const std::string &odt, bool pdfa, Out &out,
                                           bool limited, Clock::time_point deadline, std::string &reason) {
    if (unavailable_) return Result::Unavailable;
    // One that ended while it waited (killed from outside) is replaced before the document
    // goes to it, as is one started otherwise.
    if (pid_ >= 0 && awaitEnd(pid_, true, Clock::now())) end(true);
    if (pid_ >= 0 && (program != program_ || out.limitBytes() != fileLimit_)) end();
    if (pid_ < 0) {
        Result started = start(program, out.limitBytes(), limited, deadline, reason);
        if (started != Result::Converted) return started;
    }
    std::string doc = dir_->path() + "/doc/document.odt", pdf = dir_->path() + "/doc/document.pdf";
    if (std::rename(odt.c_str(), doc.c_str()) != 0) {
        reason = "cannot write a temporary file in " + dir_->path() + ": " + std::strerror(errno);
        return Result::Failed;
    }
    std::string request = pdfa ? "pdfa\n" : "pdf\n", line;
    bool timedOut = false, answered =
        send(sock_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
        readLine(line, limited, deadline, timedOut);
    if (timedOut) {
        end(true);
        return Result::TimedOut;
    }
    if (!answered) {  // the program ended: killed, or LibreOffice's bridge broke it
        awaitEnd(pid_, true, Clock::now() + std::chrono::seconds(1));
        int status = endProgram(pid_);
        pid_ = -1;
        end(true);
        reason = "LibreOffice failed to convert the document (" + endingText(status) + ")";
        return Result::Failed;
    }
    if (line == "ok") {
        bool copied = copyToOut(pdf, out);
        unlink(doc.c_str());
        unlink(pdf.c_str());
        if (copied) return Result::Converted;
        reason = "cannot read LibreOffice's PDF";
        end();
        return Result::Failed;
    }
    end();  // it ends after a failure: the next document gets a new one
    if (line == "too-large") return Result::TooLarge;
    reason = "LibreOffice failed to convert the document (" +
             (line.rfind("failed ", 0) == 0 ? line.substr(7) : "it answered \"" + line + "\"") + ")";
    return Result::Failed;
}

void OfficeServer::end(bool killNow) {
    if (pid_ >= 0) {
        // At the end of its input the program ends LibreOffice and itself.
        if (!killNow) {
            shutdown(sock_, SHUT_WR);
            awaitEnd(pid_, true, Clock::now() + std::chrono::seconds(5));
        }
        endProgram(pid_);  // LibreOffice too, if it is still there
        pid_ = -1;
    }
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
    buffered_.clear();
    dir_.reset();
}

}  // namespace jwhost::office
