"""One LibreOffice for the PDFs of a batch's converter process.

`jwconvert -t pdf` starts LibreOffice for every document, which costs about two
seconds where the conversion costs milliseconds. A converter process of the
batch instead keeps one LibreOffice, started on its first PDF and listening on
a pipe of its own (UNO, through Debian's python3-uno), and hands it each
document's ODT to export as PDF or PDF/A-2b. LibreOffice runs in a session of
its own with a profile in a temporary folder, dies with the converter (which
the worker kills when a document outlasts its time limit), and is stopped when
the converter ends: it never outlives the batch. Without python3-uno the
converter falls back to the filter's own PDF sink.

Run as a program, this file is the LibreOffice that jwconvert's PDF sink keeps
for a run (host/sinks/pdfserver.cpp builds it in and starts it): see serve().
"""
from __future__ import annotations

import atexit
import os
import shutil
import signal
import sys
import subprocess
import tempfile
import time
import uuid
from typing import Optional


def _office_program() -> Optional[str]:
    """soffice.bin beside the soffice on PATH (the process that converts, not its launcher)."""
    soffice = shutil.which("soffice")
    if not soffice:
        return None
    real = os.path.realpath(soffice)
    binary = os.path.join(os.path.dirname(real), "soffice.bin")
    return binary if os.access(binary, os.X_OK) else soffice


def _die_with_parent() -> None:
    """In LibreOffice's process, before it starts: killed when the converter dies."""
    try:
        import ctypes
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


_PREFIX = "jwfilter-office-"


def _ended(pid: int) -> bool:
    """Whether the process pid has ended: it is gone, or it is a zombie, which nobody may
    reap soon (its worker died with it, and a container's first process need not reap)."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        return False  # another user's process
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return False
    # The state follows the command's name in parentheses, which may hold any byte.
    end = stat.rfind(b")")
    return end >= 0 and stat[end + 2:end + 3] in (b"Z", b"X")


def remove_stale() -> None:
    """Removes the folders of converters that were killed (their LibreOffice died with them)."""
    base = tempfile.gettempdir()
    try:
        names = os.listdir(base)
    except OSError:
        return
    for name in names:
        if not name.startswith(_PREFIX):
            continue
        pid = name[len(_PREFIX):].split("-", 1)[0]
        if pid.isdigit() and _ended(int(pid)):
            shutil.rmtree(os.path.join(base, name), ignore_errors=True)


class Office:
    """A LibreOffice listening on a pipe, and the desktop to load documents with."""

    def __init__(self, folder: Optional[str] = None, session: bool = True, program: Optional[str] = None):
        """folder: where the profile and LibreOffice's temporary files go (made, and removed
        by stop()); none: a new one under the temporary folder each start. session: LibreOffice
        runs in a session of its own, else in this process's group (killed with it). program:
        the soffice.bin to run; none: the one beside the soffice on PATH."""
        self.program = program
        self.proc: Optional[subprocess.Popen] = None
        self.desktop = None
        self.given = folder
        self.folder: Optional[str] = None
        self.session = session

    @staticmethod
    def available() -> bool:
        import importlib.util
        if importlib.util.find_spec("uno") is None:  # python3-uno, for /usr/bin/python3
            return False
        return _office_program() is not None

    def _start(self) -> None:
        import uno
        from com.sun.star.connection import NoConnectException  # type: ignore
        if self.given:
            self.folder = self.given
            os.makedirs(self.folder, 0o700, exist_ok=True)
        else:
            remove_stale()
            self.folder = tempfile.mkdtemp(prefix=f"{_PREFIX}{os.getpid()}-")
        pipe = f"jwfilter-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        args = [self.program or _office_program(), f"-env:UserInstallation=file://{self.folder}/profile", "--headless",
                "--invisible", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
                f"--accept=pipe,name={pipe};urp;StarOffice.ComponentContext"]
        # LibreOffice's own temporary files go in the folder too, so that nothing of a killed
        # LibreOffice outlives the folder.
        os.mkdir(os.path.join(self.folder, "tmp"), 0o700)
        env = dict(os.environ, TMPDIR=os.path.join(self.folder, "tmp"))
        log = open(os.path.join(self.folder, "soffice.log"), "wb")

        def launch():
            return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log, close_fds=True,
                                    env=env, start_new_session=self.session, preexec_fn=_die_with_parent)

        self.proc = launch()
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        end = time.monotonic() + 60
        while True:
            try:
                ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
                break
            except NoConnectException:
                if self.proc.poll() is not None:
                    # A new profile makes LibreOffice ask to be started again (exit status 81).
                    if self.proc.returncode == 81:
                        self.proc = launch()
                        continue
                    log.close()
                    raise OSError(f"LibreOffice ended as it started ({_ending(self.proc.returncode)})")
                if time.monotonic() > end:
                    log.close()
                    raise OSError("LibreOffice did not answer within a minute")
                time.sleep(0.05)
        log.close()
        self.desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        atexit.register(self.stop)

    def export(self, src: str, dest: str, pdfa: bool) -> None:
        """Exports the ODT document at src as the PDF (PDF/A-2b with pdfa) dest."""
        import uno
        from com.sun.star.beans import PropertyValue  # type: ignore

        def props(**kw):
            out = []
            for k, v in kw.items():
                p = PropertyValue()
                p.Name, p.Value = k, v
                out.append(p)
            return tuple(out)

        if self.proc is None or self.proc.poll() is not None:
            self.stop()
            self._start()
        doc = self.desktop.loadComponentFromURL(uno.systemPathToFileUrl(src), "_blank", 0,
                                                props(Hidden=True, ReadOnly=True))
        if doc is None:
            raise OSError("it cannot load the document")
        try:
            export = props(SelectPdfVersion=2) if pdfa else ()
            doc.storeToURL(uno.systemPathToFileUrl(dest),
                           props(FilterName="writer_pdf_Export",
                                 FilterData=uno.Any("[]com.sun.star.beans.PropertyValue", export)))
        finally:
            doc.close(True)

    def to_pdf(self, odt: bytes, pdfa: bool) -> bytes:
        """The PDF (PDF/A-2b with pdfa) LibreOffice exports of the ODT document odt."""
        if self.proc is None or self.proc.poll() is not None:
            self.stop()
            self._start()
        name = uuid.uuid4().hex
        src, dest = os.path.join(self.folder, name + ".odt"), os.path.join(self.folder, name + ".pdf")
        with open(src, "wb") as f:
            f.write(odt)
        try:
            self.export(src, dest, pdfa)
            with open(dest, "rb") as f:
                return f.read()
        finally:
            for p in (src, dest):
                try:
                    os.unlink(p)
                except OSError:
                    pass

    def ending(self) -> Optional[int]:
        """LibreOffice's exit status as subprocess gives it (-N: killed by signal N), or None while it runs."""
        return None if self.proc is None else self.proc.poll()

    def stop(self) -> None:
        """Ends LibreOffice and removes its folder."""
        proc, self.proc, self.desktop = self.proc, None, None
        if proc is not None and proc.poll() is None:
            try:
                if self.session:
                    os.killpg(proc.pid, signal.SIGKILL)
                else:
                    os.kill(proc.pid, signal.SIGKILL)
            except OSError:
                pass
            proc.wait()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


