// Converting one document in this process, into a descriptor or standard
// output: what jwconvert does without a time limit and what each worker
// process does, on every system.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "names.h"
#include "out.h"
#include "report.h"
#include "sample.h"
#include "sink.h"
#include "workers.h"

namespace jwcli {

using jwhost::ConvertResult;
using jwhost::HostFile;
using jwhost::Status;

namespace {

// The field policy and where the copy comes from: the input's name and modification time.
void provide(jwhost::SinkOptions &o, const HostFile &in, const Conversion &c, const std::string &title) {
    if (in.path != "-") {
        o.provenance.source = jwhost::utf8Name(title);
        struct stat st {};
        if (in.fd >= 0 && fstat(in.fd, &st) == 0) o.provenance.sourceTime = static_cast<int64_t>(st.st_mtime);
    }
    std::string unused;
    jwhost::setFieldPolicy(o, c.fields, unused);  // checked when jwconvert read its options
}

}  // namespace

ConvertResult convertInto(HostFile &in, int fd, const Conversion &c, const std::string &title) {
    std::FILE *file = fd < 0 ? stdout : fdopen(dup(fd), "wb");
    if (!file) return {Status::WriteFailed, "cannot write the output: " + errnoText(errno)};
    ConvertResult r;
    int err = 0;
    {
        jwhost::Out out(file);
        out.limit(c.maxOutput);
        jwhost::CodePageGuess choice;
        const jwhost::CodePage *cp = c.cp;
        if (!cp) {
            choice = jwhost::inferDocumentCodePage(*c.module, in);
            cp = &jwhost::sharedCodePage(choice.name);
        }
        // Text on a terminal shows DEL and the C1 controls visibly rather than obeying them.
        std::optional<jwhost::CodePage> shown;
        if (fd < 0 && !c.format->office && isatty(STDOUT_FILENO)) cp = &shown.emplace(cp->forTerminal());
        jwhost::SinkOptions options{*cp, title, timeLimitFor(c, in.size), c.pdfa, c.cp ? nullptr : &choice};
        provide(options, in, c, title);
        options.keepPrograms = true;  // one LibreOffice for the run's PDFs, not one per document
        std::unique_ptr<jwhost::Sink> sink = jwhost::makeSink(c.format, out, options);
        r = jwhost::convertDocument(*c.module, in, *sink, {c.salvage});
        err = out.writeError();
    }
    bool written = fd < 0 ? std::fflush(file) == 0 : std::fclose(file) == 0;
    if (!written && !err) err = errno;
    if (writtenStatus(r.status) && !written) r.status = Status::WriteFailed;
    if (r.status == Status::WriteFailed) {
        if (fd < 0 && err == EPIPE) return {Status::WriteFailed, kOutputClosed};
        r.reason = err ? "cannot write the output: " + errnoText(err) : "cannot write the output";
    }
    if (r.status == Status::TooLarge)
        r.reason = "the output grows past " + std::to_string(c.maxOutput >> 20) + " MiB (--max-output)";
    return r;
}

bool outputClosed(const ConvertResult &r) { return r.status == Status::WriteFailed && r.reason == kOutputClosed; }

unsigned timeLimitFor(const Conversion &c, uint64_t bytes) {
    if (c.timeout == 0 || c.timeoutGiven || !c.format || !c.format->program) return c.timeout;
    uint64_t mib = (bytes + (uint64_t{1} << 20) - 1) >> 20;
    return static_cast<unsigned>(std::min<uint64_t>(c.timeout + mib * kSlowSecondsPerMiB, 86400));
}

}  // namespace jwcli
