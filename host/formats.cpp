// The rows of the table of output formats.
#include "formats.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

#include "sinks/sinks.h"

namespace jwhost {

namespace {

// Holds the output formats in one constant table and answers what callers ask of it: a row by name
// or alias, name lists for messages and help, whether a format can be written on this machine, and
// a new sink from the row's factory. Callers hold a pointer to a row and hand it back to
// formatUnavailable and makeSink. The order of the rows is the order in which names and help are
// listed. The field policy is read by parseFieldPolicy and stored by setFieldPolicy, which needs
// the provenance filled in beforehand to resolve mtime.
const FormatInfo kFormats[] = {
    {"text", {"txt", nullptr, nullptr}, ".txt", "text/plain; charset=utf-8",
     "plain text in UTF-8, a line per paragraph", makeTextSink},
    {"markdown", {"md", nullptr, nullptr}, ".md", "text/markdown; charset=utf-8",
     "Markdown for CommonMark and GFM readers (cmark, GitHub)", makeMarkdownSink},
    {"pandoc-markdown", {nullptr, nullptr, nullptr}, ".md", "text/markdown; charset=utf-8",
     "Markdown in pandoc's dialect (pandoc to DOCX, ODT, PDF)", makePandocMarkdownSink},
    {"html", {"htm", nullptr, nullptr}, ".html", "text/html; charset=utf-8",
     "one standalone HTML5 page with its styles", makeHtmlSink},
    {"rtf", {nullptr, nullptr, nullptr}, ".rtf", "application/rtf",
     "Rich Text Format, for word processors", makeRtfSink},
    {"docx", {nullptr, nullptr, nullptr}, ".docx",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     "Word document (WordprocessingML), with named paragraph styles", loadDocxSink, nullptr, nullptr, true},
    {"odt", {nullptr, nullptr, nullptr}, ".odt", "application/vnd.oasis.opendocument.text",
     "OpenDocument text, with named paragraph styles", loadOdtSink, nullptr, nullptr, true},
    {"pdf", {nullptr, nullptr, nullptr}, ".pdf", "application/pdf",
     "PDF through LibreOffice from the ODT", loadPdfSink, "soffice", "libreoffice-writer-nogui", true},
    {"pdfa", {"pdf/a", nullptr, nullptr}, ".pdf", "application/pdf",
     "PDF/A-2b for archives, through LibreOffice from the ODT", loadPdfaSink, "soffice",
     "libreoffice-writer-nogui", true},
    {"pandoc", {"pandoc-json", nullptr, nullptr}, ".pandoc.json", "application/json",
     "pandoc's JSON document, for pandoc -f json (EPUB, LaTeX, ...)", makePandocSink},
    {"json", {nullptr, nullptr, nullptr}, ".json", "application/json",
     "paragraphs and runs as JSON (docs/json-output.md)", makeJsonSink},
    {"trace", {nullptr, nullptr, nullptr}, ".trace", "text/plain; charset=utf-8",
     "one line per output call of the filter, for debugging", makeTraceSink},
};

}  // namespace

std::span<const FormatInfo> formats() { return kFormats; }

// The comparison is exact and minds case; the first row that matches wins. So "md" gives the
// markdown row, while "MD" gives null.
Format findFormat(std::string_view name) {
    for (const FormatInfo &f : kFormats) {
        if (name == f.name) return &f;
        // Unused alias slots are null and must be skipped, because comparing a string_view with a
        // null pointer would read through it.
        for (const char *alias : f.aliases)
            if (alias && name == alias) return &f;
    }
    return nullptr;
}

// Ends the process on an unknown name, so it suits names fixed in the program; a name typed by a
// user belongs in findFormat, which returns null instead.
Format formatNamed(std::string_view name) {
    Format f = findFormat(name);
    if (!f) {
        // A string_view need not end in NUL, hence the explicit length.
        std::fprintf(stderr, "jwhost: no output format named \"%.*s\"\n", static_cast<int>(name.size()),
                     name.data());
        std::abort();
    }
    return f;
}

std::string formatNames() {
    std::string s;
    for (const FormatInfo &f : kFormats) {
        if (!s.empty()) s += ", ";
        s += f.name;
    }
    return s;
}

std::string formatUnavailable(Format f) {
    // The office plugin is tested before the program, so a PDF format that lacks both reports the
    // plugin.
    if (f->office) {
        if (const std::string &missing = officePluginMissing(); !missing.empty())
            return std::string("-t ") + f->name + " cannot be written: " + missing;
    }
#ifdef _WIN32
    // The formats that run a program (LibreOffice) start it as POSIX does: not on Windows yet.
    if (f->program) return std::string("-t ") + f->name + " is not available on Windows: convert to odt and export it from LibreOffice";
#endif
    // An empty result means the format can be written. A row without a program, such as odt, is
    // done here; pdf goes on to look for soffice in PATH.
    if (!f->program || !findProgram(f->program).empty()) return {};
    return std::string("-t ") + f->name + " needs " + f->program + ", which is not installed: install the Debian package " +
           f->package;
}

std::string formatHelp() {
    // Both columns fit their longest entry, so that the descriptions line up.
    auto namesOf = [](const FormatInfo &f) {
        std::string names = f.name;
        for (const char *alias : f.aliases)
            if (alias) names += std::string(", ") + alias;
        return names;
    };
    // A first pass measures the columns, since the padding of the first row already depends on the
    // longest entry of the whole table.
    std::size_t nameWidth = 0, extWidth = 0;
    for (const FormatInfo &f : kFormats) {
        nameWidth = std::max(nameWidth, namesOf(f).size());
        extWidth = std::max(extWidth, std::strlen(f.extension));
    }
    // Two spaces at least between columns: help2man ends a term at a gap of two.
    auto row = [&](const std::string &names, const std::string &ext, const std::string &text) {
        // With "pandoc, pandoc-json" (19) and ".pandoc.json" (12) as the longest entries, "text,
        // txt" (9) is followed by 12 spaces and ".txt" by 10. The subtractions are unsigned, so no
        // entry may be longer than the measured width.
        return "  " + names + std::string(nameWidth - names.size() + 2, ' ') + ext +
               std::string(extWidth - ext.size() + 2, ' ') + text + "\n";
    };
    std::string s;
    for (const FormatInfo &f : kFormats) {
        s += row(namesOf(f), f.extension, f.description);
        if (f.program)
#ifdef _WIN32
            s += row("", "", "not available on Windows");
#else
            // Empty name and extension cells pad to full width, which puts the note under the
            // description.
            s += row("", "", std::string("needs ") + f.program + " (Debian package " + f.package + ")");
#endif
    }
    return s;
}

std::unique_ptr<Sink> makeSink(Format f, Out &out, const SinkOptions &options) { return f->make(out, options); }

std::unique_ptr<Sink> makeSink(Format f, Out &out, const CodePage &cp, const std::string &title) {
    // The options object lasts only until the factory returns, so a sink has to copy what it keeps
    // from it; cp itself is the caller's and is held by reference.
    return f->make(out, SinkOptions{cp, title, 0, false});
}

// On failure policy keeps its old value and reason is set, but date may already hold the rejected
// text. For "mtime" date is left alone and the caller supplies the day.
bool parseFieldPolicy(const std::string &text, FieldPolicy &policy, std::string &date, std::string &reason) {
    if (text == "live") policy = FieldPolicy::Live;
    else if (text == "name") policy = FieldPolicy::Name;
    else if (text == "mtime") policy = FieldPolicy::Date;  // the day is the input's, filled in per document
    else if (text.rfind("date:", 0) == 0) {
        date = text.substr(5);
        int y = 0, m = 0, d = 0;
        char tail = 0;
        // The length of ten demands the zero padding, and the extra %c catches text after the day:
        // "1994-3-07x" has ten characters but yields four conversions instead of three.
        // "1994-13-01" fails on the month.
        if (date.size() != 10 || std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 ||
            m > 12 || d < 1 || d > 31) {
            reason = "--fields date: takes a day as YYYY-MM-DD, not \"" + date + "\"";
            return false;
        }
        policy = FieldPolicy::Date;
    } else {
        reason = "--fields takes live, name, date:YYYY-MM-DD or mtime, not \"" + text + "\"";
        return false;
    }
    return true;
}

bool setFieldPolicy(SinkOptions &o, const std::string &text, std::string &reason) {
    if (text.empty()) return true;
    if (!parseFieldPolicy(text, o.fields, o.fieldDate, reason)) return false;
    // A negative sourceTime means unknown: the policy is then Date while the day and time stay as
    // they were.
    if (text == "mtime" && o.provenance.sourceTime >= 0) {
        // The day and time as the machine that wrote the document showed them: its local time.
        std::time_t t = static_cast<std::time_t>(o.provenance.sourceTime);
        // The result goes into a local tm rather than the C library's shared one, so threads do
        // not overwrite each other's. The two platforms differ in argument order and in how they
        // report success.
        std::tm tm{};
        char day[16], time[8];
#ifdef _WIN32
        const bool local = localtime_s(&tm, &t) == 0;
#else
        const bool local = localtime_r(&t, &tm) != nullptr;
#endif
        // strftime returns 0 when the result does not fit, and day and time are stored only when
        // both came out, so that they never describe different moments.
        if (local && std::strftime(day, sizeof day, "%Y-%m-%d", &tm) &&
            std::strftime(time, sizeof time, "%H:%M", &tm)) {
            o.fieldDate = day;
            o.fieldTime = time;
        }
    }
    return true;
}

}  // namespace jwhost
