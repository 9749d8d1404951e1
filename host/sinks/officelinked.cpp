// The office formats' rows in the WebAssembly and Windows builds: their sinks
// linked in, where the Linux host loads them from the office plugin
// (sinks/officeload.cpp).
#include "sinks/sinks.h"

namespace jwhost {

const std::string &officePluginMissing() {
    static const std::string none;
    return none;
}

void endSinkPrograms() {}  // PDF runs no LibreOffice here

std::unique_ptr<Sink> loadDocxSink(Out &out, const SinkOptions &options) { return makeDocxSink(out, options); }
std::unique_ptr<Sink> loadOdtSink(Out &out, const SinkOptions &options) { return makeOdtSink(out, options); }
std::unique_ptr<Sink> loadPdfSink(Out &out, const SinkOptions &options) { return makePdfSink(out, options); }
std::unique_ptr<Sink> loadPdfaSink(Out &out, const SinkOptions &options) { return makePdfSink(out, options); }

}  // namespace jwhost
