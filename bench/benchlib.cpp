// The benchmarks' host file, module access, documents and reference pipeline.
#include "benchlib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "jwwriter.h"

namespace jwbench {

// ------------------------------------------------------------- host file

namespace {

// The cast holds only while the routine table stands at the very start of MemBlockFile, since the
// handle is used both as the table and as the whole object.
MemBlockFile *mem(BlockFile f) { return reinterpret_cast<MemBlockFile *>(f); }

// There is nothing to release: the bytes belong to the vector given to mem_file_init.
int32_t mem_close(BlockFile) { return 0; }

// A read at or past the end succeeds with 0 bytes delivered, so callers must look at delivered and
// not at the result to notice the end. Such a read still counts in reads.
int32_t mem_read(BlockFile f, void *buf, uint32_t wanted, uint32_t *delivered) {
    MemBlockFile *m = mem(f);
    ++m->reads;
    // mem_seek accepts positions past the end, where size - pos would wrap around to a huge count.
    uint32_t avail = m->pos < m->size ? m->size - m->pos : 0;
    uint32_t n = wanted < avail ? wanted : avail;
    // An empty vector may give a null data pointer, which memcpy must not get even for 0 bytes.
    if (n) std::memcpy(buf, m->data + m->pos, n);
    m->pos += n;
    m->bytesRead += n;
    *delivered = n;
    return 0;
}

// Origin 2 counts from the end, 1 from the current position, and any other value from the start.
// The sum is made in 64 bits so that it cannot wrap: with size 100, origin 2 and offset -120 the
// target is -20, the call returns -1 and pos stays where it was. A refused seek is counted too.
int32_t mem_seek(BlockFile f, uint32_t origin, int32_t offset) {
    MemBlockFile *m = mem(f);
    ++m->seeks;
    int64_t target = origin == 2 ? int64_t{m->size} + offset : origin == 1 ? int64_t{m->pos} + offset : int64_t{offset};
    if (target < 0 || target > 0xFFFFFFFFll) return -1;
    m->pos = static_cast<uint32_t>(target);
    return 0;
}

int32_t mem_tell(BlockFile f, uint32_t *pos) {
    MemBlockFile *m = mem(f);
    ++m->tells;
    *pos = m->pos;
    return 0;
}

int32_t mem_open(BlockFile *, uint32_t, const void *, uint32_t) { return -1; }

}  // namespace

// Only a pointer to the bytes is kept, so the vector must outlive the file and must not be resized
// or reassigned while it is in use.
void mem_file_init(MemBlockFile *file, const std::vector<uint8_t> &bytes) {
    file->rtns = BlockFileObject{mem_close, mem_read, nullptr, mem_seek, mem_tell, nullptr, mem_open};
    file->data = bytes.data();
    file->size = static_cast<uint32_t>(bytes.size());
    file->pos = 0;
    mem_file_reset_counts(file);
}

// The position is left alone; a caller that wants to read from the start again has to set pos
// itself, as BM_Document does.
void mem_file_reset_counts(MemBlockFile *file) {
    file->reads = file->seeks = file->tells = file->bytesRead = 0;
}

// ---------------------------------------------------------- the module

Module module_from(VwGetRtnsRtn getRtns) {
    // Zeroed first, so that a slot which getRtns leaves unfilled is null and not garbage.
    VwRtn t[VW_RTN_COUNT] = {};
    getRtns(t, VW_RTN_COUNT);
    Module m{};
    VwRoutinesFromTable(&m, t);
    return m;
}

// The library stays loaded for the rest of the run, because the returned Module holds pointers
// into it.
Module module_load(const char *path) {
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::exit(2);
    }
    void *sym = dlsym(lib, "VwGetRtns");
    if (!sym) {
        std::fprintf(stderr, "%s has no VwGetRtns\n", path);
        std::exit(2);
    }
    return module_from(reinterpret_cast<VwGetRtnsRtn>(sym));
}

