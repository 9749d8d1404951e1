// Error lines with their control characters escaped.
#include "report.h"

#include <cstdio>

#include "encoding.h"

namespace jwcli {

namespace {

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

void printError(std::string_view message) {
    std::string line = "jwconvert: " + oneLine(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

void printFailure(std::string_view file, std::string_view reason) {
    std::string message(file);
    message += ": ";
    message += reason;
    printError(message);
}

void Reporter::failed(const std::string &file, const std::string &reason) {
    std::lock_guard<std::mutex> lock(mu_);
    clearBar();
    printFailure(file, reason);
    ++failures_;
    drawBar();
}

void Reporter::done() {
    std::lock_guard<std::mutex> lock(mu_);
    ++done_;
    drawBar();
}

void Reporter::finish() {
    std::lock_guard<std::mutex> lock(mu_);
    clearBar();
}

void Reporter::clearBar() {
    if (bar_ && drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

void Reporter::drawBar() {
    if (!bar_) return;
    constexpr size_t width = 30;
    size_t filled = total_ ? done_ * width / total_ : width;
    std::string bar(filled, '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), done_, total_);
    if (failures_) std::fprintf(stderr, ", %zu failed", failures_);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace jwcli
