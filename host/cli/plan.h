// Where each document goes: the destination of every input, checked before
// anything is converted (outputfile.h writes and places the outputs).
#ifndef JW_CLI_PLAN_H
#define JW_CLI_PLAN_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats.h"
#include "loader.h"
#include "unpack.h"

namespace jwcli {

struct Job {
    std::string input;                 // as given, or found in a folder given; "-" = standard input
    std::string name;                  // what messages call it when not input (ARCHIVE/MEMBER)
    std::optional<std::string> output; // destination file; none = standard output
    std::string failure;               // set before converting when the job cannot run
    bool skip = false;                 // its output is there already (--skip-existing): done
};

struct PlanOptions {
    bool force = false;          // replace existing outputs
    bool keepExtension = false;  // outputs in a folder named INPUT.EXT.FORMAT always
    bool skipExisting = false;   // an output newer than its input counts as done
    const jwhost::Module *module = nullptr;  // tells which files in folders are documents (null: all are)
    // Where archives and disk images are unpacked, made by planJobs in the output folder;
    // null: they are documents like any other file.
    std::unique_ptr<Unpacked> *unpacked = nullptr;
};

// Decides each input's destination into jobs (a folder is made when needed). A folder given
// stands for the documents under it. Into a folder, each output keeps its input's place: under
// a folder given, its path there; of files given, their path under the folder they share.
// Outputs that would share a name (ASCII letters compared without case, as Windows and macOS
// do) keep their inputs' extensions (LETTER.JW.txt beside LETTER.BAK.txt), and one still
// taken gets ~2, ~3, ... in input order. A usage error as text, or empty.
std::string planJobs(const std::vector<std::string> &inputs, const std::optional<std::string> &output,
                     jwhost::Format format, const PlanOptions &o, std::vector<Job> &jobs);

// The output name for rel (a path under the output folder) in a format with extension ext:
// rel's extension replaced, or with keep kept before ext.
std::string outputName(const std::string &rel, const std::string &ext, bool keep);

// Gives outputs (paths under one folder, in input order; rels their inputs' paths) names
// that no two share, as planJobs does.
void separateNames(std::vector<std::string> &outputs, const std::vector<std::string> &rels, const std::string &ext);

// Why the input path cannot be converted when it names something other than a regular
// file or folder (a FIFO, socket or device, which could block or never end); empty otherwise.
std::string inputProblem(const std::string &path);

}  // namespace jwcli

#endif