// The module is handed a handle to doc->file, so a Doc must stay at its address from here until
// doc_free. cf is cleared before localUp so that the check after it can tell whether one was
// delivered.
void doc_init(Doc *doc, const Module &m, const std::vector<uint8_t> &bytes) {
    doc->m = m;
    mem_file_init(&doc->file, bytes);
    doc->proc = m.allocProc();
    doc->cf = nullptr;
    if (!doc->proc) {
        std::fprintf(stderr, "out of memory\n");
        std::exit(2);
    }
    m.localUp(mem_file_handle(&doc->file), &doc->cf, doc->proc);
    if (!doc->cf) {
        std::fprintf(stderr, "out of memory\n");
        std::exit(2);
    }
}

// localDown still works with proc, so it has to come before freeProc. The handle it gives back
// needs no release, as the file is a member of the Doc.
void doc_free(Doc *doc) {
    BlockFile back = nullptr;
    doc->m.localDown(doc->cf, &back, doc->proc);
    doc->m.freeProc(doc->proc);
    doc->proc = nullptr;
    doc->cf = nullptr;
}

// The section is entered only if the open succeeded. The benchmarks call this again on the same
// Doc to start each iteration's reading from the beginning.
bool doc_start(Doc *doc) {
    return doc->m.streamOpen(doc->cf, JW_FILEID_JUSTWRITE2, nullptr, nullptr, doc->proc) == 0 &&
           doc->m.streamSection(doc->cf, doc->proc) == 0;
}

void doc_read_to_end(Doc *doc) {
    // With BreakAnswer::ToEnd one call reads everything; the bound is for a broken build.
    for (int i = 0; i < 4; ++i) doc->m.streamRead(doc->cf, doc->proc);
}

// -------------------------------------------------------------- documents

