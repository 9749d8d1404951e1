// Scripted output calls for the sink tests: lines in the trace format
// ("SOChar 72", "SOBreak 1 0", "SOFontEntry 0 0x1000 \"Courier\""), plus
// "text ABC" for one SOChar per byte. \xHH stands for a byte anywhere.
#ifndef JW_TESTS_HOST_SCRIPT_H
#define JW_TESTS_HOST_SCRIPT_H

#include <string>
#include <vector>

#include "sink.h"

namespace hosttest {

// Feeds every line of script to sink; returns the SOBreak answers in order.
std::vector<int32_t> feed(jwhost::Sink &sink, const std::string &script);

// Runs script through a sink of format f (code page CP437) and returns the output.
std::string render(jwhost::Format f, const std::string &script, const std::string &encoding = "CP437");

// A complete small document: the section start, the font table, the state a
// read call sends, then body (paragraphs and breaks), then the final break.
std::string document(const std::string &body);

}  // namespace hosttest

#endif
