"""A box of files as they come off an archive's DOS disks, for the migration
tests: the writer's documents under 8.3 names in capitals, with `.JW`, `.DOC`,
`.BAK`, `.LTR` or no extension, names in CP437 bytes (0x80 to 0xFF), stems that
clash (also in case only), a duplicate, damaged documents of every kind the
writer makes, text files, a binary file and an empty `.JW`.

make_box(folder) builds it and returns what it holds: {path bytes relative to
the box: kind}, where kind is "document", "damaged", "not-a-document" or
"empty"."""
import os
import shutil

from conftest import tool, run

# Good documents by the name each gets (bytes: CP437 names are not UTF-8).
DOCUMENTS = [
    b"LETTER.JW", b"LETTER.BAK", b"LETTER",            # one stem, three outputs
    b"BR\x81CKE.JW", b"M\x84RZ\xe1.DOC",                 # BRÜCKE, MÄRZß in CP437
    b"DISK1/MEMO.LTR", b"DISK1/Memo.ltr",               # a clash in case only
    b"DISK1/\x9aBER.JW", b"DISK1/NOTES/TODO.JW",
    b"DISK2/REPORT.DOC", b"DISK2/REPORT.JW",
]
DUPLICATE = (b"LETTER.JW", b"DISK2/LETTER.JW")           # the same bytes twice
OTHERS = {
    b"README.TXT": b"Box 17, disks 1 and 2, from the estate of J. Okafor.\r\n",
    b"DISK1/PHOTO.PCX": bytes(range(256)) * 4,
    b"DISK2/SUB/READ.ME": b"Nothing to see.\r\n",
}
EMPTY = [b"EMPTY.JW"]


def make_box(folder):
    """Builds the box in folder (a pathlib.Path); {relative path bytes: kind}."""
    scratch = folder.parent / (folder.name + "-parts")
    run(tool("jwpy-testdocs"), "good", scratch / "good", len(DOCUMENTS))
    run(tool("jwpy-testdocs"), "damaged", scratch / "damaged")
    root = os.fsencode(folder)
    kinds = {}

    def put(rel, data):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    good = sorted((scratch / "good").iterdir())
    for rel, src in zip(DOCUMENTS, good):
        put(rel, src.read_bytes())
        kinds[rel] = "document"
    put(DUPLICATE[1], open(os.path.join(root, DUPLICATE[0]), "rb").read())
    kinds[DUPLICATE[1]] = "document"
    for src in sorted((scratch / "damaged").iterdir()):
        rel = b"DAMAGED/" + os.fsencode(src.stem.upper()[:8]) + b".JW"
        put(rel, src.read_bytes())
        kinds[rel] = "damaged"
    for rel, data in OTHERS.items():
        put(rel, data)
        kinds[rel] = "not-a-document"
    for rel in EMPTY:
        put(rel, b"")
        kinds[rel] = "empty"
    shutil.rmtree(scratch)
    return kinds


def files_under(folder):
    """The relative paths (bytes) of every file under folder."""
    root = os.fsencode(folder)
    out = set()
    for d, _, files in os.walk(root):
        for f in files:
            out.add(os.path.relpath(os.path.join(d, f), root))
    return out
