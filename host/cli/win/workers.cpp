// The worker processes on Windows: each document converts in a process of its
// own, jwconvert.exe started again with kWorkerFlag and the conversion on its
// command line. Its standard output is the output (or jwconvert's), its input
// the document when that is in memory, and a pipe carries its reply. A job
// object holds it, so that the time limit, or jwconvert's end however it ends,
// stops it with whatever it started.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dynlib.h"
#include "paths.h"
#include "protocol.h"
#include "sample.h"
#include "signals.h"
#include "workers.h"

namespace jwcli {

using jwhost::ConvertResult;
using jwhost::HostFile;
using jwhost::Status;

namespace {

// Handles are made inheritable only under this lock, for the CreateProcess that
// hands them over, so that no other thread's child inherits them.
std::mutex spawnLock;

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h) CloseHandle(h);
        h = nullptr;
    }
};

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring &arg) {
    std::wstring q = L"\"";
    size_t backslashes = 0;
    for (wchar_t ch : arg) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        if (ch == L'"') q.append(backslashes * 2 + 1, L'\\');
        else q.append(backslashes, L'\\');
        backslashes = 0;
        q.push_back(ch);
    }
    q.append(backslashes * 2, L'\\');
    return q + L"\"";
}

std::string lastError() { return jwport::errorText(GetLastError()); }

}  // namespace

Worker::Worker(const Conversion &c, unsigned timeout) : c_(c), timeout_(timeout) {}

Worker::~Worker() = default;

void Worker::prestart() {}

void Worker::hangUp() {}

bool Worker::start(std::string &) { return true; }

ConvertResult Worker::awaitReply(unsigned) { return {Status::Failed, "the worker has no reply"}; }

int Worker::reap(bool) { return 0; }

// A process per document ends after it anyway: last changes nothing.
ConvertResult Worker::convert(HostFile &in, int fd, const std::string &title, bool) { return run(in, fd, title); }

