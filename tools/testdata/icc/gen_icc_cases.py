#!/usr/bin/env python3
"""Writes the ICC conversion fixtures and transicc's answers for them.

No packaged RGB profile carries an A2B0 lut, so four are built here
(ICC.1:2010 clause 7 header and tag table, clause 10.8 lut16Type "mft2",
10.9 lut8Type "mft1"): lut8 and lut16, each with an XYZ and a Lab connection
space. Input tables apply a gentle 1.1 power, the grid maps the result to
the XYZ (D50) of an Adobe RGB (1998) colour kept inside the sRGB gamut
(0.1 + 0.8 v per channel, then the 2.2 decoding and the colorant matrix),
and the output tables are the identity. Keeping the colours away from the
gamut edge and the grid smooth in its coordinates matters: LittleCMS
interpolates tetrahedrally, the decoder trilinearly, and both round the
grid to 8 or 16 bits, differences that sRGB's steep toe would magnify.

For every profile (ours and the packaged ones in /usr/share/color/icc) two
colour grids (5^3 = 125 pixels, below the encoding table's 256, and 7^3 =
343 above it) are converted by LittleCMS's transicc to sRGB. Lines of
cases.txt: PROFILE INTENT GRID HEX, PROFILE either a file name in this
folder or an absolute path, HEX the sRGB bytes of the grid points in order
(red slowest).

Usage: tools/testdata/icc/gen_icc_cases.py [output folder]
Needs liblcms2-utils, icc-profiles-free and colord-data.
"""
import os
import struct
import subprocess
import sys

PACKAGED = [
    "compatibleWithAdobeRGB1998.icc", "sRGB.icc", "CineonLog_M.icc", "colord/Rec709.icc",
    "colord/AdobeRGB1998.icc", "colord/ProPhotoRGB.icc", "colord/WideGamutRGB.icc",
    "colord/sRGB.icc", "colord/Bluish.icc", "colord/ECI-RGBv2.icc",
]
ICC_DIR = "/usr/share/color/icc/"

# Adobe RGB (1998) colorants adapted to D50 (as its profiles carry them).
COLORANTS = [(0.60974, 0.31111, 0.01947), (0.20528, 0.62567, 0.06087), (0.14919, 0.06322, 0.74457)]
D50 = (0.9642, 1.0, 0.8249)


def s15(v):
    return struct.pack(">i", int(round(v * 65536)))


def lab_of_xyz(x, y, z):
    def f(t):
        return t ** (1 / 3) if t > (6 / 29) ** 3 else t / (3 * (6 / 29) ** 2) + 4 / 29
    fx, fy, fz = f(x / D50[0]), f(y / D50[1]), f(z / D50[2])
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def lut_tag(wide, lab, grid):
    maxv = 65535 if wide else 255
    n_in = n_out = 256 if not wide else 1024

    def enc(v):
        return max(0, min(maxv, int(round(v * maxv))))

    body = b"mft2" if wide else b"mft1"
    body += b"\0" * 4 + bytes([3, 3, grid, 0])
    for r in range(3):  # identity matrix, s15Fixed16
        for c in range(3):
            body += s15(1.0 if r == c else 0.0)
    if wide:
        body += struct.pack(">HH", n_in, n_out)
    pack = (lambda vals: b"".join(struct.pack(">H", v) for v in vals)) if wide else bytes
    for _ in range(3):
        body += pack([enc((i / (n_in - 1)) ** 1.1) for i in range(n_in)])
    vals = []
    for i in range(grid):
        for j in range(grid):
            for k in range(grid):
                rgb = [(0.1 + 0.8 * (v / (grid - 1)) ** (1 / 1.1)) ** 2.2 for v in (i, j, k)]
                xyz = [sum(COLORANTS[c][o] * rgb[c] for c in range(3)) for o in range(3)]
                if lab:
                    L, a, b = lab_of_xyz(*xyz)
                    if wide:  # legacy 16-bit Lab: L 0xFF00 = 100, a/b 0xFF00 = 127
                        vals += [enc(L / 100 * 65280 / 65535), enc((a + 128) * 256 / 65535),
                                 enc((b + 128) * 256 / 65535)]
                    else:
                        vals += [enc(L / 100), enc((a + 128) / 255), enc((b + 128) / 255)]
                else:
                    full = 65535 / 32768 if wide else 255 / 128
                    vals += [enc(v / full) for v in xyz]
    body += pack(vals)
    for _ in range(3):
        body += pack([enc(i / (n_out - 1)) for i in range(n_out)])
    return body


