"""The web page in Chromium with a large document: how long it takes to read it,
and the longest the page's main thread went without running (the conversion is in
the worker, so the page should keep answering). Writes the figures as JSON.

    python3 bench/web_page.py WEB_DIR DOC OUT
"""
import functools
import http.server
import json
import os
import pathlib
import sys
import tempfile
import threading
import time

from selenium import webdriver

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "py"))
import chromium  # noqa: E402  (Chromium started as the tests start it)

web, doc, out = sys.argv[1:4]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=web))
threading.Thread(target=httpd.serve_forever, daemon=True).start()
profile = tempfile.mkdtemp(prefix="jw-bench-chromium-")
driver = chromium.start(webdriver, "/usr/bin/chromium", "/usr/bin/chromedriver", profile, window=(1400, 1000))
try:
    driver.get(f"http://127.0.0.1:{httpd.server_address[1]}/")
    while driver.execute_script("return document.documentElement.dataset.state") != "ready":
        time.sleep(0.05)
    # A timer every 10 ms on the main thread: the longest gap between its runs is the
    # longest the page was unable to answer.
    driver.execute_script("""
        window.jwGaps = {max: 0, last: performance.now(), ticks: 0};
        setInterval(() => { const now = performance.now(); jwGaps.max = Math.max(jwGaps.max, now - jwGaps.last);
                            jwGaps.last = now; jwGaps.ticks++; }, 10);""")
    time.sleep(0.5)
    driver.execute_script("jwGaps.max = 0;")
    start = time.monotonic()
    driver.find_element("id", "files").send_keys(os.path.abspath(doc))
    while driver.execute_script("const li = document.querySelector('#list li');"
                                "return li && ['done', 'part', 'failed'].includes(li.dataset.state);") is not True:
        time.sleep(0.05)
    seconds = time.monotonic() - start
    state = driver.execute_script("return document.querySelector('#list li .state').textContent")
    gaps = driver.execute_script("return jwGaps")
    json.dump({"chromium": driver.capabilities.get("browserVersion", "?"), "seconds": seconds, "max_gap_ms": gaps["max"], "ticks": gaps["ticks"], "state": state,
               "bytes": os.path.getsize(doc)}, open(out, "w"), indent=2)
finally:
    driver.quit()
    httpd.shutdown()
