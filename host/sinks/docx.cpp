// The DOCX format (WordprocessingML): word/document.xml is deflated into a
// temporary file as the paragraphs come; each distinct paragraph format is a
// named style in word/styles.xml; runs carry their attributes, stand-in font
// and size; fields are simple fields the word processor fills in.
#include <cstring>
#include <optional>
#include <unordered_map>

#include "sinks/office.h"

namespace jwhost {

namespace {

using office::XmlFile;
using office::ZipEntry;

const char *kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char *kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The namespace of kR with a slash at its end: relationships() appends a short type name, so
// "styles" becomes ".../relationships/styles". Without the slash the joined type would name no
// known relationship.
const char *kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Maps an alignment to the value of w:jc, where justified text is called "both". An alignment not
// listed here falls back to "left".
const char *jcOf(uint16_t align) {
    switch (align) {
    case SO_ALIGN_RIGHT: return "right";
    case SO_ALIGN_CENTER: return "center";
    case SO_ALIGN_JUSTIFY: return "both";
    default: return "left";
    }
}

// Tab stops have their own set of values: "decimal" exists here and not for paragraphs, and there
// is no justified stop, so SO_ALIGN_JUSTIFY ends up as "left" like an unlisted value.
const char *tabOf(uint16_t align) {
    switch (align) {
    case SO_ALIGN_RIGHT: return "right";
    case SO_ALIGN_CENTER: return "center";
    case SO_ALIGN_DECIMAL: return "decimal";
    default: return "left";
    }
}

// The body is streamed: beginDocument opens it, each paragraph and run adds XML text through put,
// and endDocument adds the page setup. Repeated XML is built once and reused: paragraph starts by
// style number, run starts by charKey, special characters by code and charKey. package runs after
// the body, because the styles, the title and the fonts it writes out are gathered on the way. A
// paragraph refers to its style only by number, so beginParagraph and writeStyles must keep
// forming the same "StyleN" ids.
class DocxSink : public office::OfficeSink {
public:
    using OfficeSink::OfficeSink;

protected:
    // Must run before the first run or special character: their cached XML leaves out whatever
    // equals defaultFont_ and defaultSize_, and writeStyles later writes the same two values as
    // the defaults. Changing either field after this would make cached runs show the wrong font or
    // size.
    void beginDocument() override {
        // The font and size in force at the start are the document's defaults: runs
        // that have them say nothing of them, which keeps the part small.
        defaultFont_ = standInOf(chars_.font);
        defaultSize_ = chars_.size;
        xml_->declaration();
        xml_->start("w:document");
        xml_->attr("xmlns:w", kW);
        xml_->attr("xmlns:r", kR);
        xml_->start("w:body");
    }

    void beginParagraph(const ParaState &p) override {
        size_t n = styleOf(p);
        // The vector is indexed by the style number itself, so it needs n + 1 places: with 3
        // strings and n = 5 it grows to 6. Places skipped or not yet used stay empty, and an empty
        // string means "not built yet" just below.
        if (paras_.size() <= n) paras_.resize(n + 1);
        if (paras_[n].empty()) {
            // The fragment leaves w:p open on purpose: the runs follow it as plain text and
            // endParagraph writes the closing tag.
            paras_[n] = office::xmlFragment([n](XmlFile &x) {
                x.start("w:p");
                x.start("w:pPr");
                x.start("w:pStyle");
                x.attr("w:val", "Style" + std::to_string(n));
                x.end();
                x.end();
                x.closeTag();
            });
        }
        put(paras_[n]);
    }

    void beginRun(const CharState &s) override {
        put(runStart(s));
        // Without xml:space="preserve" a word processor may drop the spaces at the start or end of
        // a run, which would join words across runs of different formats. The w:t and the w:r
        // opened here are closed by endRun.
        put("<w:t xml:space=\"preserve\">");
    }

