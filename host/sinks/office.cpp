// What the office formats share: the character rule, temporary files, the XML
// writer, the main part deflated on worker threads, the zip package and the
// styles of distinct paragraph formats.
#include "sinks/office.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace jwhost::office {

// ------------------------------------------------------------------ libraries

// libzip and libxml2 are loaded when an office format first needs them rather than
// when the program starts: they bring ICU and libcrypto with them, whose relocation
// a conversion to any other format would pay for at every start. zlib, small, is linked.
namespace {

struct Libraries {
    decltype(&::xmlOutputBufferCreateIO) xmlOutputBufferCreateIO = nullptr;
    decltype(&::xmlNewTextWriter) xmlNewTextWriter = nullptr;
    decltype(&::xmlFreeTextWriter) xmlFreeTextWriter = nullptr;
    decltype(&::xmlTextWriterStartDocument) xmlTextWriterStartDocument = nullptr;
    decltype(&::xmlTextWriterEndDocument) xmlTextWriterEndDocument = nullptr;
    decltype(&::xmlTextWriterStartElement) xmlTextWriterStartElement = nullptr;
    decltype(&::xmlTextWriterEndElement) xmlTextWriterEndElement = nullptr;
    decltype(&::xmlTextWriterWriteAttribute) xmlTextWriterWriteAttribute = nullptr;
    decltype(&::xmlTextWriterWriteString) xmlTextWriterWriteString = nullptr;
    decltype(&::xmlTextWriterWriteRawLen) xmlTextWriterWriteRawLen = nullptr;
    decltype(&::xmlTextWriterFlush) xmlTextWriterFlush = nullptr;
    decltype(&::xmlEncodeSpecialChars) xmlEncodeSpecialChars = nullptr;
    decltype(&::zip_close) zip_close = nullptr;
    decltype(&::zip_discard) zip_discard = nullptr;
    decltype(&::zip_error_fini) zip_error_fini = nullptr;
    decltype(&::zip_error_init) zip_error_init = nullptr;
    decltype(&::zip_error_set) zip_error_set = nullptr;
    decltype(&::zip_error_strerror) zip_error_strerror = nullptr;
    decltype(&::zip_error_to_data) zip_error_to_data = nullptr;
    decltype(&::zip_file_add) zip_file_add = nullptr;
    decltype(&::zip_file_set_mtime) zip_file_set_mtime = nullptr;
    decltype(&::zip_open_from_source) zip_open_from_source = nullptr;
    decltype(&::zip_set_file_compression) zip_set_file_compression = nullptr;
    decltype(&::zip_source_buffer) zip_source_buffer = nullptr;
    decltype(&::zip_source_free) zip_source_free = nullptr;
    decltype(&::zip_source_function) zip_source_function = nullptr;
    decltype(&::zip_source_function_create) zip_source_function_create = nullptr;
    decltype(&::zip_source_make_command_bitmap) zip_source_make_command_bitmap = nullptr;
    decltype(&::zip_stat_init) zip_stat_init = nullptr;
    decltype(&::zip_strerror) zip_strerror = nullptr;
    xmlFreeFunc *xmlFreeVar = nullptr;  // libxml2's xmlFree, a variable
    std::string missing;  // why they could not be loaded; empty when they were

