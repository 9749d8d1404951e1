// The office plugin's entries: libjwoffice.so holds the office formats (DOCX,
// ODT, PDF) with libzip and libxml2 linked as usual, so that only a conversion to
// one of them loads those libraries (and ICU and libcrypto behind them); the
// host finds these entries by name after one dlopen (sinks/officeload.cpp).
#include "sinks/officeplugin.h"

#include <cstring>

#include "sinks/pdfserver.h"
#include "sinks/sinks.h"

extern "C" __attribute__((visibility("default"))) jwhost::Sink *JW_OFFICE_ENTRY(const char *version, const char *format,
                                                                               jwhost::Out &out,
                                                                               const jwhost::SinkOptions &options) {
    // A plugin of another build may lay the host's records out otherwise: refused.
    if (std::strcmp(version, JW_OFFICE_VERSION) != 0) return nullptr;
    std::unique_ptr<jwhost::Sink> sink;
    if (std::strcmp(format, "docx") == 0) sink = jwhost::makeDocxSink(out, options);
    else if (std::strcmp(format, "odt") == 0) sink = jwhost::makeOdtSink(out, options);
    else if (std::strcmp(format, "pdf") == 0) sink = jwhost::makePdfSink(out, options);
    return sink.release();
}

extern "C" __attribute__((visibility("default"))) void JW_OFFICE_END() { jwhost::office::endOfficeServers(); }
