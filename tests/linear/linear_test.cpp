// Reading that stays linear as documents grow: content block searches that go
// on from where the last one stopped, and index seeks that start from decoder
// checkpoints, must give exactly what the searches from the content index and
// the seeks from the block's start give, on chains of every shape; and the
// host's read calls must grow in proportion to the blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "document/document.h"
#include "interface/interface.h"
#include "io/io.h"
#include "jwwriter.h"
#include "testhost.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t CONTENT = 0x104;

// A document of paragraphs with formatting, cut into small blocks.
jwwriter::Document randomDocument(std::mt19937 &rng, uint32_t textBlockSize, uint32_t tokensPerBlock, size_t chars) {
    jwwriter::Document d;
    d.fonts = {{"Courier", 1}, {"Times", 2}};
    jwwriter::Style s;
    s.number = 2;
    s.align = 2;
    s.tabs = {{720, 1, 0}};
    d.styles = {s};
    d.textBlockSize = textBlockSize;
    d.tokensPerBlock = tokensPerBlock;
    std::uniform_int_distribution<int> len(5, 60), coin(0, 5);
    size_t total = 0;
    while (total < chars) {
        jwwriter::Paragraph p;
        p.style = coin(rng) < 2 ? 2 : 0;
        for (int r = 0, n = 1 + coin(rng) % 3; r < n; ++r) {
            jwwriter::Run run;
            run.text = std::string(static_cast<size_t>(len(rng)), static_cast<char>('a' + coin(rng)));
            run.text[0] = 'X';
            run.bold = coin(rng) == 0;
            total += run.text.size();
            p.content.push_back(run);
        }
        d.paragraphs.push_back(p);
    }
    return d;
}

// Kinds of damage done to the content chain.
enum Mutation { OtherType, Drop, Duplicate, Lower, NoData, BadMagic, Cycle, LinkAway, MutationCount };

// A layout of doc with a few random changes to its content chain (never to its index).
Bytes randomChain(std::mt19937 &rng, const jwwriter::Document &doc) {
    jwwriter::Layout l = jwwriter::build(doc);
    std::vector<size_t> content;  // layout positions of content blocks after the index
    auto collect = [&] {
        content.clear();
        for (size_t i = 0; i < l.blocks.size(); ++i)
            if (l.blocks[i].type == CONTENT && l.blocks[i].seq != 1) content.push_back(i);
    };
    collect();
    std::uniform_int_distribution<int> kind(0, MutationCount - 1), count(0, 4);
    std::vector<std::pair<size_t, size_t>> cycles;  // block -> earlier block its next points at
    for (int m = 0, n = count(rng); m < n && content.size() > 2; ++m) {
        size_t at = content[std::uniform_int_distribution<size_t>(1, content.size() - 1)(rng)];
        jwwriter::Block &b = l.blocks[at];
        switch (kind(rng)) {
        case OtherType: {
            jwwriter::Block o;
            o.type = 0x1FF;
            o.seq = static_cast<uint16_t>(b.seq + (count(rng) - 2));
            o.data = {1, 2, 3};
            l.blocks.insert(l.blocks.begin() + static_cast<ptrdiff_t>(at), o);
            break;
        }
        case Drop: l.blocks.erase(l.blocks.begin() + static_cast<ptrdiff_t>(at)); break;
        case Duplicate: b.seq = l.blocks[at - 1].seq; break;
        case Lower: b.seq = static_cast<uint16_t>(b.seq / 2); break;
        case NoData: b.hasData = false; break;
        case BadMagic: b.magic = 0x12345678; break;
        case Cycle: cycles.push_back({at, content[std::uniform_int_distribution<size_t>(0, 1)(rng)]}); break;
        case LinkAway: b.next = static_cast<int32_t>(std::uniform_int_distribution<uint32_t>(1, 4000)(rng)); break;
        }
        collect();
        // Insertions and drops move the blocks a cycle names: drop the cycles then.
        if (!cycles.empty() && (l.blocks[cycles.back().first].type != CONTENT)) cycles.pop_back();
    }
    jwwriter::Placement where;
    jwwriter::encode(l, &where);
    for (auto [from, to] : cycles)
        if (from < l.blocks.size() && to < from) l.blocks[from].next = static_cast<int32_t>(where.headerOffsets[to]);
    return jwwriter::encode(l);
}