    Libraries() {
#ifdef JW_OFFICE_LINKED
        // Linked into the program (the WebAssembly build): the libraries' own entries.
#define JW_BIND(lib, slot, symbol) slot = &::symbol
#else
#define JW_BIND(lib, slot, symbol) find(lib, slot, #symbol)
        void *xml = open(JW_LIBXML2_SONAME, "libxml2");
        void *zip = open(JW_LIBZIP_SONAME, JW_LIBZIP_PACKAGE);
        if (!xml || !zip) return;
#endif
        JW_BIND(xml, xmlOutputBufferCreateIO, xmlOutputBufferCreateIO);
        JW_BIND(xml, xmlNewTextWriter, xmlNewTextWriter);
        JW_BIND(xml, xmlFreeTextWriter, xmlFreeTextWriter);
        JW_BIND(xml, xmlTextWriterStartDocument, xmlTextWriterStartDocument);
        JW_BIND(xml, xmlTextWriterEndDocument, xmlTextWriterEndDocument);
        JW_BIND(xml, xmlTextWriterStartElement, xmlTextWriterStartElement);
        JW_BIND(xml, xmlTextWriterEndElement, xmlTextWriterEndElement);
        JW_BIND(xml, xmlTextWriterWriteAttribute, xmlTextWriterWriteAttribute);
        JW_BIND(xml, xmlTextWriterWriteString, xmlTextWriterWriteString);
        JW_BIND(xml, xmlTextWriterWriteRawLen, xmlTextWriterWriteRawLen);
        JW_BIND(xml, xmlTextWriterFlush, xmlTextWriterFlush);
        JW_BIND(xml, xmlEncodeSpecialChars, xmlEncodeSpecialChars);
        JW_BIND(xml, xmlFreeVar, xmlFree);
        JW_BIND(zip, zip_close, zip_close);
        JW_BIND(zip, zip_discard, zip_discard);
        JW_BIND(zip, zip_error_fini, zip_error_fini);
        JW_BIND(zip, zip_error_init, zip_error_init);
        JW_BIND(zip, zip_error_set, zip_error_set);
        JW_BIND(zip, zip_error_strerror, zip_error_strerror);
        JW_BIND(zip, zip_error_to_data, zip_error_to_data);
        JW_BIND(zip, zip_file_add, zip_file_add);
        JW_BIND(zip, zip_file_set_mtime, zip_file_set_mtime);
        JW_BIND(zip, zip_open_from_source, zip_open_from_source);
        JW_BIND(zip, zip_set_file_compression, zip_set_file_compression);
        JW_BIND(zip, zip_source_buffer, zip_source_buffer);
        JW_BIND(zip, zip_source_free, zip_source_free);
        JW_BIND(zip, zip_source_function, zip_source_function);
        JW_BIND(zip, zip_source_function_create, zip_source_function_create);
        JW_BIND(zip, zip_source_make_command_bitmap, zip_source_make_command_bitmap);
        JW_BIND(zip, zip_stat_init, zip_stat_init);
        JW_BIND(zip, zip_strerror, zip_strerror);
#undef JW_BIND
    }

private:
#ifndef JW_OFFICE_LINKED
    // The library by its file name, kept for the life of the process; null (and
    // missing set) when it cannot be loaded.
    void *open(const char *name, const char *package) {
        void *lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!lib && missing.empty()) {
            const char *err = dlerror();
            missing = std::string("cannot load ") + name + " (" + (err ? err : "not found") +
                      "): install the Debian package " + package;
        }
        return lib;
    }
    template <typename F>
    void find(void *lib, F &f, const char *name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        if (!f && missing.empty()) missing = std::string("the library in use has no ") + name;
    }
#endif
};

const Libraries &lib() {
    static const Libraries libs;
    return libs;
}

}  // namespace

const std::string &librariesMissing() { return lib().missing; }

uint32_t xmlCodePoint(uint32_t cp) {
    if (cp < 0x20) return 0x2400 + cp;
    if (cp == 0x7F) return 0x2421;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) return 0xFFFD;
    return cp;
}

std::string xmlText(const CodeChar &c) {
    std::string s;
    for (uint8_t i = 0; i < c.cpCount; ++i) CodePage::appendUtf8(xmlCodePoint(c.cp[i]), s);
    return s;
}

ByteTexts::ByteTexts(const CodePage &cp, bool escaped) {
    for (int b = 0; b < 256; ++b) {
        std::string t = xmlText(cp[static_cast<uint8_t>(b)]);
        if (escaped && librariesMissing().empty()) {  // else the sink fails saying why
            xmlChar *e = lib().xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar *>(t.c_str()));
            t = e ? reinterpret_cast<const char *>(e) : "";
            (*lib().xmlFreeVar)(e);
        }
        Entry &e = entries_[static_cast<size_t>(b)];
        e.n = static_cast<uint8_t>(std::min(t.size(), sizeof e.s));
        std::memcpy(e.s, t.data(), e.n);
        e.space = t == " " ? 1 : 0;
    }
}

// ------------------------------------------------------------------ files

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/jwconvert-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool copyToOut(const std::string &path, Out &out) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[64 * 1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && !out.failed()) out.put(std::string_view(buf, n));
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// ------------------------------------------------------------------ XML

XmlFile::XmlFile(ByteSink &sink, Out *limitOut)
    : sink_(sink), limitOut_(limitOut), max_(limitOut ? limitOut->limitBytes() : 0) {
    if (!librariesMissing().empty()) {
        failed_ = true;
        return;
    }
    xmlOutputBufferPtr buf = lib().xmlOutputBufferCreateIO(write, nullptr, this, nullptr);
    if (buf) w_ = lib().xmlNewTextWriter(buf);  // owns buf from here on
    if (!w_) failed_ = true;
}

