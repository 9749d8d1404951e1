// --inventory and --info's JSON and folders, over the inventory library.
#include "listing.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "info.h"
#ifdef JW_HAVE_UNPACK
#include "unpack.h"
#endif
#include "loader.h"
#include "outputfile.h"
#include "report.h"
#include "signals.h"
#ifdef JW_HAVE_INVENTORY
#include "inventory.h"
#endif

namespace jwcli {

namespace {

#ifdef JW_HAVE_INVENTORY
// Turns a load exception into a printed message and a null pointer, so both callers test for null
// and exit with 1.
std::unique_ptr<jwhost::Module> loadFilter(const std::string &path) {
    try {
        return std::make_unique<jwhost::Module>(path);
    } catch (const jwhost::LoadError &e) {
        printError(e.what());
        return nullptr;
    }
}
#endif

// Loops because write may take only part of the text: with 10 bytes left and 4 taken, at becomes 4
// and the next call offers 6. An interrupted call is retried; on a failed write errno is left as
// it was, and emit builds its message from it.
bool writeAll(int fd, const std::string &text) {
    for (size_t at = 0; at < text.size();) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Writes text to -o's file (in place only when whole) or standard output; false when reported.
[[maybe_unused]] bool emit(const std::string &text, const ListingOptions &o) {  // used with the inventory
    if (!o.output || *o.output == "-") {
        if (writeAll(STDOUT_FILENO, text)) return true;
        if (errno == EPIPE) stopBy(SIGPIPE);
        printError(std::string("cannot write standard output: ") + std::strerror(errno));
        return false;
    }
    std::string reason;
    OutputFile out(*o.output);
    if (!out.open(reason)) {
        printError(reason);
        return false;
    }
    // Returning here or below without a successful place() leaves the removal of a partial file to
    // the destructor of out, so a regular file already at the destination stays as it was.
    if (!writeAll(out.fd(), text)) {
        printError("cannot write " + *o.output + ": " + std::strerror(errno));
        return false;
    }
    // The existence check is made again here: a file created since outputFree() ran is still
    // refused without force.
    if (!out.place(o.force, reason)) {
        printError(reason);
        return false;
    }
    return true;
}

// -o's file, refused before any work when it exists and --force is not given.
bool outputFree(const ListingOptions &o) {
    if (!o.output || *o.output == "-" || o.force || access(o.output->c_str(), F_OK) != 0) return true;
    printError(*o.output + " already exists (--force replaces it)");
    return false;
}

}  // namespace

int runInventory(const std::vector<std::string> &inputs, const ListingOptions &o) {
#ifdef JW_HAVE_INVENTORY
    if (o.format != "csv" && o.format != "json") {
        printError("--inventory writes -t csv or -t json, not -t " + o.format);
        return 2;
    }
    if (!outputFree(o)) return 1;
    std::unique_ptr<jwhost::Module> module = loadFilter(o.modulePath);
    if (!module) return 1;
#ifdef JW_HAVE_UNPACK
    // Declared before files and kept to the end of the function, because the members' paths must
    // stay readable while makeInventory works through them.
    Unpacked unpacked(std::filesystem::temp_directory_path().string());  // archives' members, removed at the end
    std::vector<jwhost::FoundFile> files = jwhost::findFiles(inputs, &unpacked);
#else
    std::vector<jwhost::FoundFile> files = jwhost::findFiles(inputs);
#endif
    nlohmann::ordered_json inventory = jwhost::makeInventory(files, o.given, *module, o.salvage);
    int status = 0;
    // A null size marks a file that could not be read. It is reported and makes the status 1, but
    // its entry stays in the inventory that is written.
    for (const nlohmann::ordered_json &f : inventory["files"])
        if (f["size"].is_null()) {
            printFailure(f["root"].get<std::string>() + "/" + f["path"].get<std::string>(), f["reason"].get<std::string>());
            status = 1;
        }
    std::string text = o.format == "csv" ? jwhost::inventoryCsv(inventory) : inventory.dump(1) + "\n";
    return emit(text, o) ? status : 1;
#else
    (void)inputs;
    (void)o;
    printError("--inventory is not in this build (it needs libmagic and OpenSSL's libcrypto)");
    return 1;
#endif
}

// Gathers paths to read and names to show, then either builds JSON itself or hands both lists to
// runInfo, with standard output redirected when -o names a file.
int runInfoListing(const std::vector<std::string> &inputs, const ListingOptions &o) {
    if (o.format != "text" && o.format != "json") {
        printError("--info writes -t text or -t json, not -t " + o.format);
        return 2;
    }
    if (!outputFree(o)) return 1;
#ifdef JW_HAVE_INVENTORY
    std::unique_ptr<jwhost::Module> module = loadFilter(o.modulePath);
    if (!module) return 1;
    // A folder, archive or disk image stands for the documents in it; a file given is
    // described whatever it holds.
    std::vector<std::string> paths, names;
    std::vector<jwhost::FoundFile> found;
#ifdef JW_HAVE_UNPACK
    // Lives outside the loop since members unpacked for one input are read only after all inputs
    // have been gathered.
    Unpacked unpacked(std::filesystem::temp_directory_path().string());  // archives' members, removed at the end
#endif
    for (const std::string &in : inputs) {
        // Standard input enters paths and names but not found, so the JSON branch has to look for
        // it in paths.
        if (in == "-") {
            paths.push_back(in);
            names.push_back(in);
            continue;
        }
#ifdef JW_HAVE_UNPACK
        std::vector<jwhost::FoundFile> files = jwhost::findFiles({in}, &unpacked);
#else
        std::vector<jwhost::FoundFile> files = jwhost::findFiles({in});
#endif
        // A plain file comes back as one entry with its own path. An empty folder gives 0 entries,
        // and the size test then keeps files[0] from being read; a folder "docs" holding only
        // "docs/a" gives one entry, but its path differs from "docs".
        bool folder = files.size() != 1 || files[0].path != in;
        for (jwhost::FoundFile &f : files) {
            // What cannot be read is kept: its report names the reason.
            if (folder && f.problem.empty() && !jwhost::mayBeDocument(*module, f.path)) continue;
            // paths and names grow together, so the same index means the same document in both. A
            // member "b/c" unpacked elsewhere from "a.zip" is read from its unpacked path but
            // shown as "a.zip/b/c".
            paths.push_back(f.path);
            // A member is named by its archive and its place in it, as the inventory names it.
            names.push_back(f.path.rfind(f.root, 0) == 0 || !folder ? f.path : f.root + "/" + f.rel);
            // Moved last, since the lines above still read the strings in f.
            found.push_back(std::move(f));
        }
    }
    if (o.format == "json") {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        int status = 0;
        for (const jwhost::FoundFile &f : found) {
            list.push_back(jwhost::describeFile(f, o.given, *module, o.salvage));
            if (list.back()["readable"] != "yes") status = 1;
        }
        // The other inputs are still described and written; only the exit status shows that one
        // was refused.
        if (std::find(paths.begin(), paths.end(), "-") != paths.end()) {
            printError("--info -t json does not read standard input");
            status = 1;
        }
        return emit(list.dump(1) + "\n", o) ? status : 1;
    }
#else
    if (o.format == "json") {
        printError("--info -t json is not in this build (it needs libmagic and OpenSSL's libcrypto)");
        return 1;
    }
    // Without the inventory library folders are not expanded, and each input serves as its own
    // name.
    const std::vector<std::string> &paths = inputs, &names = inputs;
#endif
    if (!o.output || *o.output == "-") return runInfo(paths, o.given, o.modulePath, o.salvage, &names);
    // The report goes to the file through standard output, put in place when whole.
    std::string reason;
    OutputFile out(*o.output);
    if (!out.open(reason)) {
        printError(reason);
        return 1;
    }
    // Text already buffered must leave before the descriptor is switched, or it would land in the
    // report file.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(out.fd(), STDOUT_FILENO);
    int status = runInfo(paths, o.given, o.modulePath, o.salvage, &names);
    // Flushed while descriptor 1 still points at the file; later, the buffered end of the report
    // would go to the original standard output.
    bool flushed = std::fflush(stdout) == 0;
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (!flushed) {
        printError("cannot write " + *o.output + ": " + std::strerror(errno));
        return 1;
    }
    // The report is placed even when runInfo returned a failure status, which is then passed on as
    // the exit status.
    if (!out.place(o.force, reason)) {
        printError(reason);
        return 1;
    }
    return status;
}

}  // namespace jwcli
