// jwbench-salvage: how much of a damaged document's text salvage gives back.
// Letters of ordinary words are written with the writer in every format
// version and block layout, then damaged two ways: cut at a random length,
// and with one to three random 512-byte sectors zeroed (as a floppy loses
// them). Each damaged file is read through the filter with salvage on and
// without it. The text that survives in the file's bytes is that of every
// character whose coded bytes are all still there; the reading's characters
// must be a subsequence of the document's text (never one that is not in it),
// and the share of the surviving text they hold is the figure. Prints a
// Markdown section for bench/RESULTS.md.
// Usage: jwbench-salvage [--docs N] [--variants N] [--seed N]
// JW_SALVAGE_DEBUG=1 names each reading that is not a subsequence on standard error;
// JW_SALVAGE_DEBUG=/path also writes the last such file there (and the whole one to /path.orig).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchlib.h"
#include "jwwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Damage and the survival test both turn a sector number into file offsets with this size, so the
// two must keep using the same value.
constexpr uint32_t kSector = 512;

// Words are picked by index, so adding, removing or reordering entries changes the documents that
// a given seed produces.
const char *const kWords[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on", "not",
    "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they", "you", "were",
    "their", "one", "all", "we", "can", "her", "has", "there", "been", "if", "more", "when", "will", "would",
    "who", "so", "no", "letter", "account", "payment", "office", "meeting", "Tuesday", "March", "regards",
    "invoice", "archive", "boxes", "catalogue", "delivery", "Müller", "café", "Straße", "£", "½", "page",
    "contract", "please", "enclosed", "copy", "files", "board", "minutes", "budget", "1987", "12.50", "total",
};

// One generator serves the whole run, for letters and damage alike. An extra draw anywhere shifts
// all later documents and cuts, and std::uniform_int_distribution may give other numbers with
// another standard library even for the same seed.
struct Rng {
    std::mt19937 g;
    explicit Rng(uint32_t seed) : g(seed) {}
    // Both ends are included, and lo must not exceed hi.
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
};

// A letter: paragraphs of words in CP437, some runs bold or italic, two styles.
jwwriter::Document letter(Rng &r) {
    using namespace jwwriter;
    Document d;
    static const uint8_t versions[] = {1, 2, 3, 5, 7, 8};
    // The upper bound is the last index of the array above, so it has to follow when a version is
    // added or removed.
    d.version = versions[r.range(0, 5)];
    d.extension = r.range(0, 3) == 0;
    d.fonts = {{"Courier", 1}, {"Times Roman", 2}};
    Style body;
    body.number = 2;
    body.leftIndent = 360;
    body.tabs = {{720, 1, 0}};
    Style head;
    head.number = 3;
    head.align = 3;
    d.styles = {body, head};
    // Mostly the writer's own block sizes; some documents in small blocks, so that
    // a lost sector takes headers with it.
    if (r.range(0, 2) == 0) {
        // Both limits are drawn afresh for each such document, which is one in three because
        // range(0, 2) has three equally likely results.
        d.textBlockSize = static_cast<uint32_t>(r.range(200, 1500));
        d.tokensPerBlock = static_cast<uint32_t>(r.range(16, 200));
    }
    int paragraphs = r.range(3, 60);
    for (int p = 0; p < paragraphs; ++p) {
        Paragraph para;
        // The first paragraph takes the heading style, number 3. Of the others about three in four
        // take style 2, and the rest get 0, which neither style defined above uses.
        para.style = p == 0 ? 3 : r.range(0, 3) ? 2 : 0;
        for (int k = r.range(1, 4); k > 0; --k) {
            Run run;
            for (int w = r.range(3, 40); w > 0; --w) {
                run.text += kWords[r.range(0, sizeof kWords / sizeof *kWords - 1)];
                // About one word in thirteen is followed by a comma and five spaces, which puts
                // repeated characters into the text.
                run.text += r.range(0, 12) == 0 ? ",     " : " ";
            }
            run.bold = r.range(0, 4) == 0;
            run.italic = r.range(0, 5) == 0;
            para.content.push_back(run);
        }
        d.paragraphs.push_back(para);
    }
    // The writer takes CP437 bytes: the words above are UTF-8, so go through its JSON reader.
    return fromJson(toJson(d, "bytes"));
}

