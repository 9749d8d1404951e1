"""python3 -m jwfilter.batch on a local Dask cluster: folders and a zip of good
documents with the writer's damaged kinds and one that reads for minutes; a
worker killed mid-batch; a batch stopped and resumed; a second run; a filter
that crashes; a cluster started with Dask's own commands. Every outcome is
compared with what jwconvert makes of the same document."""
import hashlib
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import time
import zipfile

import pytest

from conftest import BUILD, need_module, python_env, python_package, run, tool

TIMEOUT = 3  # seconds each document may take; the bomb takes them all


def batch_cmd(*args):
    return [sys.executable, "-m", "jwfilter.batch", *map(str, args)]


def run_batch(*args, env=None, timeout=120):
    return subprocess.run(batch_cmd(*args), env=env or python_env(), capture_output=True, timeout=timeout)


def manifest(out):
    return [json.loads(line) for line in (out / "manifest.jsonl").read_text(encoding="utf-8").splitlines()]


def sha(data):
    return hashlib.sha256(data).hexdigest()


@pytest.fixture(scope="module")
def collection(tmp_path_factory, jwconvert):
    """Inputs in folders and a zip, and what jwconvert makes of each document: input -> (output bytes or None, reason)."""
    psutil = need_module("psutil", "python3-psutil")
    base = tmp_path_factory.mktemp("batch")
    maker = tool("jwpy-testdocs")
    tree = base / "in" / "tree"
    run(maker, "good", tree / "letters", 150)
    run(maker, "good", tree / "ledgers" / "1952", 90)
    run(maker, "damaged", tree / "damaged")
    run(maker, "bomb", tree / "damaged" / "bomb.jw")
    (tree / "letters" / "README.txt").write_text("Scanned from the tapes of 1993.\n")
    packed = base / "packed"
    run(maker, "good", packed, 60)
    archive = base / "in" / "boxes.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for p in sorted(packed.iterdir()):
            z.write(p, f"box{int(p.stem[3:]) % 3}/{p.name}")
    # jwconvert's verdict on each one, the members through copies of their own.
    expected = {}
    jobs = []
    for p in sorted(tree.rglob("*.jw")):
        jobs.append((str(p), p))
    for p in sorted(packed.iterdir()):
        jobs.append((f"{archive}/box{int(p.stem[3:]) % 3}/{p.name}", p))
    ref = base / "ref"
    ref.mkdir()
    for i, (key, p) in enumerate(jobs):
        out = ref / f"{i}.html"
        r = run(jwconvert, "--timeout", TIMEOUT, "-t", "html", "-o", out, p, check=False)
        reason = None
        if r.returncode:
            reason = re.search(r"^jwconvert: .*?: (.*)$", r.stderr.decode(), re.M).group(1)
        expected[key] = (out.read_bytes() if out.exists() else None, reason)
    assert sum(1 for v in expected.values() if v[0] is None) >= 4 and any(v[0] and v[1] for v in expected.values())
    return {"base": base, "inputs": [tree, archive], "expected": expected, "psutil": psutil}


def full(e):
    """The input of a manifest line as a path: its root and its path under it."""
    return os.path.join(e["root"], e["input"])


OTHER = ("not-a-document", "empty", "left-out", "link")


def check_outcome(out, expected, lines):
    """Every document once, each as jwconvert made it; failures and documents read in part with its reason."""
    lines = [e for e in lines if e["status"] not in OTHER]
    keys = [full(e) for e in lines]
    assert sorted(keys) == sorted(expected), set(keys) ^ set(expected)
    for e in lines:
        want, reason = expected[full(e)]
        if want is None:
            assert e["status"] not in ("converted", "read-in-part") and e["reason"] == reason, e
            assert e["output"] is None
        else:  # converted whole, or read in part and written all the same
            assert e["status"] == ("read-in-part" if reason else "converted") and e["reason"] == reason, e
            got = (out / e["output"]).read_bytes()
            assert got == want, full(e)
            assert (e["output_size"], e["output_sha256"]) == (len(got), sha(got))
        assert e["input_size"] is not None and e["seconds"] >= 0
    left = [p for p in out.rglob("*") if p.is_file() and p.suffix != ".html" and p.name != "manifest.jsonl"]
    assert not left, left


def worker_processes(psutil, proc):
    """The Dask worker processes of a running batch (its children that Dask spawned)."""
    found = []
    for c in psutil.Process(proc.pid).children():
        try:
            if "spawn_main" in " ".join(c.cmdline()):
                found.append(c)
        except psutil.NoSuchProcess:
            pass
    return found


