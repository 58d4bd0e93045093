#!/usr/bin/env python3
"""Generates velmo/VClasses/Crypto/VDesTables.inc from the tables of FIPS 46-3
(Data Encryption Standard), transcribed below in the layout the standard prints
them: permutations as 1-based bit positions counted from the most significant
bit of the first byte, S-boxes as four rows of sixteen columns.

The S-boxes are written out in the order of the 6-bit input value b1..b6, so
that the standard's row (b1 b6) and column (b2 b3 b4 b5) selection is folded
into the table and a group indexes its box directly.

Usage: tools/gen_des_tables.py [output path]
"""
import sys

IP = """
58 50 42 34 26 18 10  2
60 52 44 36 28 20 12  4
62 54 46 38 30 22 14  6
64 56 48 40 32 24 16  8
57 49 41 33 25 17  9  1
59 51 43 35 27 19 11  3
61 53 45 37 29 21 13  5
63 55 47 39 31 23 15  7
"""

FP = """
40  8 48 16 56 24 64 32
39  7 47 15 55 23 63 31
38  6 46 14 54 22 62 30
37  5 45 13 53 21 61 29
36  4 44 12 52 20 60 28
35  3 43 11 51 19 59 27
34  2 42 10 50 18 58 26
33  1 41  9 49 17 57 25
"""

E = """
32  1  2  3  4  5
 4  5  6  7  8  9
 8  9 10 11 12 13
12 13 14 15 16 17
16 17 18 19 20 21
20 21 22 23 24 25
24 25 26 27 28 29
28 29 30 31 32  1
"""

P = """
16  7 20 21
29 12 28 17
 1 15 23 26
 5 18 31 10
 2  8 24 14
32 27  3  9
19 13 30  6
22 11  4 25
"""

PC1 = """
57 49 41 33 25 17  9
 1 58 50 42 34 26 18
10  2 59 51 43 35 27
19 11  3 60 52 44 36
63 55 47 39 31 23 15
 7 62 54 46 38 30 22
14  6 61 53 45 37 29
21 13  5 28 20 12  4
"""

PC2 = """
14 17 11 24  1  5
 3 28 15  6 21 10
23 19 12  4 26  8
16  7 27 20 13  2
41 52 31 37 47 55
30 40 51 45 33 48
44 49 39 56 34 53
46 42 50 36 29 32
"""

S = [
"""
14  4 13  1  2 15 11  8  3 10  6 12  5  9  0  7
 0 15  7  4 14  2 13  1 10  6 12 11  9  5  3  8
 4  1 14  8 13  6  2 11 15 12  9  7  3 10  5  0
15 12  8  2  4  9  1  7  5 11  3 14 10  0  6 13
""",
"""
15  1  8 14  6 11  3  4  9  7  2 13 12  0  5 10
 3 13  4  7 15  2  8 14 12  0  1 10  6  9 11  5
 0 14  7 11 10  4 13  1  5  8 12  6  9  3  2 15
13  8 10  1  3 15  4  2 11  6  7 12  0  5 14  9
""",
"""
10  0  9 14  6  3 15  5  1 13 12  7 11  4  2  8
13  7  0  9  3  4  6 10  2  8  5 14 12 11 15  1
13  6  4  9  8 15  3  0 11  1  2 12  5 10 14  7
 1 10 13  0  6  9  8  7  4 15 14  3 11  5  2 12
""",
"""
 7 13 14  3  0  6  9 10  1  2  8  5 11 12  4 15
13  8 11  5  6 15  0  3  4  7  2 12  1 10 14  9
10  6  9  0 12 11  7 13 15  1  3 14  5  2  8  4
 3 15  0  6 10  1 13  8  9  4  5 11 12  7  2 14
""",
"""
 2 12  4  1  7 10 11  6  8  5  3 15 13  0 14  9
14 11  2 12  4  7 13  1  5  0 15 10  3  9  8  6
 4  2  1 11 10 13  7  8 15  9 12  5  6  3  0 14
11  8 12  7  1 14  2 13  6 15  0  9 10  4  5  3
""",
"""
12  1 10 15  9  2  6  8  0 13  3  4 14  7  5 11
10 15  4  2  7 12  9  5  6  1 13 14  0 11  3  8
 9 14 15  5  2  8 12  3  7  0  4 10  1 13 11  6
 4  3  2 12  9  5 15 10 11 14  1  7  6  0  8 13
""",
"""
 4 11  2 14 15  0  8 13  3 12  9  7  5 10  6  1
13  0 11  7  4  9  1 10 14  3  5 12  2 15  8  6
 1  4 11 13 12  3  7 14 10 15  6  8  0  5  9  2
 6 11 13  8  1  4 10  7  9  5  0 15 14  2  3 12
""",
"""
13  2  8  4  6 15 11  1 10  9  3 14  5  0 12  7
 1 15 13  8 10  3  7  4 12  5  6 11  0 14  9  2
 7 11  4  1  9 12 14  2  0  6 10 13 15  3  5  8
 2  1 14  7  4 10  8 13 15 12  9  0  3  5  6 11
""",
]


