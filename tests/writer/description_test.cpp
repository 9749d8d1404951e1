// Descriptions: JSON read and written back, shorthands, text bytes, and an
// error that names the field for every kind of bad value.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "jwwriter.h"

using namespace jwwriter;

namespace {

// Checks the path from a JSON description to a Document and back. fromJson turns text into a
// Document whose strings hold code page bytes, build and write turn that into the file form, and
// toJson gives the description again. Faulty descriptions go through errorOf, which runs both
// reading and building, and are compared by message. Good ones are compared by their written bytes
// and by their JSON, since either form alone could hide a lost field. The encoding matters only at
// the JSON edge: it decides which byte a character becomes and which character a byte is shown as.
jwwriter::Run textRun(const std::string &text) {
    jwwriter::Run r;
    r.text = text;
    return r;
}

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string and
// no error here, so the failure shows up later, when the text is parsed.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The error a description gives, or "" when it builds.
std::string errorOf(const std::string &json) {
    // Some faults are found while the JSON is read and others only when the document is built, so
    // both steps run under one try. An exception of another type is not caught and fails the test.
    try {
        build(fromJson(json));
    } catch (const Error &e) {
        return e.what();
    }
    return "";
}

// Many cases sit just past a limit. Line spacing ends at 255 * 120 = 30600 and paragraph spacing
// at 255 * 60 = 15300, so 30720 and 15360 are one step too far; tab positions end at 4095 * 8 =
// 32760, and sizes at 65535 / 5 = 13107. Two cases have fields that are valid alone but not
// together: -30000 - 10000 = -40000, and 32767 - -32768 = 65535. A paragraph given as a plain
// string still reports its text under content[0], and character positions count from 0.
TEST(Description, BadValuesNameTheFieldAndTheReason) {
    // Defines style 2, so that in the case using it paragraph 1 passes and the error must name
    // paragraph 2, with its style 3.
    const std::string style = R"("styles": [{"number": 2}], )";
    struct Case {
        std::string json;
        std::string error;  // exact, or the start when it ends with "..."
    } cases[] = {
        {R"({"version": 9})", "version: 9 is above 8"},
        {R"({"version": 300})", "version: must be an integer from 0 to 255"},
        {R"({"version": 2.5})", "version: must be an integer from 0 to 255"},
        {R"({"pageWidth": "wide"})", "pageWidth: must be an integer from -32768 to 32767"},
        {R"({"pageWidth": 40000})", "pageWidth: must be an integer from -32768 to 32767"},
        {R"({"pageWidth": -30000, "rightMargin": 10000})", "rightMargin: pageWidth - rightMargin (-40000) does not fit 16 bits"},
        {R"({"extension": true, "version": 0})", "extension: version 0 has no extension area"},
        {R"({"extLength": 4})", "extLength: only versions 2 to 8 with extension store it"},
        {R"({"version": 1, "extension": true, "preMagic": 4})", "preMagic: only versions 2 to 8 with extension have filler"},
        {R"({"extension": true, "extLength": -25})", "extLength: -25 is below -24"},
        {R"({"bogus": 1})", "bogus: unknown field"},
        {R"([1, 2])", "description: must be an object"},
        {R"({"version": )", "description: not valid JSON..."},
        {R"({"fonts": [{"name": "abcdefghijklmnopqrstuvwxyz012345"}]})", "fonts[0].name: 32 bytes; at most 31 are stored"},
        {R"({"fonts": [{"name": "a\u0000b"}]})", "fonts[0].name: contains a zero byte"},
        {R"({"fonts": [{"name": "\u20ac"}]})", "fonts[0].name: \"\u20ac\" (U+20AC) cannot be written in CP437"},
        {R"({"fonts": [{"nom": "x"}]})", "fonts[0].nom: unknown field"},
        {R"({"version": 0, "fonts": [{"name": "x"}]})", "fonts: version 0 documents have no font table"},
        {R"({"fonts": [{"name": "x"}], "defaultFont": 1})", "defaultFont: unknown font 1 (the document has 1)"},
        {R"({"styles": [{"align": 1}]})", "styles[0].number: missing"},
        {R"({"styles": [{"number": 1}]})", "styles[0].number: 1 is below 2 (block 1 is the format chain's head)"},
        {R"({"styles": [{"number": 2}, {"number": 2}]})", "styles[1].number: style 2 is defined twice"},
        {R"({"styles": [{"number": 2, "align": "middle"}]})", "styles[0].align: unknown name \"middle\"..."},
        {R"({"styles": [{"number": 2, "align": 5}]})", "styles[0].align: 5 is not an alignment..."},
        {R"({"styles": [{"number": 2, "lineSpacing": 250}]})", "styles[0].lineSpacing: 250 is not a multiple of 120"},
        {R"({"styles": [{"number": 2, "lineSpacing": 30720}]})", "styles[0].lineSpacing: 30720 is outside 0 to 30600"},
        {R"({"styles": [{"number": 2, "spaceBefore": 15360}]})", "styles[0].spaceBefore: 15360 is outside 0 to 15300"},
        {R"({"styles": [{"number": 2, "spaceAfter": 90}]})", "styles[0].spaceAfter: 90 is not a multiple of 60"},
        {R"({"styles": [{"number": 2, "leftIndent": -32768, "firstIndent": 32767}]})", "styles[0].firstIndent: its distance from leftIndent (65535) does not fit 16 bits"},
        {R"({"styles": [{"number": 2, "tabs": [{"position": 100}]}]})", "styles[0].tabs[0].position: 100 is not a multiple of 8"},
        {R"({"styles": [{"number": 2, "tabs": [{"position": 32768}]}]})", "styles[0].tabs[0].position: 32768 is outside 0 to 32760"},
        {R"({"styles": [{"number": 2, "tabs": [{"position": 800}, {"position": 800}]}]})", "styles[0].tabs[1].position: 800 is not right of the stop before (800)"},
        {R"({"styles": [{"number": 2, "tabs": [{"position": 8, "leader": "-"}]}]})", "styles[0].tabs[0].leader: must be \"\", \".\" or \"_\""},
        {R"({"styles": [{"number": 2, "tabs": [{"position": 8, "align": "justified"}]}]})", "styles[0].tabs[0].align: unknown name \"justified\"..."},
        {R"({"paragraphs": [{"style": 9}]})", "paragraphs[0].style: unknown style 9"},
        {"{" + style + R"("paragraphs": ["x", {"style": 2}, {"style": 3}]})", "paragraphs[2].style: unknown style 3"},
        {R"({"paragraphs": [{"content": [{"bols": true}]}]})", "paragraphs[0].content[0].bols: unknown field"},
        {R"({"paragraphs": [{"content": [{"bold": 1}]}]})", "paragraphs[0].content[0].bold: must be true or false"},
        {R"({"paragraphs": ["a\tb"]})", "paragraphs[0].content[0].text: character 9 at 1 is a control character (tabs and breaks are special items)"},
        {R"({"paragraphs": [{"content": ["ok", {"text": "\r"}]}]})", "paragraphs[0].content[1].text: character 13 at 0 is a control character..."},
        {R"({"paragraphs": [{"content": [{"text": "\u0101"}]}]})", "paragraphs[0].content[0].text: \"\u0101\" (U+0101) cannot be written in CP437"},
        {R"({"paragraphs": ["a", "b", {"content": ["x \u20ac 5"]}]})", "paragraphs[2].content[0].text: \"\u20ac\" (U+20AC) cannot be written in CP437"},
        {R"({"encoding": "CP850", "paragraphs": ["\u00e9 \u03b1"]})", "paragraphs[0].content[0].text: \"\u03b1\" (U+03B1) cannot be written in CP850"},
        {R"({"encoding": "LATIN1", "paragraphs": ["caf\u00e9 \u2022"]})", "paragraphs[0].content[0].text: \"\u2022\" (U+2022) cannot be written in LATIN1"},
        {R"({"paragraphs": ["e\u0301"]})", "paragraphs[0].content[0].text: \"\u0301\" (U+0301) cannot be written in CP437"},
        {R"({"encoding": "bytes", "paragraphs": ["\u0101"]})", "paragraphs[0].content[0].text: character at byte 0 is above U+00FF..."},
        {R"({"encoding": "KLINGON", "paragraphs": ["x"]})", "encoding: unknown encoding \"KLINGON\" (`iconv -l` lists the names)"},
        {R"({"encoding": 437})", "encoding: must be a string naming a code page (for example \"CP437\")"},
        {R"({"encoding": ""})", "encoding: \"\" is not the name of a code page"},
        {R"({"encoding": "CP437//TRANSLIT"})", "encoding: \"CP437//TRANSLIT\" is not the name of a code page"},
        {R"({"encoding": "UTF-8"})", "encoding: \"UTF-8\" is not a single-byte code page"},
        {R"({"encoding": "UTF-16"})", "encoding: \"UTF-16\" is not a single-byte code page"},
        {R"({"paragraphs": [{"content": [{"special": "tab", "text": "x"}]}]})", "paragraphs[0].content[0].text: a special character carries no text"},
        {R"({"paragraphs": [{"content": [{"special": "newline"}]}]})", "paragraphs[0].content[0].special: unknown name \"newline\"..."},
        {R"({"paragraphs": [{"content": [{"script": "up"}]}]})", "paragraphs[0].content[0].script: unknown name \"up\"..."},
        {R"({"paragraphs": [{"content": [{"text": "x", "font": 0}]}]})", "paragraphs[0].content[0].font: unknown font 0 (the document has 0)"},
        {R"({"paragraphs": [{"content": [{"text": "x", "size": 0}]}]})", "paragraphs[0].content[0].size: 0 half-points is outside 1 to 13107"},
        {R"({"paragraphs": [{"content": [{"text": "x", "size": 13108}]}]})", "paragraphs[0].content[0].size: 13108 half-points is outside 1 to 13107"},
        {R"({"paragraphs": [{"content": "x"}]})", "paragraphs[0].content: must be an array"},
        {R"({"textBlockSize": 0})", "textBlockSize: must be at least 1"},
        {R"({"tokensPerBlock": 2})", "tokensPerBlock: must be at least 3 (the stream's opening tokens share a block)"},
        {R"({"contentType": 259})", "contentType: same block type as formatType"},
        {R"({"tokensPerBlock": 3, "paragraphs": [)" + [] {
             // The paragraphs number 98304 = 3 * 32768, exactly enough to fill 32768 blocks of
             // three with one token each. The stream's opening tokens come on top and push the
             // need to 32769. The first paragraph gets no comma before it, which keeps the array
             // valid JSON.
             std::string s;
             for (int i = 0; i < 98304; ++i) s += std::string(i ? "," : "") + "\"\"";
             return s;
         }() + "]}",
         "tokensPerBlock: the tokens need 32769 blocks; the content index holds at most 32767"},
    };
    for (const Case &c : cases) {
        const std::string got = errorOf(c.json);
        // The length test comes first because size() - 3 would wrap round on a shorter string. If
        // the document builds after all, got is empty and still differs from the expected start.
        // The printed JSON is cut to 200 characters because the paragraph-heavy case is nearly
        // 300000 long.
        if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0)
            EXPECT_EQ(got.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3)) << c.json.substr(0, 200);
        else
            EXPECT_EQ(got, c.error) << c.json.substr(0, 200);
    }
}

