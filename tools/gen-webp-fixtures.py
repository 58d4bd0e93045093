#!/usr/bin/python3
"""Writes the WebP test fixtures and an index of what they decode to.

Sources are drawn here with python3-pil from seeded random numbers, then
encoded by Debian's webp tools (cwebp, webpmux, img2webp); the expected
pixels are what dwebp makes of each file (`dwebp -pam`), never our decoder.
For an animation, dwebp decodes the first frame as extracted by
`webpmux -get frame 1`, and the canvas is composited here: background from
"ANIM" (B, G, R, A), the frame at its offset, overwritten or blended with
the integer "over" rule.

Output: tests/Image/data/webp/<name>.webp and index.txt, one line per file:
  name width height kind sha256-of-rgba sha256-of-alpha
kind: lossless (decode, compare RGBA), lossy (alpha plane only: compare
the "ALPH" plane with dwebp's alpha bytes), anim (decode, compare RGBA),
anim-lossy (decode, compare with <name>.pam: the canvas composited from
`dwebp -nofancy`'s first frame, since point upsampling is what our decoder
does; the colours may differ by the rounding of the two YUV conversions).
A "-" stands for a hash that does not apply.

Usage: tools/gen-webp-fixtures.py [output folder]
"""
import hashlib
import os
import random
import subprocess
import sys
import tempfile

from PIL import Image

