"""The LibreOffice side of jwfilter: a type detection that knows the documents by
their header, and an import filter that reads them into a Writer document.

The import runs the jwconvert this extension carries (bin/, with its filter module)
to write the document as ODT, and reads that ODT into the target document with
Writer's own ODT import, so that Writer shows exactly what `jwconvert -t odt`
writes: one mapping of the format, in the ODT writer. A document that cannot be
read whole opens with what salvage (`jwconvert --salvage`) reads of it, and the user
is told what is damaged and what was found.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import zipfile

import uno
import unohelper
from com.sun.star.awt.MessageBoxType import ERRORBOX, WARNINGBOX
from com.sun.star.beans import Property, PropertyValue, UnknownPropertyException, XPropertySet, XPropertySetInfo
from com.sun.star.document import XDocumentEventListener, XExtendedFilterDetection, XFilter, XImporter
from com.sun.star.lang import XInitialization, XServiceInfo
from com.sun.star.xml.sax import InputSource

import jwdetect

EXTENSION_ID = "org.jwfilter.libreoffice"
TYPE_NAME = "jwfilter_document"        # the type of TypeDetection.xcu
DETECTION = "org.jwfilter.comp.Detection"
IMPORT = "org.jwfilter.comp.ImportFilter"
TIMEOUT = 120                           # seconds jwconvert may take for one document

# The parts of an ODT package in the order Writer's ODT import reads them into a
# document; the settings come last, so that none of them applies to content yet
# to be read.
ODT_PARTS = (("meta.xml", "com.sun.star.comp.Writer.XMLOasisMetaImporter"),
             ("styles.xml", "com.sun.star.comp.Writer.XMLOasisStylesImporter"),
             ("content.xml", "com.sun.star.comp.Writer.XMLOasisContentImporter"),
             ("settings.xml", "com.sun.star.comp.Writer.XMLOasisSettingsImporter"))


def _props(seq):
    return {p.Name: p.Value for p in seq or ()}


def _read_all(stream, limit=None):
    """The bytes of an XInputStream from its start, at most `limit` of them."""
    try:
        stream.seek(0)
    except Exception:
        pass
    chunks = []
    got = 0
    while limit is None or got < limit:
        want = 65536 if limit is None else min(65536, limit - got)
        n, data = stream.readBytes(None, want)
        if n <= 0:
            break
        chunks.append(bytes(data.value))
        got += n
    try:
        stream.seek(0)
    except Exception:
        pass
    return b"".join(chunks)


def _property_values(**kw):
    out = []
    for name, value in kw.items():
        p = PropertyValue()
        p.Name, p.Value = name, value
        out.append(p)
    return tuple(out)


# Document settings that describe the machine or the file, not the document's look.
_NOT_COPIED = ("Printer", "Rsid", "ForbiddenCharacters", "UserDefinedAttributes", "CurrentDatabase",
               "LinkUpdateMode", "Embed", "LoadReadonly", "ProtectForm", "RedlineProtectionKey")


def _copy_properties(source, target):
    """Sets every writable plain value of target that differs in source."""
    from com.sun.star.beans.PropertyAttribute import READONLY
    info = target.getPropertySetInfo()
    for p in source.getPropertySetInfo().getProperties():
        if p.Attributes & READONLY or any(n in p.Name for n in _NOT_COPIED) or not info.hasPropertyByName(p.Name):
            continue
        try:
            value = source.getPropertyValue(p.Name)
            if isinstance(value, (bool, int, float, str, tuple)) and target.getPropertyValue(p.Name) != value:
                target.setPropertyValue(p.Name, value)
        except Exception:
            pass  # a value this document cannot take keeps its own


def _display_name(descriptor):
    url = descriptor.get("URL") or ""
    name = urllib.parse.unquote(url.rstrip("/").rsplit("/", 1)[-1]) if url else ""
    return name or "the document"


def _reason_of(failure):
    """jwconvert's reason without the word for how far the document was read."""
    for prefix in ("not readable: ", "read in part: "):
        if failure.startswith(prefix):
            return failure[len(prefix):]
    return failure


