// Picking a sink by format, and helpers the formats share.
#include "sinks/sinks.h"

namespace jwhost {

// Maps a format to its sink, handing the title only to HTML and JSON, and prints twip lengths as
// decimal points.
std::unique_ptr<Sink> makeSink(Format f, Out &out, const CodePage &cp, const std::string &title) {
    switch (f) {
    case Format::Text: return makeTextSink(out, cp);
    case Format::Markdown: return makeMarkdownSink(out, cp);
    case Format::Html: return makeHtmlSink(out, cp, title);
    case Format::Rtf: return makeRtfSink(out, cp);
    case Format::Json: return makeJsonSink(out, cp, title);
    case Format::Trace: return makeTraceSink(out);
    }
    return makeTextSink(out, cp);
}

void putPoints(Out &out, int64_t twips) {
    // The sign goes out separately because -10 / 20 is 0, which would lose it.
    if (twips < 0) {
        out.put('-');
        twips = -twips;
    }
    out.putInt(twips / 20);
    // At most 95, so two digits are exact: 25 twips give 1.25pt, 30 give 1.5pt.
    int64_t frac = (twips % 20) * 5;  // hundredths of a point
    if (frac) {
        out.put('.');
        out.put(static_cast<char>('0' + frac / 10));
        if (frac % 10) out.put(static_cast<char>('0' + frac % 10));
    }
    out.put("pt");
}

}  // namespace jwhost
