// Constructors of the format sinks (rows of the table in formats.cpp), and
// helpers the formats share.
#ifndef JW_HOST_SINKS_SINKS_H
#define JW_HOST_SINKS_SINKS_H

#include <memory>
#include <string>
#include <vector>

#include "formats.h"
#include "sink.h"

namespace jwhost {

// The sinks of the formats, one per row of the table in formats.cpp.
std::unique_ptr<Sink> makeTextSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> makeMarkdownSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> makePandocMarkdownSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> makeHtmlSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> makeRtfSink(Out &out, const SinkOptions &options);
// The office formats' rows: their sinks come from the office plugin, loaded by the
// first of them (sinks/officeload.cpp); in the plugin, the make functions below.
std::unique_ptr<Sink> loadDocxSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> loadOdtSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> loadPdfSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> loadPdfaSink(Out &out, const SinkOptions &options);  // the PDF sink writing PDF/A-2b
// Why the office plugin cannot be loaded; empty when it can (loads it).
const std::string &officePluginMissing();
std::unique_ptr<Sink> makeDocxSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> makeOdtSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> makePdfSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> makePandocSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> makeJsonSink(Out &out, const SinkOptions &options);
std::unique_ptr<Sink> makeTraceSink(Out &out, const SinkOptions &options);

// The printed page, in twips. The filter reports the left margin and the right
// edge of the text; the page is US Letter (8.5 by 11 in) unless the text is wider,
// when the right margin is an inch and the page lies on its side: 8.5 in high up to
// 14 in wide (Letter or Legal), 11 in beyond (Ledger). Top and bottom margins are an inch.
struct PageLayout {
    int64_t width, height, top, right, bottom, left;
};
PageLayout pageLayout(bool haveMargins, int16_t leftMargin, int16_t rightEdge);

// The stops a paragraph's tabs go to, in rising order: its own, and in a hanging
// first line the left indent (tabs.h).
std::vector<TabStop> layoutStops(const ParaState &p);

// The height a line of text in size (half-points) needs in the clients: its font's
// ascent and descent, about 1.15 times the size. A paragraph's line spacing is a
// least height: a line with larger text grows to hold it.
inline int64_t naturalLine(int16_t size) { return int64_t{size} * 23 / 2; }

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

namespace office {

// The code point an XML document holds for cp: C0 controls become their Control
// Pictures symbol (U+2400 + cp), DEL U+2421, and surrogates, U+FFFE and U+FFFF
// become U+FFFD; every other code point stays.
uint32_t xmlCodePoint(uint32_t cp);
// The UTF-8 form of c after xmlCodePoint.
std::string xmlText(const CodeChar &c);

}  // namespace office

}  // namespace jwhost

#endif
