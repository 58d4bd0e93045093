#!/bin/bash
# Writes tests/Net/certs/tls13.txt, the TLS 1.3 vectors of the unit tests
# (hex throughout; labels with '_' for ' '):
#   expand384 SECRET LABEL CONTEXT LENGTH OUTPUT
#       openssl kdf TLS13-KDF, EXPAND_ONLY with the prefix "tls13 "
#   extract384 SALT IKM OUTPUT
#       openssl kdf HKDF, EXTRACT_ONLY, SHA-384
#   record SUITE KEY IV SEQUENCE TYPE CONTENT RECORD
#       a TLS 1.3 record (RFC 8446 §5.2) sealed by python3-cryptography's
#       AESGCM or ChaCha20Poly1305: nonce = IV xor sequence, header as AAD
#   hybrid D Z X25519_PRIVATE SHARE SERVER_SHARE SECRET FLIPPED_SECRET
#       X25519MLKEM768: the client share from ML-KEM-768 seeds d, z and an
#       X25519 key; the server share python encapsulates with an X25519 key
#       of its own; the secret both sides get; the secret of the server share
#       with one ciphertext bit flipped (implicit rejection)
#   key KIND FIELDS...
#       raw client keys: rsa N E D (tls-rsa2048.key), p256 and p384 PRIVATE
#       PUBLIC (tls-p256.key, tls-p384.key), ed25519 SEED PUBLIC
#       (client-ed25519.key)
#   sig SCHEME HASH SIGNATURE
#       a client CertificateVerify signature over the client content of HASH:
#       deterministic ECDSA (RFC 6979) and Ed25519 by python3-cryptography
#   cv SCHEME KEY HASH SIGNATURE
#       a server CertificateVerify signature over the server content of HASH
#       made by openssl dgst (RSA-PSS with the salt as long as the digest);
#       KEY is x || y for ECDSA (P-521: a key made for the run) or
#       MODULUS:EXPONENT for RSA
# The python3 on the PATH needs cryptography 44 or later (ML-KEM, RFC 6979
# signatures).
# usage: tools/testdata/tls13_vectors.sh [CERTDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-$here/tests/Net/certs}

rnd() { openssl rand -hex "$1"; }

expand384() {  # secret label contexthex length
  local out
  out=$(openssl kdf -keylen "$4" -kdfopt digest:SHA384 -kdfopt mode:EXPAND_ONLY -kdfopt "hexkey:$1" \
        -kdfopt "prefix:tls13 " -kdfopt "label:$2" -kdfopt "hexdata:$3" TLS13-KDF | tr -d ':\n' | tr 'A-F' 'a-f')
  echo "expand384 $1 $(printf '%s' "$2" | tr ' ' '_') ${3:--} $4 $out"
}

extract384() {  # salt ikm
  local out
  out=$(openssl kdf -keylen 48 -kdfopt digest:SHA384 -kdfopt mode:EXTRACT_ONLY -kdfopt "hexsalt:$1" \
        -kdfopt "hexkey:$2" HKDF | tr -d ':\n' | tr 'A-F' 'a-f')
  echo "extract384 $1 $2 $out"
}

[ -f "$dir/client-ed25519.key" ] || openssl genpkey -algorithm ed25519 -out "$dir/client-ed25519.key"

