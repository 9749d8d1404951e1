// The archive plugin (archive.h): the archives libarchive reads (zip, tar plain or
// compressed, 7z, cab, lha/lzh, rar, cpio, ISO 9660) unpacked into a folder, with
// libarchive linked as usual.
#include "archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

// Unpacks the regular files of one archive into a folder and exports that as a C function.
// jwUnpackArchive runs unpackArchive under a try block and turns the outcome into 0, or -1 with a
// reason. unpackArchive walks the headers in order, derives a relative path for each regular file
// through safeMember and versioned, and lets writeMember read that entry's data before it asks for
// the next header. One running total passes through the writeMember calls, so the overall limit
// spans members. The first failure ends the run and leaves the files already written in the
// folder.
#define JW_ARCHIVE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fs = std::filesystem;

namespace {

// The member's path with no way out of its folder: empty, "." and ".." steps dropped, a
// leading drive letter too, "\" taken as "/"; empty when nothing is left.
std::string safeMember(const std::string &name) {
    std::string out, part;
    // Closes the current part and appends it unless it is dropped. ".." is dropped, not resolved:
    // "C:\docs\..\A.JW" gives "docs/A.JW".
    auto flush = [&] {
        // Only a part ahead of all kept ones can be a drive, so "a/C:/b" keeps its "C:".
        bool drive = out.empty() && part.size() == 2 && part[1] == ':';
        if (!part.empty() && part != "." && part != ".." && !drive) out += (out.empty() ? "" : "/") + part;
        part.clear();
    };
    for (char c : name) {
        if (c == '/' || c == '\\') flush();
        else part.push_back(c);
    }
    // The last part has no separator after it; a name ending in "/" leaves an empty part here,
    // which adds nothing.
    flush();
    return out;
}

// rel as the n-th member of its name: NAME;n before its extension (LETTER;2.JW).
std::string versioned(const std::string &rel, unsigned n) {
    size_t slash = rel.rfind('/'), dot = rel.rfind('.');
    // A dot in a folder's name, or one that starts the file name, begins no extension:
    // "a.b/LETTER" gives "a.b/LETTER;2". Without a slash, npos + 1 wraps to 0, so ".profile" gives
    // ".profile;2".
    size_t at = (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) ? rel.size() : dot;
    return rel.substr(0, at) + ";" + std::to_string(n) + rel.substr(at);
}

// Frees the handle on each return from unpackArchive and when an exception passes through it.
struct ReadArchive {
    archive *a = archive_read_new();
    ~ReadArchive() { archive_read_free(a); }
};

std::string archiveError(archive *a) {
    const char *e = archive_error_string(a);
    return e ? e : "not an archive libarchive reads";
}

// Writes the entry's data to the new file at path, within limit bytes.
bool writeMember(archive *a, const fs::path &path, uint64_t limit, uint64_t &total, const JwArchiveLimits &limits,
                 std::string &reason) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // A failure to create the folders shows up here, as ec is not looked at. O_EXCL refuses a path
    // that exists already, and O_NOFOLLOW a symbolic link as its last part.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = std::string("cannot unpack it: ") + std::strerror(errno);
        return false;
    }
    char buf[65536];
    uint64_t size = 0;
    bool ok = true;
    for (la_ssize_t n; ok && (n = archive_read_data(a, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            reason = "cannot read a member: " + archiveError(a);
            ok = false;
            break;
        }
        size += static_cast<uint64_t>(n);
        total += static_cast<uint64_t>(n);
        // Counts the bytes really unpacked, not a size the header states, and tests before
        // writing. A member of exactly limit bytes passes.
        if ((limit && size > limit) || (limits.maxUnpacked && total > limits.maxUnpacked)) {
            reason = "a member is larger than " + std::to_string(limit >> 20) + " MiB, or all together than " +
                     std::to_string(limits.maxUnpacked >> 20) + " MiB";
            ok = false;
            break;
        }
        // write may take fewer bytes than asked, so the rest is offered again until the piece is
        // out.
        for (la_ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                reason = std::string("cannot unpack it: ") + std::strerror(errno);
                ok = false;
            } else {
                done += w;
            }
        }
    }
    // close comes first in the test so that the descriptor is released after a failure too; the
    // earlier reason is then kept.
    if (::close(fd) != 0 && ok) {
        reason = std::string("cannot unpack it: ") + std::strerror(errno);
        ok = false;
    }
    return ok;
}

bool unpackArchive(const char *path, const fs::path &dest, const JwArchiveLimits &limits, std::string &reason) {
    ReadArchive r;
    archive_read_support_filter_all(r.a);
    archive_read_support_format_all(r.a);
    if (archive_read_open_filename(r.a, path, 65536) != ARCHIVE_OK) {
        reason = "cannot read the archive: " + archiveError(r.a);
        return false;
    }
    std::map<std::string, unsigned> names;
    uint64_t total = 0;
    size_t count = 0;
    for (archive_entry *e; ;) {
        int rc = archive_read_next_header(r.a, &e);
        if (rc == ARCHIVE_EOF) break;
        // Codes below ARCHIVE_WARN are failures; an entry read with a mere warning is still
        // unpacked.
        if (rc < ARCHIVE_WARN) {
            reason = "cannot read the archive: " + archiveError(r.a);
            return false;
        }
        // Counted before the filter below, so folders and links use up the limit too.
        if (++count > limits.maxMembers) {
            reason = "it holds more than " + std::to_string(limits.maxMembers) + " members";
            return false;
        }
        if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e)) continue;  // folders, links, devices
        const char *raw = archive_entry_pathname(e);
        std::string name = raw ? raw : "";
        // Counts by the raw name: the first LETTER.JW keeps it, the second becomes LETTER;2.JW,
        // where O_EXCL would otherwise fail the archive.
        unsigned n = ++names[name];
        std::string safe = safeMember(n == 1 ? name : versioned(name, n));
        if (safe.empty()) continue;
        fs::path target = dest / safe;
        if (!writeMember(r.a, target, limits.maxMember, total, limits, reason)) return false;
        struct timespec times[2] = {{archive_entry_mtime(e), 0}, {archive_entry_mtime(e), 0}};
        utimensat(AT_FDCWD, target.c_str(), times, 0);
    }
    return true;
}

}  // namespace

JW_ARCHIVE_EXPORT int jwUnpackArchive(const char *path, const char *dest, const JwArchiveLimits *limits, char *reason,
                                      size_t size) {
    std::string why;
    bool ok = false;
    try {
        ok = unpackArchive(path, dest, *limits, why);
    } catch (const std::exception &e) {  // no exception crosses the C interface
        why = std::string("cannot unpack it: ") + e.what();
    }
    if (ok) return 0;
    // With size 0 there is no room even for the terminator. strncpy does not terminate a reason it
    // cuts short, so the last byte is set by hand.
    if (size) {
        std::strncpy(reason, why.c_str(), size - 1);
        reason[size - 1] = '\0';
    }
    return -1;
}
