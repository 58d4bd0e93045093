#!/bin/bash
# Makes the certificate fixtures of the X.509, chain, OCSP and TLS 1.2 tests
# with openssl 3.0 (python3-cryptography only for the OCSP responses openssl
# cannot make) and writes them, with the values openssl reads from them, into
# tests/Net/certs/ (committed; run again only to renew them):
#   <name>.der / <name>.pem / <name>.key   certificates and their keys
#   fields.txt   per certificate: serial, validity texts, SPKI, key bits,
#                TBS/issuer/subject offsets (openssl x509 / asn1parse)
#   chains.txt   per chain case: host, certificates, anchor and the verdict of
#                openssl verify -x509_strict -purpose sslserver at NOW
#   resp-*.der   OCSP responses for leaf-p256
#   ocsp.txt     per OCSP response: leaf, issuer and the status openssl gives
#   tls12.txt    the TLS 1.2 vectors of tls12_vectors.sh
#   tls13.txt    the TLS 1.3 vectors of tls13_vectors.sh (with client-ed25519.key)
# Every certificate is valid for about 20 years from the day it is made;
# the tests pass the fixed time NOW below.
# usage: tools/testdata/tls_certs.sh [OUTDIR]   (default tests/Net/certs)
#        tools/testdata/tls_certs.sh --rdp [OUTDIR]: only the RDP server
#        certificates (rdp-*), issued by the roots already in OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
rdp_only=0
if [ "${1:-}" = --rdp ]; then rdp_only=1; shift; fi
out=${1:-$here/tests/Net/certs}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

NOW=20270615120000
NOW_EPOCH=$(date -u -d '2027-06-15 12:00:00' +%s)
serial=4096

# --- keys -------------------------------------------------------------------
key() {  # name kind
  case "$2" in
    rsa2048) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null ;;
    rsa4096) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$1.key" 2>/dev/null ;;
    p256) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:named_curve -out "$1.key" ;;
    p384) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -pkeyopt ec_param_enc:named_curve -out "$1.key" ;;
    p521) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -pkeyopt ec_param_enc:named_curve -out "$1.key" ;;
    ed25519) openssl genpkey -algorithm ed25519 -out "$1.key" ;;
  esac
}

