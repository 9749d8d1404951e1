"""The memory of python3 -m jwfilter.batch under the inputs that once took it:
a 1 MB zip whose member inflates to 1 GiB, a 1 GiB sparse document read
without an input limit, and a compressed tar of 100,000 members; against the
same batch over one small document (the baseline of the same run). Each figure
is the largest resident set of any process of the batch (client, scheduler,
workers, converters: every one the batch waited for), from getrusage.

    /usr/bin/python3 bench/batch_memory.py --build BUILD [--out FILE.md]
"""
import argparse
import io
import os
import resource
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "samples", "sample.jw")


def peak_kib(build, args):
    """The largest resident set (KiB) of the batch's processes, and its exit status."""
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    script = ("import resource, subprocess, sys; r = subprocess.run(sys.argv[1:], stderr=subprocess.DEVNULL); "
              "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, r.returncode)")
    cmd = [sys.executable, "-m", "jwfilter.batch", *args, "-t", "text", "-j", "2", "-q"]
    r = subprocess.run([sys.executable, "-c", script, *cmd], env=env, capture_output=True, check=True)
    kib, rc = r.stdout.split()
    return int(kib), int(rc)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--out")
    a = ap.parse_args()
    sample = open(SAMPLE, "rb").read()
    with tempfile.TemporaryDirectory() as tmp:
        small = os.path.join(tmp, "small")
        os.mkdir(small)
        shutil.copy(SAMPLE, small)
        bomb = os.path.join(tmp, "bomb.zip")
        with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
            with z.open("BOMB.JW", "w", force_zip64=True) as f:
                f.write(sample)
                block = b"\0" * (1 << 20)
                for _ in range(1024):
                    f.write(block)
        sparse = os.path.join(tmp, "sparse")
        os.mkdir(sparse)
        with open(os.path.join(sparse, "giant.jw"), "wb") as f:
            f.write(sample)
            f.truncate(1 << 30)
        many = os.path.join(tmp, "many.tgz")
        with tarfile.open(many, "w:gz", compresslevel=1) as t:
            for i in range(100_000):
                data = sample if i % 100 == 0 else b"note %d\n" % i
                info = tarfile.TarInfo(f"d{i // 1000:03}/m{i:06}.jw")
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
        cases = [("one small document (baseline)", [small]),
                 (f"a zip of {os.path.getsize(bomb) >> 10} KiB whose member inflates to 1 GiB", [bomb, "--include", "*.JW"]),
                 ("a sparse document of 1 GiB, --max-input 0", [sparse, "--max-input", "0"]),
                 ("a tgz of 100,000 members, 1,000 of them documents", [many])]
        rows = []
        base = None
        for name, args in cases:
            out = os.path.join(tmp, f"out{len(rows)}")
            kib, rc = peak_kib(a.build, [*args, "-o", out])
            base = base or kib
            rows.append(f"| {name} | {kib / 1024:.0f} MiB | {kib / base:.2f}× | {rc} |")
    text = "\n".join(["| input | largest process | vs baseline | exit status |", "|---|---:|---:|---:|", *rows]) + "\n"
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)
    print(text)


if __name__ == "__main__":
    main()
