// jwpy-testdocs: writes the documents the Python tests read, made by the writer:
//   jwpy-testdocs damaged DIR      one document per kind of damage the writer makes, named after it
//   jwpy-testdocs good DIR N       N good documents of every version, each with its own text
//   jwpy-testdocs bomb FILE        a document of 1.4 KiB the filter reads for minutes
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "docs.h"
#include "jwwriter.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void save(const fs::path &path, const Bytes &b) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!out) {
        std::fprintf(stderr, "jwpy-testdocs: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void damaged(const fs::path &dir) {
    using jwwriter::DamageKind;
    const jwwriter::Layout layout = jwwriter::build(fuzzdocs::sample(2));
    const uint32_t last = static_cast<uint32_t>(layout.blocks.size() - 1);
    const struct {
        const char *name;
        jwwriter::Damage damage;
    } kinds[] = {
        {"truncated", {DamageKind::Truncate, 0, 0, 500}},
        {"link-elsewhere", {DamageKind::LinkElsewhere, 2, 0, 100}},
        {"link-cycle", {DamageKind::LinkCycle, last, 1, 0}},
        {"missing-block", {DamageKind::MissingBlock, last - 1, 0, 0}},
        {"index-missing-block", {DamageKind::IndexMissingBlock, 1, 0, 0}},
        {"wrong-magic", {DamageKind::WrongMagic, 0, 0, 0}},
        {"token-count", {DamageKind::TokenCountTooLarge, 0, 0, 5}},
    };
    for (const auto &k : kinds) save(dir / (std::string(k.name) + ".jw"), jwwriter::encodeDamaged(layout, k.damage));
}

void good(const fs::path &dir, int n) {
    for (int i = 0; i < n; ++i) {
        jwwriter::Document d = fuzzdocs::sample(static_cast<uint8_t>(i % 9));
        jwwriter::Run r;
        r.text = "Document number " + std::to_string(i) + ".";
        d.paragraphs.back().content.push_back(r);
        char name[32];
        std::snprintf(name, sizeof name, "doc%04d.jw", i);
        save(dir / name, jwwriter::write(d));
    }
}

}  // namespace

int main(int argc, char **argv) {
    const std::string what = argc > 2 ? argv[1] : "";
    try {
        if (what == "damaged" && argc == 3) damaged(argv[2]);
        else if (what == "good" && argc == 4) good(argv[2], std::atoi(argv[3]));
        else if (what == "bomb" && argc == 3) save(argv[2], fuzzdocs::runLengthBomb());
        else {
            std::fprintf(stderr, "usage: jwpy-testdocs damaged DIR | good DIR N | bomb FILE\n");
            return 2;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "jwpy-testdocs: %s\n", e.what());
        return 1;
    }
    return 0;
}
