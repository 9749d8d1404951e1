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
"""
from __future__ import annotations

import atexit
import os
import shutil
import signal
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

    def __init__(self):
        self.proc: Optional[subprocess.Popen] = None
        self.desktop = None
        self.folder: Optional[str] = None

    @staticmethod
    def available() -> bool:
        import importlib.util
        if importlib.util.find_spec("uno") is None:  # python3-uno, for /usr/bin/python3
            return False
        return _office_program() is not None

    def _start(self) -> None:
        import uno
        from com.sun.star.connection import NoConnectException  # type: ignore
        remove_stale()
        self.folder = tempfile.mkdtemp(prefix=f"{_PREFIX}{os.getpid()}-")
        pipe = f"jwfilter-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        args = [_office_program(), f"-env:UserInstallation=file://{self.folder}/profile", "--headless",
                "--invisible", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
                f"--accept=pipe,name={pipe};urp;StarOffice.ComponentContext"]
        log = open(os.path.join(self.folder, "soffice.log"), "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log, close_fds=True,
                                     start_new_session=True, preexec_fn=_die_with_parent)
        log.close()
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
                        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                     stderr=subprocess.DEVNULL, close_fds=True,
                                                     start_new_session=True, preexec_fn=_die_with_parent)
                        continue
                    raise OSError(f"LibreOffice ended as it started (exit status {self.proc.returncode})")
                if time.monotonic() > end:
                    raise OSError("LibreOffice did not answer within a minute")
                time.sleep(0.05)
        self.desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        atexit.register(self.stop)

    def to_pdf(self, odt: bytes, pdfa: bool) -> bytes:
        """The PDF (PDF/A-2b with pdfa) LibreOffice exports of the ODT document odt."""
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
        name = uuid.uuid4().hex
        src, dest = os.path.join(self.folder, name + ".odt"), os.path.join(self.folder, name + ".pdf")
        with open(src, "wb") as f:
            f.write(odt)
        try:
            doc = self.desktop.loadComponentFromURL(uno.systemPathToFileUrl(src), "_blank", 0,
                                                    props(Hidden=True, ReadOnly=True))
            try:
                export = props(SelectPdfVersion=2) if pdfa else ()
                doc.storeToURL(uno.systemPathToFileUrl(dest),
                               props(FilterName="writer_pdf_Export",
                                     FilterData=uno.Any("[]com.sun.star.beans.PropertyValue", export)))
            finally:
                doc.close(True)
            with open(dest, "rb") as f:
                return f.read()
        finally:
            for p in (src, dest):
                try:
                    os.unlink(p)
                except OSError:
                    pass

    def stop(self) -> None:
        """Ends LibreOffice and removes its folder."""
        proc, self.proc, self.desktop = self.proc, None, None
        if proc is not None and proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass
            proc.wait()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None
