// jwread-null: reads documents through the filter module with output routines
// that do nothing, over plain file routines (pread on a descriptor).
// The command-line baseline that jwconvert is measured against.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "benchlib.h"

namespace {

// A BlockFile over an open descriptor, read with pread from a position kept here
// (a seek costs no system call), as the converter's host does.
struct FdFile {
    BlockFileObject rtns;  // first: the BlockFile is its address
    int fd;                // the descriptor, owned
    uint64_t size;         // the file's size
    uint64_t pos;          // current position
};

FdFile *fd_of(BlockFile f) { return reinterpret_cast<FdFile *>(f); }

int32_t fd_close(BlockFile) { return 0; }
int32_t fd_read(BlockFile f, void *buf, uint32_t wanted, uint32_t *delivered) {
    FdFile *h = fd_of(f);
    ssize_t n = ::pread(h->fd, buf, wanted, static_cast<off_t>(h->pos));
    *delivered = n > 0 ? static_cast<uint32_t>(n) : 0;
    if (n > 0) h->pos += static_cast<uint64_t>(n);
    return n < 0 ? -1 : 0;
}
int32_t fd_seek(BlockFile f, uint32_t origin, int32_t offset) {
    FdFile *h = fd_of(f);
    int64_t base = origin == 2 ? static_cast<int64_t>(h->size) : origin == 1 ? static_cast<int64_t>(h->pos) : 0;
    int64_t target = base + offset;
    if (target < 0) return -1;
    h->pos = static_cast<uint64_t>(target);
    return 0;
}
int32_t fd_tell(BlockFile f, uint32_t *pos) {
    *pos = static_cast<uint32_t>(fd_of(f)->pos);
    return 0;
}
int32_t fd_open(BlockFile *, uint32_t, const void *, uint32_t) { return -1; }

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Reads documents through the filter with a host that does nothing"};
    std::string module;
    std::vector<std::string> files;
    app.add_option("-m,--module", module, "the filter module (libjwfilter.so)")->required();
    app.add_option("files", files, "documents to read")->required();
    CLI11_PARSE(app, argc, argv);

    jwbench::Module m = jwbench::module_load(module.c_str());
    int status = 0;
    for (const std::string &name : files) {
        FdFile f{{fd_close, fd_read, nullptr, fd_seek, fd_tell, nullptr, fd_open}, ::open(name.c_str(), O_RDONLY), 0, 0};
        struct stat st;
        if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
            std::perror(name.c_str());
            if (f.fd >= 0) ::close(f.fd);
            status = 1;
            continue;
        }
        f.size = static_cast<uint64_t>(st.st_size);
        Proc *proc = m.allocProc();
        CharFile *cf = nullptr;
        m.localUp(&f.rtns, &cf, proc);
        jwbench::register_nop(m, jwbench::BreakAnswer::ToEnd, proc);
        if (cf && m.streamOpen(cf, JW_FILEID_JUSTWRITE2, nullptr, nullptr, proc) == 0 && m.streamSection(cf, proc) == 0) {
            m.streamRead(cf, proc);
        } else {
            std::fprintf(stderr, "%s: not a readable document\n", name.c_str());
            status = 1;
        }
        BlockFile back;
        if (cf) m.localDown(cf, &back, proc);
        m.freeProc(proc);
        ::close(f.fd);
    }
    return status;
}
