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
// Writes cp in UTF-8: asIs's form when given (the code page's own, for one code point).
inline void putUtf8(Out &out, uint32_t cp, const CodeChar *asIs = nullptr) {
    if (asIs) {
        out.put(asIs->text());
        return;
    }
    char tmp[4];
    out.put(std::string_view(tmp, static_cast<size_t>(CodePage::utf8(cp, tmp))));
}

}  // namespace jwhost

#endif
