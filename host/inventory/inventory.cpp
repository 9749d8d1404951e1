// The inventory: files found, each described, duplicates grouped, written as JSON or CSV.
#include "inventory.h"

#ifdef JW_HAVE_UNPACK
#include "unpack.h"
#endif

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "codepages/sample.h"
#include "convert.h"
#include "docinfo.h"
#include "files.h"
#include "identify.h"
#include "plugins.h"
#include "names.h"
#include "sink.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace jwhost {

namespace {

// Counts what the filter delivers.
class Counter : public ModelSink {
public:
    using ModelSink::ModelSink;
    size_t paragraphs() const { return paragraphs_; }
    size_t characters = 0;  // characters and special characters

protected:
    void text(const CodeChar &, uint8_t) override { ++characters; }
    void specialChar(uint16_t, const CharState &) override { ++characters; }
};

// The inventory's plugin, loaded by the first file described.
struct Identify {
    // Null means the function is not to be had, so users test the pointer before each call.
    JwSha256Rtn sha256 = nullptr;
    JwWhatIsRtn what = nullptr;
    Identify() {
        std::string why;
        void *lib = loadPlugin({"libjwidentify.so", "JWFILTER_IDENTIFY", JW_BUILD_IDENTIFY}, why);
        if (!lib) {
            std::fprintf(stderr, "jwfilter: the inventory's plugin %s: no SHA-256 or file kinds\n", why.c_str());
            return;
        }
        // dlsym gives null for a name it does not find, which leaves the same state as a plugin
        // that did not load. The library is not closed here, since the pointers lead into it.
        sha256 = reinterpret_cast<JwSha256Rtn>(dlsym(lib, JW_IDENTIFY_SHA256));
        what = reinterpret_cast<JwWhatIsRtn>(dlsym(lib, JW_IDENTIFY_WHAT));
    }
};

const Identify &identify() {
    // The static is built on the first call, even if several threads arrive at once, so the plugin
    // is tried once and its failure is reported once.
    static const Identify i;
    return i;
}

// Gives 64 lower-case digits, or an empty string when the plugin is absent or the digest fails.
std::string sha256Hex(const std::vector<uint8_t> &bytes) {
    unsigned char md[32];
    if (!identify().sha256 || identify().sha256(bytes.data(), bytes.size(), md) != 0) return {};
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : md) {
        // The high half of the byte comes first: 0xA7 becomes "a7".
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

// What the bytes are, in libmagic's words; empty without its database.
std::string whatIs(const std::vector<uint8_t> &bytes) {
    char d[1024];
    if (!identify().what || identify().what(bytes.data(), bytes.size(), d, sizeof d) != 0) return {};
    return d;
}

// The file's bytes; false with the reason.
bool readAll(const std::string &path, std::vector<uint8_t> &bytes, std::string &reason) {
    std::unique_ptr<HostFile> file = openHostFile(path);
    if (!file) {
        reason = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    bytes.resize(static_cast<size_t>(file->size));
    size_t at = 0;
    while (at < bytes.size()) {
        // The read routine counts in 32 bits, so one turn asks for at most 1 GiB; a file of 2.5
        // GiB takes at least three turns.
        uint32_t want = static_cast<uint32_t>(std::min<size_t>(bytes.size() - at, size_t{1} << 30));
        uint32_t got = 0;
        // An error that still delivered bytes is not final: they are kept and the next turn tries
        // for the rest. Only an error without bytes gives up.
        if (file->rtns.read(file->handle(), bytes.data() + at, want, &got) != 0 && got == 0) {
            reason = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        // No bytes and no error means the file ended before the size noted at opening; the resize
        // below then drops the unfilled tail.
        if (got == 0) break;
        at += got;
    }
    bytes.resize(at);
    return true;
}

// The key is written in any case, and a second one ending in _bytes only when exactName returns a
// value.
void putName(json &j, const std::string &key, const std::string &name) {
    j[key] = utf8Name(name);
    if (std::optional<std::string> exact = exactName(name)) j[key + "_bytes"] = *exact;
}

std::string decoded(const std::string &bytes, const CodePage &cp) {
    std::string out;
    // The cast matters where char is signed: a byte such as 0x82 would otherwise become a negative
    // index.
    for (char c : bytes) out.append(cp[static_cast<uint8_t>(c)].text());
    return out;
}

// Lists the files of a folder in name order, then goes down into its subfolders. With files b and
// c and a folder a holding x, the order is b, c, a/x. The root is passed on unchanged, while rel
// grows by one name per level.
void walk(const std::string &root, const fs::path &dir, const std::string &rel, std::vector<FoundFile> &out) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // An error while opening or stepping through the folder drops the entries gathered so far and
    // leaves one row with the reason; the top folder itself is named ".".
    if (ec) {
        out.push_back({root, rel.empty() ? "." : rel, dir.string(), "cannot read the folder: " + ec.message()});
        return;
    }
    // The system returns entries in no fixed order. Sorting makes the inventory repeatable, and
    // with it the choice of which copy counts as the first of a group of duplicates.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry &a, const fs::directory_entry &b) { return a.path().filename() < b.path().filename(); });
    std::vector<std::pair<fs::path, std::string>> folders;
    for (const fs::directory_entry &e : entries) {
        std::string name = e.path().filename().string();
        std::string erel = rel.empty() ? name : rel + "/" + name;
        std::error_code sec;
        // The first status is that of the entry itself, the second that of what a link points to.
        // A link to a file is thus listed like a file, while one to a folder gets a row but is not
        // entered, so a link back to a parent cannot cause an endless walk.
        fs::file_status link = e.symlink_status(sec);
        fs::file_status st = e.status(sec);
        if (fs::is_directory(st)) {
            if (fs::is_symlink(link)) out.push_back({root, erel, e.path().string(), "a link to a folder, not followed"});
            else folders.emplace_back(e.path(), erel);
        } else if (fs::is_regular_file(st)) {
            out.push_back({root, erel, e.path().string(), {}});
        } else {
            out.push_back({root, erel, e.path().string(), sec ? "cannot read: " + sec.message() : "not a regular file"});
        }
    }
    for (const auto &[path, frel] : folders) walk(root, path, frel, out);
}

}  // namespace

// A folder is its own root, while a single file has its parent folder as root: both /data and
// /data/a.doc give root /data and path a.doc for that file.
static std::vector<FoundFile> findPlainFiles(const std::vector<std::string> &inputs) {
    std::vector<FoundFile> out;
    for (const std::string &in : inputs) {
        std::error_code ec;
        fs::path abs = fs::absolute(fs::path(in), ec).lexically_normal();
        if (!abs.has_filename()) abs = abs.parent_path();  // a folder given with a final /
        struct stat st {};
        // stat follows links, so a link to a folder that is named as an input is walked, unlike
        // one met inside a folder.
        if (stat(in.c_str(), &st) != 0) {
            out.push_back({abs.parent_path().string(), abs.filename().string(), in,
                           errno == ENOENT ? "no such file or folder" : std::string("cannot read: ") + std::strerror(errno)});
        } else if (S_ISDIR(st.st_mode)) {
            walk(abs.string(), abs, "", out);
        } else {
            out.push_back({abs.parent_path().string(), abs.filename().string(), in,
                           S_ISREG(st.st_mode) ? "" : "not a regular file"});
        }
    }
    return out;
}


#ifdef JW_HAVE_UNPACK
// After each archive or image among files[from..], its members, unpacked (depth: within how many).
static void addMembers(std::vector<FoundFile> &files, size_t from, jwcli::Unpacked &unpacked, int depth) {
    std::vector<FoundFile> out(files.begin(), files.begin() + static_cast<long>(from));
    for (size_t i = from; i < files.size(); ++i) {
        FoundFile f = files[i];
        out.push_back(f);
        // Rows that already have a problem are not opened. With a maxDepth of 2, containers at
        // depths 0 and 1 are unpacked and those at depth 2 are listed as plain files.
        if (!f.problem.empty() || depth >= unpacked.limits.maxDepth) continue;
        std::vector<uint8_t> head(jwcli::kContainerHead);
        std::FILE *in = std::fopen(f.path.c_str(), "rb");
        if (!in) continue;
        // Cutting the buffer to what was read keeps containerKind from judging filler bytes after
        // a short file.
        head.resize(std::fread(head.data(), 1, head.size(), in));
        std::fclose(in);
        jwcli::Container kind = jwcli::containerKind(head.data(), head.size());
        if (kind == jwcli::Container::None) continue;
        std::string reason;
        std::string dir = unpacked.unpack(f.path, kind, unpacked.limits, reason);
        if (dir.empty()) continue;  // listed as the file it is
        std::vector<FoundFile> members;
        // Members take the container's own path as their prefix, so a file a/b inside old.zip is
        // listed as old.zip/a/b under the same root. The recursive call then opens containers
        // among them before all are added after their container.
        walk(f.root, dir, f.rel, members);
        addMembers(members, 0, unpacked, depth + 1);
        out.insert(out.end(), members.begin(), members.end());
    }
    // The list is replaced only after the loop, which still reads from the old one.
    files = std::move(out);
}
#endif

std::vector<FoundFile> findFiles(const std::vector<std::string> &inputs, jwcli::Unpacked *unpack) {
    std::vector<FoundFile> out = findPlainFiles(inputs);
#ifdef JW_HAVE_UNPACK
    // A null unpack leaves containers listed as ordinary files.
    if (unpack) addMembers(out, 0, *unpack, 0);
#else
    (void)unpack;
#endif
    return out;
}

bool mayBeDocument(const Module &module, const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened counts as a possible document; false is given only when
    // headerFault objects to the bytes read, at most 64 of them.
    if (!f) return true;
    uint8_t head[64];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return headerFault(module, head, n).empty();
}

// Builds one row in stages and returns early: an unread file gets nulls and a reason, a file that
// is no document gets its size, hash and kind, and a document goes on to header, code page and a
// full conversion for the counts. The keys present therefore differ between rows.
json describeFile(const FoundFile &f, const CodePage *given, const Module &module, bool salvage) {
    json j = json::object();
    putName(j, "path", f.rel);
    putName(j, "root", f.root);
    std::vector<uint8_t> bytes;
    std::string reason = f.problem;
    // A problem noted while searching stands as the reason, and the file is then not opened again.
    if (!reason.empty() || !readAll(f.path, bytes, reason)) {
        j["size"] = nullptr;
        j["sha256"] = nullptr;
        j["document"] = nullptr;
        j["readable"] = nullptr;
        j["reason"] = utf8Name(reason);
        return j;
    }
    j["size"] = bytes.size();
    j["sha256"] = sha256Hex(bytes);
    // An empty file is settled here without asking headerFault.
    bool document = !bytes.empty() && headerFault(module, bytes.data(), bytes.size()).empty();
    j["document"] = document;
    if (!document) {
        j["what"] = bytes.empty() ? std::string("empty") : whatIs(bytes);
        return j;
    }
    DocInfo info;
    std::string error;
    bool header = readDocInfo(module, bytes, info, error);
    j["version"] = header ? json(info.version) : json(nullptr);
    // The bytes move into the memory file, so size, hash and header must have been taken from them
    // before this point.
    std::unique_ptr<HostFile> file = memoryHostFile(std::move(bytes), f.path);
    CodePageGuess choice = given ? givenCodePage(given->name()) : CodePageGuess{};
    // Inference runs only when no code page was given, and only then does the row carry a
    // confidence.
    if (!given) choice = inferDocumentCodePage(module, *file);
    const CodePage &cp = given ? *given : sharedCodePage(choice.name);
    std::string cpName = cp.name();
    for (char &c : cpName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    j["code_page"] = cpName;
    if (!given) j["code_page_confidence"] = choice.confidence;
    json fonts = json::array();
    // Font names are stored in the document's code page, so they can be decoded only now that it
    // is known.
    for (const DocFont &font : info.fonts) fonts.push_back(utf8Name(decoded(font.name, cp)));
    j["fonts"] = fonts;
    if (header && info.haveDocValues) {
        j["page_width"] = info.pageWidth;
        j["left_margin"] = info.leftMargin;
        j["right_margin"] = info.rightMargin;
    } else {
        j["page_width"] = nullptr;
        j["left_margin"] = nullptr;
        j["right_margin"] = nullptr;
    }
    // An ordered_json object keeps keys in the order they were first set. Setting them to null
    // here fixes their place and makes sure that they exist even if the conversion yields no
    // counts.
    j["readable"] = nullptr;
    j["reason"] = nullptr;
    j["text_blocks"] = nullptr;
    j["text_blocks_found"] = nullptr;
    j["paragraphs"] = nullptr;
    j["characters"] = nullptr;
    std::string none;
    // Out needs somewhere to write; the string is dropped on return and only the counter's figures
    // are used.
    Out out(&none);
    Counter counter(out, cp);
    ConvertResult r = convertDocument(module, *file, counter, {salvage});
    // These are two separate tests: only Converted leaves the reason null, while the counts depend
    // on writtenStatus, so a row can carry both a reason and counts.
    bool whole = r.status == Status::Converted, read = writtenStatus(r.status);
    j["readable"] = readableName(r.status);
    j["reason"] = whole ? json(nullptr) : json(utf8Name(r.reason));
    if (r.salvage.salvaged) {
        j["text_blocks"] = r.salvage.textBlocks;
        j["text_blocks_found"] = r.salvage.textFound;
    }
    if (read) {
        j["paragraphs"] = counter.paragraphs();
        j["characters"] = counter.characters;
    }
    return j;
}

json makeInventory(const std::vector<FoundFile> &files, const CodePage *given, const Module &module, bool salvage) {
    json list = json::array();
    std::map<std::string, std::vector<size_t>> bySha;  // SHA-256 -> files with it, in order
    for (const FoundFile &f : files) {
        json j = describeFile(f, given, module, salvage);
        // The string test comes first because an unread file has a null size, which get would
        // refuse. Empty files are left out, as they would all count as copies of each other. The
        // index stored is the one the row gets when it is added just after.
        if (j["sha256"].is_string() && j["size"].get<uint64_t>() > 0)
            bySha[j["sha256"].get<std::string>()].push_back(list.size());
        list.push_back(std::move(j));
    }
    json groups = json::array();
    // Groups come out in order of hash, and members in order of the files. If rows 1, 4 and 6
    // share a hash, the group lists all three paths, and rows 4 and 6 name row 1 in duplicate_of.
    for (const auto &[sha, members] : bySha) {
        if (members.size() < 2) continue;
        json group = json::array();
        for (size_t i : members) {
            group.push_back(list[i]["path"]);
            if (i != members.front()) list[i]["duplicate_of"] = list[members.front()]["path"];
        }
        groups.push_back(std::move(group));
    }
    return json{{"files", std::move(list)}, {"duplicates", std::move(groups)}};
}

// Every row has the same columns, whatever keys its file has: a missing key and a null both give
// an empty cell.
std::string inventoryCsv(const json &inventory) {
    static const char *const columns[] = {"path", "path_bytes", "root", "size", "sha256", "document", "what",
                                          "version", "readable", "reason", "code_page", "fonts", "paragraphs",
                                          "characters", "page_width", "left_margin", "right_margin", "duplicate_of",
                                          "text_blocks", "text_blocks_found", "root_bytes"};
    // A cell's text on one line, with no byte that acts on a terminal or a spreadsheet's rows.
    auto field = [](const json &v) -> std::string {
        std::string s;
        if (v.is_null()) return s;
        if (v.is_string()) s = oneLine(v.get<std::string>());
        else if (v.is_boolean()) s = v.get<bool>() ? "yes" : "no";
        else if (v.is_array()) {
            for (const json &e : v) s += (s.empty() ? "" : "; ") + oneLine(e.get<std::string>());
        } else s = v.dump();
        // Quotes are added only where a comma or quote would be misread: a "b", c becomes "a
        // ""b"", c".
        if (s.find_first_of(",\"") == std::string::npos) return s;
        std::string q = "\"";
        for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    // A name the cell shows escaped has its exact bytes in NAME_bytes, as one that is not UTF-8 has.
    auto exact = [](const json &f, const std::string &name) -> json {
        // Bytes recorded by putName come first. Otherwise the name is percent-encoded only if
        // oneLine alters it, and a name shown unchanged leaves the cell empty.
        if (f.contains(name + "_bytes")) return f[name + "_bytes"];
        const json &v = f.contains(name) ? f[name] : json();
        if (!v.is_string() || oneLine(v.get<std::string>()) == v.get<std::string>()) return nullptr;
        return percentBytes(v.get<std::string>());
    };
    std::string out;
    for (const char *c : columns) out += std::string(out.empty() ? "" : ",") + c;
    out += "\r\n";
    for (const json &f : inventory["files"]) {
        std::string line;
        bool first = true;
        for (const char *c : columns) {
            if (!first) line += ",";
            first = false;
            const std::string column = c;
            // These two columns are worked out rather than looked up; cutting the six characters
            // of _bytes turns path_bytes into path.
            if (column == "path_bytes" || column == "root_bytes")
                line += field(exact(f, column.substr(0, column.size() - 6)));
            else
                line += f.contains(c) ? field(f[c]) : std::string();
        }
        out += line + "\r\n";
    }
    return out;
}

}  // namespace jwhost
