// The rows of the table of output formats.
#include "formats.h"

#include <cstdio>
#include <cstdlib>

#include "sinks/sinks.h"

namespace jwhost {

namespace {

const FormatInfo kFormats[] = {
    {"text", {"txt", nullptr, nullptr}, ".txt", "text/plain; charset=utf-8",
     "plain text in UTF-8, a line per paragraph", makeTextSink},
    {"markdown", {"md", nullptr, nullptr}, ".md", "text/markdown; charset=utf-8",
     "Markdown for CommonMark and GFM readers (cmark, GitHub)", makeMarkdownSink},
    {"pandoc-markdown", {"pandoc", nullptr, nullptr}, ".md", "text/markdown; charset=utf-8",
     "Markdown in pandoc's dialect (pandoc to DOCX, ODT, PDF)", makePandocMarkdownSink},
    {"html", {"htm", nullptr, nullptr}, ".html", "text/html; charset=utf-8",
     "one standalone HTML5 page with its styles", makeHtmlSink},
    {"rtf", {nullptr, nullptr, nullptr}, ".rtf", "application/rtf",
     "Rich Text Format, for word processors", makeRtfSink},
    {"docx", {nullptr, nullptr, nullptr}, ".docx",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     "Word document (WordprocessingML), with named paragraph styles", makeDocxSink},
    {"odt", {nullptr, nullptr, nullptr}, ".odt", "application/vnd.oasis.opendocument.text",
     "OpenDocument text, with named paragraph styles", makeOdtSink},
    {"json", {nullptr, nullptr, nullptr}, ".json", "application/json",
     "paragraphs and runs as JSON (docs/json-output.md)", makeJsonSink},
    {"trace", {nullptr, nullptr, nullptr}, ".trace", "text/plain; charset=utf-8",
     "one line per output call of the filter, for debugging", makeTraceSink},
};

}  // namespace

std::span<const FormatInfo> formats() { return kFormats; }

Format findFormat(std::string_view name) {
    for (const FormatInfo &f : kFormats) {
        if (name == f.name) return &f;
        for (const char *alias : f.aliases)
            if (alias && name == alias) return &f;
    }
    return nullptr;
}

Format formatNamed(std::string_view name) {
    Format f = findFormat(name);
    if (!f) {
        std::fprintf(stderr, "jwhost: no output format named \"%.*s\"\n", static_cast<int>(name.size()),
                     name.data());
        std::abort();
    }
    return f;
}

std::string formatNames() {
    std::string s;
    for (const FormatInfo &f : kFormats) {
        if (!s.empty()) s += ", ";
        s += f.name;
    }
    return s;
}

std::string formatHelp() {
    std::string s;
    for (const FormatInfo &f : kFormats) {
        std::string names = f.name;
        for (const char *alias : f.aliases)
            if (alias) names += std::string(", ") + alias;
        char line[256];
        std::snprintf(line, sizeof line, "  %-16s %-7s %s\n", names.c_str(), f.extension, f.description);
        s += line;
    }
    return s;
}

std::unique_ptr<Sink> makeSink(Format f, Out &out, const SinkOptions &options) { return f->make(out, options); }

std::unique_ptr<Sink> makeSink(Format f, Out &out, const CodePage &cp, const std::string &title) {
    return f->make(out, SinkOptions{cp, title});
}

}  // namespace jwhost
