// Where each document goes: the destination of every input, checked before
// anything is converted, and the output file written under a temporary name
// and put in place only when the conversion succeeded.
#ifndef JW_CLI_PLAN_H
#define JW_CLI_PLAN_H

#include <optional>
#include <string>
#include <vector>

#include "formats.h"

namespace jwcli {

struct Job {
    std::string input;                 // as given; "-" = standard input
    std::optional<std::string> output; // destination file; none = standard output
    std::string failure;               // set before converting when the job cannot run
};

// Decides each input's destination into jobs (a folder is made when needed);
// a usage error as text, or empty.
std::string planJobs(const std::vector<std::string> &inputs, const std::optional<std::string> &output,
                     jwhost::Format format, bool force, std::vector<Job> &jobs);

// An output being written: a temporary file beside its destination until place()
// moves it there; one never placed is removed.
class OutputFile {
public:
    explicit OutputFile(std::string dest) : dest_(std::move(dest)) {}
    ~OutputFile();                      // removes the temporary file unless placed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates the temporary file; false with the reason.
    bool open(std::string &reason);
    // The descriptor to write to (valid after open).
    int fd() const { return fd_; }
    // Moves the finished file to its destination; without force an existing file stays.
    bool place(bool force, std::string &reason);

private:
    std::string dest_;   // where the output goes
    std::string tmp_;    // the temporary name, empty when there is none
    int fd_ = -1;        // open on tmp_
};

}  // namespace jwcli

#endif
