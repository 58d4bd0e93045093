#!/bin/bash
# Makes the certificate chains of the chain-verification tests with openssl
# (run once; the DER files beside this script are committed):
#   root.der         test root CA (the tests add it to the Windows trust store)
#   int1.der         intermediate CA under root
#   int2.der         intermediate CA under int1
#   good.der         leaf for good.velmo.test, serverAuth, under int2
#   expired.der      the same leaf valid 2020-01-01 to 2021-01-01
#   clientauth.der   leaf for good.velmo.test with clientAuth only
#   unknown-root.der / unknown-leaf.der   a root nobody trusts and its leaf
# usage: make-certs.sh OUTDIR
set -euo pipefail
out=$(mkdir -p "${1:?usage: make-certs.sh OUTDIR}" && cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > ca.cnf <<'CNF'
[ ca ]
default_ca = test_ca
[ test_ca ]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[ any ]
commonName = supplied
[ v3_ca ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ v3_server ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:good.velmo.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ v3_client ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
subjectAltName = DNS:good.velmo.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
touch index.txt
echo 1000 > serial

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
root() {  # name cn
  key "$1"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 7300 -sha256 \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" -out "$1.pem"
}
issue() {  # name cn issuer extensions [startdate enddate]
  key "$1"
  openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr"
  local dates=(-days 7000)
  [ $# -ge 6 ] && dates=(-startdate "$5" -enddate "$6")
  openssl ca -batch -config ca.cnf -notext -cert "$3.pem" -keyfile "$3.key" -extensions "$4" \
    "${dates[@]}" -in "$1.csr" -out "$1.pem" 2>/dev/null
}

root root "Velmo Test Root CA"
issue int1 "Velmo Test Intermediate 1" root v3_ca
issue int2 "Velmo Test Intermediate 2" int1 v3_ca
issue good good.velmo.test int2 v3_server
issue expired good.velmo.test int2 v3_server 20200101000000Z 20210101000000Z
issue clientauth good.velmo.test int2 v3_client
root unknown-root "Velmo Untrusted Root CA"
issue unknown-leaf good.velmo.test unknown-root v3_server

mkdir -p "$out"
for n in root int1 int2 good expired clientauth unknown-root unknown-leaf; do
  openssl x509 -in "$n.pem" -outform DER -out "$out/$n.der"
done
