// Code page tables through iconv, or (the WebAssembly build, whose C library's iconv
// lacks several DOS code pages) from tables this machine's iconv made at build time.
#include "encoding.h"

#include <cerrno>
#include <cstring>

#ifdef JW_CODEPAGE_TABLES
#include <strings.h>

#include "codepage_tables.inc"  // kCodePageTables, written by web/wasm/codepages.cpp
#else
#include <iconv.h>
#endif

namespace jwhost {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;  // what a byte without a character becomes

int encodeUtf8(uint32_t cp, char *out) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

#ifndef JW_CODEPAGE_TABLES
// RAII holder of an iconv descriptor.
struct Iconv {
    iconv_t cd;
    explicit Iconv(iconv_t d) : cd(d) {}
    ~Iconv() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};
#endif

// The character of one byte from its code points (none: the byte has no character).
void setChar(CodeChar &c, const uint32_t *cps, size_t n) {
    c.cpCount = 0;
    for (size_t i = 0; i < n && c.cpCount < 2; ++i) {
        uint32_t cp = cps[i];
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
        // DEL has one form in every format: the Control Pictures symbol (U+2421), which
        // shows it, where formats would otherwise drop it, replace it or pass the byte.
        if (cp == 0x7F) cp = 0x2421;
        c.cp[c.cpCount++] = cp;
    }
    if (c.cpCount == 0) {
        // A lead byte of a multi-byte encoding, or a byte the encoding leaves undefined.
        c.cp[0] = kReplacement;
        c.cpCount = 1;
    }
    c.utf8Len = 0;
    for (uint8_t i = 0; i < c.cpCount; ++i)
        c.utf8Len = static_cast<uint8_t>(c.utf8Len + encodeUtf8(c.cp[i], c.utf8 + c.utf8Len));
}

}  // namespace

CodePage CodePage::forTerminal() const {
    CodePage shown = *this;
    for (CodeChar &c : shown.table_) {
        uint32_t cps[2] = {c.cp[0], c.cp[1]};
        bool changed = false;
        for (uint8_t i = 0; i < c.cpCount; ++i) {
            if (cps[i] == 0x7F) cps[i] = 0x2421, changed = true;
            else if (cps[i] >= 0x80 && cps[i] <= 0x9F) cps[i] = kReplacement, changed = true;
        }
        if (changed) setChar(c, cps, c.cpCount);
    }
    return shown;
}

size_t CodePage::utf8CharLength(std::string_view s) {
    if (s.empty()) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = p[0] < 0x80 ? 1 : (p[0] >> 5) == 6 ? 2 : (p[0] >> 4) == 14 ? 3 : (p[0] >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    uint32_t cp = n == 1 ? p[0] : n == 2 ? p[0] & 0x1F : n == 3 ? p[0] & 0x0F : p[0] & 0x07;
    for (size_t k = 1; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid either.
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string CodePage::validUtf8(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t n = utf8CharLength(s.substr(i));
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

int CodePage::utf8(uint32_t cp, char *out) { return encodeUtf8(cp, out); }

void CodePage::appendUtf8(uint32_t cp, std::string &out) {
    char tmp[4];
    out.append(tmp, static_cast<size_t>(encodeUtf8(cp, tmp)));
}

CodePage::CodePage(const std::string &name) : name_(name) {
    // Suffixes like //TRANSLIT would change characters silently; an empty name is the locale's.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw EncodingError("\"" + name + "\" is not the name of a code page");
#ifdef JW_CODEPAGE_TABLES
    for (const CodePageTable &t : kCodePageTables) {
        if (strcasecmp(t.name, name.c_str()) != 0) continue;
        if (!t.chars) throw EncodingError("\"" + name + "\" is not a single-byte code page");
        for (size_t b = 0; b < 256; ++b) setChar(table_[b], t.chars[b] + 1, t.chars[b][0]);
        return;
    }
    throw EncodingError("unknown encoding \"" + name + "\" (known here: " + tableNames() + ")");
#else
    // UCS-4LE rather than UTF-32LE: the C library converts to it itself, where UTF-32
    // is a module of its own to load (a tenth of a conversion's start).
    Iconv conv(iconv_open("UCS-4LE", name.c_str()));
    if (conv.cd == reinterpret_cast<iconv_t>(-1))
        throw EncodingError("unknown encoding \"" + name + "\" (`iconv -l` lists the names)");
    // The printable ASCII bytes in one call, when they read as ASCII (as in nearly every
    // code page): characters that are the bytes themselves, in order, cannot belong to
    // other bytes. The controls, which include the shifts and escapes of encodings of
    // another kind, are converted one by one, as are the bytes past ASCII.
    constexpr int kFrom = 0x20, kTo = 0x80;
    bool ascii = false;
    {
        char in[kTo - kFrom];
        uint8_t out[4 * (kTo - kFrom)];
        for (int b = kFrom; b < kTo; ++b) in[b - kFrom] = static_cast<char>(b);
        char *inPtr = in, *outPtr = reinterpret_cast<char *>(out);
        size_t inLeft = sizeof in, outLeft = sizeof out;
        ascii = iconv(conv.cd, &inPtr, &inLeft, &outPtr, &outLeft) == 0 && inLeft == 0 && outLeft == 0;
        for (int b = kFrom; ascii && b < kTo; ++b) {
            const uint8_t *p = out + 4 * (b - kFrom);
            ascii = p[0] == b && p[1] == 0 && p[2] == 0 && p[3] == 0;
        }
        iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
        for (int b = kFrom; ascii && b < kTo; ++b) {
            const uint32_t cp = static_cast<uint32_t>(b);
            setChar(table_[static_cast<size_t>(b)], &cp, 1);
        }
    }
    bool fresh = true;  // the shift state is the initial one
    for (int b = 0; b < 256; ++b) {
        if (ascii && b >= kFrom && b < kTo) continue;  // done above
        char in = static_cast<char>(b);
        char outBuf[16];
        char *inPtr = &in, *outPtr = outBuf;
        size_t inLeft = 1, outLeft = sizeof outBuf;
        // A byte that converted to characters leaves the state as it was (one that shifts
        // converts to none and ends the loop below), so only a failed one needs a reset.
        if (!fresh) iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(conv.cd, &inPtr, &inLeft, &outPtr, &outLeft);
        size_t produced = (sizeof outBuf - outLeft) / 4;
        // The document's every byte is one character: a byte that begins a longer sequence,
        // or one that converts to nothing (a shift), belongs to an encoding of another kind.
        if ((r == static_cast<size_t>(-1) && errno == EINVAL) || (r != static_cast<size_t>(-1) && produced == 0))
            throw EncodingError("\"" + name + "\" is not a single-byte code page");
        fresh = r != static_cast<size_t>(-1) && inLeft == 0;
        uint32_t cps[2] = {};
        size_t n = 0;
        if (fresh) {
            for (; n < produced && n < 2; ++n) {
                const auto *p = reinterpret_cast<const unsigned char *>(outBuf + 4 * n);
                cps[n] = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
            }
        }
        setChar(table_[static_cast<size_t>(b)], cps, n);
    }
#endif
}

std::string CodePage::tableNames() {
    std::string names;
#ifdef JW_CODEPAGE_TABLES
    // Each table once, by its first name (the others are its aliases).
    for (const CodePageTable &t : kCodePageTables) {
        bool first = t.chars != nullptr;
        for (const CodePageTable *u = kCodePageTables; first && u != &t; ++u) first = u->chars != t.chars;
        if (!first) continue;
        if (!names.empty()) names += ", ";
        names += t.name;
    }
#endif
    return names;
}

}  // namespace jwhost