// Two sessions on the same bytes, one with the reading checkpoints and one without.
struct Pair {
    testhost::Session fast, plain;
    explicit Pair(const Bytes &bytes) : fast(bytes), plain(bytes) {}
    // Open and section both; the checkpoints are turned off in the plain one before the
    // section makes its first searches. False when the document does not open.
    bool start() {
        int32_t a = fast.open(), b = plain.open();
        EXPECT_EQ(a, b);
        if (a != 0) return false;
        set_read_shortcuts(false, plain.proc);
        a = fast.section();
        b = plain.section();
        EXPECT_EQ(a, b);
        return a == 0;
    }
};

void expectSameStream(const RleStream &a, const RleStream &b) {
    EXPECT_EQ(a.bufLeft, b.bufLeft);
    EXPECT_EQ(a.bufCount, b.bufCount);
    EXPECT_EQ(a.bufPos, b.bufPos);
    EXPECT_EQ(a.filePos, b.filePos);
    EXPECT_EQ(a.dataLeft, b.dataLeft);
    EXPECT_EQ(a.runCount, b.runCount);
    EXPECT_EQ(a.runByte, b.runByte);
    EXPECT_EQ(0, std::memcmp(a.save, b.save, sizeof(RleSave)));
    if (a.bufLeft > 0 && a.bufLeft == b.bufLeft) {
        EXPECT_EQ(0, std::memcmp(a.bufPtr, b.bufPtr, static_cast<size_t>(a.bufLeft)));
    }
}

void expectSameHeader(const BlockHeader &a, const BlockHeader &b) {
    EXPECT_EQ(a.magic, b.magic);
    EXPECT_EQ(a.next, b.next);
    EXPECT_EQ(a.blockType, b.blockType);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.blockSeq, b.blockSeq);
    EXPECT_EQ(a.dataLength, b.dataLength);
}

}  // namespace

// Whole documents read with the host stopping at some breaks, snapshots taken and
// restored: the output is the same call for call.
TEST(LinearReading, WholeDocumentsReadTheSameWithAndWithoutCheckpoints) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        jwwriter::Document doc = randomDocument(rng, 20 + round % 7 * 13, 3 + round % 5, 1500 + 40 * round);
        Bytes bytes = randomChain(rng, doc);
        Pair p(bytes);
        if (!p.start()) continue;
        uint32_t seed = static_cast<uint32_t>(rng());
        auto answer = [seed](uint16_t type, size_t n) { return type == SO_BREAK_END ? 1 : (n * 2654435761u + seed) % 5 == 0; };
        p.fast.rec.answer = answer;
        p.plain.rec.answer = answer;
        std::vector<uint8_t> snapA, snapB;
        for (int call = 0; call < 400; ++call) {
            p.fast.read();
            p.plain.read();
            if (call % 7 == 3) {
                snapA = p.fast.snapshot();
                snapB = p.plain.snapshot();
                ASSERT_EQ(snapA, snapB);
            }
            if (call % 11 == 10 && !snapA.empty()) {
                ASSERT_EQ(p.fast.restore(snapA), p.plain.restore(snapB));
            }
            if (p.fast.rec.lines.back().rfind("SOBreak 2", 0) == 0 && call > 40) break;
        }
        ASSERT_EQ(p.fast.rec.lines, p.plain.rec.lines);
    }
}

