// The format sinks fed by scripted output calls: the trace format, text
// layout of breaks and specials, escaping of every special character per
// format, attributes, paragraph properties and tab stops.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "script.h"
#include "sink.h"

using jwhost::Format;
using jwhost::formatNamed;
using hosttest::document;
using hosttest::render;

namespace {

const std::string kPara = "SOBreak 1 0\n";

TEST(TraceSink, WritesEveryCallBackInTheRecorderFormat) {
    const std::string calls =
        "SOSectionBegin 0\nSOFontTableBegin\nSOFontEntry 0 0x1000 \"Cour\\x22ier\\xFF\"\nSOFontTableEnd\n"
        "SOMargins 1440 10800\nSOCharHeight 24\nSOCharFont 3\nSOCharAttr 2 1\nSOParaIndents -360 0 720\n"
        "SOParaAlign 4\nSOParaSpacing 2 240 60 120\nSOTabsBegin\nSOTab 1 46 0 720\nSOTab 4 46 95 2880\n"
        "SOTabsEnd\nSOChar 72\nSOChar 233\nSOSpecialChar 10 1\n";
    std::string out = render(formatNamed("trace"), calls + "SOBreak 1 0\nSOBreak 2 0\nSOBreak 2 0\n");
    EXPECT_EQ(out, calls + "SOBreak 1 0 -> 0\nSOBreak 2 0 -> 1\nSOBreak 2 0 -> 1\n");
}

TEST(TextSink, LaysOutParagraphsTabsAndBreaks) {
    std::string body = "text Hello\nSOSpecialChar 1 1\ntext World\n" + kPara +  // a tab
                       kPara +                                                   // an empty paragraph
                       "text a\nSOSpecialChar 3 1\ntext b\nSOSpecialChar 4 1\ntext c\n" + kPara;
    EXPECT_EQ(render(formatNamed("text"), document(body)), "Hello\tWorld\n\na\nb\fc\n");
}

TEST(TextSink, EndsTheLastParagraphOnlyWhenItHasContent) {
    EXPECT_EQ(render(formatNamed("text"), document("text one\n" + kPara)), "one\n");
    EXPECT_EQ(render(formatNamed("text"), document("text one\n" + kPara + "text two\n")), "one\ntwo\n");
    EXPECT_EQ(render(formatNamed("text"), document("")), "");
}

TEST(TextSink, SpecialCharactersAndFields) {
    std::string body = "SOSpecialChar 6 1\nSOSpecialChar 7 1\nSOSpecialChar 8 1\nSOSpecialChar 9 1\nSOSpecialChar 10 1\n";
    EXPECT_EQ(render(formatNamed("text"), document(body)), "\xC2\xA0\xE2\x80\x91[Date][Time][Page]\n");
}

TEST(TextSink, ConvertsThroughTheCodePage) {
    const struct { const char *encoding; const char *byte; const char *utf8; } cases[] = {
        {"CP437", "\\x81", "\xC3\xBC"},        // u with diaeresis
        {"CP437", "ab\\x81cd\\x81\\x81e", "ab\xC3\xBC" "cd\xC3\xBC\xC3\xBC" "e"},  // ASCII pieces between
        {"CP437", "\\xC9", "\xE2\x95\x94"},    // box drawing
        {"CP850", "\\x9B", "\xC3\xB8"},        // o with stroke
        {"LATIN1", "\\xE9", "\xC3\xA9"},       // e with acute
    };
    for (const auto &c : cases) {
        EXPECT_EQ(render(formatNamed("text"), document(std::string("text ") + c.byte + "\n"), c.encoding),
                  std::string(c.utf8) + "\n")
            << c.encoding << " " << c.byte;
    }
}

// The text format collects each character as a copy of eight bytes holding its UTF-8
// form, in pieces it hands over when they are full: every form must come out whole
// wherever it falls in a piece, and across the end of one, in a run longer than many.
TEST(TextSink, WritesEveryByteWhereverItFallsInALongRun) {
    const struct { const char *byte; const char *utf8; } cases[] = {
        {"\\x81", "\xC3\xBC"},      // u with diaeresis: two bytes
        {"\\x7F", "\xE2\x90\xA1"},  // DEL, just above printable ASCII: its Control Pictures symbol in every format
        {"\\x1F", "\x1F"},          // the byte just below
        {"\\xC9", "\xE2\x95\x94"},  // box drawing: three bytes
        {"\\xFF", "\xC2\xA0"},      // no-break space: the highest byte
    };
    for (const auto &c : cases) {
        for (size_t at = 0; at < 17; ++at) {
            std::string before(at, 'a'), after(1500, 'b'), many, manyUtf8;
            for (int i = 0; i < 700; ++i) {
                many += c.byte;
                manyUtf8 += c.utf8;
            }
            std::string body = "text " + before + c.byte + after + c.byte + c.byte + "z" + many + "y\n" + kPara;
            EXPECT_EQ(render(formatNamed("text"), document(body)),
                      before + c.utf8 + after + c.utf8 + c.utf8 + "z" + manyUtf8 + "y\n")
                << c.byte << " after " << at;
        }
    }
}

// Plain text has no character formatting: a change of it within a paragraph, or a
// special character, leaves the characters around it as they are.
TEST(TextSink, FormattingChangesLeaveTheTextWhole) {
    std::string body = "text caf\\x82 \nSOCharAttr 2 1\ntext r\\x82sum\\x82\nSOCharHeight 30\nSOCharAttr 2 0\n"
                       "text  na\\x8Bve\nSOSpecialChar 1 1\ntext x\n" + kPara;
    EXPECT_EQ(render(formatNamed("text"), document(body)), "caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9 na\xC3\xAFve\tx\n");
}

// One paragraph "a<c>b" per case; the output must hold the escaped form.
TEST(Sinks, EscapeEverySpecialCharacter) {
    const struct { Format f; const char *in; const char *expected; } cases[] = {
        {formatNamed("markdown"), "\\", "a\\\\b"}, {formatNamed("markdown"), "`", "a\\`b"}, {formatNamed("markdown"), "*", "a\\*b"},
        {formatNamed("markdown"), "_", "a\\_b"},   {formatNamed("markdown"), "{", "a\\{b"}, {formatNamed("markdown"), "}", "a\\}b"},
        {formatNamed("markdown"), "[", "a\\[b"},   {formatNamed("markdown"), "]", "a\\]b"}, {formatNamed("markdown"), "<", "a\\<b"},
        {formatNamed("markdown"), ">", "a\\>b"},   {formatNamed("markdown"), "(", "a\\(b"}, {formatNamed("markdown"), ")", "a\\)b"},
        {formatNamed("markdown"), "#", "a\\#b"},   {formatNamed("markdown"), "+", "a\\+b"}, {formatNamed("markdown"), "-", "a\\-b"},
        {formatNamed("markdown"), ".", "a\\.b"},   {formatNamed("markdown"), "!", "a\\!b"}, {formatNamed("markdown"), "|", "a\\|b"},
        {formatNamed("markdown"), "~", "a\\~b"},   {formatNamed("markdown"), "^", "a\\^b"}, {formatNamed("markdown"), "&", "a\\&b"},
        {formatNamed("markdown"), "$", "a\\$b"},   {formatNamed("markdown"), "=", "a\\=b"}, {formatNamed("markdown"), "@", "a\\@b"},
        {formatNamed("html"), "&", "a&amp;b"},     {formatNamed("html"), "<", "a&lt;b"},    {formatNamed("html"), ">", "a&gt;b"},
        {formatNamed("html"), "\"", "a&quot;b"},   {formatNamed("html"), "'", "a&#39;b"},
        {formatNamed("html"), "\\x7F", "a\xE2\x90\xA1" "b"},  // DEL: one form in every format
        {formatNamed("rtf"), "\\", "a\\\\b"},      {formatNamed("rtf"), "{", "a\\{b"},      {formatNamed("rtf"), "}", "a\\}b"},
        {formatNamed("rtf"), "\\x81", "a\\u252 b"}, {formatNamed("rtf"), "\\xC9", "a\\u9556 b"}, {formatNamed("rtf"), "\\x7F", "a\\u9249 b"},
        {formatNamed("json"), "\"", "a\\\"b"},     {formatNamed("json"), "\\", "a\\\\b"},   {formatNamed("json"), "\\x7F", "a\xE2\x90\xA1" "b"},
        {formatNamed("json"), "\\x81", "a\xC3\xBC" "b"},
    };
    for (const auto &c : cases) {
        std::string out = render(c.f, document(std::string("text a") + c.in + "b\n" + kPara));
        EXPECT_NE(out.find(c.expected), std::string::npos)
            << c.f->name << " " << c.in << " gives\n" << out;
    }
}

// The formats copy printable ASCII many bytes at a time up to the first byte they
// escape, or collect each character as its form: each escaped byte must come out
// escaped wherever it falls in such a stretch, and many of them back to back, in a run
// longer than the pieces the run's characters are handed over in.
TEST(Sinks, EscapeWhereverTheCharacterFallsInALongRun) {
    const struct { const char *format, *in, *escaped; } cases[] = {
        {"html", "&", "&amp;"},     {"html", "<", "&lt;"},      {"html", ">", "&gt;"},
        {"html", "\"", "&quot;"},   {"html", "'", "&#39;"},      {"html", "\\x81", "\xC3\xBC"},
        {"rtf", "\\", "\\\\"},     {"rtf", "{", "\\{"},        {"rtf", "}", "\\}"},
        {"rtf", "\\x7F", "\\u9249 "}, {"json", "\"", "\\\""},    {"json", "\\", "\\\\"},
        {"json", "\\x1F", "\\u001F"}, {"json", "\\xC9", "\xE2\x95\x94"},
    };
    for (const auto &c : cases) {
        std::string many, manyEscaped;  // forms back to back, across the pieces' ends
        for (int i = 0; i < 300; ++i) {
            many += c.in;
            manyEscaped += c.escaped;
        }
        for (size_t at = 0; at < 34; ++at) {
            std::string before(at, 'a'), after(1500, 'b');
            std::string out = render(formatNamed(c.format),
                                     document("text " + before + c.in + after + c.in + "z" + many + "y\n" + kPara));
            EXPECT_NE(out.find(before + c.escaped + after + c.escaped + "z" + manyEscaped + "y"), std::string::npos)
                << c.format << " " << c.in << " after " << at;
        }
    }
}

TEST(MarkdownSink, EscapesWhatMattersAtTheStartOfALine) {
    EXPECT_EQ(render(formatNamed("markdown"), document("text     code?\n" + kPara)), "&#32;&#32;&#32;&#32;code?\n");
    EXPECT_EQ(render(formatNamed("markdown"), document("text : x\n" + kPara)), "\\: x\n");
    EXPECT_EQ(render(formatNamed("markdown"), document("text a: x\n" + kPara)), "a: x\n");
    EXPECT_EQ(render(formatNamed("markdown"), document("text 1. x\n" + kPara)), "1\\. x\n");
}

const struct { int attr; Format f; const char *expected; } kAttrCases[] = {
    {2, formatNamed("markdown"), "x **word** y"},     {3, formatNamed("markdown"), "x *word* y"},
    {4, formatNamed("markdown"), "x <u>word</u> y"},  {12, formatNamed("markdown"), "x <del>word</del> y"},
    {11, formatNamed("markdown"), "x <sup>word</sup> y"}, {10, formatNamed("markdown"), "x <sub>word</sub> y"},
    {2, formatNamed("pandoc-markdown"), "x **word** y"},  {3, formatNamed("pandoc-markdown"), "x *word* y"},
    {4, formatNamed("pandoc-markdown"), "x [word]{.underline} y"}, {12, formatNamed("pandoc-markdown"), "x ~~word~~ y"},
    {11, formatNamed("pandoc-markdown"), "x ^word^ y"}, {10, formatNamed("pandoc-markdown"), "x ~word~ y"},
    {2, formatNamed("html"), "<b>word</b>"},          {3, formatNamed("html"), "<i>word</i>"},
    {4, formatNamed("html"), "<u>word</u>"},          {12, formatNamed("html"), "<s>word</s>"},
    {11, formatNamed("html"), "<sup>word</sup>"},     {10, formatNamed("html"), "<sub>word</sub>"},
    {2, formatNamed("rtf"), "{\\uc0\\f0\\fs24\\b word}"},  {3, formatNamed("rtf"), "{\\uc0\\f0\\fs24\\i word}"},
    {4, formatNamed("rtf"), "{\\uc0\\f0\\fs24\\ul word}"}, {12, formatNamed("rtf"), "{\\uc0\\f0\\fs24\\strike word}"},
    {11, formatNamed("rtf"), "{\\uc0\\f0\\fs24\\super word}"}, {10, formatNamed("rtf"), "{\\uc0\\f0\\fs24\\sub word}"},
    {2, formatNamed("json"), "\"bold\": true"},       {3, formatNamed("json"), "\"italic\": true"},
    {4, formatNamed("json"), "\"underline\": true"},  {12, formatNamed("json"), "\"strike\": true"},
    {11, formatNamed("json"), "\"script\": \"super\""}, {10, formatNamed("json"), "\"script\": \"sub\""},
};

TEST(Sinks, WriteEveryAttribute) {
    for (const auto &c : kAttrCases) {
        std::string a = std::to_string(c.attr);
        std::string body = "text x \nSOCharAttr " + a + " 1\ntext word\nSOCharAttr " + a + " 0\ntext  y\n" + kPara;
        std::string out = render(c.f, document(body));
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.f->name << " attr " << a << ":\n" << out;
    }
}

TEST(MarkdownSink, KeepsEmphasisValidAtRunEdges) {
    const struct { const char *body; const char *expected; } cases[] = {
        // Spaces go outside the delimiters, which must touch the text.
        {"SOCharAttr 2 1\ntext bold \nSOCharAttr 2 0\ntext next\n", "**bold** next\n"},
        // Next to punctuation, delimiters depend on the neighbours: the punctuation goes outside,
        // but for what opens a run at a line's start or after a space, where a delimiter opens.
        {"text a(\nSOCharAttr 2 1\ntext (x)\nSOCharAttr 2 0\ntext y\n", "a\\(\\(**x**\\)y\n"},
        {"SOCharAttr 2 1\ntext (x)\nSOCharAttr 2 0\ntext y\n", "**\\(x**\\)y\n"},
        {"SOCharAttr 2 1\ntext (x) \nSOCharAttr 2 0\ntext y\n", "**\\(x\\)** y\n"},  // a space after: closes there
        {"text a \nSOCharAttr 2 1\ntext \\x5C\\x5Cx\nSOCharAttr 2 0\n", "a **\\\\\\\\x**\n"},
        {"SOCharAttr 2 1\ntext ...\nSOCharAttr 2 0\ntext y\n", "\\.\\.\\.y\n"},  // no letter: no delimiters
        {"SOCharAttr 2 1\nSOCharAttr 3 1\ntext both\n", "***both***\n"},
        {"SOCharAttr 2 1\nSOCharAttr 12 1\ntext x\nSOCharAttr 12 0\nSOCharAttr 2 0\ntext y\n", "<del>**x**</del>y\n"},
        // Delimiters of two runs side by side would merge: a comment between them.
        {"SOCharAttr 2 1\ntext a\nSOCharHeight 30\ntext b\n", "**a**<!-- -->**b**\n"},
        {"SOCharAttr 2 1\ntext a\nSOCharAttr 2 0\nSOCharAttr 3 1\ntext b\n", "**a**<!-- -->*b*\n"},
        {"text x\nSOCharAttr 2 1\ntext   \nSOCharAttr 2 0\ntext y\n", "x &nbsp;y\n"},  // spaces only: no delimiters
        // White space outside ASCII goes outside too: a no-break space (CP437 0xFF) before "km".
        {"SOCharAttr 2 1\ntext 100\\xFF\nSOCharAttr 2 0\ntext km\n", "**100**\xC2\xA0km\n"},
        // Runs of spaces keep their width: a space after a space is a no-break space.
        {"text a\\x20\\x20\\x20b\n", "a &nbsp;&nbsp;b\n"},
        {"text a\nSOSpecialChar 3 1\ntext b\n", "a\\\nb\n"},
        // A line break never makes a raw HTML block, which would swallow the text after it.
        {"text a\nSOSpecialChar 3 1\n", "a\\\n&nbsp;\n"},
        {"SOSpecialChar 3 1\ntext b\n", "\\\nb\n"},
        {"SOSpecialChar 3 1\nSOSpecialChar 3 1\ntext b\n", "\\\n\\\nb\n"},
        // A page break is a block of its own; the text after it a paragraph of its own.
        {"text a\nSOSpecialChar 4 1\ntext b\n", "a\n\n<div style=\"break-after: page\"></div>\n\nb\n"},
        {"SOSpecialChar 4 1\ntext b\n", "<div style=\"break-after: page\"></div>\n\nb\n"},
        {"text a\nSOSpecialChar 1 1\ntext b\n", "a&emsp;&emsp;b\n"},  // a tab: a gap no reader collapses
        {"SOSpecialChar 8 1\n", "\\[Date\\]\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(render(formatNamed("markdown"), document(c.body)), c.expected) << c.body;
}

// pandoc's own forms: delimiters that would merge into another one are kept
// apart, and a space in a super- or subscript is escaped.
TEST(MarkdownSink, KeepsPandocsDelimitersApart) {
    const struct { const char *body; const char *expected; } cases[] = {
        {"SOCharAttr 4 1\nSOCharAttr 11 1\ntext a b\n", "[<!-- -->^a\\ b^]{.underline}\n"},  // not a footnote
        {"SOCharAttr 12 1\nSOCharAttr 10 1\ntext x\n", "~~<!-- -->~x~<!-- -->~~\n"},
        {"SOCharAttr 10 1\ntext 2\nSOCharAttr 10 0\nSOCharAttr 12 1\ntext x\n", "~2~<!-- -->~~x~~\n"},
        {"text \\x7E\nSOCharAttr 10 1\ntext x\n", "\\~~x~\n"},  // an escaped tilde is text
    };
    for (const auto &c : cases) EXPECT_EQ(render(formatNamed("pandoc-markdown"), document(c.body)), c.expected) << c.body;
}

// An empty paragraph holds a no-break space, as readers drop empty ones (the blank
// lines of a signature block); a page break that ends a paragraph adds none.
TEST(MarkdownSink, SeparatesParagraphsByBlankLinesAndKeepsEmptyOnes) {
    std::string body = "text one\n" + kPara + kPara + "text two\nSOSpecialChar 4 1\n" + kPara + "text three\n" + kPara;
    EXPECT_EQ(render(formatNamed("markdown"), document(body)),
              "one\n\n&nbsp;\n\ntwo\n\n<div style=\"break-after: page\"></div>\n\nthree\n");
}

const std::string kStyled =
    "SOParaIndents 720 360 1080\nSOParaAlign 3\nSOParaSpacing 2 480 120 60\n"
    "SOTabsBegin\nSOTab 1 46 0 720\nSOTab 2 46 46 2880\nSOTab 3 46 95 3600\nSOTab 4 46 0 4320\nSOTabsEnd\n"
    "text a\nSOSpecialChar 1 1\ntext b\n" + kPara;

TEST(RtfSink, WritesParagraphPropertiesAndTabStopsInTwips) {
    std::string out = render(formatNamed("rtf"), document(kStyled));
    EXPECT_NE(out.find("\\pard\\qc\\li720\\ri360\\fi360\\sb120\\sa60\\sl480\\slmult0"
                       "\\tx720\\tqr\\tldot\\tx2880\\tqc\\tlul\\tx3600\\tqdec\\tx4320 "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0\\uc0 Liberation Mono{\\*\\falt Courier};}"
                       "{\\f1\\froman\\fprq2\\fcharset0\\uc0 Liberation Serif{\\*\\falt Times};}}"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\\paperw12240\\paperh15840\\margl1440\\margr1440\\margt1440\\margb1440"), std::string::npos) << out;
    EXPECT_NE(out.find("{\\uc0\\f0\\fs24 a\\tab b}"), std::string::npos) << out;  // the tab in its run's group
    EXPECT_EQ(out.substr(0, 6), "{\\rtf1");
    EXPECT_EQ(out.substr(out.size() - 2), "}\n");
}

TEST(RtfSink, WritesSpecialCharactersAndFields) {
    const struct { int code; const char *expected; } cases[] = {
        {1, "\\tab "}, {3, "\\line "}, {6, "\\~"}, {7, "\\_"},
        {8, "{\\field{\\*\\fldinst DATE}{\\fldrslt [Date]}}"}, {9, "{\\field{\\*\\fldinst TIME}{\\fldrslt [Time]}}"},
        {10, "{\\field{\\*\\fldinst PAGE}{\\fldrslt [Page]}}"},
    };
    for (const auto &c : cases) {
        std::string out = render(formatNamed("rtf"), document("SOSpecialChar " + std::to_string(c.code) + " 1\n"));
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.code << "\n" << out;
    }
}

// A page break inside a paragraph is \page; one that ends a paragraph starts the
// next on a new page (\pagebb), leaving no empty line at the top of the page.
TEST(RtfSink, WritesPageBreaksWithoutAnEmptyLine) {
    const std::string next = "\\par\n\\pard\\ql\\li0\\ri0\\fi0\\sb0\\sa0\\pagebb\\sl240";
    const struct { std::string body; std::string expected; } cases[] = {
        {"text a\nSOSpecialChar 4 1\ntext b\n" + kPara, "{\\uc0\\f0\\fs24 a\\page b}\\par\n"},
        {"text a\nSOSpecialChar 4 1\n" + kPara + "text b\n" + kPara, "{\\uc0\\f0\\fs24 a}" + next},
        {"text a\nSOSpecialChar 4 1\nSOSpecialChar 4 1\n" + kPara + "text b\n" + kPara,
         "{\\uc0\\f0\\fs24 a\\page }" + next},
        {"text a\nSOSpecialChar 4 1\n" + kPara, "{\\uc0\\f0\\fs24 a}\\par\n\\pard\\pagebb\\par\n}"},  // at the end: its empty page
    };
    for (const auto &c : cases) {
        std::string out = render(formatNamed("rtf"), document(c.body));
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.body << "\n" << out;
    }
}

// Runs of spaces get an empty group between spaces, which LibreOffice would otherwise widen.
TEST(RtfSink, SeparatesSpacesSideBySide) {
    std::string out = render(formatNamed("rtf"), document("text x|\ntext    |x y\n" + kPara));
    EXPECT_NE(out.find("x| {} {} |x y}"), std::string::npos) << out;  // "text" takes the first space
}

TEST(RtfSink, KeepsSpecialCharactersInTheirRunsGroup) {
    std::string out = render(formatNamed("rtf"), document("SOCharFont 1\ntext a\nSOSpecialChar 8 1\nSOSpecialChar 6 1\ntext b\n"
                                                          "SOCharAttr 2 1\nSOSpecialChar 1 1\n" + kPara));
    EXPECT_NE(out.find("{\\uc0\\f1\\fs24 a{\\field{\\*\\fldinst DATE}{\\fldrslt [Date]}}\\~b}{\\uc0\\f1\\fs24\\b \\tab }\\par"),
              std::string::npos)
        << out;
}

TEST(HtmlSink, WritesAStandalonePageWithStyles) {
    std::string out = render(formatNamed("html"), document("SOCharFont 1\nSOCharHeight 28\n" + kStyled));
    for (const char *part : {
             "<!DOCTYPE html>", "<meta charset=\"utf-8\">", "<title>doc.jw</title>",
             ".f0 { font-family: \"Courier\", \"Liberation Mono\", monospace; }",
             ".f1 { font-family: \"Times\", \"Liberation Serif\", serif; }",
             // The printed page's side margins are the body's padding, so that nothing reaching into them is cut.
             "@page { size: 612pt 792pt; margin: 72pt 0 72pt 0; }", "padding: 36pt 0 36pt 72pt; max-width: 468pt",
             "@media print { body { padding: 0 72pt 0 72pt; max-width: none; } }",
             "<p style=\"text-align: center; margin-left: 36pt; margin-right: 18pt; text-indent: 18pt; "
             "line-height: 24pt; margin-top: 6pt; margin-bottom: 3pt\">",
             "</body>\n</html>\n"}) {
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    }
    EXPECT_EQ(out.find("<html lang"), std::string::npos);  // the language is not known
}

// Tabbed text flows in its paragraph: each tab is a tab character whose tab-size
// makes the browser end it at its stop, counted from the paragraph's edge (here
// 36pt from the margin); right, centre and decimal stops put their text in a box of
// no width at the stop; leaders are the tab's background.
TEST(HtmlSink, EndsTabsAtTheirStops) {
    const std::string stops = "SOParaIndents 720 0 720\nSOTabsBegin\nSOTab 1 46 0 1440\nSOTab 2 46 46 2880\n"
                              "SOTab 3 46 95 3600\nSOTab 4 46 46 4320\nSOTab 1 46 0 5040\nSOTab 1 46 0 5760\nSOTabsEnd\n";
    const std::string tab = "<span class=\"t\" style=\"tab-size: ";
    const struct { std::string body; std::vector<std::string> parts; } cases[] = {
        // A left stop: the tab ends at it, the text after it flows on and wraps.
        {"text a\nSOSpecialChar 1 1\ntext b\n",
         {"a</span>" + tab + "36pt\">\t&#8203;</span><span class=\"f0 n\" style=\"font-size: 12pt\">b</span></p>"}},
        // A hanging first line: the paragraph's edge is where it starts, the other lines
        // are indented, and the left indent is a stop.
        {"SOParaIndents 1440 0 0\nSOTabsBegin\nSOTab 1 46 0 2880\nSOTabsEnd\ntext 1.\nSOSpecialChar 1 1\ntext b\n",
         {"<p style=\"text-indent: 72pt hanging; line-height: 12pt\">", "1.</span>" + tab + "72pt\">"}},
        // A right stop with a dot leader: the text is a box at the stop that it overflows to the left.
        {"SOSpecialChar 1 1\nSOSpecialChar 1 1\ntext r\n",
         {"<span class=\"t dot f0\" style=\"tab-size: 108pt; font-size: 12pt\">\t&#8203;</span><span class=\"b r\"><span>"
          "<span class=\"f0 n\" style=\"font-size: 12pt\">r</span></span></span></p>"}},
        {"SOSpecialChar 1 1\nSOSpecialChar 1 1\nSOSpecialChar 1 1\ntext c\n",  // centred on the stop
         {"<span class=\"t line f0\" style=\"tab-size: 144pt; font-size: 12pt\">\t&#8203;</span><span class=\"b c\">"}},
        {"SOSpecialChar 1 1\nSOSpecialChar 1 1\nSOSpecialChar 1 1\nSOSpecialChar 1 1\ntext 12.50\n",  // split at the decimal
         {"<span class=\"b r\"><span><span class=\"f0 n\" style=\"font-size: 12pt\">12</span></span></span>"
          "<span class=\"f0 n\" style=\"font-size: 12pt\">.50</span>"}},
        // Plain left stops on the half-inch grid past the last one: the tab-size is the
        // interval, so the tab reaches the next of them whatever the text's width.
        {"SOSpecialChar 1 1\nSOSpecialChar 1 1\nSOSpecialChar 1 1\nSOSpecialChar 1 1\nSOSpecialChar 1 1\n"
         "SOSpecialChar 1 1\nSOSpecialChar 1 1\ntext z\n",
         {tab + "36pt\">\t&#8203;</span><span class=\"f0 n\" style=\"font-size: 12pt\">z"}},
        // A tab with nothing after it: no box.
        {"text a\nSOSpecialChar 1 1\n", {"a</span>" + tab + "36pt\">\t&#8203;</span></p>"}},
    };
    for (const auto &c : cases) {
        std::string out = render(formatNamed("html"), document(stops + c.body + kPara));
        for (const std::string &part : c.parts) EXPECT_NE(out.find(part), std::string::npos) << c.body << part << "\n" << out;
    }
}

TEST(HtmlSink, KeepsFieldsAndSpecialCharactersInTheirRun) {
    std::string out = render(formatNamed("html"), document("SOCharFont 1\nSOCharAttr 2 1\ntext at \nSOSpecialChar 9 1\n"
                                                           "SOSpecialChar 6 1\nSOCharAttr 2 0\nSOSpecialChar 10 1\n" + kPara));
    EXPECT_NE(out.find("<span class=\"f1 n\" style=\"font-size: 12pt\"><b>at <span class=\"field\" data-field=\"time\">[Time]"
                       "</span>&nbsp;</b></span><span class=\"f1 n\" style=\"font-size: 12pt\"><span class=\"field\" "
                       "data-field=\"page\">[Page]</span></span>"),
              std::string::npos)
        << out;
}

TEST(HtmlSink, MakesPageBreaksBlocksBetweenTheParagraphsParts) {
    const struct { std::string body; std::string expected; } cases[] = {
        {"text a\nSOSpecialChar 4 1\ntext b\n" + kPara,  // the part after it has no first-line indent
         "<p style=\"text-indent: 18pt; line-height: 12pt\"><span class=\"f0 n\" style=\"font-size: 12pt\">a</span></p>\n"
         "<hr class=\"pb\">\n<p style=\"line-height: 12pt\"><span class=\"f0 n\" style=\"font-size: 12pt\">b</span></p>\n"},
        {"text a\nSOSpecialChar 4 1\n" + kPara,  // no empty paragraph after it
         "<p style=\"text-indent: 18pt; line-height: 12pt\"><span class=\"f0 n\" style=\"font-size: 12pt\">a</span></p>\n"
         "<hr class=\"pb\">\n<p"},
        {kPara, "<p style=\"text-indent: 18pt; line-height: 12pt\"><br></p>\n"},  // an empty paragraph keeps its line
    };
    for (const auto &c : cases) {
        std::string out = render(formatNamed("html"), document("SOParaIndents 0 0 360\n" + c.body + "text z\n" + kPara));
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.body << "\n" << out;
    }
}

TEST(HtmlSink, EscapesFontNamesInCss) {
    std::string script = "SOFontTableBegin\nSOFontEntry 0 0x1000 \"a\\x22</style>\\x5C\"\nSOFontTableEnd\n" + kPara;
    std::string out = render(formatNamed("html"), script);
    EXPECT_NE(out.find(".f0 { font-family: \"a\\22 \\3C \\2F style\\3E \\5C \", \"Liberation Serif\", serif; }"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("</style>\\"), std::string::npos);
}

TEST(JsonSink, WritesTheDocumentAsTheHostSeesIt) {
    std::string body = "SOCharFont 1\nSOCharHeight 20\n" + kStyled + "SOCharAttr 2 1\ntext \"q\"\nSOSpecialChar 8 1\n";
    auto doc = nlohmann::json::parse(render(formatNamed("json"), document(body)));
    EXPECT_EQ(doc["format"], "jwconvert-json");
    EXPECT_EQ(doc["margins"]["left"], 1440);
    EXPECT_EQ(doc["margins"]["rightEdge"], 10800);
    ASSERT_EQ(doc["fonts"].size(), 2u);
    EXPECT_EQ(doc["fonts"][1]["name"], "Times");
    EXPECT_EQ(doc["fonts"][1]["family"], 0x1002);
    ASSERT_EQ(doc["paragraphs"].size(), 2u);
    const auto &p = doc["paragraphs"][0];
    EXPECT_EQ(p["align"], "center");
    EXPECT_EQ(p["indents"]["first"], 1080);
    EXPECT_EQ(p["spacing"]["line"], 480);
    ASSERT_EQ(p["tabs"].size(), 4u);
    EXPECT_EQ(p["tabs"][1]["align"], "right");
    EXPECT_EQ(p["tabs"][1]["leader"], ".");
    EXPECT_EQ(p["tabs"][0]["leader"], nullptr);
    EXPECT_EQ(p["tabs"][3]["align"], "decimal");
    ASSERT_EQ(p["runs"].size(), 3u);
    EXPECT_EQ(p["runs"][0]["text"], "a");
    EXPECT_EQ(p["runs"][0]["font"], 1);
    EXPECT_EQ(p["runs"][0]["size"], 20);
    EXPECT_EQ(p["runs"][1]["special"], "tab");
    const auto &q = doc["paragraphs"][1];
    EXPECT_EQ(q["runs"][0]["text"], "\"q\"");
    EXPECT_EQ(q["runs"][0]["bold"], true);
    EXPECT_EQ(q["runs"][1]["special"], "date");
}

TEST(Sinks, EmptyDocumentsAreComplete) {
    EXPECT_TRUE(nlohmann::json::accept(render(formatNamed("json"), document(""))));
    EXPECT_TRUE(nlohmann::json::accept(render(formatNamed("json"), "")));
    std::string html = render(formatNamed("html"), "");
    EXPECT_NE(html.find("<body>\n</body>"), std::string::npos) << html;
    EXPECT_EQ(render(formatNamed("rtf"), "").back(), '\n');
}

// Runs as the JSON sink reports them: per paragraph, each run's text (or <special>)
// marked B: when bold.
std::vector<std::vector<std::string>> runsOf(const std::string &body) {
    auto doc = nlohmann::json::parse(render(formatNamed("json"), document(body)));
    std::vector<std::vector<std::string>> out;
    for (const auto &p : doc["paragraphs"]) {
        out.emplace_back();
        for (const auto &r : p["runs"])
            out.back().push_back((r.value("bold", false) ? "B:" : "") +
                                 (r.contains("text") ? r["text"].get<std::string>() : "<" + r["special"].get<std::string>() + ">"));
    }
    return out;
}

// A character goes straight into the open run only while nothing has changed since the
// last one: every change of state, break, special character and full buffer must still
// end or split the run where it falls.
TEST(Sinks, RunsSplitWhereTheStateChanges) {
    const std::string on = "SOCharAttr 2 1\n", off = "SOCharAttr 2 0\n";
    const std::string longText = std::string(1300, 'x');
    const struct {
        std::string body;
        std::vector<std::vector<std::string>> runs;
    } cases[] = {
        {"text ab\n" + on + "text cd\n" + off + "text e\n", {{"ab", "B:cd", "e"}}},
        {"text a\n" + on + off + "text b\n", {{"ab"}}},  // set back before the next character
        {"text ab\n" + kPara + "text cd\n", {{"ab"}, {"cd"}}},
        {on + "text ab\n" + kPara + "text cd\n", {{"B:ab"}, {"B:cd"}}},
        {"text ab\nSOSpecialChar 3 1\ntext cd\n", {{"ab", "<linebreak>", "cd"}}},
        {"text " + longText + "\n" + on + "text y\n", {{longText, "B:y"}}},  // past the pending buffer
    };
    for (const auto &c : cases) {
        auto got = runsOf(document(c.body + kPara));
        ASSERT_GE(got.size(), c.runs.size()) << c.body.substr(0, 60);
        got.resize(c.runs.size());
        EXPECT_EQ(got, c.runs) << c.body.substr(0, 60);
    }
}

TEST(Sinks, StartANewRunOnlyWhenTheStateChanges) {
    std::string body = "text ab\nSOCharFont 0\nSOCharHeight 24\ntext cd\nSOCharHeight 30\ntext e\n" + kPara;
    auto doc = nlohmann::json::parse(render(formatNamed("json"), document(body)));
    ASSERT_EQ(doc["paragraphs"][0]["runs"].size(), 2u);
    EXPECT_EQ(doc["paragraphs"][0]["runs"][0]["text"], "abcd");
    EXPECT_EQ(doc["paragraphs"][0]["runs"][1]["size"], 30);
}

// The routines registered on a Proc find the sink through the two user words.
struct Registered {
    SoRtn rtns[SO_ID_MAX + 1] = {};
    uint32_t user1 = 0, user2 = 0;
};
Registered *g_registered = nullptr;  // the fake filter's table, for the duration of one test

void fakeSetSoRtn(int16_t id, SoRtn r, Proc *) { g_registered->rtns[id] = r; }
void fakeSetUser(uint32_t u1, uint32_t u2, Proc *) {
    g_registered->user1 = u1;
    g_registered->user2 = u2;
}

TEST(RegisterSink, CarriesTheSinkAddressInTheUserWords) {
    Registered reg;
    g_registered = &reg;
    jwhost::CodePage cp("CP437");
    std::string text;
    {
        jwhost::Out out(&text);
        auto sink = jwhost::makeSink(formatNamed("text"), out, cp);
        jwhost::registerSink(fakeSetSoRtn, fakeSetUser, *sink, nullptr);
        uintptr_t p = reinterpret_cast<uintptr_t>(sink.get());
        EXPECT_EQ(reg.user1, static_cast<uint32_t>(p));
        EXPECT_EQ(reg.user2, static_cast<uint32_t>(p >> 16 >> 16));
        for (int id : {SO_CHAR, SO_SPECIALCHAR, SO_CHARATTR, SO_CHARHEIGHT, SO_PARAALIGN, SO_PARAINDENTS, SO_TABSBEGIN,
                       SO_TABSEND, SO_TAB, SO_MARGINS, SO_BREAK, SO_SECTIONBEGIN, SO_FONTTABLEBEGIN, SO_FONTENTRY,
                       SO_FONTTABLEEND, SO_CHARFONT, SO_PARASPACING})
            EXPECT_NE(reg.rtns[id], nullptr) << id;
        reinterpret_cast<SOCharRtn>(reg.rtns[SO_CHAR])('H', reg.user1, reg.user2);
        reinterpret_cast<SOSpecialCharRtn>(reg.rtns[SO_SPECIALCHAR])(SO_SPECIAL_TAB, 1, reg.user1, reg.user2);
        EXPECT_EQ(reinterpret_cast<SOBreakRtn>(reg.rtns[SO_BREAK])(1, 0, reg.user1, reg.user2), SO_CONTINUE);
        EXPECT_EQ(reinterpret_cast<SOBreakRtn>(reg.rtns[SO_BREAK])(2, 0, reg.user1, reg.user2), SO_STOP);
        sink->finish();
    }
    g_registered = nullptr;
    EXPECT_EQ(text, "H\t\n");
}

}  // namespace
