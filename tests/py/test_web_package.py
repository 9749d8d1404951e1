"""The npm package (scripts/wasm.sh builds it in JW_NPM, default build/wasm/npm) in
Chromium through WebDriver, as a page imports its files as they are: its Converter
runs the calls in a Web Worker and gives jwconvert's outputs byte for byte, errors
as JwError, while the page's own thread never loads the converter."""
import base64
import functools
import http.server
import os
import pathlib
import shutil
import threading

import pytest

from conftest import ROOT, run

NPM = pathlib.Path(os.environ.get("JW_NPM", ROOT / "build" / "wasm" / "npm")).resolve()

PAGE = """<!doctype html><meta charset="utf-8"><title>jwfilter in a worker</title>
<p>The package's Converter, in a Web Worker.</p>
"""

IN_WORKER = """
const [b64, mtime, done] = arguments;
(async () => {
  const { Converter, JwError } = await import('./jwfilter/converter.js');
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const c = new Converter();
  const options = { name: 'sample.jw', modified: mtime };
  const text = await c.convert(bytes, 'text', options);
  const docx = await c.convert(bytes, 'docx', options);
  const info = await c.info(bytes, options);
  let error = null;
  try { await c.convert(bytes.subarray(0, 12), 'html', { name: 'CUT.JW' }); }
  catch (e) { error = { jw: e instanceof JwError, kind: e.kind, reason: e.reason, message: e.message }; }
  await c.terminate();
  const loaded = performance.getEntriesByType('resource').map((e) => e.name.split('/').pop());
  return { text, docx: btoa(Array.from(docx, (b) => String.fromCharCode(b)).join('')),
           docxType: docx.constructor.name, info, error, loaded };
})().then(done, (e) => done({ failed: String(e && e.stack || e) }));
"""


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    if not (NPM / "converter.js").is_file():
        pytest.fail(f"the npm package is not built in {NPM}: run scripts/wasm.sh (or set JW_NPM)")
    root = tmp_path_factory.mktemp("site")
    shutil.copytree(NPM, root / "jwfilter")
    (root / "index.html").write_text(PAGE, encoding="utf-8")

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=str(root)))
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}/"
    httpd.shutdown()


def test_the_converter_works_in_a_web_worker_as_jwconvert_does(chromium, site, jwconvert, sample):
    browser = chromium()
    browser.set_script_timeout(120)
    browser.get(site)
    got = browser.execute_async_script(IN_WORKER, base64.b64encode(sample.read_bytes()).decode(),
                                       sample.stat().st_mtime * 1000)
    assert "failed" not in got, got.get("failed")
    assert got["text"].encode() == run(jwconvert, "-t", "text", sample).stdout
    assert got["docxType"] == "Uint8Array"
    assert base64.b64decode(got["docx"]) == run(jwconvert, "-t", "docx", sample).stdout
    assert got["info"]["file"] == "sample.jw" and got["info"]["readable"] is True
    cut = run(jwconvert, "-t", "html", "-", input=sample.read_bytes()[:12], check=False).stderr.decode()
    assert got["error"]["jw"] and got["error"]["kind"] == "not-readable"
    assert got["error"]["reason"] in cut and got["error"]["message"] == f"CUT.JW: {got['error']['reason']}"
    # The converter's WebAssembly is the worker's alone: the page loaded only what names errors.
    assert "jwfilter-core.mjs" not in got["loaded"] and "index.js" not in got["loaded"]
    assert {"converter.js", "errors.js"} <= set(got["loaded"])
