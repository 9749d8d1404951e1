// jwview-testdocs: the documents of the viewer's terminal tests.
//
//   jwview-testdocs damaged DESCRIPTION.json OUTDIR
//       the description once with each kind of damage the writer makes, the damage
//       in the middle of the content chain: OUTDIR/<kind>.jw
//   jwview-testdocs large MEGABYTES FILE
//       a document of about that many megabytes of text, in paragraphs numbered
//       "Paragraph 1." on; the last one ends with the words "the very end"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jwwriter.h"

namespace {

int large(uint64_t megabytes, const char *path) {
    jwwriter::Document doc;
    jwwriter::Style body;
    body.number = 2;
    body.align = 4;
    body.firstIndent = 360;
    body.spaceAfter = 120;
    doc.styles = {body};
    doc.textBlockSize = 65536;
    static const char *kWords[] = {"archive", "letter", "ledger", "box", "page", "catalogue", "harbour", "lane",
                                   "item", "record", "folder", "index"};
    uint64_t chars = 0, n = 0, want = megabytes << 20;
    std::string text;
    while (chars < want) {
        ++n;
        text = "Paragraph " + std::to_string(n) + ".";
        for (uint64_t w = 0; w < 60 + n % 40; ++w) {
            text += ' ';
            text += kWords[(n * 7 + w * 3) % 12];
        }
        chars += text.size();
        if (chars >= want) text += " and the very end";
        jwwriter::Run run;
        run.text = text;
        doc.paragraphs.push_back({2, {run}});
    }
    std::vector<uint8_t> bytes = jwwriter::write(doc);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "jwview-testdocs: cannot write %s\n", path);
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(n));
    return 0;
}

int damaged(const char *description, const char *dir) {
    std::ifstream in(description);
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
            std::fprintf(stderr, "jwview-testdocs: %s has too few content blocks\n", description);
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
            std::string path = std::string(dir) + "/" + k.name + ".jw";
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "jwview-testdocs: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    } catch (const jwwriter::Error &e) {
        std::fprintf(stderr, "jwview-testdocs: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string what = argc > 1 ? argv[1] : "";
    if (argc == 4 && what == "damaged") return damaged(argv[2], argv[3]);
    if (argc == 4 && what == "large") return large(std::strtoull(argv[2], nullptr, 10), argv[3]);
    std::fprintf(stderr, "usage: jwview-testdocs damaged DESCRIPTION.json OUTDIR | large MEGABYTES FILE\n");
    return 2;
}
