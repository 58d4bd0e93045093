#!/usr/bin/env python3
"""Reference renderings of the loopback server's fake desktop.

Written from the scene's element table (gradient, menu bar, Finder and
terminal windows, search overlay, dock, cursor spot) with plain Python
integer arithmetic. Writes one zlib-compressed raw B,G,R,A image per case
into a folder beside the output file, and the output file lists the cases:
  index width height cursorX cursorY mode frame hex(text)
"""
import os
import sys
import zlib

FONT = {
    '0': "0E 11 13 15 19 11 0E", '1': "04 0C 04 04 04 04 0E", '2': "0E 11 01 06 08 10 1F",
    '3': "1F 02 04 06 01 11 0E", '4': "02 06 0A 12 1F 02 02", '5': "1F 10 1E 01 01 11 0E",
    '6': "06 08 10 1E 11 11 0E", '7': "1F 01 02 04 08 08 08", '8': "0E 11 11 0E 11 11 0E",
    '9': "0E 11 11 0F 01 02 0C", 'A': "0E 11 11 1F 11 11 11", 'B': "1E 11 11 1E 11 11 1E",
    'C': "0E 11 10 10 10 11 0E", 'D': "1C 12 11 11 11 12 1C", 'E': "1F 10 10 1E 10 10 1F",
    'F': "1F 10 10 1E 10 10 10", 'G': "0E 11 10 17 11 11 0F", 'H': "11 11 11 1F 11 11 11",
    'I': "0E 04 04 04 04 04 0E", 'J': "07 02 02 02 02 12 0C", 'K': "11 12 14 18 14 12 11",
    'L': "10 10 10 10 10 10 1F", 'M': "11 1B 15 15 11 11 11", 'N': "11 19 15 13 11 11 11",
    'O': "0E 11 11 11 11 11 0E", 'P': "1E 11 11 1E 10 10 10", 'Q': "0E 11 11 11 15 12 0D",
    'R': "1E 11 11 1E 14 12 11", 'S': "0F 10 10 0E 01 01 1E", 'T': "1F 04 04 04 04 04 04",
    'U': "11 11 11 11 11 11 0E", 'V': "11 11 11 11 11 0A 04", 'W': "11 11 11 15 15 1B 11",
    'X': "11 11 0A 04 0A 11 11", 'Y': "11 11 0A 04 04 04 04", 'Z': "1F 01 02 04 08 10 1F",
    '.': "00 00 00 00 00 04 04", ':': "00 04 04 00 04 04 00", '-': "00 00 00 1F 00 00 00",
    '_': "00 00 00 1F 00 00 00", '/': "01 02 04 04 08 10 00", '%': "19 1A 04 04 0B 13 00",
    '@': "0E 11 17 15 17 10 0E", '~': "00 00 0D 16 00 00 00",
}
FONT = {k: [int(v, 16) for v in s.split()] for k, s in FONT.items()}


