"""Reading the office formats back the way their readers see them, into one shape
that the filter's JSON output (docs/json-output.md) is brought to as well:

    paragraph = {"style": {align, left, right, first, line, before, after, tabs}, "items": [...]}
    item      = ("text", run properties, text) or ("special", name)

Run properties are (font, size in half-points, bold, italic, underline, strike, script).
Non-breaking spaces and hyphens are characters of the text; neighbouring text of the
same properties is one item. Characters XML cannot hold are mapped as docs/office.md
says. The stand-in fonts come from the table of docs/fonts.md.
"""
import re

from conftest import ROOT

# --------------------------------------------------------------- the oracle


def xml_char(c):
    """The character an office document holds for c (docs/office.md)."""
    n = ord(c)
    if n < 0x20:
        return chr(0x2400 + n)
    if n == 0x7F:
        return "\u2421"
    if 0xD800 <= n <= 0xDFFF or n in (0xFFFE, 0xFFFF):
        return "\uFFFD"
    return c


def xml_text(s):
    return "".join(xml_char(c) for c in s)


def _font_tables():
    """The class words and the stand-in of each class, from docs/fonts.md."""
    doc = (ROOT / "docs" / "fonts.md").read_text()
    words, stand_in = [], {}
    for line in doc.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 2 and "," in cells[0]:
            for w in cells[0].split(","):
                words.append((w.strip(), cells[1]))
        elif len(cells) == 7 and cells[1].startswith(("Liberation", "DejaVu", "OpenSymbol")):
            stand_in[cells[0]] = cells[1]
    assert words and len(stand_in) == 6, "docs/fonts.md lost its tables"
    return words, stand_in


FONT_WORDS, STAND_IN = _font_tables()
FAMILY_CLASS = {1: "monospace", 2: "serif", 3: "sans-serif", 4: "line drawing"}


def stand_in(font):
    """The stand-in of a font entry of the JSON output."""
    lower = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in font["name"])
    for word, cls in FONT_WORDS:
        if word in lower:
            return STAND_IN[cls]
    return STAND_IN[FAMILY_CLASS.get(font["family"] & 0xFF, "serif")]


def _merge(items):
    out = []
    for it in items:
        if it[0] == "text" and out and out[-1][0] == "text" and out[-1][1] == it[1]:
            out[-1] = ("text", it[1], out[-1][2] + it[2])
        elif it[0] != "text" or it[2]:
            out.append(it)
    return out


def stops_of(paragraph):
    """The stops a paragraph's tabs go to, as the office formats write them: its own, and
    in a hanging first line the left indent when no stop stands there."""
    ind, stops = paragraph["indents"], list(paragraph["tabs"])
    if ind["first"] < ind["left"] and all(t["position"] != ind["left"] for t in stops):
        stops = sorted(stops + [{"position": ind["left"], "align": "left", "leader": None, "decimal": "."}],
                       key=lambda t: t["position"])
    return stops


def from_json(doc, missing_font):
    """The JSON output in the shape above; missing_font: the font a run whose font is not
    in the table shows in this format."""
    fonts = {f["number"]: stand_in(f) for f in doc["fonts"]}
    paras = []
    for p in doc["paragraphs"]:
        style = dict(align=p["align"], left=p["indents"]["left"], right=p["indents"]["right"],
                     first=p["indents"]["first"], line=p["spacing"]["line"],
                     before=p["spacing"]["before"], after=p["spacing"]["after"],
                     tabs=[(t["position"], t["align"], t["leader"]) for t in stops_of(p)])
        items = []
        for r in p["runs"]:
            # The formats with pages show 200 pt at most (docs/formats.md, "Sizes").
            props = (fonts.get(r["font"], missing_font), min(r["size"], 400), r["bold"], r["italic"],
                     r["underline"], r["strike"], r["script"])
            special = r.get("special")
            if special == "nbspace":
                items.append(("text", props, "\u00A0"))
            elif special == "nbhyphen":
                items.append(("text", props, "\u2011"))
            elif special:
                items.append(("special", special))
            else:
                items.append(("text", props, xml_text(r["text"])))
        paras.append({"style": style, "items": _merge(items)})
    return paras


