// Archives and disk images unpacked for jwconvert (unpack.h).
#include "unpack.h"

#include "archive.h"
#include "plugins.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

// Tells an archive or disk image by its first bytes and unpacks it into a new folder under
// parent_. The kind from containerKind picks the route in Unpacked::unpack: the archive plugin,
// loaded on first need, or 7zz run as a child process. Either route gives false and a reason on
// failure, and unpack then deletes the folder and forgets it. Folders that succeed stay in dirs_,
// where shownName finds the archive's name for a path inside one.
extern char **environ;

namespace fs = std::filesystem;

namespace jwcli {

namespace {

// The folder template and removeUnpacked share this prefix; folders made under another one would
// not be found by a later run.
constexpr const char *kMark = ".jwconvert-unpacked-";

bool startsWith(const uint8_t *p, size_t n, const char *mark, size_t len) {
    return n >= len && std::memcmp(p, mark, len) == 0;
}

// The archive plugin's entry, loaded by the first archive (archive.h); null with why.
JwUnpackArchiveRtn archivePlugin(std::string &why) {
    // Both statics last for the process, so a failed load is remembered too: later calls give the
    // same reason without trying again.
    static std::string missing;
    static const JwUnpackArchiveRtn entry = [] {
        void *lib = jwhost::loadPlugin({"libjwarchive.so", "JWFILTER_ARCHIVE", JW_BUILD_ARCHIVE}, missing);
        if (!lib) {
            // A plugin there that cannot be loaded lacks the library it links.
            if (missing.rfind("cannot load", 0) == 0)
                missing = "the archive plugin: " + missing + ": install the Debian package " JW_LIBARCHIVE_PACKAGE;
            else
                missing = "the archive plugin " + missing;
            return JwUnpackArchiveRtn{};
        }
        auto rtn = reinterpret_cast<JwUnpackArchiveRtn>(dlsym(lib, JW_UNPACK_ARCHIVE));
        if (!rtn) missing = "the archive plugin is not one of this build";
        return rtn;
    }();
    if (!entry) why = missing;
    return entry;
}

bool unpackLibarchive(const std::string &path, const fs::path &dest, const UnpackLimits &limits, std::string &reason) {
    std::string why;
    JwUnpackArchiveRtn unpackArchive = archivePlugin(why);
    if (!unpackArchive) {
        reason = "cannot read the archive: " + why;
        return false;
    }
    const JwArchiveLimits l{limits.maxMember, limits.maxMembers, limits.maxUnpacked};
    char buf[1024] = "";
    // The plugin returns 0 for success; buf starts empty so that reason is a valid string even if
    // nothing was written to it.
    if (unpackArchive(path.c_str(), dest.c_str(), &l, buf, sizeof buf) == 0) return true;
    reason = buf;
    return false;
}

// Runs args with standard output to out (or /dev/null); its exit status, or -1.
int run(const std::vector<std::string> &args, const char *out = "/dev/null") {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With /dev/null as its input, a child that asks a question reads end of file instead of
    // waiting for the user.
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // An interrupted wait is repeated; otherwise status would still be 0, which reads as a clean
    // exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool unpackSevenZip(const std::string &path, const fs::path &dest, const UnpackLimits &limits, std::string &reason) {
    // What the image holds is checked first: a damaged or hostile FAT can claim far more than it has.
    uint64_t claimed = 0;
    {
        // The listing lies in dest itself, so it is removed before the extraction: left there, it
        // would pass for a member.
        std::string list = (dest / ".list").string();
        int rc = run({"7zz", "l", "-slt", "--", path}, list.c_str());
        if (rc != 0) {
            std::remove(list.c_str());
            reason = rc < 0 ? "7-Zip is needed to read it (Debian's 7zip package)"
                            : "not a disk image or archive 7-Zip reads";
            return false;
        }
        std::FILE *f = std::fopen(list.c_str(), "r");
        char line[4096];
        size_t members = 0;
        while (f && std::fgets(line, sizeof line, f)) {
            // Only lines starting with the mark count, so "Packed Size = " is passed over. An
            // empty value adds 0 bytes but still counts as a member.
            if (std::strncmp(line, "Size = ", 7) == 0) {
                claimed += std::strtoull(line + 7, nullptr, 10);
                ++members;
            }
        }
        if (f) std::fclose(f);
        std::remove(list.c_str());
        // A maxUnpacked of 0 means no limit on the total. With the default, a claim of exactly
        // 4294967296 bytes passes and one more is refused, shown as 4096 MiB.
        if (members > limits.maxMembers || (limits.maxUnpacked && claimed > limits.maxUnpacked)) {
            reason = "it holds more than " + std::to_string(limits.maxMembers) + " members or " +
                     std::to_string(limits.maxUnpacked >> 20) + " MiB";
            return false;
        }
    }
    int rc = run({"7zz", "x", "-y", "-bd", "-o" + dest.string(), "--", path});
    if (rc != 0 && rc != 1) {  // 1: warnings (a member it could not read whole)
        reason = "7-Zip could not unpack it";
        return false;
    }
    // No links from an image: whatever 7-Zip made of one is not followed.
    std::error_code ec;
    // The iterator does not descend through linked folders by default, and remove deletes the
    // link, not its target.
    for (fs::recursive_directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_symlink(ec)) fs::remove(it->path(), ec);
    return true;
}

}  // namespace

// Each test checks n first, so a short head just fails it. ISO 9660 leaves its first 32768 bytes
// free for other use, such as a boot sector, so its mark is tried before those at the start.
Container containerKind(const uint8_t *p, size_t n) {
    if (n >= 32774 && std::memcmp(p + 32769, "CD001", 5) == 0) return Container::Libarchive;  // ISO 9660
    // Lengths are given because the xz mark ends in a zero byte, where strlen would stop. Its
    // literal is split so that the 7 is not read as part of the hex escape.
    static const std::pair<const char *, size_t> marks[] = {
        {"PK\x03\x04", 4}, {"PK\x05\x06", 4}, {"\x1f\x8b", 2}, {"BZh", 3}, {"\xfd" "7zXZ\x00", 6},
        {"(\xb5/\xfd", 4}, {"7z\xbc\xaf\x27\x1c", 6}, {"MSCF", 4}, {"Rar!\x1a\x07", 6}, {"070707", 6},
        {"070701", 6}, {"070702", 6}, {"\x1f\x9d", 2}};
    for (const auto &[mark, len] : marks)
        if (startsWith(p, n, mark, len)) return Container::Libarchive;
    if (n >= 262 && std::memcmp(p + 257, "ustar", 5) == 0) return Container::Libarchive;  // tar
    if (n >= 7 && p[2] == '-' && p[3] == 'l' && p[6] == '-') return Container::Libarchive;  // lha/lzh
    if (n >= 2 && p[0] == 0x60 && p[1] == 0xEA) return Container::SevenZip;                 // ARJ
    // These two bytes say least about a file, so they are tried after all the other marks.
    if (n >= 512 && p[510] == 0x55 && p[511] == 0xAA) return Container::SevenZip;           // FAT, partitions
    return Container::None;
}

std::string Unpacked::unpack(const std::string &path, Container kind, const UnpackLimits &limits, std::string &reason) {
    std::string tmpl = (fs::path(parent_) / (std::string(kMark) + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) {
        reason = std::string("cannot unpack it: ") + std::strerror(errno);
        return {};
    }
    // shownName runs before the entry is added, so an archive inside another gets its full name:
    // b.tar from a.zip is listed as a.zip/b.tar. Listing the folder before unpacking leaves it to
    // the destructor if an exception is thrown.
    dirs_.emplace_back(tmpl, shownName(path));
    bool ok = kind == Container::Libarchive ? unpackLibarchive(path, tmpl, limits, reason)
                                            : unpackSevenZip(path, tmpl, limits, reason);
    if (!ok) {
        std::error_code ec;
        fs::remove_all(tmpl, ec);
        dirs_.pop_back();
        return {};
    }
    return tmpl;
}

std::string Unpacked::shownName(const std::string &path) const {
    for (const auto &[dir, shown] : dirs_)
        if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/')
            return shown + path.substr(dir.size());
    return path;
}

// Takes every entry directly in dir that bears the mark, this run's own included, so call it
// before anything is unpacked there. A dir that cannot be read ends the loop at once.
void removeUnpacked(const std::string &dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(kMark, 0) == 0) fs::remove_all(it->path(), ec);
}

}  // namespace jwcli