# Extension sections used below.
cat > ext.cnf <<'CNF'
[ ca ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ ca_pathlen0 ]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
[ ca_nobc ]
keyUsage = critical, keyCertSign, cRLSign
[ ca_false ]
basicConstraints = critical, CA:false
keyUsage = critical, keyCertSign, cRLSign
[ ca_nocertsign ]
basicConstraints = critical, CA:true
keyUsage = critical, cRLSign, digitalSignature
[ ca_nameconstraints ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = critical, permitted;DNS:.velmo.test
[ ca_ocsp ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
[ server ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:good.velmo.test
[ server_plain ]
subjectAltName = DNS:good.velmo.test
[ client ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
subjectAltName = DNS:good.velmo.test
[ anyeku ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = anyExtendedKeyUsage
subjectAltName = DNS:good.velmo.test
[ selfca ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:good.velmo.test
[ policies ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:good.velmo.test
certificatePolicies = critical, 2.23.140.1.2.1
[ names ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:*.wild.velmo.test, DNS:exact.velmo.test, DNS:*.velmo, DNS:a*.velmo.test, DNS:10.0.0.9, IP:10.0.0.1, IP:2001:db8::1, email:x@velmo.test
[ badip ]
subjectAltName = DNS:good.velmo.test, IP:10.0.0.1
[ tls ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
[ ocsp_delegate ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = OCSPSigning
[ ocsp_delegate_noeku ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
[ ocsp_delegate_noku ]
basicConstraints = critical, CA:false
extendedKeyUsage = OCSPSigning
[ ocsp_delegate_nodigsig ]
basicConstraints = critical, CA:false
keyUsage = critical, keyEncipherment
extendedKeyUsage = OCSPSigning
CNF

# root NAME KIND CN [DIGEST]: a self-signed CA.
root() {
  key "$1" "$2"
  local md=(); [ -n "${4:-}" ] && md=("-$4")
  openssl req -x509 -new -key "$1.key" -subj "/CN=$3" -days 7300 "${md[@]}" -set_serial $((serial++)) \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign,digitalSignature" \
    -addext "subjectKeyIdentifier=hash" -out "$1.pem"
}

# issue NAME KIND CN ISSUER SECTION [DIGEST [SIGOPTS...]]: a certificate under ISSUER.
issue() {
  local name=$1 kind=$2 cn=$3 issuer=$4 section=$5 md=${6:-}
  shift 6 2>/dev/null || shift $#
  key "$name" "$kind"
  openssl req -new -key "$name.key" -subj "/CN=$cn" -out "$name.csr"
  local mdopt=(); [ -n "$md" ] && mdopt=("-$md")
  local sigopt=(); for o in "$@"; do sigopt+=(-sigopt "$o"); done
  openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -set_serial $((serial++)) \
    -days 7300 "${mdopt[@]}" "${sigopt[@]}" -extfile ext.cnf -extensions "$section" -out "$name.pem" 2>/dev/null
}

# dated NAME ISSUER SECTION START END: a P-256 certificate with fixed dates.
dated() {
  key "$1" p256
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
  cat > dated.cnf <<CNF
[ ca ]
default_ca = dca
[ dca ]
database = index.txt
new_certs_dir = issued
serial = serial.txt
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[ any ]
commonName = supplied
CNF
  : > index.txt
  mkdir -p issued
  printf '%X\n' $((serial++)) > serial.txt
  openssl ca -batch -config dated.cnf -notext -cert "$2.pem" -keyfile "$2.key" -extfile ext.cnf -extensions "$3" \
    -startdate "$4" -enddate "$5" -in "$1.csr" -out "$1.pem" 2>/dev/null
}

# RDP server certificates for "localhost" (the RDP client's TLS tests) under
# their own root, the only one those tests trust: RSA-2048, P-256 and P-384
# leaves, one with past dates, one without the name, one under an
# intermediate; besides, one under root-other (an unknown CA) and one
# self-signed.
rdp_certs() {
  root rdp-root p256 "Velmo RDP Test Root" sha256
  issue rdp-rsa2048 rsa2048 localhost rdp-root tls sha256
  issue rdp-p256 p256 localhost rdp-root tls sha256
  issue rdp-p384 p384 localhost rdp-root tls sha256
  dated rdp-expired rdp-root tls 20200101000000Z 20210101000000Z
  issue rdp-noname p256 good.velmo.test rdp-root server sha256
  issue rdp-int p256 "Velmo RDP Intermediate" rdp-root ca sha256
  issue rdp-under-int p256 localhost rdp-int tls sha256
  issue rdp-unknown-ca p256 localhost root-other tls sha256
  key rdp-selfsigned p256
  openssl req -x509 -new -key rdp-selfsigned.key -subj "/CN=localhost" -days 7300 -sha256 \
    -set_serial $((serial++)) -extensions tls -config <(cat /usr/lib/ssl/openssl.cnf ext.cnf) -out rdp-selfsigned.pem
  local n
  for n in rdp-root rdp-rsa2048 rdp-p256 rdp-p384 rdp-expired rdp-noname rdp-int rdp-under-int rdp-unknown-ca \
           rdp-selfsigned; do
    openssl x509 -in "$n.pem" -outform DER -out "$n.der"
    cp "$n.der" "$n.pem" "$n.key" "$out/"
  done
}
if [ "$rdp_only" = 1 ]; then
  for n in root-other; do cp "$out/$n.pem" "$out/$n.key" .; done
  serial=8192
  rdp_certs
  echo "wrote the rdp-* certificates to $out"
  exit 0
fi

# --- certificates ---------------------------------------------------------------
# Roots and leaves of every key kind and signature hash.
root root-rsa2048 rsa2048 "Velmo RSA-2048 Root" sha256
root root-rsa4096 rsa4096 "Velmo RSA-4096 Root" sha384
root root-p256 p256 "Velmo P-256 Root" sha256
root root-p384 p384 "Velmo P-384 Root" sha384
root root-p521 p521 "Velmo P-521 Root" sha512
root root-ed25519 ed25519 "Velmo Ed25519 Root"
issue leaf-rsa2048 rsa2048 good.velmo.test root-rsa2048 server sha256
issue leaf-rsa2048-sha384 rsa2048 good.velmo.test root-rsa2048 server sha384
issue leaf-rsa2048-sha512 rsa2048 good.velmo.test root-rsa2048 server sha512
issue leaf-rsa4096 rsa4096 good.velmo.test root-rsa4096 server sha256
issue leaf-p256 p256 good.velmo.test root-p256 server sha256
issue leaf-p256-sha384 p256 good.velmo.test root-p256 server sha384
issue leaf-p256-sha512 p256 good.velmo.test root-p256 server sha512
issue leaf-p384 p384 good.velmo.test root-p384 server sha384
issue leaf-p384-sha256 p384 good.velmo.test root-p384 server sha256
issue leaf-p521 p521 good.velmo.test root-p521 server sha512
issue leaf-ed25519 ed25519 good.velmo.test root-ed25519 server ""
issue leaf-p256-by-rsa p256 good.velmo.test root-rsa2048 server sha256
issue leaf-sha1 p256 good.velmo.test root-rsa2048 server sha1
issue leaf-pss p256 good.velmo.test root-rsa2048 server sha256 rsa_padding_mode:pss rsa_pss_saltlen:32
# A v1 certificate (no extensions, no version field).
key leaf-v1 p256
openssl req -new -key leaf-v1.key -subj "/CN=v1.velmo.test" -out leaf-v1.csr
openssl x509 -req -in leaf-v1.csr -CA root-p256.pem -CAkey root-p256.key -set_serial $((serial++)) -days 7300 \
  -sha256 -out leaf-v1.pem 2>/dev/null

# The three-level chain and its variants (P-256 under root-p256).
issue int1 p256 "Velmo Intermediate 1" root-p256 ca sha256
issue int2 p256 "Velmo Intermediate 2" int1 ca sha256
issue good p256 good.velmo.test int2 server sha256
issue int2-pathlen0 p256 "Velmo Intermediate 2 pathlen0" int1 ca_pathlen0 sha256
issue good-under-pathlen0 p256 good.velmo.test int2-pathlen0 server sha256
issue int1-pathlen0 p256 "Velmo Intermediate 1 pathlen0" root-p256 ca_pathlen0 sha256
issue int2-under-pathlen0 p256 "Velmo Intermediate 2 under pathlen0" int1-pathlen0 ca sha256
issue good-deep-pathlen0 p256 good.velmo.test int2-under-pathlen0 server sha256
issue int-nobc p256 "Velmo CA without basicConstraints" root-p256 ca_nobc sha256
issue leaf-under-nobc p256 good.velmo.test int-nobc server sha256
issue int-cafalse p256 "Velmo CA with CA false" root-p256 ca_false sha256
issue leaf-under-cafalse p256 good.velmo.test int-cafalse server sha256
issue int-nocertsign p256 "Velmo CA without keyCertSign" root-p256 ca_nocertsign sha256
issue leaf-under-nocertsign p256 good.velmo.test int-nocertsign server sha256
issue int-nc p256 "Velmo CA with nameConstraints" root-p256 ca_nameconstraints sha256
issue leaf-under-nc p256 good.velmo.test int-nc server sha256
issue leaf-clientauth p256 good.velmo.test root-p256 client sha256
issue leaf-anyeku p256 good.velmo.test root-p256 anyeku sha256
issue leaf-policies p256 good.velmo.test root-p256 policies sha256
issue leaf-plain p256 good.velmo.test root-p256 server_plain sha256
issue leaf-names p256 names.velmo.test root-p256 names sha256
key leaf-selfca p256
openssl req -x509 -new -key leaf-selfca.key -subj "/CN=good.velmo.test" -days 7300 -sha256 \
  -set_serial $((serial++)) -extensions selfca -config <(cat /usr/lib/ssl/openssl.cnf ext.cnf) -out leaf-selfca.pem
dated leaf-expired root-p256 server 20200101000000Z 20210101000000Z
dated leaf-notyet root-p256 server 20400101000000Z 20500101000000Z
# now = notAfter exactly: valid until NOW inclusive.
dated leaf-ends-now root-p256 server 20260101000000Z ${NOW}Z
root root-other p256 "Velmo Untrusted Root"
issue leaf-other p256 good.velmo.test root-other server sha256
# An Ed25519 chain for raw-key anchors.
issue int-ed25519 ed25519 "Velmo Ed25519 Intermediate" root-ed25519 ca ""
issue good-ed25519 ed25519 good.velmo.test int-ed25519 server ""
# Leaf plus one intermediate for the chain benchmark.
issue bench-int-p256 p256 "Velmo Bench Intermediate P-256" root-p256 ca sha256
issue bench-leaf-p256 p256 good.velmo.test bench-int-p256 server sha256
issue bench-int-rsa2048 rsa2048 "Velmo Bench Intermediate RSA-2048" root-rsa2048 ca sha256
issue bench-leaf-rsa2048 rsa2048 good.velmo.test bench-int-rsa2048 server sha256
# TLS server certificates for the handshake tests.
issue tls-p256 p256 localhost root-p256 tls sha256
issue tls-p384 p384 localhost root-p384 tls sha384
issue tls-rsa2048 rsa2048 localhost root-rsa2048 tls sha256
rdp_certs
# OCSP responders: delegates of root-p256 and one of another CA.
issue ocsp-delegate p256 "Velmo OCSP Responder" root-p256 ocsp_delegate sha256
issue ocsp-delegate-noeku p256 "Velmo OCSP Responder" root-p256 ocsp_delegate_noeku sha256
issue ocsp-delegate-noku p256 "Velmo OCSP Responder" root-p256 ocsp_delegate_noku sha256
issue ocsp-delegate-nodigsig p256 "Velmo OCSP Responder" root-p256 ocsp_delegate_nodigsig sha256
issue ocsp-delegate-other p256 "Velmo OCSP Responder" root-other ocsp_delegate sha256
dated ocsp-delegate-expired root-p256 ocsp_delegate 20200101000000Z 20210101000000Z
certs=$(ls *.pem | sed 's/\.pem$//')
for n in $certs; do openssl x509 -in "$n.pem" -outform DER -out "$n.der"; done

# --- fields ---------------------------------------------------------------------
hex() { od -An -v -tx1 | tr -d ' \n'; }
{
  echo "# name field value (openssl x509 / pkey / asn1parse)"
  for n in $certs; do
    echo "$n serial $(openssl x509 -in "$n.pem" -noout -serial | sed 's/serial=//')"
    # Offsets and total lengths of tbsCertificate and the tbs fields (depth 2).
    openssl asn1parse -inform DER -in "$n.der" | awk -v n="$n" '
      { off = $0; sub(/:.*/, "", off); off += 0
        d = $0; sub(/.*d=/, "", d); sub(/ .*/, "", d); d += 0
        hl = $0; sub(/.*hl=/, "", hl); sub(/ .*/, "", hl); hl += 0
        l = $0; sub(/.* l= */, "", l); sub(/ .*/, "", l); l += 0 }
      d == 1 && !tbs { tbs = 1; printf "%s tbs %d %d\n", n, off, hl + l; next }
      d == 1 { done = 1 }
      d == 2 && !done { printf "%s field%d %d %d %s\n", n, k++, off, hl + l, ($0 ~ /cont \[ 0 \]/) ? "version" : "" }'
    openssl x509 -in "$n.pem" -noout -pubkey | openssl pkey -pubin -outform DER 2>/dev/null | hex | sed "s/^/$n spki /;s/$/\n/"
    openssl asn1parse -inform DER -in "$n.der" | grep -E 'UTCTIME|GENERALIZEDTIME' | head -2 |
      sed -E 's/.*(UTCTIME|GENERALIZEDTIME) *:/\1 /' | awk -v n="$n" '{ printf "%s time%d %s %s\n", n, NR, $1, $2 }'
    openssl x509 -in "$n.pem" -noout -ext subjectAltName 2>/dev/null | tail -n +2 | sed "s/^ */$n san /"
  done
} | sed '/^$/d' > "$out/fields.txt"

# --- chain verdicts ---------------------------------------------------------------
# case host anchor leaf [chain...]
chain() {
  local name=$1 host=$2 anchor=$3 leaf=$4
  shift 4
  local untrusted=()
  if [ $# -gt 0 ]; then
    cat "${@/%/.pem}" > untrusted.pem
    untrusted=(-untrusted untrusted.pem)
  fi
  local hostopt=(-verify_hostname "$host")
  [[ "$host" =~ ^[0-9.]+$|: ]] && hostopt=(-verify_ip "$host")
  local verdict=0
  openssl verify -x509_strict -purpose sslserver "${hostopt[@]}" -attime "$NOW_EPOCH" -CAfile "$anchor.pem" \
    "${untrusted[@]}" "$leaf.pem" >/dev/null 2>&1 && verdict=1
  echo "$name $host $anchor $verdict $leaf $*"
}
{
  echo "# case host anchor openssl-verdict leaf chain... (openssl verify -x509_strict -purpose sslserver at $NOW)"
  chain good-chain good.velmo.test root-p256 good int2 int1
  chain shuffled-intermediates good.velmo.test root-p256 good int1 int2
  chain chain-with-root good.velmo.test root-p256 good int2 int1 root-p256
  chain wrong-host other.velmo.test root-p256 good int2 int1
  chain other-anchor good.velmo.test root-other good int2 int1
  chain pathlen0-depth0 good.velmo.test root-p256 good-under-pathlen0 int2-pathlen0 int1
  chain pathlen0-depth1 good.velmo.test root-p256 good-deep-pathlen0 int2-under-pathlen0 int1-pathlen0
  chain ca-without-basicconstraints good.velmo.test root-p256 leaf-under-nobc int-nobc
  chain ca-false good.velmo.test root-p256 leaf-under-cafalse int-cafalse
  chain ca-without-keycertsign good.velmo.test root-p256 leaf-under-nocertsign int-nocertsign
  chain critical-nameconstraints good.velmo.test root-p256 leaf-under-nc int-nc
  chain clientauth-only good.velmo.test root-p256 leaf-clientauth
  chain any-eku good.velmo.test root-p256 leaf-anyeku
  chain self-signed-ca-leaf good.velmo.test leaf-selfca leaf-selfca
  chain critical-policies good.velmo.test root-p256 leaf-policies
  chain sha1-signed good.velmo.test root-rsa2048 leaf-sha1
  chain pss-signed good.velmo.test root-rsa2048 leaf-pss
  chain expired good.velmo.test root-p256 leaf-expired
  chain not-yet-valid good.velmo.test root-p256 leaf-notyet
  chain ends-now good.velmo.test root-p256 leaf-ends-now
  chain v1-leaf v1.velmo.test root-p256 leaf-v1
  chain no-extensions-leaf good.velmo.test root-p256 leaf-plain
  chain wildcard a.wild.velmo.test root-p256 leaf-names
  chain wildcard-two-labels x.a.wild.velmo.test root-p256 leaf-names
  chain ipv4-san 10.0.0.1 root-p256 leaf-names
  chain ipv6-san 2001:db8::1 root-p256 leaf-names
  chain ipv4-as-dnsname 10.0.0.9 root-p256 leaf-names
  for k in rsa2048 rsa2048-sha384 rsa2048-sha512 p256-by-rsa; do
    chain "leaf-$k" good.velmo.test root-rsa2048 "leaf-$k"
  done
  chain leaf-rsa4096 good.velmo.test root-rsa4096 leaf-rsa4096
  for k in p256 p256-sha384 p256-sha512; do chain "leaf-$k" good.velmo.test root-p256 "leaf-$k"; done
  for k in p384 p384-sha256; do chain "leaf-$k" good.velmo.test root-p384 "leaf-$k"; done
  chain leaf-p521 good.velmo.test root-p521 leaf-p521
  chain leaf-ed25519 good.velmo.test root-ed25519 leaf-ed25519
  chain ed25519-chain good.velmo.test root-ed25519 good-ed25519 int-ed25519
  chain bench-p256 good.velmo.test root-p256 bench-leaf-p256 bench-int-p256
  chain bench-rsa2048 good.velmo.test root-rsa2048 bench-leaf-rsa2048 bench-int-rsa2048
} > "$out/chains.txt"

mkdir -p "$out"
for n in $certs; do cp "$n.der" "$n.pem" "$out/"; done
for n in root-p256 root-rsa2048 root-p384 tls-p256 tls-p384 tls-rsa2048 ocsp-delegate ocsp-delegate-noeku \
         ocsp-delegate-noku ocsp-delegate-nodigsig ocsp-delegate-other ocsp-delegate-expired root-other; do
  cp "$n.key" "$out/"
done

# --- OCSP responses ---------------------------------------------------------------
# Answers for leaf-p256 (issuer root-p256) from openssl's responder;
# openssl's own reading of each (verify result and status) goes to ocsp.txt.
leafserial=$(openssl x509 -in leaf-p256.pem -noout -serial | sed 's/serial=//')
printf 'V\t491231235959Z\t\t%s\tunknown\t/CN=good.velmo.test\n' "$leafserial" > idx-good.txt
printf 'R\t491231235959Z\t260101000000Z\t%s\tunknown\t/CN=good.velmo.test\n' "$leafserial" > idx-revoked.txt
: > idx-empty.txt
ocsp() {  # name index signer [options...]
  local name=$1 index=$2 signer=$3
  shift 3
  openssl ocsp -index "$index" -rsigner "$signer.pem" -rkey "$signer.key" -CA root-p256.pem "$@" \
    -issuer root-p256.pem -cert leaf-p256.pem -ndays 7300 -respout "$out/$name.der" >/dev/null 2>&1
}
ocsp resp-good idx-good.txt root-p256
ocsp resp-revoked idx-revoked.txt root-p256
ocsp resp-unknown idx-empty.txt root-p256
ocsp resp-bykey idx-good.txt root-p256 -resp_key_id
# -sha256 before -issuer: the CertID hashes with SHA-256.
openssl ocsp -index idx-good.txt -rsigner root-p256.pem -rkey root-p256.key -CA root-p256.pem -sha256 \
  -issuer root-p256.pem -cert leaf-p256.pem -ndays 7300 -respout "$out/resp-sha256.der" >/dev/null 2>&1
ocsp resp-delegate idx-good.txt ocsp-delegate
ocsp resp-delegate-revoked idx-revoked.txt ocsp-delegate
ocsp resp-delegate-bykey idx-good.txt ocsp-delegate -resp_key_id
for d in noeku noku nodigsig other expired; do ocsp "resp-delegate-$d" idx-good.txt "ocsp-delegate-$d"; done
# Two answers in one response, the leaf's second.
otherserial=$(openssl x509 -in leaf-p256-sha384.pem -noout -serial | sed 's/serial=//')
{ cat idx-good.txt; printf 'V\t491231235959Z\t\t%s\tunknown\t/CN=other.velmo.test\n' "$otherserial"; } > idx-two.txt
openssl ocsp -index idx-two.txt -rsigner root-p256.pem -rkey root-p256.key -CA root-p256.pem -issuer root-p256.pem \
  -cert leaf-p256-sha384.pem -cert leaf-p256.pem -ndays 7300 -respout "$out/resp-second.der" >/dev/null 2>&1
# A response with a critical nonce extension, which openssl's responder
# cannot make; and tryLater (responseStatus 3) by hand.
/usr/bin/python3 - "$out" <<'PY'
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509 import ocsp
out = sys.argv[1]
load = lambda n: x509.load_pem_x509_certificate(open(n + ".pem", "rb").read())
leaf, issuer = load("leaf-p256"), load("root-p256")
key = serialization.load_pem_private_key(open("root-p256.key", "rb").read(), None)
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
b = ocsp.OCSPResponseBuilder().add_response(
    cert=leaf, issuer=issuer, algorithm=hashes.SHA1(), cert_status=ocsp.OCSPCertStatus.GOOD,
    this_update=now, next_update=now + datetime.timedelta(days=7300), revocation_time=None, revocation_reason=None)
b = b.responder_id(ocsp.OCSPResponderEncoding.HASH, issuer)
b = b.add_extension(x509.OCSPNonce(b"0123456789abcdef"), critical=True)
open(out + "/resp-critical-ext.der", "wb").write(b.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))
# Time edges around the tests' now, and a list whose second answer is the leaf's.
fixed = datetime.datetime(2027, 6, 15, 12, 0, 0, tzinfo=datetime.timezone.utc)
other = load("leaf-p256-sha384")
def respond(name, entries, this_update, next_update):
    b = ocsp.OCSPResponseBuilder()
    for c in entries:
        b = b.add_response(cert=c, issuer=issuer, algorithm=hashes.SHA1(), cert_status=ocsp.OCSPCertStatus.GOOD,
                           this_update=this_update, next_update=next_update, revocation_time=None,
                           revocation_reason=None)
    b = b.responder_id(ocsp.OCSPResponderEncoding.NAME, issuer)
    open(out + "/" + name + ".der", "wb").write(b.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))
respond("resp-this-after-now", [leaf], fixed + datetime.timedelta(seconds=1), fixed + datetime.timedelta(days=1))
respond("resp-next-is-now", [leaf], fixed - datetime.timedelta(days=1), fixed)
respond("resp-next-before-now", [leaf], fixed - datetime.timedelta(days=1), fixed - datetime.timedelta(seconds=1))
respond("resp-no-next-old", [leaf], datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc), None)
respond("resp-other-serial", [other], fixed - datetime.timedelta(days=1), None)
open(out + "/resp-trylater.der", "wb").write(bytes([0x30, 0x03, 0x0a, 0x01, 0x03]))
PY
{
  echo "# response openssl-verify openssl-status (openssl ocsp -respin R -issuer root-p256 -cert leaf-p256 -CAfile root-p256)"
  for r in resp-good resp-revoked resp-unknown resp-bykey resp-sha256 resp-delegate resp-delegate-revoked \
           resp-delegate-bykey resp-delegate-noeku resp-delegate-noku resp-delegate-nodigsig resp-delegate-other \
           resp-delegate-expired resp-critical-ext resp-trylater; do
    opt=(); [ "$r" = resp-sha256 ] && opt=(-sha256)
    text=$(openssl ocsp -respin "$out/$r.der" "${opt[@]}" -issuer root-p256.pem -cert leaf-p256.pem -CAfile root-p256.pem \
           -no_nonce 2>&1 || true)
    ok=0; grep -q 'Response verify OK' <<<"$text" && ok=1
    status=$(grep -oE 'leaf-p256.pem: (good|revoked|unknown)' <<<"$text" | sed 's/.*: //' || true)
    echo "$r $ok ${status:-none}"
  done
} > "$out/ocsp.txt"
"$here/tools/testdata/tls12_vectors.sh" "$out"
"$here/tools/testdata/tls13_vectors.sh" "$out"
echo "wrote $(ls "$out" | wc -l) files to $out"
