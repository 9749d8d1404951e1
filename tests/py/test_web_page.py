"""The web page (scripts/web.sh --build, in JW_WEB, default build/web) in Chromium
through WebDriver: documents given to its file input, a zip of documents among
them, are listed with their state and reason; the preview shows the HTML output
with its tab layout; the zip of every output holds jwconvert's outputs byte for
byte; folders chosen or dropped give their documents by path, and zip member names
not marked as UTF-8 read as CP437; no request leaves the page after it has loaded;
keyboard use and a phone's width."""
import base64
import functools
import http.server
import io
import json
import os
import pathlib
import threading
import time
import warnings
import zipfile

import pytest

from conftest import ROOT, need, run, tool
from layout import report, tabbed_pieces
from test_html_chromium import TEXT_BOXES, TOLERANCE, piece_x, stop_x

WEB = pathlib.Path(os.environ.get("JW_WEB", ROOT / "build" / "web")).resolve()


@pytest.fixture(scope="module")
def server():
    if not (WEB / "index.html").is_file():
        pytest.fail(f"the page is not built in {WEB}: run scripts/web.sh --build (or set JW_WEB)")

    served = []  # every path asked for, the worker's too

    class Logged(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            served.append(self.path)
            super().do_GET()

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Logged, directory=str(WEB)))
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    httpd.url = f"http://127.0.0.1:{httpd.server_address[1]}/"
    httpd.served = served
    yield httpd
    httpd.shutdown()


@pytest.fixture(scope="module")
def browser(chromium, tmp_path_factory):
    driver = chromium(window=(1400, 1000), performance_log=True)
    driver.downloads = tmp_path_factory.mktemp("downloads")
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(driver.downloads)})
    return driver