    // The bytes are also offered to noteTitle, here and in texts, since writeCore later takes the
    // document title from the text. endParagraph tells it where a line ends.
    void text(const CodeChar &c, uint8_t byte) override {
        noteTitle(&byte, 1);
        putChar(c);
    }
    void texts(const uint8_t *bytes, size_t n) override {
        noteTitle(bytes, n);
        putText(bytes, n);
    }
    void endRun() override { put("</w:t></w:r>"); }

    // Writes a complete w:r, or a field around one, so it may only come between runs: inside an
    // open w:t it would break the nesting.
    void specialChar(uint16_t code, const CharState &s) override {
        // The code takes the top 16 bits of the key, so charKey must keep to the lower 48, or two
        // different states could share one entry. The code is widened to 64 bits before the shift,
        // as a shift by 48 is undefined for a narrower integer.
        auto [it, added] = specials_.try_emplace(office::charKey(s) | uint64_t{code} << 48);
        if (added) it->second = office::xmlFragment([&](XmlFile &x) { specialXml(x, code, s); });
        put(it->second);
    }

    void endParagraph() override {
        noteParagraphEnd();
        put("</w:p>");
    }

    void endDocument() override {
        // The paragraphs were written as text through put, while the section goes through xml_, so
        // what is still held back must go out first. The schema wants w:sectPr as the last child
        // of w:body, after every paragraph.
        flushBody();
        office::PageLayout page = pageLayout();
        xml_->start("w:sectPr");
        xml_->start("w:pgSz");
        xml_->attr("w:w", page.width);
        xml_->attr("w:h", page.height);
        // The width and height already describe the page as it is turned; w:orient only states it
        // as well. A page 15840 wide and 12240 high gets "landscape"; an upright or square one
        // gets no attribute, which means portrait.
        if (page.width > page.height) xml_->attr("w:orient", "landscape");
        xml_->end();
        xml_->start("w:pgMar");
        xml_->attr("w:top", page.top);
        xml_->attr("w:right", page.right);
        xml_->attr("w:bottom", page.bottom);
        xml_->attr("w:left", page.left);
        // Lengths here are in twips, 1440 to the inch, so the header and footer lie half an inch
        // from the paper's edge.
        xml_->attr("w:header", 720);
        xml_->attr("w:footer", 720);
        xml_->attr("w:gutter", 0);
        xml_->end();
        xml_->end();
    }