# --------------------------------------------------------------- DOCX


def from_docx(path):
    docx = __import__("docx")
    from docx.enum.text import WD_ALIGN_PARAGRAPH, WD_LINE_SPACING, WD_TAB_ALIGNMENT, WD_TAB_LEADER
    from docx.oxml.ns import qn
    from docx.text.run import Run

    aligns = {WD_ALIGN_PARAGRAPH.LEFT: "left", WD_ALIGN_PARAGRAPH.RIGHT: "right",
              WD_ALIGN_PARAGRAPH.CENTER: "center", WD_ALIGN_PARAGRAPH.JUSTIFY: "justify"}
    tab_aligns = {WD_TAB_ALIGNMENT.LEFT: "left", WD_TAB_ALIGNMENT.RIGHT: "right",
                  WD_TAB_ALIGNMENT.CENTER: "center", WD_TAB_ALIGNMENT.DECIMAL: "decimal"}
    leaders = {WD_TAB_LEADER.SPACES: None, WD_TAB_LEADER.DOTS: ".", WD_TAB_LEADER.LINES: "_", None: None}
    fields = {"DATE": "date", "TIME": "time", "PAGE": "pagenumber"}

    def twips(length):
        return 0 if length is None else length.twips

    d = docx.Document(str(path))
    # Runs of the document's default font and size leave them to the defaults.
    defaults = d.styles.element.find(qn("w:docDefaults")).find(qn("w:rPrDefault")).find(qn("w:rPr"))
    default_font = defaults.find(qn("w:rFonts")).get(qn("w:ascii"))
    default_size = int(defaults.find(qn("w:sz")).get(qn("w:val")))
    paras = []
    for p in d.paragraphs:
        f = p.style.paragraph_format
        line = 0
        if f.line_spacing is not None:
            assert f.line_spacing_rule == WD_LINE_SPACING.AT_LEAST, p.style.name
            line = f.line_spacing.twips
        left = twips(f.left_indent)
        style = dict(name=p.style.name, align=aligns[f.alignment], left=left, right=twips(f.right_indent),
                     first=left + twips(f.first_line_indent), line=line,
                     before=twips(f.space_before), after=twips(f.space_after),
                     tabs=[(t.position.twips, tab_aligns[t.alignment], leaders[t.leader]) for t in f.tab_stops])
        items = []
        for child in p._p:
            if child.tag == qn("w:fldSimple"):
                items.append(("special", fields[child.get(qn("w:instr")).strip()]))
                continue
            if child.tag != qn("w:r"):
                continue
            r = Run(child, p)
            font = r.font
            props = (font.name or default_font, round(font.size.pt * 2) if font.size else default_size,
                     bool(r.bold), bool(r.italic),
                     bool(r.underline), bool(font.strike),
                     "super" if font.superscript else "sub" if font.subscript else "normal")
            for el in child:
                if el.tag == qn("w:t"):
                    items.append(("text", props, el.text or ""))
                elif el.tag == qn("w:tab"):
                    items.append(("special", "tab"))
                elif el.tag == qn("w:br"):
                    items.append(("special", "pagebreak" if el.get(qn("w:type")) == "page" else "linebreak"))
                elif el.tag == qn("w:noBreakHyphen"):
                    items.append(("text", props, "\u2011"))
        paras.append({"style": style, "items": _merge(items)})
    return paras


# --------------------------------------------------------------- ODT


def _pt_twips(v):
    assert v.endswith("pt"), v
    return round(float(v[:-2]) * 20)