ConvertResult Worker::run(HostFile &in, int fd, const std::string &title) {
    const std::filesystem::path exe = jwport::programPath();
    std::vector<std::string> args = {
        kWorkerFlag,
        c_.format->name,
        c_.cp ? c_.cp->name() : std::string(jwhost::kAutoEncoding),
        c_.module->path(),
        std::to_string(c_.maxOutput),
        std::to_string(c_.timeout),
        c_.pdfa ? "1" : "0",
        c_.salvage ? "1" : "0",
        title,
        in.fd >= 0 ? in.path : std::string("-"),
    };
    Handle readReply, writeReply, readInput, writeInput, output, job, process;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    if (!CreatePipe(&readReply.h, &writeReply.h, &sa, kMaxReply * 2))
        return {Status::Failed, "cannot start a worker: " + lastError()};
    if (in.fd < 0 && !CreatePipe(&readInput.h, &writeInput.h, &sa, 1 << 16))
        return {Status::Failed, "cannot start a worker: " + lastError()};
    HANDLE outSource = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : GetStdHandle(STD_OUTPUT_HANDLE);
    if (!DuplicateHandle(GetCurrentProcess(), outSource, GetCurrentProcess(), &output.h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return {Status::Failed, "cannot start a worker: " + lastError()};
    args.push_back(std::to_string(reinterpret_cast<uintptr_t>(writeReply.h)));

    std::wstring cmd = quoted(exe.native());
    for (const std::string &a : args) cmd += L" " + quoted(jwport::widen(a));

    job.h = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job.h || !SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return {Status::Failed, "cannot start a worker: " + lastError()};

    PROCESS_INFORMATION pi{};
    {
        std::lock_guard<std::mutex> spawning(spawnLock);
        HANDLE stdinHandle = in.fd < 0 ? readInput.h : GetStdHandle(STD_INPUT_HANDLE);
        for (HANDLE h : {output.h, writeReply.h, readInput.h})
            if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = stdinHandle;
        si.hStdOutput = output.h;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                 nullptr, &si, &pi);
        DWORD err = GetLastError();
        for (HANDLE h : {output.h, writeReply.h, readInput.h})
            if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
        if (!ok) return {Status::Failed, "cannot start a worker: " + jwport::errorText(err)};
    }
    process.h = pi.hProcess;
    Handle thread(pi.hThread);
    if (!AssignProcessToJobObject(job.h, process.h)) {
        TerminateProcess(process.h, 1);
        return {Status::Failed, "cannot start a worker: " + lastError()};
    }
    ResumeThread(thread.h);
    addWorker(static_cast<pid_t>(pi.dwProcessId));
    writeReply.reset();
    output.reset();
    readInput.reset();

    // A document in memory goes to the worker's standard input from a thread of its own,
    // which closes its end when done (the worker's end of file); a worker that ends first
    // makes the writes fail, and the thread ends too.
    std::thread feeder;
    if (writeInput.h) {
        feeder = std::thread([&in, h = writeInput.h] {
            size_t done = 0;
            while (done < in.mem.size()) {
                DWORD n = 0, chunk = static_cast<DWORD>(std::min<size_t>(in.mem.size() - done, 1 << 20));
                if (!WriteFile(h, in.mem.data() + done, chunk, &n, nullptr)) break;
                done += n;
            }
            CloseHandle(h);
        });
        writeInput.h = nullptr;  // the thread's now
    }
    DWORD waited = WaitForSingleObject(process.h, timeout_ ? timeout_ * 1000u : INFINITE);
    if (waited == WAIT_TIMEOUT) TerminateJobObject(job.h, 1);
    WaitForSingleObject(process.h, INFINITE);
    if (feeder.joinable()) feeder.join();
    removeWorker(static_cast<pid_t>(pi.dwProcessId));
    if (waited == WAIT_TIMEOUT) return {Status::TimedOut, "stopped after " + std::to_string(timeout_) + " s (--timeout)"};

    std::string reply;
    for (;;) {
        DWORD avail = 0, n = 0;
        if (!PeekNamedPipe(readReply.h, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) break;
        std::vector<char> buf(avail);
        if (!ReadFile(readReply.h, buf.data(), avail, &n, nullptr) || n == 0) break;
        reply.append(buf.data(), n);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    if (reply.empty()) {
        if (code >= 0xC0000000u) {
            char text[64];
            std::snprintf(text, sizeof text, "the conversion crashed (exception 0x%08lX)", static_cast<unsigned long>(code));
            return {Status::Crashed, text};
        }
        return {Status::Crashed, "the conversion ended without a result"};
    }
    ConvertResult r;
    std::string why;
    if (decodeReply(reply, r, why)) return r;
    return {Status::Failed, "the worker sent " + why};
}

int workerMain(int argc, char **argv) {
    // kWorkerFlag FORMAT ENCODING MODULE MAX_OUTPUT TIMEOUT PDFA SALVAGE TITLE INPUT REPLY_HANDLE
    if (argc != 12) return 2;
    // A crash ends this process at once, with its code, and no window asks about it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    _setmode(_fileno(stdout), _O_BINARY);
    HANDLE replyHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[11], nullptr, 10)));
    auto reply = [&](const ConvertResult &r) {
        std::string bytes = encodeReply(r);
        DWORD n = 0;
        WriteFile(replyHandle, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
        return 0;
    };
    try {
        jwhost::Format format = jwhost::findFormat(argv[2]);
        if (!format) return reply({Status::Failed, std::string("unknown format ") + argv[2]});
        std::unique_ptr<jwhost::CodePage> cp;
        if (!jwhost::isAutoEncoding(argv[3])) cp = std::make_unique<jwhost::CodePage>(argv[3]);
        jwhost::Module module(argv[4]);
        Conversion c{format, cp.get(), &module, std::strtoull(argv[5], nullptr, 10),
                     static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10)), std::strcmp(argv[7], "1") == 0};
        c.salvage = std::strcmp(argv[8], "1") == 0;
        std::unique_ptr<HostFile> in = jwhost::openHostFile(argv[10]);
        if (!in) return reply({Status::Failed, std::string("cannot open: ") + std::strerror(errno)});
        if (std::strcmp(argv[10], "-") != 0) in->path = argv[10];
        return reply(convertInto(*in, -1, c, argv[9]));
    } catch (const std::exception &e) {
        return reply({Status::Failed, e.what()});
    }
}

}  // namespace jwcli
