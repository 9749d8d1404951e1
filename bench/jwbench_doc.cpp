// jwbench-doc: writes the benchmarks' documents to files, for the
// command-line benchmarks.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "benchlib.h"

// Turns the command line into a DocShape, has make_document build the whole file in memory and
// writes it out in one piece; options left out keep DocShape's defaults.
int main(int argc, char **argv) {
    CLI::App app{"Writes a benchmark document"};
    std::string out;
    jwbench::DocShape shape;
    app.add_option("output", out, "the file to write")->required();
    app.add_option("--chars", shape.chars, "characters of text, about");
    app.add_option("--block-size", shape.textBlockSize, "characters per text block");
    app.add_option("--seed", shape.seed, "seed of the text");
    CLI11_PARSE(app, argc, argv);

    jwbench::BenchDoc doc = jwbench::make_document(shape);
    std::FILE *f = std::fopen(out.c_str(), "wb");
    // fclose is checked too, since buffered bytes may fail to reach the disk only then.
    if (!f || std::fwrite(doc.bytes.data(), 1, doc.bytes.size(), f) != doc.bytes.size() || std::fclose(f) != 0) {
        std::perror(out.c_str());
        return 1;
    }
    // The real character count, as --chars is only approximate.
    std::printf("%llu\n", static_cast<unsigned long long>(doc.textChars));
    return 0;
}
