"""Documents the writer makes for the desktop tests: the sample in every format
version and header layout, and damaged documents of every damage kind."""
import json

from conftest import ROOT, run

BLOCK_MAGIC = bytes.fromhex("5afef00d")


def _description(version, **layout):
    d = json.loads((ROOT / "samples" / "sample.json").read_text())
    d["version"] = version
    if version == 0:  # no font table
        d.pop("fonts", None)
        d["defaultFont"] = 0
        for p in d["paragraphs"]:
            for r in p.get("content", ()):
                r.pop("font", None)
    d.update(layout)
    return d


def layouts():
    """(name, version, layout fields) of every header layout the writer makes."""
    out = [("v0", 0, {})]
    for v in range(1, 9):
        out.append((f"v{v}", v, {}))
        out.append((f"v{v}-ext", v, {"extension": True}))
        if v >= 2:
            out.append((f"v{v}-ext-filler", v, {"extension": True, "extLength": 100 + v, "preMagic": 700 * v}))
    out.append(("v2-ext-short", 2, {"extension": True, "extLength": -24, "preMagic": 3}))
    out.append(("v8-ext-long-filler", 8, {"extension": True, "extLength": 32767, "preMagic": 65535}))
    return out


def make(jwmake, folder, name, version, layout, damage=None, suffix=".jw"):
    desc = folder / f"{name}.json"
    desc.write_text(json.dumps(_description(version, **layout)))
    out = folder / f"{name}{suffix}"
    args = [jwmake, desc, "-o", out, "--force"]
    if damage:
        args += ["--damage", damage]
    run(*args)
    return out


def every_version(jwmake, folder):
    """{name: (path, version)} of the sample in every header layout."""
    return {name: (make(jwmake, folder, name, v, lay), v) for name, v, lay in layouts()}


def first_block(data):
    """Offset of the first block header's magic (the writer's filler never holds a whole one)."""
    return data.find(BLOCK_MAGIC, 12)


def damaged(jwmake, folder):
    """{name: (path, header_intact)} of damaged documents: every damage kind on a
    few layouts, and cuts through the header. header_intact is False for those
    whose header the damage broke (cut before the end of the first block's magic,
    or that magic wrong)."""
    out = {}
    for base, v, lay in (("v0", 0, {}), ("v2", 2, {}), ("v8-ext", 8, {"extension": True}),
                         ("v5-ext-filler", 5, {"extension": True, "extLength": 40, "preMagic": 900})):
        whole = make(jwmake, folder, f"whole-{base}", v, lay).read_bytes()
        at = first_block(whole)
        cuts = sorted({0, 8, 9, 11, 12, 22, 100, at - 1, at, at + 3, at + 4, at + 20, len(whole) // 2})
        for cut in cuts:
            name = f"{base}-cut{cut}"
            out[name] = (make(jwmake, folder, name, v, lay, f"truncate,at={cut}"), cut >= at + 4)
        kinds = {"wrong-magic,block=0": False, "wrong-magic,block=2": True,
                 "link-elsewhere,block=1,at=5": True, "link-cycle,block=3,target=1": True,
                 "missing-block,block=0": True, "missing-block,block=3": True,
                 "index-missing-block,block=0": True, "token-count-too-large,block=0,at=2": True}
        for kind, intact in kinds.items():
            name = f"{base}-{kind.replace(',', '-').replace('=', '')}"
            # A header with a sized extension area is searched for the first block,
            # and the search finds the next block's magic.
            if kind == "wrong-magic,block=0" and lay.get("extension") and v >= 2:
                intact = True
            out[name] = (make(jwmake, folder, name, v, lay, kind), intact)
    return out
