#!/usr/bin/env python3
"""Writes tests/Http/HpackVectors.inc: oracle rows for the HPACK tests.

- kHpackIntegerRows: RFC 7541 C.1, value, prefix bits and the encoded bytes
  (the bit diagrams, X read as 0).
- kHpackExampleBlocks: RFC 7541 C.2 to C.6, each block with its decoded
  header list, the dynamic table after it (newest first) and the table size.
  Blocks of one group (C.3, C.4, C.5, C.6) share one decoder table; C.5 and
  C.6 use a 256-byte table, the others 4096. Every C.2 example has a group of
  its own.
- kHpackRandomBlocks: random header lists that python3-hpack's Encoder
  (Huffman on) turned into blocks, in one sequence on one encoder, with the
  never-indexed flag of each field.

Usage: gen_hpack_vectors.py [rfc7541.txt] [output.inc]
"""
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_RFC = os.path.join(ROOT, "..", "shared", "standards", "rfc", "rfc7541.txt")
DEFAULT_OUT = os.path.join(ROOT, "tests", "Http", "HpackVectors.inc")


def clean_lines(text):
    out = []
    for line in text.split("\n"):
        line = line.replace("\f", "")
        if line.startswith("Peon & Ruellan") or line.startswith("RFC 7541 "):
            continue
        out.append(line.rstrip())
    return out


def c_string(data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    parts = []
    for b in data:
        if 0x20 <= b < 0x7F and chr(b) not in '"\\?':
            parts.append(chr(b))
        else:
            parts.append('\\x%02x""' % b)
    return '"' + "".join(parts) + '"'


def c_bytes(data):
    return "{" + ", ".join("0x%02x" % b for b in data) + "}"


def integer_rows(lines):
    rows = []
    i = 0
    while i < len(lines):
        m = re.match(r"^C\.1\.\d\.  Example \d: Encoding (\d+) (?:Using a (\d+)-Bit Prefix|Starting at an Octet Boundary)",
                     lines[i])
        if not m:
            i += 1
            continue
        value = int(m.group(1))
        prefix = int(m.group(2)) if m.group(2) else 8
        i += 1
        data = []
        while not lines[i].startswith("C."):
            r = re.match(r"^\s+\|((?: [X01] \|){8})", lines[i])
            if r:
                bits = r.group(1).replace("|", "").split()
                data.append(int("".join("0" if b == "X" else b for b in bits), 2))
            i += 1
        rows.append((value, prefix, bytes(data)))
    assert len(rows) == 3
    return rows


def parse_field(line):
    m = re.match(r"^(:?[a-z0-9-]+): ?(.*)$", line.strip())
    assert m, "field line: %r" % line
    return m.group(1), m.group(2)


def example_blocks(lines):
    heads = [(i, l) for i, l in enumerate(lines) if re.match(r"^C\.[2-6]\.\d\.  ", l)]
    blocks = []
    for k, (start, head) in enumerate(heads):
        end = heads[k + 1][0] if k + 1 < len(heads) else len(lines)
        body = lines[start:end]
        sec = head.split()[0].rstrip(".")
        # Hex dump of encoded data.
        j = body.index("   Hex dump of encoded data:") + 1
        data = b""
        while not body[j].startswith("   Decoding process:"):
            m = re.match(r"^   ((?:[0-9a-f]{2,4} ?)+)\s*\|", body[j])
            if m:
                data += bytes.fromhex(m.group(1).replace(" ", ""))
            j += 1
        # Dynamic table after decoding.
        table = []
        size = 0
        j = next(x for x, l in enumerate(body) if re.match(r"^   Dynamic [Tt]able \(after decoding\):", l))
        if body[j].endswith("empty."):
            pass
        else:
            j += 1
            while True:
                l = body[j]
                m = re.match(r"^   \[\s*(\d+)\] \(s =\s*(\d+)\) (.*)$", l)
                if m:
                    text = m.group(3)
                    while body[j + 1].startswith("                    "):
                        j += 1
                        text += " " + body[j].strip()
                    n, v = parse_field(text)
                    assert len(n) + len(v) + 32 == int(m.group(2)), "%s entry size" % sec
                    table.append((n, v))
                t = re.match(r"^\s+Table size:\s*(\d+)$", l)
                if t:
                    size = int(t.group(1))
                    break
                j += 1
        # Decoded header list.
        j = body.index("   Decoded header list:") + 1
        fields = []
        for l in body[j:]:
            if not l.strip():
                continue
            if not l.startswith("   "):
                break
            fields.append(parse_field(l))
        group = sec[:3] if sec[:3] != "C.2" else sec
        blocks.append((sec, group, data, fields, table, size))
    assert len(blocks) == 16, len(blocks)
    return blocks


def random_blocks():
    import hpack

    rng = random.Random(7541)
    names = ["accept", "accept-encoding", "accept-language", "cache-control", "content-type", "cookie",
             "user-agent", "x-request-id", "x-custom-%d", "etag", "vary", "server", "date", "set-cookie",
             "authorization", "location", "content-length", "referer", "if-none-match", "x-trace"]
    alphabet = "".join(chr(c) for c in range(0x20, 0x7F)) + "\t"
    enc = hpack.Encoder()
    dec = hpack.Decoder()
    out = []
    for n in range(40):
        headers = []
        if n % 2 == 0:
            headers.append((":method", rng.choice(["GET", "POST", "PUT", "DELETE"])))
            headers.append((":scheme", "https"))
            headers.append((":path", "/" + "".join(rng.choice("abcdefgh/?=&0123456789") for _ in range(rng.randrange(0, 40)))))
            headers.append((":authority", rng.choice(["example.com", "www.example.org", "h2.test:8443"])))
        else:
            headers.append((":status", str(rng.choice([200, 204, 301, 404, 500, 103]))))
        for _ in range(rng.randrange(0, 12)):
            name = rng.choice(names)
            if "%d" in name:
                name = name % rng.randrange(0, 5)
            if rng.random() < 0.3:
                value = rng.choice(["gzip, deflate", "no-cache", "text/html", "*/*", "0", ""])
            else:
                value = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 60)))
                value = value.strip(" \t")
            headers.append((name, value))
        tuples = []
        flags = []
        for name, value in headers:
            never = not name.startswith(":") and rng.random() < 0.15
            t = hpack.NeverIndexedHeaderTuple(name, value) if never else hpack.HeaderTuple(name, value)
            tuples.append(t)
            flags.append(never)
        data = enc.encode(tuples, huffman=True)
        # The never-indexed flag as python3-hpack's decoder reads it back (an
        # exact table match goes out indexed even for a sensitive tuple).
        decoded = dec.decode(data)
        assert [(h[0], h[1]) for h in decoded] == headers
        out.append((data, [(h[0], h[1], not h.indexable) for h in decoded]))
    return out


