"""jwview on a real terminal: tmux runs it in a detached session of a fixed size,
the test sends keys and compares the screens tmux captures with the sample's
layout (alignment, indents, tabs with leaders, the page rule, the status line),
moving forward, back, to the end, searching and after a resize; the damaged
documents of the writer and a file that is no document; the terminal as it was
after q and after SIGTERM."""
import json
import os
import re
import subprocess
import time

import pytest

from conftest import ROOT, need, python_package, run, tool

SAMPLE = "samples/sample.jw"
RULE = "\u2500" * 36 + " page 2 " + "\u2500" * 36

# The sample at 80 columns: what each line of the document looks like.
LINES_80 = [
    "",
    "                             Harbour Lane Archives",
    "",
    "                                                            Date: [Date], [Time]",
    "   Dear Ms. Müller,",
    "",
    "   Thank  you  for  the boxes of letters from 1952. We have read them with great",
    # struck out: each character carries a combining long stroke
    "care,  catalogued  every  item, underlined what matters and "
    + "".join(c + "\u0336" if c != " " else c for c in "struck out") + " what does",
    "not. The 1^st letter mentions H_2O damage; the last one is in a larger hand.",
    "",
    "   Item                  Box..........Pages__________State......Cost",
    "   Letters               A-1............212__________good.........12.50",
    "   Ledgers               B-7.............48__________fair..........3.75",
    "      Characters that formats treat specially: < > & \" ' * _ # [ ] { } ( )",
    "      \\ | ~ ^ ` $ @ % + - = ! : ; and a period.",
    "      Code page 437: café, £ 5, ½ cup, 20°C, Straße, ╔══╗, non-breaking",
    "      and 10 km.",
    "",
    "   The invoice follows on the next page.",
    RULE,
    "",
    "",
    "                                    Invoice",
    "                                  page [Page]",
    "",
    "   Cataloguing,  cleaning  and  boxing  of  260 pages, as agreed. Payment within",
    "thirty days is appreciated; do not hesitate to ask if anything in this letter is",
    "unclear.",
    "",
    "   Yours sincerely,",
    "",
    "J. Okafor",
]

KEYS = "q quit  space/b screen  j/k line  g/G ends  N% go  / ? search  n/N next"


def sample_code_page():
    """The sample's code page as the status line names it: chosen from its text, with the confidence."""
    with python_package().open(ROOT / SAMPLE) as doc:
        return f"{doc.encoding} (auto, {doc.encoding_choice['confidence']:.2f})"


def status(page, where):
    return (f"{SAMPLE}  page {page}  {where}  {sample_code_page()}  {KEYS}")[:80].rstrip()


class Term:
    """A tmux server of its own with one shell in a window of a fixed size."""

    def __init__(self, tmp_path, width=80, height=24):
        self.tmux = need("tmux", "tmux")
        self.socket = f"jwview-test-{os.getpid()}-{id(self)}"
        env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8", PS1="$ ", HOME=str(tmp_path))
        env.pop("TMUX", None)
        self.env = env
        self.cmd("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height), "-s", "t",
                 "-c", str(ROOT), "bash --norc --noprofile")
        self.cmd("set-option", "-g", "status", "off")
        self.wait_for(lambda s: s.strip().endswith(("$", "#")))

    def cmd(self, *args):
        return subprocess.run([self.tmux, "-L", self.socket, *args], env=self.env, capture_output=True,
                              check=True).stdout.decode()

    def keys(self, *keys):
        self.cmd("send-keys", "-t", "t", *keys)

    def type(self, text):
        self.cmd("send-keys", "-t", "t", "-l", text)

    def capture(self):
        return self.cmd("capture-pane", "-p", "-t", "t")

    def height(self):
        return int(self.cmd("display-message", "-p", "-t", "t", "#{pane_height}"))

    def wait_for(self, cond, timeout=10):
        """The screen once cond holds for it and it has stopped changing."""
        end = time.monotonic() + timeout
        last = None
        while time.monotonic() < end:
            s = self.capture()
            if cond(s) and s == last:
                return s
            last = s
            time.sleep(0.1)
        raise AssertionError("the screen did not become as expected:\n" + self.capture())

    def wait_rows(self, cond, timeout=10):
        """The rows of the screen once cond holds for them."""
        h = self.height()
        s = self.wait_for(lambda s: cond([r.rstrip() for r in s.split("\n")][:h]), timeout)
        return [r.rstrip() for r in s.split("\n")][:h]

    def resize(self, width, height):
        self.cmd("resize-window", "-t", "t", "-x", str(width), "-y", str(height))

    def view(self, path=SAMPLE, then=""):
        self.type(f"{tool('jwview')} {path}{then}")
        self.keys("Enter")

    def close(self):
        subprocess.run([self.tmux, "-L", self.socket, "kill-server"], env=self.env, capture_output=True)


