// jwview's reading (Google Benchmark): the time to the first screen of a large
// document against that of a small one, a screen back at 99 % of a large
// document against one at 1 %, and the memory its paragraph starts take.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "benchlib.h"
#include "document.h"
#include "view.h"

namespace {

constexpr int kColumns = 80, kRows = 23;  // an 80x24 terminal less its status line

const jwhost::Module &module() {
    static jwhost::Module m(jwhost::defaultModulePath());
    return m;
}
const jwhost::CodePage &codePage() {
    static jwhost::CodePage cp("CP437");
    return cp;
}

// The benchmark documents as files (jwview reads files): 1 MB and 100 MB of text,
// in the short mode 64 KB and 2 MB.
struct Files {
    std::string dir, small, large;
    uint64_t smallBytes = 0, largeBytes = 0;
    Files() {
        char tmpl[] = "/tmp/jwbench-viewer.XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        dir = tmpl;
        small = write("small.jw", jwbench::short_mode() ? 64 << 10 : 1 << 20, &smallBytes);
        large = write("large.jw", jwbench::short_mode() ? 2 << 20 : 100 << 20, &largeBytes);
    }
    ~Files() {
        std::remove(small.c_str());
        std::remove(large.c_str());
        rmdir(dir.c_str());
    }
    std::string write(const char *name, uint64_t chars, uint64_t *bytes) {
        jwbench::DocShape shape;
        shape.chars = chars;
        shape.textBlockSize = 65536;  // 100 MB stays within the blocks the writer lays out
        shape.seed = 7;
        jwbench::BenchDoc doc = jwbench::make_document(shape);
        std::string path = dir + "/" + name;
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(doc.bytes.data(), 1, doc.bytes.size(), f) != doc.bytes.size() || std::fclose(f) != 0) {
            std::perror(path.c_str());
            std::exit(2);
        }
        *bytes = doc.bytes.size();
        return path;
    }
};

Files &files() {
    static Files f;
    return f;
}

std::unique_ptr<jwview::Document> openDoc(const std::string &path) {
    auto doc = std::make_unique<jwview::Document>(module(), jwhost::openHostFile(path), codePage());
    if (!doc->open()) {
        std::fprintf(stderr, "%s: not readable\n", path.c_str());
        std::exit(2);
    }
    return doc;
}

// Opening the document and showing its first screen with the status line's figures.
void BM_FirstScreen(benchmark::State &state) {
    bool large = state.range(0) != 0;
    const std::string &path = large ? files().large : files().small;
    uint64_t reads = 0;
    for (auto _ : state) {
        std::unique_ptr<jwview::Document> doc = openDoc(path);
        jwview::View view(*doc, kColumns, kRows);
        std::vector<jwview::Row> rows = view.screen();
        benchmark::DoNotOptimize(view.fraction());
        benchmark::DoNotOptimize(rows.data());
        reads = doc->readCalls();
    }
    state.counters["file_mb"] = static_cast<double>(large ? files().largeBytes : files().smallBytes) / 1e6;
    state.counters["read_calls"] = static_cast<double>(reads);
}
BENCHMARK(BM_FirstScreen)->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The large document read to the end once, shared by the benchmarks below.
jwview::Document &readLarge() {
    static std::unique_ptr<jwview::Document> doc = [] {
        std::unique_ptr<jwview::Document> d = openDoc(files().large);
        d->reachParagraph(SIZE_MAX - 1);
        return d;
    }();
    return *doc;
}

// One screen back from a screen at percent of the large document, every paragraph
// of it read again through its snapshot (none is held): the time of that move and
// of the screen it shows. The iterations take 32 screens from there on in turn, so
// that the figure is not that of one paragraph's length.
void BM_ScreenBack(benchmark::State &state) {
    jwview::Document &doc = readLarge();
    double percent = static_cast<double>(state.range(0));
    uint64_t restores = 0, i = 0;
    for (auto _ : state) {
        doc.forget();
        jwview::View view(doc, kColumns, kRows);
        view.percent(percent + 0.02 * static_cast<double>(i++ % 32));
        benchmark::DoNotOptimize(view.screen().data());
        doc.forget();
        uint64_t before = doc.restores();
        auto t0 = std::chrono::steady_clock::now();
        view.up(kRows);
        std::vector<jwview::Row> rows = view.screen();
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(rows.data());
        restores += doc.restores() - before;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["restores"] = benchmark::Counter(static_cast<double>(restores), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScreenBack)->ArgName("percent")->Arg(1)->Arg(99)->UseManualTime()->Unit(benchmark::kMicrosecond);

// What the paragraph starts of the large document take.
void BM_Memory(benchmark::State &state) {
    jwview::Document &doc = readLarge();
    for (auto _ : state) benchmark::DoNotOptimize(doc.known());
    state.counters["paragraphs"] = static_cast<double>(doc.known());
    state.counters["bytes_per_paragraph"] = static_cast<double>(jwview::Document::kBytesPerMark);
    state.counters["held_paragraphs"] = static_cast<double>(jwview::Document::kHeldParagraphs);
    state.counters["marks_mb"] = static_cast<double>(doc.marksBytes()) / 1e6;
    state.counters["file_mb"] = static_cast<double>(files().largeBytes) / 1e6;
}
BENCHMARK(BM_Memory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