XmlFile::~XmlFile() {
    if (w_) lib().xmlFreeTextWriter(w_);
}

int XmlFile::write(void *ctx, const char *buf, int len) {
    auto *x = static_cast<XmlFile *>(ctx);
    if (len <= 0) return 0;
    auto n = static_cast<uint64_t>(len);
    if (x->over_ || x->failed_) return len;  // dropped: the part is abandoned
    if (x->max_ && x->written_ + n > x->max_) {
        x->over_ = true;
        if (x->limitOut_) x->limitOut_->tooLarge();
        return len;
    }
    if (!x->sink_.put(buf, static_cast<size_t>(n))) x->failed_ = true;
    x->written_ += n;
    return len;
}

namespace {
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
}  // namespace

void XmlFile::declaration() {
    if (w_ && lib().xmlTextWriterStartDocument(w_, "1.0", "UTF-8", "yes") < 0) failed_ = true;
}

void XmlFile::start(const char *name) {
    if (w_ && lib().xmlTextWriterStartElement(w_, X(name)) < 0) failed_ = true;
}

void XmlFile::attr(const char *name, const char *value) {
    if (w_ && lib().xmlTextWriterWriteAttribute(w_, X(name), X(value)) < 0) failed_ = true;
}


void XmlFile::text(const std::string &utf8) {
    if (w_ && !utf8.empty() && lib().xmlTextWriterWriteString(w_, X(utf8.c_str())) < 0) failed_ = true;
}

void XmlFile::end() {
    if (w_ && lib().xmlTextWriterEndElement(w_) < 0) failed_ = true;
}

void XmlFile::raw(const char *bytes, size_t n) {
    // Also with n 0: the writer then ends a start tag it has open.
    if (w_ && lib().xmlTextWriterWriteRawLen(w_, X(bytes), static_cast<int>(n)) < 0) failed_ = true;
}

void XmlFile::rawDirect(const char *bytes, size_t n) {
    closeTag();
    flush();
    while (n && w_) {
        int piece = static_cast<int>(std::min<size_t>(n, 1 << 30));
        write(this, bytes, piece);
        bytes += piece;
        n -= static_cast<size_t>(piece);
    }
}

bool XmlFile::flush() {
    if (w_ && lib().xmlTextWriterFlush(w_) < 0) failed_ = true;
    return !failed_ && !over_;
}

bool XmlFile::finish() {
    if (w_ && (lib().xmlTextWriterEndDocument(w_) < 0 || lib().xmlTextWriterFlush(w_) < 0)) failed_ = true;
    return !failed_ && !over_;
}

// ------------------------------------------------------------------ deflate

namespace {

constexpr int kLevel = 1;  // zlib's fastest: the parts are repetitive XML, written for every document

bool initStream(z_stream &z) {
    z = z_stream{};
    return deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Deflates in (with dict before it) onto out, ending with a sync flush or, with last, the
// end of the stream. z is a stream of initStream, reset here.
bool deflateOnto(z_stream &z, std::string_view dict, std::string_view in, bool last, std::string &out) {
    if (deflateReset(&z) != Z_OK) return false;
    if (!dict.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dict.data()),
                                              static_cast<uInt>(dict.size())) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    size_t at = out.size();
    // deflateBound covers the whole stream; the sync flush's empty block is 5 more bytes.
    out.resize(at + deflateBound(&z, static_cast<uLong>(in.size())) + 16);
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef *>(out.data() + at);
        z.avail_out = static_cast<uInt>(out.size() - at);
        int r = deflate(&z, flush);
        at = out.size() - z.avail_out;
        if (r == Z_STREAM_ERROR) return false;
        if (last ? r == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) break;
        out.resize(out.size() + 4096);
    }
    out.resize(at);
    return true;
}

}  // namespace

std::string deflateBytes(std::string_view bytes, bool last) {
    z_stream z;
    std::string out;
    if (!initStream(z)) return out;
    if (!deflateOnto(z, {}, bytes, last, out)) out.clear();
    deflateEnd(&z);
    return out;
}

struct DeflatedStream::Block {
    std::string in, dict, out;
    uint64_t size = 0;
    uint32_t crc = 0;
    bool done = false, ok = false;
};

