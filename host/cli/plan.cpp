// Destinations for the inputs and the placing of finished outputs.
#include "plan.h"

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
#include <optional>
#include <set>

#include "docinfo.h"
#include "paths.h"
#include "signals.h"

#ifndef S_ISSOCK
#define S_ISSOCK(m) 0  // Windows has no sockets in its file system
#endif

// Paths are UTF-8 text; jwport::pathOf and utf8Of turn them into paths and back (on
// Windows through UTF-16, so that names in any language work).
namespace fs = std::filesystem;

namespace jwcli {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

// Temporary names are the destination's with this and as many letters or digits.
constexpr const char *kTempMark = ".jwconvert-";
constexpr size_t kTempLetters = 6;

// The process's umask, read once (reading it means setting it, which other threads would see).
mode_t fileMask() {
    static const mode_t mask = [] {
        mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

#ifndef _WIN32
// Whether an unnamed file can be given a name through /proc/self/fd.
bool procFds() {
    static const bool have = access("/proc/self/fd", X_OK) == 0;
    return have;
}
#endif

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

const char *kindOf(unsigned mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "something other than a file";
}

// The files behind the inputs, as device and inode, so that each destination is
// checked against all of them with one look-up rather than a pair of stats per input.
std::set<std::pair<uint64_t, uint64_t>> inputFiles(const std::vector<std::string> &inputs) {
    std::set<std::pair<uint64_t, uint64_t>> files;
    jwport::FileFacts st;
    for (const std::string &in : inputs)
        if (in != "-" && jwport::statPath(in, st)) files.emplace(st.device, st.inode);
    return files;
}

bool isInput(const std::set<std::pair<uint64_t, uint64_t>> &files, const std::string &path) {
    jwport::FileFacts st;
    return jwport::statPath(path, st) && files.count({st.device, st.inode});
}

}  // namespace

std::string outputName(const std::string &rel, const std::string &ext, bool keep) {
    fs::path p = jwport::pathOf(rel);
    std::string name = jwport::utf8Of(p.filename());
    size_t dot = name.rfind('.');
    if (!keep && dot != std::string::npos && dot > 0) name.resize(dot);
    if (name.empty()) name = "document";
    fs::path parent = p.parent_path();
    return jwport::utf8Of(parent.empty() ? jwport::pathOf(name + ext) : parent / jwport::pathOf(name + ext));
}

namespace {

std::string foldCase(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The files under dir that begin like a document, as (path, path under the folder given),
// in name order, files before folders; links to folders are not followed, nor is skip
// (the output folder) walked. A folder that cannot be read stands for itself: its job fails
// saying why.
void walkDocuments(const fs::path &dir, const std::string &rel, const fs::path &skip, const jwhost::Module *module,
                   std::vector<std::pair<std::string, std::string>> &out, Unpacked *unpacked = nullptr, int depth = 0);

// The file at path, found or given as rel: an archive or image unpacked and walked (true),
// or false for a file like any other (head: its first bytes).
bool walkContainer(const std::string &path, const std::string &rel, const uint8_t *head, size_t n, const fs::path &skip,
                   const jwhost::Module *module, std::vector<std::pair<std::string, std::string>> &out,
                   Unpacked *unpacked, int depth) {
#ifdef JW_HAVE_UNPACK
    Container kind = unpacked ? containerKind(head, n) : Container::None;
    if (kind == Container::None) return false;
    std::string reason;
    if (depth >= unpacked->limits.maxDepth) {
        reason = "an archive within " + std::to_string(depth) + " others, more than the " +
                 std::to_string(unpacked->limits.maxDepth) + " read";
    } else if (std::string dir = unpacked->unpack(path, kind, unpacked->limits, reason); !dir.empty()) {
        walkDocuments(jwport::pathOf(dir), rel, skip, module, out, unpacked, depth + 1);
        return true;
    }
    // A partition table's first bytes can pass for a document's header: one that seemed an
    // image but is none is converted as the document it seems to be.
    if (module && jwhost::headerFault(*module, head, std::min<size_t>(n, 64)).empty()) return false;
    unpacked->failed(path, reason);
    out.emplace_back(path, rel);
    return true;
#else
    (void)path, (void)rel, (void)head, (void)n, (void)skip, (void)module, (void)out, (void)unpacked, (void)depth;
    return false;
#endif
}

// The first bytes of the file at path (up to the marks of archives); -1 when it cannot be read.
long readHead(const std::string &path, std::vector<uint8_t> &head) {
    head.resize(kContainerHead);
    int fd = jwport::openForReading(path);
    if (fd < 0) return -1;
    long got = 0;
    while (static_cast<size_t>(got) < head.size()) {
        auto n = ::read(fd, head.data() + got, static_cast<unsigned>(head.size() - static_cast<size_t>(got)));
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    return got;
}

void walkDocuments(const fs::path &dir, const std::string &rel, const fs::path &skip, const jwhost::Module *module,
                   std::vector<std::pair<std::string, std::string>> &out, Unpacked *unpacked, int depth) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) {
        // A folder that cannot be read is one input that fails, saying why, not a silent gap.
        out.emplace_back(jwport::utf8Of(dir), rel.empty() ? jwport::utf8Of(dir.filename()) : rel);
        return;
    }
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry &a, const fs::directory_entry &b) {
        return a.path().filename() < b.path().filename();
    });
    std::vector<std::pair<fs::path, std::string>> folders;
    for (const fs::directory_entry &e : entries) {
        const std::string ename = jwport::utf8Of(e.path().filename());
        std::string erel = rel.empty() ? ename : rel + "/" + ename;
        std::error_code sec;
        if (e.is_directory(sec)) {
            if (!e.is_symlink(sec) && fs::weakly_canonical(e.path(), sec) != skip) folders.emplace_back(e.path(), erel);
            continue;
        }
        if (!e.is_regular_file(sec)) continue;
        std::vector<uint8_t> head;
        const std::string path = jwport::utf8Of(e.path());
        auto n = readHead(path, head);
        if (n < 0) {
            out.emplace_back(path, erel);  // unreadable: its failure says why
            continue;
        }
        if (n > 0 && walkContainer(path, erel, head.data(), static_cast<size_t>(n), skip, module, out, unpacked, depth))
            continue;
        if (n > 0 && (!module || jwhost::headerFault(*module, head.data(), std::min<size_t>(64, static_cast<size_t>(n))).empty()))
            out.emplace_back(path, erel);
    }
    for (const auto &[path, frel] : folders) walkDocuments(path, frel, skip, module, out, unpacked, depth);
}

// The inputs as (path, path under the output folder): a folder's documents under it, files
// given under the folder they all share.
std::vector<std::pair<std::string, std::string>> expandInputs(const std::vector<std::string> &inputs,
                                                              const fs::path &skip, const jwhost::Module *module,
                                                              Unpacked *unpacked) {
    std::error_code ec;
    std::optional<fs::path> shared;  // the folder the files given share
    for (const std::string &in : inputs) {
        // Standard input, folders and what is refused (a FIFO, a device) have no place to share.
        if (in == "-" || fs::is_directory(jwport::pathOf(in), ec) || !inputProblem(in).empty()) continue;
        fs::path parent = fs::absolute(jwport::pathOf(in), ec).lexically_normal().parent_path();
        if (!shared) {
            shared = parent;
            continue;
        }
        fs::path common;
        for (auto a = shared->begin(), b = parent.begin(); a != shared->end() && b != parent.end() && *a == *b; ++a, ++b)
            common /= *a;
        shared = common;
    }
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string &in : inputs) {
        if (in == "-") {
            found.emplace_back(in, "stdin");
        } else if (fs::is_directory(jwport::pathOf(in), ec)) {
            walkDocuments(jwport::pathOf(in), "", skip, module, found, unpacked);
        } else {
            std::string rel = shared ? jwport::utf8Of(fs::absolute(jwport::pathOf(in), ec).lexically_normal().lexically_relative(*shared))
                                     : jwport::utf8Of(jwport::pathOf(in).filename());
            std::vector<uint8_t> head;
            auto n = unpacked && inputProblem(in).empty() ? readHead(in, head) : -1;
            if (n <= 0 || !walkContainer(in, rel, head.data(), static_cast<size_t>(n), skip, module, found, unpacked, 0))
                found.emplace_back(in, rel);
        }
    }
    // A file given twice (by name and in a folder given, say) is converted once; other names
    // of one file (hard links) are files of their own.
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> out;
    for (auto &f : found) {
        fs::path canon = fs::weakly_canonical(jwport::pathOf(f.first), ec);
        if (f.first == "-" || ec || seen.insert(jwport::utf8Of(canon)).second) out.push_back(std::move(f));
    }
    return out;
}

}  // namespace

