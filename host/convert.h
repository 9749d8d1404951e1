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
    Salvaged,      // salvage on: the document was damaged, and what it still holds went to the sink
    SuspectText,   // the document went to the sink whole, but its text holds bytes no character explains
};

// The statuses whose output is written: the document went to the sink.
inline bool writtenStatus(Status s) {
    return s == Status::Converted || s == Status::ReadInPart || s == Status::Salvaged || s == Status::SuspectText;
}

struct ConvertResult {
    Status status = Status::Converted;
    std::string reason;   // for a failure: what went wrong, without the file name
    VwReason filter{};    // NotReadable, ReadInPart, Salvaged: the filter's own reason (code 0 when it gave none)
    VwSalvage salvage{};  // what salvage met (salvage on)
    SuspectText suspect{};  // suspect text the filter counted
};

struct ConvertOptions {
    bool salvage = false;  // read what a damaged document still holds (a module without salvage reads as usual)
};

// How --info and the inventory say whether a document reads: "yes", "in part",
// "salvaged", "suspect text" or "no".
inline const char *readableName(Status s) {
    switch (s) {
    case Status::Converted: return "yes";
    case Status::ReadInPart: return "in part";
    case Status::Salvaged: return "salvaged";
    case Status::SuspectText: return "suspect text";
    default: return "no";
    }
}

// A status as the Python package and the npm package name it: "converted",
// "not-readable", "read-in-part", ...
inline const char *statusName(Status s) {
    switch (s) {
    case Status::Converted: return "converted";
    case Status::NotReadable: return "not-readable";
    case Status::Failed: return "failed";
    case Status::WriteFailed: return "write-failed";
    case Status::TooLarge: return "too-large";
    case Status::TimedOut: return "timed-out";
    case Status::Crashed: return "crashed";
    case Status::ReadInPart: return "read-in-part";
    case Status::Salvaged: return "salvaged";
    case Status::SuspectText: return "suspect-text";
    }
    return "failed";
}

// "salvaged: 3 of 4 text blocks found, text missing in 2 places"
std::string salvageText(const VwSalvage &s);
// "read with suspect text: 8 bytes in 2 places, at offsets 0x1a2, 0x3f0"
std::string suspectText(const SuspectText &s);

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
// With salvage on, a damaged document is read for what it still holds ("salvaged: ...");
// a document whose text holds control bytes or runs of 0xFF reads as SuspectText.
ConvertResult convertDocument(const Module &module, HostFile &file, Sink &sink, const ConvertOptions &options = {});

}  // namespace jwhost

#endif