@pytest.fixture
def term(tmp_path):
    t = Term(tmp_path)
    yield t
    t.close()


def on_status(text):
    """A condition: the status line (the last row) holds text."""
    return lambda rows: text in rows[-1]


def test_first_screen_is_the_sample_laid_out(term):
    term.view()
    rows = term.wait_rows(on_status(SAMPLE))
    assert rows[:23] == LINES_80[:23]
    # The sample is small, read whole at once: the share is that of its characters.
    assert rows[23] == status(1, "76%")


def test_moving_forward_back_and_to_the_ends(term):
    term.view()
    term.wait_rows(on_status(SAMPLE))
    term.keys("j", "j", "j")                      # three lines down
    rows = term.wait_rows(lambda r: r[0] == LINES_80[3])
    assert rows[:23] == LINES_80[3:26]
    term.keys("k")                                # one back
    assert term.wait_rows(lambda r: r[0] == LINES_80[2])[:23] == LINES_80[2:25]
    term.keys("Space")                            # a screen on: the last screen, held full
    rows = term.wait_rows(lambda r: r[22] == LINES_80[-1])
    assert rows[:23] == LINES_80[-23:]
    assert rows[23] == status(1, "(END)")
    term.keys("b")                                # a screen back
    assert term.wait_rows(lambda r: r[0] == LINES_80[0] and r[1] == LINES_80[1])[:23] == LINES_80[:23]
    term.keys("G")
    assert term.wait_rows(lambda r: r[22] == LINES_80[-1])[:23] == LINES_80[-23:]
    term.keys("g")
    assert term.wait_rows(lambda r: r[1] == LINES_80[1])[:23] == LINES_80[:23]
    term.keys("End")
    term.wait_rows(lambda r: r[22] == LINES_80[-1])
    term.keys("Home")
    term.wait_rows(lambda r: r[1] == LINES_80[1])
    term.keys("Down", "Down")
    term.wait_rows(lambda r: r[0] == LINES_80[2])
    term.keys("Up")
    term.wait_rows(lambda r: r[0] == LINES_80[1])


def test_page_two_on_the_status_line(term):
    term.resize(80, 10)
    term.view()
    term.wait_rows(on_status(SAMPLE))
    term.type("19j")                              # the rule's line at the top
    rows = term.wait_rows(lambda r: r[0] == RULE)
    assert rows[:9] == LINES_80[19:28]
    assert rows[9].startswith(f"{SAMPLE}  page 2  ")


def window(rows):
    """Where rows stand in LINES_80 (the first place they all match), or None."""
    for top in range(len(LINES_80) - len(rows) + 1):
        if LINES_80[top:top + len(rows)] == rows:
            return top
    return None


def test_percentage(term):
    term.resize(80, 10)
    term.view()
    term.wait_rows(on_status(SAMPLE))
    term.type("50%")
    rows = term.wait_rows(lambda r: r[1] != LINES_80[1])
    top = window(rows[:9])
    assert top is not None and 8 <= top <= 20, rows      # about the middle of the 32 lines
    term.type("0%")
    term.wait_rows(lambda r: r[1] == LINES_80[1])
    term.type("100%")
    term.wait_rows(lambda r: r[8] == LINES_80[-1])