{
  echo "# TLS 1.3 vectors (tools/testdata/tls13_vectors.sh); labels with '_' for ' ', '-' for empty"
  expand384 "$(rnd 48)" "key" "" 32
  expand384 "$(rnd 48)" "iv" "" 12
  expand384 "$(rnd 48)" "finished" "" 48
  expand384 "$(rnd 48)" "c hs traffic" "$(rnd 48)" 48
  expand384 "$(rnd 48)" "res master" "$(rnd 48)" 48
  expand384 "$(rnd 48)" "resumption" "0000" 48
  expand384 "$(rnd 48)" "traffic upd" "" 48
  expand384 "$(rnd 48)" "derived" "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b" 48
  expand384 "$(rnd 48)" "$(printf 'x%.0s' $(seq 1 240))" "$(rnd 255)" 100
  extract384 "$(rnd 48)" "$(rnd 48)"
  extract384 "$(rnd 48)" "$(rnd 32)"
  extract384 "$(rnd 13)" "$(rnd 64)"

  python3 - "$dir" <<'PY'
import os, sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa, x25519
from cryptography.hazmat.primitives.asymmetric import mlkem
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

d = sys.argv[1]
h = lambda b: b.hex()

# Records: content, inner type, sequence numbers near the ends of the range.
for suite, keylen, aead in ((0x1301, 16, AESGCM), (0x1302, 32, AESGCM), (0x1303, 32, ChaCha20Poly1305)):
    for seq, ctype, n in ((0, 23, 0), (1, 22, 1), (7, 23, 1000), (2**64 - 2, 21, 2), (0x0102030405060708, 23, 16384)):
        key, iv, content = os.urandom(keylen), os.urandom(12), os.urandom(n)
        nonce = bytes(a ^ b for a, b in zip(iv, seq.to_bytes(12, "big")))
        inner = content + bytes([ctype])
        header = bytes([23, 3, 3]) + (len(inner) + 16).to_bytes(2, "big")
        record = header + aead(key).encrypt(nonce, inner, header)
        print("record %04x %s %s %d %d %s %s" % (suite, h(key), h(iv), seq, ctype, h(content) or "-", h(record)))

# Hybrid shares: python encapsulates to our client share.
for _ in range(2):
    seed_d, seed_z = os.urandom(32), os.urandom(32)
    xpriv = x25519.X25519PrivateKey.generate()
    xraw = xpriv.private_bytes_raw()
    kem = mlkem.MLKEM768PrivateKey.from_seed_bytes(seed_d + seed_z)
    share = kem.public_key().public_bytes_raw() + xpriv.public_key().public_bytes_raw()
    server_x = x25519.X25519PrivateKey.generate()
    ss_kem, ct = kem.public_key().encapsulate()
    ss_x = server_x.exchange(xpriv.public_key())
    server_share = ct + server_x.public_key().public_bytes_raw()
    flipped = bytearray(ct)
    flipped[17] ^= 0x04
    rejected = kem.decapsulate(bytes(flipped))
    print("hybrid %s %s %s %s %s %s %s" % (h(seed_d), h(seed_z), h(xraw), h(share), h(server_share),
                                           h(ss_kem + ss_x), h(rejected + ss_x)))

# Client keys as raw numbers.
def load(name):
    with open(os.path.join(d, name), "rb") as f:
        return serialization.load_pem_private_key(f.read(), None)
def be(n, size=None):
    size = size or (n.bit_length() + 7) // 8
    return n.to_bytes(size, "big")
k = load("tls-rsa2048.key")
pn = k.private_numbers()
print("key rsa %s %s %s" % (h(be(pn.public_numbers.n)), h(be(pn.public_numbers.e)), h(be(pn.d))))
keys = {}
for kind, name, size in (("p256", "tls-p256.key", 32), ("p384", "tls-p384.key", 48)):
    k = load(name)
    keys[kind] = k
    pub = k.public_key().public_numbers()
    print("key %s %s %s" % (kind, h(be(k.private_numbers().private_value, size)), h(be(pub.x, size) + be(pub.y, size))))
k = load("client-ed25519.key")
keys["ed25519"] = k
print("key ed25519 %s %s" % (h(k.private_bytes_raw()), h(k.public_key().public_bytes_raw())))

# Deterministic signatures over the client CertificateVerify content.
def content(th):
    return b" " * 64 + b"TLS 1.3, client CertificateVerify" + b"\0" + th
for scheme, kind, alg, hl in ((0x0403, "p256", hashes.SHA256(), 32), (0x0503, "p384", hashes.SHA384(), 48),
                              (0x0807, "ed25519", None, 32), (0x0807, "ed25519", None, 48)):
    th = os.urandom(hl)
    if alg is None:
        sig = keys[kind].sign(content(th))
    else:
        sig = keys[kind].sign(content(th), ec.ECDSA(alg, deterministic_signing=True))
    print("sig %04x %s %s" % (scheme, h(th), h(sig)))

# Server CertificateVerify signatures by openssl.
import subprocess, tempfile
tmp = tempfile.mkdtemp()
p521 = os.path.join(tmp, "p521.key")
subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521", "-out", p521],
               check=True, capture_output=True)
def server_content(th):
    return b" " * 64 + b"TLS 1.3, server CertificateVerify" + b"\0" + th
def ec_pub(path, size):
    with open(path, "rb") as f:
        pub = serialization.load_pem_private_key(f.read(), None).public_key().public_numbers()
    return h(be(pub.x, size) + be(pub.y, size))
rsa_pub = h(be(pn.public_numbers.n)) + ":" + h(be(pn.public_numbers.e))
cases = ((0x0403, os.path.join(d, "tls-p256.key"), ["-sha256"], ec_pub(os.path.join(d, "tls-p256.key"), 32), 32),
         (0x0503, os.path.join(d, "tls-p384.key"), ["-sha384"], ec_pub(os.path.join(d, "tls-p384.key"), 48), 48),
         (0x0603, p521, ["-sha512"], ec_pub(p521, 66), 48),
         (0x0804, os.path.join(d, "tls-rsa2048.key"),
          ["-sha256", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:digest"], rsa_pub, 32),
         (0x0805, os.path.join(d, "tls-rsa2048.key"),
          ["-sha384", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:digest"], rsa_pub, 48),
         (0x0806, os.path.join(d, "tls-rsa2048.key"),
          ["-sha512", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:digest"], rsa_pub, 48))
for scheme, key, opts, pub, hl in cases:
    th = os.urandom(hl)
    data = os.path.join(tmp, "in")
    with open(data, "wb") as f:
        f.write(server_content(th))
    sig = subprocess.run(["openssl", "dgst"] + opts + ["-sign", key, data], check=True, capture_output=True).stdout
    print("cv %04x %s %s %s" % (scheme, pub, h(th), h(sig)))
subprocess.run(["rm", "-rf", tmp])
PY
} > "$dir/tls13.txt"
