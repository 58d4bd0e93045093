#!/usr/bin/env python3
"""Writes the big-integer case file that tests/Crypto/BigNumTest.cpp checks.

Usage: bignum_cases.py OUT

Python integers are the oracle, written to the contract of VBigNum rather than
to Python's operators:
  add A B R       R = sign(A) * (|A| + |B|)         (magnitude addition)
  sub A B R       R = A - B
  mul A B R       R = A * B
  divmod A B Q R  Q = sign * (|A| // |B|) truncated, R = A - Q * B
  cmp A B C       signed comparison, -1/0/1
  cmpmag A B C    comparison of magnitudes
  bitlen A N      significant bits of |A|
  export A LEN H  the last LEN bytes of |A|, zero-padded in front, as hex
  modexp B E M R  B^E mod M (M odd) as exactly len(M) bytes, leading zeros kept
  modexpeven B E M R  B^E mod M for even M (R without padding)
Numbers are hex byte strings (leading zero bytes kept as written), with '-'
in front of negative ones. The generator is seeded, so the file is stable.
"""
import random
import sys

rng = random.Random(0x5EED0B16)


def hexnum(v, pad=0, neg=False):
    """Hex bytes of |v| with `pad` extra leading zero bytes; '-' when negative."""
    mag = abs(v)
    n = max(1, (mag.bit_length() + 7) // 8)
    s = "00" * pad + mag.to_bytes(n, "big").hex()
    return ("-" if neg else "") + s


def num(v, pad=0):
    return hexnum(v, pad, v < 0)


def tdiv(a, b):
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0):
        q = -q
    return q, a - q * b


def rand_bits(bits):
    return rng.getrandbits(bits) | (1 << (bits - 1))


def edge_values():
    vals = [0, 1, 2, 3, 0xFF, 0x100, 0x101, 0xFFFF]
    for k in (31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 512, 1024, 2048, 4096, 8192):
        vals += [(1 << k) - 1, 1 << k, (1 << k) + 1]
    # runs of 0xFF with other bytes around them
    vals += [int("7f" + "ff" * 40, 16), int("01" + "ff" * 63 + "fe", 16), int("ff" * 200 + "00" * 10, 16)]
    return vals


def operand_pool():
    pool = edge_values()
    for bits in (64, 72, 100, 128, 256, 511, 512, 1000, 1024, 2048, 3000, 4096, 8192):
        for _ in range(2):
            pool.append(rand_bits(bits))
    return pool


