#!/usr/bin/python3
"""Writes the BMP, ICO/CUR, GIF, QOI and TGA test fixtures and their expected
RGBA8 pixels into tests/Image/data/<format>/.

The files come from the formats' own tools (ImageMagick 6.9, icotool,
qoiconv, PIL) and, for the GIF LZW cases, from the LZW encoder below
(GIF89a appendix F). Expected pixels are this script's own source pixels
(every recipe is lossless for them: few colours, channel values that the
narrow formats hold exactly) and are cross-checked against PIL's reading of
each file wherever PIL reads the format.

Not run at build time (the tests read the committed files, so the Windows
build and fresh machines need none of the tools): run it by hand after a
recipe changes and commit the result.

Output per format folder: <name>.<ext>, <name>.rgba (width * height * 4
bytes) and index.txt, one line per file: name width height expectation, where
expectation is "rgba" (decodes to <name>.rgba), "empty" (loads, decodes to
nothing), "indices" (GIF: frame 0's indices are <name>.idx), "nodecode"
(GIF: loads, frame 0 fails) or "error <code> <text>" (the load fails).

Usage: tools/testdata/images/make_fixtures.py [repository root]
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

CONVERT = "/usr/bin/convert"  # ImageMagick itself, not a wrapper earlier in PATH
ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..")
DATA = os.path.join(ROOT, "tests", "Image", "data")
TMP = tempfile.mkdtemp(prefix="velmo-img-")


class Folder:
    def __init__(self, fmt):
        self.dir = os.path.join(DATA, fmt)
        if os.path.isdir(self.dir):
            shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        self.lines = []

    def add(self, name, data, w=0, h=0, expect="rgba", rgba=None, extra=None):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)
        base = os.path.splitext(name)[0]
        if rgba is not None:
            assert len(rgba) == w * h * 4, (name, len(rgba), w, h)
            with open(os.path.join(self.dir, base + ".rgba"), "wb") as f:
                f.write(rgba)
        if extra is not None:
            with open(os.path.join(self.dir, base + extra[0]), "wb") as f:
                f.write(extra[1])
        self.lines.append("%s %d %d %s" % (name, w, h, expect))

    def close(self):
        with open(os.path.join(self.dir, "index.txt"), "w") as f:
            f.write("\n".join(self.lines) + "\n")


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL)


def tmp(name):
    return os.path.join(TMP, name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def rgba_of(img):
    return img.convert("RGBA").tobytes()


def save_png(img, name):
    path = tmp(name)
    img.save(path)
    return path


def widen(q, bits):
    """A bits-wide value widened to 8 bits by repeating its bits."""
    out, filled = 0, 0
    while filled < 8:
        out = (out << bits) | q
        filled += bits
    return (out >> (filled - 8)) & 0xFF


def exact(v, bits):
    """An 8-bit value near v that a narrow field stores exactly: ImageMagick
    stores floor(v * (2^bits - 1) / 255), and the reader widens by bit
    repetition, so only values whose field survives both steps qualify."""
    if bits >= 8:
        return v
    top = (1 << bits) - 1
    q0 = v >> (8 - bits)
    for d in range(0, 1 << bits):
        for q in (q0 - d, q0 + d):
            if 0 <= q <= top and widen(q, bits) * top // 255 == q:
                return widen(q, bits)
    raise AssertionError("no exact value")


def picture(w, h, colours=None, alpha=False, bits=(8, 8, 8, 8)):
    """A w x h RGB(A) test picture: gradients, or cycling through `colours`."""
    img = Image.new("RGBA", (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            if colours:
                c = colours[(x * 3 + y * 5) % len(colours)]
            else:
                c = ((x * 37 + y * 11) & 255, (y * 41 + 7) & 255, (x * 13 + y * 29 + 90) & 255,
                     ((x * 19 + y * 23) & 255) if alpha else 255)
            c = tuple(exact(c[i], bits[i]) for i in range(3)) + (exact(c[3], bits[3]) if alpha else 255,)
            px.append(c)
    img.putdata(px)
    # Without alpha the file is RGB, so the tools write no alpha channel.
    return img if alpha else img.convert("RGB")


def no_clear(img):
    """The picture with alpha 0 raised to 255: icon writers may zero the
    colour of fully transparent pixels."""
    return Image.merge(
        "RGBA", img.split()[:3] + (Image.eval(img.getchannel("A"), lambda a: a or 255),))


def palette(n, seed=1):
    out = []
    for i in range(n):
        out.append(((i * 67 + seed * 13) & 255, (i * 151 + 40) & 255, (i * 29 + 200) & 255, 255))
    return out


# ---- BMP ------------------------------------------------------------------------------

def make_bmp():
    f = Folder("bmp")
    W, H = 13, 7
    cases = [
        ("truecolor24.bmp", picture(W, H), ["-type", "TrueColor"], "BMP3:"),
        ("palette1.bmp", picture(W, H, palette(2)), ["-colors", "2", "-type", "Palette", "-compress", "None"], "BMP3:"),
        ("palette4.bmp", picture(W, H, palette(16)), ["-colors", "16", "-type", "Palette", "-compress", "None"], "BMP3:"),
        ("palette8.bmp", picture(W, H, palette(90)), ["-colors", "200", "-type", "Palette", "-compress", "None"], "BMP3:"),
        ("rgb565.bmp", picture(W, H, bits=(5, 6, 5, 8)), ["-define", "bmp:subtype=RGB565"], "BMP:"),
        ("argb4444.bmp", picture(W, H, alpha=True, bits=(4, 4, 4, 4)), ["-define", "bmp:subtype=ARGB4444"], "BMP:"),
        ("argb32.bmp", picture(W, H, alpha=True), [], "BMP:"),
    ]
    for name, img, opts, coder in cases:
        src = save_png(img, name + ".png")
        out = tmp(name)
        run(CONVERT, src, *opts, coder + out)
        data = read(out)
        want = rgba_of(img)
        # PIL widens 16-bit fields by its own rounding (and reads 4-bit alpha
        # masks as opaque): for those the source pixels alone are the
        # expectation; a field of b bits widens by repeating its bits.
        if struct.unpack_from("<H", data, 28)[0] != 16:
            got = rgba_of(Image.open(out))
            assert got == want, name + ": PIL reads other pixels than the source"
        f.add(name, data, W, H, "rgba", want)
        if name == "truecolor24.bmp":
            # The same rows stored top-down (negative height).
            stride = (W * 3 + 3) & ~3
            off = struct.unpack_from("<I", data, 10)[0]
            rows = [data[off + r * stride: off + (r + 1) * stride] for r in range(H)]
            flipped = bytearray(data[:off] + b"".join(reversed(rows)) + data[off + H * stride:])
            struct.pack_into("<i", flipped, 22, -H)
            f.add("topdown24.bmp", bytes(flipped), W, H, "rgba", want)
    # ImageMagick 6.9.11's RGB555 in BMP3 says bit fields (compression 3)
    # after a 40-byte header but leaves the three masks out: the pixels
    # start where the masks belong.
    src = save_png(picture(W, H, bits=(5, 5, 5, 8)), "rgb555.png")
    run(CONVERT, src, "-define", "bmp:subtype=RGB555", "BMP3:" + tmp("rgb555.bmp"))
    data = read(tmp("rgb555.bmp"))
    assert struct.unpack_from("<I", data, 30)[0] == 3 and struct.unpack_from("<I", data, 10)[0] == 54
    f.add("rgb555-nomasks.bmp", data, W, H, "error 6 dataOffset overlaps BITFIELDS masks")
    # Masks after a 40-byte header: ImageMagick's RGB565 file with its
    # 124-byte header cut down to 40 bytes and the masks moved behind it.
    v5 = read(os.path.join(f.dir, "rgb565.bmp"))
    masks = v5[54:66]
    off = struct.unpack_from("<I", v5, 10)[0]
    v3 = bytearray(v5[:54]) + masks + v5[off:]
    struct.pack_into("<IIII", v3, 2, len(v3), 0, 66, 40)
    f.add("rgb565-v3.bmp", bytes(v3), W, H, "rgba", read(os.path.join(f.dir, "rgb565.rgba")))
    # Without -compress None ImageMagick writes RLE8: loads, decodes to nothing.
    src = save_png(picture(W, H, palette(90)), "rle.png")
    run(CONVERT, src, "-colors", "200", "-type", "Palette", tmp("rle8.bmp"))
    data = read(tmp("rle8.bmp"))
    assert struct.unpack_from("<I", data, 30)[0] == 1, "expected an RLE8 file"
    f.add("rle8.bmp", data, W, H, "empty")
    run(CONVERT, save_png(picture(W, H), "os2.png"), "BMP2:" + tmp("os2.bmp"))
    f.add("os2.bmp", read(tmp("os2.bmp")), W, H, "error 6 BITMAPINFOHEADER too small (need >= 40)")
    f.close()


# ---- ICO / CUR --------------------------------------------------------------------------

def make_ico():
    f = Folder("ico")
    a = no_clear(picture(16, 16, alpha=True))
    b = picture(32, 32, palette(40, 3))
    big = picture(48, 48, palette(6, 5))
    pa, pb, pbig = save_png(a, "a.png"), save_png(b, "b.png"), save_png(big, "big.png")
    run("icotool", "-c", "-o", tmp("icon.ico"), "-b", "32", pa, "-b", "8", pb, "-r", pbig)
    data = read(tmp("icon.ico"))
    with Image.open(tmp("icon.ico")) as im:
        assert im.size == (48, 48) and rgba_of(im) == rgba_of(big), "PIL shows another entry"
    # The best entry (the PNG), then the bitmap entries on their own.
    f.add("icon.ico", data, 48, 48, "rgba", rgba_of(big))
    with Image.open(tmp("icon.ico")) as im:
        for i, img in enumerate((a, b)):
            assert rgba_of(im.ico.getimage(img.size)) == rgba_of(img), "PIL reads entry %d otherwise" % i
            with open(os.path.join(f.dir, "icon-entry%d.rgba" % i), "wb") as out:
                out.write(rgba_of(img))
    c = no_clear(picture(24, 24, alpha=True))
    run("icotool", "-c", "--cursor", "-X", "3", "-Y", "4", "-o", tmp("pointer.cur"), save_png(c, "c.png"))
    f.add("pointer.cur", read(tmp("pointer.cur")), 24, 24, "rgba", rgba_of(c))
    f.close()


# ---- GIF ------------------------------------------------------------------------------

def lzw_encode(indices, min_size, clear_when_full=True, clear_first=True):
    """GIF LZW (GIF89a appendix F), codes packed least significant bit first."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, acc, nbits = bytearray(), 0, 0
    width = min_size + 1

    def put(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 255)
            acc >>= 8
            nbits -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, end + 1

    table, nxt = reset()
    if clear_first:
        put(clear)
    w = b""
    for i in indices:
        wc = w + bytes([i])
        if wc in table:
            w = wc
            continue
        put(table[w])
        if nxt < 4096:
            table[wc] = nxt
            nxt += 1
            if nxt > (1 << width) and width < 12:
                width += 1
        elif clear_when_full:
            put(clear)
            table, nxt = reset()
            width = min_size + 1
        w = bytes([i])
    if w:
        put(table[w])
    put(end)
    if nbits:
        out.append(acc & 255)
    return bytes(out)