DeflatedStream::DeflatedStream(std::FILE *file) : file_(file) { cur_.reserve(kBlock); }

DeflatedStream::~DeflatedStream() {
    stop();
    if (inline_) {
        deflateEnd(static_cast<z_stream *>(inline_));
        delete static_cast<z_stream *>(inline_);
    }
}

void DeflatedStream::stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &t : workers_) t.join();
    workers_.clear();
}

bool DeflatedStream::deflateBlock(void *stream, Block &b) {
    auto &z = *static_cast<z_stream *>(stream);
    b.size = b.in.size();
    b.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(b.in.data()), static_cast<uInt>(b.in.size())));
    b.ok = deflateOnto(z, b.dict, b.in, false, b.out);
    std::string().swap(b.in);
    std::string().swap(b.dict);
    return b.ok;
}

void DeflatedStream::work() {
    z_stream z;
    bool ready = initStream(z);
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
        if (todo_.empty()) break;  // stopping, and nothing left
        Block *b = todo_.front();
        todo_.pop_front();
        lock.unlock();
        if (ready) deflateBlock(&z, *b);
        lock.lock();
        b->done = true;
        done_.notify_all();
    }
    if (ready) deflateEnd(&z);
}

bool DeflatedStream::put(const char *bytes, size_t n) {
    size_ += n;
    while (n) {
        size_t take = std::min(n, kBlock - cur_.size());
        cur_.append(bytes, take);
        bytes += take;
        n -= take;
        if (cur_.size() == kBlock) submit();
    }
    return !failed_;
}

void DeflatedStream::submit() {
    auto block = std::make_unique<Block>();
    Block &b = *block;
    b.dict = window_;
    window_.assign(cur_, cur_.size() - std::min(cur_.size(), kWindow));
    b.in.swap(cur_);
    cur_.reserve(kBlock);
    // The first block starts the workers: a small part is deflated here at the end.
    if (workers_.empty() && !inline_) {
        unsigned cores = std::thread::hardware_concurrency();
        unsigned want = cores >= 3 ? 2 : 1;
        try {
            for (unsigned i = 0; i < want; ++i) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
        }
    }
    if (workers_.empty()) {
        if (!inline_) {
            auto *z = new z_stream;
            if (!initStream(*z)) {
                delete z;
                failed_ = true;
                return;
            }
            inline_ = z;
        }
        deflateBlock(inline_, b);
        b.done = true;
        order_.push_back(std::move(block));
    } else {
        std::lock_guard<std::mutex> lock(m_);
        order_.push_back(std::move(block));
        todo_.push_back(&b);
        work_.notify_one();
    }
    drain(kInFlight);
}

void DeflatedStream::drain(size_t keep) {
    std::unique_lock<std::mutex> lock(m_);
    while (!order_.empty()) {
        Block &b = *order_.front();
        if (!b.done) {
            if (order_.size() <= keep) break;
            done_.wait(lock, [&b] { return b.done; });
        }
        std::unique_ptr<Block> mine = std::move(order_.front());
        order_.pop_front();
        lock.unlock();
        if (!mine->ok || std::fwrite(mine->out.data(), 1, mine->out.size(), file_) != mine->out.size()) failed_ = true;
        crc_ = static_cast<uint32_t>(crc32_combine(crc_, mine->crc, static_cast<z_off_t>(mine->size)));
        mine.reset();
        lock.lock();
    }
}

