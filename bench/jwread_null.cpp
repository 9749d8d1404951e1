// jwread-null: reads documents through the filter module with output routines
// that do nothing, over the converter's own file routines, so that the two read
// their files alike. The command-line baseline that jwconvert is measured against.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchlib.h"
#include "files.h"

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
        std::unique_ptr<jwhost::HostFile> f = jwhost::openHostFile(name);
        if (!f) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(errno));
            status = 1;
            continue;
        }
        Proc *proc = m.allocProc();
        CharFile *cf = nullptr;
        m.localUp(f->handle(), &cf, proc);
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
    }
    return status;
}
