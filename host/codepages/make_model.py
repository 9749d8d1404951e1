#!/usr/bin/env python3
"""Builds model.inc, the code-page model of -e auto, from Debian's language data.

For each language: letter-pair likelihoods (character bigrams over the language's
letters and a few classes of everything else), learnt from prose composed of the
training words of its word list or hunspell dictionary. For each DOS code page: what
each byte is, as glibc's iconv decodes it. For each language a code page can write:
the class of each byte. Words are split into training and held-out by a hash of the
word, so that the evaluation (bench/codepage_accuracy.py) composes its documents from
words the model never saw.

    python3 host/codepages/make_model.py > host/codepages/model.inc

The table is committed: builds need neither the dictionaries nor Python, and it is
the same everywhere (Windows and WebAssembly builds included).
"""
import collections
import glob
import math
import os
import random
import subprocess
import sys
import unicodedata
import zlib

CODE_PAGES = ["CP437", "CP850", "CP852", "CP855", "CP857", "CP860", "CP861", "CP862", "CP863",
              "CP865", "CP866", "CP869", "CP737", "CP1125"]

DICT = "/usr/share/dict/"
HUNSPELL = "/usr/share/hunspell/"
LICENSES = "/usr/share/common-licenses/"
# language: (kind, source, Debian package)
LANGUAGES = {
    "en": ("text", [LICENSES + n for n in ("GPL-3", "Apache-2.0", "GFDL-1.3", "MPL-2.0", "Artistic")]
           + sorted(glob.glob("/usr/share/doc/*/copyright"))[:400], "base-files"),
    "de": ("list", DICT + "ngerman", "wngerman"),
    "fr": ("list", DICT + "french", "wfrench"),
    "es": ("list", DICT + "spanish", "wspanish"),
    "it": ("list", DICT + "italian", "witalian"),
    "pt": ("list", DICT + "portuguese", "wportuguese"),
    "da": ("list", DICT + "danish", "wdanish"),
    "nb": ("list", DICT + "bokmaal", "wnorwegian"),
    "sv": ("list", DICT + "swedish", "wswedish"),
    "nl": ("list", DICT + "dutch", "wdutch"),
    "pl": ("list", DICT + "polish", "wpolish"),
    "cs": ("hunspell", "cs_CZ", "hunspell-cs"),
    "hu": ("hunspell", "hu_HU", "hunspell-hu"),
    "ru": ("hunspell", "ru_RU", "hunspell-ru"),
    "uk": ("hunspell", "uk_UA", "hunspell-uk"),
    "el": ("hunspell", "el_GR", "hunspell-el"),
    "tr": ("hunspell", "tr_TR", "hunspell-tr"),
    "he": ("hunspell", "he_IL", "hunspell-he"),
    "is": ("hunspell", "is_IS", "hunspell-is"),
}

NAMES = {"en": "English", "de": "German", "fr": "French", "es": "Spanish", "it": "Italian",
         "pt": "Portuguese", "da": "Danish", "nb": "Norwegian", "sv": "Swedish", "nl": "Dutch",
         "pl": "Polish", "cs": "Czech", "hu": "Hungarian", "ru": "Russian", "uk": "Ukrainian",
         "el": "Greek", "tr": "Turkish", "he": "Hebrew", "is": "Icelandic"}

# Classes of what is not a letter of the language; the letters follow them.
SPACE, DIGIT, PUNCT, BOX, SYMBOL, RARE, FOREIGN, INVALID = range(8)
CLASS_NAMES = ["space", "digit", "punctuation", "line graphics", "symbol of prose", "other symbol",
               "foreign letter", "no character"]
FIRST_LETTER = 8

HELD_OUT = 10          # one word in HELD_OUT is kept for the evaluation
MAX_WORDS = 120000     # training words used of a long list
TRAIN_CHARS = 3000000  # characters of composed prose per language
COVERAGE = 0.98        # share of a language's letters beyond ASCII a code page must hold to write it
SMOOTH = 0.05          # added to every pair's count
SCALE = 8              # costs are -ln P in units of 1/SCALE
MIN_LETTER = 2e-5      # a letter rarer than this in the language counts as foreign


def held_out(word):
    return zlib.crc32(word.encode("utf-8")) % HELD_OUT == 0


