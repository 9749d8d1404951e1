// _jwfilter: the reference host library for Python. It reads a document held
// in memory through the filter module into plain tuples (the package's
// __init__.py makes objects of them), converts it into any format of the table
// of formats, and reports what jwconvert --info shows. The interpreter lock is
// released while the filter reads, so that documents on separate threads are
// read at once.
#include <dlfcn.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "convert.h"
#include "docinfo.h"
#include "encoding.h"
#include "files.h"
#include "formats.h"
#include "loader.h"
#include "sink.h"

namespace py = pybind11;
using namespace jwhost;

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

// Raised as jwfilter.Error by the package (a module that cannot be loaded, a bad encoding).
struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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
            throw SetupError(e.what());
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

// A document read in part still gives its contents, as it did before the filter said
// why; the reason travels in the reason slot beside "converted" for the package to use.
Status partAsWhole(Status s) { return s == Status::ReadInPart ? Status::Converted : s; }

const char *statusName(Status s) {
    switch (s) {
    case Status::Converted: return "converted";
    case Status::NotReadable: return "not-readable";
    case Status::Failed: return "failed";
    case Status::WriteFailed: return "write-failed";
    case Status::TooLarge: return "too-large";
    case Status::TimedOut: return "timed-out";
    case Status::Crashed: return "crashed";
    case Status::ReadInPart: return "read-in-part";  // not returned yet: see partAsWhole
    }
    return "failed";
}

// The bytes of a Python buffer, copied while the interpreter lock is released.
std::vector<uint8_t> copyBytes(const py::buffer_info &b) {
    const auto *p = static_cast<const uint8_t *>(b.ptr);
    return std::vector<uint8_t>(p, p + b.size * b.itemsize);
}

// ------------------------------------------------------------------- model

struct Item {
    bool special = false;   // a special character or field rather than text
    uint16_t code = 0;      // its code
    CharState chars;
    std::string text;       // UTF-8
};

struct Para {
    ParaState state;
    std::vector<Item> items;
};

// Collects the paragraphs and runs as the formats see them.
class CollectSink : public ModelSink {
public:
    CollectSink(Out &out, const CodePage &cp) : ModelSink(out, cp) {}
    std::vector<Para> paras;
    size_t characters = 0, runs = 0;

    const std::vector<FontInfo> &fonts() const { return fonts_; }
    bool haveMargins() const { return haveMargins_; }
    int16_t left() const { return leftMargin_; }
    int16_t rightEdge() const { return rightEdge_; }

protected:
    void beginParagraph(const ParaState &p) override { paras.push_back({p, {}}); }
    void beginRun(const CharState &s) override {
        ++runs;
        paras.back().items.push_back({false, 0, s, {}});
    }
    void text(const CodeChar &c, uint8_t) override {
        ++characters;
        paras.back().items.back().text.append(c.text());
    }
    void texts(const uint8_t *bytes, size_t n) override {
        characters += n;
        std::string &t = paras.back().items.back().text;
        for (size_t i = 0; i < n; ++i) t.append(cp_[bytes[i]].text());
    }
    void specialChar(uint16_t code, const CharState &s) override {
        ++characters;
        paras.back().items.push_back({true, code, s, {}});
    }
};

const char *alignName(uint16_t a, bool tab) {
    switch (a) {
    case SO_ALIGN_LEFT: return "left";
    case SO_ALIGN_RIGHT: return "right";
    case SO_ALIGN_CENTER: return "center";
    case SO_ALIGN_JUSTIFY: return tab ? "decimal" : "justify";
    default: return nullptr;
    }
}

py::object alignObject(uint16_t a, bool tab) {
    if (const char *n = alignName(a, tab)) return py::str(n);
    return py::int_(a);  // a value outside the vocabulary, as sent
}

py::object charOrNone(uint16_t ch) {
    if (!ch) return py::none();
    std::string s;
    CodePage::appendUtf8(ch, s);
    return py::str(s);
}

const char *scriptName(Script s) {
    return s == Script::Superscript ? "super" : s == Script::Subscript ? "sub" : "normal";
}

// The font names as text: each byte through the code page.
std::string decode(const std::string &bytes, const CodePage &cp) {
    std::string s;
    for (unsigned char b : bytes) s.append(cp[b].text());
    return s;
}