class Image:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray(w * h * 4)

    def clip(self, x0, y0, x1, y1):
        return max(x0, 0), max(y0, 0), min(x1, self.w - 1), min(y1, self.h - 1)

    def _channels(self, x0, y0, x1, y1, tables):
        """Applies one 256-entry table per colour channel over a rectangle."""
        x0, y0, x1, y1 = self.clip(x0, y0, x1, y1)
        if x0 > x1 or y0 > y1:
            return
        for y in range(y0, y1 + 1):
            start = (y * self.w + x0) * 4
            end = (y * self.w + x1) * 4 + 4
            for ch in range(3):
                self.px[start + ch:end:4] = bytes(self.px[start + ch:end:4]).translate(tables[ch])
            self.px[start + 3:end:4] = b'\xff' * (x1 - x0 + 1)

    def solid(self, x0, y0, x1, y1, rgb):
        x0, y0, x1, y1 = self.clip(x0, y0, x1, y1)
        if x0 > x1 or y0 > y1:
            return
        r, g, b = rgb
        row = bytes((b, g, r, 255)) * (x1 - x0 + 1)
        for y in range(y0, y1 + 1):
            start = (y * self.w + x0) * 4
            self.px[start:start + len(row)] = row

    def blend(self, x0, y0, x1, y1, rgb, a):
        r, g, b = rgb
        tabs = [bytes((old * (255 - a) + c * a) // 255 for old in range(256)) for c in (b, g, r)]
        self._channels(x0, y0, x1, y1, tabs)

    def darken(self, x0, y0, x1, y1, k):
        t = bytes(old * k // 255 for old in range(256))
        self._channels(x0, y0, x1, y1, [t, t, t])

    def put(self, x, y, rgb):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 4
            self.px[i:i + 4] = bytes((rgb[2], rgb[1], rgb[0], 255))

    def disc(self, cx, cy, rad, rgb):
        for dy in range(-rad, rad + 1):
            for dx in range(-rad, rad + 1):
                if dx * dx + dy * dy <= rad * rad:
                    self.put(cx + dx, cy + dy, rgb)

    def text(self, x, y, s, rgb, scale=1):
        for i, ch in enumerate(s):
            rows = FONT.get(ch.upper())
            if rows is None:
                continue
            for ry, bits in enumerate(rows):
                for rx in range(5):
                    if bits & (0x10 >> rx):
                        bx, by = x + 6 * scale * i + rx * scale, y + ry * scale
                        self.solid(bx, by, bx + scale - 1, by + scale - 1, rgb)


def render(W, H, cur_x, cur_y, typed, mode, frame):
    im = Image(W, H)
    dw = W if W >= 2 else 1
    dh = H if H >= 2 else 1
    col = [x * 255 // dw for x in range(W)]
    colB = bytes(X * 40 // 255 for X in col)
    colG = bytes(X * 22 // 255 for X in col)
    colR = bytes(X * 55 // 255 for X in col)
    for y in range(H):
        A = y * 255 // dh
        addB = (24225 - A * 95) // 255 + 64
        addG = A * 68 // 255 + 24
        addR = (7140 - A * 28) // 255 + 18
        base = y * W * 4
        end = base + W * 4
        im.px[base:end:4] = colB.translate(bytes(min(v + addB, 255) for v in range(256)))
        im.px[base + 1:end:4] = colG.translate(bytes(min(v + addG, 255) for v in range(256)))
        im.px[base + 2:end:4] = colR.translate(bytes(min(v + addR, 255) for v in range(256)))
        im.px[base + 3:end:4] = b'\xff' * W

    M = W // 2
    FR = M - 12 if M > 267 else 256
    FB = max(H - 150, 180)
    TW = M - 24 if M > 263 else 240
    TB = max(H - 165, 180)
    DX = (W - 340) // 2

    im.blend(0, 0, W - 1, 25, (16, 20, 32), 215)
    im.blend(0, 26, W - 1, 26, (70, 90, 130), 120)
    im.disc(16, 13, 5, (240, 246, 255))
    im.text(30, 9, "FINDER   FILE   EDIT   VIEW   GO   WINDOW   HELP", (235, 240, 250))
    im.text(W - 210, 9, "ARD-30 ZRLE  MACOS 15.1", (130, 220, 175))

    im.darken(42, 62, FR + 5, FB + 61, 165)
    im.blend(36, 54, FR - 1, FB + 53, (30, 34, 46), 245)
    im.solid(36, 54, FR - 1, 83, (42, 47, 62))
    buttons = [(255, 95, 86), (255, 189, 46), (39, 201, 63)]
    for i, c in enumerate(buttons):
        im.disc(52 + 16 * i, 69, 5, c)
    im.text(106, 65, "FINDER - APPLICATIONS", (210, 218, 232))
    im.solid(36, 84, 127, FB + 53, (24, 28, 38))
    im.text(46, 98, "AIRDROP", (130, 150, 185))
    im.text(46, 116, "DESKTOP", (130, 150, 185))
    im.blend(42, 130, 121, 145, (45, 105, 210), 220)
    im.text(46, 134, "APPS", (255, 255, 255))
    im.text(46, 152, "ICLOUD", (130, 150, 185))
    icons = [("XCODE", (45, 135, 245)), ("TERMINAL", (40, 48, 60)),
             ("SAFARI", (30, 175, 235)), ("SETTINGS", (135, 145, 160))]
    for i, (name, c) in enumerate(icons):
        cx, cy = (i % 2) * 115, (i // 2) * 86
        if cx + 228 < FR and cy + 169 < FB + 54:
            im.solid(cx + 162, cy + 104, cx + 205, cy + 147, c)
            im.text(cx + 156, cy + 156, name, (210, 220, 235))

    im.darken(max(M - 12, 0), 82, M + TW - 13, TB + 81, 135)
    im.blend(max(M - 20, 0), 72, M + TW - 21, TB + 71, (16, 20, 28), 250)
    im.solid(max(M - 20, 0), 72, M + TW - 21, 101, (34, 40, 54))
    for i, c in enumerate(buttons):
        im.disc(M - 4 + 16 * i, 87, 5, c)
    im.text(M + 48, 83, "MIREL@MACBOOK-PRO - ZSH", (220, 228, 242))
    im.text(M - 6, 116, "MACOS SEQUOIA 15.1 ARM64", (110, 210, 160))
    im.text(M - 6, 132, "SCREENSHARINGD RFB 003.889 READY", (130, 175, 240))
    im.text(M - 6, 154, "MIREL@MAC ~ % ", (75, 225, 130))
    im.text(M + 78, 154, typed, (245, 248, 255))
    if frame % 2 == 0:
        t = M + 6 * len(typed)
        if t + 85 < M + TW - 28:
            im.solid(t + 78, 153, t + 83, 161, (75, 225, 130))
    im.solid(max(M - 8, 0), TB + 36, M + TW - 33, TB + 57, (26, 34, 48))
    if mode == 1:
        im.text(M, TB + 44, "SPOTLIGHT: CMD+SPACE TRIGGERED", (255, 215, 90))
    elif mode == 2:
        im.text(M, TB + 44, "APP SWITCHER: CMD+TAB TRIGGERED", (110, 220, 255))
    else:
        im.text(M, TB + 44, "TYPE OR CLICK ON WINDOWS VNC VIEWER", (150, 170, 200))

    if mode == 1:
        E = H // 3
        im.darken(M - 146, E - 16, M + 153, E + 27, 125)
        im.blend(M - 150, E - 22, M + 149, E + 21, (38, 44, 62), 240)
        im.disc(M - 128, E, 7, (120, 185, 255))
        im.text(M - 110, E - 6, "SPOTLIGHT SEARCH: ", (180, 205, 240))
        im.text(M - 2, E - 6, typed, (255, 255, 255))

    im.blend(DX, H - 62, DX + 339, H - 11, (28, 34, 48), 195)
    dock = [(45, 145, 255), (255, 95, 86), (35, 190, 245), (45, 205, 115), (50, 58, 72), (155, 165, 180)]
    for i, c in enumerate(dock):
        x0 = DX + 52 * i
        im.solid(x0 + 18, H - 54, x0 + 51, H - 21, c)
        for dy in range(-2, 3):
            for dx in range(-2, 3):
                if abs(dx) + abs(dy) <= 2:
                    im.put(x0 + 35 + dx, H - 14 + dy, (220, 235, 255))

    if 0 <= cur_x < W and 0 <= cur_y < H:
        im.disc(cur_x, cur_y, 4, (90, 200, 255))
    return bytes(im.px)


def cases():
    out = []
    sizes = [(960, 600), (400, 300), (1920, 1080)]
    texts = ["UNAME -A", "ls -la ~/Desktop", "OK", "", "x" * 22, "{caf\u00e9}!#$&*()=+"]
    n = 0
    for (w, h) in sizes:
        for mode in (0, 1, 2):
            for frame in ((0, 1) if mode != 1 else (6, 9)):
                t = texts[n % len(texts)]
                cur = [(w // 2, h // 2), (w - 1, h - 1), (0, 0), (-1, 5), (w, h - 1), (3, h // 3)][n % 6]
                out.append((w, h, cur[0], cur[1], mode, frame, t))
                n += 1
    # Clipping at small and odd sizes, and a mode value outside 0..2.
    for (w, h, mode) in [(1, 1, 1), (2, 3, 0), (17, 9, 1), (100, 50, 2), (320, 240, 1), (200, 700, 0),
                         (641, 481, 7), (535, 400, 1), (527, 360, 0)]:
        out.append((w, h, w // 2, h // 2, mode, 0, "ABC abc"))
    return out


def main():
    path = sys.argv[1]
    folder = os.path.join(os.path.dirname(path), "mock_desktop")
    os.makedirs(folder, exist_ok=True)
    lines = []
    for i, (w, h, cx, cy, mode, frame, text) in enumerate(cases()):
        data = text.encode("utf-8")
        img = render(w, h, cx, cy, data.decode("latin-1"), mode, frame)
        with open(os.path.join(folder, "%02d.bgra.z" % i), "wb") as f:
            f.write(zlib.compress(img, 6))
        lines.append("%d %d %d %d %d %d %d %s" % (i, w, h, cx, cy, mode, frame, data.hex() or "-"))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