def numbers(text):
    return [int(t) for t in text.split()]


def check(name, values, count, top, unique):
    if len(values) != count:
        sys.exit(f"{name}: {len(values)} entries, expected {count}")
    if min(values) < 1 or max(values) > top:
        sys.exit(f"{name}: entry outside 1..{top}")
    if unique and len(set(values)) != count:
        sys.exit(f"{name}: repeated entry")


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else "velmo/VClasses/Crypto/VDesTables.inc"
    ip, fp, e, p, pc1, pc2 = (numbers(t) for t in (IP, FP, E, P, PC1, PC2))
    check("IP", ip, 64, 64, True)
    check("FP", fp, 64, 64, True)
    check("E", e, 48, 32, False)
    check("P", p, 32, 32, True)
    check("PC1", pc1, 56, 64, True)
    check("PC2", pc2, 48, 56, True)
    if any(v % 8 == 0 for v in pc1):
        sys.exit("PC1 selects a parity bit")
    # FP is the inverse of IP.
    for i in range(64):
        if fp[ip[i] - 1] != i + 1:
            sys.exit("FP is not the inverse of IP")
    boxes = []
    for k, text in enumerate(S):
        rows = numbers(text)
        if len(rows) != 64:
            sys.exit(f"S{k + 1}: {len(rows)} entries")
        for r in range(4):
            if sorted(rows[16 * r:16 * r + 16]) != list(range(16)):
                sys.exit(f"S{k + 1} row {r}: not a permutation of 0..15")
        folded = []
        for v in range(64):
            row = ((v >> 4) & 2) | (v & 1)
            col = (v >> 1) & 15
            folded.append(rows[16 * row + col])
        boxes.append(folded)

    def table(name, values, per_line):
        lines = [f"static constexpr uint8_t {name}[{len(values)}] = {{"]
        for i in range(0, len(values), per_line):
            lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
        lines.append("};")
        return "\n".join(lines)

    parts = [
        "// Generated by tools/gen_des_tables.py from the tables of FIPS 46-3; do not edit.",
        "// Permutations: 1-based input bit positions, most significant bit of the first",
        "// byte first. S-boxes: indexed by the 6-bit input value (row and column folded in).",
        table("kDesIp", ip, 8),
        table("kDesFp", fp, 8),
        table("kDesE", e, 6),
        table("kDesP", p, 4),
        table("kDesPc1", pc1, 7),
        table("kDesPc2", pc2, 6),
        "static constexpr uint8_t kDesSbox[8][64] = {",
    ]
    for b in boxes:
        parts.append("    {" + ", ".join(str(v) for v in b) + "},")
    parts.append("};")
    with open(out_path, "w") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
