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
    std::string out;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '%') out.push_back(ch);
        else out += hexByte("%%%02X", c);
    }
    return out;
}

}  // namespace jwhost
