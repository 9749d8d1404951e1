// The PDF row of the table of formats in the WebAssembly build, which has no
// processes to run LibreOffice in, and in the Windows build: no sink is made
// (web/wasm/api.cpp and formatUnavailable refuse the format before one is
// asked for, naming why).
#include "sinks/sinks.h"

namespace jwhost {

std::unique_ptr<Sink> makePdfSink(Out &, const SinkOptions &) { return nullptr; }

}  // namespace jwhost
