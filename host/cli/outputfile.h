// The output file: written under no name or a temporary one and put in place only
// when the conversion succeeded, so that a failed or stopped conversion leaves nothing.
#ifndef JW_CLI_OUTPUTFILE_H
#define JW_CLI_OUTPUTFILE_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "plan.h"

namespace jwcli {

// The process's umask, read once (reading it means setting it, which other threads would
// see): the first call must come before any thread starts.
mode_t fileMask();

// Removes what stopped runs left of the outputs of jobs: temporary files beside the
// destinations that no running jwconvert holds.
void removeLeftovers(const std::vector<Job> &jobs);

// An output being written. It has no name until place() links it to its destination
// where the file system allows (else it is a temporary file beside the destination,
// removed on a stop); one never placed leaves nothing. A destination that is a
// character device or FIFO (/dev/null, a pipe) is written directly.
class OutputFile {
public:
    // unnamed: use a file without a name where the file system has them (else a temporary name).
    explicit OutputFile(std::string dest, bool unnamed = true) : dest_(std::move(dest)), unnamed_(unnamed) {}
    ~OutputFile();                      // drops the output unless placed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Opens the output; false with the reason.
    bool open(std::string &reason);
    // The descriptor to write to (valid after open).
    int fd() const { return fd_; }
    // Puts the finished output at its destination; without force an existing file stays.
    bool place(bool force, std::string &reason);

private:
    enum class Kind { Unnamed, Named, Direct };
    bool placeUnnamed(bool force, std::string &reason);  // links the file without a name
    bool placeNamed(bool force, std::string &reason);    // renames the temporary file

    std::string dest_;           // where the output goes
    std::string tmp_;            // the temporary name while there is one
    int fd_ = -1;                // the output
    bool unnamed_;               // try a file without a name first
    Kind kind_ = Kind::Named;
};

}  // namespace jwcli

#endif