def wait(condition, what, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    pytest.fail(f"timed out waiting for {what}")


def requests(browser):
    """The URLs the page and its frames have asked for since the last call (the browser's
    performance log), but data: and blob: ones and the browser's own (chrome:)."""
    urls = []
    for entry in browser.get_log("performance"):
        msg = json.loads(entry["message"])["message"]
        if msg["method"] == "Network.requestWillBeSent":
            url = msg["params"]["request"]["url"]
            if not url.startswith(("data:", "blob:", "chrome:", "chrome-extension:")):
                urls.append(url)
    return urls


@pytest.fixture(scope="module")
def documents(jwconvert, jwmake, sample, tmp_path_factory):
    """The files given to the page: the sample, one read in part, one cut short, a text
    file, and a zip of two random documents in a folder; each with jwconvert's word on it."""
    d = tmp_path_factory.mktemp("page")
    part = d / "PART.JW"
    run(jwmake, ROOT / "samples" / "sample.json", "-o", part, "--damage", "index-missing-block,block=1")
    cut = d / "CUT.JW"
    cut.write_bytes(sample.read_bytes()[:12])
    text = d / "notes.txt"
    text.write_text("Dear Ms. Müller,\nthe letters of 1952.\n")
    members = {}
    for seed, version in ((7, 3), (11, 8)):
        path = d / f"R{seed}.JW"
        run(tool("jwrandom"), seed, version, path)
        members[f"letters/R{seed}.JW"] = path
    pack = d / "pack.zip"
    with zipfile.ZipFile(pack, "w") as z:
        for name, path in members.items():
            z.write(path, name)
    return {"sample": sample, "part": part, "cut": cut, "text": text, "pack": pack, "members": members}


def jwconvert_says(jwconvert, path):
    r = run(jwconvert, "-t", "html", path, check=False)
    return r.stderr.decode().strip().split(f"{path}: ", 1)[-1]


@pytest.fixture(scope="module")
def page(browser, server, documents):
    browser.get(server.url)
    wait(lambda: browser.execute_script("return document.documentElement.dataset.state") == "ready", "the converter")
    assert server.url + "app.js" in requests(browser)  # the log sees the page's requests
    assert "/jwfilter/jwfilter-core.mjs" in server.served  # the worker's, the server sees
    server.served.clear()
    files = [documents[k] for k in ("sample", "part", "cut", "text", "pack")]
    browser.find_element("id", "files").send_keys("\n".join(str(f) for f in files))
    wait(lambda: browser.execute_script(
        "const s = [...document.querySelectorAll('#list li')].map(li => li.dataset.state);"
        "return s.length === 6 && s.every(x => ['done', 'part', 'failed'].includes(x));"), "the documents")
    return browser


def states(browser):
    return {li.find_element("css selector", ".name").text: (li.get_attribute("data-state"),
                                                            li.find_element("css selector", ".state").text)
            for li in browser.find_elements("css selector", "#list li")}


def test_each_document_is_listed_with_its_state_and_reason(page, jwconvert, documents):
    got = states(page)
    assert set(got) == {"sample.jw", "PART.JW", "CUT.JW", "notes.txt", "pack.zip/letters/R7.JW",
                        "pack.zip/letters/R11.JW"}
    assert got["sample.jw"][0] == "done" and got["pack.zip/letters/R7.JW"][0] == "done"
    part = jwconvert_says(jwconvert, documents["part"])
    assert part.startswith("read in part: ")
    assert got["PART.JW"] == ("part", part)
    for name in ("CUT.JW", "notes.txt"):
        reason = jwconvert_says(jwconvert, documents[name == "CUT.JW" and "cut" or "text"])
        assert got[name] == ("failed", f"failed: {reason}")
    assert page.find_element("id", "progress-text").text == "4 of 6 documents converted, 2 failed."


def test_the_preview_shows_the_text_at_its_tab_stops_and_runs_nothing(page, jwconvert, sample, tmp_path):
    # Reached from the keyboard: Tab to the sample's Preview button, then Enter.
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    page.find_element("tag name", "h1").click()
    for _ in range(40):
        ActionChains(page).send_keys(Keys.TAB).perform()
        if page.switch_to.active_element.get_attribute("aria-label") == "Preview sample.jw":
            break
    else:
        pytest.fail("Tab never reaches the sample's Preview button")
    ActionChains(page).send_keys(Keys.ENTER).perform()
    frame = wait(lambda: page.find_element("id", "preview").is_displayed() and page.find_element("id", "preview"),
                 "the preview")
    assert frame.get_attribute("sandbox") == ""
    page.switch_to.frame(frame)
    try:
        wait(lambda: "Harbour Lane Archives" in page.find_element("tag name", "body").text, "the preview's text")
        got = page.execute_script(TEXT_BOXES)
        assert page.execute_script("return typeof document.scripts.length === 'number' && document.scripts.length") == 0
    finally:
        page.switch_to.default_content()
    page.save_screenshot(str(tmp_path / "preview.png"))
    boxes = {b["text"]: b for b in got["boxes"]}
    checked = 0
    for p in report(jwconvert, sample)["paragraphs"]:
        for stop, text, _ in tabbed_pieces(p):
            text = text.strip()
            want = stop_x(got["margin"], stop["position"])
            x = piece_x(boxes, stop, text)
            assert abs(x - want) <= TOLERANCE, f"{text!r} at a {stop['align']} stop: x={x:.1f}, stop at {want:.1f}"
            checked += 1
    assert checked >= 8


def test_info_shows_what_jwconvert_info_reports(page):
    page.find_element("css selector", "[aria-label='Info sample.jw']").click()
    info = wait(lambda: page.find_element("id", "info").is_displayed() and page.find_element("id", "info"), "the info")
    rows = dict(zip([e.text for e in info.find_elements("css selector", "dt")],
                    [e.text for e in info.find_elements("css selector", "dd")]))
    assert rows["Format version"] == "2" and rows["Readable"] == "yes"
    assert rows["Margins"] == "1.00 in left, 1.00 in right"


def test_the_zip_of_every_output_holds_jwconvert_s_outputs(page, jwconvert, documents):
    from selenium.webdriver.support.ui import Select
    Select(page.find_element("id", "format")).select_by_value("docx")
    page.find_element("id", "download-all").click()
    target = page.downloads / "documents-docx.zip"
    wait(lambda: target.is_file() and not list(page.downloads.glob("*.crdownload")), "the zip", 120)
    with zipfile.ZipFile(target) as z:
        names = z.namelist()
        assert sorted(names) == sorted(["sample.docx", "PART.docx", "pack.zip/letters/R7.docx",
                                        "pack.zip/letters/R11.docx", "not-converted.txt"])
        for name, path in [("sample.docx", documents["sample"]), ("PART.docx", documents["part"])]:
            want = run(jwconvert, "-t", "docx", path, check=False).stdout
            assert z.read(name) == want, name
        # A zip's members have no time of their own to give: all but the metadata is jwconvert's.
        for path in documents["members"].values():
            with zipfile.ZipFile(io.BytesIO(run(jwconvert, "-t", "docx", path).stdout)) as want:
                got = zipfile.ZipFile(io.BytesIO(z.read(f"pack.zip/letters/{path.stem}.docx")))
                parts = [n for n in want.namelist() if not n.startswith("docProps/")]
                assert [n for n in got.namelist() if not n.startswith("docProps/")] == parts
                for part in parts:
                    assert got.read(part) == want.read(part), f"{path.name}: {part}"
        notes = z.read("not-converted.txt").decode()
        assert "CUT.JW: not converted: " in notes and "PART.JW: read in part: " in notes


DROP = """
const [name, b64] = arguments;
const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const dt = new DataTransfer();
dt.items.add(new File([bytes], name));
document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
"""


def test_a_document_dropped_on_the_page_is_read_as_one_chosen(page, sample):
    page.execute_script(DROP, "DROPPED.JW", base64.b64encode(sample.read_bytes()).decode())
    wait(lambda: states(page).get("DROPPED.JW", ("",))[0] == "done", "the dropped document")
    assert states(page)["DROPPED.JW"] == states(page)["sample.jw"]


def test_zip_member_names_read_as_their_zip_marks_them_cp437_when_unmarked(page, sample, tmp_path):
    # Info-ZIP's zip keeps a name's bytes as they are and does not mark them as UTF-8, as
    # DOS zip programs wrote CP437 names; Python's zipfile marks its non-ASCII names as UTF-8.
    folder = tmp_path / "BRIEFE"
    folder.mkdir()
    (folder / os.fsdecode(b"M\x9aLLER \x8e\x99\xe1.JW")).write_bytes(sample.read_bytes())
    dos = tmp_path / "dos.zip"
    run(need("zip", "zip"), "-q", "-r", dos, "BRIEFE", cwd=tmp_path)
    with zipfile.ZipFile(dos) as z:
        assert [i.flag_bits & 0x800 for i in z.infolist()] == [0, 0]
    marked = tmp_path / "utf8.zip"
    with zipfile.ZipFile(marked, "w") as z:
        z.write(sample, "Brief an Müller.JW")
    for path in (dos, marked):
        page.execute_script(DROP, path.name, base64.b64encode(path.read_bytes()).decode())
    names = ("dos.zip/BRIEFE/MÜLLER ÄÖß.JW", "utf8.zip/Brief an Müller.JW")
    wait(lambda: all(states(page).get(n, ("",))[0] == "done" for n in names), "the zips' members")
    # Its download is named by the name as it was meant.
    li = next(li for li in page.find_elements("css selector", "#list li")
              if li.find_element("css selector", ".name").text == names[0])
    next(b for b in li.find_elements("tag name", "button") if b.text.startswith("Download")).click()
    wait(lambda: list(page.downloads.glob("MÜLLER ÄÖß.*")) and not list(page.downloads.glob("*.crdownload")),
         "the download")


def test_zip_members_of_one_name_are_each_read_named_as_jwconvert_names_them(page, sample, documents, tmp_path):
    pack = tmp_path / "twice.zip"
    with warnings.catch_warnings(), zipfile.ZipFile(pack, "w") as z:
        warnings.simplefilter("ignore")  # zipfile warns of the name written twice, which is the point
        z.write(sample, "LETTERS/SAME.JW")
        z.write(documents["part"], "LETTERS/A.JW")
        z.write(documents["cut"], "LETTERS/SAME.JW")
    before = len(page.find_elements("css selector", "#list li"))
    page.execute_script(DROP, pack.name, base64.b64encode(pack.read_bytes()).decode())
    wait(lambda: len(listed_after(page, before)) == 3 and all(
        s in ("done", "part", "failed") for _, s in listed_after(page, before)), "the zip's members", 20)
    assert listed_after(page, before) == [("twice.zip/LETTERS/SAME.JW", "done"), ("twice.zip/LETTERS/A.JW", "part"),
                                          ("twice.zip/LETTERS/SAME;2.JW", "failed")]


@pytest.fixture
def folder(sample, documents, tmp_path):
    """A folder of documents in folders, a zip among them, with the order the page lists them in."""
    top = tmp_path / "BRIEFE"
    (top / "ALT").mkdir(parents=True)
    for rel in ("ZEHN.JW", "ALT/EINS.JW", "EINS.JW"):
        (top / rel).write_bytes(sample.read_bytes())
    (top / "ALT" / "pack.zip").write_bytes(documents["pack"].read_bytes())
    # By name, each folder's files before its folders, as jwconvert takes a folder.
    return top, ["BRIEFE/EINS.JW", "BRIEFE/ZEHN.JW", "BRIEFE/ALT/EINS.JW", "BRIEFE/ALT/pack.zip/letters/R7.JW",
                 "BRIEFE/ALT/pack.zip/letters/R11.JW"]


def listed_after(browser, n):
    """The names and states of the documents listed after the first n."""
    return [(li.find_element("css selector", ".name").text, li.get_attribute("data-state"))
            for li in browser.find_elements("css selector", "#list li")][n:]


@pytest.mark.parametrize("how", ["chosen", "dropped"])
def test_a_folder_chosen_or_dropped_gives_every_document_in_it_by_its_path(page, folder, how, tmp_path):
    top, want = folder
    before = len(page.find_elements("css selector", "#list li"))
    if how == "chosen":
        # The folder input (webkitdirectory): the files with their paths inside it.
        page.find_element("id", "folder").send_keys(str(top))
    else:
        # A real drop of the folder (the browser's drag and drop, through DevTools): the
        # page walks its file system entries.
        page.execute_script("window.scrollTo(0, 0)")
        r = page.find_element("id", "drop").rect
        data = {"items": [], "files": [str(top)], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            page.execute_cdp_cmd("Input.dispatchDragEvent", {"type": kind, "x": r["x"] + r["width"] / 2,
                                                             "y": r["y"] + r["height"] / 2, "data": data})
    wait(lambda: [s for _, s in listed_after(page, before)] == ["done"] * len(want), f"the {how} folder")
    assert [n for n, _ in listed_after(page, before)] == want
    page.save_screenshot(str(tmp_path / f"folder-{how}.png"))


def test_salvage_reads_again_what_damaged_documents_still_hold(page, jwconvert, documents):
    page.find_element("id", "salvage").click()
    try:
        want = run(jwconvert, "--salvage", "-t", "html", documents["part"], check=False).stderr.decode()
        want = want.strip().split(f"{documents['part']}: ", 1)[-1]
        assert want.startswith("salvaged: ")
        wait(lambda: states(page).get("PART.JW") == ("part", want), "the salvaged document")
    finally:
        page.find_element("id", "salvage").click()
        wait(lambda: states(page).get("PART.JW", ("",))[1].startswith("read in part: "), "the document read again")


def test_no_request_leaves_the_page_after_it_has_loaded(page, server):
    # Everything the tests above did (converting, previews, info, the zip) asked for
    # nothing: not the page or its frames (the browser's log), not the worker (the server's).
    assert requests(page) == []
    assert server.served == []


def test_a_phone_s_width_needs_no_sideways_scrolling(page, tmp_path):
    page.set_window_size(390, 844)
    try:
        wait(lambda: page.execute_script("return window.innerWidth") <= 400, "the narrow window")
        over = page.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        page.save_screenshot(str(tmp_path / "phone.png"))
        assert over <= 0, f"{over} px wider than the screen"
    finally:
        page.set_window_size(1400, 1000)