def sub_blocks(payload):
    out = bytearray()
    for i in range(0, len(payload), 255):
        part = payload[i:i + 255]
        out.append(len(part))
        out += part
    out.append(0)
    return bytes(out)


def gif_file(w, h, pal, lzw, min_size, version=b"89a", ext=b"", trailer=True, interlace=False):
    n = max(2, len(pal))
    size = (n - 1).bit_length() - 1
    table = b"".join(bytes(c[:3]) for c in pal) + b"\0" * (3 * (2 << size) - 3 * len(pal))
    head = b"GIF" + version + struct.pack("<HHBBB", w, h, 0x80 | size, 0, 0) + table
    desc = b"," + struct.pack("<HHHHB", 0, 0, w, h, 0x40 if interlace else 0)
    body = head + ext + desc + bytes([min_size]) + sub_blocks(lzw)
    return body + (b";" if trailer else b"")


def first_descriptor(data):
    """left, top, width, height, packed of the first image descriptor."""
    pos = 13 + (3 * (2 << (data[10] & 7)) if data[10] & 0x80 else 0)
    while data[pos] == 0x21:  # skip extensions: label, then sub-blocks
        pos += 2
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    assert data[pos] == 0x2C, "no image descriptor"
    return struct.unpack_from("<HHHHB", data, pos + 1)


