// Converting one document: a file in, a sink fed, a result out. Everything a
// conversion touches is passed in, so that it can run in a worker of its own.
#ifndef JW_HOST_CONVERT_H
#define JW_HOST_CONVERT_H

#include <string>

#include "files.h"
#include "loader.h"
#include "sink.h"

namespace jwhost {

enum class Status {
    Converted,     // the whole document went to the sink
    NotReadable,   // the filter refused it (open or section failed)
    Failed,        // the filter could not be driven (no memory) or stopped early
    WriteFailed,   // the sink's output could not be written
    TooLarge,      // the output grew past the limit set on the sink's Out
    TimedOut,      // the conversion took longer than allowed (isolated conversions)
    Crashed,       // the worker converting the document died
};

struct ConvertResult {
    Status status = Status::Converted;
    std::string reason;   // for a failure: what went wrong, without the file name
};

// The words a refused document is reported with.
inline constexpr const char *kNotReadable = "not a readable JustWrite or Q&A Write document";

// Reads the document in file through the module into sink. The sink's output is
// held until the filter has accepted the document, so a refused document leaves
// nothing written; on success everything is flushed.
ConvertResult convertDocument(const Module &module, HostFile &file, Sink &sink);

}  // namespace jwhost

#endif