TEST(Description, ExampleBuildsAndRoundTrips) {
    const Document d = fromJson(readFile(JW_SOURCE_DIR "/docs/example.json"));
    EXPECT_EQ(d.version, 7);
    ASSERT_EQ(d.paragraphs.size(), 6u);
    // The literal is split after \xF8 because a hex escape takes every hex digit that follows, and
    // the C would become part of it.
    EXPECT_EQ(d.paragraphs[1].content.back().text, " and a caf\x82 at 20 \xF8" "C.");  // CP437
    const std::vector<uint8_t> bytes = write(d);
    // The bytes show that nothing the file stores was lost on the way through JSON; the second
    // comparison shows that the JSON form is stable. Neither compares with the example's own text,
    // whose layout and shorthands may differ.
    const Document again = fromJson(toJson(d));
    EXPECT_EQ(write(again), bytes);
    EXPECT_EQ(toJson(again), toJson(d));
}

TEST(Description, EveryFieldSurvivesTheJsonForm) {
    Document d;
    d.version = 8;
    d.extension = true;
    // A negative value is allowed down to -24. This field and preMagic are accepted only with an
    // extension and a version from 2 to 8, which is why both are set above.
    d.extLength = -3;
    d.preMagic = 9;
    d.pageWidth = 11000;
    d.leftMargin = 1000;
    d.rightMargin = 900;
    // A zero must come back as zero and not be taken for a missing field that gets its default;
    // lineSpacing below checks the same.
    d.defaultTab = 0;
    // The first name holds a byte above 127, and the second is empty, so the name conversion is
    // tried on both. defaultFont counts from 0 and picks the second entry.
    d.fonts = {{"Sans\xA0Serif", 7}, {"", 0}};
    d.defaultFont = 1;
    d.fontTable = false;
    Style s;
    s.number = 300;
    s.align = 4;
    s.leftIndent = -100;
    s.firstIndent = 200;
    s.rightIndent = 50;
    s.lineSpacing = 0;
    s.spaceBefore = 60;
    s.spaceAfter = 15300;
    // Positions must rise and be multiples of 8. These include the lowest and highest ones
    // allowed, and each of the three leaders appears once.
    s.tabs = {{0, 1, 0}, {8, 2, '.'}, {32760, 4, '_'}};
    d.styles = {s};
    jwwriter::Run r;
    r.text = "\x82t\x82 ";
    r.bold = r.italic = r.underline = r.strike = true;
    r.script = Script::Subscript;
    r.font = 0;
    r.size = 13107;
    jwwriter::Run f;
    f.special = Special::PageNumber;
    // The second paragraph has no runs and uses style 0, which needs no entry in the styles list.
    d.paragraphs = {{300, {r, f}}, {0, {}}};
    d.textBlockSize = 2;
    d.tokensPerBlock = 5;
    // This value and contentType do not fit a signed 32-bit integer, so they show that the JSON
    // form keeps them unsigned. The four block types must also differ, as formatType and
    // contentType may not be equal.
    d.docInfoType = 0xFFFFFFFF;
    d.fontType = 1;
    d.formatType = 2;
    d.contentType = 0x80000000;
    const std::string json = toJson(d);
    const Document back = fromJson(json);
    EXPECT_EQ(write(back), write(d));
    EXPECT_EQ(toJson(back), json);
    EXPECT_EQ(back.paragraphs[0].content[0].text, "\x82t\x82 ");
    // The JSON must hold the character in UTF-8 and not the raw byte, with the run's trailing
    // space kept.
    EXPECT_NE(json.find("\"\xC3\xA9t\xC3\xA9 \""), std::string::npos);  // CP437 0x82 is U+00E9
}

