// The binding's readers: a document read into the plain tuples of the package's model
// (read), what salvage met and the suspect text, what jwconvert --info reports (info),
// whether bytes begin a document, the code page -e auto chooses (guess) and the
// inventory of a tree of files.
#include "binding.h"

namespace jwpy {

// ------------------------------------------------------------------- model

struct Item {
    bool special = false;   // a special character or field rather than text
    uint16_t code = 0;      // its code
    CharState chars;
    std::string text;       // UTF-8
};

struct Para {
    ParaState state;
    std::vector<Item> items;
};

// Collects the paragraphs and runs as the formats see them.
class CollectSink : public ModelSink {
public:
    CollectSink(Out &out, const CodePage &cp) : ModelSink(out, cp) {}
    std::vector<Para> paras;
    size_t characters = 0, runs = 0;

    const std::vector<FontInfo> &fonts() const { return fonts_; }
    bool haveMargins() const { return haveMargins_; }
    int16_t left() const { return leftMargin_; }
    int16_t rightEdge() const { return rightEdge_; }

protected:
    void beginParagraph(const ParaState &p) override { paras.push_back({p, {}}); }
    void beginRun(const CharState &s) override {
        ++runs;
        paras.back().items.push_back({false, 0, s, {}});
    }
    void text(const CodeChar &c, uint8_t) override {
        ++characters;
        paras.back().items.back().text.append(c.text());
    }
    void texts(const uint8_t *bytes, size_t n) override {
        characters += n;
        std::string &t = paras.back().items.back().text;
        for (size_t i = 0; i < n; ++i) t.append(cp_[bytes[i]].text());
    }
    void specialChar(uint16_t code, const CharState &s) override {
        ++characters;
        paras.back().items.push_back({true, code, s, {}});
    }
};

py::object alignObject(uint16_t a, bool tab) {
    if (const char *n = alignName(a, tab)) return py::str(n);
    return py::int_(a);  // a value outside the vocabulary, as sent
}

py::object charOrNone(uint16_t ch) {
    if (!ch) return py::none();
    std::string s;
    CodePage::appendUtf8(ch, s);
    return py::str(s);
}

const char *scriptName(Script s) {
    return s == Script::Superscript ? "super" : s == Script::Subscript ? "sub" : "normal";
}

// The font names as text: each byte through the code page.
std::string decode(const std::string &bytes, const CodePage &cp) {
    std::string s;
    for (unsigned char b : bytes) s.append(cp[b].text());
    return s;
}

// What salvage met, (text blocks, found, missing marks), or None when it salvaged nothing.
py::object salvageObject(const ConvertResult &r) {
    if (!r.salvage.salvaged) return py::none();
    return py::make_tuple(r.salvage.textBlocks, r.salvage.textFound, r.salvage.marks);
}

// The suspect text, (bytes, places, [offsets]), or None.
py::object suspectObject(const ConvertResult &r) {
    if (!r.suspect.bytes) return py::none();
    py::list at;
    for (int32_t a : r.suspect.at) at.append(a);
    return py::make_tuple(r.suspect.bytes, r.suspect.places, at);
}

// read(data, title, encoding, salvage) -> (status, reason, margins, fonts, paragraphs, styles, counts,
// salvage, suspect)
py::tuple readDocument(py::buffer data, const std::string &title, const std::string &encoding, bool salvage) {
    py::buffer_info buf = contiguousBuffer(data);
    const CodePage *cp = &codePage(encoding);
    const Module &mod = loadModule();
    std::string none;
    Out out(&none);
    CollectSink collected(out, *cp);
    const CollectSink *sink = &collected;
    ConvertResult result;
    DocInfo info;
    bool haveInfo = false;
    {
        py::gil_scoped_release unlocked;
        std::vector<uint8_t> bytes = copyBytes(buf);
        std::string ignored;
        haveInfo = readDocInfo(mod, bytes, info, ignored);
        std::unique_ptr<HostFile> file = memoryHostFile(std::move(bytes), title);
        result = convertDocument(mod, *file, collected, {salvage});
    }
    if (partAsWhole(result.status) != Status::Converted)
        return py::make_tuple(statusName(result.status), result.reason, py::none(), py::list(), py::list(), py::list(),
                              py::make_tuple(0, 0, 0), py::none(), py::none());

    py::object margins = py::none();
    if (sink->haveMargins()) margins = py::make_tuple(sink->left(), sink->rightEdge());
    py::list fonts;
    for (const FontInfo &f : sink->fonts()) fonts.append(py::make_tuple(f.number, f.family, decode(f.name, *cp)));
    py::list paras;
    for (const Para &p : sink->paras) {
        const ParaState &s = p.state;
        py::list tabs;
        for (const TabStop &t : s.tabs)
            tabs.append(py::make_tuple(t.position, alignObject(t.align, true), charOrNone(t.leader), charOrNone(t.decimal)));
        py::list items;
        for (const Item &i : p.items) {
            const CharState &c = i.chars;
            py::object content = i.special ? py::object(py::int_(i.code)) : py::object(py::str(i.text));
            items.append(py::make_tuple(i.special, content, c.font, c.size, c.bold, c.italic, c.underline, c.strike,
                                        scriptName(c.script)));
        }
        paras.append(py::make_tuple(alignObject(s.align, false), py::make_tuple(s.left, s.right, s.first),
                                    py::make_tuple(s.spacingKind, s.line, s.before, s.after), tabs, items));
    }
    py::list styles;
    if (haveInfo)
        for (uint16_t st : info.paragraphStyles) styles.append(st);
    return py::make_tuple(statusName(result.status), result.reason, margins, fonts, paras, styles,
                          py::make_tuple(sink->paras.size(), sink->characters, sink->runs), salvageObject(result),
                          suspectObject(result));
}

py::tuple guessTuple(const CodePageGuess &g) {
    return py::make_tuple(g.name, g.confidence, basisName(g.basis),
                          g.language.empty() ? py::object(py::none()) : py::object(py::str(g.language)));
}

// guess(data) -> (encoding, confidence, basis, language): the code page -e auto chooses for
// the document, from its text read through the filter; language is None unless inferred.
py::tuple guessEncoding(py::buffer data) {
    py::buffer_info buf = contiguousBuffer(data);
    const Module &mod = loadModule();
    CodePageGuess g;
    {
        py::gil_scoped_release unlocked;
        std::unique_ptr<HostFile> file = memoryHostFile(copyBytes(buf));
        g = inferDocumentCodePage(mod, *file);
    }
    return guessTuple(g);
}

// guess_file(path) -> the same for the document in a regular file, read a window at a time;
// None when it cannot be opened.
py::object guessFileEncoding(const std::string &path) {
    const Module &mod = loadModule();
    CodePageGuess g;
    {
        py::gil_scoped_release unlocked;
        std::unique_ptr<HostFile> file = openHostFile(path);
        if (!file) return py::none();
        g = inferDocumentCodePage(mod, *file);
    }
    return guessTuple(g);
}
// info(data, encoding) -> dict of what jwconvert --info reports, or None when even the header cannot be read
py::object docInfo(py::buffer data, const std::string &encoding) {
    py::buffer_info buf = contiguousBuffer(data);
    const CodePage *cp = &codePage(encoding);
    const Module &module = loadModule();
    DocInfo info;
    std::string error;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = readDocInfo(module, copyBytes(buf), info, error);
    }
    if (!ok) return py::make_tuple(py::none(), error);
    py::dict d;
    d["version"] = info.version;
    d["block_area_start"] = info.blockAreaStart;
    d["extension"] = info.extension;
    d["blocks"] = info.blocks.size();
    d["chain_end"] = info.chainEnd.empty() ? py::object(py::none()) : py::object(py::str(info.chainEnd));
    if (info.haveDocValues) {
        d["page_width"] = info.pageWidth;
        d["left_margin"] = info.leftMargin;
        d["right_margin"] = info.rightMargin;
        d["default_tab"] = info.defaultTab ? py::object(py::int_(info.defaultTab)) : py::object(py::none());
    } else {
        for (const char *k : {"page_width", "left_margin", "right_margin", "default_tab"}) d[k] = py::none();
    }
    if (info.haveFontTable) {
        py::list fonts;
        for (const DocFont &f : info.fonts) {
            py::dict e;
            e["name"] = decode(f.name, *cp);
            e["family"] = f.family;
            fonts.append(e);
        }
        d["fonts"] = fonts;
    } else {
        d["fonts"] = py::none();
    }
    d["fonts_announced"] = info.fontCount;
    d["default_font"] = info.fontHeader ? py::object(py::int_(info.defaultFont)) : py::object(py::none());
    d["text_blocks"] = info.haveContentIndex ? py::object(py::int_(info.textBlockCount)) : py::object(py::none());
    d["token_blocks"] = info.haveContentIndex ? py::object(py::int_(info.tokenBlockCount)) : py::object(py::none());
    d["styles_defined"] = info.stylesDefined;
    py::dict used;
    for (const auto &[style, count] : info.stylesUsed) used[py::int_(style)] = count;
    d["styles_used"] = used;
    return py::make_tuple(d, "");
}

// looks_like_document(head) -> whether these first bytes of a file can begin a document
bool looksLikeDocument(py::buffer head) {
    py::buffer_info b = contiguousBuffer(head);
    return headerFault(loadModule(), static_cast<const uint8_t *>(b.ptr), static_cast<size_t>(b.size * b.itemsize)).empty();
}

#ifdef JW_HAVE_INVENTORY
// The inventory of the files under inputs (bytes paths), as JSON or CSV text.
std::string inventoryText(const std::vector<std::string> &inputs, const std::string &encoding, const std::string &format,
                          bool salvage) {
    const CodePage *given = isAutoEncoding(encoding) ? nullptr : &codePage(encoding);
    const Module &m = loadModule();
    py::gil_scoped_release unlocked;
#ifdef JW_HAVE_UNPACK
    jwcli::Unpacked unpacked(std::filesystem::temp_directory_path().string());  // archives' members
    nlohmann::ordered_json inv = makeInventory(findFiles(inputs, &unpacked), given, m, salvage);
#else
    nlohmann::ordered_json inv = makeInventory(findFiles(inputs), given, m, salvage);
#endif
    return format == "csv" ? inventoryCsv(inv) : inv.dump(1) + "\n";
}
#endif

}  // namespace jwpy