def wait_for_lines(out, n, proc, limit=60):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if (out / "manifest.jsonl").exists() and len((out / "manifest.jsonl").read_text().splitlines()) >= n:
            return
        assert proc.poll() is None, proc.stderr.read().decode()
        time.sleep(0.01)
    pytest.fail("the batch wrote no manifest lines in time")


def test_a_worker_killed_mid_batch_changes_nothing_and_a_second_run_converts_nothing(collection):
    psutil = collection["psutil"]
    out = collection["base"] / "out-kill"
    proc = subprocess.Popen(batch_cmd(*collection["inputs"], "-o", out, "-t", "html", "-j", 3, "--timeout", TIMEOUT),
                            env=python_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_for_lines(out, 1, proc)
        workers = worker_processes(psutil, proc)
        assert len(workers) == 3
        # Held still while looked at, so that the kill lands in the middle of the batch.
        for w in workers:
            w.send_signal(signal.SIGSTOP)
        done_at_kill = len((out / "manifest.jsonl").read_text().splitlines())
        assert done_at_kill < len(collection["expected"])
        family = [psutil.Process(proc.pid)] + psutil.Process(proc.pid).children(recursive=True)
        for p in family:
            for c in p.net_connections(kind="inet") if hasattr(p, "net_connections") else p.connections(kind="inet"):
                assert c.laddr.ip == "127.0.0.1", (p.pid, c)
                assert not c.raddr or c.raddr.ip == "127.0.0.1", (p.pid, c)
        os.kill(workers[0].pid, signal.SIGKILL)
        for w in workers[1:]:
            w.send_signal(signal.SIGCONT)
        _, err = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    err = err.decode()
    assert proc.returncode == 1, err
    lines = manifest(out)
    check_outcome(out, collection["expected"], lines)
    readme = [e for e in lines if e["status"] == "not-a-document"]  # the README of the folder: listed, not converted
    assert [(e["input"], e["output"]) for e in readme] == [("letters/README.txt", None)] and "text" in readme[0]["what"]
    assert f"{len(lines)} files: " in err and "1 not documents" in err
    bomb = next(e for e in lines if e["input"].endswith("bomb.jw"))
    assert bomb["status"] == "timed-out" and f"stopped after {TIMEOUT} s" in bomb["reason"]
    for e in lines:
        if e["status"] not in ("converted", *OTHER):
            assert f"{full(e)}: {e['reason']}" in err
    # Nothing the batch started outlives it (given a moment to finish exiting on a busy machine).
    end = time.monotonic() + 15
    while True:
        alive = []
        for p in family[1:]:
            try:
                if p.is_running() and p.status() != psutil.STATUS_ZOMBIE:
                    alive.append(p)
            except psutil.NoSuchProcess:
                pass
        if not alive or time.monotonic() > end:
            break
        time.sleep(0.1)
    assert not alive, [(p.pid, p.cmdline()) for p in alive]

    before = (out / "manifest.jsonl").read_bytes()
    stamps = {p: p.stat().st_mtime_ns for p in out.rglob("*.html")}
    again = run_batch(*collection["inputs"], "-o", out, "-t", "html", "-j", 3, "--timeout", TIMEOUT)
    assert again.returncode == 1, again.stderr.decode()
    assert re.search(rf": 0 converted, 0 failed, {len(lines)} done before", again.stderr.decode()), again.stderr
    assert (out / "manifest.jsonl").read_bytes() == before
    assert {p: p.stat().st_mtime_ns for p in out.rglob("*.html")} == stamps


def test_a_stopped_batch_resumes_where_it_stopped(collection):
    psutil = collection["psutil"]
    out = collection["base"] / "out-stop"
    inputs = [collection["inputs"][0] / "letters", collection["inputs"][1]]
    expected = {k: v for k, v in collection["expected"].items() if "/letters/" in k or "boxes.zip/" in k}
    proc = subprocess.Popen(batch_cmd(*inputs, "-o", out, "-t", "html", "-j", 2, "--chunk", 4), env=python_env(),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_for_lines(out, 20, proc)
        # Held still at once, so that the batch cannot run to its end while its processes are
        # looked up; then all killed at once, as a power cut would.
        os.killpg(proc.pid, signal.SIGSTOP)
        family = psutil.Process(proc.pid).children(recursive=True)
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        for p in family:
            try:
                p.kill()
            except psutil.NoSuchProcess:
                pass
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    lines = manifest(out)
    stopped = len({full(e) for e in lines if e["status"] not in OTHER})
    others = len([e for e in lines if e["status"] in OTHER])  # listed before any document is sent
    assert 20 <= stopped < len(expected)
    # A chunk's lines are written before its outputs are placed: a stop between the two leaves
    # documents that the next run converts again, a chunk's at most.
    placed = {full(e) for e in lines if e["output"] and (out / e["output"]).is_file()
              and (out / e["output"]).stat().st_size == e["output_size"]}
    assert stopped - len(placed) <= 4
    r = run_batch(*inputs, "-o", out, "-t", "html", "-j", 2)
    assert r.returncode == 0, r.stderr.decode()
    assert re.search(rf": {len(expected) - len(placed)} converted, 0 failed, {len(placed) + others} done before",
                     r.stderr.decode()), r.stderr.decode()
    check_outcome(out, expected, manifest(out))


def test_a_filter_that_crashes_costs_only_its_document(tmp_path):
    crash = sorted(BUILD.glob("tests/robustness/*jwcrash_module*.so"))
    if not crash:
        pytest.fail(f"the crashing stand-in filter is not built in {BUILD}")
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "a.jw").write_bytes(b"CRASH!")
    (tmp_path / "in" / "b.jw").write_bytes(b"plain")
    env = dict(python_env(), JWFILTER_MODULE=str(crash[0]))
    r = run_batch(tmp_path / "in" / "a.jw", tmp_path / "in" / "b.jw", "-o", tmp_path / "out", "-j", 1, env=env)
    err = r.stderr.decode()
    assert r.returncode == 1, err
    by = {os.path.basename(e["input"]): e for e in manifest(tmp_path / "out")}
    assert by["a.jw"]["status"] == "crashed" and "the conversion crashed (Segmentation fault)" == by["a.jw"]["reason"]
    assert by["b.jw"]["status"] == "not-readable" and by["b.jw"]["reason"].startswith("not a readable")
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["manifest.jsonl"]


def built_module(pattern, what):
    found = sorted(BUILD.glob(pattern))
    if not found:
        pytest.fail(f"{what} is not built in {BUILD}")
    return found[0]


@pytest.mark.parametrize("transfer", [False, True], ids=["shared", "transfer"])
def test_a_crash_or_hang_right_after_a_document_still_being_written_costs_only_itself(tmp_path, transfer):
    """The converter writes and hashes a document while it converts the next; a crash or a hang in
    the next one must neither take the one before with it nor have it placed twice. The inputs
    that convert are large (the stand-in filter reads their first lines only), so that hashing
    them still runs when the next one brings the converter down."""
    fake = built_module("tests/host/*jwfake_ok*.so", "the stand-in filter jwfake_ok")
    src = tmp_path / "in"
    src.mkdir()
    fine = {}
    kinds = ["crash", "fine", "crash", "fine", "hang", "fine", "crash", "fine", "fine", "crash"]
    for i, kind in enumerate(kinds):
        p = src / f"d{i:02}.jw"
        if kind == "fine":
            text = f"letter {i}\nsecond line\n"
            p.write_bytes(f"JWFAKE\n{text}".encode() + b"\0" * (16 << 20))
            fine[p.name] = text.encode()
        else:
            p.write_bytes(f"JWFAKE\n!{kind}\n".encode())
    out = tmp_path / "out"
    env = dict(python_env(), JWFILTER_MODULE=str(fake))
    r = run_batch(*sorted(src.iterdir()), "-o", out, "-j", 1, "--chunk", len(kinds), "--timeout", TIMEOUT, "--max-output", 16,
                  *(["--transfer"] if transfer else []), env=env)
    assert r.returncode == 1, r.stderr.decode()
    lines = manifest(out)
    assert sorted(os.path.basename(e["input"]) for e in lines) == [f"d{i:02}.jw" for i in range(len(kinds))]
    for e in lines:
        name = os.path.basename(e["input"])
        kind = kinds[int(name[1:3])]
        assert e["input_sha256"] == sha((src / name).read_bytes()), e
        if kind == "fine":
            got = (out / e["output"]).read_bytes()
            assert e["status"] == "converted" and got == fine[name], e
            assert (e["output_size"], e["output_sha256"]) == (len(got), sha(got)), e
        elif kind == "crash":
            assert (e["status"], e["reason"]) == ("crashed", "the conversion crashed (Aborted)"), e
        else:
            assert (e["status"], e["reason"]) == ("timed-out", f"stopped after {TIMEOUT} s (--timeout)"), e
            assert e["seconds"] >= TIMEOUT
    assert sorted(p.name for p in out.iterdir()) == sorted(["manifest.jsonl", *(n[:-3] + ".txt" for n in fine)])


def test_a_cluster_started_with_dasks_own_commands(tmp_path, sample, jwconvert):
    env = python_env()
    sched_file = tmp_path / "scheduler.json"
    procs = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                               "--port", "0", "--dashboard-address", ":0", "--scheduler-file", sched_file],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        end = time.monotonic() + 30
        while not sched_file.exists() and time.monotonic() < end:
            time.sleep(0.05)
        address = json.loads(sched_file.read_text())["address"]
        procs.append(subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", address, "--nworkers", "2",
                                       "--nthreads", "1", "--host", "127.0.0.1", "--no-dashboard"],
                                      env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        r = run_batch(sample, "-o", tmp_path / "out", "-t", "markdown", "--scheduler", address, "--transfer")
        assert r.returncode == 0, r.stderr.decode()
        assert (tmp_path / "out" / "sample.md").read_bytes() == run(jwconvert, "-t", "markdown", sample).stdout
        assert [e["status"] for e in manifest(tmp_path / "out")] == ["converted"]
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in reversed(procs):
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