def _damaged_message(name, failure, salvaged):
    """What the user is told of a document opened with what salvage read of it:
    failure is why it could not be read whole, salvaged what salvage says of it (None
    when salvage read it whole)."""
    reason = _reason_of(failure)
    message = f"{name} is damaged ({reason}) and opens with what could be read"
    if salvaged is None:
        return message + "."
    found = salvaged[len("salvaged: "):] if salvaged.startswith("salvaged: ") else salvaged
    if _reason_of(found) != reason:
        message += f": {found}"
    message += "."
    if ", text missing in " in salvaged:
        message += " “[… missing …]” marks where text is lost."
    return message


class Detection(unohelper.Base, XExtendedFilterDetection, XServiceInfo):
    """Claims a file for the filter when its header is one the filter reads."""

    def __init__(self, ctx):
        self.ctx = ctx

    def detect(self, descriptor):
        d = _props(descriptor)
        stream = d.get("InputStream")
        if stream is None:
            return "", descriptor
        try:
            head = _read_all(stream, jwdetect.HEAD_SIZE)
        except Exception:
            return "", descriptor
        if jwdetect.version(head) is None:
            return "", descriptor
        return TYPE_NAME, descriptor

    def getImplementationName(self):
        return DETECTION

    def supportsService(self, name):
        return name in self.getSupportedServiceNames()

    def getSupportedServiceNames(self):
        return ("com.sun.star.document.ExtendedTypeDetection",)


class _ShowWhenViewed(unohelper.Base, XDocumentEventListener):
    """Shows a message over the document's window once it has one."""

    def __init__(self, ctx, model, kind, message):
        self.ctx, self.model, self.kind, self.message = ctx, model, kind, message

    def documentEventOccured(self, event):
        if event.EventName not in ("OnViewCreated", "OnLoad"):
            return
        self.model.removeDocumentEventListener(self)
        try:
            frame = self.model.getCurrentController().getFrame()
            _message_box(self.ctx, frame.getContainerWindow(), self.kind, self.message)
        except Exception:
            pass

    def disposing(self, source):
        pass


def _message_box(ctx, parent, kind, message):
    toolkit = ctx.ServiceManager.createInstanceWithContext("com.sun.star.awt.Toolkit", ctx)
    box = toolkit.createMessageBox(parent, kind, 1, "JustWrite / Q&A Write document", message)
    box.execute()


class _ImportInfo(unohelper.Base, XPropertySet, XPropertySetInfo):
    """What Writer's ODT import passes from one part of the package to the next,
    as its own loading does: above all "PrivateData", the map from the styles'
    names in the file to the names they are shown by, which styles.xml fills and
    content.xml reads."""

    TYPES = {"PrivateData": "com.sun.star.uno.XInterface", "BaseURI": "string", "StreamRelPath": "string",
             "StreamName": "string"}

    def __init__(self, base_uri):
        self.values = {"PrivateData": None, "BaseURI": base_uri, "StreamRelPath": "", "StreamName": ""}

    def getPropertySetInfo(self):
        return self

    def setPropertyValue(self, name, value):
        if name not in self.values:
            raise UnknownPropertyException(name, self)
        self.values[name] = value

    def getPropertyValue(self, name):
        if name not in self.values:
            raise UnknownPropertyException(name, self)
        return self.values[name]

    def addPropertyChangeListener(self, name, listener):
        pass

    def removePropertyChangeListener(self, name, listener):
        pass

    def addVetoableChangeListener(self, name, listener):
        pass

    def removeVetoableChangeListener(self, name, listener):
        pass

    def getProperties(self):
        return tuple(self.getPropertyByName(n) for n in self.values)

    def getPropertyByName(self, name):
        if name not in self.values:
            raise UnknownPropertyException(name, self)
        p = Property()
        p.Name, p.Handle, p.Type = name, -1, uno.getTypeByName(self.TYPES[name])
        return p

    def hasPropertyByName(self, name):
        return name in self.values


