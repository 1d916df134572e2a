#!/usr/bin/env python3
"""Writes the pinyin reading table of the program from Unicode's Unihan_Readings (plain text,
.bz2 or the Unihan .zip): every Mandarin reading of every character that kMandarin,
kHanyuPinyin or kXHC1983 gives, without tone marks. A reading with u-umlaut is kept twice,
with 'v' (as typed on a keyboard) and with 'u'.

usage: makepinyin.py UNIHAN OUT.cpp"""
import bz2
import io
import sys
import unicodedata
import zipfile


def open_readings(path):
    if path.endswith(".bz2"):
        return io.TextIOWrapper(bz2.open(path, "rb"), encoding="utf-8")
    if path.endswith(".zip"):
        z = zipfile.ZipFile(path)
        return io.TextIOWrapper(z.open("Unihan_Readings.txt"), encoding="utf-8")
    return open(path, encoding="utf-8")


def toneless(reading):
    """The forms of one reading as typed: ascii letters only."""
    d = unicodedata.normalize("NFD", reading.strip().lower())
    d = d.replace("u\u0308", "v")
    base = "".join(c for c in d if not unicodedata.combining(c))
    forms = []
    for f in (base, base.replace("v", "u")):
        if f and f.isascii() and f.isalpha() and f not in forms:
            forms.append(f)
    return forms


def readings_of(field, value):
    out = []
    for item in value.split():
        if field in ("kHanyuPinyin", "kXHC1983"):
            if ":" not in item:
                continue
            item = item.split(":", 1)[1]
        for r in item.split(","):
            out.extend(toneless(r.lstrip("*")))
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    chars = {}
    with open_readings(sys.argv[1]) as f:
        for line in f:
            if not line.startswith("U+"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 3 or parts[1] not in ("kMandarin", "kHanyuPinyin", "kXHC1983"):
                continue
            code = int(parts[0][2:], 16)
            have = chars.setdefault(code, [])
            for r in readings_of(parts[1], parts[2]):
                if r not in have:
                    have.append(r)
    syllables = sorted({r for rs in chars.values() for r in rs})
    index = {s: i for i, s in enumerate(syllables)}
    codes = sorted(c for c, rs in chars.items() if rs)
    if len(codes) < 20000 or len(syllables) > 65535:
        sys.exit("makepinyin.py: %s does not look like Unihan_Readings" % sys.argv[1])

    out = []
    out.append("// Made by makepinyin.py from Unihan_Readings at build time.\n")
    out.append('#include "search/pinyin.h"\n\nnamespace pinyin {\nnamespace table {\n\n')
    out.append("const char syllableText[] =\n")
    for i in range(0, len(syllables), 16):
        out.append('    "%s"\n' % "".join(x + "\\0" for x in syllables[i:i + 16]))
    out.append(";\n")
    starts, pos = [], 0
    for s in syllables:
        starts.append(pos)
        pos += len(s) + 1
    def array(ctype, name, values, per=16):
        out.append("const %s %s[] = {\n" % (ctype, name))
        for i in range(0, len(values), per):
            out.append("    " + ",".join(str(v) for v in values[i:i + per]) + ",\n")
        out.append("};\n")
    array("quint16", "syllableStart", starts)
    out.append("const int syllableCount = %d;\n" % len(syllables))
    array("char32_t", "codes", codes)
    out.append("const int codeCount = %d;\n" % len(codes))
    rstart, flat = [], []
    for c in codes:
        rstart.append(len(flat))
        flat.extend(index[r] for r in chars[c])
    rstart.append(len(flat))
    array("quint32", "readingStart", rstart)
    array("quint16", "readings", flat)
    out.append("\n} // namespace table\n} // namespace pinyin\n")
    tmp = sys.argv[2] + ".part"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("".join(out))
    import os
    os.replace(tmp, sys.argv[2])


if __name__ == "__main__":
    main()