@pytest.mark.parametrize("sizes, workers, fixed", [
    ([130_000] * 1000, 4, 0),        # the benchmark's batch
    ([130_000] * 1000, 8, 0),
    ([130_000] * 10, 4, 0),          # short: spread over every worker
    ([130_000] * 3, 8, 0),
    ([9 << 20] * 20 + [10] * 50, 2, 0),  # large inputs: 32 MiB a chunk at most
    ([40 << 20, 10, 10], 2, 0),      # one larger than that goes alone
    ([10] * 100, 3, 7),              # --chunk
])
def test_chunks_take_every_document_once_and_shrink_towards_the_end(sizes, workers, fixed):
    python_package()
    from jwfilter.batch import CHUNK_BYTES, CHUNK_MAX, Doc, _chunks
    docs = [Doc(f"d{i}", f"d{i}", "/", f"d{i}.txt", size, 0.0, path=f"d{i}") for i, size in enumerate(sizes)]
    chunks = list(_chunks(docs, workers, fixed))
    assert [d for c in chunks for d in c] == docs
    for c in chunks:
        assert c and (len(c) == 1 or sum(d.size for d in c) <= CHUNK_BYTES)
        assert len(c) <= (fixed or CHUNK_MAX)
    counts = [len(c) for c in chunks]
    if fixed:
        assert all(n == fixed for n in counts[:-1])
    elif len(docs) >= 2 * workers * CHUNK_MAX and max(sizes) < 1 << 20:
        assert counts[0] == CHUNK_MAX and counts[:-1] == sorted(counts[:-1], reverse=True) and counts[-2] < CHUNK_MAX
    elif len(docs) <= 32:
        assert len(chunks) >= min(workers, len(docs)), counts