// read(data, title, encoding) -> (status, reason, margins, fonts, paragraphs, styles, counts)
py::tuple readDocument(py::buffer data, const std::string &title, const std::string &encoding) {
    py::buffer_info buf = data.request();
    const CodePage *cp = &codePage(encoding);
    const Module &mod = loadModule();
    std::string none;
    Out out(&none);
    CollectSink collected(out, *cp);
    const CollectSink *sink = &collected;
    ConvertResult result;
    DocInfo info;
    bool haveInfo = false;
    {
        py::gil_scoped_release unlocked;
        std::vector<uint8_t> bytes = copyBytes(buf);
        std::string ignored;
        haveInfo = readDocInfo(bytes, info, ignored);
        std::unique_ptr<HostFile> file = memoryHostFile(std::move(bytes), title);
        result = convertDocument(mod, *file, collected);
    }
    if (partAsWhole(result.status) != Status::Converted)
        return py::make_tuple(statusName(result.status), result.reason, py::none(), py::list(), py::list(), py::list(),
                              py::make_tuple(0, 0, 0));

    py::object margins = py::none();
    if (sink->haveMargins()) margins = py::make_tuple(sink->left(), sink->rightEdge());
    py::list fonts;
    for (const FontInfo &f : sink->fonts()) fonts.append(py::make_tuple(f.number, f.family, decode(f.name, *cp)));
    py::list paras;
    for (const Para &p : sink->paras) {
        const ParaState &s = p.state;
        py::list tabs;
        for (const TabStop &t : s.tabs)
            tabs.append(py::make_tuple(t.position, alignObject(t.align, true), charOrNone(t.leader), charOrNone(t.decimal)));
        py::list items;
        for (const Item &i : p.items) {
            const CharState &c = i.chars;
            py::object content = i.special ? py::object(py::int_(i.code)) : py::object(py::str(i.text));
            items.append(py::make_tuple(i.special, content, c.font, c.size, c.bold, c.italic, c.underline, c.strike,
                                        scriptName(c.script)));
        }
        paras.append(py::make_tuple(alignObject(s.align, false), py::make_tuple(s.left, s.right, s.first),
                                    py::make_tuple(s.spacingKind, s.line, s.before, s.after), tabs, items));
    }
    py::list styles;
    if (haveInfo)
        for (uint16_t st : info.paragraphStyles) styles.append(st);
    return py::make_tuple("converted", result.reason, margins, fonts, paras, styles,
                          py::make_tuple(sink->paras.size(), sink->characters, sink->runs));
}

// Output written straight into the Python object that is returned: bytes, or for a
// text format a str of ASCII characters, which hold the same bytes as their UTF-8.
// The object grows by realloc, which moves a large block's pages instead of copying
// them; the interpreter lock is taken only to grow it. A text output that turns out
// not to be ASCII is decoded from those bytes at the end.
struct PyGrowing {
    explicit PyGrowing(bool text) : text(text) {}
    ~PyGrowing() {
        if (obj) Py_DECREF(obj);
    }
    PyGrowing(const PyGrowing &) = delete;
    PyGrowing &operator=(const PyGrowing &) = delete;

    const bool text;
    PyObject *obj = nullptr;
    bool ascii = true;       // every byte so far is below 0x80
    size_t size = 0, capacity = 0;

    char *data() const {
        return text ? static_cast<char *>(PyUnicode_DATA(obj)) : PyBytes_AS_STRING(obj);
    }
    // With the interpreter lock held: the object resized to n bytes; false when memory runs out.
    bool resize(size_t n) {
        const auto len = static_cast<Py_ssize_t>(n);
        if (!obj) obj = text ? PyUnicode_New(len, 127) : PyBytes_FromStringAndSize(nullptr, len);
        else if (text) PyUnicode_Resize(&obj, len);
        else _PyBytes_Resize(&obj, len);
        if (!obj) {
            PyErr_Clear();
            return false;
        }
        capacity = n;
        return true;
    }

    static ssize_t write(void *cookie, const char *buf, size_t n) {
        auto *g = static_cast<PyGrowing *>(cookie);
        if (n > g->capacity - g->size) {
            py::gil_scoped_acquire locked;
            if (!g->resize(std::max({g->capacity * 2, g->size + n, size_t{1} << 20}))) return -1;
        }
        std::memcpy(g->data() + g->size, buf, n);
        if (g->text && g->ascii) {
            uint64_t high = 0;
            size_t i = 0;
            for (; i + 8 <= n; i += 8) {
                uint64_t w;
                std::memcpy(&w, buf + i, 8);
                high |= w;
            }
            for (; i < n; ++i) high |= static_cast<uint8_t>(buf[i]);
            if (high & 0x8080808080808080ull) g->ascii = false;
        }
        g->size += n;
        return static_cast<ssize_t>(n);
    }

    // With the interpreter lock held: the finished object (a new reference), or null.
    PyObject *finish() {
        if (!obj) return text ? PyUnicode_FromStringAndSize("", 0) : PyBytes_FromStringAndSize("", 0);
        if (text && !ascii) return PyUnicode_DecodeUTF8(data(), static_cast<Py_ssize_t>(size), "replace");
        if (!resize(size)) return PyErr_NoMemory();
        PyObject *done = obj;
        obj = nullptr;
        return done;
    }
};

