// Writes the fuzz seed corpus: documents of every version made by the writer,
// with and without the header's extension area, each kind of damage, stream
// operation scripts over real block data, and real position snapshots.
// Usage: make_corpus OUTDIR (writes OUTDIR/fuzz_document, fuzz_stream, fuzz_seek).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "docs.h"
#include "harness.h"
#include "jwwriter.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void save(const fs::path &dir, const std::string &name, const Bytes &b) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A document seed: the file, then the 8 control bytes of fuzz_document.
Bytes withControl(Bytes doc, uint32_t pattern, uint8_t snapMask, uint8_t shortReads, uint8_t flags, uint8_t more) {
    for (int i = 0; i < 4; ++i) doc.push_back(static_cast<uint8_t>(pattern >> (8 * i)));
    doc.insert(doc.end(), {snapMask, shortReads, flags, more});
    return doc;
}

void documentSeeds(const fs::path &dir) {
    // Every version, with the extension area where the version has one; the
    // control bytes vary so that answers, snapshots and short reads all occur.
    int n = 0;
    for (uint8_t v = 0; v <= 8; ++v) {
        for (bool ext : {false, true}) {
            if (ext && v == 0) continue;
            Bytes doc = jwwriter::write(fuzzdocs::sample(v, ext));
            std::string name = "v" + std::to_string(v) + (ext ? "-ext" : "");
            save(dir, name, withControl(doc, 0x5A5A5A5Au >> (n % 7), static_cast<uint8_t>(0x83 >> (n % 3)),
                                        static_cast<uint8_t>(n % 8), static_cast<uint8_t>(n % 8), static_cast<uint8_t>(n & 1)));
            ++n;
        }
    }
    // One block per paragraph and one token per block and more: long chains.
    save(dir, "v2-big-blocks", withControl(jwwriter::write(fuzzdocs::sample(2, false, 4096, 1024)), 0, 0x01, 0, 0, 0));
    save(dir, "v3-tiny-blocks", withControl(jwwriter::write(fuzzdocs::sample(3, false, 5, 3)), 0xFFFFFFFFu, 0x06, 2, 0, 1));

    // Each kind of damage on a multi-block document.
    using jwwriter::DamageKind;
    const jwwriter::Document d = fuzzdocs::sample(2);
    const Bytes whole = jwwriter::write(d);
    const jwwriter::Layout layout = jwwriter::build(d);
    const uint32_t last = static_cast<uint32_t>(layout.blocks.size() - 1);
    struct Case {
        const char *name;
        jwwriter::Damage damage;
    };
    const Case cases[] = {
        {"truncate-header", {DamageKind::Truncate, 0, 0, 200}},
        {"truncate-middle", {DamageKind::Truncate, 0, 0, static_cast<uint32_t>(whole.size() / 2)}},
        {"truncate-last-byte", {DamageKind::Truncate, 0, 0, static_cast<uint32_t>(whole.size() - 1)}},
        {"link-elsewhere", {DamageKind::LinkElsewhere, 3, 0, 100}},
        {"link-past-end", {DamageKind::LinkElsewhere, 2, 0, 0x7FFFFF00u}},
        {"link-cycle", {DamageKind::LinkCycle, last, 1, 0}},
        {"missing-block", {DamageKind::MissingBlock, last - 1, 0, 0}},
        {"index-missing-block", {DamageKind::IndexMissingBlock, 1, 0, 0}},
        {"wrong-magic", {DamageKind::WrongMagic, last, 0, 0}},
        {"token-count-too-large", {DamageKind::TokenCountTooLarge, 0, 0, 5}},
    };
    for (const Case &c : cases) {
        try {
            save(dir, std::string("damage-") + c.name, withControl(jwwriter::encodeDamaged(layout, c.damage), 0, 0x81, 0, 0, 0));
        } catch (const jwwriter::Error &e) {
            std::fprintf(stderr, "make_corpus: %s: %s\n", c.name, e.what());
        }
    }

    // Salvage (control bit 2 of the last byte): cut short, and with a sector of zeros,
    // with snapshots taken so that restores inside the damage are replayed.
    const Bytes bigger = jwwriter::write(fuzzdocs::sample(2, false, 200, 12));
    save(dir, "salvage-cut", withControl(Bytes(bigger.begin(), bigger.begin() + static_cast<long>(bigger.size() * 2 / 3)),
                                         0x10101010u, 0x87, 0, 0, 2));
    for (size_t sector : {size_t{0}, size_t{1}, size_t{2}}) {
        Bytes zeroed = bigger;
        for (size_t i = sector * 512; i < (sector + 1) * 512 && i < zeroed.size(); ++i) zeroed[i] = 0;
        save(dir, "salvage-zeroed-" + std::to_string(sector), withControl(zeroed, 0x01010101u, 0x83, 0, 0, 2));
    }
}

// A fuzz_stream seed: short-read choice, operations, then the file.
struct Script {
    Bytes ops;
    int count = 0;
    void op(uint8_t code, uint8_t sel, int32_t a, uint16_t b) {
        ops.push_back(code);
        ops.push_back(sel);
        for (int i = 0; i < 4; ++i) ops.push_back(static_cast<uint8_t>(static_cast<uint32_t>(a) >> (8 * i)));
        ops.push_back(static_cast<uint8_t>(b));
        ops.push_back(static_cast<uint8_t>(b >> 8));
        ++count;
    }
    Bytes seed(uint8_t shortReads, const Bytes &file) const {
        Bytes b{shortReads, static_cast<uint8_t>(count)};
        b.insert(b.end(), ops.begin(), ops.end());
        b.insert(b.end(), file.begin(), file.end());
        return b;
    }
};

