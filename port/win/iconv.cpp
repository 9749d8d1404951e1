// iconv over Windows' code-page conversion: each descriptor holds the source
// and target encodings as tables built once with MultiByteToWideChar, and
// converts one character at a time through its code point.
#include "iconv.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

namespace {

// Converts text between encodings behind the C iconv interface. iconv_open normalises both names
// and fills one Encoding for the source and one for the target. iconv then takes each character
// through decode to a code point and through encode to the target's bytes, moving the caller's
// pointers past characters written whole. The tables are filled at open and only read afterwards,
// so a descriptor keeps nothing between calls. The two marker values here lie above 0x10FFFF and
// so cannot collide with a real code point.
constexpr uint32_t kNone = 0xFFFFFFFF;  // a byte with no character of its own
constexpr uint32_t kLead = 0xFFFFFFFE;  // a lead byte of a multi-byte code page

enum class Kind { Utf8, Utf16, Utf32, SingleByte };

// Both tables are filled for SingleByte alone; the Unicode kinds are computed arithmetically and
// leave them unused.
struct Encoding {
    Kind kind = Kind::SingleByte;
    bool bigEndian = false;                       // UTF-16 and UTF-32
    uint32_t toCode[256] = {};                    // single-byte: byte -> code point, kNone, kLead
    std::unordered_map<uint32_t, uint8_t> toByte;  // single-byte: code point -> byte
};

// Drops hyphens and underscores and raises case, so "iso-8859-1" becomes "ISO88591". Other
// punctuation stays, which is why a key below keeps its dot.
std::string canonical(const char *name) {
    std::string s;
    for (const char *p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c != '-' && c != '_') s.push_back(static_cast<char>(std::toupper(c)));
    }
    return s;
}

// The Windows code page of an iconv name, or 0.
UINT codePageOf(const std::string &n) {
    // Keys must be spelled as canonical() leaves them, or they never match.
    static const struct {
        const char *name;
        UINT cp;
    } kNamed[] = {
        {"ASCII", 20127},      {"USASCII", 20127},  {"ANSIX3.41968", 20127}, {"LATIN1", 28591},
        {"LATIN2", 28592},     {"MACINTOSH", 10000}, {"MAC", 10000},         {"MACROMAN", 10000},
        {"KOI8R", 20866},      {"KOI8U", 21866},     {"CP1252", 1252},
    };
    for (const auto &e : kNamed)
        if (n == e.name) return e.cp;
    // At most five digits are accepted, so the value cannot overflow; 0 stands for anything else.
    auto number = [](const std::string &digits) -> UINT {
        if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return 0;
        return static_cast<UINT>(std::strtoul(digits.c_str(), nullptr, 10));
    };
    // The first matching prefix settles the answer: "CP1251" gives 1251, while a prefix followed
    // by something other than digits gives 0.
    for (const char *prefix : {"CP", "IBM", "WINDOWS", "MS"})
        if (n.rfind(prefix, 0) == 0) return number(n.substr(std::strlen(prefix)));
    if (n.rfind("ISO8859", 0) == 0) {
        // "ISO-8859-15" arrives as "ISO885915", giving part 15 and code page 28605. Whether the
        // system has that page is checked in load.
        UINT part = number(n.substr(7));
        return part >= 1 && part <= 16 ? 28590 + part : 0;
    }
    return 0;
}