def test_search_forward_backward_and_again(term):
    term.resize(80, 10)
    term.view()
    term.wait_rows(on_status(SAMPLE))
    term.type("/INVOICE")                          # without regard to case
    term.keys("Enter")
    assert term.wait_rows(lambda r: r[0] == LINES_80[18])[:9] == LINES_80[18:27]
    term.keys("n")                                 # the next: the heading on page 2
    term.wait_rows(lambda r: r[0] == LINES_80[22])
    term.keys("N")                                 # and back
    term.wait_rows(lambda r: r[0] == LINES_80[18])
    term.type("/no such words")
    term.keys("Enter")
    term.wait_rows(on_status("Pattern not found"))
    term.keys("G")
    term.wait_rows(lambda r: r[8] == LINES_80[-1])
    term.type("?lane")
    term.keys("Enter")
    term.wait_rows(lambda r: r[0] == LINES_80[1])


def test_resize_reflows_from_the_top_paragraph(term):
    term.resize(80, 12)
    term.view()
    term.wait_rows(on_status(SAMPLE))
    term.type("10j")                               # the tab table's heading at the top
    term.wait_rows(lambda r: r[0] == LINES_80[10])
    term.resize(50, 12)
    rows = term.wait_rows(lambda r: r[11].startswith(SAMPLE) and r[0].startswith("  Item "))
    assert rows[:11] == [
        "  Item         Box....Pages______State.Cost",
        "  Letters      A-1......212______good....12.50",
        "  Ledgers      B-7.......48______fair.....3.75",
        "    Characters that formats treat specially: <",
        "    > & \" ' * _ # [ ] { } ( ) \\ | ~ ^ ` $ @ %",
        "    + - = ! : ; and a period.",
        "    Code page 437: café, £ 5, ½ cup, 20°C,",
        "    Straße, ╔══╗, non-breaking and 10 km.",
        "",
        "  The invoice follows on the next page.",
        "\u2500" * 21 + " page 2 " + "\u2500" * 21,
    ]
    term.resize(12, 4)                             # too small: one line says so
    rows = term.wait_rows(lambda r: r[0].startswith("Terminal"))
    assert rows == ["Terminal too", "", "", ""]
    term.resize(80, 24)                            # from the same paragraph, the screen kept full
    rows = term.wait_rows(lambda r: r[0] == LINES_80[9] and r[1] == LINES_80[10])
    assert rows[:23] == LINES_80[9:32]


def styled(screen):
    """The characters of a capture-pane -e screen, each with the SGR attributes in force:
    1 bold, 2 dim, 3 italic, 4 underline, 7 reverse."""
    out, attrs, i = [], set(), 0
    while i < len(screen):
        m = re.match(r"\x1b\[([0-9;]*)m", screen[i:])
        if m:
            for code in (m.group(1) or "0").split(";"):
                if code in ("0", ""):
                    attrs = set()
                elif code in ("1", "2", "3", "4", "7"):
                    attrs.add(int(code))
            i += m.end()
            continue
        out.append((screen[i], frozenset(attrs)))
        i += 1
    return out


def attrs_of(chars, word):
    """The attributes of each character of word's first place on the screen."""
    text = "".join(c for c, _ in chars)
    at = text.index(word)
    return [a for _, a in chars[at:at + len(word)]]


