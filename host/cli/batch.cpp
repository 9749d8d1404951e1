// The batch: threads that take the next job, each with its own worker process.
#include "batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "files.h"

namespace fs = std::filesystem;

namespace jwcli {

using jwhost::ConvertResult;
using jwhost::HostFile;
using jwhost::Status;

namespace {

// Reports failures and draws the progress bar; shared by the threads.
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

// Converts one job with worker (null: in this process); the reason on failure.
bool runJob(const Job &job, const Conversion &c, const BatchOptions &o, Worker *worker, std::string &reason) {
    std::unique_ptr<HostFile> in = jwhost::openHostFile(job.input);
    if (!in) {
        reason = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    std::string title = job.input == "-" ? "stdin" : fs::path(job.input).filename().string();
    auto convert = [&](int fd) { return worker ? worker->convert(*in, fd, title) : convertInto(*in, fd, c, title); };
    if (!job.output) {
        ConvertResult r = convert(-1);
        reason = r.reason;
        return r.status == Status::Converted;
    }
    OutputFile out(*job.output);
    if (!out.open(reason)) return false;
    ConvertResult r = convert(out.fd());
    if (r.status != Status::Converted) {
        reason = r.reason;
        return false;
    }
    return out.place(o.force, reason);
}

}  // namespace

size_t runBatch(const std::vector<Job> &jobs, const Conversion &c, const BatchOptions &o) {
    Reporter reporter(jobs.size(), jobs.size() > 1 && isatty(STDERR_FILENO));
    std::atomic<size_t> next{0};
    unsigned threads = std::max(1u, std::min<unsigned>(o.threads, static_cast<unsigned>(jobs.size())));
    // The workers are forked here, before the threads exist: a fork while another thread
    // holds a lock (an allocator's, say) leaves that lock held for good in the child.
    std::vector<std::unique_ptr<Worker>> workers;
    if (o.timeout) {
        for (unsigned t = 0; t < threads; ++t) {
            workers.push_back(std::make_unique<Worker>(c, o.timeout));
            workers.back()->prestart();
        }
    }
    auto work = [&](unsigned t) {
        Worker *worker = workers.empty() ? nullptr : workers[t].get();
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            const Job &job = jobs[i];
            const std::string &name = job.input == "-" ? std::string("standard input") : job.input;
            std::string reason = job.failure;
            if (reason.empty() && !runJob(job, c, o, worker, reason) && reason.empty()) reason = "conversion failed";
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
    reporter.finish();
    return reporter.failures();
}

}  // namespace jwcli