def read_words(lang):
    """Every word of the language's source, in the source's order, without duplicates."""
    kind, src, _ = LANGUAGES[lang]
    words = []
    if kind == "list":
        raw = open(src, "rb").read()
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            text = raw.decode("latin-1")  # the Norwegian lists
        words = [w.strip() for w in text.splitlines()]
    elif kind == "hunspell":
        aff = open(HUNSPELL + src + ".aff", "rb").read().decode("latin-1")
        enc = "utf-8"
        for line in aff.splitlines():
            if line.startswith("SET "):
                enc = line.split()[1].replace("ISO8859", "iso8859")
        with open(HUNSPELL + src + ".dic", "rb") as f:
            lines = f.read().decode(enc, "replace").splitlines()[1:]
        for line in lines:
            w = line.split("/")[0].split("\t")[0].split(" ")[0].strip()
            words.append(w)
    else:
        for path in src:
            with open(path, encoding="utf-8", errors="replace") as f:
                for token in f.read().split():
                    w = token.strip(".,;:!?()[]\"'`<>{}*-_/")
                    if w.isalpha() and w.isascii():
                        words.append(w.lower() if not w.isupper() else w)
    seen, out = set(), []
    for w in words:
        w = unicodedata.normalize("NFC", w)
        if not w or not any(ch.isalpha() for ch in w) or w in seen:
            continue
        if any(ord(ch) < 0x20 or ch == "\ufffd" for ch in w):
            continue
        seen.add(w)
        out.append(w)
    return out


def split_words(lang):
    """(training words, held-out words)."""
    words = read_words(lang)
    train = [w for w in words if not held_out(w)]
    test = [w for w in words if held_out(w)]
    if len(train) > MAX_WORDS:
        train = random.Random(lang).sample(train, MAX_WORDS)
    return train, test


FORM_CHARS = "═║╔╗╚╝╠╣╦╩╬─│┌┐└┘├┤┬┴┼░▒▓█▀▄"


# The symbols of prose, each with where it stands by a number.
SYMBOLS = [("°", "after"), ("%", "after"), ("½", "after"), ("¼", "after"), ("²", "after"),
           ("±", "before"), ("§", "before"), ("£", "before"), ("$", "before"), ("¢", "after")]


PROSE_SYMBOLS = {sym for sym, _ in SYMBOLS} | set("³¾©®¥¶·")


def number(rng):
    """A number as prose has it: mostly alone, now and then with a symbol (25°, ± 3, § 12, £5)."""
    n = str(rng.randint(1, 2000))
    if rng.random() < 0.4:
        sym, where = rng.choice(SYMBOLS)
        space = " " if rng.random() < 0.3 else ""
        n = n + space + sym if where == "after" else sym + space + n
    return n


def compose(words, rng, paragraphs, forms=0.0):
    """Prose-like paragraphs of words: sentences of 3 to 14 words, commas, numbers, and
    with probability forms a small form drawn in line graphics instead."""
    out = []
    for _ in range(paragraphs):
        if rng.random() < forms:
            width = rng.randint(12, 40)
            h, v = rng.choice([("═", "║"), ("─", "│")])
            lines = [rng.choice("╔┌") + h * width + rng.choice("╗┐")]
            for _ in range(rng.randint(1, 4)):
                label = " ".join(rng.choice(words) for _ in range(rng.randint(1, 3)))[:width - 2]
                lines.append(v + " " + label.ljust(width - 1) + v)
            lines.append(rng.choice("╚└") + h * width + rng.choice("╝┘"))
            if rng.random() < 0.3:
                lines.append(rng.choice("░▒▓█") * rng.randint(3, 30))
            out.append("\n".join(lines))
            continue
        sentences = []
        for _ in range(rng.randint(2, 6)):
            ws = []
            for i in range(rng.randint(3, 14)):
                w = rng.choice(words) if rng.random() > 0.03 else number(rng)
                if rng.random() < 0.07 and i > 0:
                    w += ","
                ws.append(w)
            s = " ".join(ws)
            s = s[0].upper() + s[1:] + rng.choice("....?!:")
            sentences.append(s)
        out.append(" ".join(sentences))
    return out


def char_class(ch, alphabet):
    """The class of one character for a language with these letters (lowercase)."""
    if ch in " \t\n\r\u00a0":
        return SPACE
    low = ch.lower()
    if len(low) != 1:
        low = low[0]
    if low in alphabet:
        return alphabet[low]
    if "0" <= ch <= "9":
        return DIGIT
    if ch == "\ufffd" or ord(ch) < 0x20 or ord(ch) == 0x7f:
        return INVALID
    if 0x2500 <= ord(ch) <= 0x25ff:
        return BOX
    cat = unicodedata.category(ch)
    if cat.startswith("L"):
        return FOREIGN
    if ch.isascii() or cat.startswith("P"):
        return PUNCT
    # The symbols prose has (25°, § 12, £5) apart from those of formulas and the rest (⌡, ≈, ƒ),
    # which one code page's byte may be where another has one of prose's.
    return SYMBOL if ch in PROSE_SYMBOLS else RARE


