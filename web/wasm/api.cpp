// The entries of the WebAssembly module, for the JavaScript package (web/package):
// the filter linked in, the host's table of formats and its sinks, and --info,
// over documents held in memory. One call at a time: each result stays in this
// module until the next call or jw_release().
//
// Every entry takes and gives plain C values: bytes at an address of the module's
// memory with their length, and NUL-terminated UTF-8 strings.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codepages/sample.h"
#include "convert.h"
#include "docinfo.h"
#include "encoding.h"
#include "files.h"
#include "formats.h"
#include "loader.h"
#include "names.h"
#include "sink.h"
#include "utf16.h"


using namespace jwhost;
using json = nlohmann::json;

namespace {

const Module &module() {
    static const Module linked(&VwGetRtns, "jwfilter (linked)", &VwSetSalvage);
    return linked;
}

// The last call's result.
struct Result {
    std::string status;   // "converted", "read-in-part", "not-readable", "usage", ...
    std::string reason;   // why it failed, or why the document was read only in part
    std::string output;   // the converted output, the --info report, the formats
    std::string codePage; // JSON: the code page read in and how it was chosen
    std::string damage;   // JSON: {salvaged, suspect_text} as the Python package gives them
    std::unique_ptr<char16_t[]> utf16;  // the output as UTF-16, when jw_output_utf16() made it
} last;

// What salvage met and the suspect text, with the Python package's keys (null: none).
json damageObject(const ConvertResult &r) {
    json salvaged = nullptr, suspect = nullptr;
    if (r.salvage.salvaged)
        salvaged = {{"text_blocks", r.salvage.textBlocks}, {"text_blocks_found", r.salvage.textFound},
                    {"missing_marks", r.salvage.marks}};
    if (r.suspect.bytes) suspect = {{"bytes", r.suspect.bytes}, {"places", r.suspect.places}, {"offsets", r.suspect.at}};
    return {{"salvaged", salvaged}, {"suspect_text", suspect}};
}

// The code page of the document in file: the one named by encoding, or for "auto" the
// one jwconvert would choose, with the choice in last.codePage.
const CodePage &codePageFor(const std::string &encoding, HostFile &file, CodePageGuess &choice) {
    choice = isAutoEncoding(encoding) ? inferDocumentCodePage(module(), file) : givenCodePage(encoding);
    const CodePage &cp = sharedCodePage(choice.name);
    last.codePage = json{{"name", choice.name}, {"basis", basisName(choice.basis)}, {"confidence", choice.confidence},
                         {"language", choice.language.empty() ? json(nullptr) : json(choice.language)}}
                        .dump();
    return cp;
}

void fail(const char *status, std::string reason) {
    last.status = status;
    last.reason = std::move(reason);
    last.output.clear();
    last.codePage.clear();
    last.damage.clear();
}

// The font names as text: each byte through the code page.
std::string decode(const std::string &bytes, const CodePage &cp) {
    std::string s;
    for (unsigned char b : bytes) s.append(cp[b].text());
    return s;
}

// What jwconvert --info reports, with the keys of the Python package's Document.info.
json infoObject(const DocInfo &info, const CodePage &cp) {
    json d;
    d["version"] = info.version;
    d["block_area_start"] = info.blockAreaStart;
    d["extension"] = info.extension;
    d["blocks"] = info.blocks.size();
    d["chain_end"] = info.chainEnd.empty() ? json(nullptr) : json(info.chainEnd);
    d["page_width"] = info.haveDocValues ? json(info.pageWidth) : json(nullptr);
    d["left_margin"] = info.haveDocValues ? json(info.leftMargin) : json(nullptr);
    d["right_margin"] = info.haveDocValues ? json(info.rightMargin) : json(nullptr);
    d["default_tab"] = info.haveDocValues && info.defaultTab ? json(info.defaultTab) : json(nullptr);
    if (info.haveFontTable) {
        json fonts = json::array();
        for (const DocFont &f : info.fonts) fonts.push_back({{"name", decode(f.name, cp)}, {"family", f.family}});
        d["fonts"] = fonts;
    } else {
        d["fonts"] = nullptr;
    }
    d["fonts_announced"] = info.fontCount;
    d["default_font"] = info.fontHeader ? json(info.defaultFont) : json(nullptr);
    d["text_blocks"] = info.haveContentIndex ? json(info.textBlockCount) : json(nullptr);
    d["token_blocks"] = info.haveContentIndex ? json(info.tokenBlockCount) : json(nullptr);
    d["styles_defined"] = info.stylesDefined;
    json used = json::object();
    for (const auto &[style, count] : info.stylesUsed) used[std::to_string(style)] = count;
    d["styles_used"] = used;
    return d;
}

}  // namespace

