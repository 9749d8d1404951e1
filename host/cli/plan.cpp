// Destinations for the inputs and the placing of finished outputs.
#include "plan.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace jwcli {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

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

}  // namespace

std::string planJobs(const std::vector<std::string> &inputs, const std::optional<std::string> &output,
                     jwhost::Format format, bool force, std::vector<Job> &jobs) {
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

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!tmp_.empty()) unlink(tmp_.c_str());
}

bool OutputFile::open(std::string &reason) {
    std::string tmp = dest_ + ".jwconvert-XXXXXX";
    fd_ = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd_ < 0) {
        reason = "cannot write in the folder of " + dest_ + ": " + errnoText(errno);
        return false;
    }
    tmp_ = tmp;
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    return true;
}

bool OutputFile::place(bool force, std::string &reason) {
    close(fd_);
    fd_ = -1;
    if (force) {
        // The replaced file is freed when its last reference goes; holding one across the
        // rename moves that work (a synchronous discard on some file systems) out of the
        // rename, which holds the folder's lock and so would make every -j job wait in turn.
        int old = ::open(dest_.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        bool moved = std::rename(tmp_.c_str(), dest_.c_str()) == 0;
        int err = errno;
        if (old >= 0) close(old);
        if (moved) {
            tmp_.clear();
            return true;
        }
        reason = "cannot write " + dest_ + ": " + errnoText(err);
        return false;
    }
    if (renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, dest_.c_str(), RENAME_NOREPLACE) == 0) {
        tmp_.clear();
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename: a hard link refuses an existing name too.
        if (link(tmp_.c_str(), dest_.c_str()) == 0) return true;  // the temporary name goes with this object
    }
    reason = errno == EEXIST ? dest_ + " already exists (--force replaces it)"
                             : "cannot write " + dest_ + ": " + errnoText(errno);
    return false;
}

}  // namespace jwcli
