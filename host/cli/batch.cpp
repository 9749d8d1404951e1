// The batch: threads that take the next job, each with its own worker process.
#include "batch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "files.h"
#include "outputfile.h"
#include "paths.h"
#include "report.h"
#include "signals.h"

namespace fs = std::filesystem;

namespace jwcli {

using jwhost::ConvertResult;
using jwhost::HostFile;
using jwhost::Status;

namespace {

// Converts one job with worker (null: in this process); the reason on failure. last: no
// job follows it on any thread.
bool runJob(const Job &job, const Conversion &c, const BatchOptions &o, Worker *worker, bool last,
            std::string &reason) {
    std::unique_ptr<HostFile> in = jwhost::openHostFile(job.input);
    if (!in) {
        reason = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    std::string title =
        job.input == "-" ? "stdin" : jwport::utf8Of(jwport::pathOf(job.name.empty() ? job.input : job.name).filename());
    auto convert = [&](int fd) { return worker ? worker->convert(*in, fd, title, last) : convertInto(*in, fd, c, title); };
    if (!job.output) {
        ConvertResult r = convert(-1);
        if (outputClosed(r)) stopBy(SIGPIPE);  // the reader of the pipe has gone: stop as a pipeline expects
        reason = r.reason;
        return r.status == Status::Converted;
    }
    OutputFile out(*job.output);
    if (!out.open(reason)) return false;
    ConvertResult r = convert(out.fd());
    // A document read in part, salvaged or with suspect text keeps what was read, and
    // still counts as failed.
    if (!writtenStatus(r.status)) {
        reason = r.reason;
        return false;
    }
    if (!out.place(o.force, reason)) return false;
#ifdef _WIN32
    if (o.keepTime && job.input != "-") {
        std::error_code ec;
        const fs::file_time_type when = fs::last_write_time(jwport::pathOf(job.input), ec);
        if (!ec) fs::last_write_time(jwport::pathOf(*job.output), when, ec);
    }
#else
    struct stat st {};
    if (o.keepTime && job.input != "-" && stat(job.input.c_str(), &st) == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, job.output->c_str(), times, 0);
    }
#endif
    reason = r.reason;
    return r.status == Status::Converted;
}


}  // namespace

RunFolder::RunFolder(bool wanted) {
#ifndef _WIN32
    if (!wanted) return;
    if (const char *was = std::getenv("TMPDIR")) before_ = was;
    auto held = holdStops();
    path_ = jwport::makeTempDir("jwconvert-run");
    if (path_.empty()) return;  // each document then says it cannot make its folder
    addTempFolder(path_);
    setenv("TMPDIR", path_.c_str(), 1);
#else
    (void)wanted;  // Windows writes no PDF, whose LibreOffice could leave files behind
#endif
}

RunFolder::~RunFolder() {
#ifndef _WIN32
    if (path_.empty()) return;
    if (before_) setenv("TMPDIR", before_->c_str(), 1);
    else unsetenv("TMPDIR");
    jwport::removeTree(path_);
    removeTempFolder(path_);
#endif
}

size_t runBatch(const std::vector<Job> &jobs, const Conversion &c, const BatchOptions &o, std::unique_ptr<Worker> first) {
    Reporter reporter(jobs.size(), jobs.size() > 1 && isatty(STDERR_FILENO));
    setStopHook([&reporter] { reporter.finish(); });  // a stopped batch leaves no bar behind
    std::atomic<size_t> next{0};
    unsigned threads = std::max(1u, std::min<unsigned>(o.threads, static_cast<unsigned>(jobs.size())));
    // The workers are forked here, before the threads exist: a fork while another thread
    // holds a lock (an allocator's, say) leaves that lock held for good in the child.
    std::vector<std::unique_ptr<Worker>> workers;
    if (o.timeout) {
        if (first) workers.push_back(std::move(first));
        while (workers.size() < threads) {
            workers.push_back(std::make_unique<Worker>(c, o.timeout));
            workers.back()->prestart();
        }
    }
    auto work = [&](unsigned t) {
        Worker *worker = workers.empty() ? nullptr : workers[t].get();
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            const Job &job = jobs[i];
            if (job.skip) {  // finished by an earlier run
                reporter.done();
                continue;
            }
            const std::string &name =
                job.input == "-" ? std::string("standard input") : job.name.empty() ? job.input : job.name;
            std::string reason = job.failure;
            bool last = i + 1 == jobs.size();  // the threads take jobs in order: none is left for any
            if (reason.empty() && !runJob(job, c, o, worker, last, reason) && reason.empty()) reason = "conversion failed";
            if (!reason.empty()) reporter.failed(name, reason);
            reporter.done();
        }
    };
    if (threads <= 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
        for (std::thread &t : pool) t.join();
    }
    for (auto &w : workers) w->hangUp();
    workers.clear();
    jwhost::endSinkPrograms();  // those of the conversions in this process
    setStopHook({});
    reporter.finish();
    return reporter.failures();
}

}  // namespace jwcli