def _ending(status: int) -> str:
    """What subprocess's exit status says: "Killed", "exit status 3"."""
    if status < 0:
        return signal.strsignal(-status) or f"signal {-status}"
    return f"exit status {status}"


def _hit_file_limit(log: str) -> bool:
    """Whether LibreOffice's log says it caught the signal of the file size limit: it
    catches it, says so and aborts (host/sinks/soffice.cpp reads its log alike)."""
    try:
        with open(log, "rb") as f:
            return f"Fatal exception: Signal {int(signal.SIGXFSZ)}".encode() in f.read()
    except OSError:
        return False


def serve(root: str, program: str) -> None:
    """jwconvert's LibreOffice for a run. Starts LibreOffice (program, soffice.bin) with its
    folder in root/office and says "ready"; then for each line "pdf" or "pdfa" on standard
    input exports root/doc/document.odt as root/doc/document.pdf and answers "ok",
    "too-large" (LibreOffice was stopped for writing past the file size limit it inherits) or
    "failed REASON", one line each. After a failure it ends, so that the next document gets
    a LibreOffice of its own; at the end of its input it ends LibreOffice. LibreOffice runs
    in this process's group, killed with it, and dies with it."""
    office = Office(os.path.join(root, "office"), session=False, program=program)

    def answer(line: str) -> None:
        sys.stdout.write(line.replace("\n", " ") + "\n")
        sys.stdout.flush()

    try:
        office._start()
    except Exception as e:  # noqa: BLE001 -- whatever LibreOffice or its bridge raises
        sys.stderr.write(f"LibreOffice cannot be started: {e}\n")
        office.stop()
        sys.exit(3)
    answer("ready")
    doc = os.path.join(root, "doc")
    for line in sys.stdin:
        try:
            office.export(os.path.join(doc, "document.odt"), os.path.join(doc, "document.pdf"),
                          line.strip() == "pdfa")
            answer("ok")
            continue
        except Exception as e:  # noqa: BLE001
            status = office.ending()
            if status is None:
                time.sleep(0.2)  # a LibreOffice dying as the bridge broke
                status = office.ending()
            if status == -signal.SIGXFSZ or _hit_file_limit(os.path.join(office.folder, "soffice.log")):
                answer("too-large")
            else:
                answer("failed " + (_ending(status) if status is not None else str(e) or type(e).__name__))
            break
    office.stop()


if __name__ == "__main__":
    import importlib.util
    if importlib.util.find_spec("uno") is None:
        # LibreOffice's own Python modules beside its program, where its builds keep them.
        sys.path.append(os.path.dirname(sys.argv[2]))
        if importlib.util.find_spec("uno") is None:
            sys.stderr.write("this Python has no LibreOffice bridge (uno): install python3-uno\n")
            sys.exit(2)
    serve(sys.argv[1], sys.argv[2])
