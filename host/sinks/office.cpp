// The base of the office sinks: the main part's body collected and deflated as
// it comes, the styles of distinct paragraph formats, the page, and the package
// written at the end.
#include "sinks/office.h"
#include "paths.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>


namespace jwhost::office {

// ------------------------------------------------------------------ measures

std::string pointsText(int64_t twips) {
    // A twip is a twentieth of a point, so integers suffice: 245 twips give 12 whole points and a
    // remainder of 5, which is 25 hundredths, hence "12.25pt".
    std::string s;
    // The sign goes out first because the division truncates toward zero: -10 / 20 is 0, and
    // "-0.5pt" would lose its minus.
    if (twips < 0) {
        s += '-';
        twips = -twips;
    }
    s += std::to_string(twips / 20);
    int64_t frac = (twips % 20) * 5;  // hundredths of a point
    if (frac) {
        s += '.';
        s += static_cast<char>('0' + frac / 10);
        // A trailing zero is dropped, so 210 twips read "10.5pt", while a remainder of 1 keeps
        // both digits as ".05".
        if (frac % 10) s += static_cast<char>('0' + frac % 10);
    }
    return s + "pt";
}

std::string halfPointsText(int64_t halfPoints) {
    std::string s = std::to_string(halfPoints / 2);
    if (halfPoints % 2) s += ".5";
    return s + "pt";
}

// ------------------------------------------------------------------ provenance

std::string isoTime(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    // The two platforms take the arguments in opposite order and signal failure differently;
    // either way a time that cannot be converted gives an empty string.
    if (gmtime_s(&tm, &t) != 0) return {};
#else
    if (!gmtime_r(&t, &tm)) return {};
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string provenanceText(const Provenance &p) {
    std::string s = "Converted by jwfilter " JW_PROJECT_VERSION;
    if (!p.source.empty()) s += " from " + p.source;
    if (p.sourceTime >= 0) s += ", last changed " + isoTime(p.sourceTime);
    return s;
}

// An empty optional tells the caller to write a live field. Default is settled first, through
// printed(), so the tests below see a concrete policy.
std::optional<std::string> OfficeSink::fixedField(uint16_t code) const {
    if (code != SO_SPECIAL_DATE && code != SO_SPECIAL_TIME) return std::nullopt;
    FieldPolicy policy = options_.fields;
    if (policy == FieldPolicy::Default) policy = printed() ? FieldPolicy::Name : FieldPolicy::Live;
    if (policy == FieldPolicy::Live) return std::nullopt;
    if (policy == FieldPolicy::Date) {
        if (code == SO_SPECIAL_DATE && !options_.fieldDate.empty()) return options_.fieldDate;
        if (code == SO_SPECIAL_TIME && !options_.fieldTime.empty()) return options_.fieldTime;
    }
    // Reached by the Name policy, and by the Date policy when the options hold no text for this
    // kind of field.
    return std::string(fieldText(code));
}

void OfficeSink::collectTitle(const uint8_t *bytes, size_t n) {
    constexpr size_t kMost = 200;  // bytes of UTF-8 a title takes at most
    // The limit is tested before each byte's whole text is added, so no character is cut in half:
    // a title at 199 bytes may still take a three-byte character and end at 202.
    for (size_t i = 0; i < n && title_.size() < kMost; ++i) title_.append(options_.cp[bytes[i]].text());
    if (title_.size() >= kMost) titleDone_ = true;
}

// A paragraph of only spaces and tabs is forgotten, so the title comes from the first one that
// shows something.
void OfficeSink::noteParagraphEnd() {
    if (titleDone_) return;
    if (title_.find_first_not_of(" \t") != std::string::npos) titleDone_ = true;
    else title_.clear();
}

std::string OfficeSink::documentTitle() const {
    size_t a = title_.find_first_not_of(" \t"), b = title_.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : title_.substr(a, b - a + 1);
}

// ------------------------------------------------------------------ the sink

OfficeSink::OfficeSink(Out &out, const SinkOptions &o)
    : ModelSink(out, o.cp), options_(o), byteText_(xmlTexts(o.cp, false)), escaped_(xmlTexts(o.cp, true)) {
    sizeCap_ = kPageSizeCap;
    // A constructor cannot return an error, so it leaves the reason in failure_ with xml_ and
    // deflated_ still null; finish() tests failure_ before it uses them.
    if (tmp_.path().empty()) {
        failure_ = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return;
    }
    bodyPath_ = tmp_.path() + "/body.deflate";
    bodyFile_ = jwport::openFile(bodyPath_, "wb");
    if (!bodyFile_) {
        failure_ = "cannot write a temporary file in " + tmp_.path() + ": " + std::strerror(errno);
        return;
    }
    deflated_ = std::make_unique<DeflatedStream>(bodyFile_);
    xml_ = std::make_unique<XmlFile>(*deflated_, &out);
}

// Takes what put() cannot fit in the room left. Flushing first keeps the body in order: with
// 65,000 bytes collected, a 600-byte piece starts the emptied buffer, while one of 70,000 goes
// straight to the writer.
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
    // The writer refers to the deflater and the deflater to the file, so they go in that order,
    // before the file is closed; left to the members' own destruction, they would outlive it.
    xml_.reset();
    deflated_.reset();
    if (bodyFile_) std::fclose(bodyFile_);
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
    jwhost::PageLayout page = jwhost::pageLayout(haveMargins_, leftMargin_, rightEdge_);
    auto twips = [](int64_t v) { return static_cast<int32_t>(v); };
    // The order must match the fields of this namespace's PageLayout: both horizontal margins come
    // before the vertical ones.
    return {twips(page.width), twips(page.height), twips(page.left), twips(page.right), twips(page.top),
            twips(page.bottom)};
}

const FontFace &defaultFace() { return fontFace(0, ""); }

bool OfficeSink::deliver(const std::string &zipPath, std::string &reason) {
    if (copyToOut(zipPath, out_)) return true;
    reason = "cannot read the package back from " + zipPath;
    return false;
}

// Joins three separately deflated pieces into one stream without inflating the body again. Only
// the tail is deflated as the last piece, since a reader stops where a deflate stream ends. Sizes
// count the text before compression: a head of 1,000 bytes, a body of 50,000 and a tail of 200
// make 51,200.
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
    // crc32_combine needs the uncompressed length of its second part, so the sums are joined from
    // left to right, head with body and then with tail.
    uLong crc = crc32_combine(crcOf(head), body.crc, static_cast<z_off_t>(body.size));
    e.crc = static_cast<uint32_t>(crc32_combine(crc, crcOf(tail), static_cast<z_off_t>(tail.size())));
    return e;
}

void OfficeSink::finish() {
    ModelSink::finish();
    if (!failure_.empty()) return;
    // Each layer is emptied into the next, buffer to writer to deflater to file, and the file is
    // closed before the package is built from its path.
    flushBody();
    bool written = xml_->finish();
    bool deflated = deflated_->finish();
    if (!written || !deflated || std::fclose(bodyFile_) != 0) {
        bodyFile_ = nullptr;
        // Output past the size limit is reported through out_ and not as a write failure.
        if (xml_->over()) out_.tooLarge();
        else failure_ = "cannot write a temporary file in " + tmp_.path();
        return;
    }
    // Keeps the destructor from closing the file a second time.
    bodyFile_ = nullptr;
    ZipEntry body;
    body.deflated = true;
    body.path = bodyPath_;
    body.size = deflated_->size();
    body.crc = deflated_->crc();
    std::vector<ZipEntry> entries;
    std::string reason;
    std::string zipPath = tmp_.path() + "/package.zip";
    // Each step runs only if the one before it succeeded, so reason comes from the step that
    // failed.
    if (!package(body, entries, reason) || !writeZip(zipPath, entries, reason) || !deliver(zipPath, reason))
        failure_ = reason;
}

}  // namespace jwhost::office

