"""LibreOffice for the tests: a private profile with jwfilter.oxt added by unopkg,
and soffice driven over UNO or headless from the command line. soffice is never
left running: every start is matched by a terminate, and a kill when that fails."""
import os
import pwd
import shutil
import subprocess
import tempfile
import time
import uuid

import pytest

from conftest import need, need_module


def _as_unprivileged():
    """unopkg refuses a private (user) installation as root; root runs it as nobody."""
    if os.geteuid() != 0:
        return [], None
    nobody = pwd.getpwnam("nobody")
    return [need("setpriv", "util-linux"), f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
            "--clear-groups"], nobody


class Profile:
    """A fresh LibreOffice profile with the extension added by unopkg."""

    def __init__(self, oxt):
        self.dir = tempfile.mkdtemp(prefix="jwfilter-lo-")
        self.url = "file://" + self.dir
        prefix, user = _as_unprivileged()
        package = os.path.join(self.dir, "jwfilter.oxt")
        shutil.copyfile(oxt, package)
        if user:
            os.chown(self.dir, user.pw_uid, user.pw_gid)
            os.chmod(package, 0o644)
        env = dict(os.environ, HOME=self.dir)
        r = subprocess.run(prefix + [need("unopkg", "libreoffice-common"), "add",
                                     f"-env:UserInstallation={self.url}", package],
                           capture_output=True, env=env, cwd=self.dir, timeout=300)
        if r.returncode != 0:
            self.remove()
            raise AssertionError(f"unopkg add {oxt} exited {r.returncode}:\n{r.stdout.decode()}{r.stderr.decode()}")

    def soffice(self, *args, timeout=600):
        """soffice --headless with this profile; its result (stderr included)."""
        return subprocess.run([need("soffice", "libreoffice-writer-nogui"), f"-env:UserInstallation={self.url}",
                               "--headless", "--norestore", "--nologo", "--nolockcheck", *map(str, args)],
                              capture_output=True, timeout=timeout)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def props(**kw):
    from com.sun.star.beans import PropertyValue
    out = []
    for name, value in kw.items():
        p = PropertyValue()
        p.Name, p.Value = name, value
        out.append(p)
    return tuple(out)


class Office:
    """One soffice with the profile, listening on a private pipe, driven over UNO."""

    def __init__(self, profile, log):
        self.uno = need_module("uno", "python3-uno")
        pipe = "jwfilter-" + uuid.uuid4().hex
        self.log = open(log, "wb")
        self.process = subprocess.Popen(
            [need("soffice", "libreoffice-writer-nogui"), f"-env:UserInstallation={profile.url}", "--headless",
             "--invisible", "--norestore", "--nologo", "--nolockcheck", "--nodefault",
             f"--accept=pipe,name={pipe};urp;StarOffice.ComponentContext"],
            stdout=self.log, stderr=self.log)
        try:
            local = self.uno.getComponentContext()
            resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
            deadline = time.monotonic() + 120
            while True:
                try:
                    self.ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
                    break
                except Exception:
                    if self.process.poll() is not None or time.monotonic() > deadline:
                        raise AssertionError("soffice did not start; its output is in " + str(log))
                    time.sleep(0.1)
            self.smgr = self.ctx.ServiceManager
            self.desktop = self.smgr.createInstanceWithContext("com.sun.star.frame.Desktop", self.ctx)
            self.detection = self.smgr.createInstanceWithContext("com.sun.star.document.TypeDetection", self.ctx)
        except BaseException:
            self.close()
            raise

    def url(self, path):
        return self.uno.systemPathToFileUrl(str(path))

    def type_of(self, path):
        """The type LibreOffice's detection gives the file (deep detection, as when opening)."""
        name, _ = self.detection.queryTypeByDescriptor(props(URL=self.url(path)), True)
        return name

    def load(self, path, **kw):
        """The document opened hidden as a user opens it (None when it cannot be)."""
        return self.desktop.loadComponentFromURL(self.url(path), "_blank", 0, props(Hidden=True, **kw))

    def to_pdf(self, doc, path):
        doc.storeToURL(self.url(path), props(FilterName="writer_pdf_Export"))

    def close(self):
        try:
            if getattr(self, "desktop", None) is not None:
                self.desktop.terminate()
        except Exception:
            pass  # the bridge goes away with the process
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def pdf_words(pdf):
    """[(page, word, xMin, yMin)] of a PDF, as pdftotext -bbox gives them."""
    import html
    import re
    out = subprocess.run([need("pdftotext", "poppler-utils"), "-bbox", str(pdf), "-"],
                         capture_output=True, check=True).stdout.decode()
    words, page = [], 0
    for line in out.splitlines():
        if "<page " in line:
            page += 1
        m = re.search(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">(.*)</word>', line)
        if m:
            words.append((page, html.unescape(m.group(3)), float(m.group(1)), float(m.group(2))))
    return words


def pdf_text(pdf):
    return subprocess.run([need("pdftotext", "poppler-utils"), "-layout", str(pdf), "-"],
                          capture_output=True, check=True).stdout.decode()


@pytest.fixture(scope="session")
def oxt():
    from conftest import BUILD
    path = BUILD / "desktop" / "jwfilter.oxt"
    if not path.is_file():
        pytest.fail(f"{path} is not built")
    return path
