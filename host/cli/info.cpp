// The description of documents, with a count of what the filter delivers.
#include "info.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "convert.h"
#include "docinfo.h"
#include "files.h"
#include "loader.h"
#include "plan.h"
#include "report.h"
#include "sample.h"
#include "signals.h"
#include "sink.h"

namespace jwcli {

using namespace jwhost;

namespace {

}  // namespace

// Prints a description of each input on standard output and its failures through the report
// functions. The filter module is loaded once, and without it the function returns 1 before
// looking at an input. Each input is read whole into memory; readDocInfo takes those bytes first,
// then they move into a memory file that serves both the code page guess and a trial conversion
// whose text is only counted. An input that fails sets the status to 1 and the loop goes on to the
// next.
int runInfo(const std::vector<std::string> &inputs, const CodePage *given, const std::string &modulePath, bool salvage,
            const std::vector<std::string> *names) {
    std::unique_ptr<Module> module;
    std::string moduleError;
    try {
        module = std::make_unique<Module>(modulePath);
    } catch (const LoadError &e) {
        moduleError = e.what();
    }
    // The document is described as the filter reads it: without the module, nothing is.
    if (!module) {
        printError(moduleError);
        return 1;
    }
    int status = 0;
    bool first = true;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string &in = inputs[i];
        const std::string &name = names ? (*names)[i] : in;
        std::string problem = inputProblem(in);
        // Opened only when inputProblem finds nothing, so an empty problem together with a null
        // file means the open itself failed and errno holds the cause.
        std::unique_ptr<HostFile> file = problem.empty() ? openHostFile(in) : nullptr;
        if (!file) {
            printFailure(in == "-" ? "standard input" : name, problem.empty() ? std::string("cannot open: ") + std::strerror(errno) : problem);
            status = 1;
            continue;
        }
        std::vector<uint8_t> bytes;
        // A negative fd marks an input whose contents are already in memory; otherwise the file is
        // read in one call.
        if (file->fd < 0) {
            bytes = file->mem;
        } else {
            bytes.resize(static_cast<size_t>(file->size));
            uint32_t got = 0;
            if (file->rtns.read(file->handle(), bytes.data(), static_cast<uint32_t>(bytes.size()), &got) != 0) {
                printFailure(name, std::string("cannot read: ") + std::strerror(errno));
                status = 1;
                continue;
            }
            // The read may deliver fewer bytes than the size promised; the zeros that resize put
            // after them must not count as document.
            bytes.resize(got);
        }
        DocInfo info;
        std::string error;
        // The blank line goes between descriptions, so none comes before the first.
        if (!first) std::printf("\n");
        first = false;
        if (!readDocInfo(*module, bytes, info, error)) {
            printFailure(in == "-" ? "standard input" : name, error);
            status = 1;
            continue;
        }
        // bytes is empty after this move, so readDocInfo has to come before it. Reading from
        // memory lets standard input, which cannot be read twice, go through both the guess and
        // the conversion.
        std::unique_ptr<HostFile> again = memoryHostFile(std::move(bytes), in);
        // A code page given by the caller is only wrapped for describeGuess; the text is examined
        // only when none was given.
        CodePageGuess choice = given ? givenCodePage(given->name()) : CodePageGuess{};
        if (!given && module) choice = inferDocumentCodePage(*module, *again);
        const CodePage &cp = given ? *given : sharedCodePage(choice.name);
        printDocInfo(info, oneLine(name), cp, stdout);
        if (!given && !module) std::printf("Code page:         CP437 (no filter module to read the text with)\n");
        else std::printf("Code page:         %s\n", describeGuess(choice).c_str());
        if (module) {
            // The sink needs an Out to be built on; what matters afterwards is its counters.
            std::string none;
            Out out(&none);
            CountingSink counter(out, cp);
            ConvertResult result = convertDocument(*module, *again, counter, {salvage});
            // A document read only in part prints its reason and its counts as well, yet still
            // makes the status 1, as in a conversion.
            bool whole = result.status == Status::Converted;
            bool part = writtenStatus(result.status);
            // The filter's reason, as convertDocument words it ("not readable: ...", "read in part: ...",
            // "salvaged: ...", "read with suspect text: ...").
            std::printf("Readable:          %s\n", readableName(result.status));
            if (!whole) std::printf("Reason:            %s\n", result.reason.c_str());
            std::printf("Filter module:     %s (built %s)\n", module->path().c_str(), module->buildDate().c_str());
            if (whole || part)
                std::printf("Content:           %zu paragraphs, %zu characters in %zu runs\n", counter.paragraphs(),
                            counter.characters, counter.runs);
            if (!whole) status = 1;
        } else {
            std::printf("Readable:          unknown (%s)\n", moduleError.c_str());
        }
        // The reader of a pipe on standard output has gone: stop as a pipeline expects.
        if (std::fflush(stdout) != 0 && errno == EPIPE) stopBy(SIGPIPE);
    }
    std::fflush(stdout);
    return status;
}

}  // namespace jwcli