def decode_table(cp):
    """The 256 characters of a code page as glibc's iconv decodes it ("\ufffd" for a byte without one)."""
    data = b"".join(bytes([b]) + b"\n" for b in range(256) if b != 0x0A)
    out = subprocess.run(["iconv", "-c", "-f", cp, "-t", "UTF-8"], input=data, capture_output=True).stdout
    parts = out.decode("utf-8").split("\n")
    table, i = [], 0
    for b in range(256):
        if b == 0x0A:
            table.append("\n")
            continue
        piece = parts[i]
        i += 1
        table.append(piece[0] if len(piece) == 1 else "\ufffd")
    return table


def learn(lang, train):
    """The language's letters (lowercase -> class) and its pair costs."""
    rng = random.Random("train-" + lang)
    text = []
    size = 0
    while size < TRAIN_CHARS:
        for p in compose(train, rng, 20, forms=0.05):
            text.append(p)
            size += len(p) + 1
    prose = "\n".join(text)
    letters = collections.Counter(ch.lower() for ch in prose if ch.isalpha())
    total = sum(letters.values())
    kept = sorted(ch for ch, n in letters.items() if len(ch) == 1 and n / total >= MIN_LETTER)
    if all(unicodedata.name(ch, "").startswith("LATIN") for ch in kept if not ch.isascii()) and "a" in kept:
        kept = sorted(set(kept) | set("abcdefghijklmnopqrstuvwxyz"))
    alphabet = {ch: FIRST_LETTER + i for i, ch in enumerate(kept)}
    n = FIRST_LETTER + len(kept)
    counts = [[0] * n for _ in range(n)]
    prev = SPACE
    for ch in prose:
        c = char_class(ch, alphabet)
        counts[prev][c] += 1
        prev = c
    costs = []
    for a in range(n):
        row_total = sum(counts[a]) + SMOOTH * n
        row = []
        for b in range(n):
            p = (counts[a][b] + SMOOTH) / row_total
            row.append(min(255, round(-math.log(p) * SCALE)))
        costs.append(row)
    return alphabet, letters, costs


def c_string(data):
    return '"' + "".join("\\%03o" % b for b in data) + '"'


def main():
    tables = {cp: decode_table(cp) for cp in CODE_PAGES}
    langs = []
    for lang in LANGUAGES:
        train, _ = split_words(lang)
        alphabet, letters, costs = learn(lang, train)
        langs.append((lang, alphabet, letters, costs))
        print(f"{lang}: {len(train)} training words, {len(alphabet)} letters", file=sys.stderr)

    pairs = []
    for li, (lang, alphabet, letters, _) in enumerate(langs):
        for ci, cp in enumerate(CODE_PAGES):
            held = set(ch.lower() for ch in tables[cp] if len(ch.lower()) == 1)
            beyond = {ch: n for ch, n in letters.items() if not ch.isascii()}
            if not beyond:
                # A language of ASCII letters (English) is written in the Western code pages.
                if cp not in ("CP437", "CP850"):
                    continue
            elif sum(n for ch, n in beyond.items() if ch in held) / sum(beyond.values()) < COVERAGE:
                continue
            classes = bytes(char_class(tables[cp][b], alphabet) for b in range(256))
            pairs.append((li, ci, classes))

    w = sys.stdout.write
    w("// Generated by host/codepages/make_model.py from Debian's word lists and hunspell\n")
    w("// dictionaries (" + ", ".join(sorted({LANGUAGES[l][2] for l in LANGUAGES})) + "); do not edit.\n")
    w(f"// Pair costs are -ln P(next class | class) in units of 1/{SCALE}; classes 0 to {FIRST_LETTER - 1} are\n")
    w("// " + ", ".join(CLASS_NAMES) + "; the language's letters follow.\n")
    w(f"constexpr int kCostScale = {SCALE};\n")
    w(f"constexpr int kFirstLetter = {FIRST_LETTER};\n")
    w("constexpr ModelCodePage kCodePages[] = {\n")
    for cp in CODE_PAGES:
        points = ", ".join(str(ord(tables[cp][b])) for b in range(128, 256))
        w(f'    {{"{cp}", {{{points}}}}},\n')
    w("};\n")
    w("constexpr ModelLanguage kLanguages[] = {\n")
    for lang, alphabet, _, costs in langs:
        n = len(costs)
        flat = bytes(c for row in costs for c in row)
        letters = "".join(sorted(alphabet, key=alphabet.get))
        w(f'    {{"{lang}", "{NAMES[lang]}", {n}, "{letters}",\n     {c_string(flat)}}},\n')
    w("};\n")
    w("constexpr ModelPair kPairs[] = {\n")
    for li, ci, classes in pairs:
        w(f"    {{{li}, {ci}, {c_string(classes)}}},  // {langs[li][0]} {CODE_PAGES[ci]}\n")
    w("};\n")


if __name__ == "__main__":
    main()
