// An inventory of files (jwconvert --inventory, jwfilter.inventory, the batch's
// --inventory-only): for every file found under the inputs its name, size and
// SHA-256, and for a document what the filter makes of it: header version,
// readable whole, in part or not with the reason, the code page its text is read
// in, fonts, paragraph and character counts, page width and margins; for any
// other file what it is, in libmagic's words. Files with the same SHA-256 are
// grouped as duplicates. As JSON (an object, docs/inventory.md) or CSV.
#ifndef JW_HOST_INVENTORY_INVENTORY_H
#define JW_HOST_INVENTORY_INVENTORY_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "encoding.h"
#include "loader.h"

namespace jwcli {
class Unpacked;
}

namespace jwhost {

// A file found under an input: its root (the folder given, or the folder of a file given),
// its path under the root, and the path to open.
struct FoundFile {
    std::string root;
    std::string rel;
    std::string path;
    std::string problem;  // why it cannot be read (a folder that cannot be listed, a FIFO); empty if none
};

// Every file under the inputs (folders walked, in name order, files before folders; links to
// folders not followed); an input that does not exist is found with its problem. With
// unpack (an Unpacked of jwconvert's, unpack.h), the members of each archive or disk image
// follow it, named ARCHIVE/MEMBER and read from where it unpacks them.
std::vector<FoundFile> findFiles(const std::vector<std::string> &inputs, jwcli::Unpacked *unpack = nullptr);

// Whether the file at path may be a document: it begins like one (the first bytes only),
// or it cannot be opened, and only reading it says why.
bool mayBeDocument(const Module &module, const std::string &path);

// What is known of a file, as one JSON object. given: the code page, or null to choose
// each document's; module: the filter.
// With salvage, a damaged document is read for what it still holds (readable "salvaged").
nlohmann::ordered_json describeFile(const FoundFile &f, const CodePage *given, const Module &module,
                                    bool salvage = false);

// The inventory of files: {"files": [...], "duplicates": [[path, ...], ...]}, each file
// with "duplicate_of" (the first of its group) when it has the SHA-256 of an earlier one.
nlohmann::ordered_json makeInventory(const std::vector<FoundFile> &files, const CodePage *given, const Module &module,
                                     bool salvage = false);

// The inventory as CSV (RFC 4180, a header line, one line per file).
std::string inventoryCsv(const nlohmann::ordered_json &inventory);

}  // namespace jwhost

#endif