class ImportFilter(unohelper.Base, XFilter, XImporter, XInitialization, XServiceInfo):
    """Reads a document through jwconvert -t odt into the target Writer document."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.target = None
        self.process = None
        self.cancelled = False

    # XInitialization: the filter's configuration; nothing in it is needed.
    def initialize(self, args):
        pass

    # XImporter
    def setTargetDocument(self, document):
        self.target = document

    # XFilter
    def cancel(self):
        self.cancelled = True
        if self.process and self.process.poll() is None:
            self.process.kill()

    def filter(self, descriptor):
        d = _props(descriptor)
        name = _display_name(d)
        try:
            data = self._document_bytes(d)
            encoding = d.get("FilterOptions") or ""
            with tempfile.TemporaryDirectory(prefix="jwfilter-") as tmp:
                tools = self._tools(tmp)
                odt = os.path.join(tmp, "document.odt")
                failure = self._convert(tools, data, odt, encoding)
                kind, message = None, None
                if failure is not None and failure.startswith("read with suspect text"):
                    # Read whole, but its text holds bytes no character explains (a lost sector).
                    kind, message = WARNINGBOX, f"{name} was {failure}"
                elif failure is not None and not self.cancelled:
                    # Not read whole: salvage reads what the damage left, with a mark where text is lost.
                    salvaged = os.path.join(tmp, "salvaged.odt")
                    found = self._convert(tools, data, salvaged, encoding, salvage=True)
                    if os.path.exists(salvaged):
                        odt, kind, message = salvaged, WARNINGBOX, _damaged_message(name, failure, found)
                    elif os.path.exists(odt):
                        kind, message = WARNINGBOX, f"{name} was read only in part: {_reason_of(failure)}"
                    else:
                        self._tell(d, ERRORBOX, f"{name} cannot be opened: {failure}")
                        return False
                if self.cancelled:
                    return False
                self._read_odt(odt)
            if message is not None:
                self._tell(d, kind, message)
            self.target.setModified(False)
            return True
        except Exception as e:
            self._tell(d, ERRORBOX, f"{name} cannot be opened: {e}")
            return False

    def _tools(self, tmp):
        """jwconvert and the filter module carried by the extension; jwconvert copied
        into tmp when this user may not run it where it is."""
        provider = self.ctx.getValueByName("/singletons/com.sun.star.deployment.PackageInformationProvider")
        location = provider.getPackageLocation(EXTENSION_ID)
        root = uno.fileUrlToSystemPath(location) if location else os.path.dirname(os.path.abspath(__file__))
        convert = os.path.join(root, "bin", "jwconvert")
        module = os.path.join(root, "bin", "libjwfilter.so.0")
        for path in (convert, module):
            if not os.path.isfile(path):
                raise RuntimeError(f"the extension lacks {path}; reinstall jwfilter.oxt")
        # unopkg unpacks the extension without the files' modes.
        if not os.access(convert, os.X_OK):
            try:
                os.chmod(convert, 0o755)
            except OSError:
                pass
        if not os.access(convert, os.X_OK):
            # A shared installation that this user may not change: run a copy.
            copy = os.path.join(tmp, "jwconvert")
            shutil.copyfile(convert, copy)
            os.chmod(copy, 0o700)
            convert = copy
        return convert, module

    def _document_bytes(self, d):
        stream = d.get("InputStream")
        if stream is not None:
            return _read_all(stream)
        url = d.get("URL")
        if not url:
            raise RuntimeError("the document has neither a stream nor a URL")
        access = self.ctx.ServiceManager.createInstanceWithContext("com.sun.star.ucb.SimpleFileAccess", self.ctx)
        return _read_all(access.openFileRead(url))

    def _convert(self, tools, data, odt, encoding, salvage=False):
        """Runs jwconvert on the document's bytes; None when it converted the whole
        document, else its reason.

        The document goes on standard input: jwconvert reads a file it is given as
        the archive or disk image its first bytes may resemble, and standard input
        always as one document, which is what the detection claimed."""
        convert, module = tools
        args = [convert, "--module", module, "-t", "odt", "-o", odt, "--timeout", str(TIMEOUT)]
        if encoding:
            args += ["-e", encoding]
        if salvage:
            args.append("--salvage")
        args.append("-")
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        try:
            _, err = self.process.communicate(data)
        finally:
            code, self.process = self.process.returncode, None
        lines = [l for l in err.decode("utf-8", "replace").splitlines() if l.strip()]
        # A document converted with a complaint was not read whole; the complaint is the reason.
        if code == 0 and not lines:
            return None
        reason = lines[-1] if lines else f"jwconvert exited with status {code}"
        # jwconvert names standard input; the user knows the document by its own name.
        for prefix in ("jwconvert: standard input: ", "jwconvert: "):
            if reason.startswith(prefix):
                reason = reason[len(prefix):]
                break
        return reason

    def _loaded_alone(self, odt):
        """The ODT loaded on its own, as Writer opens it, in a document with no window."""
        model = self.ctx.ServiceManager.createInstanceWithContext("com.sun.star.text.TextDocument", self.ctx)
        model.load(_property_values(URL=uno.systemPathToFileUrl(odt), FilterName="writer8", Hidden=True,
                                    ReadOnly=True))
        return model

    def _read_odt(self, odt):
        """Reads the ODT package into the target with Writer's ODT import, part by part.

        The target was made as a new document, whose defaults (kerning, the default
        tab interval, ...) are those of Writer's new documents; a document opened
        from a file starts from other ones. Where the file says nothing, the target
        takes the values of the ODT opened on its own."""
        alone = self._loaded_alone(odt)
        try:
            _copy_properties(alone.createInstance("com.sun.star.text.Defaults"),
                             self.target.createInstance("com.sun.star.text.Defaults"))
            self._import_parts(odt)
            _copy_properties(alone.createInstance("com.sun.star.text.DocumentSettings"),
                             self.target.createInstance("com.sun.star.text.DocumentSettings"))
        finally:
            alone.close(True)

    def _import_parts(self, odt):
        smgr = self.ctx.ServiceManager
        info = _ImportInfo(uno.systemPathToFileUrl(odt))
        with zipfile.ZipFile(odt) as z:
            present = set(z.namelist())
            for part, service in ODT_PARTS:
                if part not in present:
                    continue
                info.setPropertyValue("StreamName", part)
                stream = smgr.createInstanceWithContext("com.sun.star.io.SequenceInputStream", self.ctx)
                stream.initialize((uno.ByteSequence(z.read(part)),))
                importer = smgr.createInstanceWithArgumentsAndContext(service, (info,), self.ctx)
                importer.setTargetDocument(self.target)
                source = InputSource()
                source.aInputStream = stream
                source.sSystemId = part
                importer.parseStream(source)

    def _tell(self, d, kind, message):
        """Names the problem: on standard error, and in a message box when there is a screen."""
        sys.stderr.write(f"jwfilter: {message}\n")
        sys.stderr.flush()
        if d.get("Hidden"):
            return
        try:
            if kind == ERRORBOX:
                desktop = self.ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", self.ctx)
                frame = desktop.getCurrentFrame()
                if frame is not None:
                    _message_box(self.ctx, frame.getContainerWindow(), kind, message)
            else:
                self.target.addDocumentEventListener(_ShowWhenViewed(self.ctx, self.target, kind, message))
        except Exception:
            pass

    def getImplementationName(self):
        return IMPORT

    def supportsService(self, name):
        return name in self.getSupportedServiceNames()

    def getSupportedServiceNames(self):
        return ("com.sun.star.document.ImportFilter",)


g_ImplementationHelper = unohelper.ImplementationHelper()
g_ImplementationHelper.addImplementation(Detection, DETECTION, ("com.sun.star.document.ExtendedTypeDetection",))
g_ImplementationHelper.addImplementation(ImportFilter, IMPORT, ("com.sun.star.document.ImportFilter",))
