// The DOCX format (WordprocessingML): word/document.xml streams into a
// temporary file as the paragraphs come; each distinct paragraph format is a
// named style in word/styles.xml; runs carry their attributes, stand-in font
// and size; fields are simple fields the word processor fills in.
#include <cstring>

#include "sinks/office.h"

namespace jwhost {

namespace {

using office::XmlFile;
using office::ZipEntry;

const char *kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char *kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char *kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

const char *jcOf(uint16_t align) {
    switch (align) {
    case SO_ALIGN_RIGHT: return "right";
    case SO_ALIGN_CENTER: return "center";
    case SO_ALIGN_JUSTIFY: return "both";
    default: return "left";
    }
}

const char *tabOf(uint16_t align) {
    switch (align) {
    case SO_ALIGN_RIGHT: return "right";
    case SO_ALIGN_CENTER: return "center";
    case SO_ALIGN_DECIMAL: return "decimal";
    default: return "left";
    }
}

class DocxSink : public office::OfficeSink {
public:
    using OfficeSink::OfficeSink;

protected:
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
        xml_->start("w:p");
        xml_->start("w:pPr");
        xml_->start("w:pStyle");
        xml_->attr("w:val", "Style" + std::to_string(styleOf(p)));
        xml_->end();
        xml_->end();
    }

    void beginRun(const CharState &s) override {
        xml_->start("w:r");
        runProperties(s);
        xml_->start("w:t");
        xml_->attr("xml:space", "preserve");
    }

    void text(const CodeChar &, uint8_t byte) override { texts(&byte, 1); }
    void texts(const uint8_t *bytes, size_t n) override {
        chunk_.clear();
        byteText_.append(chunk_, bytes, n);
        xml_->text(chunk_);
    }
    void endRun() override {
        xml_->end();  // w:t
        xml_->end();  // w:r
    }

    void specialChar(uint16_t code, const CharState &s) override {
        const char *field = code == SO_SPECIAL_DATE ? " DATE " : code == SO_SPECIAL_TIME ? " TIME "
                          : code == SO_SPECIAL_PAGENUMBER ? " PAGE " : nullptr;
        if (field) {
            xml_->start("w:fldSimple");
            xml_->attr("w:instr", field);
        }
        xml_->start("w:r");
        runProperties(s);
        switch (code) {
        case SO_SPECIAL_TAB: xml_->element("w:tab"); break;
        case SO_SPECIAL_LINEBREAK: xml_->element("w:br"); break;
        case SO_SPECIAL_PAGEBREAK:
            xml_->start("w:br");
            xml_->attr("w:type", "page");
            xml_->end();
            break;
        case SO_SPECIAL_NBSPACE:
            xml_->start("w:t");
            xml_->text("\u00A0");
            xml_->end();
            break;
        case SO_SPECIAL_NBHYPHEN: xml_->element("w:noBreakHyphen"); break;
        default:
            xml_->start("w:t");
            xml_->text(fieldText(code));
            xml_->end();
            break;
        }
        xml_->end();  // w:r
        if (field) xml_->end();
    }

    void endParagraph() override { xml_->end(); }

    void endDocument() override {
        office::PageLayout page = pageLayout();
        xml_->start("w:sectPr");
        xml_->start("w:pgSz");
        xml_->attr("w:w", page.width);
        xml_->attr("w:h", page.height);
        xml_->end();
        xml_->start("w:pgMar");
        xml_->attr("w:top", page.top);
        xml_->attr("w:right", page.right);
        xml_->attr("w:bottom", page.bottom);
        xml_->attr("w:left", page.left);
        xml_->attr("w:header", 720);
        xml_->attr("w:footer", 720);
        xml_->attr("w:gutter", 0);
        xml_->end();
        xml_->end();
    }

    bool package(const std::string &bodyPath, std::vector<ZipEntry> &entries, std::string &reason) override {
        return part(entries, "[Content_Types].xml", reason, [](XmlFile &x) {
                   x.start("Types");
                   x.attr("xmlns", "http://schemas.openxmlformats.org/package/2006/content-types");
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
                   over("/word/document.xml",
                        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
                   over("/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml");
                   over("/word/fontTable.xml",
                        "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml");
               }) &&
               part(entries, "_rels/.rels", reason, [](XmlFile &x) {
                   relationships(x, {{"officeDocument", "word/document.xml"}});
               }) &&
               part(entries, "word/_rels/document.xml.rels", reason, [](XmlFile &x) {
                   relationships(x, {{"styles", "styles.xml"}, {"fontTable", "fontTable.xml"}});
               }) &&
               (entries.push_back(ZipEntry{"word/document.xml", {}, bodyPath, false}), true) &&
               part(entries, "word/styles.xml", reason, [this](XmlFile &x) { writeStyles(x); }) &&
               part(entries, "word/fontTable.xml", reason, [this](XmlFile &x) { writeFonts(x); });
    }

private:
    // Adds the part name, written by fill into a file of the temporary folder.
    template <typename Fill>
    bool part(std::vector<ZipEntry> &entries, const char *name, std::string &reason, Fill fill) {
        return office::writePart(tmp_.path(), entries, name, reason, fill);
    }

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

    // w:rPr of s, its children in the schema's order; nothing for a run of the defaults.
    void runProperties(const CharState &s) {
        XmlFile &x = *xml_;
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
            x.start("w:pPr");
            if (!p.tabs.empty()) {
                x.start("w:tabs");
                for (const TabStop &t : p.tabs) {
                    x.start("w:tab");
                    x.attr("w:val", tabOf(t.align));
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
                x.attr("w:lineRule", p.spacingKind == SO_SPACING_EXACT ? "exact" : "atLeast");
            }
            x.end();
            x.start("w:ind");
            x.attr("w:left", p.left);
            x.attr("w:right", p.right);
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

    const char *defaultFont_ = office::defaultFace().standIn;  // the stand-in of the font in force at the start
    int16_t defaultSize_ = 24;                                 // the size in force at the start

    // One entry per stand-in the document uses, with the document's font names it stands in for.
    void writeFonts(XmlFile &x) {
        x.start("w:fonts");
        x.attr("xmlns:w", kW);
        std::vector<const FontFace *> done;
        auto entry = [&](const FontFace &face, const std::string &original) {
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
        entry(office::defaultFace(), {});  // of runs whose font the table lacks
        x.end();
    }
};

}  // namespace

std::unique_ptr<Sink> makeDocxSink(Out &out, const SinkOptions &o) { return std::make_unique<DocxSink>(out, o); }

}  // namespace jwhost