def pil_indices(data):
    with Image.open(io.BytesIO(data)) as im:
        return im.tobytes() if im.mode == "P" else None


def make_gif():
    f = Folder("gif")
    # ImageMagick: interlaced, a transparent colour, a frame placed on a larger screen.
    base = picture(11, 9, palette(12, 7))
    src = save_png(base, "g.png")
    for name, opts in (("interlaced.gif", ["-interlace", "GIF"]), ("plain.gif", []),
                       ("transparent.gif", ["-transparent", "#%02x%02x%02x" % palette(12, 7)[0][:3]])):
        run(CONVERT, src, *opts, tmp(name))
        data = read(tmp(name))
        packed = first_descriptor(data)[4]
        assert bool(packed & 0x40) == (name == "interlaced.gif"), name + ": interlace flag"
        with Image.open(tmp(name)) as im:
            want = rgba_of(im)
        if name != "transparent.gif":
            assert want == rgba_of(base), name + ": PIL reads other pixels than the source"
        f.add(name, data, 11, 9, "rgba", want)
    run(CONVERT, src, "-set", "page", "30x20+7+5", tmp("offset.gif"))
    data = read(tmp("offset.gif"))
    left, top, fw, fh = first_descriptor(data)[:4]
    assert (left, top, fw, fh) == (7, 5, 11, 9), "frame geometry"
    f.add("offset.gif", data, 11, 9, "rgba", rgba_of(base))

    # The LZW encoder's streams: expected indices are the encoder's input.
    def add_indices(name, w, h, indices, min_size, **kw):
        pal = palette(1 << min_size if min_size <= 8 else 256, 2)
        lz = lzw_encode(indices, min_size, **{k: v for k, v in kw.items() if k in ("clear_when_full", "clear_first")})
        data = gif_file(w, h, pal[:256], lz, min_size,
                        **{k: v for k, v in kw.items() if k in ("version", "ext", "trailer")})
        return data

    # Every code width 3..12: a long, varied stream over 4 colours (min size 2).
    n = 160 * 100
    idx = bytes(((i * 7) ^ (i >> 5) ^ (i >> 9)) & 3 for i in range(n))
    data = add_indices("widths.gif", 160, 100, idx, 2)
    assert pil_indices(data) == idx, "PIL disagrees"
    f.add("widths.gif", data, 160, 100, "indices", extra=(".idx", idx))
    # A full table with no clear: codes stay 12 bits wide, no new entries.
    data = add_indices("fulltable.gif", 160, 100, idx, 2, clear_when_full=False)
    assert pil_indices(data) == idx, "PIL disagrees"
    f.add("fulltable.gif", data, 160, 100, "indices", extra=(".idx", idx))
    # Runs of one value use the code being defined (KwKwK) mid-stream.
    idx2 = bytes([5] * 300 + [1, 2, 3] * 40)
    data = add_indices("kwkwk.gif", 20, 21, idx2, 3)
    assert pil_indices(data) == idx2, "PIL disagrees"
    f.add("kwkwk.gif", data, 20, 21, "indices", extra=(".idx", idx2))
    # 4096 surplus indices decode (the excess is dropped); 4097 fail.
    small = bytes(i & 3 for i in range(8 * 8))
    for name, extra_n, expect in (("surplus4096.gif", 4096, "indices"), ("surplus4097.gif", 4097, "nodecode")):
        data = add_indices(name, 8, 8, small + bytes([1]) * extra_n, 2)
        f.add(name, data, 8, 8, expect, extra=(".idx", small) if expect == "indices" else None)
    # Minimum code sizes 1 and 9: the file loads, the frame does not decode.
    for name, size in (("mincode1.gif", 1), ("mincode9.gif", 9)):
        lz = bytes([0x55] * 8)
        data = gif_file(4, 2, palette(4), lz, size)
        f.add(name, data, 4, 2, "nodecode")
    # The next free code right after a clear code: min size 2, clear (4), code 6.
    lz = bytes([0x34, 0x00])  # 3-bit codes LSB first: 4 (clear), 6, then 0s
    f.add("kwkwk-after-clear.gif", gif_file(2, 1, palette(4), lz, 2), 2, 1, "nodecode")
    # GIF87a with an extension; a file without a trailer.
    gce = b"!\xf9\x04\x01\x00\x00\x00\x00"
    lz = lzw_encode(small, 2)
    f.add("gif87a-ext.gif", gif_file(8, 8, palette(4), lz, 2, version=b"87a", ext=gce), 8, 8,
          "error 6 Extension block not allowed in GIF87a")
    f.add("notrailer.gif", gif_file(8, 8, palette(4), lz, 2, trailer=False), 8, 8,
          "error 5 GIF missing trailer (0x3B)")
    f.close()