// Fills e from an encoding name; false means the name is unknown or its code page is unavailable.
bool load(const char *name, Encoding &e) {
    const std::string n = canonical(name);
    if (n == "UTF8") return e.kind = Kind::Utf8, true;
    // Without a suffix, UTF-16 and UTF-32 are read big-endian, as iconv reads them without a BOM.
    for (const char *wide : {"UTF16", "UCS2", "UTF32", "UCS4"}) {
        if (n.rfind(wide, 0) != 0) continue;
        const std::string order = n.substr(std::strlen(wide));
        if (!order.empty() && order != "LE" && order != "BE") return false;
        // UCS2 shares the UTF-16 kind, so surrogate pairs are read and written under that name
        // too.
        e.kind = std::strcmp(wide, "UTF16") == 0 || std::strcmp(wide, "UCS2") == 0 ? Kind::Utf16 : Kind::Utf32;
        e.bigEndian = order != "LE";
        return true;
    }
    const UINT cp = codePageOf(n);
    CPINFOEXW info;
    // The info fetched here supplies the default character that the loop compares against.
    if (!cp || cp == CP_UTF8 || !IsValidCodePage(cp) || !GetCPInfoExW(cp, 0, &info)) return false;
    e.kind = Kind::SingleByte;
    for (int b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        wchar_t out[4];
        if (IsDBCSLeadByteEx(cp, static_cast<BYTE>(b))) {
            e.toCode[b] = kLead;
            continue;
        }
        // There is room for more than one unit so that a longer result shows up as got != 1. That
        // test comes first because out may be unset after a failure. Byte '?' is exempt from the
        // default-character test, since the default may itself be a question mark.
        int got = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &in, 1, out, 4);
        // A byte the code page leaves undefined converts to its default character, or in
        // the Windows code pages (1250 to 1258) to a C1 control: iconv gives such a byte none.
        const bool undefined = got != 1 || (out[0] == info.UnicodeDefaultChar && b != '?') ||
                               (cp >= 1250 && cp <= 1258 && b >= 0x80 && out[0] >= 0x80 && out[0] <= 0x9F);
        e.toCode[b] = undefined ? kNone : out[0];
        // emplace keeps the first entry, so when two bytes share a code point the lower byte is
        // used for encoding.
        if (e.toCode[b] != kNone) e.toByte.emplace(e.toCode[b], static_cast<uint8_t>(b));
    }
    return true;
}

// Decodes one character at in[0..left); its bytes, 0 when incomplete, -1 when invalid.
int decode(const Encoding &e, const unsigned char *in, size_t left, uint32_t &cp) {
    // The caller must pass left of at least 1, because in[0] is read unchecked in some cases.
    switch (e.kind) {
    case Kind::SingleByte:
        cp = e.toCode[in[0]];
        // A lead byte that ends the input counts as incomplete; with another byte after it, it is
        // invalid, as the table holds no two-byte characters.
        if (cp == kLead) return left < 2 ? 0 : -1;
        return cp == kNone ? -1 : 1;
    case Kind::Utf32:
        if (left < 4) return 0;
        cp = e.bigEndian ? (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3]
                         : in[0] | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 24);
        return cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? -1 : 4;
    case Kind::Utf16: {
        if (left < 2) return 0;
        auto unit = [&](const unsigned char *p) {
            return e.bigEndian ? (uint32_t{p[0]} << 8) | p[1] : p[0] | (uint32_t{p[1]} << 8);
        };
        uint32_t u = unit(in);
        // A low surrogate cannot come first.
        if (u >= 0xDC00 && u <= 0xDFFF) return -1;
        if (u < 0xD800 || u > 0xDBFF) return cp = u, 2;
        if (left < 4) return 0;
        uint32_t v = unit(in + 2);
        if (v < 0xDC00 || v > 0xDFFF) return -1;
        // Units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
        return 4;
    }
    case Kind::Utf8: {
        const unsigned char c = in[0];
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : -1;
        if (n < 0) return -1;
        cp = n == 1 ? c : n == 2 ? c & 0x1Fu : n == 3 ? c & 0x0Fu : c & 0x07u;
        for (int k = 1; k < n; ++k) {
            // Checked byte by byte, so a wrong continuation byte already present is reported as
            // invalid before the sequence is called incomplete.
            if (static_cast<size_t>(k) >= left) return 0;
            if ((in[k] & 0xC0) != 0x80) return -1;
            // E2 82 AC runs 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (in[k] & 0x3Fu);
        }
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, such as C0 80 giving 0 in two bytes, along with surrogates and
        // values past the Unicode range.
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
        return n;
    }
    }
    return -1;
}

