// jwbench-read: the whole-document comparison of bench_module's BM_Document, made
// for profilers and for timing on a loaded machine.
//
//   jwbench-read filter [-n N]      N reads by the filter through the do-nothing host
//   jwbench-read reference [-n N]   N reads by the reference pipeline
//   jwbench-read turns [-n N]       N rounds of both, in turns, their order swapped each
//                                   round; prints the time ratio (reference ÷ filter) of
//                                   the fastest reads and the median of the rounds' ratios
//
// The first two are for valgrind's callgrind (`--toggle-collect=VwStreamRead
// --toggle-collect='*reference_read*'` counts the reading alone, not the document's
// making) and `perf record`; nothing is checked in them, so that nothing else runs.
// The fastest read of many is the one other work on the machine disturbed least.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "benchlib.h"

using namespace jwbench;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Reads the benchmark document by the filter, the reference pipeline, or both in turns"};
    std::string mode;
    int rounds = 1;
    app.add_option("mode", mode, "filter, reference or turns")->required()->check(CLI::IsMember({"filter", "reference", "turns"}));
    app.add_option("-n,--rounds", rounds, "reads (or rounds of both)")->check(CLI::PositiveNumber);
    CLI11_PARSE(app, argc, argv);

    const BenchDoc doc = make_document(large_document_shape());
    Module m = module_from(&VwGetRtns);
    Doc d;
    doc_init(&d, m, doc.bytes);
    register_nop(m, BreakAnswer::ToEnd, d.proc);
    MemBlockFile f;
    mem_file_init(&f, doc.bytes);

    auto filter = [&] {
        auto t0 = std::chrono::steady_clock::now();
        if (!doc_start(&d)) {
            std::fprintf(stderr, "jwbench-read: the document does not open\n");
            std::exit(1);
        }
        doc_read_to_end(&d);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    auto reference = [&] {
        auto t0 = std::chrono::steady_clock::now();
        f.pos = 0;
        volatile uint64_t n = reference_read(mem_file_handle(&f), doc, ref_char_nop, 0, 0);
        (void)n;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };

    if (mode == "filter") {
        for (int i = 0; i < rounds; ++i) filter();
    } else if (mode == "reference") {
        for (int i = 0; i < rounds; ++i) reference();
    } else {
        std::vector<double> tf, tr, ratio;
        for (int i = 0; i < rounds; ++i) {
            double a, b;
            if (i % 2) {
                b = reference();
                a = filter();
            } else {
                a = filter();
                b = reference();
            }
            tf.push_back(a);
            tr.push_back(b);
            ratio.push_back(b / a);
        }
        double ff = *std::min_element(tf.begin(), tf.end()), fr = *std::min_element(tr.begin(), tr.end());
        double mb = static_cast<double>(doc.textChars) / 1e6;
        std::printf("fastest: filter %.2f ms (%.0f MB/s), reference %.2f ms (%.0f MB/s), ratio %.3f\n", ff * 1e3, mb / ff,
                    fr * 1e3, mb / fr, fr / ff);
        std::printf("median of %d rounds' ratios %.3f (filter %.2f ms, reference %.2f ms)\n", rounds, median(ratio),
                    median(tf) * 1e3, median(tr) * 1e3);
        std::sort(ratio.begin(), ratio.end());
        std::printf("rounds' ratios: quartiles %.3f %.3f, tenths %.3f %.3f\n", ratio[ratio.size() / 4],
                    ratio[ratio.size() * 3 / 4], ratio[ratio.size() / 10], ratio[ratio.size() * 9 / 10]);
    }
    doc_free(&d);
    return 0;
}