// Block changes in any order, on chains with missing, repeated, foreign, dataless and
// cyclic blocks: every result, header and stream state is the plain search's.
TEST(LinearReading, BlockSearchesFindWhatTheSearchFromTheIndexFinds) {
    std::mt19937 rng(7);
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        jwwriter::Document doc = randomDocument(rng, 16 + round % 5 * 9, 3 + round % 4, 1200 + 30 * round);
        Pair p(randomChain(rng, doc));
        if (!p.start()) continue;
        Proc *a = p.fast.proc, *b = p.plain.proc;
        std::vector<uint8_t> snap;
        int16_t text = 0, token = 0;
        for (int op = 0; op < 300; ++op) {
            std::uniform_int_distribution<int> pct(0, 99);
            bool isText = pct(rng) < 60;
            int16_t count = isText ? a->textBlockCount : a->tokenBlockCount;
            int16_t &cur = isText ? text : token;
            if (pct(rng) < 75)
                cur = static_cast<int16_t>((cur + 1) % count);
            else
                cur = static_cast<int16_t>(std::uniform_int_distribution<int>(0, count - 1)(rng));
            int32_t ra, rb;
            if (isText) {
                a->textBlockIndex = b->textBlockIndex = cur;
                ra = next_text_block(a);
                rb = next_text_block(b);
            } else {
                a->tokenBlockIndex = b->tokenBlockIndex = cur;
                ra = next_token_block(a);
                rb = next_token_block(b);
                EXPECT_EQ(a->tokensLeft, b->tokensLeft);
            }
            ASSERT_EQ(ra, rb) << (isText ? "text" : "token") << " entry " << cur;
            expectSameHeader(a->blockHdr, b->blockHdr);
            RleStream *sa = isText ? &a->textStream : &a->tokenStream;
            RleStream *sb = isText ? &b->textStream : &b->tokenStream;
            for (int i = 0, n = pct(rng) % 40; i < n; ++i) ASSERT_EQ(xbdgetc(sa, a), xbdgetc(sb, b));
            expectSameStream(*sa, *sb);
            if (pct(rng) < 5) snap = p.fast.snapshot(), p.plain.snapshot();
            if (pct(rng) < 5 && !snap.empty()) {
                ASSERT_EQ(p.fast.restore(snap), p.plain.restore(snap));
            }
        }
    }
}

namespace {

// Coded data made item by item: literals, escaped 0xEE, runs of any length (also
// across buffer ends), runs of no bytes, and long counts.
Bytes randomCoded(std::mt19937 &rng, uint32_t *decodedLength) {
    Bytes c;
    uint32_t n = 0;
    std::uniform_int_distribution<int> kind(0, 9), byte(0, 255), len(1, 300);
    while (c.size() < 4000) {
        int k = kind(rng);
        if (k < 6) {
            int v = byte(rng);
            c.push_back(static_cast<uint8_t>(v == 0xEE ? 0x41 : v));
            ++n;
        } else if (k == 6) {
            c.insert(c.end(), {0xEE, 0x00});
            ++n;
        } else if (k == 7) {
            c.insert(c.end(), {0xEE, 0x80, 0x00, 0x5A});  // a run of no bytes
        } else {
            uint32_t r = static_cast<uint32_t>(len(rng)) * (k == 9 ? 7 : 1);
            n += r;
            c.push_back(0xEE);
            for (; r >= 128; r >>= 7) c.push_back(static_cast<uint8_t>(0x80 | (r & 0x7F)));
            c.push_back(static_cast<uint8_t>(r));
            c.push_back(static_cast<uint8_t>(byte(rng)));
        }
    }
    *decodedLength = n;
    return c;
}

// A Proc reading infoStream over a block at offset 40 of bytes, with or without checkpoints.
struct InfoReader {
    testhost::Filter filter = testhost::Filter::linked();
    testhost::MemFile file;
    Proc *proc;
    InfoReader(const Bytes &bytes, uint32_t length, bool marks) : file(bytes) {
        proc = filter.allocProc();
        proc->hFile = VwBlockToChar(file.handle());
        proc->bufLeft = proc->bufCount = 0;
        proc->bufPos = 0;
        proc->readMisses = 0;
        rle_bind(&proc->infoStream, &proc->infoSave, proc->infoBuf, INFO_BUF_SIZE, proc);
        rle_bind_marks(&proc->infoStream, marks ? &proc->infoMarks : nullptr, proc);
        rle_open(&proc->infoStream, 40, length, proc);
    }
    ~InfoReader() {
        VwCharToBlock(proc->hFile);
        filter.freeProc(proc);
    }
    InfoReader(const InfoReader &) = delete;
    InfoReader &operator=(const InfoReader &) = delete;
    RleStream *s() { return &proc->infoStream; }
};

}  // namespace

