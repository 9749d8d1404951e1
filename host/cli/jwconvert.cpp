// jwconvert: converts JustWrite and Q&A Write documents to text, Markdown,
// HTML, RTF, JSON or an output-call trace. This file holds the options; the
// work is in plan (destinations), outputfile (writing and placing the outputs),
// batch (running the jobs), workers (the worker processes) and info (--info).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "encoding.h"
#include "formats.h"
#include "info.h"
#include "listing.h"
#include "loader.h"
#include "outputfile.h"
#include "plan.h"
#include "sample.h"
#include "report.h"
#include "signals.h"
#include "usage.h"
#include "workers.h"

#ifdef _WIN32
#include <cwchar>

#include "paths.h"
#endif

using namespace jwhost;
using namespace jwcli;

namespace {

// Reads the command line, then runs either a listing (--info or --inventory) or a conversion. A
// conversion goes through fixed stages: the format, code page and field options are checked, the
// module is loaded, the first worker is started, stop signals are handled, the jobs are planned,
// and runBatch carries them out. The Conversion holds plain pointers to the code page and module,
// which main owns until the batch has returned. Usage errors return early with 2, and failures to
// load or convert return 1.
constexpr int kExitOk = 0;
// Also returned when the module does not load or the format is unavailable, before any document is
// tried.
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

}  // namespace

// On Windows the program starts at wmain (below), which hands over its arguments in UTF-8.
#ifdef _WIN32
#define JW_MAIN convertMain
// This declaration gives the function internal linkage; the definition below, written without
// static, keeps it. wmain at the end calls it.
static int convertMain(int argc, char **argv);
#else
#define JW_MAIN main
#endif

