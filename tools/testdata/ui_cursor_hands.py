#!/usr/bin/env python3
"""Reference pixels of the two generated hand cursors.

Each cursor is 32 x 32; a pixel takes 4 x 4 samples at quarter-pixel
centres, counts the samples within any capsule grown by 1.15 (outer) and
within any capsule at its own radius (inner), and becomes
alpha = int(outer / 16 * 255 + 0.5), grey = int((1 - d) * 30 + d * 255 + 0.5)
with d = inner / outer. Output: one line per cursor, 1024 hex words
0xAARRGGBB separated by spaces.
"""
import sys

OPEN = [(11, 15, 11, 5, 2), (15, 15, 15, 3, 2), (19, 15, 19, 4, 2),
        (22.5, 16, 23.5, 8, 1.8), (10, 18, 4, 14, 2.2), (16, 20, 16, 20, 7),
        (13, 19, 13, 19, 6), (19, 20, 19, 20, 6), (11, 15, 22, 15, 3)]
GRAB = [(12, 20, 22, 20, 5), (14, 24, 20, 24, 3.2), (10.5, 15.5, 10.5, 13.2, 2.05),
        (14.8, 15.5, 14.8, 12.6, 2.05), (19.1, 15.5, 19.1, 13.2, 2.05),
        (23, 16.2, 23, 14.2, 1.9), (8.5, 20, 15, 17.5, 2.5)]


def dist2(seg, px, py):
    x0, y0, x1, y1, _ = seg
    vx, vy = x1 - x0, y1 - y0
    l2 = vx * vx + vy * vy
    t = 0.0
    if l2 > 0:
        t = min(1.0, max(0.0, ((px - x0) * vx + (py - y0) * vy) / l2))
    qx, qy = x0 + t * vx, y0 + t * vy
    return (qx - px) ** 2 + (qy - py) ** 2


def inside(caps, px, py, grow):
    return any(dist2(c, px, py) <= (c[4] + grow) ** 2 for c in caps)


def render(caps):
    words = []
    for j in range(32):
        for i in range(32):
            outer = inner = 0
            for l in range(4):
                for k in range(4):
                    px, py = i + (k + 0.5) * 0.25, j + (l + 0.5) * 0.25
                    outer += inside(caps, px, py, 1.15)
                    inner += inside(caps, px, py, 0.0)
            a = int(outer * 0.0625 * 255 + 0.5)
            d = inner / outer if outer else 0.0
            g = int((1 - d) * 30 + d * 255 + 0.5)
            words.append('%08x' % ((a << 24) | (g << 16) | (g << 8) | g))
    return ' '.join(words)


with open(sys.argv[1], 'w') as f:
    f.write(render(OPEN) + '\n')
    f.write(render(GRAB) + '\n')
