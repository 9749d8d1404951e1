// One document file into an ODT file, through a temporary file beside it.
#include "office.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files.h"
#include "formats.h"
#include "sink.h"

namespace jwhost {

// Converts one document by writing the ODT to a temporary file and renaming it to the final path
// only after success. A failure before the rename leaves whatever stood at odtPath untouched, and
// the temporary file is removed.
ConvertResult convertToOdt(const Module &module, const std::string &inPath, const std::string &odtPath,
                           const CodePage &cp) {
    std::unique_ptr<HostFile> in = openHostFile(inPath);
    if (!in) return {Status::Failed, std::string("cannot open the document: ") + std::strerror(errno)};
    // Sharing the target's directory keeps the rename within one file system. mkstemp overwrites
    // the six X's in place, hence the writable, null-terminated copy.
    std::string tmpl = odtPath + ".part-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return {Status::WriteFailed, std::string("cannot write the output: ") + std::strerror(errno)};
    std::FILE *file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(name.data());
        return {Status::WriteFailed, std::string("cannot write the output: ") + std::strerror(errno)};
    }
    ConvertResult r;
    {
        // The inner scope ends before fclose, because Out flushes its remaining bytes to file in
        // its destructor.
        Out out(file);
        // Without a slash, npos + 1 wraps to 0 and the whole path becomes the title.
        std::string title = inPath.substr(inPath.find_last_of('/') + 1);
        std::unique_ptr<Sink> sink = makeSink(formatNamed("odt"), out, cp, title);
        r = convertDocument(module, *in, *sink);
    }
    // Suspect text is no failure here: the document was read whole.
    if (r.status == Status::SuspectText) r.status = Status::Converted;
    // Closing pushes out what stdio still buffers, so a write error may surface only now, before
    // the rename.
    bool written = std::fclose(file) == 0;
    if (r.status == Status::Converted && !written) r = {Status::WriteFailed, "cannot write the output"};
    if (r.status == Status::Converted && std::rename(name.data(), odtPath.c_str()) != 0)
        r = {Status::WriteFailed, std::string("cannot write the output: ") + std::strerror(errno)};
    if (r.status != Status::Converted) unlink(name.data());
    return r;
}

}  // namespace jwhost
