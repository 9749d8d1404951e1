// The table of output formats: one row per format, with its names, file
// extension, media type, description and the factory of its sink. --help, -t
// parsing, output file names and error messages all come from this table, so
// that a new format is one row here and one sink in sinks/.
#ifndef JW_HOST_FORMATS_H
#define JW_HOST_FORMATS_H

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "encoding.h"
#include "guess.h"
#include "out.h"

namespace jwhost {

class Sink;

// What the office formats make of date and time fields (--fields): live fields the word
// processor fills in (the day it shows the document), the field's name as the text output
// shows it ("[Date]"), or a fixed day.
enum class FieldPolicy { Default, Live, Name, Date };

// How a field policy is given: "live", "name", "date:YYYY-MM-DD" or "mtime" (the input's
// own day and time, in provenance.sourceTime); false with a reason for anything else.
bool parseFieldPolicy(const std::string &text, FieldPolicy &policy, std::string &date, std::string &reason);

// Where a converted copy comes from, for the metadata of the office formats.
struct Provenance {
    std::string source;        // the input's file name, UTF-8 (bytes that are not as \xNN); empty: none
    int64_t sourceTime = -1;   // the input's modification time, seconds since 1970 (UTC); -1: unknown
};

// What a sink is made with besides its output.
struct SinkOptions {
    const CodePage &cp;   // the documents' code page
    std::string title;    // names the document (HTML <title>, JSON "source"); may be empty
    unsigned timeout = 0; // seconds the document may take, programs the sink runs included; 0 = any
    bool pdfa = false;    // PDF: write PDF/A-2b
    const CodePageGuess *choice = nullptr;  // how cp was chosen (JSON says it); null: given
    FieldPolicy fields = FieldPolicy::Default;  // Default: live in DOCX and ODT, the name in PDF
    std::string fieldDate{};               // FieldPolicy::Date: the day, YYYY-MM-DD
    std::string fieldTime{};               // FieldPolicy::Date: the time, HH:MM (empty: the field's name)
    Provenance provenance{};
    // PDF: keep LibreOffice running for the thread's next document, until endSinkPrograms;
    // false: start one for this document alone.
    bool keepPrograms = false;
};

// Ends the programs sinks keep running between documents (SinkOptions::keepPrograms): every
// thread's LibreOffice. Call when no thread converts.
void endSinkPrograms();

// Sets o's field policy from its text as parseFieldPolicy takes it, "mtime" as the day and
// time of o.provenance.sourceTime in local time (the field's name when that is unknown);
// false with the reason for a text it does not take. An empty text leaves the default.
bool setFieldPolicy(SinkOptions &o, const std::string &text, std::string &reason);

using SinkFactory = std::unique_ptr<Sink> (*)(Out &out, const SinkOptions &options);

struct FormatInfo {
    const char *name;                      // the name -t takes and messages use
    std::array<const char *, 3> aliases;   // other names -t takes; unused ones null
    const char *extension;                 // of output files in a folder, with its dot
    const char *mediaType;                 // IANA media type of the output
    const char *description;               // one line for --help
    SinkFactory make;                      // a new sink writing this format
    const char *program = nullptr;         // a program the format runs (PATH is searched), or null
    const char *package = nullptr;         // the Debian package that installs program
    bool office = false;                   // written by the office plugin, loaded when first needed
};

// A format is a row of the table; rows live for the whole program.
using Format = const FormatInfo *;

std::span<const FormatInfo> formats();          // every row, in the order --help lists them
Format findFormat(std::string_view name);       // the row named name or one of its aliases; null if none
Format formatNamed(std::string_view name);      // findFormat that must succeed (tests, defaults)
std::string formatNames();                      // "text, markdown, ...": every name, for messages
std::string formatHelp();                       // one line per format: names, extension, description

// Why format f cannot be written on this machine (its program or its libraries are
// missing), or empty.
std::string formatUnavailable(Format f);
// The full path of program found in PATH, or empty (programs.cpp).
std::string findProgram(const char *program);

// A new sink of format f writing to out.
std::unique_ptr<Sink> makeSink(Format f, Out &out, const SinkOptions &options);
// The same with the options spelled out.
std::unique_ptr<Sink> makeSink(Format f, Out &out, const CodePage &cp, const std::string &title = {});

}  // namespace jwhost

#endif
