#!/usr/bin/env python3
"""Writes the SHA-3 / SHAKE / Keccak case file that the SHA-3 tests check.

Usage: sha3_cases.py OUT

Each line: <function> <message length> <output length> <hex digest>.
The message of length n is the xorshift32 stream seeded with 0x9E3779B9 ^ n
(see MessageBytes in tests/Crypto/Sha3Test.cpp). SHA-3 and SHAKE come from
hashlib; Keccak-256/512 (the 0x01-padded variants) from pycryptodome when it is
installed (python3-pycryptodome), otherwise a line "# no keccak" says so.
"""
import hashlib
import sys


def message(n):
    state = 0x9E3779B9 ^ n
    out = bytearray()
    for _ in range(n):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out.append(state & 0xFF)
    return bytes(out)


def keccak_module():
    for name in ("Cryptodome.Hash.keccak", "Crypto.Hash.keccak"):
        try:
            module = __import__(name, fromlist=["new"])
            return module
        except ImportError:
            continue
    return None


def main():
    lines = []
    keccak = keccak_module()
    for n in range(0, 1001):
        msg = message(n)
        for name in ("sha3_224", "sha3_256", "sha3_384", "sha3_512"):
            digest = hashlib.new(name, msg).digest()
            lines.append("%s %d %d %s" % (name, n, len(digest), digest.hex()))
        for name in ("shake_128", "shake_256"):
            outlen = (n * 37) % 600 + 1
            if n in (0, 1, 34, 135, 136, 167, 168, 1000):
                outlen = 338 + 168 * 3
            digest = hashlib.new(name, msg).digest(outlen)
            lines.append("%s %d %d %s" % (name, n, outlen, digest.hex()))
        if keccak is not None:
            for bits in (256, 512):
                h = keccak.new(digest_bits=bits)
                h.update(msg)
                lines.append("keccak_%d %d %d %s" % (bits, n, bits // 8, h.hexdigest()))
    if keccak is None:
        lines.append("# no keccak")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
