// The XML writer of the office parts (libxml2's xmlTextWriter over a byte sink),
// and each byte's text as that writer escapes it.
#include "sinks/xmlwriter.h"

#include <libxml/entities.h>
#include <libxml/xmlmemory.h>

#include <algorithm>

namespace jwhost::office {

CharTable xmlTexts(const CodePage &cp, bool escaped) {
    return CharTable(cp, [escaped](Out &o, const CodeChar &c) {
        std::string t = xmlText(c);
        if (escaped) {
            // Escaping goes character by character, so a run's escaped text is the copies.
            xmlChar *e = xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar *>(t.c_str()));
            t = e ? reinterpret_cast<const char *>(e) : "";
            xmlFree(e);
        }
        o.put(t);
    });
}

XmlFile::XmlFile(ByteSink &sink, Out *limitOut)
    : sink_(sink), limitOut_(limitOut), max_(limitOut ? limitOut->limitBytes() : 0) {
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
    if (!x->sink_.put(buf, static_cast<size_t>(n))) x->failed_ = true;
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

void XmlFile::end() {
    if (w_ && xmlTextWriterEndElement(w_) < 0) failed_ = true;
}

void XmlFile::raw(const char *bytes, size_t n) {
    // Also with n 0: the writer then ends a start tag it has open.
    if (w_ && xmlTextWriterWriteRawLen(w_, X(bytes), static_cast<int>(n)) < 0) failed_ = true;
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
    if (w_ && xmlTextWriterFlush(w_) < 0) failed_ = true;
    return !failed_ && !over_;
}

bool XmlFile::finish() {
    if (w_ && (xmlTextWriterEndDocument(w_) < 0 || xmlTextWriterFlush(w_) < 0)) failed_ = true;
    return !failed_ && !over_;
}

}  // namespace jwhost::office
