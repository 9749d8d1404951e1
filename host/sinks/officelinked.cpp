// The office formats' sinks linked into the program, for builds without the
// office plugin (Windows): DOCX and ODT are always there; PDF, which runs
// LibreOffice, is not in such a build.
#include <stdexcept>

#include "sinks/sinks.h"

namespace jwhost {

const std::string &officePluginMissing() {
    static const std::string none;
    return none;
}

std::unique_ptr<Sink> loadDocxSink(Out &out, const SinkOptions &options) { return makeDocxSink(out, options); }
std::unique_ptr<Sink> loadOdtSink(Out &out, const SinkOptions &options) { return makeOdtSink(out, options); }
std::unique_ptr<Sink> loadPdfSink(Out &, const SinkOptions &) {
    throw std::runtime_error("-t pdf cannot be written: this build has no PDF output");
}

}  // namespace jwhost
