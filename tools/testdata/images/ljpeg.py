"""A lossless JPEG encoder written from ITU T.81 Annex H (process 14, SOF3):
predictors 1-7 (Table H.1), point transform, restart intervals of whole
rows, 1 to 4 interleaved components, difference categories 0-16 (Table H.2)
coded with canonical Huffman codes (Annex C). A restart resets only the
prediction of the interval's first sample; the rest of its line keeps
reading the line above, as camera decoders do. Used by the camera-file
fixture generator; its streams are cross-checked with dcraw there."""
import struct

# Two code-length assignments for the 17 difference categories; both leave
# the all-ones code unused (Annex C).
LENGTHS_A = [2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]
LENGTHS_B = [3, 2, 3, 3, 4, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]


def huffman(lengths):
    """(counts per length 1..16, symbols in code order, {symbol: (code, length)})."""
    order = sorted(range(len(lengths)), key=lambda s: (lengths[s], s))
    counts = [0] * 17
    for s in order:
        counts[lengths[s]] += 1
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length]):
            codes[order[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    assert all(c != (1 << n) - 1 for c, n in codes.values())
    return counts[1:], order, codes


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)  # F.1.2.3 byte stuffing
                self.acc = self.n = 0

    def flush(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)  # pad with 1 bits


def predict(sel, ra, rb, rc):
    return [None, ra, rb, rc, ra + rb - rc, ra + ((rb - rc) >> 1), rb + ((ra - rc) >> 1), (ra + rb) >> 1][sel]


def encode(samples, width, height, comps, precision, predictor=1, pt=0, restart_rows=0, ids=None, tables=None):
    """samples: height * width * comps values (< 2^precision), interleaved."""
    ids = ids or [1 + i for i in range(comps)]
    tables = tables or [0] * comps
    specs = {0: huffman(LENGTHS_A), 1: huffman(LENGTHS_B)}
    red = [v >> pt for v in samples]
    bits = Bits()
    restart = restart_rows * width
    out = bytearray(b"\xFF\xD8")
    for t in sorted(set(tables)):
        counts, order, _ = specs[t]
        body = bytes([t]) + bytes(counts) + bytes(order)
        out += b"\xFF\xC4" + struct.pack(">H", len(body) + 2) + body
    if restart:
        out += b"\xFF\xDD" + struct.pack(">HH", 4, restart)
    sof = struct.pack(">BHHB", precision, height, width, comps)
    for c in range(comps):
        sof += bytes([ids[c], 0x11, 0])
    out += b"\xFF\xC3" + struct.pack(">H", len(sof) + 2) + sof
    sos = bytes([comps]) + b"".join(bytes([ids[c], tables[c] << 4]) for c in range(comps))
    sos += bytes([predictor, 0, pt])
    out += b"\xFF\xDA" + struct.pack(">H", len(sos) + 2) + sos
    data = bytearray()
    count, marker = 0, 0
    for y in range(height):
        for x in range(width):
            if restart and count == restart:
                bits.flush()
                data += bits.out + bytes([0xFF, 0xD0 + marker % 8])
                bits.out = bytearray()
                marker += 1
                count = 0
            start = count == 0
            for c in range(comps):
                at = (y * width + x) * comps + c
                if start:
                    p = 1 << (precision - pt - 1)
                elif y == 0:
                    p = red[at - comps]
                elif x == 0:
                    p = red[at - width * comps]
                else:
                    p = predict(predictor, red[at - comps], red[at - width * comps], red[at - width * comps - comps])
                d = (red[at] - p) & 0xFFFF
                if d > 32768:
                    d -= 65536
                ssss = 16 if d == 32768 else abs(d).bit_length()
                code, n = specs[tables[c]][2][ssss]
                bits.put(code, n)
                if 0 < ssss < 16:
                    bits.put(d if d >= 0 else d + (1 << ssss) - 1, ssss)
            count += 1
    bits.flush()
    data += bits.out
    return bytes(out + data + b"\xFF\xD9")
