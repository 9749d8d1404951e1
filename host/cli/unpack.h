// Archives and disk images given to jwconvert, told by their content: zip, tar
// (plain or compressed), 7z, cab, lha/lzh, rar, cpio and ISO 9660 unpacked
// through libarchive (in the archive plugin, archive.h), FAT12/16 images (a partition table included) and ARJ
// through 7-Zip, each into a private folder under the output folder whose files
// are the members, so that the documents among them are converted like the
// files of a folder given, their tree kept under OUTPUT/ARCHIVE/.
//
// Nothing is written outside that folder: a member's name loses its empty, "."
// and ".." steps and a leading "/" or drive letter; links, devices and FIFOs
// are not unpacked; the later members of a name the archive holds twice are
// NAME;2, NAME;3 ...; a member larger than the input limit, more members than
// the limit or an image that unpacks to more than 4 GiB is refused.
#ifndef JW_CLI_UNPACK_H
#define JW_CLI_UNPACK_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace jwcli {

enum class Container { None, Libarchive, SevenZip };

// The kind of archive or disk image whose file begins with head (n bytes; 32774 tell
// them all, an ISO 9660 image's mark lying at 32769); None for any other file.
Container containerKind(const uint8_t *head, size_t n);
constexpr size_t kContainerHead = 32774;

struct UnpackLimits {
    uint64_t maxMember = uint64_t{256} << 20;  // bytes of one member
    size_t maxMembers = 1000000;               // members of one archive
    uint64_t maxUnpacked = uint64_t{4} << 30;  // bytes of all of them
    int maxDepth = 4;                          // archives within archives
};

// The folders unpacked during a run, removed when it ends (and by removeUnpacked of a
// later run, for one stopped in the middle).
class Unpacked {
public:
    explicit Unpacked(std::string parent) : parent_(std::move(parent)) {}
    ~Unpacked() {
        std::error_code ec;
        for (const auto &dir : dirs_) std::filesystem::remove_all(dir.first, ec);
    }
    Unpacked(const Unpacked &) = delete;
    Unpacked &operator=(const Unpacked &) = delete;

    // Unpacks the archive or image at path into a new folder; its path, or empty with reason.
    std::string unpack(const std::string &path, Container kind, const UnpackLimits &limits, std::string &reason);
    // For a path under a folder unpacked from an archive: the archive's name (as the user
    // gave or found it) joined with the member's path; else path itself.
    std::string shownName(const std::string &path) const;
    // Why the archive at path could not be unpacked (empty when it was, or is none).
    std::string failure(const std::string &path) const {
        auto it = failures_.find(path);
        return it == failures_.end() ? std::string() : it->second;
    }
    void failed(const std::string &path, const std::string &reason) { failures_[path] = reason; }
    UnpackLimits limits;

private:
    std::string parent_;                                      // where the folders go
    std::vector<std::pair<std::string, std::string>> dirs_;   // (folder, name of its archive)
    std::map<std::string, std::string> failures_;             // archive path -> why it was not unpacked
};

// Removes the folders stopped runs unpacked into dir.
void removeUnpacked(const std::string &dir);

}  // namespace jwcli

#endif