TEST(Description, TextIsStoredInTheCodePage) {
    // The same character gives different bytes by encoding: U+00E9 is stored as 0x82 in CP437 and
    // CP850 but as 0xE9 in LATIN1. With "bytes" the code point is the byte, so U+0082 becomes
    // 0x82. Aliases and lower-case names are taken too.
    struct Case {
        const char *encoding;  // the "encoding" field, or nullptr to leave it out
        const char *text;      // a run's text and a font's name, as JSON
        std::string bytes;     // what the document holds
    } cases[] = {
        {nullptr, "caf\u00e9", "caf\x82"},
        {"CP437", "\u00fc \u00bd \u256c \u03b1", "\x81 \xAB \xCE \xE0"},
        {"IBM437", "\u00e9", "\x82"},
        {"CP850", "\u00e9 \u00f8 \u00c1", "\x82 \x9B \xB5"},
        {"LATIN1", "caf\u00e9 \u00f8", "caf\xE9 \xF8"},
        {"latin1", "\u00e9", "\xE9"},
        {"CP1252", "\u20ac", "\x80"},
        {"bytes", "caf\u00e9 \u0082", "caf\xE9 \x82"},
        {"CP437", "", ""},
    };
    for (const Case &c : cases) {
        // Leaving the field out must give the same bytes as CP437. The text then goes in twice, as
        // a font name and as a run, because both have to pass through the same conversion.
        const std::string enc = c.encoding ? std::string(R"("encoding": ")") + c.encoding + "\", " : "";
        const std::string text = std::string("\"") + c.text + "\"";
        const Document d =
            fromJson("{" + enc + R"("fonts": [{"name": )" + text + R"(}], "paragraphs": [{"content": [)" + text + "]}]}");
        EXPECT_EQ(d.paragraphs[0].content[0].text, c.bytes) << c.text << " in " << (c.encoding ? c.encoding : "default");
        EXPECT_EQ(d.fonts[0].name, c.bytes) << c.text << " in " << (c.encoding ? c.encoding : "default");
    }
}

