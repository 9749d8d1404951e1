// The zip package of an office document: its entries, the package written with
// libzip, the temporary folder of a document's files.
#ifndef JW_HOST_SINKS_ZIPPACKAGE_H
#define JW_HOST_SINKS_ZIPPACKAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "out.h"
#include "sinks/xmlwriter.h"

namespace jwhost::office {

// A private folder for one document's temporary files, removed with everything in it.
class TempDir {
public:
    TempDir();                 // under $TMPDIR (or /tmp); path() is empty when it could not be made
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// One entry of a zip package: its bytes in memory, or deflated beforehand.
struct ZipEntry {
    std::string name;          // its path in the package
    std::string data;          // the bytes; deflated ones when deflated
    bool store = false;        // stored uncompressed (ODF's mimetype)
    // Deflated: the entry's deflate stream is data, then the file at path, then tail,
    // which ends it; they make size bytes whose CRC-32 is crc.
    bool deflated = false;
    std::string path, tail;
    uint64_t size = 0;
    uint32_t crc = 0;

    // An entry of bytes in memory.
    static ZipEntry of(std::string name, std::string data, bool store = false) {
        ZipEntry e;
        e.name = std::move(name);
        e.data = std::move(data);
        e.store = store;
        return e;
    }
};

// Writes the entries, in order, as a zip file at zipPath; false with reason on failure.
bool writeZip(const std::string &zipPath, const std::vector<ZipEntry> &entries, std::string &reason);
// Copies the file at path to out; false when it cannot be read.
bool copyToOut(const std::string &path, Out &out);

// Writes a part of a package: the XML declaration, then what fill(XmlFile &) writes; adds
// it to entries as name. False with reason on failure.
template <typename Fill>
bool writePart(std::vector<ZipEntry> &entries, const char *name, std::string &reason, Fill fill) {
    StringSink s;
    bool ok;
    {
        XmlFile x(s);
        x.declaration();
        fill(x);
        ok = x.finish();
    }
    if (!ok) {
        reason = std::string("cannot write the part ") + name;
        return false;
    }
    entries.push_back(ZipEntry::of(name, std::move(s.s)));
    return true;
}

}  // namespace jwhost::office

#endif