class _Page:
    """A converter's shared page as the worker reads it: (document, converted, since)."""

    def __init__(self, *views):
        self.views = list(views)

    def get(self):
        return self.views.pop(0) if len(self.views) > 1 else self.views[0]


@pytest.mark.parametrize("fmt, timeout, given, size, more", [
    ("pdf", 60, False, 20 << 20, 20),   # a report of 20 MiB
    ("pdfa", 60, False, 1, 1),          # a letter: the next whole MiB
    ("pdf", 60, True, 20 << 20, 0),     # --timeout given holds as it is
    ("pdf", 0, False, 20 << 20, None),  # no limit stays none
    ("text", 60, False, 20 << 20, 0),
    ("docx", 60, False, 20 << 20, 0),
])
def test_time_limits_grow_with_the_document_as_jwconverts_do(fmt, timeout, given, size, more):
    """The same cases as jwconvert's own (tests/host/cli_test.cpp), with its figure per MiB."""
    python_package()
    from jwfilter import _jwfilter
    from jwfilter._worker import _time_limit
    want = 0 if more is None else timeout + more * _jwfilter.SLOW_SECONDS_PER_MIB
    assert _time_limit(fmt, timeout, size, given) == want


@pytest.mark.parametrize("views, deadline", [
    ([(5, False, 100.5)], (160.5, 5)),              # the first document converting since 100.5
    ([(5, True, 101.0)], (161.0, 5)),               # converted at 101, not yet answered
    ([(6, False, 101.0)], (161.0, 5)),              # the second started: the first converted by then
    ([(4, True, 30.0)], (160.0, 5)),                # the last one of the chunk before: free since the send
    ([(5, False, 30.0)], (160.0, 5)),               # a time from before the send (a stale or mixed page)
    ([(6, False, 30.0)], (160.0, 5)),
    ([(5, False, 100.5), (6, True, 2.0)], (160.0, 6)),  # and never before the send plus the limit
])
def test_time_limits_run_from_what_the_converter_shows_and_never_from_before_the_send(views, deadline):
    python_package()
    from jwfilter._worker import _Seen
    seen = _Seen([5, 6, 7], 100.0)  # three documents sent at 100 s, a limit of 60 s
    page = _Page(*views)
    for _ in views:
        seen.look(page)
    assert seen.deadline(60.0) == deadline