def xyz_tag(v):
    return b"XYZ " + b"\0" * 4 + b"".join(s15(c) for c in v)


def profile(tags, pcs):
    """ICC.1:2010 clause 7: a 128-byte header, the tag table, 4-aligned data."""
    count = len(tags)
    offset = 128 + 4 + 12 * count
    table = b""
    data = b""
    for sig, body in tags:
        while (offset + len(data)) % 4:
            data += b"\0"
        table += sig + struct.pack(">II", offset + len(data), len(body))
        data += body
    size = offset + len(data)
    header = struct.pack(">I", size) + b"lcms" + bytes([2, 0x40, 0, 0]) + b"mntr" + b"RGB " + pcs
    header += b"\0" * 12 + b"acsp" + b"\0" * 4 + b"\0" * 4 + b"\0" * 8 + b"\0" * 8
    header += struct.pack(">I", 0) + b"".join(s15(c) for c in D50) + b"\0" * 4
    header += b"\0" * (128 - len(header))
    assert len(header) == 128
    return header + struct.pack(">I", count) + table + data


def grid_points(n):
    vals = [(i * 255 + (n - 1) // 2) // (n - 1) for i in range(n)]  # half rounds up
    return [(r, g, b) for r in vals for g in vals for b in vals]


def transicc(path, intent, points):
    text = "".join("%d %d %d\n" % p for p in points)
    # Unbounded floating-point output, rounded and clipped here: with -s -q
    # transicc quantises through its optimised 16-bit pipeline, which moves
    # colours next to the gamut boundary (one channel far below 0) by up to
    # 6 steps in the channels that stay inside.
    out = subprocess.run(["transicc", "-i", path, "-o", "*sRGB", "-t%d" % intent, "-n"],
                         input=text, capture_output=True, text=True, check=True).stdout
    def numbers(line):
        try:
            return [float(v) for v in line.split()]
        except ValueError:
            return None
    rows = [r for r in map(numbers, out.splitlines()) if r and len(r) >= 3]
    assert len(rows) == len(points), (path, len(rows))
    return bytes(max(0, min(255, int(round(float(v))))) for row in rows for v in row[:3])


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "..", "..", "tests", "Image", "data", "icc")
    os.makedirs(out, exist_ok=True)
    ours = []
    for wide in (False, True):
        for lab in (False, True):
            name = "lut%d_%s.icc" % (16 if wide else 8, "lab" if lab else "xyz")
            pcs = b"Lab " if lab else b"XYZ "
            data = profile([(b"wtpt", xyz_tag(D50)), (b"A2B0", lut_tag(wide, lab, 17))], pcs)
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
            ours.append(name)
    lines = []
    for name in ours:
        for n in (5, 7):
            # Relative colorimetric: the profiles have no A2B1, so LittleCMS
            # falls back to A2B0 as the decoder does. Its perceptual intent
            # would add black-point compensation between our v2 profiles and
            # its v4 sRGB, which the decoder (rightly) does not do.
            hexs = transicc(os.path.join(out, name), 1, grid_points(n)).hex()
            lines.append("%s 1 %d %s" % (name, n, hexs))
    for rel in PACKAGED:
        path = ICC_DIR + rel
        for n in (5, 7):
            lines.append("%s 1 %d %s" % (path, n, transicc(path, 1, grid_points(n)).hex()))
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