def test_attributes_on_the_terminal(term):
    term.view()
    term.wait_rows(on_status(SAMPLE))
    chars = styled(term.cmd("capture-pane", "-e", "-p", "-t", "t"))
    assert all(1 in a for a in attrs_of(chars, "great"))
    assert all(3 in a for a in attrs_of(chars, "catalogued"))
    assert all(4 in a for a in attrs_of(chars, "underlined"))
    assert all({1, 3, 4} <= a for a in attrs_of(chars, "last one"))
    assert all(not a for a in attrs_of(chars, " what matters"))
    assert [2 in a for a in attrs_of(chars, "1^st")] == [False, True, True, True]   # script: dim, marked
    assert all(2 in a for a in attrs_of(chars, "[Date]"))                          # a field: dim
    assert all(2 in a for a in attrs_of(chars, ".........."))                      # a leader: dim
    assert all(7 in a for a in attrs_of(chars, SAMPLE))                            # the status line
    term.type("/ITEM")                             # the matches in reverse video
    term.keys("Enter")
    term.wait_rows(lambda r: r[0].startswith("care,"))
    chars = styled(term.cmd("capture-pane", "-e", "-p", "-t", "t"))
    assert all(7 in a for a in attrs_of(chars, "item"))
    assert all(7 in a for a in attrs_of(chars, "Item"))
    assert all(7 not in a for a in attrs_of(chars, "every"))


def test_quit_restores_the_terminal(term):
    term.type("printf 'before\\n'")
    term.keys("Enter")
    term.wait_for(lambda s: "\nbefore\n" in s)
    term.view(then="; echo status=$?")
    term.wait_rows(on_status(SAMPLE))
    term.keys("q")
    screen = term.wait_for(lambda s: "status=0" in s)
    assert "before" in screen and "Harbour" not in screen       # the screen as it was
    term.type("echo typed-$((40+2))")                            # echo and line editing are back
    term.keys("Enter")
    screen = term.wait_for(lambda s: "typed-42\n" in s)
    assert "echo typed-$((40+2))" in screen


def test_sigterm_restores_the_terminal(term):
    term.view(then="; echo status=$?")
    term.wait_rows(on_status(SAMPLE))
    shell = term.cmd("display-message", "-p", "-t", "t", "#{pane_pid}").strip()
    pid = run("pgrep", "-P", shell, "-x", "jwview").stdout.decode().split()[0]
    os.kill(int(pid), 15)
    screen = term.wait_for(lambda s: "status=143" in s)
    assert "Harbour" not in screen
    term.type("echo typed-$((40+2))")
    term.keys("Enter")
    assert "echo typed-$((40+2))" in term.wait_for(lambda s: "typed-42\n" in s)


def test_a_file_that_is_no_document(term, tmp_path):
    other = tmp_path / "notes.txt"
    other.write_text("just some text, not a document\n" * 20)
    r = run(tool("jwview"), other, check=False)
    assert r.returncode == 1
    # In jwconvert's words, with the byte the filter judged: the version, here a letter.
    assert r.stderr.decode() == (f"jwview: {other}: not a JustWrite or Q&A Write document: "
                                 "the header's version byte is not 0 to 8 at offset 8\n")
    term.view(path=str(other), then="; echo status=$?")
    screen = term.wait_for(lambda s: "status=1" in s)
    assert "not a JustWrite or Q&A Write document" in screen
    term.type("echo typed-$((40+2))")
    term.keys("Enter")
    term.wait_for(lambda s: "typed-42\n" in s)


DAMAGED = ["truncate", "link-elsewhere", "link-cycle", "missing-block", "index-missing-block", "wrong-magic",
           "token-count"]


@pytest.fixture(scope="module")
def damaged(tmp_path_factory):
    out = tmp_path_factory.mktemp("damaged")
    run(tool("jwview-testdocs"), "damaged", ROOT / "samples" / "sample.json", out)
    return out


@pytest.mark.parametrize("kind", DAMAGED)
def test_damaged_documents_show_what_can_be_read(term, damaged, kind):
    path = damaged / f"{kind}.jw"
    plain = run(tool("jwview"), "--width", "220", path, check=False)
    # Every kind the writer makes leaves something readable before the damage; the
    # plain output says what failed, in the filter's words, and exits 1.
    err = plain.stderr.decode()
    assert plain.returncode == 1 and err.startswith(f"jwview: {path}: read in part: "), err
    reason = err.split(": read in part: ", 1)[1].strip()
    term.resize(220, 24)                       # the whole reason on the status line
    term.view(path=str(path), then="; echo status=$?")
    rows = term.wait_rows(on_status(str(path)))
    shown = [r for r in rows[:23] if r and r != "~"]
    assert shown, "nothing of the document is shown"
    # What the screen shows is what the plain output printed.
    printed = plain.stdout.decode().split("\n")
    for row in rows[:23]:
        if row != "~":
            assert row.replace("\u0336", "") in printed
    term.keys("G")                                  # the status line names the failure
    term.wait_rows(lambda r: "(END)" in r[23] and f"[read in part: {reason}]" in r[23])
    term.keys("q")
    term.wait_for(lambda s: "status=0" in s)


