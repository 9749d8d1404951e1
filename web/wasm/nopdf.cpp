// The PDF row of the table of formats in the WebAssembly build, which has no
// processes to run LibreOffice in: no sink is made (api.cpp refuses the format
// before it asks for one, naming why).
#include "sinks/sinks.h"

namespace jwhost {

std::unique_ptr<Sink> makePdfSink(Out &, const SinkOptions &) { return nullptr; }

}  // namespace jwhost