// Seeks anywhere in a block and reads from there: with checkpoints every byte and every
// piece of decoder state is what decoding from the block's start gives; also when the
// file ends inside the block.
TEST(LinearReading, IndexSeeksFromCheckpointsDecodeTheSameBytes) {
    std::mt19937 rng(99);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        uint32_t length = 0;
        Bytes coded = randomCoded(rng, &length);
        Bytes decoded = jwwriter::rleDecode(coded, length);
        // Stop short of the end at times, in the middle of whatever item is there.
        if (round % 3 == 1) length -= std::uniform_int_distribution<uint32_t>(1, 200)(rng);
        Bytes file(40 + coded.size(), 0x77);
        std::copy(coded.begin(), coded.end(), file.begin() + 40);
        bool truncated = round % 4 == 3;
        // Every missing byte costs the reader a host call: cut off only the last few.
        if (truncated) file.resize(file.size() - 24);
        InfoReader a(file, length, true), b(file, length, false);
        std::uniform_int_distribution<int> pct(0, 99);
        for (int op = 0, ops = truncated ? 60 : 400; op < ops; ++op) {
            int32_t target;
            int p = pct(rng);
            int32_t here = xbdtell(a.s(), a.proc);
            if (p < 40)
                target = here + std::uniform_int_distribution<int32_t>(1, 400)(rng);  // on a little
            else if (p < 95)
                target = std::uniform_int_distribution<int32_t>(0, static_cast<int32_t>(length) - 1)(rng);
            else
                target = static_cast<int32_t>(length) + p % 3;  // past the end: refused
            ASSERT_EQ(xbdseek(target, 0, a.s(), a.proc), xbdseek(target, 0, b.s(), b.proc)) << "target " << target;
            expectSameStream(*a.s(), *b.s());
            for (int i = 0, n = pct(rng) % 50; i < n; ++i) {
                int32_t ca = xbdgetc(a.s(), a.proc);
                ASSERT_EQ(ca, xbdgetc(b.s(), b.proc));
                int32_t at = xbdtell(a.s(), a.proc) - 1;
                if (!truncated && ca >= 0 && at >= 0 && static_cast<uint32_t>(at) < length) {
                    ASSERT_EQ(ca, decoded[static_cast<size_t>(at)]);
                }
            }
            expectSameStream(*a.s(), *b.s());
        }
        // The checkpoints did their work: the file was read less often.
        if (!truncated) {
            EXPECT_LT(a.file.count(testhost::FileCall::Read), b.file.count(testhost::FileCall::Read));
        }
    }
}