def test_plain_output_when_not_a_terminal():
    r = run(tool("jwview"), "--width", "80", ROOT / SAMPLE)
    assert r.stdout.decode().split("\n")[:-1] == [l.replace("\u0336", "") for l in LINES_80]
    narrow = run(tool("jwview"), "-w", "40", ROOT / SAMPLE).stdout.decode().split("\n")
    assert max(len(l) for l in narrow) == 40
    # -e reads the characters in another code page: byte 0x82, é in CP437, is U+0082 in LATIN1.
    latin = run(tool("jwview"), "-e", "LATIN1", "-w", "80", ROOT / SAMPLE).stdout.decode()
    assert "caf\u0082," in latin and "café" not in latin


def test_the_code_page_chosen_from_the_text_and_shown_on_the_status_line(term, tmp_path):
    text = "Привет, как дела у тебя сегодня? Хорошо, спасибо."
    (tmp_path / "ru.json").write_text(json.dumps({"encoding": "CP866", "paragraphs": [{"content": [text]}]}),
                                      encoding="utf-8")
    doc = tmp_path / "ru.jw"
    run(tool("jwmake"), tmp_path / "ru.json", "-o", doc)
    assert run(tool("jwview"), "-w", "80", doc).stdout.decode() == text + "\n"
    term.resize(200, 24)  # room for the long path on the status line
    term.view(path=str(doc))
    rows = term.wait_rows(on_status("CP866 (auto, 1.00)"))
    assert rows[0] == text and rows[23].startswith(f"{doc}  page 1  (END)  CP866 (auto, 1.00)  q quit")
    term.keys("q")
    # A code page given wins, and the status line names it alone.
    term.type(f"{tool('jwview')} -e CP437 {doc}")
    term.keys("Enter")
    rows = term.wait_rows(on_status("(END)  CP437  q quit"))
    assert rows[0] == text.encode("cp866").decode("cp437")


def test_help_and_usage_errors():
    r = run(tool("jwview"), "--help")
    text = r.stdout.decode()
    assert "Usage:" in text and "--encoding" in text and "50%" in text
    r = run(tool("jwview"), check=False)
    assert r.returncode == 2
    r = run(tool("jwview"), "-e", "NO-SUCH-CODE-PAGE", ROOT / SAMPLE, check=False)
    assert r.returncode == 2 and "NO-SUCH-CODE-PAGE" in r.stderr.decode()
    r = run(tool("jwview"), ROOT / "no-such-file.jw", check=False)
    assert r.returncode == 1 and "no-such-file.jw: cannot open: No such file or directory" in r.stderr.decode()


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """A document of 100 MB of text: reading it to the end takes a moment."""
    path = tmp_path_factory.mktemp("large") / "large.jw"
    run(tool("jwview-testdocs"), "large", "100", path)
    return path


