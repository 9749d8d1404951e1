// _jwfilter: the reference host library for Python. It reads a document held
// in memory through the filter module into plain tuples (the package's
// __init__.py makes objects of them), converts it into any format of the table
// of formats, and reports what jwconvert --info shows. The interpreter lock is
// released while the filter reads, so that documents on separate threads are
// read at once.
//
// This file holds the module definition and what every part shares (loading the
// filter module, code pages, statuses, buffers); bind_read.cpp reads documents into
// the model, --info, the code page guess and the inventory; bind_convert.cpp converts.
#include "binding.h"

#include "cli/workers.h"

namespace jwpy {
namespace {

// ------------------------------------------------------------------ module

// Where the filter module is: JWFILTER_MODULE, else beside this extension (a wheel
// carries it there), else in the installation's library folder, else the build tree's.
std::string modulePath() {
    if (const char *env = std::getenv("JWFILTER_MODULE"); env && *env) return env;
    Dl_info self{};
    std::error_code ec;
    if (dladdr(reinterpret_cast<void *>(&modulePath), &self) && self.dli_fname) {
        std::filesystem::path dir = std::filesystem::path(self.dli_fname).parent_path();
        for (const std::filesystem::path &p : {dir / "libjwfilter.so.0", dir / JW_PY_INSTALLED_MODULE})
            if (std::filesystem::exists(p, ec)) return p.lexically_normal().string();
    }
    return JW_PY_BUILD_MODULE;
}

// The module, loaded on first use and kept for the life of the interpreter; a load
// that fails is retried on the next call (JWFILTER_MODULE may have been mended).
std::mutex moduleLock;
std::unique_ptr<Module> loaded;

const Module &module() {
    std::lock_guard<std::mutex> lock(moduleLock);
    if (!loaded) loaded = std::make_unique<Module>(modulePath());
    return *loaded;
}

}  // namespace

// The code page named encoding, built once (through iconv) and kept: it never changes.
std::mutex codePageLock;
std::map<std::string, std::unique_ptr<CodePage>> codePages;

const CodePage &codePage(const std::string &encoding) {
    std::lock_guard<std::mutex> lock(codePageLock);
    std::unique_ptr<CodePage> &cp = codePages[encoding];
    if (!cp) {
        try {
            cp = std::make_unique<CodePage>(encoding);
        } catch (const EncodingError &e) {
            codePages.erase(encoding);
            throw EncodingSetupError(e.what());
        }
    }
    return *cp;
}

const Module &loadModule() {
    try {
        return module();
    } catch (const LoadError &e) {
        throw SetupError(e.what());
    }
}

// A document read in part, salvaged or with suspect text still gives its contents; its
// status names which, and the reason says why.
Status partAsWhole(Status s) { return writtenStatus(s) ? Status::Converted : s; }

// Whether a buffer's items lie one after the other in C order (a slice with a step,
// or a transposed array, does not).
bool contiguous(const py::buffer_info &b) {
    py::ssize_t expect = b.itemsize;
    for (size_t i = b.shape.size(); i-- > 0;) {
        if (b.shape[i] > 1 && b.strides[i] != expect) return false;
        expect *= b.shape[i];
    }
    return true;
}

// The buffer's description, made contiguous first when it is not: data then holds a
// copy of its bytes in order (bytes(memoryview) makes it), so that the bytes read are
// the buffer's and never memory past or between its items.
py::buffer_info contiguousBuffer(py::buffer &data) {
    py::buffer_info b = data.request();
    if (contiguous(b)) return b;
    PyObject *copy = PyBytes_FromObject(data.ptr());
    if (!copy) throw py::error_already_set();
    data = py::reinterpret_steal<py::buffer>(copy);
    return data.request();
}

// The bytes of a contiguous Python buffer, copied while the interpreter lock is released.
std::vector<uint8_t> copyBytes(const py::buffer_info &b) {
    const auto *p = static_cast<const uint8_t *>(b.ptr);
    return std::vector<uint8_t>(p, p + b.size * b.itemsize);
}

namespace {

py::list formatRows() {
    py::list rows;
    for (const FormatInfo &f : formats()) {
        py::list aliases;
        for (const char *a : f.aliases)
            if (a) aliases.append(a);
        rows.append(py::make_tuple(f.name, py::tuple(aliases), f.extension, f.mediaType, f.description));
    }
    return rows;
}

py::tuple moduleInfo() {
    const Module &m = loadModule();
    return py::make_tuple(m.path(), m.buildDate());
}

}  // namespace
}  // namespace jwpy

using namespace jwpy;

PYBIND11_MODULE(_jwfilter, m) {
    m.doc() = "The reference host library of jwfilter, for the jwfilter package (use that instead).";
    auto &setupError = py::register_exception<SetupError>(m, "SetupError");
    py::register_exception<EncodingSetupError>(m, "EncodingError", setupError.ptr());
    m.attr("version") = JW_VERSION;
    m.def("read", &readDocument, py::arg("data"), py::arg("title"), py::arg("encoding"), py::arg("salvage") = false,
          "Reads a document into (status, reason, margins, fonts, paragraphs, styles, counts, salvage, suspect).");
    m.def("convert", &convertBytes, py::arg("data"), py::arg("title"), py::arg("encoding"), py::arg("format"),
          py::arg("max_output"), py::arg("text"), py::arg("choice") = py::none(), py::arg("salvage") = false,
          py::arg("fields") = "", py::arg("source_time") = -1,
          "Converts a document into (status, reason, output, salvage); fields as jwconvert --fields takes it, "
          "source_time the input's modification time (seconds, -1 unknown) for the office formats' metadata.");
    m.def("convert_file", &convertFile, py::arg("path"), py::arg("title"), py::arg("encoding"), py::arg("format"),
          py::arg("max_output"), py::arg("text"), py::arg("choice") = py::none(), py::arg("salvage") = false,
          py::arg("fields") = "", py::arg("source_time") = -1,
          "Converts the document in a regular file, read a window at a time, into (status, reason, output, salvage).");
    m.def("guess", &guessEncoding, py::arg("data"),
          "The code page -e auto chooses for a document: (encoding, confidence, basis, language).");
    m.def("guess_file", &guessFileEncoding, py::arg("path"),
          "The same for the document in a regular file, or None when it cannot be opened.");
    m.def("info", &docInfo, py::arg("data"), py::arg("encoding"),
          "What jwconvert --info reports, as (dict, '') or (None, reason).");
    m.def("looks_like_document", &looksLikeDocument, py::arg("head"),
          "Whether the first bytes of a file (22 are enough) can begin a document.");
    m.def("formats", &formatRows, "The table of output formats: (name, aliases, extension, media type, description).");
    m.def("module", &moduleInfo, "The filter module in use: (path, build date).");
#ifdef JW_HAVE_INVENTORY
    m.def("inventory", &inventoryText, py::arg("inputs"), py::arg("encoding"), py::arg("format") = "json",
          py::arg("salvage") = false,
          "The inventory of the files under inputs (paths as bytes), as JSON or CSV text; salvage reads damaged "
          "documents for what they still hold.");
#endif
    m.attr("NOT_READABLE") = kNotReadable;
    // jwconvert's time limit for a document in a format that runs another program,
    // which grows with the document (cli/workers.h): the batch gives its documents the same.
    m.attr("SLOW_SECONDS_PER_MIB") = jwcli::kSlowSecondsPerMiB;
    py::list slow;
    for (const FormatInfo &f : formats())
        if (f.program) slow.append(f.name);
    m.attr("SLOW_FORMATS") = py::tuple(slow);
}
