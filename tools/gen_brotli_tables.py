#!/usr/bin/env python3
"""Writes velmo/VClasses/Compress/VBrotliTables.inc from the text of RFC 7932.

Every number comes from the RFC: the static dictionary (Appendix A), NDBITS
and the DOFFSET recursion (section 8), the 121 word transforms (Appendix B,
serialised as the RFC's check-value form), the context lookup tables Lut0,
Lut1 and Lut2 (section 7.1), the insert-length, copy-length and block-count
code tables (sections 5 and 6), the insert-and-copy cell grid (section 5),
the code-length code order and the fixed code that reads its lengths
(section 3.5). The script checks the lengths and CRC-32 values the RFC gives
and refuses to write anything that does not match.

Usage: gen_brotli_tables.py [rfc7932.txt] [output.inc]
"""
import ast
import os
import re
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def page_lines(text):
    """The RFC's lines without page footers and headers."""
    out = []
    for line in text.splitlines():
        if re.match(r"^Alakuijala & Szabadka\s", line) or re.match(r"^RFC 7932\s", line):
            continue
        if line.startswith("\f"):
            line = line.lstrip("\f")
        out.append(line)
    return out


def section(lines, start, end):
    i = next(k for k, l in enumerate(lines) if l.startswith(start))
    j = next(k for k in range(i + 1, len(lines)) if lines[k].startswith(end))
    return lines[i:j]


def numbers_after(lines, name):
    """The comma list that follows 'name :=' up to the first blank line."""
    i = next(k for k, l in enumerate(lines) if re.match(r"^\s+%s\s*:=" % re.escape(name), l))
    body = lines[i].split(":=", 1)[1]
    k = i + 1
    while k < len(lines) and lines[k].strip():
        body += lines[k]
        k += 1
    return [int(x) for x in re.findall(r"-?\d+", body)]


def check(name, data, length, crc):
    got = zlib.crc32(bytes(data)) & 0xFFFFFFFF
    if len(data) != length or got != crc:
        sys.exit("%s: %d bytes, CRC-32 0x%08x; the RFC says %d bytes, 0x%08x" % (name, len(data), got, length, crc))


def code_table(lines, title_line_pred, count):
    """Reads a three-column 'Code Bits Lengths' table into (base, extra) rows."""
    rows = {}
    for l in lines:
        for code, bits, lo in re.findall(r"(\d+)\s+(\d+)\s+(\d+)(?:(?:\.\.|,)\d+)?", l):
            rows[int(code)] = (int(lo), int(bits))
    if sorted(rows) != list(range(count)):
        sys.exit("table of %d codes incomplete: %r" % (count, sorted(rows)))
    return [rows[c] for c in range(count)]


