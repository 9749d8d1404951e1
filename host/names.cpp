// The two forms of a file name in reports.
#include "names.h"

#include <cstdio>

#include "encoding.h"

namespace jwhost {

namespace {

std::string hexByte(const char *format, unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, format, c);
    return buf;
}

// The code point of one valid UTF-8 character c.
uint32_t codePoint(std::string_view c) {
    const auto *p = reinterpret_cast<const unsigned char *>(c.data());
    uint32_t cp = c.size() == 2 ? p[0] & 0x1F : c.size() == 3 ? p[0] & 0x0F : p[0] & 0x07;
    for (size_t k = 1; k < c.size(); ++k) cp = (cp << 6) | (p[k] & 0x3F);
    return cp;
}

// Whether the character c (valid UTF-8, two bytes or more) acts on a terminal or on the line
// rather than showing: the C1 controls, the bidirectional overrides, embeddings and isolates,
// and the line and paragraph separators.
bool terminalControl(std::string_view c) {
    const uint32_t cp = codePoint(c);
    return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
           cp == 0x2028 || cp == 0x2029 || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

}  // namespace

std::string utf8Name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        if (static_cast<unsigned char>(name[i]) < 0x80) {
            out.push_back(name[i++]);
            continue;
        }
        size_t n = CodePage::utf8CharLength(name.substr(i));
        if (n) {
            out.append(name.substr(i, n));
            i += n;
        } else {
            out += hexByte("\\x%02X", static_cast<unsigned char>(name[i++]));
        }
    }
    return out;
}

std::optional<std::string> exactName(std::string_view name) {
    if (utf8Name(name) == name) return std::nullopt;
    return percentBytes(name);
}

std::string percentBytes(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '%') out.push_back(ch);
        else out += hexByte("%%%02X", c);
    }
    return out;
}

std::string oneLine(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Valid UTF-8 as it is; any other byte (a name in a DOS code page) as \xHH,
            // so that the terminal shows every byte of the name.
            size_t n = jwhost::CodePage::utf8CharLength(s.substr(i));
            if (n && !terminalControl(s.substr(i, n))) {
                out.append(s.substr(i, n));
                i += n;
                continue;
            }
            if (n) {  // a C1 control or a mark that turns the line round: as \uHHHH
                char hex[12];
                std::snprintf(hex, sizeof hex, "\\u%04X", codePoint(s.substr(i, n)));
                out += hex;
                i += n;
                continue;
            }
        } else if (c >= 0x20 && c != 0x7F) {
            out.push_back(s[i++]);
            continue;
        }
        ++i;
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        }
    }
    return out;
}

}  // namespace jwhost