// What a reading gave: its characters and its missing-text marks.
struct Reading {
    // Stays false when the document does not open; text is then empty and counts as nothing
    // recovered.
    bool opened = false;
    std::string text;
    int marks = 0;
};

// Rebuilds the Reading's address from the two 32-bit user values that read() registered. The high
// half is shifted by 16 twice because a single shift by 32 would be undefined where uintptr_t has
// 32 bits.
void soChar(uint16_t ch, uint32_t u1, uint32_t u2) {
    Reading *r = reinterpret_cast<Reading *>(uintptr_t{u1} | uintptr_t{u2} << 16 << 16);
    r->text.push_back(static_cast<char>(ch & 0xFF));
}
// Only the missing-text mark is counted. Other special characters are dropped here and never enter
// text, so they play no part in the match.
void soSpecial(uint16_t code, uint16_t, uint32_t u1, uint32_t u2) {
    Reading *r = reinterpret_cast<Reading *>(uintptr_t{u1} | uintptr_t{u2} << 16 << 16);
    if (code == SO_SPECIAL_MISSING) ++r->marks;
}
// Asks to go on at every break but the last, so the reading runs through to the end of the
// document.
int32_t soBreak(uint16_t type, uint16_t, uint32_t, uint32_t) { return type == SO_BREAK_END ? SO_STOP : SO_CONTINUE; }

// Runs one complete reading of bytes, which must stay alive and unchanged until the Doc is freed
// because the memory file does not own them. The routines write into the local result through its
// address, and all of those calls are over before it is returned.
Reading read(const jwbench::Module &m, const Bytes &bytes, bool salvage) {
    Reading out;
    jwbench::Doc doc;
    jwbench::doc_init(&doc, m, bytes);
    uintptr_t p = reinterpret_cast<uintptr_t>(&out);
    // Splits the address for soChar and soSpecial to join again: 0x7f0012345678 is passed as
    // 0x12345678 and 0x7f00.
    m.setUser(static_cast<uint32_t>(p), static_cast<uint32_t>(p >> 16 >> 16), doc.proc);
    // The casts hide the signatures from the compiler, so each routine must have exactly the
    // parameters and result its slot is called with.
    m.setSoRtn(SO_CHAR, reinterpret_cast<SoRtn>(&soChar), doc.proc);
    m.setSoRtn(SO_SPECIALCHAR, reinterpret_cast<SoRtn>(&soSpecial), doc.proc);
    m.setSoRtn(SO_BREAK, reinterpret_cast<SoRtn>(&soBreak), doc.proc);
    // Set before the document is opened, and on the linked filter directly rather than through m.
    // That fits because main takes m from the same linked VwGetRtns.
    if (salvage) VwSetSalvage(VW_SALVAGE_ON, doc.proc);
    out.opened = jwbench::doc_start(&doc);
    if (out.opened) jwbench::doc_read_to_end(&doc);
    jwbench::doc_free(&doc);
    return out;
}

// How many characters of got a greedy match finds, in order, in whole.
size_t matched(const std::string &got, const std::string &whole) {
    // The result equals got.size() exactly when got is a subsequence of whole. A character that
    // cannot be placed uses up the rest of whole, so nothing after it counts: "acd" in "abcd"
    // gives 3, but "abxd" gives 2.
    size_t i = 0;
    for (size_t j = 0; i < got.size() && j < whole.size(); ++j)
        if (got[i] == whole[j]) ++i;
    return i;
}

// Serves both for a single variant, where the int fields are 0 or 1, and for the sums over many.
// The fields starting with plain belong to the reading without salvage.
struct Tally {
    int variants = 0, opened = 0, plainOpened = 0, notSubsequence = 0, plainNotSubsequence = 0, marked = 0;
    uint64_t surviving = 0, recovered = 0, plainRecovered = 0;
    // A new field has to be summed here too, or it stays at zero in every printed row.
    void add(const Tally &t) {
        variants += t.variants;
        opened += t.opened;
        plainOpened += t.plainOpened;
        notSubsequence += t.notSubsequence;
        plainNotSubsequence += t.plainNotSubsequence;
        marked += t.marked;
        surviving += t.surviving;
        recovered += t.recovered;
        plainRecovered += t.plainRecovered;
    }
};