def poll(term, cond, timeout=30):
    """The rows as soon as cond holds for them (for screens that keep changing)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        rows = [r.rstrip() for r in term.capture().split("\n")][:term.height()]
        if cond(rows):
            return rows
        time.sleep(0.02)
    raise AssertionError("the screen did not become as expected:\n" + term.capture())


def words(row):
    """The row with its runs of spaces (justification) as one."""
    return " ".join(row.split())


def test_long_reads_show_progress_stop_on_a_key_and_go_on(term, large):
    term.resize(140, 12)                           # room on the status line for the long name
    term.view(path=str(large))
    rows = term.wait_rows(on_status(str(large)))
    assert words(rows[0]).startswith("Paragraph 1. ") and f"{large}  page 1  0%" in rows[11]
    term.keys("G")
    poll(term, lambda r: "Reading to the end..." in r[11])
    term.keys("x")                                  # any key stops the reading
    rows = term.wait_rows(on_status("Stopped at the furthest point read"))
    assert "very end" not in "".join(rows)
    term.type("/THE VERY END")                     # a search reads on from the furthest point
    term.keys("Enter")
    rows = term.wait_rows(lambda r: any(x.endswith("and the very end") for x in r[:11]), timeout=60)
    term.keys("g")
    term.wait_rows(lambda r: words(r[0]).startswith("Paragraph 1. "))
    term.keys("G")                                  # read already: no reading to show
    rows = term.wait_rows(lambda r: r[9].endswith("and the very end") and "(END)" in r[11])
    term.type("?paragraph 2.")                     # back through snapshots only
    term.keys("Enter")
    rows = term.wait_rows(lambda r: words(r[0]).startswith("Paragraph 2. "), timeout=60)
    assert f"{large}  page 1  0%" in rows[11]


def test_short_of_the_end_the_status_stays_below_100(term, tmp_path):
    # The last paragraph runs over several lines: one line up from the end it is
    # still the screen's last paragraph, but its end is below the screen.
    path = tmp_path / "one.jw"
    run(tool("jwview-testdocs"), "large", "1", path)
    term.resize(100, 12)
    term.view(path=str(path))
    term.wait_rows(on_status(str(path)))
    term.keys("G")
    term.wait_rows(lambda r: "(END)" in r[11])
    term.keys("k")
    rows = term.wait_rows(lambda r: "(END)" not in r[11])
    assert f"{path}  page 1  99%" in rows[11], rows[11]


# ------------------------------------------------------------ the table of layouts

@pytest.mark.parametrize("name,page", [("list-one-line", None), ("hanging", None), ("form", None), ("stops", None),
                                       ("stops", 15840)])
def test_layouts_tab_to_their_stops_on_the_terminal(term, jwconvert, jwmake, tmp_path, name, page):
    """The tab rule of every format, on the terminal: each column is the page's text
    width (6.5 in, or a landscape page's 10 in) / 80."""
    from layouts import LAYOUTS, check_tabs, make, report
    desc = LAYOUTS[name] if page is None else {**LAYOUTS[name], "pageWidth": page, "leftMargin": 1440,
                                                "rightMargin": 1440}
    jw = make(jwmake, tmp_path, {name: desc})[name]
    doc = report(jwconvert, jw)
    term.view(jw)
    rows = term.wait_rows(lambda rows: rows[0].strip() and "~" in rows)
    column = (doc["margins"]["rightEdge"] - doc["margins"]["left"]) / 80 / 20  # points
    words = []
    for y, row in enumerate(rows[:-1]):
        for m in re.finditer(r"\S+", row):
            text = re.sub(r"^[._]{2,}|[._]{2,}$", "", m.group())  # leaders are characters here
            at = m.start() + m.group().index(text) if text else m.start()
            words.append({"text": text, "page": 0, "y": y, "x0": 72 + at * column, "x1": 72 + (at + len(text)) * column})
    assert check_tabs(words, doc, 72, column + 0.5) > 0
    term.keys("q")


def test_symbol_font_text_shows_its_characters(term, jwmake, tmp_path):
    from layouts import LAYOUTS, make
    jw = make(jwmake, tmp_path, {"symbol": LAYOUTS["symbol"]})["symbol"]
    term.type(f"{tool('jwview')} -e CP437 {jw}")
    term.keys("Enter")
    rows = term.wait_rows(lambda rows: rows[0].strip() and "~" in rows)
    assert rows[0] == "Greek: αβγδ π Σ Ω ≤ Latin abgd", rows[0]
    term.keys("q")