@pytest.mark.parametrize("args, message", [
    (["-t", "wordperfect"], 'unknown format "wordperfect"'),
    (["-e", "NO-SUCH-CODEPAGE"], "NO-SUCH-CODEPAGE"),
    (["-j", "0"], "-j takes"),
])
def test_usage_errors_exit_2(tmp_path, sample, args, message):
    r = run_batch(sample, "-o", tmp_path / "out", *args)
    assert r.returncode == 2 and message in r.stderr.decode(), r.stderr.decode()
    r = run_batch(tmp_path / "missing", "-o", tmp_path / "out")
    assert r.returncode == 2 and "no such file or folder" in r.stderr.decode()
    r = run_batch("--help")
    assert r.returncode == 0 and b"--scheduler" in r.stdout


def test_outputs_of_others_are_kept_and_changed_inputs_converted_again(tmp_path, sample):
    src = tmp_path / "in"
    src.mkdir()
    doc = src / "letter.jw"
    doc.write_bytes(sample.read_bytes())
    out = tmp_path / "out"
    out.mkdir()
    (out / "letter.html").write_text("someone's own page")

    def batch(*extra):
        r = run_batch(src, "-o", out, "-t", "html", "-j", 1, *extra)
        return r.returncode, r.stderr.decode()

    rc, err = batch()
    assert rc == 1 and "letter.html already exists (--force replaces it)" in err, err
    assert (out / "letter.html").read_text() == "someone's own page"
    rc, err = batch("--force")
    assert rc == 0 and ": 1 converted, 0 failed" in err, err
    first = (out / "letter.html").read_bytes()
    os.utime(doc, (1, 1))  # touched, not changed: the hash says so
    rc, err = batch()
    assert rc == 0 and ": 0 converted, 0 failed, 1 done before" in err, err
    doc.write_bytes(sample.read_bytes().replace(b"Harbour", b"Seaside"))
    rc, err = batch()  # its own earlier output is replaced without --force
    assert rc == 0 and ": 1 converted, 0 failed" in err, err
    assert b"Seaside" in (out / "letter.html").read_bytes() and first != (out / "letter.html").read_bytes()
    assert len(manifest(out)) == 1


def test_each_document_gets_its_own_code_page_in_the_manifest(tmp_path):
    jwmake = tool("jwmake")
    src = tmp_path / "in"
    src.mkdir()
    texts = {"ru": ("CP866", "Привет, как дела у тебя сегодня? Хорошо, спасибо."),
             "pl": ("CP852", "Zażółć gęślą jaźń. Łódź jest dużym miastem w Polsce."),
             "en": ("CP437", "Plain ASCII, as most letters are.")}
    for name, (cp, text) in texts.items():
        (tmp_path / f"{name}.json").write_text(json.dumps({"encoding": cp, "paragraphs": [{"content": [text]}]}),
                                               encoding="utf-8")
        run(jwmake, tmp_path / f"{name}.json", "-o", src / f"{name}.jw")
    out = tmp_path / "out"
    r = run_batch(src, "-o", out, "-j", 1)
    assert r.returncode == 0, r.stderr.decode()
    lines = {pathlib.Path(e["input"]).stem: e for e in manifest(out)}
    for name, (cp, text) in texts.items():
        e = lines[name]
        assert e["encoding"] == cp and (out / f"{name}.txt").read_text(encoding="utf-8") == text + "\n", name
        assert e["encoding_choice"]["basis"] == ("ascii" if cp == "CP437" else "inferred"), name
        assert e["encoding_choice"]["confidence"] > 0.9
    assert lines["ru"]["encoding_choice"]["language"] == "ru"
    # Chosen again, nothing changes; one code page given for all converts them again.
    r = run_batch(src, "-o", out, "-j", 1)
    assert ": 0 converted, 0 failed, 3 done before" in r.stderr.decode(), r.stderr.decode()
    r = run_batch(src, "-o", out, "-j", 1, "-e", "cp437")
    assert ": 3 converted, 0 failed" in r.stderr.decode(), r.stderr.decode()
    e = {pathlib.Path(e["input"]).stem: e for e in manifest(out)}["ru"]
    assert e["encoding"] == "CP437" and e["encoding_choice"] == {"basis": "given", "confidence": 1.0, "language": None}