extern "C" {

// Converts the n bytes at data into format, its characters read in encoding (a code
// page, or "auto" to choose one as jwconvert does), what a damaged document still
// holds when salvage is 1; the document's modification time (seconds since 1970, -1
// unknown) and jwconvert's --fields (empty: the default) for the office formats; 0
// when there is an output (converted, read in part,
// salvaged, with suspect text), else 1. jw_status, jw_reason, jw_output,
// jw_code_page and jw_damage give the result.
EMSCRIPTEN_KEEPALIVE int jw_convert(const uint8_t *data, size_t n, const char *format, const char *encoding,
                                    const char *title, double maxOutput, int salvage, double modified,
                                    const char *fields) {
    Format f = findFormat(format);
    if (!f) {
        fail("usage", std::string("unknown format \"") + format + "\" (" + formatNames() + ")");
        return 1;
    }
    if (f->program) {
        fail("usage", std::string("the format ") + f->name + " needs " + f->program +
                          " (LibreOffice), which a browser or Node does not have: convert to odt or docx instead");
        return 1;
    }
    try {
        std::unique_ptr<HostFile> in = memoryHostFile(std::vector<uint8_t>(data, data + n), title);
        CodePageGuess choice;
        const CodePage &cp = codePageFor(encoding, *in, choice);
        last.output.clear();
        // Room for about twice the document (the text formats' outputs are about its size)
        // at once, instead of copies of the output each time it doubles.
        uint64_t room = std::min<uint64_t>(uint64_t{n} * 2 + 65536, maxOutput > 0 ? static_cast<uint64_t>(maxOutput) : UINT64_MAX);
        last.output.reserve(static_cast<size_t>(std::min<uint64_t>(room, uint64_t{1} << 30)));
        ConvertResult result;
        {
            Out out(&last.output);
            out.limit(static_cast<uint64_t>(maxOutput));
            // As jwconvert: the JSON output says how a code page it chose was chosen.
            SinkOptions options{cp, title, 0, false, isAutoEncoding(encoding) ? &choice : nullptr};
            // Where the copy comes from, for the office formats' metadata, as jwconvert has it.
            if (*title) options.provenance.source = utf8Name(title);
            if (modified >= 0) options.provenance.sourceTime = static_cast<int64_t>(modified);
            if (std::string why; !setFieldPolicy(options, fields, why)) {
                fail("usage", why);
                return 1;
            }
            std::unique_ptr<Sink> sink = makeSink(f, out, options);
            result = convertDocument(module(), *in, *sink, {salvage != 0});
        }
        last.status = statusName(result.status);
        last.reason = result.reason;
        if (!writtenStatus(result.status)) {
            last.output.clear();
            last.codePage.clear();
            return 1;
        }
        last.damage = damageObject(result).dump();
        return 0;
    } catch (const EncodingError &e) {
        fail("usage", e.what());
    } catch (const std::bad_alloc &) {
        fail("failed", "out of memory");
    } catch (const std::exception &e) {
        fail("failed", e.what());
    }
    return 1;
}

// What jwconvert --info reports about the n bytes at data, as JSON in jw_output, with
// the code page (encoding, encoding_choice), whether the filter reads it (readable,
// reason) and what it holds (paragraphs, characters, runs); 1 with the reason when
// even the header cannot be read.
EMSCRIPTEN_KEEPALIVE int jw_info(const uint8_t *data, size_t n, const char *encoding, int salvage) {
    try {
        std::vector<uint8_t> bytes(data, data + n);
        DocInfo info;
        std::string error;
        if (!readDocInfo(module(), bytes, info, error)) {
            fail("not-readable", error);
            return 1;
        }
        std::unique_ptr<HostFile> in = memoryHostFile(std::move(bytes));
        CodePageGuess choice;
        const CodePage &cp = codePageFor(encoding, *in, choice);
        // The code page as the Python package's Document.info gives it.
        json d = infoObject(info, cp);
        d["encoding"] = choice.name;
        d["encoding_choice"] = {{"basis", basisName(choice.basis)}, {"confidence", choice.confidence},
                                {"language", choice.language.empty() ? json(nullptr) : json(choice.language)}};
        // Whether the filter reads it, and what it sends, counted without an output.
        std::string none;
        Out out(&none);
        CountingSink counter(out, cp);
        ConvertResult result = convertDocument(module(), *in, counter, {salvage != 0});
        bool whole = result.status == Status::Converted, part = writtenStatus(result.status) && !whole;
        d["readable"] = whole ? json(true) : part ? json(readableName(result.status)) : json(false);
        d["reason"] = whole ? json(nullptr) : json(result.reason);
        d.update(part ? damageObject(result) : json{{"salvaged", nullptr}, {"suspect_text", nullptr}});
        d["paragraphs"] = whole || part ? json(counter.paragraphs()) : json(nullptr);
        d["characters"] = whole || part ? json(counter.characters) : json(nullptr);
        d["runs"] = whole || part ? json(counter.runs) : json(nullptr);
        last.status = "converted";
        last.reason.clear();
        last.output = d.dump();
        return 0;
    } catch (const EncodingError &e) {
        fail("usage", e.what());
    } catch (const std::bad_alloc &) {
        fail("failed", "out of memory");
    }
    return 1;
}

// The n bytes at data as text in the code page encoding, each byte read as a
// document's text reads it, in jw_output: names that DOS programs wrote (a zip's
// member names without the flag that says UTF-8 are CP437) shown as they were meant.
EMSCRIPTEN_KEEPALIVE int jw_decode(const uint8_t *data, size_t n, const char *encoding) {
    if (isAutoEncoding(encoding)) {
        fail("usage", "bytes are decoded in a code page that is named, not \"auto\"");
        return 1;
    }
    try {
        const CodePage &cp = sharedCodePage(givenCodePage(encoding).name);
        last.output = decode(std::string(reinterpret_cast<const char *>(data), n), cp);
        last.status = "converted";
        last.reason.clear();
        last.codePage.clear();
        last.damage.clear();
        return 0;
    } catch (const EncodingError &e) {
        fail("usage", e.what());
    } catch (const std::bad_alloc &) {
        fail("failed", "out of memory");
    }
    return 1;
}

// The table of formats as JSON in jw_output: [{name, aliases, extension, mediaType,
// description, available}], in the order jwconvert --help lists them.
EMSCRIPTEN_KEEPALIVE int jw_formats() {
    json rows = json::array();
    for (const FormatInfo &f : formats()) {
        json aliases = json::array();
        for (const char *a : f.aliases)
            if (a) aliases.push_back(a);
        rows.push_back({{"name", f.name}, {"aliases", aliases}, {"extension", f.extension},
                        {"mediaType", f.mediaType}, {"description", f.description},
                        {"available", f.program == nullptr}});
    }
    last.status = "converted";
    last.reason.clear();
    last.output = rows.dump();
    return 0;
}

// The code pages known here, "CP437, CP737, ...", in jw_output.
EMSCRIPTEN_KEEPALIVE int jw_encodings() {
    last.status = "converted";
    last.reason.clear();
    last.output = CodePage::tableNames();
    return 0;
}

// Whether the first n bytes of a file (22 are enough) can begin a document.
EMSCRIPTEN_KEEPALIVE int jw_looks_like_document(const uint8_t *head, size_t n) {
    return headerFault(module(), head, n).empty() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char *jw_status() { return last.status.c_str(); }
EMSCRIPTEN_KEEPALIVE const char *jw_reason() { return last.reason.c_str(); }
EMSCRIPTEN_KEEPALIVE const char *jw_output() { return last.output.data(); }
EMSCRIPTEN_KEEPALIVE const char *jw_code_page() { return last.codePage.c_str(); }
EMSCRIPTEN_KEEPALIVE const char *jw_damage() { return last.damage.c_str(); }
EMSCRIPTEN_KEEPALIVE size_t jw_output_size() { return last.output.size(); }
// The output as UTF-16 at jw_utf16(), for a host that makes its strings fastest from
// that: its length in units, or SIZE_MAX when the output is not well-formed UTF-8 or
// there is no room for the copy (the host then decodes the UTF-8 itself).
EMSCRIPTEN_KEEPALIVE size_t jw_output_utf16() {
    const std::string &o = last.output;
    last.utf16.reset(new (std::nothrow) char16_t[std::max<size_t>(o.size(), 1)]);
    if (!last.utf16) return SIZE_MAX;
    return jwweb::utf8ToUtf16(reinterpret_cast<const uint8_t *>(o.data()), o.size(), last.utf16.get());
}
EMSCRIPTEN_KEEPALIVE const char16_t *jw_utf16() { return last.utf16.get(); }
// Gives back the memory of the last result.
EMSCRIPTEN_KEEPALIVE void jw_release() {
    std::string().swap(last.output);
    last.utf16.reset();
}

EMSCRIPTEN_KEEPALIVE const char *jw_version() { return JW_VERSION; }
EMSCRIPTEN_KEEPALIVE const char *jw_build_date() {
    static const std::string date = module().buildDate();
    return date.c_str();
}

}  // extern "C"