// With nothing to recover the share is 100 percent, which also avoids a division by zero.
double pct(uint64_t a, uint64_t b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 100.0; }

void row(const char *what, const Tally &t) {
    // The values must keep the order of the column headings that main prints.
    std::printf("| %s | %d | %d | %d | %llu | %llu | **%.1f %%** | %d | %.1f %% | %d |\n", what, t.variants, t.opened,
                t.marked, static_cast<unsigned long long>(t.surviving), static_cast<unsigned long long>(t.recovered),
                pct(t.recovered, t.surviving), t.notSubsequence, pct(t.plainRecovered, t.surviving),
                t.plainNotSubsequence);
}

}  // namespace

// Returns 0 when both goals in the closing table are met, 1 when one is missed and 2 for an
// unknown option.
int main(int argc, char **argv) {
    int docs = 200, variants = 10;
    uint32_t seed = 25;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--docs")) docs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--variants")) variants = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed")) seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else {
            std::fprintf(stderr, "usage: jwbench-salvage [--docs N] [--variants N] [--seed N]\n");
            return 2;
        }
    }
    const jwbench::Module m = jwbench::module_from(&VwGetRtns);
    Rng r(seed);
    Tally cut, zeroed;
    uint64_t bytes = 0;
    for (int n = 0; n < docs; ++n) {
        jwwriter::Layout layout = jwwriter::build(letter(r));
        jwwriter::Placement where;
        // encode fills where, which textPlaces needs on the next lines, so this order matters.
        const Bytes file = jwwriter::encode(layout, &where);
        bytes += file.size();
        const std::vector<jwwriter::TextPlace> places = jwwriter::textPlaces(layout, where);
        // Bytes below 32 are left out here and again in the surviving count, so both describe the
        // same set of characters.
        std::string whole;
        for (const auto &p : places)
            if (p.byte >= 32) whole.push_back(static_cast<char>(p.byte));
        // Rounds up so that a short last sector can be lost too: 1025 bytes make (1025 + 511) /
        // 512 = 3 sectors.
        const uint32_t sectors = static_cast<uint32_t>((file.size() + kSector - 1) / kSector);
        for (int v = 0; v < variants; ++v) {
            // Even variants are cut and odd ones zeroed, so ten variants give five of each.
            bool cutting = v % 2 == 0;
            Bytes damaged = file;
            std::vector<uint32_t> lost;
            if (cutting) {
                // The new length runs from 0 to one less than the full size, so at least one byte
                // goes and the file may end up empty.
                damaged.resize(static_cast<size_t>(r.range(0, static_cast<int>(file.size()) - 1)));
            } else {
                // The same sector can be drawn twice, in which case fewer distinct sectors are
                // lost. Zeroing and the survival test both tolerate the repeat.
                for (int k = r.range(1, 3); k > 0; --k) lost.push_back(static_cast<uint32_t>(r.range(0, static_cast<int>(sectors) - 1)));
                for (uint32_t z : lost)
                    for (size_t i = size_t{z} * kSector; i < size_t{z + 1} * kSector && i < damaged.size(); ++i) damaged[i] = 0;
            }
            Tally t;
            t.variants = 1;
            for (const auto &p : places) {
                // The end offset p.to is exclusive, so a character whose code ends exactly at the
                // cut still survives.
                if (p.byte < 32 || p.to > damaged.size()) continue;
                bool gone = false;
                // Tests whether two half-open ranges overlap. Sector 1 covers 512 up to 1024: a
                // code at 510 to 513 touches it and is gone, while one at 510 to 512 ends just
                // before it and survives.
                for (uint32_t z : lost) gone |= p.from < (z + 1) * kSector && p.to > z * kSector;
                t.surviving += !gone;
            }
            Reading s = read(m, damaged, true), plain = read(m, damaged, false);
            t.opened = s.opened;
            t.plainOpened = plain.opened;
            // Counts files with at least one mark, not the marks themselves.
            t.marked = s.marks > 0;
            size_t got = matched(s.text, whole), plainGot = matched(plain.text, whole);
            t.recovered = got;
            t.plainRecovered = plainGot;
            t.notSubsequence = got != s.text.size();
            if (std::getenv("JW_SALVAGE_DEBUG") && got != s.text.size()) {
                std::fprintf(stderr, "doc %d variant %d: v%d %zu bytes, lost sectors", n, v, layout.version, file.size());
                for (uint32_t z : lost) std::fprintf(stderr, " %u", z);
                // The excerpt begins 20 characters before the first one the match could not place,
                // or at the start of the text when there are fewer.
                std::fprintf(stderr, "; cut %zu; got %zu of %zu sent\n  at: %.60s\n", damaged.size(), got, s.text.size(),
                             s.text.c_str() + (got > 20 ? got - 20 : 0));
                // Only a value starting with a slash is taken as a path; other values just turn on
                // the messages.
                if (const char *dump = std::getenv("JW_SALVAGE_DEBUG"); *dump == '/') {
                    if (std::FILE *f = std::fopen(dump, "wb")) {
                        std::fwrite(damaged.data(), 1, damaged.size(), f);
                        std::fclose(f);
                    }
                    std::string orig = std::string(dump) + ".orig";
                    if (std::FILE *f = std::fopen(orig.c_str(), "wb")) {
                        std::fwrite(file.data(), 1, file.size(), f);
                        std::fclose(f);
                    }
                }
            }
            t.plainNotSubsequence = plainGot != plain.text.size();
            (cutting ? cut : zeroed).add(t);
        }
    }
    // Starts from a copy, so cut still holds its own figures for its row.
    Tally all = cut;
    all.add(zeroed);

    std::printf("## 14. Salvage of damaged documents (`--salvage`)\n\n");
    // The block sizes, the one in three and the sector size are fixed words here, and must be
    // edited along with letter() and the damage loop.
    std::printf("%d letters of ordinary words (%.0f KiB in all), written with the writer in versions 1 to 8, in its own\n"
                "block sizes and, one in three, in small blocks (200 to 1500 characters a text block); each damaged\n"
                "%d times, alternately cut at a random length and with one to three random 512-byte sectors zeroed.\n"
                "Each damaged file is read through the filter with salvage on, and without it. Surviving: the\n"
                "characters whose coded bytes are all still in the file. Recovered: the characters read that a\n"
                "match in order finds in the document's text; a reading that sends a character the match cannot\n"
                "place (one not in the document, or out of order) counts under \"not a subsequence\".\n"
                "`bench/salvage_measure.cpp` (`jwbench-salvage --docs %d --variants %d --seed %u`) measures it.\n\n",
                docs, static_cast<double>(bytes) / 1024.0, variants, docs, variants, seed);
    std::printf("| damage | files | read with salvage | with a missing mark | surviving characters | recovered |"
                " share | not a subsequence | share without salvage | not a subsequence without salvage |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    row("cut at a random length", cut);
    row("1 to 3 sectors zeroed", zeroed);
    row("**all**", all);
    // This explanation is fixed text, not derived from the run, so it needs checking by hand when
    // the filter's salvage changes.
    std::printf("\nThe files salvage cannot open are those cut inside their header or first blocks, where no text\n"
                "survives. What it misses of the rest: after each run of zeros the rest of the word the lost sector\n"
                "cut (dropped so that no half-decoded byte passes for text), and text blocks whose header was lost\n"
                "where the content index does not show that only text lies between two headers found. Without\n"
                "salvage most damaged files are refused or end at the damage, and a reading past it sends the\n"
                "bytes of lost sectors and cut blocks as characters (the last column).\n");
    std::printf("\n| goal | this run | |\n|---|---:|---|\n");
    // The share comes from character totals, so long documents weigh more: 90 of 100 and 900 of
    // 900 make 99 percent, not the mean of 95.
    double share = pct(all.recovered, all.surviving);
    // The verdict uses the unrounded share, so 94.96 prints as 95.0 and is still not met.
    std::printf("| salvage recovers ≥ 95 %% of the text surviving in the file's bytes | %.1f %% | %s |\n", share,
                share >= 95.0 ? "met" : "**not met**");
    std::printf("| salvage never sends a character that is not in the document (readings that do) | %d | %s |\n",
                all.notSubsequence, all.notSubsequence == 0 ? "met" : "**not met**");
    // Repeats the conditions of the two goal rows, so a changed threshold has to be changed in
    // both places.
    return share >= 95.0 && all.notSubsequence == 0 ? 0 : 1;
}