# ---- QOI ------------------------------------------------------------------------------

def make_qoi():
    f = Folder("qoi")
    for name, img in (("gradient-rgba.qoi", picture(37, 23, alpha=True)),
                      ("gradient-rgb.qoi", picture(29, 17).convert("RGB")),
                      ("few-colours.qoi", picture(40, 30, palette(5))),
                      ("one-pixel.qoi", picture(1, 1))):
        src = save_png(img, name + ".png")
        run("qoiconv", src, tmp(name))
        with Image.open(src) as im:
            want = rgba_of(im)
        f.add(name, read(tmp(name)), img.size[0], img.size[1], "rgba", want)
    f.close()


# ---- TGA ------------------------------------------------------------------------------

def make_tga():
    f = Folder("tga")
    W, H = 12, 7
    cases = (("truecolor", picture(W, H), ["-type", "TrueColor"]),
             ("truecolor-alpha", picture(W, H, alpha=True), ["-type", "TrueColorAlpha"]),
             ("grey", picture(W, H).convert("L").convert("RGBA"), ["-type", "Grayscale"]),
             ("palette", picture(W, H, palette(16, 9)), ["-colors", "16", "-type", "Palette"]))
    for stem, img, opts in cases:
        src = save_png(img, stem + ".png")
        for rle in (False, True):
            name = stem + ("-rle" if rle else "") + ".tga"
            run(CONVERT, src, *opts, *(["-compress", "RLE"] if rle else []), tmp(name))
            data = read(tmp(name))
            # ImageMagick 6.9.11 stores the rows top row first but leaves
            # descriptor bit 5 clear (bottom-left origin): by the TGA
            # standard, which PIL and our reader follow, the picture shows
            # upside down. PIL's reading is the expectation.
            assert data[17] & 0x20 == 0, name + ": origin"
            want = rgba_of(Image.open(tmp(name)))
            flipped = img.transpose(Image.FLIP_TOP_BOTTOM)
            assert want in (rgba_of(img), rgba_of(flipped)), name + ": PIL reads other pixels"
            assert data[2] in ((9, 10, 11) if rle else (1, 2, 3)), name + ": image type %d" % data[2]
            f.add(name, data, W, H, "rgba", want)
    img = picture(W, H, alpha=True)
    buf = io.BytesIO()
    img.save(buf, format="TGA", rle=True)
    f.add("pil-rle.tga", buf.getvalue(), W, H, "rgba", rgba_of(img))
    f.close()


def main():
    try:
        make_bmp()
        make_ico()
        make_gif()
        make_qoi()
        make_tga()
    finally:
        shutil.rmtree(TMP, ignore_errors=True)


if __name__ == "__main__":
    main()
