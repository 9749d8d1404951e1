"""Batch conversion on a Dask cluster, from one machine to many.

    python3 -m jwfilter.batch IN... -o OUT -t FORMAT [-j N] [--scheduler ADDRESS]

Inputs are documents, folders (walked recursively; their tree is kept under
OUT), archives (zip, tar, 7z, cab, lha, rar, ISO 9660, ARJ) and FAT disk
images, told by their content and read in place: their members are named
ARCHIVE/MEMBER and go under OUT/ARCHIVE/ with their folders (_inputs.py,
_archives.py). Without --scheduler the batch starts a cluster of N worker
processes on this machine (loopback only); with an address it uses a running
Dask cluster (docs/batch.md).

Every file found gets one line in OUT/manifest.jsonl: input (under its root),
output, status, reason, input and output sizes, SHA-256 of both, seconds, the
code page read in (encoding: chosen per document from its text unless -e names
one for all, with encoding_choice: basis, confidence, language); files that are
not converted say what they are. Outputs that would share a name
keep their inputs' extensions (LETTER.JW.docx, LETTER.BAK.docx). A second run skips
every document the manifest shows done whose input is unchanged, so a stopped
batch resumes where it stopped. Each document has a time limit (--timeout) and
an output limit (--max-output) and is converted in a process of its own: one
that crashes or hangs costs only itself. A worker lost mid-batch loses no
document: its work is done again elsewhere, and only the client places outputs
and writes the manifest, once per document.

Exit status: 0 when every document is converted, 1 when some failed (or the
disk of OUT is full: the batch stops with one line, the manifest whole), 2 for
a usage error.

The modules: _inputs.py and _archives.py find the documents, _manifest.py keeps
the manifest, _progress.py shows the progress, _run.py runs the batch (this file parses
the command line), _worker.py converts on the workers.
"""
from __future__ import annotations

import argparse
import errno
import logging
import os
import pickle
import signal
import sys
import warnings
from typing import Dict, Iterator, List, Optional, Tuple

from . import formats as _formats
from . import _names
from ._archives import ArchiveFailure, Limits, Spool, TooLarge, remove_temps
from ._inputs import OTHER_FILES, Doc, Selector, UsageError, archives_of, plan
from ._manifest import FULL, MANIFEST, DiskFull, Manifest, _sha256_file, compact, is_done, read_manifest
from ._progress import Progress
from ._worker import (CONVERTED, READ_IN_PART, SALVAGED, SLOW_FORMATS, SLOW_SECONDS_PER_MIB, SUSPECT_TEXT, WRITTEN,
                      convert_chunk)
from ._run import (CARRY_BYTES, CHUNK_BYTES, CHUNK_MAX, CHUNK_MIN, EXIT_FAILED, EXIT_OK, EXIT_USAGE,  # noqa: F401
                   _OTHER_REASONS, Batch, _chunks, _NoReplace)

__all__ = ["main", "plan", "Doc", "Selector", "Progress", "read_manifest", "is_done", "MANIFEST", "UsageError"]

# --------------------------------------------------------------------- main

