#!/usr/bin/env python3
"""Writes the Zstandard tables from the text of the format specification
(RFC 8878's zstd_compression_format.md):

  velmo/VClasses/Compress/VZstdTables.inc: the "Default Distributions" of
    literal lengths, match lengths and offsets with their accuracy logs, and
    the baseline and extra-bit tables of the "Literals length codes" and
    "Match length codes";
  tests/Compress/ZstdPredefinedTables.inc: "Appendix A - Decoding tables for
    predefined codes", the expected result of building the predefined
    decoding tables (for the table-building test).

Usage: gen_zstd_tables.py [zstd_compression_format.md]
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def between(text, start, end):
    i = text.index(start)
    j = text.index(end, i + len(start))
    return text[i:j]


def distribution(text, heading, name):
    sec = between(text, heading, "```\n\n")
    log = int(re.search(r"accuracy log of (\d+) bits", sec).group(1))
    m = re.search(r"short\s+%s\[(\d+)\]\s*=\s*\{([^}]*)\}" % re.escape(name), sec)
    count = int(m.group(1))
    values = [int(v) for v in re.findall(r"-?\d+", m.group(2))]
    if len(values) != count:
        sys.exit("%s: %d values, declared %d" % (name, len(values), count))
    total = sum(1 if v == -1 else v for v in values)
    if total != 1 << log:
        sys.exit("%s: probabilities add up to %d, not 2^%d" % (name, total, log))
    return values, log


def code_tables(text, heading, code_name, count):
    """Baseline and Number_of_Bits per code from the markdown tables."""
    sec = between(text, heading, "\n#####")
    base, bits = {}, {}
    rows = [r for r in sec.splitlines() if r.startswith("|")]
    k = 0
    while k < len(rows):
        cells = [c.strip() for c in rows[k].strip("|").split("|")]
        if cells[0] != "`%s`" % code_name:
            k += 1
            continue
        heads = cells[1:]
        body = {}
        j = k + 1
        while j < len(rows) and not rows[j].strip("|").split("|")[0].strip().startswith("`%s`" % code_name):
            c = [x.strip() for x in rows[j].strip("|").split("|")]
            if not set(c[0]) <= set("- "):
                body[c[0]] = c[1:]
            j += 1
        for col, h in enumerate(heads):
            r = re.fullmatch(r"(\d+)-(\d+)", h)
            codes = range(int(r.group(1)), int(r.group(2)) + 1) if r else [int(h)]
            for code in codes:
                if "`Baseline`" in body:
                    base[code] = int(body["`Baseline`"][col])
                else:
                    # "length: Code" or "value: Code + 3"
                    formula = next(v[col] for key, v in body.items() if key in ("length", "value"))
                    add = re.search(r"\+\s*(\d+)", formula)
                    base[code] = code + (int(add.group(1)) if add else 0)
                bits[code] = int(body["`Number_of_Bits`"][col])
        k = j
    if sorted(base) != list(range(count)):
        sys.exit("%s: codes %r" % (code_name, sorted(base)))
    return [base[c] for c in range(count)], [bits[c] for c in range(count)]


def appendix(text, heading):
    i = text.index(heading) + len(heading)
    j = text.find("\n#", i)
    sec = text[i:] if j < 0 else text[i:j]
    rows = []
    for line in sec.splitlines():
        m = re.match(r"^\|\s*(\d+)\s*\|\s*(\d+)\s*\|\s*(\d+)\s*\|\s*(\d+)\s*\|", line)
        if m:
            rows.append(tuple(int(x) for x in m.groups()))
    for i, r in enumerate(rows):
        if r[0] != i:
            sys.exit("%s: state %d out of order" % (heading, i))
    return rows


def arr(ctype, name, values, per_line=16):
    out = ["static const %s %s[%d] = {" % (ctype, name, len(values))]
    for k in range(0, len(values), per_line):
        out.append("  " + ", ".join(str(v) for v in values[k:k + per_line]) + ",")
    out.append("};")
    return "\n".join(out)


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        ROOT, "..", "shared", "standards", "zstd", "zstd_compression_format.md")
    text = open(src, encoding="utf-8").read()
    ll, ll_log = distribution(text, "##### Literals Length", "literalsLength_defaultDistribution")
    ml, ml_log = distribution(text, "##### Match Length", "matchLengths_defaultDistribution")
    of, of_log = distribution(text, "##### Offset Codes", "offsetCodes_defaultDistribution")
    if (len(ll), ll_log, len(ml), ml_log, len(of), of_log) != (36, 6, 53, 6, 29, 5):
        sys.exit("default distributions do not have the expected shapes")
    ll_base, ll_bits = code_tables(text, "##### Literals length codes", "Literals_Length_Code", 36)
    ml_base, ml_bits = code_tables(text, "##### Match length codes", "Match_Length_Code", 53)
    for name, base, bits, first in (("LL", ll_base, ll_bits, 0), ("ML", ml_base, ml_bits, 3)):
        if base[0] != first:
            sys.exit("%s code 0 baseline %d" % (name, base[0]))
        for c in range(len(base) - 1):
            if base[c] + (1 << bits[c]) != base[c + 1]:
                sys.exit("%s code %d does not meet code %d" % (name, c, c + 1))

    out = [
        "// Generated by tools/gen_zstd_tables.py from the Zstandard format",
        "// specification (RFC 8878); do not edit.",
        "",
        "// \"Default Distributions\": normalised counts (-1: \"less than 1\").",
        arr("int16_t", "kZstdDefaultLiteralLengths", ll),
        "static const int kZstdDefaultLiteralLengthsLog = %d;" % ll_log,
        arr("int16_t", "kZstdDefaultMatchLengths", ml),
        "static const int kZstdDefaultMatchLengthsLog = %d;" % ml_log,
        arr("int16_t", "kZstdDefaultOffsets", of),
        "static const int kZstdDefaultOffsetsLog = %d;" % of_log,
        "",
        "// \"Literals length codes\" and \"Match length codes\": baseline, extra bits.",
        arr("uint32_t", "kZstdLiteralLengthBase", ll_base, 12),
        arr("uint8_t", "kZstdLiteralLengthBits", ll_bits, 18),
        arr("uint32_t", "kZstdMatchLengthBase", ml_base, 12),
        arr("uint8_t", "kZstdMatchLengthBits", ml_bits, 18),
        "",
    ]
    with open(os.path.join(ROOT, "velmo", "VClasses", "Compress", "VZstdTables.inc"), "w", newline="\n") as f:
        f.write("\n".join(out))

    tests = ["// Generated by tools/gen_zstd_tables.py from Appendix A of the Zstandard",
             "// format specification: {symbol, Number_Of_Bits, Base} per state.", ""]
    for heading, name in (("#### Literal Length Code:", "kAppendixLiteralLengths"),
                          ("#### Match Length Code:", "kAppendixMatchLengths"),
                          ("#### Offset Code:", "kAppendixOffsets")):
        rows = appendix(text, heading)
        tests.append("static const uint16_t %s[%d][3] = {" % (name, len(rows)))
        for r in rows:
            tests.append("  {%d, %d, %d}," % (r[1], r[2], r[3]))
        tests.append("};")
    with open(os.path.join(ROOT, "tests", "Compress", "ZstdPredefinedTables.inc"), "w", newline="\n") as f:
        f.write("\n".join(tests) + "\n")


if __name__ == "__main__":
    main()