bool DeflatedStream::finish() {
    if (!cur_.empty()) submit();
    drain(0);
    stop();
    if (std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

// ------------------------------------------------------------------ zip

namespace {

// What the two sources below share: the file they read or write and the error libzip asks
// for, and the commands that end them.
struct SourceFile {
    SourceFile() { lib().zip_error_init(&error); }
    std::FILE *file = nullptr;
    zip_error_t error;

    // ZIP_SOURCE_ERROR and ZIP_SOURCE_FREE, for the source s that derives from this.
    template <typename Source>
    static zip_int64_t end(Source *s, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        if (cmd == ZIP_SOURCE_ERROR) return lib().zip_error_to_data(&s->error, data, len);
        if (s->file) std::fclose(s->file);
        lib().zip_error_fini(&s->error);
        delete s;
        return 0;
    }
};

// A deflated entry's bytes for libzip, which takes them as they are: its head, the file,
// then its tail.
struct DeflatedSource : SourceFile {
    explicit DeflatedSource(const ZipEntry &entry) : e(entry) {}
    const ZipEntry &e;
    int piece = 0;       // 0 head, 1 file, 2 tail, 3 done
    size_t at = 0;       // bytes of the piece read

    static zip_int64_t call(void *ud, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto *s = static_cast<DeflatedSource *>(ud);
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            s->piece = 0;
            s->at = 0;
            s->file = std::fopen(s->e.path.c_str(), "rb");
            if (!s->file) {
                lib().zip_error_set(&s->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_READ: return s->read(static_cast<char *>(data), len);
        case ZIP_SOURCE_CLOSE:
            if (s->file) std::fclose(s->file);
            s->file = nullptr;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *st = static_cast<zip_stat_t *>(data);
            lib().zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            st->size = s->e.size;
            std::error_code ec;
            st->comp_size = s->e.data.size() + std::filesystem::file_size(s->e.path, ec) + s->e.tail.size();
            if (ec) {
                lib().zip_error_set(&s->error, ZIP_ER_READ, ec.value());
                return -1;
            }
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = s->e.crc;
            return sizeof *st;
        }
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            // Deflate's "fast" flag, as libzip gives level 1.
            auto *a = static_cast<zip_file_attributes_t *>(data);
            a->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
            a->general_purpose_bit_flags = 4;
            a->general_purpose_bit_mask = 6;
            return 0;
        }
        case ZIP_SOURCE_ERROR:
        case ZIP_SOURCE_FREE: return end(s, data, len, cmd);
        case ZIP_SOURCE_SUPPORTS:
            return lib().zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
        default: lib().zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    zip_int64_t read(char *data, zip_uint64_t len) {
        zip_uint64_t got = 0;
        while (got < len && piece < 3) {
            if (piece == 1) {
                size_t n = std::fread(data + got, 1, static_cast<size_t>(len - got), file);
                if (n == 0) {
                    if (std::ferror(file)) {
                        lib().zip_error_set(&error, ZIP_ER_READ, errno);
                        return -1;
                    }
                    ++piece;
                    at = 0;
                }
                got += n;
                continue;
            }
            const std::string &bytes = piece == 0 ? e.data : e.tail;
            size_t n = std::min<size_t>(bytes.size() - at, static_cast<size_t>(len - got));
            std::memcpy(data + got, bytes.data() + at, n);
            got += n;
            at += n;
            if (at == bytes.size()) {
                ++piece;
                at = 0;
            }
        }
        return static_cast<zip_int64_t>(got);
    }
};

// The package file for libzip to write: at a path of this document's private folder, so
// written in place (libzip's own file source writes beside it under a random name, and
// seeding its random numbers costs more than writing a small package).
struct PackageFile : SourceFile {
    explicit PackageFile(std::string p) : path(std::move(p)) {}
    std::string path;

    zip_int64_t fail(int code) {
        lib().zip_error_set(&error, code, errno);
        return -1;
    }

    static zip_int64_t call(void *ud, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto *s = static_cast<PackageFile *>(ud);
        switch (cmd) {
        case ZIP_SOURCE_STAT:  // a new package: no file yet, as libzip tells one (ZIP_ER_READ, ENOENT)
            lib().zip_error_set(&s->error, ZIP_ER_READ, ENOENT);
            return -1;
        case ZIP_SOURCE_ACCEPT_EMPTY: return 0;
        case ZIP_SOURCE_BEGIN_WRITE:
            s->file = std::fopen(s->path.c_str(), "wb");
            return s->file ? 0 : s->fail(ZIP_ER_OPEN);
        case ZIP_SOURCE_WRITE:
            if (std::fwrite(data, 1, static_cast<size_t>(len), s->file) != len) return s->fail(ZIP_ER_WRITE);
            return static_cast<zip_int64_t>(len);
        case ZIP_SOURCE_SEEK_WRITE: {
            if (len < sizeof(zip_source_args_seek_t)) {  // what ZIP_SOURCE_GET_ARGS does, through the loaded libzip
                lib().zip_error_set(&s->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto *args = static_cast<zip_source_args_seek_t *>(data);
            if (fseeko(s->file, static_cast<off_t>(args->offset), args->whence) != 0) return s->fail(ZIP_ER_SEEK);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: {
            off_t at = ftello(s->file);
            return at < 0 ? s->fail(ZIP_ER_TELL) : static_cast<zip_int64_t>(at);
        }
        case ZIP_SOURCE_COMMIT_WRITE: {
            int r = std::fclose(s->file);
            s->file = nullptr;
            return r == 0 ? 0 : s->fail(ZIP_ER_WRITE);
        }
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            if (s->file) std::fclose(s->file);
            s->file = nullptr;
            std::remove(s->path.c_str());
            return 0;
        case ZIP_SOURCE_ERROR:
        case ZIP_SOURCE_FREE: return end(s, data, len, cmd);
        case ZIP_SOURCE_SUPPORTS:
            return lib().zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, ZIP_SOURCE_BEGIN_WRITE,
                ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
        default:  // reading: the package is never read back through libzip
            lib().zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

}  // namespace

bool writeZip(const std::string &zipPath, const std::vector<ZipEntry> &entries, std::string &reason) {
    if (!librariesMissing().empty()) {
        reason = librariesMissing();
        return false;
    }
    zip_error_t ze;
    lib().zip_error_init(&ze);
    auto *file = new PackageFile(zipPath);
    zip_source_t *out = lib().zip_source_function_create(PackageFile::call, file, &ze);
    zip_t *za = nullptr;
    if (!out) {
        lib().zip_error_fini(&file->error);
        delete file;
    } else if (!(za = lib().zip_open_from_source(out, ZIP_CREATE | ZIP_TRUNCATE, &ze))) {
        lib().zip_source_free(out);
    }
    if (!za) {
        reason = std::string("cannot make the package: ") + lib().zip_error_strerror(&ze);
        lib().zip_error_fini(&ze);
        return false;
    }
    lib().zip_error_fini(&ze);
    auto fail = [&](const char *what) {
        reason = std::string(what) + ": " + lib().zip_strerror(za);
        lib().zip_discard(za);
        return false;
    };
    for (const ZipEntry &e : entries) {
        zip_source_t *src = nullptr;
        if (e.deflated) {
            auto *d = new DeflatedSource(e);
            src = lib().zip_source_function(za, DeflatedSource::call, d);
            if (!src) {
                lib().zip_error_fini(&d->error);
                delete d;
            }
        } else {
            src = lib().zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        }
        if (!src) return fail("cannot add a part to the package");
        zip_int64_t idx = lib().zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            lib().zip_source_free(src);
            return fail("cannot add a part to the package");
        }
        auto i = static_cast<zip_uint64_t>(idx);
        // Fast deflate: the parts are repetitive XML, and the package is written for every
        // document. A deflated entry's bytes go as they are.
        if (lib().zip_set_file_compression(za, i, e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, e.store ? 0 : kLevel) < 0)
            return fail("cannot set a part's compression");
        lib().zip_file_set_mtime(za, i, 315532800, 0);  // 1980-01-01: the same document gives the same bytes
    }
    if (lib().zip_close(za) < 0) return fail("cannot write the package");
    return true;
}

// ------------------------------------------------------------------ measures

std::string pointsText(int64_t twips) {
    std::string s;
    if (twips < 0) {
        s += '-';
        twips = -twips;
    }
    s += std::to_string(twips / 20);
    int64_t frac = (twips % 20) * 5;  // hundredths of a point
    if (frac) {
        s += '.';
        s += static_cast<char>('0' + frac / 10);
        if (frac % 10) s += static_cast<char>('0' + frac % 10);
    }
    return s + "pt";
}

std::string halfPointsText(int64_t halfPoints) {
    std::string s = std::to_string(halfPoints / 2);
    if (halfPoints % 2) s += ".5";
    return s + "pt";
}

// ------------------------------------------------------------------ the sink

OfficeSink::OfficeSink(Out &out, const SinkOptions &o)
    : ModelSink(out, o.cp), options_(o), byteText_(o.cp), escaped_(o.cp, true) {
    if (tmp_.path().empty()) {
        failure_ = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return;
    }
    bodyPath_ = tmp_.path() + "/body.deflate";
    bodyFile_ = std::fopen(bodyPath_.c_str(), "wb");
    if (!bodyFile_) {
        failure_ = "cannot write a temporary file in " + tmp_.path() + ": " + std::strerror(errno);
        return;
    }
    deflated_ = std::make_unique<DeflatedStream>(bodyFile_);
    xml_ = std::make_unique<XmlFile>(*deflated_, &out);
    if (const std::string &missing = librariesMissing(); !missing.empty()) failure_ = missing;
}

void OfficeSink::putLong(std::string_view xml) {
    flushBody();
    if (xml.size() <= kBodyRoom) {
        std::memcpy(body_.get(), xml.data(), xml.size());
        bodyUsed_ = xml.size();
    } else {
        xml_->rawDirect(xml.data(), xml.size());
    }
}

OfficeSink::~OfficeSink() {
    xml_.reset();
    deflated_.reset();
    if (bodyFile_) std::fclose(bodyFile_);
}

namespace {

// The bytes that tell one paragraph format from another.
std::string styleKey(const ParaState &p) {
    std::string k;
    auto add = [&k](int64_t v) {
        k.append(reinterpret_cast<const char *>(&v), sizeof v);
    };
    add(p.left), add(p.right), add(p.first), add(p.align), add(p.spacingKind), add(p.line), add(p.before), add(p.after);
    for (const TabStop &t : p.tabs) add(t.position), add(t.align), add(t.leader), add(t.decimal);
    return k;
}

}  // namespace

size_t StyleTable::styleOf(const ParaState &p) {
    // Paragraphs in a row mostly share their format: that one is compared first.
    if (last_) {
        const ParaState &q = styles_[last_ - 1];
        if (p.left == q.left && p.right == q.right && p.first == q.first && p.align == q.align &&
            p.spacingKind == q.spacingKind && p.line == q.line && p.before == q.before && p.after == q.after &&
            p.tabs == q.tabs)
            return last_;
    }
    auto [it, added] = index_.try_emplace(styleKey(p), styles_.size() + 1);
    if (added) styles_.push_back(p);
    last_ = it->second;
    return last_;
}

const FontFace &OfficeSink::faceOf(uint16_t number) const {
    const FontInfo *f = font(number);
    return f ? fontFace(f->family, f->name) : fontFace(0, "");
}

std::string OfficeSink::fontName(const FontInfo &f) const {
    std::string s;
    byteText_.append(s, reinterpret_cast<const uint8_t *>(f.name.data()), f.name.size());
    return s;
}

PageLayout OfficeSink::pageLayout() const {
    PageLayout p;
    if (!haveMargins_) return p;
    if (rightEdge_ > p.width) p.width = int32_t{rightEdge_} + 1440;
    p.left = std::max<int32_t>(0, leftMargin_);
    p.right = std::max<int32_t>(0, p.width - rightEdge_);
    return p;
}

const FontFace &defaultFace() { return fontFace(0, ""); }

std::string styleName(size_t n) { return "Style " + std::to_string(n); }

bool OfficeSink::deliver(const std::string &zipPath, std::string &reason) {
    if (copyToOut(zipPath, out_)) return true;
    reason = "cannot read the package back from " + zipPath;
    return false;
}

ZipEntry OfficeSink::bodyEntry(const ZipEntry &body, const char *name, std::string_view head,
                               std::string_view tail) {
    ZipEntry e = body;
    e.name = name;
    e.data = deflateBytes(head, false);
    e.tail = deflateBytes(tail, true);
    e.size = head.size() + body.size + tail.size();
    auto crcOf = [](std::string_view b) {
        return crc32(0, reinterpret_cast<const Bytef *>(b.data()), static_cast<uInt>(b.size()));
    };
    uLong crc = crc32_combine(crcOf(head), body.crc, static_cast<z_off_t>(body.size));
    e.crc = static_cast<uint32_t>(crc32_combine(crc, crcOf(tail), static_cast<z_off_t>(tail.size())));
    return e;
}

void OfficeSink::finish() {
    ModelSink::finish();
    if (!failure_.empty()) return;
    flushBody();
    bool written = xml_->finish();
    bool deflated = deflated_->finish();
    if (!written || !deflated || std::fclose(bodyFile_) != 0) {
        bodyFile_ = nullptr;
        if (xml_->over()) out_.tooLarge();
        else failure_ = "cannot write a temporary file in " + tmp_.path();
        return;
    }
    bodyFile_ = nullptr;
    ZipEntry body;
    body.deflated = true;
    body.path = bodyPath_;
    body.size = deflated_->size();
    body.crc = deflated_->crc();
    std::vector<ZipEntry> entries;
    std::string reason;
    std::string zipPath = tmp_.path() + "/package.zip";
    if (!package(body, entries, reason) || !writeZip(zipPath, entries, reason) || !deliver(zipPath, reason))
        failure_ = reason;
}

}  // namespace jwhost::office
