// jwview: a terminal viewer for JustWrite and Q&A Write documents. On a
// terminal it shows the document a screen at a time; with standard output
// not a terminal it prints the laid-out text.
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "document.h"
#include "encoding.h"
#include "files.h"
#include "layout.h"
#include "loader.h"
#include "sample.h"
#include "report.h"
#include "screen.h"
#include "usage.h"

using namespace jwview;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The width of the plain output: --width, else $COLUMNS, else 80.
int plainWidth(int given) {
    if (given > 0) return given;
    if (const char *c = std::getenv("COLUMNS")) {
        int n = std::atoi(c);
        if (n > 0) return n;
    }
    return 80;
}

// Every paragraph laid out and written; false when the output could not be written.
bool printPlain(Document &doc, int width) {
    Geometry g;
    g.columns = width;
    std::string out;
    for (size_t i = 0;; ++i) {
        const Paragraph *p = doc.paragraph(i);
        if (!p) break;
        g.textWidth = doc.textWidth();
        for (const Line &l : layOut(*p, g)) {
            out += lineText(l);
            out += '\n';
        }
        if (out.size() > (1u << 16)) {
            if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return false;
            out.clear();
        }
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return false;
    return std::fflush(stdout) == 0;
}

// The code page as the status line shows it: "CP850" given, "CP865 (auto, 0.98)" chosen.
std::string statusLabel(const jwhost::CodePageGuess &g) {
    if (g.basis == jwhost::CodePageBasis::Given) return g.name;
    if (g.basis == jwhost::CodePageBasis::Ascii) return g.name + " (auto, ASCII)";
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", g.confidence);
    return g.name + " (auto, " + confidence + ")";
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    CLI::App app{"Shows a JustWrite or Q&A Write document on the terminal, a screen at a time.\n"
                 "Keys: q quit; j/k or arrows a line; space/PgDn and b/PgUp a screen; g/G or Home/End\n"
                 "the ends; N% (e.g. 50%) a share of the document; /text and ?text search forward and\n"
                 "backward without regard to case, n/N the next match. With standard output not a\n"
                 "terminal, the laid-out text is printed."};
    jwcli::setUpCommandLine(app, "jwview", JW_VERSION);
    app.footer(
        "Examples:\n"
        "  jwview LETTER.JW                  a screen at a time\n"
        "  jwview -e CP850 LETTER.JW         in the code page named, not the one chosen from the text\n"
        "  jwview --salvage CUT.JW           what a damaged document still holds\n"
        "  jwview LETTER.JW | grep fee       the laid-out text, printed\n"
        "\n"
        "Exit status: 0 shown or printed whole, 1 not readable (or printed only in part), 2 usage error.");
    std::string file, encoding = jwhost::kAutoEncoding, modulePath;
    int width = 0;
    app.add_option("file", file, "the document")->required();
    app.add_option("-e,--encoding", encoding,
                   "the document's DOS code page (any name iconv knows); auto chooses it from the text")
        ->capture_default_str();
    app.add_option("-m,--module", modulePath, "the filter module to load");
    bool salvage = false;
    app.add_flag("--salvage", salvage,
                 "read what a damaged document (cut short, sectors lost) still holds, with [\u2026 missing \u2026] "
                 "where text is lost");
    app.add_option("-w,--width", width,
                   "columns of the printed text when the output is not a terminal (default: $COLUMNS, else 80)")
        ->check(CLI::Range(1, 1000));
    if (int status = jwcli::parseCommandLine(app, argc, argv); status >= 0) return status;

    const jwhost::CodePage *cp = nullptr;  // null: chosen from the text
    try {
        if (!jwhost::isAutoEncoding(encoding)) cp = &jwhost::sharedCodePage(encoding);
    } catch (const jwhost::EncodingError &e) {
        std::fprintf(stderr, "jwview: %s\n", e.what());
        return kExitUsage;
    }
    std::unique_ptr<jwhost::Module> module;
    try {
        module = std::make_unique<jwhost::Module>(jwhost::defaultModulePath(modulePath));
    } catch (const jwhost::LoadError &e) {
        std::fprintf(stderr, "jwview: %s\n", e.what());
        return kExitFailed;
    }
    std::unique_ptr<jwhost::HostFile> in = jwhost::openHostFile(file);
    if (!in) {
        // In jwconvert's words: openHostFile refuses a folder (EISDIR) and whatever is
        // not a regular file (EINVAL: a device, FIFO or socket, which may never end).
        const int err = errno;
        std::string why = err == EISDIR   ? "cannot open: it is a folder, not a document's file"
                          : err == EINVAL ? "cannot read it: only regular files and standard input (-) are read"
                                          : std::string("cannot open: ") + std::strerror(err);
        std::fprintf(stderr, "jwview: %s\n", jwcli::oneLine(file + ": " + why).c_str());
        return kExitFailed;
    }
    jwhost::CodePageGuess choice = cp ? jwhost::givenCodePage(cp->name()) : jwhost::inferDocumentCodePage(*module, *in);
    if (!cp) cp = &jwhost::sharedCodePage(choice.name);
    Document doc(*module, std::move(in), *cp);
    doc.setSalvage(salvage);
    // The name as given: the status line shows its bytes that are no UTF-8 as \xNN.
    const std::string &name = file;
    // Refused before the terminal is touched, so that nothing needs restoring.
    if (!doc.open()) {
        // On one line, its controls escaped: a name or reason may hold anything.
        std::fprintf(stderr, "jwview: %s\n", jwcli::oneLine(file + ": " + doc.failure()).c_str());
        return kExitFailed;
    }
    if (!isatty(STDOUT_FILENO)) {
        if (!printPlain(doc, plainWidth(width))) {
            std::fprintf(stderr, "jwview: cannot write the output\n");
            return kExitFailed;
        }
        if (!doc.failure().empty()) {
            std::fprintf(stderr, "jwview: %s\n", jwcli::oneLine(file + ": " + doc.failure()).c_str());
            return kExitFailed;
        }
        return kExitOk;
    }
    return runScreen(doc, name, statusLabel(choice));
}