int JW_MAIN(int argc, char **argv) {
    // Before anything opens a descriptor: a closed standard stream would lend its
    // number to a worker's socket, or a document to error messages.
    ensureStandardDescriptors();
    CLI::App app{"Converts JustWrite 1.0, JustWrite 2.0 and Q&A Write 3.0 documents.", "jwconvert"};
    setUpCommandLine(app, "jwconvert", JW_VERSION);
    // The table of formats is written out only when --help asks for it (CLI11 puts this
    // function's text, then a newline, before the rest).
    app.footer([] { return "Formats (-t), with the extension of files written into a folder:\n" + formatHelp(); });
    app.footer(
        "Examples:\n"
        "  jwconvert letter.jw                     text on standard output\n"
        "  jwconvert -t html -o letter.html letter.jw  one HTML page\n"
        "  jwconvert -t rtf -o out/ *.JW           one file per document in out/\n"
        "  jwconvert -t docx -o out/ box/ disk1.img  every document under box/ and on the disk image, in out/\n"
        "  jwconvert --salvage LETTER.JW           what a damaged letter still holds\n"
        "  jwconvert --info letter.jw              what the document holds\n"
        "  jwconvert --inventory box/ -o box.csv   every file under box/: size, SHA-256, kind, duplicates\n"
        "\n"
        "Exit status: 0 all converted whole, 1 some failed or were read only in part, salvaged or with\n"
        "suspect text, 2 usage error.");
    std::vector<std::string> inputs;
    std::string formatName = "text";
    // Optional, so that no -o at all (standard output, or what the listing chooses) differs from
    // -o with an empty name, which is refused further down.
    std::optional<std::string> output;
    std::string encoding = kAutoEncoding;
    unsigned jobsCount = 1;
    bool force = false, info = false, pdfa = false;
    std::string modulePath;
    app.add_option("files", inputs, "Documents to convert, and folders, archives and disk images that hold them (- reads standard input)")->required();
    // No check on the name here: the listings take names such as csv that are theirs alone, and a
    // conversion looks its own up with findFormat.
    app.add_option("-t,--to", formatName, "Output format (the formats are listed below)")
        ->capture_default_str();
    app.add_option("-o,--output", output,
                   "Output file, or a folder (an existing one, a name ending in /, or any name with several "
                   "documents); standard output when left out");
    app.add_option("-e,--encoding", encoding,
                   "DOS code page of the documents (CP437, CP850, LATIN1, ...); auto chooses each document's "
                   "from its text, CP437 when the text does not tell")
        ->capture_default_str();
    app.add_option("-j,--jobs", jobsCount, "Documents converted at once")->check(CLI::Range(1u, 256u))
        ->capture_default_str();
    app.add_flag("-f,--force", force, "Replace existing output files (never an input)");
    unsigned timeout = 60;
    uint64_t maxOutputMiB = 1024;
    app.add_option("--timeout", timeout,
                   "Seconds a document may take; documents convert in worker processes, one per job (0: no limit, no worker)")
        ->check(CLI::Range(0u, 86400u))
        ->capture_default_str();
    // The upper bound of 2^20 MiB keeps the later shift to bytes within 64 bits: it gives 2^40.
    app.add_option("--max-output", maxOutputMiB, "MiB of output a document may produce (0: no limit)")
        ->check(CLI::Range(uint64_t{0}, uint64_t{1} << 20))
        ->capture_default_str();
    app.add_flag("--pdfa", pdfa, "Write PDF/A-2b, for archives: -t pdfa (with -t pdf, or alone)");
    bool salvage = false;
    app.add_flag("--salvage", salvage,
                 "Read what damaged documents (cut short, sectors lost) still hold: the text found, with "
                 "[\u2026 missing \u2026] where text is lost; reported as salvaged, with the share of text blocks found");
    app.add_option("--module", modulePath, "Filter module to load instead of the installed one");
    app.add_flag("--info", info, "Describe the documents instead of converting them (-t text or json; folders, archives and disk images "
                                 "stand for the documents in them)");
    bool inventory = false, keepExtension = false, skipExisting = false, keepTime = false;
    std::string fields;
    app.add_option("--fields", fields,
                   "Date and time fields in docx, odt, pdf and pdfa: live (the word processor fills them in; the "
                   "default for docx and odt), name (\"[Date]\", as the text shows it; the default for pdf and pdfa), "
                   "date:YYYY-MM-DD, or mtime (the input's own day and time)");
    app.add_flag("--keep-time", keepTime, "Give each output its input's modification time");
    app.add_flag("--inventory", inventory,
                 "List every file under the folders given instead of converting: path, size, SHA-256, whether it is "
                 "a document and what the filter makes of it, duplicates (-t csv, the default, or json)");
    app.add_flag("--keep-extension", keepExtension,
                 "Name outputs in a folder after the whole input name (LETTER.JW -> LETTER.JW.txt); without it only "
                 "outputs that would share a name keep their input's extension");
    app.add_flag("--skip-existing,--resume", skipExisting,
                 "Leave documents whose output already exists and is newer than the input, and count them done");
    // A status of 0 or more means the program is to end with it; a negative one means the options
    // are set and the work can go on.
    if (int status = parseCommandLine(app, argc, argv); status >= 0) return status;

    // The listings branch off before the format lookup, the module load and the worker, so the
    // checks below do not apply to them.
    if (inventory || info) {
        if (inventory && info) {
            printError("--info and --inventory are two different reports: give one");
            return kExitUsage;
        }
        // Stays null for auto. The options below carry only its plain pointer, so it has to live
        // until the listing returns.
        std::unique_ptr<CodePage> given;
        try {
            if (!isAutoEncoding(encoding)) given = std::make_unique<CodePage>(encoding);
        } catch (const EncodingError &e) {
            printError(e.what());
            return kExitUsage;
        }
        handleStopSignals();
        // formatName already holds "text" when -t is absent, so only the count tells a typed -t
        // text from the default; an inventory without -t gets csv.
        ListingOptions o{app.count("--to") ? formatName : inventory ? "csv" : "text", output, force, given.get(),
                         defaultModulePath(modulePath), salvage};
        return inventory ? runInventory(inputs, o) : runInfoListing(inputs, o);
    }

    // The three --pdfa steps work in this order: alone it selects pdfa, with -t pdf it turns that
    // into pdfa, and what is still another format, such as -t html, is a usage error. -t pdfa with
    // --pdfa passes unchanged.
    if (pdfa && app.count("--to") == 0) formatName = "pdfa";
    Format format = findFormat(formatName);
    if (!format) {
        printError("unknown format \"" + formatName + "\" (" + formatNames() + ")");
        return kExitUsage;
    }
    if (pdfa && format == findFormat("pdf")) format = findFormat("pdfa");
    if (pdfa && format != findFormat("pdfa")) {
        std::fprintf(stderr, "jwconvert: --pdfa is for -t pdf, not -t %s\n", format->name);
        return kExitUsage;
    }
    // Ends with 1, not 2: the format is known and the command line well formed, but the format
    // cannot be written here.
    if (std::string missing = formatUnavailable(format); !missing.empty()) {
        std::fprintf(stderr, "jwconvert: %s\n", missing.c_str());
        return kExitSomeFailed;
    }
    // A name that CodePage does not accept throws, and is reported as a usage error before a
    // worker or folder exists.
    std::unique_ptr<CodePage> cp;  // null: chosen per document
    try {
        if (!isAutoEncoding(encoding)) cp = std::make_unique<CodePage>(encoding);
    } catch (const EncodingError &e) {
        printError(e.what());
        return kExitUsage;
    }
    if (output && output->empty()) {
        printError("-o needs a file or folder name");
        return kExitUsage;
    }
    // Parsed here only to refuse a bad --fields before any work starts. The policy and date are
    // not passed on; the Conversion gets the option's text.
    FieldPolicy fieldPolicy = FieldPolicy::Default;
    std::string fieldDate;
    if (std::string reason; !fields.empty() && !parseFieldPolicy(fields, fieldPolicy, fieldDate, reason)) {
        printError(reason);
        return kExitUsage;
    }
    std::string path = defaultModulePath(modulePath);

    // Loaded ahead of the Conversion that points to it and of the first worker, so a module that
    // fails to load ends the run with nothing to clean up.
    std::unique_ptr<Module> module;
    try {
        module = std::make_unique<Module>(path);
    } catch (const LoadError &e) {
        printError(e.what());
        return kExitSomeFailed;
    }

    // The shift turns MiB into bytes: the default 1024 becomes 1073741824, and 0 stays 0 for no
    // limit. A null code page leaves the choice to each document.
    Conversion conversion{format, cp.get(), module.get(), maxOutputMiB << 20, timeout, pdfa, salvage};
    conversion.fields = fields;
    // Tells a typed --timeout 60 from the default of the same value.
    conversion.timeoutGiven = app.count("--timeout") > 0;
    // The first worker is forked before anything else starts: a process with one thread
    // and little memory forks fastest, and the worker readies itself while the inputs are
    // planned. Until the stop signals are handled (next), a stop ends jwconvert at once and
    // the worker with it, as there is nothing yet to clean.
    RunFolder runFolder(format->office);
    // Declared after runFolder, so on an early return the worker is destroyed first and the folder
    // it may be using afterwards.
    std::unique_ptr<Worker> firstWorker;
    // With a timeout of 0 no worker exists, and runBatch converts in this process. Otherwise the
    // worker gets the same conversion and timeout that runBatch gives the ones it adds.
    if (timeout) {
        firstWorker = std::make_unique<Worker>(conversion, timeout);
        firstWorker->prestart();
    }
    handleStopSignals();

    std::vector<Job> jobs;
    // Lives in this scope because jobs may name inputs inside it, which the batch opens only
    // later.
    std::unique_ptr<Unpacked> unpacked;  // archives and images given or found, removed at the end
#ifdef JW_HAVE_UNPACK
    std::unique_ptr<Unpacked> *unpackInto = &unpacked;
#else
    // The null pointer tells planJobs that this build cannot unpack.
    std::unique_ptr<Unpacked> *unpackInto = nullptr;
#endif
    // The returned text is for errors that stop the whole run. Trouble with a single input travels
    // in its job's failure, which the batch reports while the others go on.
    std::string usage =
        planJobs(inputs, output, format, {force, keepExtension, skipExisting, module.get(), unpackInto}, jobs);
    if (!usage.empty()) {
        printError(usage);
        return kExitUsage;
    }

    // A package is no text: like gzip, jwconvert does not write one onto a terminal.
    if (format->office && isatty(STDOUT_FILENO)) {
        // Only a job with no output file, no failure and no skip would write to standard output.
        // One such job refuses the run before anything is converted.
        for (const Job &j : jobs) {
            if (j.output || !j.failure.empty() || j.skip) continue;
            printError(std::string("-t ") + format->name + " is not written to a terminal: name a file with -o, or "
                       "redirect standard output");
            return kExitUsage;
        }
    }

    // Needs the planned jobs, and has to come before the batch starts creating outputs of its own.
    removeLeftovers(jobs);

    // Hands over the worker, or null when there is none. jobsCount is an upper bound, as runBatch
    // starts no more threads than there are jobs.
    size_t failures = runBatch(jobs, conversion, {jobsCount, timeout, force, keepTime}, std::move(firstWorker));
    std::fflush(stdout);
    // The count is reduced to 1 because an exit status commonly keeps only its low eight bits: 256
    // failures would otherwise read as 0, success.
    return failures ? kExitSomeFailed : kExitOk;
}

#ifdef _WIN32
// Converts the wide arguments to narrow strings, then goes to the worker's main or the ordinary
// one.
int wmain(int argc, wchar_t **wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(jwport::narrow(wargv[i], std::wcslen(wargv[i])));
    // Filled only after args is complete: growing args moves its strings, and pointers taken
    // earlier would dangle. args must also outlive the call below.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    // Keeps the rule that argv[argc] is null; the count passed on stays argc.
    argv.push_back(nullptr);
    // Tested before any option parsing, and only as the first argument, so a worker process never
    // reaches the command line set up above.
    if (argc > 1 && args[1] == kWorkerFlag) return workerMain(argc, argv.data());
    return convertMain(argc, argv.data());
}
#endif