def main():
    out = []
    pool = operand_pool()
    pairs = []
    for _ in range(260):
        a, b = rng.choice(pool), rng.choice(pool)
        pairs.append((a, b))
    for a in pool[:30]:
        pairs.append((a, a))
    for a, b in pairs:
        for sa in (1, -1):
            for sb in (1, -1):
                if rng.random() < 0.5 and not (sa == 1 and sb == 1):
                    continue
                x, y = sa * a, sb * b
                px, py = rng.choice((0, 0, 0, 1, 3)), rng.choice((0, 0, 0, 2))
                nx, ny = sa < 0 and x != 0, sb < 0 and y != 0
                ax, ay = hexnum(x, px, nx), hexnum(y, py, ny)
                addr = (1 if not nx else -1) * (abs(x) + abs(y))
                out.append("add %s %s %s" % (ax, ay, num(addr)))
                out.append("sub %s %s %s" % (ax, ay, num(x - y)))
                out.append("mul %s %s %s" % (ax, ay, num(x * y)))
                if y != 0:
                    q, r = tdiv(x, y)
                    out.append("divmod %s %s %s %s" % (ax, ay, num(q), num(r)))
                out.append("cmp %s %s %d" % (ax, ay, (x > y) - (x < y)))
                out.append("cmpmag %s %s %d" % (ax, ay, (abs(x) > abs(y)) - (abs(x) < abs(y))))
    for v in pool:
        out.append("bitlen %s %d" % (hexnum(v, rng.choice((0, 2))), v.bit_length()))
        for ln in (1, 3, 8, 64, 300):
            exp = (v % (1 << (8 * ln))).to_bytes(ln, "big").hex()
            out.append("export %s %d %s" % (hexnum(v, rng.choice((0, 1))), ln, exp))

    # Division corners.
    def divcase(a, b):
        q, r = tdiv(a, b)
        out.append("divmod %s %s %s %s" % (num(a), num(b), num(q), num(r)))

    for _ in range(20):
        # divisor whose top word has its high bit set: no normalising shift
        words = rng.randint(2, 10)
        b = rand_bits(32 * words) | (1 << (32 * words - 1))
        divcase(rand_bits(32 * words + rng.randint(1, 300)), b)
        # one-word divisor
        divcase(rand_bits(rng.randint(40, 3000)), rng.randint(1, 0xFFFFFFFF))
        # dividends above 132 words (heap work area)
        divcase(rand_bits(32 * 133 + rng.randint(1, 4000)), rand_bits(rng.randint(33, 4000)))
    # Structured operands that drive the quotient estimate high and the
    # add-back step (found by simulating the word-wise estimate).
    specials = [0, 1, 2, 3, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF]

    def words_to_int(ws):
        v = 0
        for w in reversed(ws):
            v = (v << 32) | w
        return v

    def estimate_stats(a, b):
        """Counts estimate corrections (>= 2 in one step) and add-backs of
        Knuth's algorithm D on 32-bit words."""
        B = 1 << 32
        e = (b.bit_length() + 31) // 32
        c = (a.bit_length() + 31) // 32
        if e < 2 or c < e:
            return 0, 0
        s = 32 - (b >> (32 * (e - 1))).bit_length()
        v = b << s
        u = a << s
        vw = [(v >> (32 * i)) & 0xFFFFFFFF for i in range(e)]
        uw = [(u >> (32 * i)) & 0xFFFFFFFF for i in range(c + 1)]
        two, addback = 0, 0
        for j in range(c - e, -1, -1):
            num_ = uw[j + e] * B + uw[j + e - 1]
            qhat, rhat = divmod(num_, vw[e - 1])
            dec = 0
            while qhat >= B or qhat * vw[e - 2] > rhat * B + uw[j + e - 2]:
                qhat -= 1
                dec += 1
                rhat += vw[e - 1]
                if rhat >= B:
                    break
            if dec >= 2:
                two += 1
            cur = sum(uw[j + i] << (32 * i) for i in range(e + 1))
            t = cur - qhat * v // 1 if False else cur - qhat * sum(vw[i] << (32 * i) for i in range(e))
            if t < 0:
                addback += 1
                qhat -= 1
                t += sum(vw[i] << (32 * i) for i in range(e))
            for i in range(e + 1):
                uw[j + i] = (t >> (32 * i)) & 0xFFFFFFFF
        return two, addback

    found_two, found_back = 0, 0
    tries = 0
    while (found_two < 4 or found_back < 4) and tries < 200000:
        tries += 1
        e = rng.randint(2, 4)
        vws = [rng.choice(specials) for _ in range(e)]
        vws[-1] = vws[-1] or 1
        uws = [rng.choice(specials) for _ in range(e + rng.randint(0, 3))]
        a, b = words_to_int(uws), words_to_int(vws)
        if b == 0 or a < b or (b.bit_length() + 31) // 32 < 2:
            continue
        two, back = estimate_stats(a, b)
        if two and found_two < 4:
            found_two += 1
            divcase(a, b)
        elif back and found_back < 4:
            found_back += 1
            divcase(a, b)
    if found_two < 4 or found_back < 4:
        raise SystemExit("no estimate corner cases found")
    out.append("# estimate-two=%d add-back=%d" % (found_two, found_back))

    # Modular exponentiation with odd moduli.
    def odd_mod(nbytes, pad=0):
        m = rand_bits(8 * nbytes) | 1
        return m, pad

    def modexp_case(b, e_bytes, m, pad, bpad=0):
        mlen = pad + (m.bit_length() + 7) // 8
        r = pow(b, int.from_bytes(e_bytes, "big"), m) if e_bytes else 1 % m
        out.append("modexp %s %s %s %s" % (
            hexnum(b, bpad), e_bytes.hex() if e_bytes else "-", hexnum(m, pad),
            r.to_bytes(mlen, "big").hex()))

    def rand_exp(n):
        return bytes(rng.getrandbits(8) for _ in range(n))

    for nbytes in (1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 128, 129, 192, 256, 384,
                   511, 512, 513, 520, 600, 1024, 1040):
        m, _ = odd_mod(nbytes)
        if m == 1:
            m = 3
        big = nbytes >= 600
        elens = [0, 1, 3, 8] + ([nbytes // 2] if not big else []) + ([nbytes] if nbytes <= 520 or nbytes == 1040 else [])
        for el in elens:
            ex = rand_exp(el)
            if el == 3 and nbytes % 2:
                ex = bytes([1, 0, 1])
            modexp_case(rng.getrandbits(8 * nbytes) % m, ex, m, 0)
        # bases longer than and equal to the modulus, and 0
        modexp_case(rng.getrandbits(8 * nbytes + 72), rand_exp(min(nbytes, 16)), m, 0)
        modexp_case(m, rand_exp(min(nbytes, 16)) + b"\x01", m, 0)
        modexp_case(0, rand_exp(4) + b"\x01", m, 0)
        # leading zero bytes in the modulus, the base and the exponent
        modexp_case(rng.getrandbits(8 * nbytes), b"\x00\x00" + rand_exp(min(nbytes, 24)), m, 2, 3)
    for e in (b"\x03", b"\x01\x00\x01", b"\x00\x01\x00\x01", b"\x02", b"\x80\x00\x00\x01", b"\xff" * 20):
        m, _ = odd_mod(256)
        modexp_case(rng.getrandbits(2040), e, m, 0)
    # modulus 1 with and without leading zeros, exponent zero
    modexp_case(5, b"\x07", 1, 0)
    modexp_case(5, b"\x07", 1, 9)
    modexp_case(4, bytes([13]), 497, 0)
    m, _ = odd_mod(256)
    modexp_case(2, (65537).to_bytes(3, "big"), m, 0)

    # Even moduli (generic path only; kept small because it is slow).
    for b, e, m in ((3, 5, 10), (4, 13, 498), (7, 0, 12), (0, 5, 8), (123456789, 65537, 2 ** 64),
                    (rng.getrandbits(200), rng.getrandbits(64), rng.getrandbits(128) << 1)):
        r = pow(b, e, m)
        out.append("modexpeven %s %s %s %s" % (hexnum(b), hexnum(e), hexnum(m), hexnum(r)))

    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
