// A state record reading a MemFile, set up as opening a document sets up the
// reader and the streams, plus helpers shared by the io tests.
#ifndef JW_TESTS_IO_FIXTURE_H
#define JW_TESTS_IO_FIXTURE_H

#include <cstdint>
#include <vector>

#include "io/io.h"
#include "testhost.h"

namespace iotest {

// A Proc whose reader reads file and whose four streams are bound.
struct Reader {
    testhost::Filter filter = testhost::Filter::linked();
    testhost::MemFile file;
    Proc *proc = nullptr;

    explicit Reader(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
        proc = filter.allocProc();
        io_bind(VwBlockToChar(file.handle()), proc);
    }
    ~Reader() {
        VwCharToBlock(proc->hFile);
        filter.freeProc(proc);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Host calls of one kind, in order.
    std::vector<testhost::FileCall> calls(testhost::FileCall::Kind kind) const {
        std::vector<testhost::FileCall> out;
        for (const auto &c : file.calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }
};

// Bytes 0, 1, 2, ... (mod 251, so that no period matches a buffer size).
inline std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
    return v;
}

}  // namespace iotest

#endif
