"""A small TIFF writer (either byte order, IFDs with out-of-line values,
chains) and the TIFF LZW encoder (TIFF 6.0 section 13), shared by the image
fixture generators of this folder."""
import struct

SHORT, LONG, BYTE, ASCII = 3, 4, 1, 2


class Tiff:
    def __init__(self, be=False):
        self.be = be
        self.e = ">" if be else "<"
        self.buf = bytearray((b"MM\0*" if be else b"II*\0") + b"\0\0\0\0")

    def blob(self, data):
        if len(self.buf) % 2:
            self.buf += b"\0"
        at = len(self.buf)
        self.buf += data
        return at

    def pack(self, typ, values):
        fmt = {BYTE: "B", ASCII: "B", SHORT: "H", LONG: "I"}[typ]
        return struct.pack(self.e + fmt * len(values), *values)

    def ifd(self, entries, first=False):
        """entries: (tag, type, [values]); returns the IFD's offset."""
        fields = []
        for tag, typ, values in sorted(entries):
            data = self.pack(typ, values)
            if len(data) <= 4:
                field = data + b"\0" * (4 - len(data))
            else:
                field = struct.pack(self.e + "I", self.blob(data))
            fields.append(struct.pack(self.e + "HHI", tag, typ, len(values)) + field)
        at = self.blob(struct.pack(self.e + "H", len(fields)) + b"".join(fields) + b"\0\0\0\0")
        if first:
            struct.pack_into(self.e + "I", self.buf, 4, at)
        return at

    def link(self, ifd_at, to):
        count = struct.unpack_from(self.e + "H", self.buf, ifd_at)[0]
        struct.pack_into(self.e + "I", self.buf, ifd_at + 2 + 12 * count, to)


def image_entries(t, w, h, strips, spp=1, bits=8, ph=1, compression=1, extra=()):
    offsets = [t.blob(s) for s in strips]
    rows = (h + len(strips) - 1) // len(strips)
    entries = [(256, LONG, [w]), (257, LONG, [h]), (258, SHORT, [bits] * spp), (259, SHORT, [compression]),
               (262, SHORT, [ph]), (273, LONG, offsets), (277, SHORT, [spp]), (278, LONG, [rows]),
               (279, LONG, [len(s) for s in strips])]
    return entries + list(extra)


def lzw_encode(data):
    """TIFF LZW: codes most significant bit first; a code goes out at the
    width the decoder has reached, which grows when its next free code
    reaches 511, 1023 and 2047 (one code early)."""
    out, acc, nbits = bytearray(), 0, 0

    def put(code, width):
        nonlocal acc, nbits
        acc = (acc << width) | code
        nbits += width
        while nbits >= 8:
            out.append((acc >> (nbits - 8)) & 0xFF)
            nbits -= 8

    def width(n):
        return 9 if n < 511 else 10 if n < 1023 else 11 if n < 2047 else 12

    table = {bytes([i]): i for i in range(256)}
    nxt = 258
    put(256, 9)
    w = bytes(data[:1])
    for c in data[1:]:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        put(table[w], width(nxt - 1))
        table[wc] = nxt
        nxt += 1
        w = bytes([c])
        if nxt >= 4093:
            put(256, width(nxt - 1))
            table = {bytes([i]): i for i in range(256)}
            nxt = 258
    put(table[w], width(nxt - 1))
    put(257, width(nxt))
    if nbits:
        out.append((acc << (8 - nbits)) & 0xFF)
    return bytes(out)