def _parser() -> argparse.ArgumentParser:
    names = ", ".join(f.name for f in _formats())
    p = argparse.ArgumentParser(
        prog="python3 -m jwfilter.batch",
        description="Converts JustWrite and Q&A Write documents in bulk on a Dask cluster: files, folders "
                    "(walked recursively, their tree kept under OUT), archives (zip, tar, 7z, cab, lha, rar, ISO 9660, "
                    "ARJ) and FAT disk images, told by their content.",
        epilog="Without --scheduler a cluster of -j worker processes is started on this machine. "
               f"Every document gets a line in OUT/{MANIFEST}; a second run skips what is done and unchanged. "
               "Exit status: 0 all converted, 1 some failed, 2 usage error. See docs/batch.md.")
    p.add_argument("inputs", nargs="+", metavar="IN", help="documents, folders, archives and disk images")
    p.add_argument("-o", "--output", required=True, metavar="OUT", help="the folder the outputs and the manifest go to")
    p.add_argument("-t", "--to", default="text", metavar="FORMAT", help=f"output format ({names}; default text)")
    p.add_argument("-e", "--encoding", default="auto",
                   help="DOS code page of the documents (default auto: each one's chosen from its text)")
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1, metavar="N",
                   help="worker processes of the local cluster (default: the number of cores)")
    p.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler (tcp://HOST:PORT) to use instead")
    p.add_argument("--timeout", type=float, default=None, metavar="S",
                   help=f"seconds a document may take (default 60, and {SLOW_SECONDS_PER_MIB} more per MiB of a "
                        f"document in {' and '.join(SLOW_FORMATS)}, which LibreOffice lays out; 0: no limit)")
    p.add_argument("--max-output", type=int, default=1024, metavar="MiB",
                   help="MiB of output a document may produce (default 1024; 0: no limit)")
    p.add_argument("--max-input", type=int, default=256, metavar="MiB",
                   help="MiB a document or archive member may hold; larger ones are not read (default 256; "
                        "0: no limit)")
    p.add_argument("--max-members", type=int, default=1_000_000, metavar="N",
                   help="members an archive or disk image may hold (default 1000000)")
    p.add_argument("--max-depth", type=int, default=4, metavar="N",
                   help="archives and images within archives read, levels deep (default 4)")
    p.add_argument("--follow-links", action="store_true",
                   help="follow symbolic links in folders (by default they are left out)")
    p.add_argument("-f", "--force", action="store_true", help="replace existing output files the manifest does not name")
    p.add_argument("--transfer", action="store_true",
                   help="send the documents to the workers and their outputs back through the cluster, "
                        "for workers that do not share this machine's files")
    p.add_argument("--include", action="append", metavar="GLOB",
                   help="in folders and archives, convert the files whose name matches (case-insensitive; "
                        "may be repeated); without it, every file that begins like a document")
    p.add_argument("--retry-failed", action="store_true", help="try again the documents that failed before")
    p.add_argument("--salvage", action="store_true",
                   help="read what damaged documents (cut short, sectors lost) still hold, with "
                        "[\u2026 missing \u2026] where text is lost; status salvaged, with the share of text blocks found")
    p.add_argument("--chunk", type=int, default=0, metavar="N",
                   help="documents per task (default: 64, down to 32 towards the end of the batch; docs/batch.md)")
    p.add_argument("--keep-extension", action="store_true",
                   help="name every output after its whole input name (LETTER.JW -> LETTER.JW.docx); without it "
                        "only outputs that would share a name keep their input's extension")
    p.add_argument("--inventory-only", action="store_true",
                   help=f"convert nothing: list every file of the inputs in OUT/{INVENTORY}.json and .csv (size, "
                        "SHA-256, kind, what the filter makes of each document, duplicates)")
    p.add_argument("--fields", metavar="POLICY",
                   help="date and time fields in docx, odt, pdf and pdfa: live (the default for docx and odt), name "
                        "(\"[Date]\"; the default for pdf and pdfa), date:YYYY-MM-DD or mtime (the input's own day)")
    p.add_argument("--keep-time", action="store_true", help="give each output its input's modification time")
    p.add_argument("--bag", metavar="DIR",
                   help="also write a BagIt bag (RFC 8493) into the new folder DIR: the originals, the outputs, "
                        "the manifest and the inventory, with their SHA-256 (docs/batch.md)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    p.add_argument("-v", "--verbose", action="store_true", help="show the Dask cluster's own log lines")
    from . import __version__
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    args.timeout_given = args.timeout is not None
    if args.timeout is None:
        args.timeout = 60.0
    # Dask's advice on sending large objects, of no use to the user: the batch bounds them itself.
    warnings.filterwarnings("ignore", message="Large object of size")
    fmt = next((f for f in _formats() if args.to.lower() in (f.name, *f.aliases)), None)
    err = None
    if fmt is None:
        err = f'unknown format "{args.to}" ({", ".join(f.name for f in _formats())})'
    elif args.jobs < 1 or args.jobs > 1024:
        err = "-j takes 1 to 1024 workers"
    elif min(args.timeout, args.max_output, args.chunk, args.max_input, args.max_depth) < 0 or args.max_members < 1:
        err = "--timeout, --max-output, --max-input, --max-depth and --chunk take 0 or more, --max-members 1 or more"
    elif os.path.exists(args.output) and not os.path.isdir(args.output):
        err = f"{args.output} is not a folder"
    elif args.bag and os.path.lexists(args.bag):
        err = f"{args.bag} already exists: a bag is written into a new folder"
    if err is None and args.fields:
        from . import _jwfilter
        try:
            _jwfilter.convert(b"", "", "CP437", fmt.name, 0, False, fields=args.fields)
        except _jwfilter.SetupError as e:
            err = str(e)
    if err is None:
        try:
            from . import _jwfilter
            if args.encoding.upper() != "AUTO":
                _jwfilter.convert(b"", "", args.encoding.upper(), fmt.name, 0, False)
        except _jwfilter.SetupError as e:
            err = str(e)
    if err:
        print(f"jwfilter.batch: {err}", file=sys.stderr)
        return EXIT_USAGE
    if args.inventory_only:
        return write_inventory(args.inputs, args.output, args.encoding, args.salvage)
    args.match = Selector(args.include or [])
    args.progress = not args.quiet and sys.stderr.isatty()
    batch = Batch(args, fmt)
    if os.path.isdir(args.output):
        remove_temps(args.output)  # what a stopped run left, before this one makes its own
    try:
        docs = plan(args.inputs, args.output, fmt.extension, args.match, args.keep_extension, batch.limits,
                    batch.spool)
    except UsageError as e:
        batch.cleanup()
        print(_names.display(f"jwfilter.batch: {e}"), file=sys.stderr)
        return EXIT_USAGE
    except BaseException:
        batch.cleanup()
        raise
    batch.archives = archives_of(docs)

    if not args.verbose:
        _quiet_dask()
    try:
        status = _run(args, batch, docs)
        if args.bag:
            status = max(status, _write_bag(args, batch, docs))
        return status
    except DiskFull as e:
        _quiet_dask()
        print(_names.display(f"{chr(10) if sys.stderr.isatty() else ''}jwfilter.batch: {args.output}: "
                             f"{e.strerror or 'the disk is full'}; stopped (the manifest holds every document "
                             "done, the next run resumes)"), file=sys.stderr, flush=True)
        return EXIT_FAILED
    except KeyboardInterrupt:
        # One line, and the end a shell expects of a command stopped by Ctrl-C: by the signal.
        print(("\n" if sys.stderr.isatty() else "") + "jwfilter.batch: stopped; the next run resumes",
              file=sys.stderr, flush=True)
        _quiet_dask()
        batch.cleanup()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 128 + signal.SIGINT
    finally:
        # Once the workers are gone, so that no converter writes a temporary output after this.
        batch.cleanup()


INVENTORY = "inventory"


def _replace(path: str, data: bytes) -> None:
    """Writes path whole through a temporary file beside it (the batch's own files in OUT)."""
    from ._worker import temp_name
    tmp = temp_name(path)
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def _inventory(inputs: List[str], encoding: str, salvage: bool = False) -> Dict[str, bytes]:
    """The inventory of the inputs by file name: inventory.json and inventory.csv."""
    from . import _jwfilter
    raw = [os.fsencode(p) for p in inputs]
    return {f"{INVENTORY}.{fmt}": _jwfilter.inventory(raw, encoding.upper(), fmt, salvage).encode()
            for fmt in ("json", "csv")}


def write_inventory(inputs: List[str], out: str, encoding: str, salvage: bool = False) -> int:
    """OUT/inventory.json and OUT/inventory.csv for the inputs; the exit status."""
    for p in inputs:
        if not os.path.exists(p):
            print(_names.display(f"jwfilter.batch: {p}: no such file or folder"), file=sys.stderr)
            return EXIT_USAGE
    os.makedirs(out, exist_ok=True)
    for name, text in _inventory(inputs, encoding, salvage).items():
        _replace(os.path.join(out, name), text)
    return EXIT_OK


def _write_bag(args, batch: Batch, docs: List[Doc]) -> int:
    """The run's bag (--bag); the exit status of writing it."""
    from . import __version__
    from ._bag import write_bag
    try:
        write_bag(args.bag, docs, batch.entries.values(), args.output, batch.manifest_path,
                  _inventory(args.inputs, args.encoding, args.salvage), f"jwfilter.batch {__version__}")
    except OSError as e:
        print(_names.display(f"jwfilter.batch: cannot write the bag {args.bag}: {e.strerror or e}"), file=sys.stderr)
        return EXIT_FAILED
    return EXIT_OK


def _quiet_dask() -> None:
    """Keeps Dask's log lines (a worker's heartbeat missed as the cluster closes, a stale lock
    of an earlier run's worker removed) off the terminal, where they look like failures."""
    quiet = ("distributed", "dask", "tornado", "asyncio")
    for name in [*quiet, *logging.root.manager.loggerDict]:
        if name.split(".")[0] in quiet:
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)


def _run(args, batch: Batch, docs: List[Doc]) -> int:
    from distributed import Client, LocalCluster
    if not args.verbose:
        _quiet_dask()  # again: importing distributed set its loggers' levels
    if args.scheduler:
        try:
            client = Client(args.scheduler, timeout="20s")
        except OSError as e:
            print(f"jwfilter.batch: cannot reach the scheduler {args.scheduler}: {e}", file=sys.stderr)
            return EXIT_FAILED
        with client:
            workers = max(1, sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values()))
            return batch.run(client, workers, docs)
    # Loopback only, the scheduler's web server (which it starts even without a dashboard)
    # included; one document at a time per process, as jwconvert -j. The worker processes start
    # with Ctrl-C ignored: the terminal sends it to all of them, and only this process stops the
    # batch (closing the cluster ends them).
    # Their working folders are this run's own, removed with it, so that none is ever left stale.
    import tempfile
    with tempfile.TemporaryDirectory(prefix="jwfilter-batch-") as space:
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            cluster = LocalCluster(n_workers=args.jobs, processes=True, threads_per_worker=1, host="127.0.0.1",
                                   dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                   local_directory=space,
                                   silence_logs=logging.ERROR if args.verbose else logging.CRITICAL + 1)
        finally:
            signal.signal(signal.SIGINT, previous)
        try:
            with cluster, Client(cluster) as client:
                return batch.run(client, args.jobs, docs)
        finally:
            # The folders of the LibreOffices the converters kept, which ended with them.
            from ._office import remove_stale
            remove_stale()


if __name__ == "__main__":
    sys.exit(main())