// Encodes cp into out (at least 4 bytes); its bytes, -1 when the target lacks it.
int encode(const Encoding &e, uint32_t cp, unsigned char *out) {
    switch (e.kind) {
    case Kind::SingleByte: {
        auto it = e.toByte.find(cp);
        if (it == e.toByte.end()) return -1;
        out[0] = it->second;
        return 1;
    }
    case Kind::Utf32:
        for (int k = 0; k < 4; ++k) out[e.bigEndian ? 3 - k : k] = static_cast<unsigned char>(cp >> (8 * k));
        return 4;
    case Kind::Utf16: {
        auto put = [&](unsigned char *p, uint32_t u) {
            p[e.bigEndian ? 1 : 0] = static_cast<unsigned char>(u);
            p[e.bigEndian ? 0 : 1] = static_cast<unsigned char>(u >> 8);
        };
        if (cp < 0x10000) return put(out, cp), 2;
        // For 0x1F600, v is 0xF600, which splits into D83D and DE00.
        uint32_t v = cp - 0x10000;
        put(out, 0xD800 + (v >> 10));
        put(out + 2, 0xDC00 + (v & 0x3FF));
        return 4;
    }
    case Kind::Utf8:
        if (cp < 0x80) return out[0] = static_cast<unsigned char>(cp), 1;
        if (cp < 0x800) {
            out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0x10000) {
            out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return 3;
        }
        // decode yields nothing above 0x10FFFF, so the lead byte is at most 0xF4.
        out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 4;
    }
    return -1;
}

}  // namespace

struct jw_iconv {
    Encoding from, to;
};

extern "C" iconv_t iconv_open(const char *tocode, const char *fromcode) {
    auto *cd = new (std::nothrow) jw_iconv;
    if (!cd) {
        errno = ENOMEM;
        return reinterpret_cast<iconv_t>(-1);
    }
    // Null names are refused before load would read them.
    if (!tocode || !fromcode || !load(tocode, cd->to) || !load(fromcode, cd->from)) {
        delete cd;
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return cd;
}

extern "C" size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    if (!inbuf || !*inbuf) return 0;  // no shift state to reset or flush
    // Works on local copies that are stored back after the loop, on errors too, so the caller
    // finds *inbuf at the character that stopped the conversion.
    auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
    size_t inLeft = *inbytesleft;
    size_t result = 0;
    while (inLeft) {
        uint32_t cp = 0;
        int n = decode(cd->from, in, inLeft, cp);
        if (n <= 0) {
            // EINVAL means the input ends inside a character, and the caller can supply the rest
            // later; EILSEQ means the bytes are invalid.
            errno = n == 0 ? EINVAL : EILSEQ;
            result = static_cast<size_t>(-1);
            break;
        }
        // Encoding goes through a buffer of four bytes, the longest result, so a character that
        // does not fit leaves the output untouched.
        unsigned char tmp[4];
        int m = encode(cd->to, cp, tmp);
        // A character the target lacks stops the conversion; no substitute is written.
        if (m < 0) {
            errno = EILSEQ;
            result = static_cast<size_t>(-1);
            break;
        }
        // The input has not advanced yet, so a call with more room retries the same character.
        if (static_cast<size_t>(m) > *outbytesleft) {
            errno = E2BIG;
            result = static_cast<size_t>(-1);
            break;
        }
        std::memcpy(*outbuf, tmp, static_cast<size_t>(m));
        *outbuf += m;
        *outbytesleft -= static_cast<size_t>(m);
        in += n;
        inLeft -= static_cast<size_t>(n);
    }
    *inbuf = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
    *inbytesleft = inLeft;
    return result;
}

// Null is harmless here, but the failure value of iconv_open must not be passed.
extern "C" int iconv_close(iconv_t cd) {
    delete cd;
    return 0;
}