def table_block(lines, header):
    """Lines of the table that follows the text line starting with header."""
    i = next(k for k, l in enumerate(lines) if header in l)
    k = next(k for k in range(i, len(lines)) if re.match(r"^\s+----", lines[k]))
    out = []
    k += 1
    while k < len(lines) and (lines[k].strip() or not out):
        if lines[k].strip():
            out.append(lines[k])
        k += 1
    return out


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "..", "shared", "standards", "rfc", "rfc7932.txt")
    dst = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "velmo", "VClasses", "Compress", "VBrotliTables.inc")
    lines = page_lines(open(src, encoding="utf-8").read())

    # Appendix A: the dictionary in hexadecimal lines of 32 bytes.
    app_a = section(lines, "Appendix A.", "Appendix B.")
    hexdata = "".join(l.strip() for l in app_a if re.match(r"^\s+[0-9a-f]{2,64}\s*$", l))
    dictionary = bytes.fromhex(hexdata)
    check("dictionary", dictionary, 122784, 0x5136CB04)
    ndbits = numbers_after(app_a, "NDBITS")
    if len(ndbits) != 25:
        sys.exit("NDBITS: %d values" % len(ndbits))
    # Section 8: DOFFSET[length + 1] = DOFFSET[length] + length * NWORDS[length].
    doffset = [0] * 25
    for length in range(24):
        nwords = (1 << ndbits[length]) if length >= 4 else 0
        doffset[length + 1] = doffset[length] + length * nwords
    if doffset[24] + 24 * (1 << ndbits[24]) != len(dictionary):
        sys.exit("DICTSIZE does not match the dictionary")

    # Appendix B: the transforms, in the RFC's serialisation.
    kinds = {"Identity": 0, "FermentFirst": 1, "FermentAll": 2}
    for k in range(1, 10):
        kinds["OmitFirst%d" % k] = 2 + k
        kinds["OmitLast%d" % k] = 11 + k
    app_b = section(lines, "Appendix B.", "Appendix C.")
    transforms = {}
    for l in app_b:
        m = re.match(r'^\s+(\d+)\s+("(?:[^"\\]|\\.)*")\s+(\w+)\s+("(?:[^"\\]|\\.)*")\s*$', l)
        if m:
            prefix = ast.literal_eval("b" + m.group(2))
            suffix = ast.literal_eval("b" + m.group(4))
            transforms[int(m.group(1))] = (prefix, kinds[m.group(3)], suffix)
    if sorted(transforms) != list(range(121)):
        sys.exit("transforms: found ids %r" % sorted(transforms))
    serial = bytearray()
    prefix_off, suffix_off, kind = [], [], []
    for t in range(121):
        p, k, s = transforms[t]
        prefix_off.append(len(serial))
        serial += p + b"\0"
        kind.append(k)
        serial.append(k)
        suffix_off.append(len(serial))
        serial += s + b"\0"
    check("transforms", serial, 648, 0x3D965F81)

    # Section 7.1: the context lookup tables.
    sec7 = section(lines, "7.1.", "7.2.")
    luts = {}
    for name, crc in (("Lut0", 0x8E91EFB7), ("Lut1", 0xD01A32F4), ("Lut2", 0x0DD7A0D6)):
        luts[name] = numbers_after(sec7, name)
        check(name, luts[name], 256, crc)

    # Sections 5 and 6: insert-length, copy-length and block-count codes.
    sec5 = section(lines, "5.  Encoding of Literal", "6.  Encoding of Block")
    insert = code_table(table_block(sec5, "insert length code alphabet, along"), None, 24)
    copy = code_table(table_block(sec5, "copy length code alphabet, along"), None, 24)
    sec6 = section(lines, "6.  Encoding of Block", "7.  Context Modeling")
    block = code_table(table_block(sec6, "block count code alphabet along"), None, 26)
    # The lengths of one code run to the base of the next.
    for name, rows in (("insert", insert), ("copy", copy), ("block", block)):
        for c in range(len(rows) - 1):
            if rows[c][0] + (1 << rows[c][1]) != rows[c + 1][0]:
                sys.exit("%s code %d does not meet code %d" % (name, c, c + 1))

    # Section 5: the grid that maps insert-and-copy codes 0..703 to the
    # insert-code and copy-code ranges, one cell of 64 codes each.
    cells = {}
    row_insert = None
    for l in sec5:
        m = re.match(r"^\s+(\d+)\.\.(\d+)\s+\|(.*)$", l)
        if not m:
            continue
        row_insert = int(m.group(1))
        for col, cell in enumerate(m.group(3).split("|")):
            r = re.search(r"(\d+)\.\.(\d+)", cell)
            if r:
                lo = int(r.group(1))
                cells[lo // 64] = (row_insert, col * 8)
    if sorted(cells) != list(range(11)):
        sys.exit("insert-and-copy grid: cells %r" % sorted(cells))

    # Section 3.5: order of the code-length code lengths and their fixed code.
    sec35 = section(lines, "3.5.", "4.  Encoding of Distances")
    order_text = " ".join(sec35)
    m = re.search(r"in the order:\s*([\d,\s]+)\.", order_text)
    order = [int(x) for x in re.findall(r"\d+", m.group(1))]
    if sorted(order) != list(range(18)):
        sys.exit("code-length order: %r" % order)
    fixed = {}
    i = next(k for k, l in enumerate(sec35) if re.match(r"^\s+Symbol\s+Code\s*$", l))
    for l in sec35[i + 2:]:
        mm = re.match(r"^\s+(\d)\s+([01]+)\s*$", l)
        if not mm:
            if fixed:
                break
            continue
        fixed[int(mm.group(1))] = mm.group(2)
    # The code is shown as it appears in the stream, read right to left: a
    # 4-bit peek (first bit read = bit 0) selects the symbol and its length.
    peek = [None] * 16
    for sym, code in fixed.items():
        bits = code[::-1]  # first bit read first
        n = len(bits)
        for v in range(16):
            if all(((v >> b) & 1) == int(bits[b]) for b in range(n)):
                if peek[v] is not None:
                    sys.exit("fixed code is not a prefix code")
                peek[v] = (sym, n)
    if None in peek or sorted(fixed) != list(range(6)):
        sys.exit("fixed code-length code incomplete")

    def arr(ctype, name, values, per_line=16):
        out = ["static const %s %s[%d] = {" % (ctype, name, len(values))]
        for k in range(0, len(values), per_line):
            out.append("  " + ", ".join(str(v) for v in values[k:k + per_line]) + ",")
        out.append("};")
        return "\n".join(out)

    parts = [
        "// Generated by tools/gen_brotli_tables.py from RFC 7932; do not edit.",
        "// Checked at generation: dictionary 122784 bytes CRC-32 0x5136cb04,",
        "// transforms 648 bytes CRC-32 0x3d965f81, Lut0/1/2 CRC-32 0x8e91efb7,",
        "// 0xd01a32f4, 0x0dd7a0d6 (Appendix C's CRC-32).",
        "",
        "// Appendix A: the static dictionary.",
        arr("uint8_t", "kBrotliDictionary", list(dictionary), 24),
        "",
        "// Section 8: NDBITS and DOFFSET per word length 0..24.",
        arr("uint8_t", "kBrotliNdBits", ndbits, 25),
        arr("uint32_t", "kBrotliDOffset", doffset, 13),
        "",
        "// Appendix B: prefix NUL kind suffix NUL per transform; kinds 0 Identity,",
        "// 1 FermentFirst, 2 FermentAll, 3..11 OmitFirst1..9, 12..20 OmitLast1..9.",
        arr("uint8_t", "kBrotliTransformData", list(serial), 24),
        arr("uint16_t", "kBrotliTransformPrefix", prefix_off),
        arr("uint8_t", "kBrotliTransformKind", kind),
        arr("uint16_t", "kBrotliTransformSuffix", suffix_off),
        "",
        "// Section 7.1: context lookup tables.",
        arr("uint8_t", "kBrotliLut0", luts["Lut0"]),
        arr("uint8_t", "kBrotliLut1", luts["Lut1"]),
        arr("uint8_t", "kBrotliLut2", luts["Lut2"]),
        "",
        "// Section 5: insert-length and copy-length codes (base, extra bits).",
        arr("uint32_t", "kBrotliInsertBase", [r[0] for r in insert], 12),
        arr("uint8_t", "kBrotliInsertExtra", [r[1] for r in insert], 24),
        arr("uint32_t", "kBrotliCopyBase", [r[0] for r in copy], 12),
        arr("uint8_t", "kBrotliCopyExtra", [r[1] for r in copy], 24),
        "// Section 5: first insert code and first copy code of each 64-code cell.",
        arr("uint8_t", "kBrotliCellInsert", [cells[c][0] for c in range(11)], 11),
        arr("uint8_t", "kBrotliCellCopy", [cells[c][1] for c in range(11)], 11),
        "",
        "// Section 6: block-count codes (base, extra bits).",
        arr("uint32_t", "kBrotliBlockBase", [r[0] for r in block], 13),
        arr("uint8_t", "kBrotliBlockExtra", [r[1] for r in block], 26),
        "",
        "// Section 3.5: order of the code-length code lengths, and the fixed code",
        "// that reads them, indexed by the next four bits (symbol, bits used).",
        arr("uint8_t", "kBrotliCodeLengthOrder", order, 18),
        arr("uint8_t", "kBrotliCodeLengthPeekSymbol", [p[0] for p in peek]),
        arr("uint8_t", "kBrotliCodeLengthPeekBits", [p[1] for p in peek]),
        "",
    ]
    with open(dst, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()