TEST(Description, TextIsWrittenBackThroughTheCodePage) {
    Document d;
    std::string all;  // every byte a run may hold
    // The range starts at 32 because lower values are control characters, which a run's text may
    // not hold. The counter is an int, as a char could not reach 256 and the loop would not end.
    for (int b = 32; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Index 96 of the string is byte 0x80, so the name holds 0x80 to 0x9E: 31 bytes, the longest
    // name that can be stored.
    d.fonts = {{all.substr(0x80 - 32, 31), 0}};
    d.paragraphs = {{0, {textRun(all)}}};
    // These encodings have a character for each of the 224 bytes, so nothing may be lost. CP1252
    // does not qualify, since it has none for 0x81. toJson writes the encoding into the
    // description, and fromJson picks it up from there without being told.
    for (const char *enc : {"CP437", "CP850", "LATIN1", "bytes"}) {
        const std::string json = toJson(d, enc);
        EXPECT_NE(json.find(std::string(R"("encoding": ")") + enc + "\""), std::string::npos) << enc;
        const Document back = fromJson(json);
        EXPECT_EQ(back.paragraphs[0].content[0].text, all) << enc;
        EXPECT_EQ(back.fonts[0].name, d.fonts[0].name) << enc;
        EXPECT_EQ(toJson(back, enc), json) << enc;
    }
    // The font name contains byte 0x81, which CP1252 cannot show either, so it has to go before
    // the cases below expect an error from the run's text.
    d.fonts.clear();
    d.paragraphs = {{0, {textRun("caf\x82")}}};
    EXPECT_NE(toJson(d).find("\"caf\xC3\xA9\""), std::string::npos) << toJson(d);  // CP437 by default
    // A byte without a character, and an unknown encoding, name the field.
    struct Case {
        std::string text;
        const char *encoding;
        const char *error;
    } cases[] = {
        {"ok", "KLINGON", "encoding: unknown encoding \"KLINGON\" (`iconv -l` lists the names)"},
        {"a\x81", "CP1252", "paragraphs[0].content[0].text: byte 0x81 has no character of its own in CP1252"},
        {"x", "UTF-8", "encoding: \"UTF-8\" is not a single-byte code page"},
    };
    // Only the text and the encoding change from one case to the next, and the whole message must
    // match, including the path to the run.
    for (const Case &c : cases) {
        d.paragraphs = {{0, {textRun(c.text)}}};
        try {
            toJson(d, c.encoding);
            ADD_FAILURE() << "no error for " << c.encoding;
        } catch (const Error &e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(Description, Shorthands) {
    const Document d = fromJson(R"({"paragraphs": ["plain", {"content": ["a", {"text": "b", "bold": true}]}]})");
    // A bare string as a paragraph means style 0 with one plain run, and a bare string inside
    // content means one plain run. The size checks are assertions because the indexing after them
    // would otherwise read past the end.
    ASSERT_EQ(d.paragraphs.size(), 2u);
    EXPECT_EQ(d.paragraphs[0].style, 0);
    ASSERT_EQ(d.paragraphs[0].content.size(), 1u);
    EXPECT_EQ(d.paragraphs[0].content[0].text, "plain");
    ASSERT_EQ(d.paragraphs[1].content.size(), 2u);
    EXPECT_EQ(d.paragraphs[1].content[0].text, "a");
    // Bold belongs to the second run alone and must not spread to its plain neighbour.
    EXPECT_FALSE(d.paragraphs[1].content[0].bold);
    EXPECT_TRUE(d.paragraphs[1].content[1].bold);
    // Alignment by name or by the host's number.
    const Document n = fromJson(R"({"styles": [{"number": 2, "align": 3}, {"number": 4, "align": "center"}]})");
    EXPECT_EQ(n.styles[0].align, 3);
    EXPECT_EQ(n.styles[1].align, 3);
}

TEST(Description, DefaultsAreTheStructDefaults) {
    // A default exists both in the struct and in what fromJson does for a missing field; if the
    // two drift apart, this test fails. The JSON comparison can also catch a field that the
    // default file does not store, such as extLength without an extension.
    const Document d = fromJson("{}");
    const Document plain;
    EXPECT_EQ(write(d), write(plain));
    EXPECT_EQ(toJson(d), toJson(plain));
}

}  // namespace