    // Adds the parts in a chain of &&, so the first one that fails stops the rest, makes the
    // result false and leaves its explanation to reason. The body is already written and is only
    // added as an entry; the comma expression turns that push_back into a true link of the chain.
    // A new part needs an entry here, a content type, and a relationship that leads to it.
    bool package(const ZipEntry &body, std::vector<ZipEntry> &entries, std::string &reason) override {
        return part(entries, "[Content_Types].xml", reason, [](XmlFile &x) {
                   x.start("Types");
                   x.attr("xmlns", "http://schemas.openxmlformats.org/package/2006/content-types");
                   // A Default gives the type of every part with that extension, and an Override
                   // takes precedence for one named part. The .rels parts are covered by their
                   // extension; the others end in .xml and need their own type.
                   auto def = [&x](const char *ext, const char *type) {
                       x.start("Default");
                       x.attr("Extension", ext);
                       x.attr("ContentType", type);
                       x.end();
                   };
                   def("rels", "application/vnd.openxmlformats-package.relationships+xml");
                   def("xml", "application/xml");
                   auto over = [&x](const char *name, const char *type) {
                       x.start("Override");
                       x.attr("PartName", name);
                       x.attr("ContentType", type);
                       x.end();
                   };
                   // Part names start with a slash in this list, while the names of the zip
                   // entries below do not.
                   over("/word/document.xml",
                        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
                   over("/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml");
                   over("/word/fontTable.xml",
                        "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml");
                   over("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
                   over("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
                   over("/docProps/custom.xml",
                        "application/vnd.openxmlformats-officedocument.custom-properties+xml");
               }) &&
               part(entries, "_rels/.rels", reason, [](XmlFile &x) { packageRelationships(x); }) &&
               part(entries, "docProps/core.xml", reason, [this](XmlFile &x) { writeCore(x); }) &&
               part(entries, "docProps/app.xml", reason, [](XmlFile &x) {
                   x.start("Properties");
                   x.attr("xmlns", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties");
                   x.start("Application");
                   x.text("jwfilter " JW_PROJECT_VERSION);
                   x.end();
                   x.end();
               }) &&
               part(entries, "docProps/custom.xml", reason, [this](XmlFile &x) { writeCustom(x); }) &&
               part(entries, "word/_rels/document.xml.rels", reason, [](XmlFile &x) {
                   // Targets are relative to the folder of the part that owns the relationships,
                   // here word/, so "styles.xml" means word/styles.xml. Those in
                   // packageRelationships start from the package's root and carry the folder.
                   relationships(x, {{"styles", "styles.xml"}, {"fontTable", "fontTable.xml"}});
               }) &&
               (entries.push_back(bodyEntry(body, "word/document.xml", {}, {})), true) &&
               part(entries, "word/styles.xml", reason, [this](XmlFile &x) { writeStyles(x); }) &&
               part(entries, "word/fontTable.xml", reason, [this](XmlFile &x) { writeFonts(x); });
    }

private:
    // The package's relationships: the document and its three property parts.
    static void packageRelationships(XmlFile &x) {
        x.start("Relationships");
        x.attr("xmlns", "http://schemas.openxmlformats.org/package/2006/relationships");
        const char *rels[][3] = {
            {"rId1", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
             "word/document.xml"},
            {"rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
             "docProps/core.xml"},
            {"rId3", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
             "docProps/app.xml"},
            {"rId4", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties",
             "docProps/custom.xml"},
        };
        for (const auto &r : rels) {
            x.start("Relationship");
            x.attr("Id", r[0]);
            x.attr("Type", r[1]);
            x.attr("Target", r[2]);
            x.end();
        }
        x.end();
    }

    // The core properties: the first line as the title, where the copy comes from, the original's date.
    void writeCore(XmlFile &x) const {
        const Provenance &from = options_.provenance;
        x.start("cp:coreProperties");
        x.attr("xmlns:cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties");
        x.attr("xmlns:dc", "http://purl.org/dc/elements/1.1/");
        x.attr("xmlns:dcterms", "http://purl.org/dc/terms/");
        x.attr("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
        auto element = [&x](const char *name, const std::string &text, bool dated = false) {
            x.start(name);
            // The schema for core properties requires this type on the two dcterms dates; the
            // other elements must go without it.
            if (dated) x.attr("xsi:type", "dcterms:W3CDTF");
            x.text(text);
            x.end();
        };
        if (std::string title = documentTitle(); !title.empty()) element("dc:title", title);
        element("dc:description", office::provenanceText(from));
        if (!from.source.empty()) element("cp:keywords", from.source);
        // A negative time means that the date is not known, and both dates are then left out. A
        // known one is used for both, as there is only one time to give; 0 counts as known.
        if (from.sourceTime >= 0) {
            element("dcterms:created", office::isoTime(from.sourceTime), true);
            element("dcterms:modified", office::isoTime(from.sourceTime), true);
        }
        x.end();
    }

    // The custom properties: Source and Source modified, as ODT's meta.xml has them.
    void writeCustom(XmlFile &x) const {
        const Provenance &from = options_.provenance;
        x.start("Properties");
        x.attr("xmlns", "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties");
        x.attr("xmlns:vt", "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes");
        int pid = 2;  // the first number a custom property may take
        auto property = [&](const char *name, const char *type, const std::string &value) {
            x.start("property");
            x.attr("fmtid", "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}");
            // Numbers are given only to properties that are written, so they stay unique and
            // without gaps: with both present they are 2 and 3, and with no source "Source
            // modified" gets 2.
            x.attr("pid", pid++);
            x.attr("name", name);
            x.start(type);
            x.text(value);
            x.end();
            x.end();
        };
        if (!from.source.empty()) property("Source", "vt:lpwstr", from.source);
        if (from.sourceTime >= 0) property("Source modified", "vt:filetime", office::isoTime(from.sourceTime));
        x.end();
    }

    // Adds the part name, written by fill into a file of the temporary folder.
    template <typename Fill>
    bool part(std::vector<ZipEntry> &entries, const char *name, std::string &reason, Fill fill) {
        return office::writePart(entries, name, reason, fill);
    }

    // Ids are counted from 1 in the order of the list: styles gets rId1 and fontTable rId2. They
    // need to be unique only within this one part.
    static void relationships(XmlFile &x, std::initializer_list<std::pair<const char *, const char *>> rels) {
        x.start("Relationships");
        x.attr("xmlns", "http://schemas.openxmlformats.org/package/2006/relationships");
        int id = 1;
        for (auto [type, target] : rels) {
            x.start("Relationship");
            x.attr("Id", "rId" + std::to_string(id++));
            x.attr("Type", std::string(kRel) + type);
            x.attr("Target", target);
            x.end();
        }
        x.end();
    }

    void fontsElement(XmlFile &x, const char *standIn) {
        x.start("w:rFonts");
        for (const char *a : {"w:ascii", "w:hAnsi", "w:eastAsia", "w:cs"}) x.attr(a, standIn);
        x.end();
    }

    // The stand-in a run of font number shows: the serif one for a number the table lacks.
    const char *standInOf(uint16_t number) const {
        return font(number) ? faceOf(number).standIn : office::defaultFace().standIn;
    }

    // A special character of state s: a run of it, in a simple field for a field.
    void specialXml(XmlFile &x, uint16_t code, const CharState &s) {
        std::optional<std::string> fixed = fixedField(code);
        // A field with a fixed text gets no w:fldSimple: its text goes into an ordinary run, and a
        // word processor will not replace it. Only date, time and page number without a fixed text
        // become live fields; other codes leave field null.
        const char *field = fixed ? nullptr
                          : code == SO_SPECIAL_DATE ? " DATE " : code == SO_SPECIAL_TIME ? " TIME "
                          : code == SO_SPECIAL_PAGENUMBER ? " PAGE " : nullptr;
        if (field) {
            x.start("w:fldSimple");
            x.attr("w:instr", field);
        }
        x.start("w:r");
        runProperties(x, s);
        switch (code) {
        case SO_SPECIAL_TAB: x.element("w:tab"); break;
        case SO_SPECIAL_LINEBREAK: x.element("w:br"); break;
        case SO_SPECIAL_PAGEBREAK:
            x.start("w:br");
            x.attr("w:type", "page");
            x.end();
            break;
        case SO_SPECIAL_NBSPACE:
            x.start("w:t");
            // A no-break space is not white space to XML, so this w:t needs no xml:space attribute
            // to keep it.
            x.text("\u00A0");
            x.end();
            break;
        case SO_SPECIAL_NBHYPHEN: x.element("w:noBreakHyphen"); break;
        default:
            x.start("w:t");
            // For a live field this is the text shown until the word processor works out the
            // value. Codes that have no case above end up here too.
            x.text(fixed ? *fixed : std::string(fieldText(code)));
            x.end();
            break;
        }
        x.end();  // w:r
        // Closes w:fldSimple, and must test the same pointer that opened it to keep the elements
        // balanced.
        if (field) x.end();
    }

    // "<w:r>" and the run properties of s, worked out once per state.
    const std::string &runStart(const CharState &s) {
        uint64_t key = office::charKey(s);
        // Runs often repeat the state of the one before, which saves the map lookup. The pointer
        // test matters at the start: lastRunKey_ is 0 then, and a first key of 0 would otherwise
        // match with nothing to return.
        if (key == lastRunKey_ && lastRun_) return *lastRun_;
        auto [it, added] = runStarts_.try_emplace(key);
        if (added) {
            it->second = office::xmlFragment([&](XmlFile &x) {
                x.start("w:r");
                runProperties(x, s);
                // A run of the defaults gets no properties, so nothing else would end the "<w:r"
                // tag before the text that put adds after it.
                x.closeTag();
            });
        }
        lastRunKey_ = key;
        // Keeping this pointer is sound because an unordered_map does not move its elements when
        // it grows, and no entry is erased. A container that moves its elements would leave it
        // dangling.
        lastRun_ = &it->second;
        return it->second;
    }

    // w:rPr of s, its children in the schema's order; nothing for a run of the defaults.
    void runProperties(XmlFile &x, const CharState &s) {
        const char *standIn = standInOf(s.font);
        bool fontSet = std::strcmp(standIn, defaultFont_) != 0, sizeSet = s.size > 0 && s.size != defaultSize_;
        if (!fontSet && !sizeSet && !s.bold && !s.italic && !s.strike && !s.underline && s.script == Script::Normal)
            return;
        x.start("w:rPr");
        if (fontSet) fontsElement(x, standIn);
        if (s.bold) x.element("w:b");
        if (s.italic) x.element("w:i");
        if (s.strike) x.element("w:strike");
        if (sizeSet) {
            x.start("w:sz");
            x.attr("w:val", s.size);
            x.end();
            x.start("w:szCs");
            x.attr("w:val", s.size);
            x.end();
        }
        if (s.underline) {
            x.start("w:u");
            x.attr("w:val", "single");
            x.end();
        }
        // One element holds both cases, so after the test for Normal whatever is not superscript
        // is written as subscript.
        if (s.script != Script::Normal) {
            x.start("w:vertAlign");
            x.attr("w:val", s.script == Script::Superscript ? "superscript" : "subscript");
            x.end();
        }
        x.end();
    }

    void writeStyles(XmlFile &x) {
        x.start("w:styles");
        x.attr("xmlns:w", kW);
        x.start("w:docDefaults");
        x.start("w:rPrDefault");
        x.start("w:rPr");
        fontsElement(x, defaultFont_);
        if (defaultSize_ > 0) {
            x.start("w:sz");
            x.attr("w:val", defaultSize_);
            x.end();
            x.start("w:szCs");
            x.attr("w:val", defaultSize_);
            x.end();
        }
        x.end();
        x.end();
        // Spacing is set to zero here so that a word processor's own default spacing does not add
        // to the spacing each style gives.
        x.start("w:pPrDefault");
        x.start("w:pPr");
        x.start("w:spacing");
        x.attr("w:before", 0);
        x.attr("w:after", 0);
        x.end();
        x.end();
        x.end();
        x.end();  // w:docDefaults

        x.start("w:style");
        x.attr("w:type", "paragraph");
        x.attr("w:default", "1");
        x.attr("w:styleId", "Normal");
        x.start("w:name");
        x.attr("w:val", "Normal");
        x.end();
        x.element("w:qFormat");
        x.end();

        // Numbers start at 1 and follow the order of styles(). They must match what styleOf
        // returned while the body was written, or paragraphs would point at the wrong style or at
        // none.
        size_t n = 0;
        for (const ParaState &p : styles()) {
            ++n;
            x.start("w:style");
            x.attr("w:type", "paragraph");
            x.attr("w:customStyle", "1");
            x.attr("w:styleId", "Style" + std::to_string(n));
            x.start("w:name");
            x.attr("w:val", office::styleName(n));
            x.end();
            x.start("w:basedOn");
            x.attr("w:val", "Normal");
            x.end();
            x.element("w:qFormat");
            // The schema fixes the order of the children: tabs, spacing, indents, then alignment.
            // A new property has to go into its place in that order.
            x.start("w:pPr");
            std::vector<TabStop> stops = layoutStops(p);
            // w:tabs must hold at least one stop, so it is left out when there is none.
            if (!stops.empty()) {
                x.start("w:tabs");
                for (const TabStop &t : stops) {
                    x.start("w:tab");
                    x.attr("w:val", tabOf(t.align));
                    // Dots and underscores are the only leaders carried over; a stop with another
                    // one is written without a leader.
                    if (t.leader == '.') x.attr("w:leader", "dot");
                    else if (t.leader == '_') x.attr("w:leader", "underscore");
                    x.attr("w:pos", t.position);
                    x.end();
                }
                x.end();
            }
            x.start("w:spacing");
            x.attr("w:before", p.before);
            x.attr("w:after", p.after);
            if (p.line > 0) {
                x.attr("w:line", p.line);
                x.attr("w:lineRule", "atLeast");  // a line with larger text grows to hold it
            }
            x.end();
            x.start("w:ind");
            x.attr("w:left", p.left);
            x.attr("w:right", p.right);
            // p.first is measured from the same edge as p.left, but WordprocessingML wants the
            // first line relative to the left indent, with separate attributes for the two
            // directions. Left 720 and first 1080 give firstLine 360; left 720 and first 0 give
            // hanging 720. The sign is turned because w:hanging takes no negative value.
            int32_t first = int32_t{p.first} - p.left;
            if (first >= 0) x.attr("w:firstLine", first);
            else x.attr("w:hanging", -first);
            x.end();
            x.start("w:jc");
            x.attr("w:val", jcOf(p.align));
            x.end();
            x.end();  // w:pPr
            x.end();  // w:style
        }
        x.end();
    }

    // A bare pointer into the table of faces, not a copy: that text must live as long as the sink,
    // since writeStyles reads it at the very end.
    const char *defaultFont_ = office::defaultFace().standIn;  // the stand-in of the font in force at the start
    int16_t defaultSize_ = 24;                                 // the size in force at the start
    std::vector<std::string> paras_;                           // by style number: a paragraph's start
    std::unordered_map<uint64_t, std::string> runStarts_;      // by charKey: runStart
    std::unordered_map<uint64_t, std::string> specials_;       // by code and charKey: a special character's XML
    uint64_t lastRunKey_ = 0;                                  // the key runStart gave last
    const std::string *lastRun_ = nullptr;                     // and what it gave

    // One entry per stand-in the document uses, with the document's font names it stands in for.
    void writeFonts(XmlFile &x) {
        x.start("w:fonts");
        x.attr("xmlns:w", kW);
        std::vector<const FontFace *> done;
        auto entry = [&](const FontFace &face, const std::string &original) {
            // Faces are told apart by address, so fontFace has to return a reference to the same
            // object for the same face. When several document fonts share a face, the first in
            // fonts_ gives its name to w:altName and the later ones add nothing.
            for (const FontFace *d : done)
                if (d == &face) return;
            done.push_back(&face);
            x.start("w:font");
            x.attr("w:name", face.standIn);
            if (!original.empty()) {
                x.start("w:altName");
                x.attr("w:val", original);
                x.end();
            }
            x.start("w:family");
            x.attr("w:val", face.docx);
            x.end();
            x.start("w:pitch");
            x.attr("w:val", face.fixedPitch ? "fixed" : "variable");
            x.end();
            x.end();
        };
        for (const FontInfo &f : fonts_) entry(fontFace(f.family, f.name), fontName(f));
        // The empty name leaves out w:altName. If a document font already uses this face, the call
        // adds nothing and the entry with its name stays.
        entry(office::defaultFace(), {});  // of runs whose font the table lacks
        x.end();
    }
};

}  // namespace

// DocxSink takes over the constructors of OfficeSink, so both arguments go straight to the base
// and the fields above start from their initializers until beginDocument sets the defaults.
std::unique_ptr<Sink> makeDocxSink(Out &out, const SinkOptions &o) { return std::make_unique<DocxSink>(out, o); }

}  // namespace jwhost
