#!/usr/bin/env python3
"""Reference rasterisation of the application logo in double precision,
written from the shape description (badge, monitor, prompt, arcs, pointer)
independently of the C++ code. Writes "<n>" then one line of hex RGBA per
row for n = 64 and n = 28."""
import math
import sys


def clamp(x):
    return 0.0 if x < 0 else (1.0 if x > 1 else x)


def smooth(t):
    return t * t * (3 - 2 * t)


def mix(a, b, t):
    return a * (1 - t) + b * t


def round_box(px, py, cx, cy, hx, hy, r):
    qx = abs(px - cx) - (hx - r)
    qy = abs(py - cy) - (hy - r)
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r


def segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 <= 1e-7 else clamp(((px - ax) * dx + (py - ay) * dy) / l2)
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def triangle(px, py, a, b, c):
    d = min(segment(px, py, *a, *b), segment(px, py, *b, *c), segment(px, py, *c, *a))

    def cross(p0, p1):
        return (p1[0] - p0[0]) * (py - p0[1]) - (p1[1] - p0[1]) * (px - p0[0])

    k = (cross(a, b), cross(b, c), cross(c, a))
    inside = all(x >= 0 for x in k) or all(x <= 0 for x in k)
    return -d if inside else d


def sample(u, v, w):
    def cov(d):
        return 1 - smooth(clamp((d + w) / (2 * w)))

    d0 = round_box(u, v, 0.5, 0.5, 0.475, 0.475, 0.22)
    a = cov(d0)
    if a <= 0:
        return 0.0, 0.0, 0.0, 0.0
    g = clamp((0.35 * u + 0.65 * v - 0.05) / 0.9)
    l = clamp(clamp(1 - math.sqrt(((v - 0.18) * 1.4) ** 2 + ((u - 0.3) * 1.1) ** 2) / 0.55) * 0.28)
    o = clamp(cov(abs(d0 + 0.022) - 0.022) * (0.85 - 0.4 * v))
    col = [mix(mix(0.02, 0.45, l), 0.55, o), mix(mix(mix(0.62, 0.2, g), 0.92, l), 0.94, o),
           mix(mix(mix(0.98, 0.62, g), 1, l), 1, o)]

    def toward(target, t):
        for i in range(3):
            col[i] = mix(col[i], target[i], t)

    s = round_box(u, v, 0.44, 0.43, 0.33, 0.235, 0.065)
    toward((0, 0.04, 0.16), clamp((1 - smooth(clamp((s + 2.5 * w) / (6.5 * w)))) * 0.38))
    neck = round_box(u, v, 0.43, 0.66, 0.056, 0.065, 0.015)
    foot = round_box(u, v, 0.43, 0.742, 0.175, 0.033, 0.03)
    toward((0.92, 0.96, 1), cov(min(neck, foot)))
    toward((1, 1, 1), cov(round_box(u, v, 0.43, 0.405, 0.33, 0.235, 0.065)))
    L = cov(round_box(u, v, 0.43, 0.405, 0.274, 0.178, 0.032))
    if L > 0:
        m = clamp((v - 0.22) / 0.36)
        sc = [0.02 + 0.03 * m, 0.10 + 0.12 * m, 0.26 + 0.22 * m]

        def stoward(target, t):
            for i in range(3):
                sc[i] = mix(sc[i], target[i], t)

        if v < 0.3:
            stoward((0.1, 0.68, 0.98), clamp(cov(v - 0.288) * 0.92))
        q = cov(min(segment(u, v, 0.235, 0.34, 0.34, 0.425) - 0.027, segment(u, v, 0.34, 0.425, 0.235, 0.51) - 0.027))
        stoward((0.18, 0.98, 0.64), q)
        toward(sc, min(L, 1))
    if u - 0.65 > -0.02 and v - 0.31 < 0.02:
        ang = math.atan2(0.31 - v, u - 0.65)
        if 0.18 <= ang <= 1.39:
            rho = math.hypot(u - 0.65, v - 0.31)
            toward((0.22, 1, 0.7), cov(min(abs(rho - 0.125) - 0.021, abs(rho - 0.2) - 0.021)))
    M = min(segment(u, v, 0.6, 0.6, 0.76, 0.84) - 0.048,
            triangle(u, v, (0.47, 0.35), (0.47, 0.79), (0.7, 0.63)),
            triangle(u, v, (0.47, 0.35), (0.56, 0.71), (0.85, 0.58)))
    toward((0.02, 0.1, 0.28), clamp(cov(M - 0.036) * 0.92))
    toward((1, 1, 1), cov(M - 0.008))
    N = min(segment(u, v, 0.605, 0.608, 0.752, 0.832) - 0.024,
            triangle(u, v, (0.506, 0.415), (0.506, 0.725), (0.68, 0.61)),
            triangle(u, v, (0.506, 0.415), (0.56, 0.675), (0.782, 0.568)))
    k = clamp((v - 0.38) / 0.46)
    toward((1, mix(0.84, 0.44, k), mix(0.14, 0.02, k)), cov(N))
    return col[0], col[1], col[2], a


def raster(n):
    w = 0.75 / n
    rows = []
    for i in range(n):
        row = bytearray()
        for j in range(n):
            tot = sr = sg = sb = 0.0
            for a in range(4):
                for b in range(4):
                    r, g, bl, al = sample((j + (a + 0.5) / 4) / n, (i + (b + 0.5) / 4) / n, w)
                    tot += al
                    sr += r * al
                    sg += g * al
                    sb += bl * al
            e = tot / 16
            if e > 0.0001:
                row += bytes([int(clamp(sr / tot) * 255 + 0.5), int(clamp(sg / tot) * 255 + 0.5),
                              int(clamp(sb / tot) * 255 + 0.5), int(clamp(e) * 255 + 0.5)])
            else:
                row += bytes(4)
        rows.append(row.hex())
    return rows


with open(sys.argv[1], "w") as f:
    for n in (64, 28):
        f.write("%d\n" % n)
        for r in raster(n):
            f.write(r + "\n")