namespace {

const char *const kWords[] = {"the",   "document", "filter",  "reads",   "blocks", "of",     "text",   "and",
                              "tokens", "while",   "host",    "answers", "every",  "break",  "call",   "with",
                              "a",     "position", "snapshot", "restore", "paragraph", "style", "font", "size",
                              "caf\xE9", "na\xEFve", "r\xE9sum\xE9", ("stra\xDF" "e"), "on", "in", "to", "is"};

// Returns at least n characters and at most n + 24: the last item starts while the text is at most
// n - 1 long and adds a space and up to 24 characters. One item in a hundred is a row of dashes
// and one a row of spaces, which gives the run coding something to shorten.
std::string words(std::mt19937 &rng, size_t n) {
    std::string s;
    std::uniform_int_distribution<size_t> pick(0, sizeof kWords / sizeof kWords[0] - 1);
    std::uniform_int_distribution<int> odd(0, 99);
    while (s.size() < n) {
        if (!s.empty()) s += ' ';
        int o = odd(rng);
        if (o == 0)
            s += std::string(24, '-');   // a run
        else if (o == 1)
            s += std::string(12, ' ');   // another
        else
            s += kWords[pick(rng)];
    }
    return s;
}

// Cuts the text of layout's content chain into `blocks` text blocks, lays the
// token table before the text table, and spreads the token blocks evenly among
// the text blocks.
void split_text(jwwriter::Layout &layout, uint32_t contentType, uint32_t blocks) {
    using jwwriter::Block;
    // The blocks are moved out, so layout.blocks holds emptied blocks until rest is put back
    // below.
    std::vector<Block> content, rest;
    for (Block &b : layout.blocks) (b.type == contentType ? content : rest).push_back(std::move(b));
    // The first content block is taken to be the index. Its header words at 2 and 4 give the
    // position and count of the text entries, those at 6 and 8 the same for the token entries;
    // each entry takes 10 bytes and begins with the sequence number of its block.
    const std::vector<uint8_t> &index = content.at(0).data;
    auto word = [&](size_t at) { return static_cast<uint16_t>(index.at(at) | index.at(at + 1) << 8); };
    auto blockOf = [&](uint16_t seq) -> Block & {
        for (Block &b : content)
            if (b.seq == seq) return b;
        std::fprintf(stderr, "the writer's index names a missing block\n");
        std::exit(2);
    };
    // The text is joined in the order of the index, which is the reading order, and not in the
    // order in which the blocks lie in the layout.
    std::vector<uint8_t> text;
    for (uint16_t i = 0; i < word(4); ++i) {
        const Block &b = blockOf(word(word(2) + 10u * i));
        text.insert(text.end(), b.data.begin(), b.data.end());
    }
    // Token blocks keep their contents and their counts (the word at 4 of each entry); only their
    // place and sequence number change.
    std::vector<std::vector<uint8_t>> tokens;
    std::vector<uint16_t> tokenCounts;
    for (uint16_t i = 0; i < word(8); ++i) {
        size_t entry = word(6) + 10u * i;
        tokens.push_back(blockOf(word(entry)).data);
        tokenCounts.push_back(word(entry + 4));
    }
    size_t nTok = tokens.size();
    size_t tokenPos = 10, textPos = tokenPos + 10 * nTok;
    // The index stores positions and sequence numbers as 16-bit words. The blocks are numbered
    // from 2, so the last number is blocks + nTok + 1. With 10000 text and 2000 token blocks the
    // text table starts at 10 + 20000 = 20010, which fits.
    if (textPos > 0x7FFF || blocks + nTok + 1 > 0xFFFF || blocks > 0x7FFF) {
        std::fprintf(stderr, "%u text blocks and %zu token blocks do not fit the content index\n", blocks, nTok);
        std::exit(2);
    }
    std::vector<uint8_t> newIndex(textPos + 10u * blocks, 0);
    auto put = [&](size_t at, uint32_t v) {
        newIndex[at] = static_cast<uint8_t>(v);
        newIndex[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put(2, static_cast<uint32_t>(textPos));
    put(4, blocks);
    put(6, static_cast<uint32_t>(tokenPos));
    put(8, static_cast<uint32_t>(nTok));
    // The old index block also serves as the pattern for each new block, which replaces only its
    // sequence number and data.
    Block head = content[0];
    layout.blocks = std::move(rest);
    // A position and not a reference, because the push_backs below may move the blocks. The index
    // is filled in last, once every entry has its sequence number.
    size_t indexAt = layout.blocks.size();
    layout.blocks.push_back(head);
    uint16_t seq = 2;
    // With 10 text and 2 token blocks, token block 0 follows text block 0 and token block 1
    // follows text block 5, the first i where 1 * 10 <= i * 2. This lays out every token block
    // provided there are no more of them than text blocks.
    size_t t = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
        // Neighbouring cuts share their bound, so no character is lost or doubled, and the sizes
        // differ by at most one: 10 characters in 3 blocks are cut at 0, 3, 6 and 10. More blocks
        // than characters leave some of them empty.
        size_t from = text.size() * i / blocks, to = text.size() * (i + 1) / blocks;
        Block b = head;
        b.seq = seq;
        b.data.assign(text.begin() + static_cast<ptrdiff_t>(from), text.begin() + static_cast<ptrdiff_t>(to));
        put(textPos + 10u * i, seq++);
        layout.blocks.push_back(std::move(b));
        // Token block t is laid beside the text block where its share begins.
        while (t < nTok && t * blocks <= uint64_t{i} * nTok) {
            Block k = head;
            k.seq = seq;
            k.data = tokens[t];
            put(tokenPos + 10u * t, seq++);
            put(tokenPos + 10u * t + 4, tokenCounts[t]);
            layout.blocks.push_back(std::move(k));
            ++t;
        }
    }
    layout.blocks[indexAt].data = std::move(newIndex);
}

}  // namespace

// Gives exactly n bytes: the last paragraph is cut off where n falls. The same seed gives the same
// text within one standard library, whose distributions decide how the random numbers are used.
std::vector<uint8_t> make_text(uint64_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 64);
    while (s.size() < n) {
        s += words(rng, 400);
        s += '\r';
    }
    s.resize(n);
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> rle_encode(const std::vector<uint8_t> &bytes) { return jwwriter::rleEncode(bytes); }

// Whole paragraphs are added until shape.chars is reached, so a document is usually somewhat
// longer than asked. The order of the random draws is part of the result: one more draw anywhere
// changes everything after it for the same seed.
BenchDoc make_document(const DocShape &shape) {
    using namespace jwwriter;
    std::mt19937 rng(shape.seed);
    Document d;
    d.version = 2;
    d.fonts = {{"Courier", 1}, {"Times Roman", 2}, {"Helvetica", 3}};
    Style body;
    body.number = 2;
    body.leftIndent = 360;
    body.tabs = {{720, 1, 0}, {2880, 4, '.'}};
    Style head;
    head.number = 3;
    head.align = 3;
    head.spaceBefore = 240;
    d.styles = {body, head};
    // When split_text is to cut the text itself, the writer's own block size is put out of the
    // way.
    d.textBlockSize = shape.textBlocks ? UINT32_MAX : shape.textBlockSize;
    d.tokensPerBlock = shape.tokensPerBlock;

    std::uniform_int_distribution<size_t> paraLen(150, 1200);
    std::uniform_int_distribution<int> runs(1, 5), coin(0, 9);
    uint64_t chars = 0, printable = 0;
    while (chars < shape.chars) {
        Paragraph p;
        // Style 3 comes up in 20 % of the paragraphs, style 2 in 0.8 * 0.8 = 64 %, and 0, which is
        // neither of the styles defined above, in the remaining 16 %.
        p.style = coin(rng) < 2 ? 3 : coin(rng) < 8 ? 2 : 0;
        size_t len = paraLen(rng);
        int n = runs(rng);
        for (int i = 0; i < n; ++i) {
            Run r;
            r.text = words(rng, len / static_cast<size_t>(n));
            // Each condition draws anew, so the attributes are independent of one another and a
            // run may have several at once.
            r.bold = coin(rng) == 0;
            r.italic = coin(rng) == 1;
            if (coin(rng) == 2) r.font = static_cast<uint16_t>(coin(rng) % 3);
            if (coin(rng) == 3) r.size = 20;
            // The size has to be read before the run is moved into the paragraph. Tabs, added
            // below as runs of their own, are left out of both sums.
            printable += r.text.size();
            chars += r.text.size();
            p.content.push_back(std::move(r));
            if (coin(rng) == 4) {
                Run t;
                t.special = Special::Tab;
                p.content.push_back(t);
            }
        }
        d.paragraphs.push_back(std::move(p));
    }

    Layout layout = build(d);
    // The split must precede encode, whose header offsets are matched to layout.blocks by position
    // further down.
    if (shape.textBlocks) split_text(layout, d.contentType, shape.textBlocks);
    Placement where;
    BenchDoc out;
    out.bytes = encode(layout, &where);
    out.printable = printable;

    // The content index names the text blocks in reading order.
    const Block *index = nullptr;
    for (const Block &b : layout.blocks)
        if (b.type == d.contentType && b.seq == 1) index = &b;
    if (!index) {
        std::fprintf(stderr, "the writer made no content index\n");
        std::exit(2);
    }
    auto word = [&](size_t at) {
        return static_cast<uint16_t>(index->data.at(at) | index->data.at(at + 1) << 8);
    };
    uint16_t textPos = word(2), textCount = word(4), tokenPos = word(6), tokenCount = word(8);
    for (uint16_t i = 0; i < tokenCount; ++i) out.tokenCount += word(static_cast<size_t>(tokenPos) + 10u * i + 4);
    out.textBlocks = textCount;
    out.tokenBlocks = tokenCount;
    for (uint16_t i = 0; i < textCount; ++i) {
        uint16_t seq = word(static_cast<size_t>(textPos) + 10u * i);
        for (size_t b = 0; b < layout.blocks.size(); ++b) {
            const Block &blk = layout.blocks[b];
            if (blk.type == d.contentType && blk.seq == seq) {
                // The block's data starts 20 bytes after its header offset. The length noted
                // beside it is that of the decoded text, which is what reference_read counts down.
                out.textDataStart.push_back(where.headerOffsets[b] + 20);
                out.textDataLength.push_back(static_cast<uint32_t>(blk.data.size()));
                out.textChars += blk.data.size();
                break;
            }
        }
    }
    return out;
}

DocShape large_document_shape() {
    DocShape s;
    s.chars = short_mode() ? 64 << 10 : 12 << 20;
    s.seed = 11;
    return s;
}

// -------------------------------------------------------- the reference

namespace {

// Changing this size changes the reference_reads figure of BM_Document as well as the speed.
constexpr uint32_t REF_BUF = 512;
constexpr uint8_t REF_ESCAPE = 0xEE;

// A run's count: seven bits a byte, low first, from its first byte k on; bits past 56 are dropped.
template <typename Next>
inline uint64_t ref_count(uint32_t k, Next &next) {
    // The bytes 0xAC 0x02 give 0x2C + (2 << 7) = 44 + 256 = 300. Bytes whose bits are dropped are
    // still consumed, so that the next byte read is the run's character.
    uint64_t count = 0;
    unsigned shift = 0;
    while (k & 0x80) {
        if (shift < 56) count |= uint64_t{k & 0x7F} << shift;
        shift += 7;
        k = next();
    }
    if (shift < 56) count |= uint64_t{k} << shift;
    return count;
}

}  // namespace

uint64_t reference_read(BlockFile file, const BenchDoc &doc, CharRtn rtn, uint32_t user1, uint32_t user2) {
    uint8_t buf[REF_BUF];
    uint64_t total = 0;
    for (size_t b = 0; b < doc.textDataStart.size(); ++b) {
        // The buffer reads on past the end of a block, so each block needs its own seek, and p ==
        // e discards what is left over and makes the first next() refill.
        file->seek(file, 0, static_cast<int32_t>(doc.textDataStart[b]));
        const uint8_t *p = buf, *e = buf;
        // Counts decoded characters, not coded bytes: a run of 300 takes 300 off it.
        int64_t left = doc.textDataLength[b];
        // The next coded byte; a missing one reads as 0xFF.
        auto next = [&]() -> uint32_t {
            if (p == e) {
                uint32_t n = 0;
                file->read(file, buf, REF_BUF, &n);
                p = buf;
                e = buf + n;
                if (n == 0) return 0xFF;
            }
            return *p++;
        };
        while (left > 0) {
            uint32_t c = next();
            if (c != REF_ESCAPE) {
                rtn(static_cast<uint16_t>(c), user1, user2);
                --left;
                continue;
            }
            uint32_t k = next();
            // An escape followed by 0 stands for one literal 0xEE; anything else is the first byte
            // of a run's count.
            if (k == 0) {
                rtn(REF_ESCAPE, user1, user2);
                --left;
                continue;
            }
            uint64_t count = ref_count(k, next);
            uint16_t run = static_cast<uint16_t>(next());
            // A run may not reach beyond its block: a count of 300 with 40 characters left sends
            // 40, and left ends at 0 rather than below it.
            if (count > static_cast<uint64_t>(left)) count = static_cast<uint64_t>(left);
            left -= static_cast<int64_t>(count);
            while (count--) rtn(run, user1, user2);
        }
        total += doc.textDataLength[b];
    }
    return total;
}

// The same decoding as reference_read, but from memory to memory, without host reads or a call per
// character. If the coded bytes end between two codes, the rest of out is filled with 0xFF, so a
// caller must compare the contents and not just the returned length.
uint64_t reference_decode(const uint8_t *coded, size_t codedSize, uint8_t *out, uint64_t length) {
    const uint8_t *p = coded, *e = coded + codedSize;
    uint8_t *o = out, *oe = out + length;
    auto next = [&]() -> uint32_t { return p < e ? *p++ : 0xFFu; };
    while (o < oe) {
        uint32_t c = next();
        if (c != REF_ESCAPE) {
            *o++ = static_cast<uint8_t>(c);
            continue;
        }
        uint32_t k = next();
        if (k == 0) {
            *o++ = REF_ESCAPE;
            continue;
        }
        uint64_t count = ref_count(k, next);
        uint8_t run = static_cast<uint8_t>(next());
        // Limits the run to the space left, without which memset would write past the end of out.
        uint64_t room = static_cast<uint64_t>(oe - o);
        if (count > room) count = room;
        std::memset(o, run, count);
        o += count;
    }
    return static_cast<uint64_t>(o - out);
}

// Only the presence of the variable counts: JW_BENCH_SHORT=0 or an empty value turns the short
// mode on too.
bool short_mode() { return std::getenv("JW_BENCH_SHORT") != nullptr; }

}  // namespace jwbench
