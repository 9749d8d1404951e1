// Description text to document bytes and back through iconv. Only single-byte
// code pages are accepted: the reader passes every document byte on as one
// character of the code page, so a byte sequence per character would reach
// the host as several wrong characters.
#include "codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "jwwriter.h"

namespace jwwriter {
namespace {

[[noreturn]] void fail(const std::string &field, const std::string &why) { throw Error(field + ": " + why); }

// Bytes of the UTF-8 sequence that starts with lead byte c (1 for a stray byte).
size_t sequenceLength(uint8_t c) {
    if (c >= 0xF0 && c < 0xF8) return 4;
    if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

// The code point of the UTF-8 sequence of n bytes at s.
uint32_t codePoint(const char *s, size_t n) {
    static constexpr uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t cp = static_cast<uint8_t>(s[0]) & kLeadMask[n];
    for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<uint8_t>(s[i]) & 0x3Fu);
    return cp;
}

enum class Result { Done, Unwritable, Incomplete };

// Converts all of `in` through cd into `out`, from a fresh shift state. On a
// failure, `stop` is the offset in `in` of the character that failed.
Result convert(iconv_t cd, const std::string &in, std::string &out, size_t &stop) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.assign(in.size() + 8, '\0');
    char *inPtr = const_cast<char *>(in.data());  // iconv does not write through it
    size_t inLeft = in.size();
    size_t done = 0;
    for (;;) {
        char *outPtr = out.data() + done;
        size_t outLeft = out.size() - done;
        const size_t r = inLeft ? iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft)
                                : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);  // the closing shift
        const int err = errno;
        done = out.size() - outLeft;
        if (r != static_cast<size_t>(-1) && inLeft == 0) {
            if (inPtr == nullptr) break;
            inPtr = nullptr;  // input consumed: flush the shift state next
            continue;
        }
        if (r == static_cast<size_t>(-1) && err == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        stop = in.size() - inLeft;
        out.resize(done);
        return err == EINVAL ? Result::Incomplete : Result::Unwritable;
    }
    out.resize(done);
    return Result::Done;
}

std::string hexByte(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

// Closes an iconv descriptor when it goes out of scope.
struct Closer {
    iconv_t cd;
    ~Closer() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

}  // namespace

CodePage::CodePage(const std::string &name, const std::string &field) : name_(name) {
    if (name == kRawEncoding) {
        raw_ = true;
        for (int b = 0; b < 256; ++b) chars_[static_cast<size_t>(b)].valid = true;
        return;
    }
    // Suffixes like //TRANSLIT or //IGNORE would change or drop characters silently.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        fail(field, "\"" + name + "\" is not the name of a code page");
    encoder_ = iconv_open(name.c_str(), "UTF-8");
    Closer decoder{iconv_open("UTF-8", name.c_str())};
    if (encoder_ == kNoIconv || decoder.cd == kNoIconv) {
        if (encoder_ != kNoIconv) iconv_close(encoder_);
        fail(field, "unknown encoding \"" + name + "\" (`iconv -l` lists the names)");
    }
    // Each byte alone must be a character, or a byte the code page leaves undefined.
    // A byte is usable only when its character converts back to that same byte.
    for (int b = 0; b < 256; ++b) {
        Char &c = chars_[static_cast<size_t>(b)];
        const std::string one(1, static_cast<char>(b));
        size_t stop = 0;
        const Result r = convert(decoder.cd, one, c.utf8, stop);
        if (r == Result::Incomplete || (r == Result::Done && c.utf8.empty())) {
            iconv_close(encoder_);
            encoder_ = kNoIconv;
            fail(field, "\"" + name + "\" is not a single-byte code page");
        }
        std::string back;
        c.valid = r == Result::Done && convert(encoder_, c.utf8, back, stop) == Result::Done && back == one;
    }
}

CodePage::~CodePage() {
    if (encoder_ != kNoIconv) iconv_close(encoder_);
}

std::string CodePage::bytesOf(const std::string &s, const std::string &field) {
    std::string out;
    if (!raw_) {
        // A conversion counts only when the bytes read back as the very text:
        // iconv may map a character it lacks to a look-alike without an error.
        size_t stop = 0;
        if (convert(encoder_, s, out, stop) == Result::Done && readsBackAs(out, s)) return out;
        std::string one;
        for (size_t i = 0; i < s.size();) {
            const size_t n = std::min(sequenceLength(static_cast<uint8_t>(s[i])), s.size() - i);
            const std::string ch = s.substr(i, n);
            if (convert(encoder_, ch, one, stop) != Result::Done || !readsBackAs(one, ch)) {
                char cp[16];
                std::snprintf(cp, sizeof cp, "U+%04X", static_cast<unsigned>(codePoint(ch.data(), n)));
                fail(field, "\"" + ch + "\" (" + cp + ") cannot be written in " + name_);
            }
            i += n;
        }
        fail(field, "the text does not read back as itself in " + name_);
    }
    for (size_t i = 0; i < s.size();) {
        const size_t n = std::min(sequenceLength(static_cast<uint8_t>(s[i])), s.size() - i);
        const uint32_t cp = codePoint(s.data() + i, n);
        if (cp > 0xFF)
            fail(field, "character at byte " + std::to_string(i) +
                            " is above U+00FF; with \"encoding\": \"bytes\" each character stands for one document "
                            "byte (U+0000 to U+00FF)");
        out.push_back(static_cast<char>(cp));
        i += n;
    }
    return out;
}

bool CodePage::readsBackAs(const std::string &bytes, const std::string &text) const {
    size_t at = 0;
    for (char ch : bytes) {
        const Char &c = chars_[static_cast<uint8_t>(ch)];
        if (!c.valid || text.compare(at, c.utf8.size(), c.utf8) != 0) return false;
        at += c.utf8.size();
    }
    return at == text.size();
}

std::string CodePage::textOf(const std::string &bytes, const std::string &field) const {
    std::string s;
    for (char ch : bytes) {
        const uint8_t b = static_cast<uint8_t>(ch);
        if (raw_) {
            if (b < 0x80) {
                s.push_back(ch);
            } else {
                s.push_back(static_cast<char>(0xC0 | (b >> 6)));
                s.push_back(static_cast<char>(0x80 | (b & 0x3F)));
            }
            continue;
        }
        const Char &c = chars_[b];
        if (!c.valid) fail(field, "byte " + hexByte(b) + " has no character of its own in " + name_);
        s += c.utf8;
    }
    return s;
}

}  // namespace jwwriter