void streamSeeds(const fs::path &dir) {
    // Real block data: every block of a document opened on the stream of its
    // kind, read, positioned back and forth, snapshotted and restored.
    const jwwriter::Layout layout = jwwriter::build(fuzzdocs::sample(5, false, 700, 200));
    jwwriter::Placement where;
    const Bytes file = jwwriter::encode(layout, &where);
    Script s;
    s.op(0, 0, 0, 40);                   // bytes of the header
    s.op(1, 2 << 2, -16, 0);             // 16 bytes before the end
    s.op(3, 0, 0, 0);                    // get_long
    s.op(1, 1 << 2, -4, 0);              // back over it
    s.op(5, 0, 0, 0);                    // get_int
    s.op(2, 0, 0, 0);
    s.op(4, 0, 0, 0);                    // unget
    for (size_t i = 0; i < layout.blocks.size() && s.count < 200; ++i) {
        const jwwriter::Block &blk = layout.blocks[i];
        uint8_t stream = static_cast<uint8_t>(i % 4);
        uint32_t len = blk.hasData ? static_cast<uint32_t>(blk.data.size()) : 0;
        s.op(6, stream, static_cast<int32_t>(where.headerOffsets[i] + 20), static_cast<uint16_t>(len));
        s.op(7, stream, 0, 100);
        s.op(12, 0, 0, 0);               // snapshot
        s.op(8, static_cast<uint8_t>(stream | 0x40), static_cast<int32_t>(len / 2), 0);
        s.op(9, stream, 0, 0);
        s.op(11, stream, 0, 0);
        s.op(8, static_cast<uint8_t>(stream | 0x20), -3, 0);
        s.op(10, stream, 0, 0);
        s.op(7, stream, 0, 599);
        s.op(13, 0, 0, 0);               // restore
        s.op(7, stream, 0, 20);
    }
    save(dir, "blocks", s.seed(0, file));
    save(dir, "blocks-short-reads", s.seed(2, file));

    // Hand-made coded data: escapes, runs, a zero run, a count cut by the end.
    const Bytes coded = {0x41, 0xEE, 0x00, 0xEE, 0x85, 0x01, 0x20, 0x42, 0xEE, 0x80, 0x00, 0x41, 0x42, 0xEE, 0x0A, 0x58, 0xEE, 0x81};
    Script h;
    h.op(6, 2, 0, 200);
    h.op(7, 2, 0, 300);
    h.op(12, 0, 0, 0);
    h.op(8, 0x42, 5, 0);
    h.op(7, 2, 0, 10);
    h.op(13, 0, 0, 0);
    h.op(6, 1, 0, 136);
    h.op(7, 1, 0, 140);
    h.op(6, 0, 8, 1);
    h.op(7, 0, 0, 2);
    h.op(6, 3, 0, 0xFFFF);
    h.op(8, 3, 60000, 0);
    h.op(7, 3, 0, 599);
    save(dir, "coded", h.seed(1, coded));
}

void seekSeeds(const fs::path &dir) {
    // Real snapshots of the documents fuzz_seek reads, taken after m reads that
    // each stop at their first break.
    const std::vector<Bytes> docs = {jwwriter::write(fuzzdocs::sample(2)), jwwriter::write(fuzzdocs::sample(7, true)),
                                     jwwriter::write(fuzzdocs::sample(0)), jwwriter::write(fuzzdocs::sample(8, true, 300, 40))};
    const fuzz::Filter f = fuzz::filter_routines();
    for (size_t di = 0; di < docs.size(); ++di) {
        for (int m = 0; m < 6; ++m) {
            fuzz::PlainFile file(docs[di]);
            fuzz::Trace t;
            t.pattern = ~0u;
            Proc *proc = f.allocProc();
            CharFile *cf = nullptr;
            f.localUp(file.handle(), &cf, proc);
            fuzz::registerAll(f, t, proc);
            if (f.streamOpen(cf, JW_FILEID_JUSTWRITE1, nullptr, nullptr, proc) == 0 && f.streamSection(cf, proc) == 0) {
                for (int i = 0; i < m; ++i) f.streamRead(cf, proc);
                Bytes seed{static_cast<uint8_t>(di | ((m % 4) << 4))};
                seed.resize(1 + VW_SAVE_SIZE);
                f.streamTell(cf, proc);
                f.getData(seed.data() + 1, proc);
                seed.insert(seed.end(), {0x00, 0x10, 0x00, 0x01});
                save(dir, "doc" + std::to_string(di) + "-after-" + std::to_string(m), seed);
            } else {
                std::fprintf(stderr, "make_corpus: document %zu does not open\n", di);
            }
            BlockFile back = nullptr;
            f.localDown(cf, &back, proc);
            f.freeProc(proc);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus OUTDIR\n");
        return 2;
    }
    const fs::path out = argv[1];
    documentSeeds(out / "fuzz_document");
    streamSeeds(out / "fuzz_stream");
    seekSeeds(out / "fuzz_seek");
    return 0;
}