// convert(data, title, encoding, format, max_output, text) -> (status, reason, output)
py::tuple convertBytes(py::buffer data, const std::string &title, const std::string &encoding,
                       const std::string &format, uint64_t maxOutput, bool text) {
    Format f = findFormat(format);
    if (!f) throw SetupError("unknown format \"" + format + "\" (" + formatNames() + ")");
    py::buffer_info buf = data.request();
    const CodePage *cp = &codePage(encoding);
    const Module &mod = loadModule();
    PyGrowing output(text);
    ConvertResult result;
    {
        py::gil_scoped_release unlocked;
        cookie_io_functions_t io{};
        io.write = &PyGrowing::write;
        std::FILE *file = fopencookie(&output, "w", io);
        if (!file) {
            result = {Status::Failed, "out of memory"};
        } else {
            std::setvbuf(file, nullptr, _IONBF, 0);  // Out buffers already
            std::unique_ptr<HostFile> in = memoryHostFile(copyBytes(buf), title);
            {
                Out out(file);
                out.limit(maxOutput);
                std::unique_ptr<Sink> sink = makeSink(f, out, *cp, title);
                result = convertDocument(mod, *in, *sink);
            }
            if (std::fclose(file) != 0 && partAsWhole(result.status) == Status::Converted)
                result = {Status::Failed, "out of memory"};
        }
    }
    if (partAsWhole(result.status) != Status::Converted)
        return py::make_tuple(statusName(result.status), result.reason, py::none());
    py::object out = py::reinterpret_steal<py::object>(output.finish());
    if (!out) throw py::error_already_set();
    return py::make_tuple("converted", result.reason, out);
}

// info(data, encoding) -> dict of what jwconvert --info reports, or None when even the header cannot be read
py::object docInfo(py::buffer data, const std::string &encoding) {
    py::buffer_info buf = data.request();
    const CodePage *cp = &codePage(encoding);
    DocInfo info;
    std::string error;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = readDocInfo(copyBytes(buf), info, error);
    }
    if (!ok) return py::make_tuple(py::none(), error);
    py::dict d;
    d["version"] = info.version;
    d["block_area_start"] = info.blockAreaStart;
    d["extension"] = info.extension;
    d["blocks"] = info.blocks.size();
    d["chain_end"] = info.chainEnd.empty() ? py::object(py::none()) : py::object(py::str(info.chainEnd));
    if (info.haveDocValues) {
        d["page_width"] = info.pageWidth;
        d["left_margin"] = info.leftMargin;
        d["right_margin"] = info.rightMargin;
        d["default_tab"] = info.defaultTab ? py::object(py::int_(info.defaultTab)) : py::object(py::none());
    } else {
        for (const char *k : {"page_width", "left_margin", "right_margin", "default_tab"}) d[k] = py::none();
    }
    if (info.haveFontTable) {
        py::list fonts;
        for (const DocFont &f : info.fonts) {
            py::dict e;
            e["name"] = decode(f.name, *cp);
            e["family"] = f.family;
            fonts.append(e);
        }
        d["fonts"] = fonts;
    } else {
        d["fonts"] = py::none();
    }
    d["fonts_announced"] = info.fontCount;
    d["default_font"] = info.fontHeader ? py::object(py::int_(info.defaultFont)) : py::object(py::none());
    d["text_blocks"] = info.haveContentIndex ? py::object(py::int_(info.textBlockCount)) : py::object(py::none());
    d["token_blocks"] = info.haveContentIndex ? py::object(py::int_(info.tokenBlockCount)) : py::object(py::none());
    d["styles_defined"] = info.stylesDefined;
    py::dict used;
    for (const auto &[style, count] : info.stylesUsed) used[py::int_(style)] = count;
    d["styles_used"] = used;
    return py::make_tuple(d, "");
}

// looks_like_document(head) -> whether these first bytes of a file can begin a document
bool looksLikeDocument(py::buffer head) {
    py::buffer_info b = head.request();
    return headerFault(static_cast<const uint8_t *>(b.ptr), static_cast<size_t>(b.size * b.itemsize)).empty();
}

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

PYBIND11_MODULE(_jwfilter, m) {
    m.doc() = "The reference host library of jwfilter, for the jwfilter package (use that instead).";
    py::register_exception<SetupError>(m, "SetupError");
    m.attr("version") = JW_VERSION;
    m.def("read", &readDocument, py::arg("data"), py::arg("title"), py::arg("encoding"),
          "Reads a document into (status, reason, margins, fonts, paragraphs, styles, counts).");
    m.def("convert", &convertBytes, py::arg("data"), py::arg("title"), py::arg("encoding"), py::arg("format"),
          py::arg("max_output"), py::arg("text"), "Converts a document into (status, reason, output).");
    m.def("info", &docInfo, py::arg("data"), py::arg("encoding"),
          "What jwconvert --info reports, as (dict, '') or (None, reason).");
    m.def("looks_like_document", &looksLikeDocument, py::arg("head"),
          "Whether the first bytes of a file (22 are enough) can begin a document.");
    m.def("formats", &formatRows, "The table of output formats: (name, aliases, extension, media type, description).");
    m.def("module", &moduleInfo, "The filter module in use: (path, build date).");
    m.attr("NOT_READABLE") = kNotReadable;
}
