// The ODT format (OpenDocument text): the body is deflated into a temporary file
// as the paragraphs come; at the end content.xml is its automatic styles (one per
// distinct set of character properties, T1, T2, ...) followed by the body, and
// styles.xml holds the page and one named style per distinct paragraph format.
// A page break inside a paragraph starts a new paragraph of the same style that
// breaks the page before it (ODF has no page break inside a paragraph).
#include <cstring>
#include <optional>

#include "sinks/office.h"

namespace jwhost::office {

namespace {

// The namespaces of the parts, declared on each root.
const std::pair<const char *, const char *> kNamespaces[] = {
    {"xmlns:office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {"xmlns:style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
    {"xmlns:text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {"xmlns:fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
    {"xmlns:svg", "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"},
    {"xmlns:xlink", "http://www.w3.org/1999/xlink"},
};

void root(XmlFile &x, const char *name) {
    x.start(name);
    for (auto [n, v] : kNamespaces) x.attr(n, v);
    x.attr("office:version", "1.3");
}

// The style:name of style n ("Style_20_1": ODF names spell a space as _20_) and its page-break variant.
std::string styleId(size_t n) { return "Style_20_" + std::to_string(n); }
// The page-break variants of style n: the part of a paragraph after a break in it
// ("PB"), and a paragraph after one that ended with a break ("PN").
std::string breakId(size_t n, int part) { return (part == 1 ? "PB" : "PN") + std::to_string(n); }

// The values "start" and "end" follow the writing direction. An alignment outside the known ones
// falls back to "start".
const char *alignOf(uint16_t align) {
    switch (align) {
    case SO_ALIGN_RIGHT: return "end";
    case SO_ALIGN_CENTER: return "center";
    case SO_ALIGN_JUSTIFY: return "justify";
    default: return "start";
    }
}

// ODF calls a decimal stop "char": it aligns on the character that package() adds as style:char.
const char *tabOf(uint16_t align) {
    switch (align) {
    case SO_ALIGN_RIGHT: return "right";
    case SO_ALIGN_CENTER: return "center";
    case SO_ALIGN_DECIMAL: return "char";
    default: return "left";
    }
}

}  // namespace

void OdtSink::openParagraph(Part part) {
    std::vector<std::string> &tags = partTags_[part];
    if (tags.size() <= style_) tags.resize(style_ + 1);
    if (tags[style_].empty()) {
        if (part != kWhole) {
            if (breakStyles_.size() <= style_) breakStyles_.resize(style_ + 1);
            breakStyles_[style_] |= static_cast<uint8_t>(1u << part);
        }
        tags[style_] = xmlFragment([&](XmlFile &x) {
            x.start("text:p");
            x.attr("text:style-name", part == kWhole ? styleId(style_) : breakId(style_, part));
            x.closeTag();
        });
    }
    put(tags[style_]);
    atSpace_ = true;
}

void OdtSink::beginParagraph(const ParaState &p) {
    style_ = styleOf(p);
    openParagraph(breakBefore_ ? kNewPage : kWhole);
    breakBefore_ = false;
}

// Writes the page breaks held, all but keep of them: each ends the paragraph's part
// and starts the next on a new page.
void OdtSink::putPendingBreaks(unsigned keep) {
    for (; breaksPending_ > keep; --breaksPending_) {
        put("</text:p>");
        openParagraph(kAfterBreak);
    }
}

void OdtSink::endParagraph() {
    noteParagraphEnd();
    putPendingBreaks(1);
    put("</text:p>");
    breakBefore_ = breaksPending_ > 0;
    breaksPending_ = 0;
}

void OdtSink::endDocument() {
    if (!breakBefore_) return;
    // A page break at the very end keeps its empty page.
    openParagraph(kNewPage);
    put("</text:p>");
}

// Gives the number of the automatic style for a set of character properties, counted from 1, and
// adds the style when the set is new. textStyles_ and spans_ grow together, so number n is at
// index n - 1 in both. With two sets known, a third gets number 3, index 2 and the name T3, the
// name that package() later gives it.
size_t OdtSink::textStyleOf(const CharState &s) {
    uint64_t key = charKey(s);
    // Neighbouring runs often share their properties, which saves the lookup. lastText_ is 0 until
    // a style exists, so a first key that happens to equal the initial lastTextKey_ is not taken
    // for a hit.
    if (key == lastTextKey_ && lastText_) return lastText_;
    auto [it, added] = textIndex_.try_emplace(key, textStyles_.size() + 1);
    if (added) {
        textStyles_.push_back(s);
        std::string name = "T" + std::to_string(it->second);
        spans_.push_back(xmlFragment([&name](XmlFile &x) {
            x.start("text:span");
            x.attr("text:style-name", name);
            x.closeTag();
        }));
    }
    lastTextKey_ = key;
    lastText_ = it->second;
    return it->second;
}

void OdtSink::beginRun(const CharState &s) {
    putPendingBreaks();
    put(spans_[textStyleOf(s) - 1]);
}

void OdtSink::texts(const uint8_t *bytes, size_t n) {
    noteTitle(bytes, n);
    // ODF collapses white space: a space at the start of a paragraph, after an element or
    // after another space goes as <text:s/> (with a count for several).
    size_t i = 0;
    while (i < n) {
        size_t from = i;
        if (atSpace_ && escaped_.space(bytes[i])) {
            while (i < n && escaped_.space(bytes[i])) ++i;
            size_t count = i - from;
            auto [it, added] = specials_.try_emplace(uint64_t{1} << 63 | count);
            if (added) {
                it->second = xmlFragment([count](XmlFile &x) {
                    x.start("text:s");
                    if (count > 1) x.attr("text:c", static_cast<int64_t>(count));
                    x.end();
                });
            }
            put(it->second);
            continue;
        }
        // Up to the next space that follows a space.
        i += putTextToDoubleSpace(bytes + from, n - from, &atSpace_);
    }
}

void OdtSink::specialChar(uint16_t code, const CharState &s) {
    if (code == SO_SPECIAL_PAGEBREAK) {
        ++breaksPending_;
        return;
    }
    putPendingBreaks();
    size_t t = textStyleOf(s);
    auto [it, added] = specials_.try_emplace(uint64_t{code} << 32 | t);
    if (added) {
        it->second = xmlFragment([&](XmlFile &x) {
            x.start("text:span");
            x.attr("text:style-name", "T" + std::to_string(t));
            switch (code) {
            case SO_SPECIAL_TAB: x.element("text:tab"); break;
            case SO_SPECIAL_LINEBREAK: x.element("text:line-break"); break;
            case SO_SPECIAL_NBSPACE: x.text("\u00A0"); break;
            case SO_SPECIAL_NBHYPHEN: x.text("\u2011"); break;
            case SO_SPECIAL_MISSING: x.text(kMissingMark); break;
            case SO_SPECIAL_DATE:
            case SO_SPECIAL_TIME:
                if (std::optional<std::string> fixed = fixedField(code)) {
                    x.text(*fixed);
                    break;
                }
                x.start(code == SO_SPECIAL_DATE ? "text:date" : "text:time");
                x.text(fieldText(code));
                x.end();
                break;
            case SO_SPECIAL_PAGENUMBER:
                x.start("text:page-number");
                x.attr("text:select-page", "current");
                x.text(fieldText(code));
                x.end();
                break;
            default: break;
            }
            x.end();
        });
    }
    put(it->second);
    atSpace_ = true;
}

// Both the declarations in fontFaces() and the text styles get their names here, so a style cannot
// refer to a font by another name than the declared one. When several entries share a number, the
// first one counts.
std::string OdtSink::faceName(uint16_t number) const {
    // Each font of the table has a face named after it; the same name twice, or none, is numbered.
    for (size_t i = 0; i < fonts_.size(); ++i) {
        if (fonts_[i].number != number) continue;
        std::string name = fontName(fonts_[i]);
        // "Default" belongs to the fallback face, so a font of the document with that name is
        // numbered as well.
        bool unique = !name.empty() && name != "Default";
        for (size_t j = 0; j < fonts_.size() && unique; ++j)
            if (j != i && fontName(fonts_[j]) == name) unique = false;
        // All fonts that share a name are numbered, not just the later ones: two called Courier
        // with numbers 1 and 4 become "Font 1" and "Font 4".
        return unique ? name : "Font " + std::to_string(number);
    }
    // A number missing from the table still gets a declared face, because fontFaces() writes
    // "Default" whatever the table holds.
    return "Default";
}

// Called for content.xml and for styles.xml, since styles in both refer to faces by name.
void OdtSink::fontFaces(XmlFile &x) {
    x.start("office:font-face-decls");
    std::vector<std::string> done;
    // A face name may be declared only once in a part. The first declaration stays and later ones
    // with the same name are skipped.
    auto face = [&](const std::string &name, const FontFace &f) {
        for (const std::string &d : done)
            if (d == name) return;
        done.push_back(name);
        x.start("style:font-face");
        x.attr("style:name", name);
        // The inner quotes keep a family name with spaces together as one name.
        x.attr("svg:font-family", std::string("'") + f.standIn + "'");
        x.attr("style:font-family-generic", f.odf);
        x.attr("style:font-pitch", f.fixedPitch ? "fixed" : "variable");
        x.end();
    };
    face("Default", defaultFace());
    for (const FontInfo &f : fonts_) face(faceName(f.number), fontFace(f.family, f.name));
    x.end();
}

bool OdtSink::package(const ZipEntry &body, std::vector<ZipEntry> &entries, std::string &reason) {
    entries.push_back(ZipEntry::of("mimetype", "application/vnd.oasis.opendocument.text", true));

    // content.xml: what comes before the body and what after it, around the deflated body.
    StringSink content;
    std::string head;
    bool ok;
    {
        XmlFile x(content);
        x.declaration();
        root(x, "office:document-content");
        fontFaces(x);
        x.start("office:automatic-styles");
        for (size_t i = 0; i < textStyles_.size(); ++i) {
            const CharState &s = textStyles_[i];
            x.start("style:style");
            x.attr("style:name", "T" + std::to_string(i + 1));
            x.attr("style:family", "text");
            x.start("style:text-properties");
            x.attr("style:font-name", faceName(s.font));
            if (s.size > 0) x.attr("fo:font-size", halfPointsText(s.size));
            if (s.bold) x.attr("fo:font-weight", "bold");
            if (s.italic) x.attr("fo:font-style", "italic");
            if (s.underline) {
                x.attr("style:text-underline-style", "solid");
                x.attr("style:text-underline-width", "auto");
                x.attr("style:text-underline-color", "font-color");
            }
            if (s.strike) x.attr("style:text-line-through-style", "solid");
            if (s.script == Script::Superscript) x.attr("style:text-position", "super 58%");
            if (s.script == Script::Subscript) x.attr("style:text-position", "sub 58%");
            x.end();
            x.end();
        }
        for (size_t n = 0; n < breakStyles_.size(); ++n) {
            for (int part : {kAfterBreak, kNewPage}) {
                if (!(breakStyles_[n] & (1u << part))) continue;
                x.start("style:style");
                x.attr("style:name", breakId(n, part));
                x.attr("style:family", "paragraph");
                x.attr("style:parent-style-name", styleId(n));
                x.start("style:paragraph-properties");
                x.attr("fo:break-before", "page");
                x.end();
                x.end();
            }
        }
        x.end();
        x.start("office:body");
        x.start("office:text");
        x.closeTag();
        x.flush();
        head.swap(content.s);
        ok = x.finish();
    }
    if (!ok) {
        reason = "cannot write the part content.xml";
        return false;
    }
    entries.push_back(bodyEntry(body, "content.xml", head, content.s));

    PageLayout page = pageLayout();
    ok = writePart(entries, "styles.xml", reason, [&](XmlFile &x) {
        root(x, "office:document-styles");
        fontFaces(x);
        x.start("office:styles");
        x.start("style:default-style");
        x.attr("style:family", "paragraph");
        // Past the stops the filter reports (they end before the right margin), a tab goes
        // to the default stops: every half inch, as RTF and Word have them unless told
        // otherwise; without this LibreOffice puts them every 1.25 cm and shrinks the tab
        // that should carry its text to the next line.
        x.start("style:paragraph-properties");
        x.attr("style:tab-stop-distance", "36pt");
        x.end();
        x.start("style:text-properties");
        x.attr("style:font-name", "Default");
        x.attr("fo:font-size", "12pt");
        x.end();
        x.end();
        x.start("style:style");
        x.attr("style:name", "Standard");
        x.attr("style:family", "paragraph");
        x.attr("style:class", "text");
        x.end();
        size_t n = 0;
        for (const ParaState &p : styles()) {
            ++n;
            x.start("style:style");
            x.attr("style:name", styleId(n));
            x.attr("style:display-name", styleName(n));
            x.attr("style:family", "paragraph");
            x.attr("style:parent-style-name", "Standard");
            x.attr("style:class", "text");
            x.start("style:paragraph-properties");
            x.attr("fo:margin-left", pointsText(p.left));
            x.attr("fo:margin-right", pointsText(p.right));
            x.attr("fo:text-indent", pointsText(int64_t{p.first} - p.left));
            x.attr("fo:margin-top", pointsText(p.before));
            x.attr("fo:margin-bottom", pointsText(p.after));
            // A least height: a line with larger text grows to hold it.
            if (p.line > 0) x.attr("style:line-height-at-least", pointsText(p.line));
            x.attr("fo:text-align", alignOf(p.align));
            x.start("style:tab-stops");
            for (const TabStop &t : layoutStops(p)) {
                x.start("style:tab-stop");
                // ODF measures a stop from the paragraph's left indent, the document from the margin.
                x.attr("style:position", pointsText(int64_t{t.position} - p.left));
                x.attr("style:type", tabOf(t.align));
                if (t.align == SO_ALIGN_DECIMAL)
                    x.attr("style:char", t.decimal < 256 ? byteText_.text(static_cast<uint8_t>(t.decimal)) : std::string("."));
                if (t.leader == '.' || t.leader == '_') {
                    x.attr("style:leader-style", t.leader == '.' ? "dotted" : "solid");
                    x.attr("style:leader-text", t.leader == '.' ? "." : "_");
                }
                x.end();
            }
            x.end();  // style:tab-stops
            x.end();  // style:paragraph-properties
            x.end();  // style:style
        }
        x.end();  // office:styles
        x.start("office:automatic-styles");
        x.start("style:page-layout");
        x.attr("style:name", "pm1");
        x.start("style:page-layout-properties");
        x.attr("fo:page-width", pointsText(page.width));
        x.attr("fo:page-height", pointsText(page.height));
        x.attr("fo:margin-top", pointsText(page.top));
        x.attr("fo:margin-bottom", pointsText(page.bottom));
        x.attr("fo:margin-left", pointsText(page.left));
        x.attr("fo:margin-right", pointsText(page.right));
        x.attr("style:print-orientation", page.width > page.height ? "landscape" : "portrait");
        x.end();
        x.end();
        x.end();
        x.start("office:master-styles");
        x.start("style:master-page");
        x.attr("style:name", "Standard");
        x.attr("style:page-layout-name", "pm1");
        x.end();
        x.end();
    });
    if (!ok) return false;

    // meta.xml: the title, where the copy comes from (LibreOffice carries title, subject and
    // keywords into a PDF's metadata) and the original's date.
    const Provenance &from = options_.provenance;
    if (!writePart(entries, "meta.xml", reason, [&](XmlFile &x) {
            x.start("office:document-meta");
            x.attr("xmlns:office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0");
            x.attr("xmlns:meta", "urn:oasis:names:tc:opendocument:xmlns:meta:1.0");
            x.attr("xmlns:dc", "http://purl.org/dc/elements/1.1/");
            x.attr("office:version", "1.3");
            x.start("office:meta");
            auto element = [&x](const char *name, const std::string &text) {
                x.start(name);
                x.text(text);
                x.end();
            };
            element("meta:generator", "jwfilter/" JW_PROJECT_VERSION);
            if (std::string title = documentTitle(); !title.empty()) element("dc:title", title);
            element("dc:subject", provenanceText(from));
            element("dc:description", provenanceText(from));
            if (!from.source.empty()) element("meta:keyword", from.source);
            if (from.sourceTime >= 0) {
                element("meta:creation-date", isoTime(from.sourceTime));
                element("dc:date", isoTime(from.sourceTime));
            }
            auto property = [&x](const char *name, const char *type, const std::string &value) {
                x.start("meta:user-defined");
                x.attr("meta:name", name);
                if (type) x.attr("meta:value-type", type);
                x.text(value);
                x.end();
            };
            if (!from.source.empty()) property("Source", nullptr, from.source);
            if (from.sourceTime >= 0) property("Source modified", "date", isoTime(from.sourceTime));
            x.end();
            x.end();
        }))
        return false;

    return writePart(entries, "META-INF/manifest.xml", reason, [](XmlFile &x) {
        x.start("manifest:manifest");
        x.attr("xmlns:manifest", "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0");
        x.attr("manifest:version", "1.3");
        auto entry = [&x](const char *path, const char *type) {
            x.start("manifest:file-entry");
            x.attr("manifest:full-path", path);
            if (!std::strcmp(path, "/")) x.attr("manifest:version", "1.3");
            x.attr("manifest:media-type", type);
            x.end();
        };
        entry("/", "application/vnd.oasis.opendocument.text");
        for (const char *part : {"content.xml", "styles.xml", "meta.xml"}) entry(part, "text/xml");
        x.end();
    });
}

}  // namespace jwhost::office

namespace jwhost {

std::unique_ptr<Sink> makeOdtSink(Out &out, const SinkOptions &o) {
    return std::make_unique<office::OdtSink>(out, o);
}

}  // namespace jwhost
