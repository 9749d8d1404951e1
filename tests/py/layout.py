"""Where a document's tabbed text should land, from jwconvert's JSON report of it
(paragraph indents, tab stops, runs): the stop each tab reaches and the text it
places there. A tab reaches the first stop past where the text before it is
taken to end (the previous stop, or the line's start); the test documents keep
every piece of tabbed text shorter than its gap, so that this is where it ends."""
import json

from conftest import run


def report(jwconvert, doc):
    return json.loads(run(jwconvert, "-t", "json", doc).stdout)


def tabbed_pieces(paragraph):
    """[(stop, text after the tab up to the next tab or line end, stop before)] of a paragraph."""
    ind = paragraph["indents"]
    stops = paragraph["tabs"]
    pieces = []
    pen = ind["first"]
    current = None
    for run_ in paragraph["runs"] + [{"special": "linebreak"}]:
        special = run_.get("special")
        if special in ("tab", "linebreak", "pagebreak"):
            if current and current[1].strip():
                pieces.append(tuple(current))
            current = None
            if special == "tab":
                stop = next((s for s in stops if s["position"] > pen), None)
                assert stop, "the test documents tab only to stops they have"
                current = [stop, "", pen]
                pen = stop["position"]
            else:
                pen = ind["left"]
        elif current is not None and "text" in run_:
            current[1] += run_["text"]
    return pieces
