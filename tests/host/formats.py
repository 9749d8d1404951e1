#!/usr/bin/env python3
"""Reads jwconvert's HTML, Markdown or RTF output with real parsers and prints,
as JSON, each paragraph's text and the text under each mark:
  formats.py html FILE            Python's html.parser; checks that tags nest
  formats.py pandoc FORMAT FILE   pandoc -f FORMAT -t json
Output: {"paragraphs": [{"text": "...", "marks": {"b": ["..."], ...}}]}.
Text is as the reader gives it; the caller normalises white space."""
import json
import subprocess
import sys
from html.parser import HTMLParser

VOID = {"br", "meta", "link", "img", "hr", "input"}
MARKS = {"b": "b", "strong": "b", "i": "i", "em": "i", "u": "u", "s": "s", "del": "s", "sup": "sup", "sub": "sub"}


class Collector:
    def __init__(self):
        self.paragraphs = []
        self.cur = None
        self.active = []
        self.last_marks = set()

    def begin(self):
        self.cur = {"text": "", "marks": {}}
        self.active = []
        self.last_marks = set()

    def text(self, s):
        if self.cur is None:
            return
        self.cur["text"] += s
        marks = set(self.active)
        for m in marks:
            runs = self.cur["marks"].setdefault(m, [])
            if m in self.last_marks and runs:
                runs[-1] += s
            else:
                runs.append(s)
        self.last_marks = marks

    def interrupt(self):
        self.last_marks = set()

    def end(self):
        if self.cur is not None:
            self.paragraphs.append(self.cur)
        self.cur = None


class Html(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.c = Collector()
        self.stack = []
        self.errors = []

    def handle_starttag(self, tag, attrs):
        if tag not in VOID:
            self.stack.append(tag)
        if tag == "p":
            self.c.begin()
        elif tag in MARKS:
            self.c.active.append(MARKS[tag])
        elif tag == "br":
            self.c.text("\n")
            self.c.interrupt()

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack or self.stack[-1] != tag:
            self.errors.append("unexpected </%s> (open: %s)" % (tag, self.stack))
            return
        self.stack.pop()
        if tag == "p":
            self.c.end()
        elif tag in MARKS:
            self.c.active.remove(MARKS[tag])
            self.c.interrupt()
        elif tag == "span":
            pass

    def handle_data(self, data):
        # Zero-width spaces and word joiners only keep elements from holding white space alone.
        data = data.replace("\u200b", "").replace("\u2060", "")
        if data:
            self.c.text(data)


def read_html(path):
    p = Html()
    with open(path, encoding="utf-8") as f:
        p.feed(f.read())
    p.close()
    if p.stack:
        p.errors.append("unclosed: %s" % p.stack)
    return {"paragraphs": p.c.paragraphs, "errors": p.errors}


PANDOC_MARKS = {"Strong": "b", "Emph": "i", "Underline": "u", "Strikeout": "s", "Superscript": "sup",
                "Subscript": "sub"}


def walk(inlines, c):
    for el in inlines:
        t = el["t"]
        if t == "Str":
            c.text(el["c"])
        elif t in ("Space", "SoftBreak"):
            c.text(" ")
        elif t == "LineBreak":
            c.text("\n")
            c.interrupt()
        elif t in PANDOC_MARKS:
            c.active.append(PANDOC_MARKS[t])
            walk(el["c"], c)
            c.active.remove(PANDOC_MARKS[t])
            c.interrupt()
        elif t == "RawInline":
            fmt, raw = el["c"]
            raw = raw.strip().lower()
            if fmt == "html" and raw.startswith("</") and raw[2:-1] in MARKS:
                c.active.remove(MARKS[raw[2:-1]])
                c.interrupt()
            elif fmt == "html" and raw[1:-1] in MARKS:
                c.active.append(MARKS[raw[1:-1]])
            elif fmt == "html" and raw.startswith("<br"):
                c.text("\n")
                c.interrupt()
        elif t in ("Span", "Quoted", "SmallCaps"):
            inner = el["c"][1] if t in ("Span", "Quoted") else el["c"]
            if t == "Quoted":
                c.text('"')
            walk(inner, c)
            if t == "Quoted":
                c.text('"')
        elif t == "Code":
            c.text(el["c"][1])


def read_pandoc(fmt, path):
    out = subprocess.run(["pandoc", "-f", fmt, "-t", "json", path], check=True, capture_output=True).stdout
    doc = json.loads(out)
    c = Collector()
    for block in doc["blocks"]:
        if block["t"] in ("Para", "Plain"):
            c.begin()
            walk(block["c"], c)
            c.end()
        elif block["t"] == "LineBlock":
            c.begin()
            for i, line in enumerate(block["c"]):
                if i:
                    c.text("\n")
                walk(line, c)
            c.end()
    return {"paragraphs": c.paragraphs, "errors": []}


def main():
    if sys.argv[1] == "html":
        result = read_html(sys.argv[2])
    else:
        result = read_pandoc(sys.argv[2], sys.argv[3])
    json.dump(result, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
