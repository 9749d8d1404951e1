// Benchmarks of the filter module, each with its baseline in the same run:
//   StreamDecode   xbdgetc over one large block vs a tight decoder vs memcpy
//   Document       a whole document through a do-nothing host vs the reference pipeline, in turns
//   BlockChange    equal text split into 10 .. 10000 blocks: time and host reads per block
//   Restore        restoring snapshots taken at 1 %, 50 % and 99 % of a large document
//   Batch          many documents on 1, 2, 4 ... threads, each read by the filter and the reference in turn
// JW_BENCH_SHORT=1 shrinks every input so that a run checks the harness only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "benchlib.h"
#include "proc.h"
#include "document/document.h"
#include "io/io.h"

using namespace jwbench;

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "bench harness check failed: %s\n", what);
    std::exit(1);
}

Module linked() { return module_from(&VwGetRtns); }

// Turns the filter's reading shortcuts on, or off to measure the plain searches.
void set_shortcuts(Proc *p, bool on) { set_read_shortcuts(on, p); }

// Reads doc with the counting host and checks it against the reference decoder:
// the same characters, in the same order, and the end of the document reached.
void check_document(const BenchDoc &doc) {
    Module m = linked();
    Doc d;
    doc_init(&d, m, doc.bytes);
    Counter c{};
    c.stopAt = UINT64_MAX;
    register_counter(m, &c, d.proc);
    if (!doc_start(&d)) fail("the document does not open");
    doc_read_to_end(&d);
    doc_free(&d);
    MemBlockFile f;
    mem_file_init(&f, doc.bytes);
    uint64_t sum = 0;
    uint64_t decoded = reference_read(mem_file_handle(&f), doc, ref_char_sum, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sum)),
                                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sum) >> 16 >> 16));
    if (!c.ended) fail("the filter did not reach the end of the document");
    if (decoded != doc.textChars) fail("the reference decoded another length");
    if (c.chars != doc.printable) fail("the filter sent another number of characters");
    if (c.checksum != sum) fail("the filter and the reference read different text");
}

// ------------------------------------------------------------ StreamDecode

struct DecodeData {
    std::vector<uint8_t> decoded;
    std::vector<uint8_t> coded;
};

const DecodeData &decode_data() {
    static const DecodeData d = [] {
        DecodeData x;
        x.decoded = make_text(short_mode() ? 64 << 10 : 16 << 20, 7);
        // A few escaped 0xEE bytes as well.
        for (size_t i = 997; i < x.decoded.size(); i += 4099) x.decoded[i] = 0xEE;
        x.coded = rle_encode(x.decoded);
        return x;
    }();
    return d;
}

