// The binding's conversion (convert, convert_file): a document converted into any
// format of the table, its output written straight into the Python bytes or str that
// is returned (PyOutput).
#include "binding.h"

namespace jwpy {

// One character of UTF-8 at p (avail bytes, at least one): its length, with the
// character in cp. A byte or run of bytes that is not UTF-8 comes back as U+FFFD with
// the length of the longest start of a character it holds (one at least), which is how
// Python's decoder replaces them; 0 when the avail bytes begin a character that goes on.
inline size_t decodeUtf8(const uint8_t *p, size_t avail, uint32_t &cp) {
    const uint8_t c = p[0];
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range, narrower after some first bytes
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if (c < 0xC2) {
        cp = 0xFFFD;
        return 1;
    }
    if (c < 0xE0) {
        need = 2;
        cp = c & 0x1Fu;
    } else if (c < 0xF0) {
        need = 3;
        cp = c & 0x0Fu;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c < 0xF5) {
        need = 4;
        cp = c & 0x07u;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        cp = 0xFFFD;
        return 1;
    }
    for (size_t i = 1; i < need; ++i) {
        if (i == avail) return 0;
        const uint8_t b = p[i];
        if (b < lo || b > hi) {
            cp = 0xFFFD;
            return i;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return need;
}

// Sixteen values of T in a vector register (GCC's and Clang's vector types).
template <typename T>
struct Vector16;
template <>
struct Vector16<Py_UCS1> {
    typedef Py_UCS1 type __attribute__((vector_size(16)));
};
template <>
struct Vector16<Py_UCS2> {
    typedef Py_UCS2 type __attribute__((vector_size(32)));
};
template <>
struct Vector16<Py_UCS4> {
    typedef Py_UCS4 type __attribute__((vector_size(64)));
};

// The output written straight into the Python object that is returned: bytes, or for
// a text format a str. The UTF-8 of a text format is decoded as it arrives, a write of
// the sink's buffer at a time while it is in the cache, into the narrowest of str's
// widths that holds every character so far (one byte for ASCII and for Latin-1, two,
// four); a wider character copies what is there into the wider width, once per width.
// Bytes that are not UTF-8 (the sinks write none) become U+FFFD as Python's "replace"
// makes them. The interpreter lock is taken only to make, grow or widen the object.
//
// Most of the time of a large output goes to the kernel's handing out of its pages,
// so the object is made once, large enough for all but the largest outputs (address
// space only: a page is taken when it is first written), and asks for huge pages,
// 512 of the small ones at a time. Growing it after all goes by realloc, which moves a
// large block's pages instead of copying them; the end gives back what is unused.
class PyOutput {
public:
    // reserve: the bytes or characters to make room for at first.
    PyOutput(bool text, size_t reserve) : text_(text), reserve_(reserve) {}
    ~PyOutput() { Py_XDECREF(obj_); }  // with the interpreter lock held
    PyOutput(const PyOutput &) = delete;
    PyOutput &operator=(const PyOutput &) = delete;

    // fopencookie's write: with the interpreter lock released. A failure is kept here
    // as well, since the C library does not pass every failed write on to fwrite's
    // caller: the output is complete only when failed() is false at the end.
    static ssize_t write(void *cookie, const char *buf, size_t n) {
        auto *o = static_cast<PyOutput *>(cookie);
        if (o->failed_) return -1;
        if (o->put(reinterpret_cast<const uint8_t *>(buf), n)) return static_cast<ssize_t>(n);
        o->failed_ = true;
        return -1;
    }
    // Whether memory for the output ran out: what it holds then is not the output.
    bool failed() const { return failed_; }

    // With the interpreter lock held: the finished object (a new reference), or null
    // with Python's error set.
    PyObject *finish() {
        if (pendingLen_) {  // the output ends inside a character
            pendingLen_ = 0;
            if ((size_ == capacity_ && !grow(size_ + 1)) || !emit(0xFFFD)) return PyErr_NoMemory();
        }
        if (!obj_) return text_ ? PyUnicode_FromStringAndSize("", 0) : PyBytes_FromStringAndSize("", 0);
        if (!resize(size_)) return nullptr;
        PyObject *done = obj_;
        obj_ = nullptr;
        return done;
    }

private:
    // Room kept past the end: a byte gives at most one character, one more may be
    // pending, and the decoder stores sixteen at a time.
    static constexpr size_t kSlack = 17;
    // Objects at least this large ask for huge pages: glibc maps blocks this large on
    // their own, so the advice ends with the object.
    static constexpr size_t kHugeFrom = size_t{64} << 20;

    const bool text_;
    const size_t reserve_;
    PyObject *obj_ = nullptr;
    size_t size_ = 0, capacity_ = 0;  // bytes, or characters of a str
    uint32_t bound_ = 0x7F;           // the widest character the str holds now: 0x7F, 0xFF, 0xFFFF or 0x10FFFF
    uint8_t pending_[4] = {};         // the start of a character the last write cut off
    size_t pendingLen_ = 0;
    bool failed_ = false;             // a write found no memory: the output is incomplete

    void *data() const { return text_ ? PyUnicode_DATA(obj_) : PyBytes_AS_STRING(obj_); }
    size_t unit() const { return text_ ? (bound_ <= 0xFF ? 1 : bound_ <= 0xFFFF ? 2 : 4) : 1; }

    // With the interpreter lock held: the object made or resized to hold n (at least 1);
    // false with Python's error set when memory runs out.
    bool resize(size_t n) {
        if (n > static_cast<size_t>(PY_SSIZE_T_MAX) / 4) {
            PyErr_NoMemory();
            return false;
        }
        const auto len = static_cast<Py_ssize_t>(n);
        if (!obj_) {
            obj_ = text_ ? PyUnicode_New(len, static_cast<Py_UCS4>(bound_)) : PyBytes_FromStringAndSize(nullptr, len);
            if (!obj_) return false;
        } else if (text_ ? PyUnicode_Resize(&obj_, len) < 0 : _PyBytes_Resize(&obj_, len) < 0) {
            return false;  // a str is left as it was; bytes are gone (obj_ null)
        }
        capacity_ = n;
        hugePages();
        return true;
    }
    // Room for atLeast: twice the room (the reserve at first), or when that much
    // memory is not to be had, just what is needed.
    bool grow(size_t atLeast) {
        const size_t ample = std::max({capacity_ * 2, atLeast, capacity_ ? size_t{0} : reserve_});
        if (resize(ample)) return true;
        if (ample == atLeast || !PyErr_ExceptionMatches(PyExc_MemoryError) || (!obj_ && !text_ && capacity_))
            return false;
        PyErr_Clear();
        return resize(atLeast);
    }

    // Advises huge pages for the whole 2 MiB pages of a large object's room. Only
    // speed depends on it: a kernel without them ignores the advice.
    void hugePages() const {
        const size_t bytes = capacity_ * unit();
        if (bytes < kHugeFrom) return;
        constexpr uintptr_t huge = uintptr_t{2} << 20;
        const auto from = reinterpret_cast<uintptr_t>(data());
        const uintptr_t first = (from + huge - 1) & ~(huge - 1), last = (from + bytes) & ~(huge - 1);
        if (first < last) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
    }

    template <typename From, typename To>
    static void copyWider(const void *src, void *dst, size_t n) {
        const auto *s = static_cast<const From *>(src);
        auto *d = static_cast<To *>(dst);
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    }

    // With the interpreter lock held: the str remade wide enough for cp, what it holds copied.
    bool widen(uint32_t cp) {
        const uint32_t bound = cp <= 0xFF ? 0xFF : cp <= 0xFFFF ? 0xFFFF : 0x10FFFF;
        PyObject *wider = PyUnicode_New(static_cast<Py_ssize_t>(capacity_), static_cast<Py_UCS4>(bound));
        if (!wider) return false;
        const void *src = PyUnicode_DATA(obj_);
        void *dst = PyUnicode_DATA(wider);
        const int from = PyUnicode_KIND(obj_), to = PyUnicode_KIND(wider);
        if (from == to) std::memcpy(dst, src, size_);  // ASCII into Latin-1
        else if (from == PyUnicode_1BYTE_KIND && to == PyUnicode_2BYTE_KIND) copyWider<Py_UCS1, Py_UCS2>(src, dst, size_);
        else if (from == PyUnicode_1BYTE_KIND) copyWider<Py_UCS1, Py_UCS4>(src, dst, size_);
        else copyWider<Py_UCS2, Py_UCS4>(src, dst, size_);
        Py_DECREF(obj_);
        obj_ = wider;
        bound_ = bound;
        hugePages();
        return true;
    }

    // One character, with room for it: the str widened first if it must be.
    bool emit(uint32_t cp) {
        if (cp > bound_) {
            py::gil_scoped_acquire locked;
            if (!widen(cp)) {
                PyErr_Clear();
                return false;
            }
        }
        PyUnicode_WRITE(PyUnicode_KIND(obj_), data(), static_cast<Py_ssize_t>(size_), cp);
        ++size_;
        return true;
    }

    bool put(const uint8_t *p, size_t n) {
        if (n + kSlack > capacity_ - size_ || !obj_) {
            py::gil_scoped_acquire locked;
            if (!grow(size_ + n + kSlack)) {
                PyErr_Clear();
                return false;
            }
        }
        if (!text_) {
            std::memcpy(static_cast<char *>(data()) + size_, p, n);
            size_ += n;
            return true;
        }
        const uint8_t *end = p + n;
        if (pendingLen_ && p < end) {
            uint8_t joined[4];
            const size_t take = std::min(n, sizeof joined - pendingLen_);
            std::memcpy(joined, pending_, pendingLen_);
            std::memcpy(joined + pendingLen_, p, take);
            uint32_t cp;
            const size_t len = decodeUtf8(joined, pendingLen_ + take, cp);
            if (len == 0) {  // still cut off: all n bytes join it
                std::memcpy(pending_ + pendingLen_, p, take);
                pendingLen_ += take;
                return true;
            }
            if (!emit(cp)) return false;
            p += len - pendingLen_;  // a character not completed leaves the byte that ends it
            pendingLen_ = 0;
        }
        while (p < end) {
            switch (unit()) {
            case 1: decodeInto<Py_UCS1>(p, end); break;
            case 2: decodeInto<Py_UCS2>(p, end); break;
            default: decodeInto<Py_UCS4>(p, end); break;
            }
            if (p < end) {  // a character wider than the str: it goes in after widening
                uint32_t cp;
                const size_t len = decodeUtf8(p, static_cast<size_t>(end - p), cp);
                if (!emit(cp)) return false;
                p += len;
            }
        }
        return true;
    }

    // Decodes from p on into the str's characters of type T, until the end, a character
    // cut off by the end (kept in pending_) or one wider than the str (p left on it).
    template <typename T>
    void decodeInto(const uint8_t *&p, const uint8_t *end) {
        using Bytes = typename Vector16<uint8_t>::type;
        using Units = typename Vector16<T>::type;
        T *const start = static_cast<T *>(data());
        T *out = start + size_;
        while (p < end) {
            // ASCII sixteen bytes at a time, widened in vector registers. A block with
            // another byte is stored whole too (the room is kept), and only its ASCII
            // bytes before that one are kept.
            while (end - p >= 16) {
                Bytes in;
                std::memcpy(&in, p, 16);
                const Units units = __builtin_convertvector(in, Units);
                std::memcpy(out, &units, sizeof units);
                uint64_t w[2];
                std::memcpy(w, p, 16);
                const uint64_t high0 = w[0] & 0x8080808080808080ull, high1 = w[1] & 0x8080808080808080ull;
                if (high0 | high1) {
                    const uint64_t high = high0 ? high0 : high1;
                    const auto ascii = static_cast<size_t>(
                        ((high0 ? 0 : 64) +
                         (std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high))) /
                        8);
                    out += ascii;
                    p += ascii;
                    break;
                }
                p += 16;
                out += 16;
            }
            while (p < end && *p < 0x80) *out++ = *p++;
            if (p == end) break;
            uint32_t cp;
            const size_t len = decodeUtf8(p, static_cast<size_t>(end - p), cp);
            if (len == 0) {
                pendingLen_ = static_cast<size_t>(end - p);
                std::memcpy(pending_, p, pendingLen_);
                p = end;
                break;
            }
            if (cp > bound_) break;
            *out++ = static_cast<T>(cp);
            p += len;
        }
        size_ = static_cast<size_t>(out - start);
    }
};

// The basis of a choice by its name ("given", "ascii", "inferred").
CodePageBasis basisNamed(const std::string &name) {
    for (CodePageBasis b : {CodePageBasis::Given, CodePageBasis::Ascii, CodePageBasis::Inferred})
        if (name == basisName(b)) return b;
    throw SetupError("unknown basis of a code page choice \"" + name + "\"");
}

// How encoding was chosen, from choice: (confidence, basis, language), or None for given.
CodePageGuess choiceOf(const std::string &encoding, const py::object &choice) {
    CodePageGuess how = givenCodePage(encoding);
    if (!choice.is_none()) {
        auto t = choice.cast<py::tuple>();
        how.confidence = t[0].cast<double>();
        how.basis = basisNamed(t[1].cast<std::string>());
        how.language = t[2].is_none() ? "" : t[2].cast<std::string>();
    }
    return how;
}

// Converts the document in `in` (a file in memory or on disk) into format.
py::tuple convertHostFile(std::unique_ptr<HostFile> in, const std::string &title, const CodePage *cp,
                          const Module &mod, Format f, uint64_t maxOutput, bool text, const CodePageGuess &how,
                          bool salvage, const std::string &fields, int64_t sourceTime);

// convert(data, title, encoding, format, max_output, text, choice, salvage) -> (status, reason, output,
// salvage); choice, (confidence, basis, language) of how encoding was chosen, for the formats that say it.
py::tuple convertBytes(py::buffer data, const std::string &title, const std::string &encoding,
                       const std::string &format, uint64_t maxOutput, bool text, py::object choice, bool salvage,
                       const std::string &fields, int64_t sourceTime) {
    const CodePageGuess how = choiceOf(encoding, choice);
    Format f = findFormat(format);
    if (!f) throw SetupError("unknown format \"" + format + "\" (" + formatNames() + ")");
    py::buffer_info buf = contiguousBuffer(data);
    const CodePage *cp = &codePage(encoding);
    const Module &mod = loadModule();
    std::unique_ptr<HostFile> in;
    {
        py::gil_scoped_release unlocked;
        in = memoryHostFile(copyBytes(buf), title);
    }
    return convertHostFile(std::move(in), title, cp, mod, f, maxOutput, text, how, salvage, fields, sourceTime);
}

// convert_file(path, title, encoding, format, max_output, text, choice, salvage) -> (status, reason,
// output, salvage): the document read from its file a window at a time, as jwconvert reads it, never
// held whole.
py::tuple convertFile(const std::string &path, const std::string &title, const std::string &encoding,
                      const std::string &format, uint64_t maxOutput, bool text, py::object choice, bool salvage,
                      const std::string &fields, int64_t sourceTime) {
    const CodePageGuess how = choiceOf(encoding, choice);
    Format f = findFormat(format);
    if (!f) throw SetupError("unknown format \"" + format + "\" (" + formatNames() + ")");
    const CodePage *cp = &codePage(encoding);
    const Module &mod = loadModule();
    std::unique_ptr<HostFile> in = openHostFile(path);
    if (!in) return py::make_tuple("failed", std::string("cannot open: ") + std::strerror(errno), py::none(), py::none());
    return convertHostFile(std::move(in), title, cp, mod, f, maxOutput, text, how, salvage, fields, sourceTime);
}

py::tuple convertHostFile(std::unique_ptr<HostFile> in, const std::string &title, const CodePage *cp,
                          const Module &mod, Format f, uint64_t maxOutput, bool text, const CodePageGuess &how,
                          bool salvage, const std::string &fields, int64_t sourceTime) {
    // The office formats' metadata: the title names the input; its time comes with it.
    SinkOptions options{*cp, title, 0, false, &how};
    options.provenance = {utf8Name(title), sourceTime};
    std::string reason;
    if (!setFieldPolicy(options, fields, reason)) throw SetupError(reason);
    // Room for sixteen times the document's size at first (trace, the largest output,
    // is about eleven times it), within the output limit.
    const auto inputSize = static_cast<size_t>(std::min<uint64_t>(in->size, SIZE_MAX));
    size_t reserve = std::max(std::min(inputSize, SIZE_MAX / 16) * 16, size_t{1} << 20);
    if (maxOutput && maxOutput < reserve) reserve = static_cast<size_t>(maxOutput);
    PyOutput output(text, reserve);
    ConvertResult result;
    {
        py::gil_scoped_release unlocked;
        cookie_io_functions_t io{};
        io.write = &PyOutput::write;
        std::FILE *file = fopencookie(&output, "w", io);
        if (!file) {
            result = {Status::Failed, "out of memory"};
        } else {
            std::setvbuf(file, nullptr, _IONBF, 0);  // Out buffers already
            {
                Out out(file);
                out.limit(maxOutput);
                std::unique_ptr<Sink> sink = makeSink(f, out, options);
                result = convertDocument(mod, *in, *sink, {salvage});
            }
            if ((std::fclose(file) != 0 || output.failed()) && partAsWhole(result.status) == Status::Converted)
                result = {Status::Failed, "out of memory for the output"};
        }
    }
    if (partAsWhole(result.status) != Status::Converted)
        return py::make_tuple(statusName(result.status), result.reason, py::none(), py::none());
    py::object out = py::reinterpret_steal<py::object>(output.finish());
    if (!out) throw py::error_already_set();
    return py::make_tuple(statusName(result.status), result.reason, out, salvageObject(result));
}

}  // namespace jwpy
