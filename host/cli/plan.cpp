// Destinations for the inputs: each input's output named and checked before anything
// is converted (outputfile.cpp puts the finished outputs in place).
#include "plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "docinfo.h"
#include "outputfile.h"
#include "paths.h"
#include "report.h"

#ifndef S_ISSOCK
#define S_ISSOCK(m) 0  // Windows has no sockets in its file system
#endif

// Paths are UTF-8 text; jwport::pathOf and utf8Of turn them into paths and back (on
// Windows through UTF-16, so that names in any language work).
namespace fs = std::filesystem;

namespace jwcli {

namespace {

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

#ifdef JW_HAVE_UNPACK
// The kind of archive or image the file at path is (head: its first n bytes). The marks
// 7-Zip's kinds are told by (a boot sector's 55 AA at bytes 510-511, ARJ's first two bytes)
// are bytes any document may hold there: a file so marked that opens as a document is
// that document.
Container containerOf(const std::string &path, const uint8_t *head, size_t n, const jwhost::Module *module) {
    Container kind = containerKind(head, n);
    if (kind == Container::SevenZip && module && jwhost::headerFault(*module, head, std::min<size_t>(n, 64)).empty() &&
        jwhost::opensAsDocument(*module, path))
        return Container::None;
    return kind;
}
#endif

// The file at path, found or given as rel: an archive or image unpacked and walked (true),
// or false for a file like any other (head: its first bytes).
bool walkContainer(const std::string &path, const std::string &rel, const uint8_t *head, size_t n, const fs::path &skip,
                   const jwhost::Module *module, std::vector<std::pair<std::string, std::string>> &out,
                   Unpacked *unpacked, int depth) {
#ifdef JW_HAVE_UNPACK
    Container kind = unpacked ? containerOf(path, head, n, module) : Container::None;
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
    int fd = jwport::openForReading(path);
    if (fd < 0) return -1;
    // A page first, the rest only when the file fills it: the buffer is zeroed as it grows,
    // and most documents are shorter than the marks of archives are deep.
    head.resize(std::min<size_t>(4096, kContainerHead));
    long got = 0;
    for (;;) {
        auto n = ::read(fd, head.data() + got, static_cast<unsigned>(head.size() - static_cast<size_t>(got)));
        if (n <= 0) break;
        got += n;
        if (static_cast<size_t>(got) == head.size()) {
            if (head.size() == kContainerHead) break;
            head.resize(kContainerHead);
        }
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
            size_t before = found.size();
            walkDocuments(jwport::pathOf(in), "", skip, module, found, unpacked);
            // A folder with nothing to convert says so (its other files are no failure).
            if (found.size() == before) printFailure(in, "no documents in this folder");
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
        return n > 0 && containerOf(in, head.data(), static_cast<size_t>(n), o.module) != Container::None;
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
    if (toStdout && (inputs.size() > 1 || anyFolder))
        return inputs.size() > 1 ? "several documents need -o FOLDER"
                                 : "a folder, archive or disk image stands for the documents in it: give -o FOLDER";
    if (toDir) {
        std::error_code made;
        fs::create_directories(jwport::pathOf(*output), made);
        if (!fs::is_directory(jwport::pathOf(*output), ec))
            return "cannot make the folder " + *output + ": " +
                   (made ? made.message() : fs::exists(jwport::pathOf(*output), ec) ? "a file of that name is there"
                                                                                    : "it is not there");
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

}  // namespace jwcli
