#!/usr/bin/env python3
"""Content-coding fixtures: Brotli, Zstandard, gzip, zlib and raw DEFLATE
streams made by the reference tools, with the SHA-256 of what each must
decode to, in tests/Compress/codings/ (committed; the Windows build has no
tools to make them).

  gen_content_coding_fixtures.py --write   regenerates tests/Compress/codings/
  gen_content_coding_fixtures.py OUT.txt   (the build's call) lists the
                                           committed fixtures into OUT.txt

Needs, for --write: brotli and zstd (Debian's CLIs), python3-brotli, and
../shared/standards/zstd/decompressor_errata.md for its example frames.

MANIFEST.txt has one line per stream: file name, then the SHA-256 of the
decoded bytes and their length, or FAIL for a stream every decoder of ours
must refuse.
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUT = os.path.join(ROOT, "tests", "Compress", "codings")
ERRATA = os.path.join(ROOT, "..", "shared", "standards", "zstd", "decompressor_errata.md")


def inputs():
    """The plain inputs: text, binary and repetitive, plus the tiny ones."""
    text = b""
    for name in ("GPL-3", "Apache-2.0"):
        with open(os.path.join("/usr/share/common-licenses", name), "rb") as f:
            text += f.read()
    text = text[:65536]
    # Binary: a counter-mode SHA-256 stream (incompressible) and a table of
    # slowly changing signed 16-bit samples (what Brotli's signed context
    # mode is for).
    noise = b"".join(hashlib.sha256(b"fixture-%d" % i).digest() for i in range(512))
    samples = b"".join(struct.pack("<h", int(3000 * ((i % 97) - 48) / 48) + (i % 7)) for i in range(12000))
    binary = noise + samples
    repetitive = (b"TAVRIX " * 9 + b"\x00\x01\x02\x03" * 5 + b"\n") * 2048
    return {"text": text, "binary": binary, "repetitive": repetitive, "empty": b"", "one": b"Q"}


def run(args, data=None):
    r = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return r.stdout


class Writer:
    def __init__(self):
        self.lines = []
        if os.path.isdir(OUT):
            shutil.rmtree(OUT)
        os.makedirs(OUT)

    def add(self, name, stream, plain):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(stream)
        if plain is None:
            self.lines.append("%s FAIL" % name)
        else:
            self.lines.append("%s %s %d" % (name, hashlib.sha256(plain).hexdigest(), len(plain)))

    def finish(self):
        with open(os.path.join(OUT, "MANIFEST.txt"), "w", newline="\n") as f:
            f.write("\n".join(self.lines) + "\n")


def brotli_fixtures(w, ins, tmp):
    import brotli  # python3-brotli

    def cli(data, *opts):
        path = os.path.join(tmp, "in.bin")
        with open(path, "wb") as f:
            f.write(data)
        return run(["brotli", "-c", *opts, path])

    for q in range(12):
        w.add("text-q%d.br" % q, cli(ins["text"], "-q", str(q)), ins["text"])
    for q in (0, 5, 11):
        for kind in ("binary", "repetitive"):
            w.add("%s-q%d.br" % (kind, q), cli(ins[kind], "-q", str(q)), ins[kind])
    for win in (10, 16, 24):
        w.add("text-w%d.br" % win, cli(ins["text"], "-q", "9", "-w", str(win)), ins["text"])
    w.add("binary-w10.br", cli(ins["binary"], "-q", "11", "-w", "10"), ins["binary"])
    for kind in ("empty", "one"):
        w.add("%s.br" % kind, cli(ins[kind]), ins[kind])
    # The large-window bitstream is not RFC 7932: refused.
    w.add("text-large-window-26.br", cli(ins["text"], "-q", "9", "--large_window=26"), None)
    for mode, value in (("generic", brotli.MODE_GENERIC), ("text", brotli.MODE_TEXT), ("font", brotli.MODE_FONT)):
        for kind in ("text", "binary"):
            w.add("%s-mode-%s.br" % (kind, mode), brotli.compress(ins[kind], mode=value, quality=11), ins[kind])


def zstd_fixtures(w, ins, tmp):
    def cli(data, *opts):
        path = os.path.join(tmp, "in.bin")
        with open(path, "wb") as f:
            f.write(data)
        return run(["zstd", "-q", "-c", *opts, path])

    for level in ("-1", "-3", "-9", "-19"):
        for kind in ("text", "binary", "repetitive"):
            w.add("%s%s.zst" % (kind, level), cli(ins[kind], level), ins[kind])
    w.add("text-ultra22.zst", cli(ins["text"], "--ultra", "-22"), ins["text"])
    w.add("repetitive-long27.zst", cli(ins["repetitive"], "--long=27", "-19"), ins["repetitive"])
    w.add("text-check.zst", cli(ins["text"], "-5", "--check"), ins["text"])
    w.add("text-no-check.zst", cli(ins["text"], "-5", "--no-check"), ins["text"])
    for kind in ("empty", "one"):
        w.add("%s.zst" % kind, cli(ins[kind]), ins[kind])
    # A frame made with a trained dictionary carries its non-zero ID: refused.
    samples = os.path.join(tmp, "samples")
    os.makedirs(samples)
    lines = ins["text"].split(b"\n")
    for i in range(0, len(lines) - 8, 4):
        with open(os.path.join(samples, "s%04d" % i), "wb") as f:
            f.write(b"\n".join(lines[i:i + 8]))
    dictionary = os.path.join(tmp, "dict")
    run(["zstd", "-q", "--train", "-r", samples, "-o", dictionary, "--maxdict=4096"])
    w.add("text-dictionary.zst", cli(ins["text"][:4000], "-3", "-D", dictionary), None)
    # Concatenated frames, and skippable frames (magic 0x184D2A50..5F).
    a, b = cli(ins["text"], "-3"), cli(ins["binary"], "-3", "--no-check")
    w.add("concat.zst", a + b, ins["text"] + ins["binary"])
    skip0 = struct.pack("<II", 0x184D2A50, 5) + b"hello"
    skipF = struct.pack("<II", 0x184D2A5F, 0)
    w.add("skippable-only.zst", skip0, b"")
    w.add("skippable-then-frame.zst", skipF + skip0 + b + skip0, ins["binary"])
    # The example frames of the decompressor errata that a decoder must take.
    with open(ERRATA, encoding="utf-8") as f:
        errata = f.read()
    import zstandard  # python3-zstandard (libzstd): what these frames decode to
    wanted = {
        "Compressed block with 0 literals and 0 sequences": "errata-no-literals-no-sequences.zst",
        "First block is RLE block": "errata-rle-first-block.zst",
        "Tiny FSE Table & Block": "errata-tiny-fse-table.zst",
    }
    for title, name in wanted.items():
        m = re.search(re.escape(title) + r"\n-+\n.*?\*\*Example Frame\*\*: `([0-9a-f ]+)`", errata, re.S)
        frame = bytes.fromhex(m.group(1).replace(" ", ""))
        plain = zstandard.ZstdDecompressor().decompress(frame, max_output_size=1 << 20)
        w.add(name, frame, plain)
    # Zero sequences in the 2-byte form (0x80 0x00): the sequences section
    # ends there, with no compression-modes byte.
    lits = b"zero sequences, two bytes"
    block = bytes([len(lits) << 3]) + lits + b"\x80\x00"
    frame = struct.pack("<IB", 0xFD2FB528, 0x20) + bytes([len(lits)])
    frame += struct.pack("<I", 1 | (2 << 1) | (len(block) << 3))[:3] + block
    w.add("zero-sequences-2byte.zst", frame, lits)


def deflate_fixtures(w, ins):
    for kind in ("text", "binary", "empty"):
        data = ins[kind]
        c = zlib.compressobj(9, zlib.DEFLATED, 31)
        w.add("%s.gz" % kind, c.compress(data) + c.flush(), data)
        c = zlib.compressobj(6, zlib.DEFLATED, 15)
        w.add("%s.zz" % kind, c.compress(data) + c.flush(), data)
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        w.add("%s.deflate" % kind, c.compress(data) + c.flush(), data)


def chain_fixtures(w, ins, tmp):
    """Bodies for the Content-Encoding chain: "br, gzip" (Brotli, then
    gzip over it) and a bomb (8 MiB of zeros as a few hundred bytes)."""
    path = os.path.join(tmp, "chain.bin")
    with open(path, "wb") as f:
        f.write(ins["text"])
    br = run(["brotli", "-c", "-q", "5", path])
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    w.add("text-br-then-gzip.gz", c.compress(br) + c.flush(), ins["text"])
    zeros = bytes(8 << 20)
    with open(path, "wb") as f:
        f.write(zeros)
    w.add("bomb-8MiB.zst", run(["zstd", "-q", "-c", "-19", path]), zeros)
    w.add("bomb-8MiB.br", run(["brotli", "-c", "-q", "9", path]), zeros)


def write():
    ins = inputs()
    w = Writer()
    with tempfile.TemporaryDirectory() as tmp:
        brotli_fixtures(w, ins, tmp)
        zstd_fixtures(w, ins, tmp)
        chain_fixtures(w, ins, tmp)
    deflate_fixtures(w, ins)
    w.finish()
    total = sum(os.path.getsize(os.path.join(OUT, n)) for n in os.listdir(OUT))
    print("%d streams, %d bytes in %s" % (len(w.lines), total, OUT))


def main():
    if len(sys.argv) > 1 and sys.argv[1] != "--write":
        # The build's call: list what is committed, make nothing.
        names = sorted(os.listdir(OUT)) if os.path.isdir(OUT) else []
        with open(sys.argv[1], "w") as f:
            f.write("\n".join(names) + "\n")
        return
    write()


if __name__ == "__main__":
    main()