ICC = "/usr/share/color/icc/colord/AdobeRGB1998.icc"


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_pam(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = {}
    pos = 0
    for _ in range(7):
        end = data.index(b"\n", pos)
        line = data[pos:end].decode()
        pos = end + 1
        parts = line.split(" ", 1)
        if len(parts) == 2:
            fields[parts[0]] = parts[1]
    assert fields["DEPTH"] == "4" and fields["MAXVAL"] == "255"
    w, h = int(fields["WIDTH"]), int(fields["HEIGHT"])
    payload = data[pos:]
    assert len(payload) == w * h * 4
    return w, h, payload


def dwebp(webp, tmp, *opts):
    out = os.path.join(tmp, "out.pam")
    run("dwebp", *opts, "-pam", webp, "-o", out)
    return read_pam(out)


def write_pam(path, w, h, rgba):
    with open(path, "wb") as f:
        f.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n".encode())
        f.write(rgba)


def photo(w, h, seed, alpha=False):
    """Smooth gradients with noise and a few flat patches, like a photo."""
    rnd = random.Random(seed)
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            r = (x * 255 // max(1, w - 1) + rnd.randint(-6, 6)) & 255
            g = (y * 255 // max(1, h - 1) + rnd.randint(-6, 6)) & 255
            b = ((x + y) * 3 + rnd.randint(-20, 20)) & 255
            a = 255
            if alpha:
                a = 0 if (x // 8 + y // 8) % 5 == 0 else (255 if x < w // 2 else (x * 7 + y * 3) & 255)
            if (x // 10 + y // 7) % 4 == 0:
                r, g = 40, 200
            px[x, y] = (r, g, b, a)
    return img


def palette(w, h, colours, seed):
    rnd = random.Random(seed)
    pal = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256), rnd.choice((255, 255, 128, 0)))
           for _ in range(colours)]
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = pal[(x * 3 + y * 5 + rnd.randrange(2)) % colours]
    # Every colour at least once, so the encoder keeps the palette size.
    for i in range(colours):
        px[i % w, (i // w) % h] = pal[i]
    return img


def over(d, s):
    sa = s[3]
    if sa == 255:
        return (s[0], s[1], s[2], 255)
    if sa == 0:
        return d
    v = d[3] * (255 - sa)
    w = sa * 255 + v
    c = tuple((v * d[i] + w // 2 + sa * s[i] * 255) // w for i in range(3))
    return c + ((w + 127) // 255,)


def composite(canvas_w, canvas_h, bg, fx, fy, fw, fh, frame, blend):
    fill = ((bg >> 16) & 255, (bg >> 8) & 255, bg & 255, (bg >> 24) & 255)
    out = bytearray(bytes(fill) * (canvas_w * canvas_h))
    for y in range(fh):
        for x in range(fw):
            s = tuple(frame[(y * fw + x) * 4:(y * fw + x) * 4 + 4])
            at = ((fy + y) * canvas_w + fx + x) * 4
            d = tuple(out[at:at + 4])
            out[at:at + 4] = bytes(over(d, s) if blend else s)
    return bytes(out)


def mux_info(path):
    text = subprocess.run(["webpmux", "-info", path], check=True, capture_output=True, text=True).stdout
    info = {}
    for line in text.splitlines():
        if line.startswith("Canvas size:"):
            w, h = line.split(":")[1].split("x")
            info["canvas"] = (int(w), int(h))
        if line.startswith("Background color"):
            info["bg"] = int(line.split(":")[1].split()[0], 16)
        cols = line.split()
        if cols and cols[0] == "1:":
            # No.: width height alpha x_offset y_offset duration dispose blend ...
            info["x"], info["y"] = int(cols[4]), int(cols[5])
            info["blend"] = cols[8] == "yes"
    return info


def sha(b):
    return hashlib.sha256(b).hexdigest()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "Image", "data", "webp")
    os.makedirs(outdir, exist_ok=True)
    index = []
    with tempfile.TemporaryDirectory() as tmp:
        def png(img, name):
            p = os.path.join(tmp, name + ".png")
            img.save(p)
            return p

        def lossless(name, img, *opts):
            dst = os.path.join(outdir, name + ".webp")
            run("cwebp", "-quiet", "-lossless", *opts, png(img, name), "-o", dst)
            w, h, rgba = dwebp(dst, tmp)
            index.append(f"{name} {w} {h} lossless {sha(rgba)} -")

        base = photo(41, 29, 1, alpha=True)
        for z in range(10):
            lossless(f"lossless-z{z}", base, "-z", str(z))
        lossless("lossless-exact", base, "-exact", "-z", "6")
        lossless("near-lossless-40", photo(41, 29, 2), "-near_lossless", "40")
        lossless("size-1x1", photo(1, 1, 3, alpha=True))
        lossless("size-1x23", photo(1, 23, 4))
        lossless("size-23x1", photo(23, 1, 5))
        lossless("size-odd-37x19", photo(37, 19, 6, alpha=True), "-z", "9")
        lossless("size-16383x1", photo(16383, 1, 7), "-z", "3")
        lossless("opaque-noalpha", photo(33, 21, 8), "-z", "5")
        for colours, width in ((2, 13), (3, 11), (4, 7), (5, 9), (16, 15), (17, 10), (256, 19)):
            lossless(f"palette-{colours}-w{width}", palette(width, 17, colours, colours), "-z", "6")

        # Lossy with alpha: only the "ALPH" plane is decoded here.
        src = png(photo(29, 21, 9, alpha=True), "alpha-src")
        for q in (100, 40):
            for flt in ("none", "fast", "best"):
                for method in (0, 1):
                    name = f"lossy-alpha-q{q}-{flt}-m{method}"
                    dst = os.path.join(outdir, name + ".webp")
                    run("cwebp", "-quiet", "-q", "75", "-alpha_q", str(q), "-alpha_filter", flt,
                        "-alpha_method", str(method), src, "-o", dst)
                    w, h, rgba = dwebp(dst, tmp)
                    index.append(f"{name} {w} {h} lossy - {sha(rgba[3::4])}")

        # Animations: two lossless frames; the first one is placed, blended or
        # not, on a canvas filled with the background colour.
        f1 = os.path.join(tmp, "f1.webp")
        f2 = os.path.join(tmp, "f2.webp")
        run("cwebp", "-quiet", "-lossless", png(photo(17, 13, 10, alpha=True), "f1"), "-o", f1)
        run("cwebp", "-quiet", "-lossless", png(photo(31, 23, 11), "f2"), "-o", f2)
        for name, opts in (("anim-blend", "+100+10+6+0+b"),
                           ("anim-noblend", "+100+10+6+0-b"),
                           ("anim-dispose", "+100+4+2+1+b")):
            dst = os.path.join(outdir, name + ".webp")
            run("webpmux", "-frame", f1, opts, "-frame", f2, "+100", "-bgcolor", "200,10,20,30", "-o", dst)
            info = mux_info(dst)
            first = os.path.join(tmp, "first.webp")
            run("webpmux", "-get", "frame", "1", dst, "-o", first)
            fw, fh, frame = dwebp(first, tmp)
            cw, ch = info["canvas"]
            rgba = composite(cw, ch, info["bg"], info["x"], info["y"], fw, fh, frame, info["blend"])
            index.append(f"{name} {cw} {ch} anim {sha(rgba)} -")
        # img2webp: the first frame fills the canvas.
        dst = os.path.join(outdir, "anim-img2webp.webp")
        run("img2webp", "-lossless", png(photo(19, 15, 12, alpha=True), "i1"), png(photo(19, 15, 13), "i2"),
            "-o", dst)
        info = mux_info(dst)
        first = os.path.join(tmp, "first.webp")
        run("webpmux", "-get", "frame", "1", dst, "-o", first)
        fw, fh, frame = dwebp(first, tmp)
        cw, ch = info["canvas"]
        rgba = composite(cw, ch, info["bg"], info["x"], info["y"], fw, fh, frame, info["blend"])
        index.append(f"anim-img2webp {cw} {ch} anim {sha(rgba)} -")

        # Lossy animations: frames from cwebp (one with alpha), placed at
        # offsets by webpmux or filling the canvas by img2webp -lossy.
        l1 = os.path.join(tmp, "l1.webp")
        l2 = os.path.join(tmp, "l2.webp")
        run("cwebp", "-quiet", "-q", "70", png(photo(17, 13, 14, alpha=True), "l1"), "-o", l1)
        run("cwebp", "-quiet", "-q", "40", png(photo(31, 23, 15), "l2"), "-o", l2)
        lossy_anims = []
        for name, opts in (("anim-lossy-blend", "+100+10+6+0+b"), ("anim-lossy-noblend", "+100+4+2+0-b")):
            dst = os.path.join(outdir, name + ".webp")
            run("webpmux", "-frame", l1, opts, "-frame", l2, "+100", "-bgcolor", "200,10,20,30", "-o", dst)
            lossy_anims.append((name, dst))
        dst = os.path.join(outdir, "anim-img2webp-lossy.webp")
        run("img2webp", "-lossy", "-q", "60", png(photo(19, 15, 16, alpha=True), "j1"), png(photo(19, 15, 17), "j2"),
            "-o", dst)
        lossy_anims.append(("anim-img2webp-lossy", dst))
        for name, dst in lossy_anims:
            info = mux_info(dst)
            first = os.path.join(tmp, "first.webp")
            run("webpmux", "-get", "frame", "1", dst, "-o", first)
            fw, fh, frame = dwebp(first, tmp, "-nofancy")
            cw, ch = info["canvas"]
            rgba = composite(cw, ch, info["bg"], info["x"], info["y"], fw, fh, frame, info["blend"])
            write_pam(os.path.join(outdir, name + ".pam"), cw, ch, rgba)
            index.append(f"{name} {cw} {ch} anim-lossy - -")

        # An ICC profile in an extended file.
        dst = os.path.join(outdir, "icc-adobergb.webp")
        run("webpmux", "-set", "icc", ICC, os.path.join(outdir, "lossless-z6.webp"), "-o", dst)
        w, h, rgba = dwebp(dst, tmp)
        index.append(f"icc-adobergb {w} {h} lossless {sha(rgba)} -")

    with open(os.path.join(outdir, "index.txt"), "w") as f:
        f.write("\n".join(index) + "\n")


if __name__ == "__main__":
    main()
