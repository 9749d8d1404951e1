// Parsing and feeding scripted output calls.
#include "script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace hosttest {

namespace {

// Turns each \xHH into one byte and copies everything else, so a lone backslash stays as it is. In
// "ab\x81" the backslash is at 2 and 2 + 3 < 6, so the byte 0x81 follows "ab"; an escape cut
// short, such as "\x8" at the end, is kept literally.
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            // With the loop's own increment this passes all four characters of the escape.
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::vector<int32_t> feed(jwhost::Sink &sink, const std::string &script) {
    std::vector<int32_t> answers;
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::istringstream in(line);
        std::string call;
        in >> call;
        // Each call takes the next word of the same line, so the order of calls is the order of
        // arguments. Base 0 reads 0x1000 as hex and a leading 0 as octal; a missing word gives 0.
        auto num = [&] {
            long long v = 0;
            std::string t;
            in >> t;
            v = std::strtoll(t.c_str(), nullptr, 0);
            return v;
        };
        if (call == "text") {
            // The text starts after exactly one space, so "text  y" sends a blank first; a bare
            // "text" makes substr throw. The unsigned char keeps bytes from 0x80 up from turning
            // negative and widening to 0xFFxx.
            for (unsigned char c : unescape(line.substr(5))) sink.character(c);
        } else if (call == "SOChar") {
            sink.character(static_cast<uint16_t>(num()));
        } else if (call == "SOSpecialChar") {
            // Read in its own statement, because two num() calls among the arguments could run in
            // either order.
            auto code = num();
            sink.special(static_cast<uint16_t>(code), static_cast<uint16_t>(num()));
        } else if (call == "SOCharAttr") {
            auto a = num();
            sink.charAttr(static_cast<uint16_t>(a), static_cast<uint16_t>(num()));
        } else if (call == "SOCharHeight") {
            sink.charHeight(static_cast<int16_t>(num()));
        } else if (call == "SOCharFont") {
            sink.charFont(static_cast<uint16_t>(num()));
        } else if (call == "SOParaAlign") {
            sink.paraAlign(static_cast<uint16_t>(num()));
        } else if (call == "SOParaIndents") {
            auto l = num(), r = num(), f = num();
            sink.paraIndents(static_cast<int16_t>(l), static_cast<int16_t>(r), static_cast<int16_t>(f));
        } else if (call == "SOParaSpacing") {
            auto k = num(), l = num(), b = num(), a = num();
            sink.paraSpacing(static_cast<uint16_t>(k), static_cast<int32_t>(l), static_cast<int32_t>(b),
                             static_cast<int32_t>(a));
        } else if (call == "SOTabsBegin") {
            sink.tabsBegin();
        } else if (call == "SOTabsEnd") {
            sink.tabsEnd();
        } else if (call == "SOTab") {
            SoTabStop t{};
            t.alignment = static_cast<uint16_t>(num());
            t.decimalChar = static_cast<uint16_t>(num());
            t.leaderChar = static_cast<uint16_t>(num());
            t.position = static_cast<int32_t>(num());
            sink.tab(t);
        } else if (call == "SOMargins") {
            auto l = num();
            sink.margins(static_cast<int16_t>(l), static_cast<int16_t>(num()));
        } else if (call == "SOBreak") {
            auto t = num();
            // The answer is only recorded: lines after a break that asks to stop are still fed.
            answers.push_back(sink.breakCall(static_cast<uint16_t>(t), static_cast<uint16_t>(num())));
        } else if (call == "SOSectionBegin") {
            sink.sectionBegin(static_cast<uint16_t>(num()));
        } else if (call == "SOFontTableBegin") {
            sink.fontTableBegin();
        } else if (call == "SOFontTableEnd") {
            sink.fontTableEnd();
        } else if (call == "SOFontEntry") {
            auto n = num(), fam = num();
            // The name is cut from the raw line between its first and last quote, which keeps its
            // spaces, and unescaped only afterwards, so \x22 can stand for a quote inside it.
            size_t q = line.find('"');
            std::string name = unescape(line.substr(q + 1, line.rfind('"') - q - 1));
            sink.fontEntry(static_cast<uint16_t>(n), static_cast<uint16_t>(fam), name.c_str());
        } else {
            // Marks the test as failed but goes on with the next line.
            ADD_FAILURE() << "unknown script line: " << line;
        }
    }
    return answers;
}

std::string render(jwhost::Format f, const std::string &script, const std::string &encoding) {
    jwhost::CodePage cp(encoding);
    std::string text;
    {
        // The block destroys the sink before the out it was given, and both before text is
        // returned.
        jwhost::Out out(&text);
        auto sink = jwhost::makeSink(f, out, cp, "doc.jw");
        feed(*sink, script);
        sink->finish();
    }
    return text;
}

// Each line of body must end in a newline, since the final break is appended directly: "text c"
// without one would become the text "cSOBreak 2 0". Body comes after the defaults, so it can
// override them.
std::string document(const std::string &body) {
    return "SOSectionBegin 0\n"
           "SOFontTableBegin\n"
           "SOFontEntry 0 0x1000 \"Courier\"\n"
           "SOFontEntry 1 0x1002 \"Times\"\n"
           "SOFontTableEnd\n"
           "SOMargins 1440 10800\n"
           "SOCharHeight 24\n"
           "SOCharFont 0\n"
           "SOParaIndents 0 0 0\n"
           "SOParaAlign 1\n"
           "SOParaSpacing 2 240 0 0\n"
           "SOTabsBegin\n"
           "SOTab 1 46 0 720\n"
           "SOTabsEnd\n" +
           body + "SOBreak 2 0\n";
}

}  // namespace hosttest
