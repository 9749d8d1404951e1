"""Preservation packages: a batch's run as a BagIt bag (RFC 8493, version 1.0).

    BAG/bagit.txt                 the declaration
    BAG/bag-info.txt              who made it and when, Payload-Oxum
    BAG/manifest-sha256.txt       every payload file's SHA-256
    BAG/tagmanifest-sha256.txt    the SHA-256 of the three tag files above
    BAG/data/originals/ROOT/...   every file found, under the name of the folder it was found in
    BAG/data/outputs/...          every output, as under OUT
    BAG/data/manifest.jsonl       the batch's manifest
    BAG/data/inventory.json, .csv the inventory of the inputs

A bag's tag files are UTF-8, so a name that is not (a DOS name in CP437 bytes)
takes its %XX form in the bag (BR\\x81CKE.JW is data/originals/BOX/BR%81CKE.JW),
as the manifest's input_bytes and output_bytes give it; the manifest maps every
bag name back to the exact bytes. The bag is made beside its place and renamed
into it when whole, so a bag that is there is complete.
"""
from __future__ import annotations

import hashlib
import os
import shutil
import time
import uuid
from typing import Dict, Iterable, List

from . import _names
from ._inputs import Doc

BAGIT_VERSION = "1.0"


def _bag_name(rel: str) -> str:
    """rel with each part that is not UTF-8 in its %XX form (UTF-8 parts as they are)."""
    return "/".join(_names.exact(p) or p for p in rel.split("/"))


def _manifest_path(rel: str) -> str:
    """A path as a manifest line gives it: %, CR and LF as %25, %0D and %0A."""
    return rel.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")


def _sha256(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def _copy(src: str, dest: str) -> None:
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copy2(src, dest)


def _root_names(docs: Iterable[Doc]) -> Dict[str, str]:
    """Each root's folder in data/originals: its own name, ~2, ~3 ... for roots of one name."""
    names: Dict[str, str] = {}
    taken = set()
    for d in docs:
        if d.root in names:
            continue
        base = _bag_name(os.path.basename(d.root.rstrip("/")) or "root")
        name, n = base, 1
        while name in taken:
            n += 1
            name = f"{base}~{n}"
        taken.add(name)
        names[d.root] = name
    return names


def write_bag(bag: str, docs: List[Doc], entries: Iterable[dict], out: str, manifest: str,
              inventory: Dict[str, bytes], agent: str) -> None:
    """Writes the bag at bag (which must not exist) for the files docs found and the manifest's
    entries (outputs under out)."""
    tmp = os.path.join(os.path.dirname(os.path.abspath(bag)), f".{os.path.basename(bag)}.jwbatch-{uuid.uuid4().hex[:12]}")
    data = os.path.join(tmp, "data")
    try:
        roots = _root_names(docs)
        copied = set()
        for d in docs:
            # An archive's or image's members come from the one original on disk.
            src, rel = d.origin if d.origin is not None else (d.path, d.rel)
            if src is None or src in copied or not os.path.isfile(src):
                continue
            copied.add(src)
            _copy(src, os.path.join(data, "originals", roots[d.root], _bag_name(rel)))
        for e in entries:
            rel = _names.from_fields(e, "output")
            if rel and os.path.isfile(os.path.join(out, rel)):
                _copy(os.path.join(out, rel), os.path.join(data, "outputs", _bag_name(rel)))
        _copy(manifest, os.path.join(data, os.path.basename(manifest)))
        for name, text in inventory.items():
            with open(os.path.join(data, name), "wb") as f:
                f.write(text)
        lines, octets, count = [], 0, 0
        for folder, dirs, files in os.walk(data):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, tmp).replace(os.sep, "/")
                lines.append(f"{_sha256(path)}  {_manifest_path(rel)}\n")
                octets += os.path.getsize(path)
                count += 1
        tags = {
            "bagit.txt": f"BagIt-Version: {BAGIT_VERSION}\nTag-File-Character-Encoding: UTF-8\n",
            "bag-info.txt": (f"Bag-Software-Agent: {agent}\n"
                             f"Bagging-Date: {time.strftime('%Y-%m-%d')}\n"
                             f"Payload-Oxum: {octets}.{count}\n"
                             "External-Description: Original files of a migration with their converted copies, "
                             "the manifest of the conversion and an inventory of the originals\n"),
            "manifest-sha256.txt": "".join(lines),
        }
        for name, text in tags.items():
            with open(os.path.join(tmp, name), "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
        with open(os.path.join(tmp, "tagmanifest-sha256.txt"), "w", encoding="utf-8", newline="\n") as f:
            for name in tags:
                f.write(f"{_sha256(os.path.join(tmp, name))}  {name}\n")
        os.rename(tmp, bag)
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
