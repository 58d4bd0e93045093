#!/bin/bash
# Writes tests/Net/certs/tls12.txt, the TLS 1.2 vectors of the unit tests:
#   prf DIGEST SECRET LABEL SEED LENGTH OUTPUT
#       openssl kdf TLS1-PRF (RFC 5246 §5) with the label and seed joined
#   record KEY IV SEQUENCE TYPE PLAINTEXT BODY
#       an AES-GCM record body (RFC 5288): explicit nonce = sequence, then
#       python3-cryptography's AESGCM ciphertext and tag
#   ske SCHEME CERT DATA SIGNATURE
#       a ServerKeyExchange signature by the certificate's key (openssl dgst)
# Hex throughout. Reads the keys written by tls_certs.sh, which runs it.
# usage: tools/testdata/tls12_vectors.sh [CERTDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-$here/tests/Net/certs}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rnd() { openssl rand -hex "$1"; }
tohex() { od -An -v -tx1 | tr -d ' \n'; }

prf() {  # digest secret label seedhex length
  local out
  out=$(openssl kdf -keylen "$5" -kdfopt "digest:$1" -kdfopt "hexsecret:$2" -kdfopt "seed:$3" \
        -kdfopt "hexseed:$4" TLS1-PRF | tr -d ':\n' | tr 'A-F' 'a-f')
  echo "prf $1 $2 $(printf '%s' "$3" | tr ' ' '_') $4 $5 $out"
}

{
  echo "# TLS 1.2 vectors (tools/testdata/tls12_vectors.sh); labels with '_' for ' '"
  cr=$(rnd 32); sr=$(rnd 32)
  prf SHA256 "$(rnd 32)" "master secret" "$cr$sr" 48
  prf SHA384 "$(rnd 48)" "master secret" "$cr$sr" 48
  prf SHA256 "$(rnd 48)" "key expansion" "$sr$cr" 40
  prf SHA384 "$(rnd 48)" "key expansion" "$sr$cr" 72
  prf SHA256 "$(rnd 48)" "client finished" "$(rnd 32)" 12
  prf SHA384 "$(rnd 48)" "server finished" "$(rnd 48)" 12
  prf SHA256 "$(rnd 48)" "13-byte label" "$(rnd 499)" 100
  prf SHA384 "$(rnd 5)" "x" "$(rnd 1)" 200

  /usr/bin/python3 - <<'PY'
import os
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
for key_len, plain_len, seq, ctype in [(16, 0, 0, 22), (16, 16, 1, 23), (16, 1000, 7, 23), (32, 16, 0, 22),
                                       (32, 16384, 2**40 + 3, 23), (16, 16384, 5, 23), (32, 2, 9, 21)]:
    key, iv, pt = os.urandom(key_len), os.urandom(4), os.urandom(plain_len)
    explicit = seq.to_bytes(8, "big")
    aad = seq.to_bytes(8, "big") + bytes([ctype, 3, 3]) + plain_len.to_bytes(2, "big")
    body = explicit + AESGCM(key).encrypt(iv + explicit, pt, aad)
    print("record", key.hex(), iv.hex(), seq, ctype, pt.hex() or "-", body.hex())
PY

  data=$work/data
  openssl rand 130 > "$data"
  ske() {  # scheme cert digest [sigopts...]
    local scheme=$1 cert=$2 md=$3
    shift 3
    local opts=()
    for o in "$@"; do opts+=(-sigopt "$o"); done
    openssl dgst "-$md" -sign "$dir/$cert.key" "${opts[@]}" -out "$work/sig" "$data"
    echo "ske $scheme $cert $(tohex < "$data") $(tohex < "$work/sig")"
  }
  ske 0403 tls-p256 sha256
  ske 0503 tls-p256 sha384
  ske 0503 tls-p384 sha384
  ske 0403 tls-p384 sha256
  ske 0401 tls-rsa2048 sha256
  ske 0501 tls-rsa2048 sha384
  ske 0601 tls-rsa2048 sha512
  ske 0804 tls-rsa2048 sha256 rsa_padding_mode:pss rsa_pss_saltlen:32
  ske 0805 tls-rsa2048 sha384 rsa_padding_mode:pss rsa_pss_saltlen:48
  ske 0806 tls-rsa2048 sha512 rsa_padding_mode:pss rsa_pss_saltlen:64
} > "$dir/tls12.txt"
