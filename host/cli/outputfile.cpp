// The placing of finished outputs: written without a name (or under a temporary one)
// and put at their destination whole, and what stopped runs left removed.
#include "outputfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <dirent.h>
#include <sys/file.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>

#include "paths.h"
#include "report.h"
#include "signals.h"

namespace fs = std::filesystem;

namespace jwcli {

namespace {

// Temporary names are the destination's with this and as many letters or digits.
constexpr const char *kTempMark = ".jwconvert-";
constexpr size_t kTempLetters = 6;

#ifndef _WIN32
// Whether an unnamed file can be given a name through /proc/self/fd.
bool procFds() {
    static const bool have = access("/proc/self/fd", X_OK) == 0;
    return have;
}
#endif

// Whether name is a temporary name a run gives an output named one of names.
bool isTempNameOf(std::string_view name, const std::set<std::string> &names) {
    size_t at = name.rfind(kTempMark);
    if (at == std::string_view::npos || name.size() != at + std::strlen(kTempMark) + kTempLetters ||
        !names.count(std::string(name.substr(0, at))))
        return false;
    std::string_view letters = name.substr(name.size() - kTempLetters);
    return std::all_of(letters.begin(), letters.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Six letters or digits for a temporary name.
std::string tempLetters() {
    static std::atomic<uint64_t> counter{0};
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t n = (static_cast<uint64_t>(getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15u) ^
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string s;
    for (size_t i = 0; i < kTempLetters; ++i, n /= 62) s.push_back(alphabet[n % 62]);
    return s;
}

}  // namespace

mode_t fileMask() {
    static const mode_t mask = [] {
        mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// Windows places outputs otherwise (below): it has no unnamed files, links or locks.
#ifndef _WIN32
void removeLeftovers(const std::vector<Job> &jobs) {
    std::map<std::string, std::set<std::string>> wanted;  // folder -> names of outputs in it
    for (const Job &job : jobs) {
        if (!job.output) continue;
        fs::path dest(*job.output);
        wanted[dest.has_parent_path() ? dest.parent_path().string() : "."].insert(dest.filename().string());
    }
    for (const auto &[dir, names] : wanted) {
        DIR *d = opendir(dir.c_str());
        if (!d) continue;
        while (struct dirent *e = readdir(d)) {
            std::string_view name = e->d_name;
            if (!isTempNameOf(name, names)) continue;
            std::string path = (fs::path(dir) / std::string(name)).string();
            int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            // A run that is still writing holds its lock on the file.
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
            close(fd);
        }
        closedir(d);
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!tmp_.empty()) {
        auto held = holdStops();
        unlink(tmp_.c_str());
        removeTempName(tmp_);
    }
}

bool OutputFile::open(std::string &reason) {
    struct stat st {};
    if (stat(dest_.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        // Not a file to replace but a place to write to; a FIFO nobody reads is refused, not waited for.
        fd_ = ::open(dest_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            reason = errno == ENXIO ? "cannot write " + dest_ + ": nothing reads the FIFO"
                                    : "cannot write " + dest_ + ": " + errnoText(errno);
            return false;
        }
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        kind_ = Kind::Direct;
        return true;
    }
    fs::path dest(dest_);
    std::string dir = dest.has_parent_path() ? dest.parent_path().string() : ".";
    if (unnamed_ && procFds()) {
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            kind_ = Kind::Unnamed;
            flock(fd_, LOCK_EX);
            return true;
        }
    }
    // A file system without unnamed files: a temporary name, removed on a stop.
    std::string tmp = dest_ + kTempMark + std::string(kTempLetters, 'X');
    {
        auto held = holdStops();
        fd_ = mkostemp(tmp.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            tmp_ = tmp;
            addTempName(tmp_);
        }
    }
    if (fd_ < 0) {
        reason = "cannot write in the folder of " + dest_ + ": " + errnoText(errno);
        return false;
    }
    kind_ = Kind::Named;
    flock(fd_, LOCK_EX);
    fchmod(fd_, 0666 & ~fileMask());
    return true;
}

bool OutputFile::place(bool force, std::string &reason) {
    if (kind_ == Kind::Unnamed) return placeUnnamed(force, reason);
    if (kind_ == Kind::Named) return placeNamed(force, reason);
    int fd = fd_;
    fd_ = -1;
    if (close(fd) == 0) return true;
    reason = "cannot write " + dest_ + ": " + errnoText(errno);
    return false;
}

bool OutputFile::placeUnnamed(bool force, std::string &reason) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, dest_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST || !force) {
        reason = errno == EEXIST ? dest_ + " already exists (--force replaces it)"
                                 : "cannot write " + dest_ + ": " + errnoText(errno);
        return false;
    }
    // Replacing takes a name beside the destination for the moment of the rename.
    std::string tmp;
    for (unsigned attempt = 0;; ++attempt) {
        tmp = dest_ + kTempMark + tempLetters();
        auto held = holdStops();
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tmp_ = tmp;
            addTempName(tmp_);
            break;
        }
        if (errno != EEXIST || attempt == 100) {
            reason = "cannot write in the folder of " + dest_ + ": " + errnoText(errno);
            return false;
        }
    }
    return placeNamed(true, reason);
}

bool OutputFile::placeNamed(bool force, std::string &reason) {
    if (close(fd_) != 0) {
        fd_ = -1;
        reason = "cannot write " + dest_ + ": " + errnoText(errno);
        return false;
    }
    fd_ = -1;
    auto held = holdStops();
    if (force) {
        // The replaced file is freed when its last reference goes; holding one across the
        // rename moves that work (a synchronous discard on some file systems) out of the
        // rename, which holds the folder's lock and so would make every -j job wait in turn.
        int old = ::open(dest_.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        bool moved = std::rename(tmp_.c_str(), dest_.c_str()) == 0;
        int err = errno;
        if (old >= 0) close(old);
        if (moved) {
            removeTempName(tmp_);
            tmp_.clear();
            return true;
        }
        reason = "cannot write " + dest_ + ": " + errnoText(err);
        return false;
    }
    if (renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, dest_.c_str(), RENAME_NOREPLACE) == 0) {
        removeTempName(tmp_);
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

#else

// Windows: the output is written under a temporary name beside the destination and
// renamed into place (MoveFileExW, which refuses an existing name unless replacing).
// A temporary file that a stopped run left is removed unless a running one has it
// open: Windows refuses to delete a file that is open.
void removeLeftovers(const std::vector<Job> &jobs) {
    std::map<std::string, std::set<std::string>> wanted;  // folder -> names of outputs in it
    for (const Job &job : jobs) {
        if (!job.output) continue;
        fs::path dest = jwport::pathOf(*job.output);
        wanted[dest.has_parent_path() ? jwport::utf8Of(dest.parent_path()) : "."].insert(jwport::utf8Of(dest.filename()));
    }
    for (const auto &[dir, names] : wanted) {
        std::error_code ec;
        for (fs::directory_iterator it(jwport::pathOf(dir), ec), end; !ec && it != end; it.increment(ec)) {
            if (!isTempNameOf(jwport::utf8Of(it->path().filename()), names)) continue;
            std::error_code ignored;
            if (fs::is_regular_file(fs::symlink_status(it->path(), ignored))) DeleteFileW(it->path().c_str());
        }
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) _close(fd_);
    if (!tmp_.empty()) {
        auto held = holdStops();
        DeleteFileW(jwport::widen(tmp_).c_str());
        removeTempName(tmp_);
    }
}

bool OutputFile::open(std::string &reason) {
    (void)unnamed_;
    for (unsigned attempt = 0;; ++attempt) {
        std::string tmp = dest_ + kTempMark + tempLetters();
        auto held = holdStops();
        fd_ = _wopen(jwport::widen(tmp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
        if (fd_ >= 0) {
            tmp_ = tmp;
            addTempName(tmp_);
            break;
        }
        if (errno != EEXIST || attempt == 100) {
            reason = "cannot write in the folder of " + dest_ + ": " + errnoText(errno);
            return false;
        }
    }
    kind_ = Kind::Named;
    return true;
}

bool OutputFile::place(bool force, std::string &reason) { return placeNamed(force, reason); }

bool OutputFile::placeUnnamed(bool force, std::string &reason) { return placeNamed(force, reason); }

bool OutputFile::placeNamed(bool force, std::string &reason) {
    if (_close(fd_) != 0) {
        fd_ = -1;
        reason = "cannot write " + dest_ + ": " + errnoText(errno);
        return false;
    }
    fd_ = -1;
    auto held = holdStops();
    if (MoveFileExW(jwport::widen(tmp_).c_str(), jwport::widen(dest_).c_str(), force ? MOVEFILE_REPLACE_EXISTING : 0)) {
        removeTempName(tmp_);
        tmp_.clear();
        return true;
    }
    DWORD err = GetLastError();
    reason = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS
                 ? dest_ + " already exists (--force replaces it)"
                 : "cannot write " + dest_ + ": " + jwport::errorText(err);
    return false;
}

#endif

}  // namespace jwcli