def main():
    rfc = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_RFC
    out = sys.argv[2] if len(sys.argv) > 2 else DEFAULT_OUT
    with open(rfc, encoding="ascii", errors="replace") as f:
        text = f.read()
    a = text.index("\nAppendix C.  Examples")
    lines = clean_lines(text[a:])
    ints = integer_rows(lines)
    blocks = example_blocks(lines)
    rand = random_blocks()

    w = []
    w.append("// Generated by tools/gen_hpack_vectors.py from RFC 7541 Appendix C and")
    w.append("// python3-hpack; do not edit.")
    w.append("// clang-format off")
    w.append("")
    w.append("struct HpackIntegerRow { uint32_t value; int prefixBits; const char* bytes; int length; };")
    w.append("static const HpackIntegerRow kHpackIntegerRows[] = {")
    for v, p, d in ints:
        w.append("    {%d, %d, %s, %d}," % (v, p, c_string(d), len(d)))
    w.append("};")
    w.append("")
    w.append("struct HpackVecField { const char* name; const char* value; bool neverIndexed; };")
    w.append("struct HpackExampleBlock {")
    w.append("  const char* section; const char* group; uint32_t tableSize;")
    w.append("  const char* block; int blockLength;")
    w.append("  const HpackVecField* fields; int fieldCount;")
    w.append("  const HpackVecField* table; int tableCount; uint32_t tableBytes;")
    w.append("};")
    for sec, group, data, fields, table, size in blocks:
        ident = sec.replace(".", "_")
        w.append("static const HpackVecField kFields_%s[] = {" % ident)
        for n, v in fields:
            never = sec == "C.2.3"
            w.append("    {%s, %s, %s}," % (c_string(n), c_string(v), "true" if never else "false"))
        w.append("};")
        w.append("static const HpackVecField kTable_%s[] = {" % ident)
        for n, v in table:
            w.append("    {%s, %s, false}," % (c_string(n), c_string(v)))
        if not table:
            w.append("    {nullptr, nullptr, false},")
        w.append("};")
    w.append("static const HpackExampleBlock kHpackExampleBlocks[] = {")
    for sec, group, data, fields, table, size in blocks:
        ident = sec.replace(".", "_")
        tsize = 256 if group in ("C.5", "C.6") else 4096
        w.append("    {%s, %s, %d, %s, %d, kFields_%s, %d, kTable_%s, %d, %d}," %
                 (c_string(sec), c_string(group), tsize, c_string(data), len(data), ident, len(fields), ident,
                  len(table), size))
    w.append("};")
    w.append("")
    w.append("struct HpackRandomBlock { const char* block; int blockLength; const HpackVecField* fields; int fieldCount; };")
    for k, (data, fields) in enumerate(rand):
        w.append("static const HpackVecField kRandomFields_%d[] = {" % k)
        for n, v, f in fields:
            w.append("    {%s, %s, %s}," % (c_string(n), c_string(v), "true" if f else "false"))
        w.append("};")
    w.append("static const HpackRandomBlock kHpackRandomBlocks[] = {")
    for k, (data, fields) in enumerate(rand):
        w.append("    {%s, %d, kRandomFields_%d, %d}," % (c_string(data), len(data), k, len(fields)))
    w.append("};")
    w.append("")
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(w))


if __name__ == "__main__":
    main()
