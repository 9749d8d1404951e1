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
    ReadInPart,    // the document went to the sink, less what the filter could not read
};

struct ConvertResult {
    Status status = Status::Converted;
    std::string reason;   // for a failure: what went wrong, without the file name
    VwReason filter{};    // NotReadable, ReadInPart: the filter's own reason (code 0 when it gave none)
};

// The words a refused document is reported with when the filter gives no reason.
inline constexpr const char *kNotReadable = "not a readable JustWrite or Q&A Write document";

// A filter reason as text: "the text chain loops at offset 6720"; "" for none.
std::string reasonText(const VwReason &reason);
// Why a document of fileSize bytes was refused, for people: "is empty", "not a JustWrite
// or Q&A Write document: ...", or "not readable: " and the reason.
std::string refusalText(const VwReason &reason, uint64_t fileSize);
// The reason the filter recorded in proc, through VwGetInfo (code 0 from a module without reasons).
VwReason filterReason(const Routines &r, Proc *proc);
// filterReason as text; "" when the filter recorded none.
std::string filterReasonText(const Routines &r, Proc *proc);

// Reads the document in file through the module into sink. The sink's output is
// held until the filter has accepted the document, so a refused document leaves
// nothing written (refusalText); on success everything is flushed, and
// also for a document read in part ("read in part: <why>"), whose sink is told why.
ConvertResult convertDocument(const Module &module, HostFile &file, Sink &sink);

}  // namespace jwhost

#endif
