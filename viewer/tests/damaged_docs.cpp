// jwview-damaged: writes a description as a document once with each kind of
// damage the writer makes, the damage in the middle of the content chain, for
// the viewer's terminal tests.
//
//   jwview-damaged DESCRIPTION.json OUTDIR     writes OUTDIR/<kind>.jw for each kind
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jwwriter.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: jwview-damaged DESCRIPTION.json OUTDIR\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream json;
    json << in.rdbuf();
    try {
        jwwriter::Document doc = jwwriter::fromJson(json.str());
        jwwriter::Layout layout = jwwriter::build(doc);
        std::vector<uint8_t> whole = jwwriter::encode(layout);
        // The content blocks after the index, in file order: the damage goes to the one
        // two thirds along, so that the paragraphs before it can be read.
        std::vector<uint32_t> content;
        for (uint32_t i = 0; i < layout.blocks.size(); ++i)
            if (layout.blocks[i].type == doc.contentType && layout.blocks[i].seq > 1) content.push_back(i);
        if (content.size() < 3) {
            std::fprintf(stderr, "jwview-damaged: %s has too few content blocks\n", argv[1]);
            return 1;
        }
        uint32_t block = content[content.size() * 2 / 3];
        uint32_t textEntries = static_cast<uint32_t>((content.size() + 1) / 2);
        using K = jwwriter::DamageKind;
        struct Kind {
            const char *name;
            jwwriter::Damage damage;
        };
        const Kind kinds[] = {
            {"truncate", {K::Truncate, 0, 0, static_cast<uint32_t>(whole.size() * 2 / 3)}},
            {"link-elsewhere", {K::LinkElsewhere, block, 0, static_cast<uint32_t>(whole.size() / 3)}},
            {"link-cycle", {K::LinkCycle, block, content.front(), 0}},
            {"missing-block", {K::MissingBlock, block, 0, 0}},
            {"index-missing-block", {K::IndexMissingBlock, textEntries * 2 / 3, 0, 0}},
            {"wrong-magic", {K::WrongMagic, block, 0, 0}},
            {"token-count", {K::TokenCountTooLarge, 0, 0, 100}},
        };
        for (const Kind &k : kinds) {
            std::vector<uint8_t> bytes = jwwriter::encodeDamaged(layout, k.damage);
            std::string path = std::string(argv[2]) + "/" + k.name + ".jw";
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "jwview-damaged: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    } catch (const jwwriter::Error &e) {
        std::fprintf(stderr, "jwview-damaged: %s\n", e.what());
        return 1;
    }
    return 0;
}
