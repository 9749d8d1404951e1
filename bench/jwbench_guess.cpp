// jwbench-guess: what -e auto's choice of a code page costs beside the conversion it
// comes before, both in this process on the same document, each the median of its
// runs: the choice (the text sampled through the filter and scored) and a conversion
// to text with the code page given, written to memory.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "convert.h"
#include "formats.h"
#include "sample.h"

namespace {

template <typename F>
double medianSeconds(int runs, F f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Times -e auto's choice of a code page against a conversion to text"};
    std::string module, file;
    int runs = 21;
    app.add_option("-m,--module", module, "the filter module (libjwfilter.so)")->required();
    app.add_option("--runs", runs, "runs of each")->check(CLI::Range(1, 10000));
    app.add_option("file", file, "the document")->required();
    CLI11_PARSE(app, argc, argv);

    jwhost::Module m(module);
    std::unique_ptr<jwhost::HostFile> f = jwhost::openHostFile(file);
    if (!f) {
        std::fprintf(stderr, "%s: cannot open\n", file.c_str());
        return 1;
    }
    jwhost::CodePageGuess g;
    double choice = medianSeconds(runs, [&] { g = jwhost::inferDocumentCodePage(m, *f); });
    const jwhost::CodePage &cp = jwhost::sharedCodePage(g.name);
    double conversion = medianSeconds(runs, [&] {
        std::string text;
        jwhost::Out out(&text);
        auto sink = jwhost::makeSink(jwhost::formatNamed("text"), out, cp, file);
        f->pos = 0;
        jwhost::convertDocument(m, *f, *sink);
    });
    // Seconds of each, and the code page chosen.
    std::printf("%.9f %.9f %s\n", choice, conversion, g.name.c_str());
    return 0;
}
