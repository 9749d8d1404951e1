// codepages: writes codepage_tables.inc, the code pages of the WebAssembly build,
// with the native host's own CodePage over this machine's iconv (glibc's), so that
// the WebAssembly build reads every byte as jwconvert does. The C library of
// emscripten has an iconv of its own, but it lacks CP852 and CP865 among others.
//
//   codepages OUT.inc
//
// Each name below is one iconv knows; names whose tables are equal share one table.
// Encodings of several bytes a character are listed so that they are refused with
// jwconvert's own reason.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "encoding.h"

namespace {

const char *const kNames[] = {
    // DOS
    "CP437", "IBM437", "437", "CP737", "CP775", "IBM775", "CP850", "IBM850", "850", "CP852", "IBM852", "852",
    "CP855", "IBM855", "855", "CP857", "IBM857", "857", "CP858", "IBM858", "858", "CP860", "IBM860", "860",
    "CP861", "IBM861", "861", "CP862", "IBM862", "862", "CP863", "IBM863", "863", "CP864", "IBM864", "864",
    "CP865", "IBM865", "865", "CP866", "IBM866", "866", "CP869", "IBM869", "869", "CP874", "IBM874", "874",
    // Windows
    "CP1250", "WINDOWS-1250", "CP1251", "WINDOWS-1251", "CP1252", "WINDOWS-1252", "CP1253", "WINDOWS-1253",
    "CP1254", "WINDOWS-1254", "CP1255", "WINDOWS-1255", "CP1256", "WINDOWS-1256", "CP1257", "WINDOWS-1257",
    "CP1258", "WINDOWS-1258",
    // ISO
    "ISO-8859-1", "ISO8859-1", "LATIN1", "ISO-8859-2", "ISO8859-2", "LATIN2", "ISO-8859-3", "ISO8859-3", "LATIN3",
    "ISO-8859-4", "ISO8859-4", "LATIN4", "ISO-8859-5", "ISO8859-5", "ISO-8859-6", "ISO8859-6", "ISO-8859-7",
    "ISO8859-7", "ISO-8859-8", "ISO8859-8", "ISO-8859-9", "ISO8859-9", "LATIN5", "ISO-8859-10", "ISO8859-10",
    "LATIN6", "ISO-8859-11", "ISO8859-11", "ISO-8859-13", "ISO8859-13", "LATIN7", "ISO-8859-14", "ISO8859-14",
    "LATIN8", "ISO-8859-15", "ISO8859-15", "LATIN-9", "LATIN9", "ISO-8859-16", "ISO8859-16", "LATIN10",
    // others
    "KOI8-R", "KOI8-U", "MACINTOSH", "MAC", "ASCII", "US-ASCII",
    // refused
    "UTF-8", "UTF8", "UTF-16", "UTF-16LE", "UTF-16BE", "UTF-32", "UCS-2", "SHIFT_JIS", "EUC-JP", "GB18030", "BIG5",
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: codepages OUT.inc\n");
        return 2;
    }
    std::map<std::vector<uint32_t>, int> tables;  // a table's contents -> its number
    std::string defs, rows;
    for (const char *name : kNames) {
        std::vector<uint32_t> chars;
        try {
            jwhost::CodePage cp(name);
            for (int b = 0; b < 256; ++b) {
                const jwhost::CodeChar &c = cp[static_cast<uint8_t>(b)];
                chars.insert(chars.end(), {c.cpCount, c.cp[0], c.cpCount > 1 ? c.cp[1] : 0});
            }
        } catch (const jwhost::EncodingError &e) {
            if (std::string(e.what()).find("not a single-byte") == std::string::npos) {
                std::fprintf(stderr, "codepages: %s: %s\n", name, e.what());
                return 1;
            }
            rows += "    {\"" + std::string(name) + "\", nullptr},\n";
            continue;
        }
        auto [it, added] = tables.emplace(chars, static_cast<int>(tables.size()));
        if (added) {
            defs += "const uint32_t kTable" + std::to_string(it->second) + "[256][3] = {";
            for (size_t i = 0; i < chars.size(); i += 3)
                defs += (i % 24 == 0 ? "\n    " : " ") + std::string("{") + std::to_string(chars[i]) + ", " +
                        std::to_string(chars[i + 1]) + ", " + std::to_string(chars[i + 2]) + "},";
            defs += "\n};\n";
        }
        rows += "    {\"" + std::string(name) + "\", kTable" + std::to_string(it->second) + "},\n";
    }
    std::FILE *out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "// Written by web/wasm/codepages.cpp from this machine's iconv: do not edit.\n"
                 "// Each byte: {code points (1 or 2), first, second}.\n"
                 "#include <cstdint>\n\nnamespace {\n\n"
                 "struct CodePageTable {\n    const char *name;\n    const uint32_t (*chars)[3];  // null: not a "
                 "single-byte code page\n};\n\n%s\nconst CodePageTable kCodePageTables[] = {\n%s};\n\n}  // namespace\n",
                 defs.c_str(), rows.c_str());
    return std::fclose(out) == 0 ? 0 : 1;
}