def from_odt(path):
    from odf.namespaces import FONS, STYLENS, SVGNS, TEXTNS
    from odf.opendocument import load

    d = load(str(path))
    styles = {}
    for group in (d.styles, d.automaticstyles):
        for s in group.childNodes:
            if s.qname == (STYLENS, "style"):
                styles[s.getAttrNS(STYLENS, "name")] = s
    faces = {f.getAttrNS(STYLENS, "name"): f.getAttrNS(SVGNS, "font-family").strip("'")
             for f in d.fontfacedecls.childNodes}

    def child(el, name):
        for c in el.childNodes:
            if c.qname == (STYLENS, name):
                return c
        return None

    aligns = {"start": "left", "end": "right", "center": "center", "justify": "justify"}
    tab_aligns = {"left": "left", "right": "right", "center": "center", "char": "decimal"}

    def para_style(name):
        s = styles[name]
        pp = child(s, "paragraph-properties")
        get = lambda a: pp.getAttrNS(FONS, a)  # noqa: E731
        left = _pt_twips(get("margin-left"))
        tabs = []
        for t in child(pp, "tab-stops").childNodes:
            lead = t.getAttrNS(STYLENS, "leader-text")
            tabs.append((_pt_twips(t.getAttrNS(STYLENS, "position")) + left,
                         tab_aligns[t.getAttrNS(STYLENS, "type")], lead or None))
        line = pp.getAttrNS(STYLENS, "line-height-at-least")
        return dict(name=s.getAttrNS(STYLENS, "display-name"), align=aligns[get("text-align")], left=left,
                    right=_pt_twips(get("margin-right")), first=left + _pt_twips(get("text-indent")),
                    line=_pt_twips(line) if line else 0, before=_pt_twips(get("margin-top")),
                    after=_pt_twips(get("margin-bottom")), tabs=tabs)

    def text_props(name):
        tp = child(styles[name], "text-properties")
        size = tp.getAttrNS(FONS, "font-size")
        pos = tp.getAttrNS(STYLENS, "text-position") or ""
        return (faces[tp.getAttrNS(STYLENS, "font-name")], round(float(size[:-2]) * 2) if size else None,
                tp.getAttrNS(FONS, "font-weight") == "bold", tp.getAttrNS(FONS, "font-style") == "italic",
                tp.getAttrNS(STYLENS, "text-underline-style") == "solid",
                tp.getAttrNS(STYLENS, "text-line-through-style") == "solid",
                "super" if pos.startswith("super") else "sub" if pos.startswith("sub") else "normal")

    specials = {"tab": "tab", "line-break": "linebreak", "date": "date", "time": "time",
                "page-number": "pagenumber"}

    def walk(el, props, items):
        for c in el.childNodes:
            if c.nodeType == c.TEXT_NODE:
                items.append(("text", props, c.data))
            elif c.qname == (TEXTNS, "span"):
                walk(c, text_props(c.getAttrNS(TEXTNS, "style-name")), items)
            elif c.qname == (TEXTNS, "s"):
                items.append(("text", props, " " * int(c.getAttrNS(TEXTNS, "c") or 1)))
            elif c.qname[0] == TEXTNS and c.qname[1] in specials:
                items.append(("special", specials[c.qname[1]]))

    paras = []
    for p in d.text.childNodes:
        if getattr(p, "qname", None) != (TEXTNS, "p"):
            continue
        name = p.getAttrNS(TEXTNS, "style-name")
        s = styles[name]
        if s.getAttrNS(STYLENS, "parent-style-name") != "Standard":
            # A page break inside a paragraph (PB: the same paragraph goes on) or at the
            # end of the one before (PN: a new paragraph).
            assert child(s, "paragraph-properties").getAttrNS(FONS, "break-before") == "page"
            paras[-1]["items"].append(("special", "pagebreak"))
            items = paras[-1]["items"]
            if name.startswith("PN"):
                items = []
                paras.append({"style": para_style(s.getAttrNS(STYLENS, "parent-style-name")), "items": items})
        else:
            items = []
            paras.append({"style": para_style(name), "items": items})
        walk(p, None, items)
    for p in paras:
        p["items"] = _merge(p["items"])
    return paras


def words_of_pandoc(ast):
    """Every character of the Str elements of a pandoc AST, white space left out; fields
    (Spans of class "field", whose value the office program fills in) too."""
    out = []

    def walk(node):
        if isinstance(node, dict):
            t = node.get("t")
            if t == "Str":
                out.append(node["c"])
                return
            if t == "Span" and "field" in node["c"][0][1]:
                return
            walk(node.get("c"))
        elif isinstance(node, list):
            for n in node:
                walk(n)

    walk(ast["blocks"])
    return re.sub(r"\s+", "", "".join(out))