// A read of the file that fails once in the middle of a block: decoding through it
// goes wrong there, as it does without checkpoints, but no checkpoint is taken from
// that decoding, so every later seek that decodes again gives the block's bytes.
TEST(LinearReading, NoCheckpointIsTakenThroughAFailedRead) {
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        uint32_t length = 0;
        Bytes coded = randomCoded(rng, &length);
        Bytes decoded = jwwriter::rleDecode(coded, length);
        Bytes file(40 + coded.size(), 0x77);
        std::copy(coded.begin(), coded.end(), file.begin() + 40);
        InfoReader a(file, length, true);
        a.file.failReadAt = 40 + static_cast<int64_t>(coded.size() * (round + 1) / 22);
        a.file.failReadOnce = true;
        while (xbdgetc(a.s(), a.proc) >= 0) {
        }
        ASSERT_EQ(a.file.failReadAt, -1) << "the read did not fail";
        for (int op = 0; op < 200; ++op) {
            int32_t target = std::uniform_int_distribution<int32_t>(0, static_cast<int32_t>(length) - 1)(rng);
            // Outside the buffer, so that the stream decodes afresh.
            if (target >= a.s()->bufPos && target < a.s()->bufPos + a.s()->bufCount) continue;
            ASSERT_EQ(xbdseek(target, 0, a.s(), a.proc), 0);
            for (int32_t i = target; i < target + 40 && static_cast<uint32_t>(i) < length; ++i)
                ASSERT_EQ(xbdgetc(a.s(), a.proc), decoded[static_cast<size_t>(i)]) << "from " << target << " at " << i;
        }
    }
}

namespace {

// Host read calls for reading a document of `blocks` text blocks of 64 characters each.
int readsFor(uint32_t blocks, bool shortcuts) {
    std::mt19937 rng(blocks);
    jwwriter::Document doc = randomDocument(rng, 64, 12, 64u * blocks);
    testhost::Session s(jwwriter::write(doc));
    s.rec.recordChars = false;
    if (s.open() != 0) return -1;
    if (!shortcuts) set_read_shortcuts(false, s.proc);
    if (s.section() != 0) return -1;
    s.readToEnd();
    EXPECT_EQ(s.rec.lines.back(), "SOBreak 2 0 -> 1");
    EXPECT_GT(s.rec.text.size(), 32u * blocks) << "the text was not read";
    return s.file.count(testhost::FileCall::Read);
}

}  // namespace

// Reading from start to end asks the host for a number of reads in proportion to the
// blocks, however many there are; the plain searches from the content index ask for
// more per block the longer the document.
TEST(LinearReading, HostReadsGrowInProportionToTheBlocks) {
    double per100 = readsFor(100, true) / 100.0;
    for (uint32_t n : {400u, 1600u, 3200u}) {
        double per = readsFor(n, true) / static_cast<double>(n);
        EXPECT_LE(per, per100 * 1.5) << n << " blocks";
    }
    double plain100 = readsFor(100, false) / 100.0;
    double plain800 = readsFor(800, false) / 800.0;
    EXPECT_GT(plain800, plain100 * 3) << "the measure no longer tells the plain searches apart";
}

// A viewer jumps back to a place it has passed: the first block search after the
// restore starts near the block, not at the content index, so reading on from a
// snapshot near the end asks the host for about as many reads as one near the start.
TEST(LinearReading, ReadingOnAfterARestoreCostsTheSameAnywhere) {
    std::mt19937 rng(1600);
    jwwriter::Document doc = randomDocument(rng, 64, 12, 64u * 1600);
    testhost::Session s(jwwriter::write(doc));
    s.rec.recordChars = false;
    s.rec.answer = [](uint16_t, size_t) { return 1; };  // stop at every break
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    std::vector<std::vector<uint8_t>> snaps;
    while (s.rec.lines.empty() || s.rec.lines.back().rfind("SOBreak 2", 0) != 0) {
        snaps.push_back(s.snapshot());
        s.read();
    }
    ASSERT_GT(snaps.size(), 200u);
    // Host reads for restoring the snapshot at fraction f and reading 40 breaks on.
    auto readsFrom = [&](double f) {
        int before = s.file.count(testhost::FileCall::Read);
        EXPECT_EQ(s.restore(snaps[static_cast<size_t>(f * static_cast<double>(snaps.size() - 41))]), 0);
        for (int i = 0; i < 40; ++i) s.read();
        return s.file.count(testhost::FileCall::Read) - before;
    };
    int early = readsFrom(0.01), late = readsFrom(0.99);
    EXPECT_LE(late, early * 3 / 2 + 10) << "reads after a restore near the end: " << late << ", near the start: " << early;
}
