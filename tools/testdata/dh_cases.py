#!/usr/bin/env python3
"""Writes the Diffie-Hellman case file that tests/Crypto/DiffieHellmanTest.cpp
checks.

Usage: dh_cases.py OUT

The MODP groups are rebuilt from their definition in RFC 2409 section 6.2
(1024-bit group) and RFC 3526 (2048 to 8192 bits):
    p = 2^n - 2^(n-64) - 1 + 2^64 * ( floor(2^(n-130) * pi) + k )
with the k that each RFC gives; pi is computed here with Machin's formula in
integer arithmetic, and each p and (p - 1) / 2 is checked to be a probable
prime, which confirms the offsets. Generator 2 as in the RFCs.

Each line:  group BITS P  |  case P G X Y PUB SHARED
with PUB = G^X mod P and SHARED = Y^X mod P, both left-padded to P's length
(python3 pow is the oracle). All numbers are hex.
"""
import random
import sys

GROUPS = [
    # (bits, k, source)
    (1024, 129093, "RFC 2409 6.2"),
    (2048, 124476, "RFC 3526 3"),
    (3072, 1690314, "RFC 3526 4"),
    (4096, 240904, "RFC 3526 5"),
    (6144, 929484, "RFC 3526 6"),
    (8192, 4743158, "RFC 3526 7"),
]


def arctan_inv(x, one):
    """one * arctan(1/x) by its series, in integers."""
    total = term = one // x
    x2 = x * x
    n = 1
    sign = -1
    while term:
        term //= x2
        total += sign * (term // (2 * n + 1))
        sign = -sign
        n += 1
    return total


def pi_scaled(bits):
    """floor(pi * 2^bits) (with guard bits, exact for these sizes)."""
    guard = 64
    one = 1 << (bits + guard)
    pi = 4 * (4 * arctan_inv(5, one) - arctan_inv(239, one))
    return pi >> guard


def probable_prime(n, rng):
    """Miller-Rabin to base 2 (enough to tell a wrong offset apart)."""
    if n % 2 == 0:
        return False
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for a in (2,):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def modp(bits, k):
    return (1 << bits) - (1 << (bits - 64)) - 1 + (1 << 64) * (pi_scaled(bits - 130) + k)


def h(v, n):
    return v.to_bytes(n, "big").hex()


def main():
    rng = random.Random(0xD1FF1E)
    out = []
    for bits, k, _ in GROUPS:
        p = modp(bits, k)
        assert p.bit_length() == bits
        if not probable_prime(p, rng) or not probable_prime((p - 1) // 2, rng):
            raise SystemExit("MODP %d: offset does not give a safe prime" % bits)
        n = bits // 8
        out.append("group %d %s" % (bits, h(p, n)))
        xlens = [32, 256] + ([n] if bits in (2048, 8192) else [])
        for xl in xlens:
            g = 2 if xl == 32 else rng.randrange(3, p - 2)
            x = rng.getrandbits(8 * xl) | (1 << (8 * xl - 1))
            y = rng.randrange(2, p - 1)
            out.append("case %s %s %s %s %s %s" % (h(p, n), format(g, "x").zfill(2 * ((g.bit_length() + 7) // 8)),
                                                  h(x, xl), h(y, n), h(pow(g, x, p), n), h(pow(y, x, p), n)))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
