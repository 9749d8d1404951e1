// Constructors of the format sinks; makeSink (sink.h) picks one.
#ifndef JW_HOST_SINKS_SINKS_H
#define JW_HOST_SINKS_SINKS_H

#include <memory>
#include <string>

#include "sink.h"

namespace jwhost {

std::unique_ptr<Sink> makeTextSink(Out &out, const CodePage &cp);
std::unique_ptr<Sink> makeMarkdownSink(Out &out, const CodePage &cp);
std::unique_ptr<Sink> makeHtmlSink(Out &out, const CodePage &cp, const std::string &title);
std::unique_ptr<Sink> makeRtfSink(Out &out, const CodePage &cp);
std::unique_ptr<Sink> makeJsonSink(Out &out, const CodePage &cp, const std::string &source);
std::unique_ptr<Sink> makeTraceSink(Out &out);

// Writes twips as points, e.g. 1440 as "72pt" and 30 as "1.5pt".
void putPoints(Out &out, int64_t twips);

}  // namespace jwhost

#endif