void BM_StreamDecode_xbdgetc(benchmark::State &state) {
    const DecodeData &d = decode_data();
    MemBlockFile f;
    mem_file_init(&f, d.coded);
    Module m = linked();
    Proc *p = m.allocProc();
    CharFile *cf = nullptr;
    m.localUp(mem_file_handle(&f), &cf, p);
    p->hFile = cf;
    p->bufLeft = 0;
    p->bufCount = 0;
    p->bufPos = 0;
    rle_bind(&p->textStream, &p->textSave, p->textBuf, TEXT_BUF_SIZE, p);
    std::vector<uint8_t> out(d.decoded.size());
    uint32_t n = static_cast<uint32_t>(d.decoded.size());
    for (auto _ : state) {
        rle_open(&p->textStream, 0, n, p);
        uint8_t *o = out.data();
        int32_t c;
        while ((c = xbdgetc(&p->textStream, p)) >= 0) *o++ = static_cast<uint8_t>(c);
        benchmark::DoNotOptimize(o);
        if (o != out.data() + n) fail("xbdgetc produced another length");
    }
    if (out != d.decoded) fail("xbdgetc decoded other bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
    BlockFile back;
    m.localDown(cf, &back, p);
    m.freeProc(p);
}

void BM_StreamDecode_Reference(benchmark::State &state) {
    const DecodeData &d = decode_data();
    std::vector<uint8_t> out(d.decoded.size());
    for (auto _ : state) {
        uint64_t n = reference_decode(d.coded.data(), d.coded.size(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(n);
    }
    if (out != d.decoded) fail("the reference decoder decoded other bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

void BM_StreamDecode_Memcpy(benchmark::State &state) {
    const DecodeData &d = decode_data();
    std::vector<uint8_t> out(d.decoded.size());
    for (auto _ : state) {
        std::memcpy(out.data(), d.decoded.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

// ---------------------------------------------------------------- Document

const BenchDoc &large_document() {
    static const BenchDoc d = [] {
        BenchDoc x = make_document(large_document_shape());
        check_document(x);
        return x;
    }();
    return d;
}

// The filter through a do-nothing host and the reference pipeline over the same
// document, taking turns within each iteration so that both see the same load on
// the machine; each one's time is kept apart. The figures are each reader's fastest
// read: on a shared machine the one that other work disturbed least (the mean of a
// repetition moves by a fifth with the load, the fastest by a few hundredths).
void BM_Document(benchmark::State &state) {
    const BenchDoc &doc = large_document();
    Module m = linked();
    Doc d;
    doc_init(&d, m, doc.bytes);
    register_nop(m, BreakAnswer::ToEnd, d.proc);
    MemBlockFile f;
    mem_file_init(&f, doc.bytes);
    double filterSeconds = 1e30, referenceSeconds = 1e30;
    uint64_t filterReads = 0, referenceReads = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        mem_file_reset_counts(&d.file);
        if (!doc_start(&d)) fail("the document does not open");
        doc_read_to_end(&d);
        auto t1 = std::chrono::steady_clock::now();
        mem_file_reset_counts(&f);
        f.pos = 0;
        uint64_t n = reference_read(mem_file_handle(&f), doc, ref_char_nop, 0, 0);
        benchmark::DoNotOptimize(n);
        auto t2 = std::chrono::steady_clock::now();
        filterSeconds = std::min(filterSeconds, std::chrono::duration<double>(t1 - t0).count());
        referenceSeconds = std::min(referenceSeconds, std::chrono::duration<double>(t2 - t1).count());
        filterReads = d.file.reads;
        referenceReads = f.reads;
    }
    double bytes = static_cast<double>(doc.textChars);
    state.counters["filter_MBps"] = bytes / filterSeconds / 1e6;
    state.counters["reference_MBps"] = bytes / referenceSeconds / 1e6;
    state.counters["ratio"] = referenceSeconds / filterSeconds;
    state.counters["filter_reads"] = static_cast<double>(filterReads);
    state.counters["reference_reads"] = static_cast<double>(referenceReads);
    doc_free(&d);
}

// ------------------------------------------------------------- BlockChange

// Equal text in every document, split into `blocks` text blocks, and its tokens
// into a fifth as many token blocks, so that every document changes token blocks
// as often per text block.
const BenchDoc &split_document(uint32_t blocks) {
    static std::map<uint32_t, BenchDoc> docs;
    auto it = docs.find(blocks);
    if (it != docs.end()) return it->second;
    DocShape s;
    s.chars = short_mode() ? 40000 : 2 << 20;
    s.seed = 5;
    s.textBlocks = blocks;
    s.tokensPerBlock = 1u << 30;
    BenchDoc probe = make_document(s);
    uint64_t tokens = probe.tokenCount;
    uint32_t tokenBlocks = std::max<uint32_t>(1, blocks / 5);
    s.tokensPerBlock = static_cast<uint32_t>(std::max<uint64_t>(3, tokens / tokenBlocks));
    BenchDoc d = make_document(s);
    check_document(d);
    return docs.emplace(blocks, std::move(d)).first->second;
}

// The split document of state.range(0) text blocks, opened in d over the do-nothing host.
const BenchDoc &open_split(benchmark::State &state, Doc *d) {
    const BenchDoc &doc = split_document(static_cast<uint32_t>(state.range(0)));
    Module m = linked();
    doc_init(d, m, doc.bytes);
    register_nop(m, BreakAnswer::ToEnd, d->proc);
    return doc;
}

// Time and host reads per text block of doc, reads being those of one iteration.
void block_counters(benchmark::State &state, const BenchDoc &doc, uint64_t reads) {
    state.counters["blocks"] = doc.textBlocks;
    state.counters["ns_per_block"] = benchmark::Counter(static_cast<double>(doc.textBlocks),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    state.counters["reads_per_block"] = static_cast<double>(reads) / doc.textBlocks;
}

// Block changes alone: every text and token block opened in reading order.
void BM_BlockChange(benchmark::State &state) {
    bool shortcuts = state.range(1) != 0;
    Doc d;
    const BenchDoc &doc = open_split(state, &d);
    uint64_t reads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!doc_start(&d)) fail("the document does not open");
        set_shortcuts(d.proc, shortcuts);
        mem_file_reset_counts(&d.file);
        state.ResumeTiming();
        Proc *p = d.proc;
        int16_t lastToken = 0;
        for (int32_t i = 1; i < p->textBlockCount; ++i) {
            p->textBlockIndex = static_cast<int16_t>(i);
            if (next_text_block(p) == -1) fail("a text block is missing");
            int16_t t = static_cast<int16_t>(int64_t{i} * p->tokenBlockCount / p->textBlockCount);
            if (t != lastToken) {
                p->tokenBlockIndex = t;
                if (next_token_block(p) == -1) fail("a token block is missing");
                lastToken = t;
            }
        }
        reads = d.file.reads;
    }
    block_counters(state, doc, reads);
    state.counters["token_blocks"] = doc.tokenBlocks;
    state.counters["file_kb"] = static_cast<double>(doc.bytes.size()) / 1024.0;
    doc_free(&d);
}

// The whole document read, for the same documents.
void BM_BlockDocument(benchmark::State &state) {
    bool shortcuts = state.range(1) != 0;
    Doc d;
    const BenchDoc &doc = open_split(state, &d);
    uint64_t reads = 0;
    for (auto _ : state) {
        mem_file_reset_counts(&d.file);
        if (!doc_start(&d)) fail("the document does not open");
        set_shortcuts(d.proc, shortcuts);
        doc_read_to_end(&d);
        reads = d.file.reads;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.textChars));
    block_counters(state, doc, reads);
    state.counters["reads_per_kb"] = static_cast<double>(reads) / (static_cast<double>(doc.bytes.size()) / 1024.0);
    doc_free(&d);
}

// ---------------------------------------------------------- DocumentSize

// Documents of 1, 3 and 12 MB of text in the writer's 4096-character blocks: host
// reads per KB of file stay the same however large the document.
void BM_DocumentSize(benchmark::State &state) {
    static std::map<int64_t, BenchDoc> docs;
    int64_t mb = state.range(0);
    if (!docs.count(mb)) {
        DocShape s;
        s.chars = short_mode() ? static_cast<uint64_t>(mb) << 14 : static_cast<uint64_t>(mb) << 20;
        s.seed = 17;
        docs.emplace(mb, make_document(s));
    }
    const BenchDoc &doc = docs.at(mb);
    Module m = linked();
    Doc d;
    doc_init(&d, m, doc.bytes);
    register_nop(m, BreakAnswer::ToEnd, d.proc);
    uint64_t reads = 0;
    for (auto _ : state) {
        mem_file_reset_counts(&d.file);
        if (!doc_start(&d)) fail("the document does not open");
        doc_read_to_end(&d);
        reads = d.file.reads;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.textChars));
    state.counters["reads_per_kb"] = static_cast<double>(reads) / (static_cast<double>(doc.bytes.size()) / 1024.0);
    state.counters["file_kb"] = static_cast<double>(doc.bytes.size()) / 1024.0;
    doc_free(&d);
}

// ----------------------------------------------------------------- Restore

constexpr size_t RESTORE_SNAPSHOTS = 64; // consecutive stops per position, restored in turn

// Snapshots taken at the first RESTORE_SNAPSHOTS breaks after pct % of the
// document's characters, restored in turn (so that no one paragraph's data
// decides the figure); with read, each restore is followed by reading the
// paragraph after it.
void BM_Restore(benchmark::State &state) {
    int pct = static_cast<int>(state.range(0));
    bool thenRead = state.range(1) != 0;
    const BenchDoc &doc = large_document();
    Module m = linked();
    Doc d;
    doc_init(&d, m, doc.bytes);
    Counter c{};
    c.stopAt = doc.printable * static_cast<uint64_t>(pct) / 100;
    register_counter(m, &c, d.proc);
    if (!doc_start(&d)) fail("the document does not open");
    // Fewer near the end of a short document.
    std::vector<std::array<uint8_t, VW_SAVE_SIZE>> snaps;
    while (snaps.size() < RESTORE_SNAPSHOTS) {
        m.streamRead(d.cf, d.proc);
        if (c.ended) break;
        m.streamTell(d.cf, d.proc);
        m.getData(snaps.emplace_back().data(), d.proc);
        c.stopAt = 0;  // from here on every break stops
    }
    if (snaps.empty()) fail("the snapshot position lies past the end");
    register_nop(m, BreakAnswer::EveryBreak, d.proc);
    size_t i = 0;
    mem_file_reset_counts(&d.file);
    for (auto _ : state) {
        m.setData(snaps[i++ % snaps.size()].data(), d.proc);
        if (m.streamSeek(d.cf, d.proc) != 0) fail("the restore failed");
        if (thenRead) m.streamRead(d.cf, d.proc);
    }
    state.counters["position_pct"] = pct;
    state.counters["reads_per_restore"] = static_cast<double>(d.file.reads) / static_cast<double>(state.iterations());
    doc_free(&d);
}

// ------------------------------------------------------------------- Batch

const std::vector<BenchDoc> &batch_documents() {
    static const std::vector<BenchDoc> docs = [] {
        std::vector<BenchDoc> v;
        // Documents of some 60 pages each, as a batch of office documents holds.
        int n = short_mode() ? 4 : 64;
        for (int i = 0; i < n; ++i) {
            DocShape s;
            s.chars = short_mode() ? 16 << 10 : 128 << 10;
            s.seed = 100 + static_cast<uint32_t>(i);
            v.push_back(make_document(s));
        }
        check_document(v[0]);
        return v;
    }();
    return docs;
}

// Each thread takes the documents of the batch in turn and reads each one twice, back to
// back: through the filter, opened, read and closed as a host does, and through the
// reference pipeline. On a shared virtual machine one core's speed moves by up to 2x from
// one second to the next, so the two readings of one document meet the same conditions and
// their ratio shows what the filter itself does to scaling; each one's time is kept apart.
void BM_Batch(benchmark::State &state) {
    const std::vector<BenchDoc> &docs = batch_documents();
    Module m = linked();
    size_t next = static_cast<size_t>(state.thread_index());
    double filterSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        const BenchDoc &doc = docs[next % docs.size()];
        next += static_cast<size_t>(state.threads());
        auto t0 = std::chrono::steady_clock::now();
        Doc d;
        doc_init(&d, m, doc.bytes);
        register_nop(m, BreakAnswer::ToEnd, d.proc);
        if (!doc_start(&d)) fail("the document does not open");
        doc_read_to_end(&d);
        doc_free(&d);
        auto t1 = std::chrono::steady_clock::now();
        MemBlockFile f;
        mem_file_init(&f, doc.bytes);
        uint64_t n = reference_read(mem_file_handle(&f), doc, ref_char_nop, 0, 0);
        benchmark::DoNotOptimize(n);
        auto t2 = std::chrono::steady_clock::now();
        filterSeconds += std::chrono::duration<double>(t1 - t0).count();
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Documents per second of each reader, summed over the threads: the batch's throughput
    // when a queue hands the documents out, as a host's workers take them.
    double done = static_cast<double>(state.iterations());
    state.counters["filter_docs_per_s"] = done / filterSeconds;
    state.counters["reference_docs_per_s"] = done / referenceSeconds;
}

void batch_threads(benchmark::internal::Benchmark *b) {
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    if (cores < 1) cores = 1;
    for (int t = 1; t < cores; t *= 2) b->Threads(t);
    b->Threads(cores);
}

void block_args(benchmark::internal::Benchmark *b) {
    for (int shortcuts : {1, 0})
        for (int n : {10, 100, 1000, 10000}) {
            // Without the shortcuts 10000 blocks take minutes in the short mode's budget too.
            if (!shortcuts && n > 1000 && short_mode()) continue;
            b->Args({n, shortcuts});
        }
}

}  // namespace

BENCHMARK(BM_StreamDecode_xbdgetc);
BENCHMARK(BM_StreamDecode_Reference);
BENCHMARK(BM_StreamDecode_Memcpy);
BENCHMARK(BM_Document);
// The fastest repetition of the sub-microsecond benchmarks is reported beside the median:
// on a shared machine it is the figure that other work disturbs least.
double fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
BENCHMARK(BM_BlockChange)->Apply(block_args)->ArgNames({"blocks", "shortcuts"})->ComputeStatistics("min", fastest);
BENCHMARK(BM_BlockDocument)->Apply(block_args)->ArgNames({"blocks", "shortcuts"});
BENCHMARK(BM_DocumentSize)->Arg(1)->Arg(3)->Arg(12)->ArgName("mb");
BENCHMARK(BM_Restore)->ArgsProduct({{1, 50, 99}, {0, 1}})->ArgNames({"pct", "read"})->ComputeStatistics("min", fastest);
// Many short repetitions, shuffled among the rest: the batch's figures are ratios between
// thread counts, so every thread count takes its samples from across the whole run.
BENCHMARK(BM_Batch)->Apply(batch_threads)->UseRealTime()->MinTime(0.05)->Repetitions(short_mode() ? 1 : 40);

BENCHMARK_MAIN();
