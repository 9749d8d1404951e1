// What the office formats share: the character rule, temporary files, the XML
// writer over a file, the zip package and the styles of distinct paragraph formats.
#include "sinks/office.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace jwhost::office {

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

ByteTexts::ByteTexts(const CodePage &cp) {
    for (int b = 0; b < 256; ++b) {
        std::string t = xmlText(cp[static_cast<uint8_t>(b)]);
        Entry &e = entries_[static_cast<size_t>(b)];
        e.n = static_cast<uint8_t>(std::min(t.size(), sizeof e.s));
        std::memcpy(e.s, t.data(), e.n);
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

XmlFile::XmlFile(std::FILE *file, Out *limitOut)
    : file_(file), limitOut_(limitOut), max_(limitOut ? limitOut->limitBytes() : 0) {
    xmlOutputBufferPtr buf = xmlOutputBufferCreateIO(write, nullptr, this, nullptr);
    if (buf) w_ = xmlNewTextWriter(buf);  // owns buf from here on
    if (!w_) failed_ = true;
}

XmlFile::~XmlFile() {
    if (w_) xmlFreeTextWriter(w_);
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
    if (std::fwrite(buf, 1, n, x->file_) != n) x->failed_ = true;
    x->written_ += n;
    return len;
}

namespace {
const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
}  // namespace

void XmlFile::declaration() {
    if (w_ && xmlTextWriterStartDocument(w_, "1.0", "UTF-8", "yes") < 0) failed_ = true;
}

void XmlFile::start(const char *name) {
    if (w_ && xmlTextWriterStartElement(w_, X(name)) < 0) failed_ = true;
}

void XmlFile::attr(const char *name, const char *value) {
    if (w_ && xmlTextWriterWriteAttribute(w_, X(name), X(value)) < 0) failed_ = true;
}


void XmlFile::text(const std::string &utf8) {
    if (w_ && !utf8.empty() && xmlTextWriterWriteString(w_, X(utf8.c_str())) < 0) failed_ = true;
}

void XmlFile::raw(const char *bytes, size_t n) {
    if (w_ && n && xmlTextWriterWriteRawLen(w_, X(bytes), static_cast<int>(n)) < 0) failed_ = true;
}

void XmlFile::end() {
    if (w_ && xmlTextWriterEndElement(w_) < 0) failed_ = true;
}

bool XmlFile::finish() {
    if (w_ && (xmlTextWriterEndDocument(w_) < 0 || xmlTextWriterFlush(w_) < 0)) failed_ = true;
    if (std::fflush(file_) != 0) failed_ = true;
    return !failed_ && !over_;
}

// ------------------------------------------------------------------ zip

bool writeZip(const std::string &zipPath, const std::vector<ZipEntry> &entries, std::string &reason) {
    int err = 0;
    zip_t *za = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        reason = std::string("cannot make the package: ") + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return false;
    }
    auto fail = [&](const char *what) {
        reason = std::string(what) + ": " + zip_strerror(za);
        zip_discard(za);
        return false;
    };
    for (const ZipEntry &e : entries) {
        zip_source_t *src = e.path.empty() ? zip_source_buffer(za, e.data.data(), e.data.size(), 0)
                                           : zip_source_file(za, e.path.c_str(), 0, -1);
        if (!src) return fail("cannot add a part to the package");
        zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            return fail("cannot add a part to the package");
        }
        auto i = static_cast<zip_uint64_t>(idx);
        // Fast deflate: the parts are repetitive XML, and the package is written for every document.
        if (zip_set_file_compression(za, i, e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, e.store ? 0 : 1) < 0)
            return fail("cannot set a part's compression");
        zip_file_set_mtime(za, i, 315532800, 0);  // 1980-01-01: the same document gives the same bytes
    }
    if (zip_close(za) < 0) return fail("cannot write the package");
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

OfficeSink::OfficeSink(Out &out, const SinkOptions &o) : ModelSink(out, o.cp), options_(o), byteText_(o.cp) {
    if (tmp_.path().empty()) {
        failure_ = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return;
    }
    bodyPath_ = tmp_.path() + "/body.xml";
    bodyFile_ = std::fopen(bodyPath_.c_str(), "wb");
    if (!bodyFile_) {
        failure_ = "cannot write a temporary file in " + tmp_.path() + ": " + std::strerror(errno);
        return;
    }
    xml_ = std::make_unique<XmlFile>(bodyFile_, &out);
}

OfficeSink::~OfficeSink() {
    xml_.reset();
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
    auto [it, added] = index_.try_emplace(styleKey(p), styles_.size() + 1);
    if (added) styles_.push_back(p);
    return it->second;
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

void OfficeSink::finish() {
    ModelSink::finish();
    if (!failure_.empty()) return;
    if (!xml_->finish() || std::fclose(bodyFile_) != 0) {
        bodyFile_ = nullptr;
        if (xml_->over()) out_.tooLarge();
        else failure_ = "cannot write a temporary file in " + tmp_.path();
        return;
    }
    bodyFile_ = nullptr;
    std::vector<ZipEntry> entries;
    std::string reason;
    std::string zipPath = tmp_.path() + "/package.zip";
    if (!package(bodyPath_, entries, reason) || !writeZip(zipPath, entries, reason) || !deliver(zipPath, reason))
        failure_ = reason;
}

}  // namespace jwhost::office