void separateNames(std::vector<std::string> &outputs, const std::vector<std::string> &rels, const std::string &ext) {
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < outputs.size(); ++i) groups[foldCase(outputs[i])].push_back(i);
    for (const auto &[name, members] : groups)
        if (members.size() > 1)
            for (size_t i : members) outputs[i] = outputName(rels[i], ext, true);
    std::set<std::string> taken;
    for (std::string &out : outputs) {
        std::string root = out.size() >= ext.size() && out.compare(out.size() - ext.size(), ext.size(), ext) == 0
                               ? out.substr(0, out.size() - ext.size())
                               : out;
        std::string name = out;
        for (unsigned n = 2; taken.count(foldCase(name)); ++n) name = root + "~" + std::to_string(n) + ext;
        taken.insert(foldCase(name));
        out = name;
    }
}

std::string planJobs(const std::vector<std::string> &inputs, const std::optional<std::string> &output,
                     jwhost::Format format, const PlanOptions &o, std::vector<Job> &jobs) {
    size_t stdinCount = std::count(inputs.begin(), inputs.end(), std::string("-"));
    if (stdinCount > 1) return "standard input (-) can be read only once";
    std::error_code ec;
    bool toStdout = !output || *output == "-";
    // An archive or image given stands for its documents, as a folder does.
    auto container = [&](const std::string &in) {
#ifdef JW_HAVE_UNPACK
        std::vector<uint8_t> head;
        auto n = o.unpacked && in != "-" && inputProblem(in).empty() ? readHead(in, head) : -1;
        return n > 0 && containerKind(head.data(), static_cast<size_t>(n)) != Container::None;
#else
        (void)in;
        return false;
#endif
    };
    bool anyFolder = std::any_of(inputs.begin(), inputs.end(), [&](const std::string &in) {
        return in != "-" && (fs::is_directory(jwport::pathOf(in), ec) || container(in));
    });
    bool toDir = !toStdout && (inputs.size() > 1 || anyFolder || output->back() == '/' ||
                               fs::is_directory(jwport::pathOf(*output), ec));
    if (toStdout && (inputs.size() > 1 || anyFolder)) return "several documents need -o FOLDER";
    if (toDir) {
        fs::create_directories(jwport::pathOf(*output), ec);
        if (!fs::is_directory(jwport::pathOf(*output), ec)) return "cannot make the folder " + *output;
    }
    Unpacked *unpacked = nullptr;
#ifdef JW_HAVE_UNPACK
    if (o.unpacked && toDir) {
        removeUnpacked(*output);  // what a stopped run left
        *o.unpacked = std::make_unique<Unpacked>(*output);
        unpacked = o.unpacked->get();
    }
#endif
    std::vector<std::pair<std::string, std::string>> found =
        expandInputs(inputs, toDir ? fs::weakly_canonical(jwport::pathOf(*output), ec) : fs::path(), o.module,
                     unpacked);
    std::vector<std::string> dests;
    if (toDir) {
        std::vector<std::string> rels;
        for (const auto &[path, rel] : found) {
            rels.push_back(rel);
            dests.push_back(outputName(rel, format->extension, o.keepExtension));
        }
        separateNames(dests, rels, format->extension);
    }
    std::vector<std::string> paths;
    for (const auto &f : found) paths.push_back(f.first);
    std::map<std::string, std::string> taken;  // destination -> input
    const std::set<std::pair<uint64_t, uint64_t>> files = inputFiles(paths);
    fileMask();  // read before any thread starts
    for (size_t i = 0; i < found.size(); ++i) {
        const std::string &in = found[i].first;
        Job job;
        job.input = in;
        job.failure = inputProblem(in);
        if (job.failure.empty() && in != "-" && fs::is_directory(jwport::pathOf(in), ec)) {
            fs::directory_iterator unread(jwport::pathOf(in), ec);  // only a folder that could not be read is here
            job.failure = "cannot read the folder: " + (ec ? ec.message() : std::string("it changed while it was read"));
        }
#ifdef JW_HAVE_UNPACK
        if (unpacked) {
            if (std::string shown = unpacked->shownName(in); shown != in) job.name = shown;
            if (job.failure.empty()) job.failure = unpacked->failure(in);
        }
#endif
        if (!toStdout) {
            if (toDir) {
                fs::path dest = jwport::pathOf(*output) / jwport::pathOf(dests[i]);
                fs::create_directories(dest.parent_path(), ec);
                job.output = jwport::utf8Of(dest);
            } else {
                job.output = *output;
            }
            const std::string &dest = *job.output;
            fs::path canon = fs::weakly_canonical(jwport::pathOf(dest), ec);
            std::string key = ec ? dest : jwport::utf8Of(canon);
            jwport::FileFacts st;
            bool exists = jwport::statPath(dest, st);
            bool device = exists && (S_ISCHR(st.mode) || S_ISFIFO(st.mode));  // written, not replaced
            if (job.failure.empty() && exists && (S_ISBLK(st.mode) || S_ISSOCK(st.mode)))
                job.failure = "cannot write " + dest + ": it is " + kindOf(st.mode);
            // An input is never replaced, with or without --force.
            if (job.failure.empty() && isInput(files, dest)) job.failure = dest + " is an input; it is not replaced";
            if (job.failure.empty() && taken.count(key))
                job.failure = dest + " is also the output of " + taken[key];
            // An output at least as new as its input was finished by an earlier run: outputs are
            // put in place whole, never written where they go.
            jwport::FileFacts ist;
            if (job.failure.empty() && o.skipExisting && exists && S_ISREG(st.mode) && in != "-" &&
                jwport::statPath(in, ist) && st.mtimeNs >= ist.mtimeNs)
                job.skip = true;
            if (job.failure.empty() && !job.skip && !o.force && !device &&
                fs::exists(fs::symlink_status(jwport::pathOf(dest), ec)))
                job.failure = dest + (o.skipExisting ? " already exists and is older than its input (--force replaces it)"
                                                     : " already exists (--force replaces it)");
            taken.emplace(key, in);
        }
        jobs.push_back(std::move(job));
    }
    return {};
}

std::string inputProblem(const std::string &path) {
    jwport::FileFacts st;
    if (path == "-" || !jwport::statPath(path, st) || S_ISREG(st.mode) || S_ISDIR(st.mode)) return {};
    return std::string("cannot read ") + kindOf(st.mode) + ": only regular files and standard input (-) are read";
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
            size_t at = name.rfind(kTempMark);
            if (at == std::string_view::npos || name.size() != at + std::strlen(kTempMark) + kTempLetters ||
                !names.count(std::string(name.substr(0, at))))
                continue;
            std::string_view letters = name.substr(name.size() - kTempLetters);
            if (!std::all_of(letters.begin(), letters.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
                continue;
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
            const std::string name = jwport::utf8Of(it->path().filename());
            size_t at = name.rfind(kTempMark);
            if (at == std::string::npos || name.size() != at + std::strlen(kTempMark) + kTempLetters ||
                !names.count(name.substr(0, at)))
                continue;
            std::string_view letters = std::string_view(name).substr(name.size() - kTempLetters);
            if (!std::all_of(letters.begin(), letters.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
                continue;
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
