// Client key, scheme choice, CertificateVerify signatures, chain ordering and
// the client authentication messages; see VTlsClientKey.h.
#include "VTlsClientKey.h"

#include "VBigNum.h"
#include "VByteReader.h"
#include "VCertVerify.h"
#include "VCryptoCore.h"
#include "VDer.h"
#include "VCurve25519.h"
#include "VHash.h"
#include "VNistCurves.h"
#include "VRsa.h"
#include "VRuntime.h"
#include "VTls13.h"
#include "VTlsRecordReader.h"
#include "VX509.h"

namespace velmo {

namespace {

constexpr int kMaxChain = 16;
constexpr int kMaxChainBytes = 65536;
constexpr int kSignatureMax = 512;
constexpr int kContentMax = 256;

bool SchemeFits(int kind, uint16_t scheme) {
  switch (kind) {
    case VTlsClientKey::Kind_Rsa: return scheme >= 0x0804 && scheme <= 0x0806;
    case VTlsClientKey::Kind_P256: return scheme == 0x0403;
    case VTlsClientKey::Kind_P384: return scheme == 0x0503;
    case VTlsClientKey::Kind_Ed25519: return scheme == 0x0807;
    default: return false;
  }
}

}  // namespace

void VTlsClientKey::Wipe(VTlsClientKey* key) {
  if (key) SecureZero(key, sizeof *key);
}

VTlsClientKey* VTlsClientKey::CopyFrom(VTlsClientKey* dst, const VTlsClientKey* src) {
  if (dst && src && dst != src) memcpy(dst, src, sizeof *dst);
  return dst;
}

uint16_t VTlsClientKey::ChooseScheme(const VTlsClientKey* key, const uint8_t* schemes, int count) {
  if (!key || key->keyKind == Kind_None || !schemes || count < 1) return 0;
  for (int i = 0; i < count; i++) {
    uint16_t s = static_cast<uint16_t>((schemes[2 * i] << 8) | schemes[2 * i + 1]);
    if (SchemeFits(key->keyKind, s)) return s;
  }
  return 0;
}

bool VTlsClientKey::SignCertificateVerify(const VTlsClientKey* key, uint16_t scheme, const uint8_t* data,
                                          int dataLen, uint8_t* out, int outMax, int* sigLen) {
  if (sigLen) *sigLen = 0;
  if (!key || key->keyKind == Kind_None || !data || dataLen < 1 || !out || !sigLen || outMax <= 0) return false;
  if (!SchemeFits(key->keyKind, scheme)) return false;
  switch (key->keyKind) {
    case Kind_Rsa: {
      int k = key->rsaModulusLen;
      if (k < 1 || k > kMaxRsaBytes || key->rsaPrivateExponentLen < 1 ||
          key->rsaPrivateExponentLen > kMaxRsaBytes || outMax < k)
        return false;
      VRsaKey rsa = {};
      bool ok = VBigNum::SetBytes(&rsa.modulus, key->rsaModulus, k) &&
                VBigNum::SetBytes(&rsa.exponent, key->rsaPrivateExponent, key->rsaPrivateExponentLen);
      // rsa_pss_rsae_*: the salt is as long as the hash (RFC 8446 §4.2.3).
      if (ok && scheme == 0x0804) ok = RsaPssSha256Sign(&rsa, data, dataLen, out, 32);
      else if (ok && scheme == 0x0805) ok = RsaPssSha384Sign(&rsa, data, dataLen, out, 48);
      else if (ok) ok = RsaPssSha512Sign(&rsa, data, dataLen, out, 64);
      VBigNum::Release(&rsa.modulus);
      VBigNum::Release(&rsa.exponent);
      if (!ok) return false;
      *sigLen = k;
      return true;
    }
    case Kind_P256: {
      if (outMax < 72) return false;
      uint8_t digest[32], rs[64];
      Sha256Digest(data, dataLen, digest);
      bool ok = P256Sign(key->ecPrivateKey, digest, rs);
      int n = ok ? EcdsaSigToDerP256(rs, out) : 0;
      SecureZero(digest, sizeof digest);
      SecureZero(rs, sizeof rs);
      if (n <= 0) return false;
      *sigLen = n;
      return true;
    }
    case Kind_P384: {
      if (outMax < 104) return false;
      uint8_t digest[48], rs[96], der[2 * 48 + 9];
      Sha384DigestBytes(data, dataLen, digest);
      bool ok = P384Sign(key->ecPrivateKey, digest, rs);
      int n = ok ? EcdsaSigToDer(rs, rs + 48, 48, der) : 0;
      if (n > 0 && n <= outMax) memcpy(out, der, static_cast<size_t>(n));
      SecureZero(digest, sizeof digest);
      SecureZero(rs, sizeof rs);
      if (n <= 0 || n > outMax) return false;
      *sigLen = n;
      return true;
    }
    case Kind_Ed25519: {
      if (outMax < 64) return false;
      if (!Ed25519Sign(key->ed25519Key, data, dataLen, out)) return false;
      *sigLen = 64;
      return true;
    }
    default:
      return false;
  }
}

bool VTlsClientKey::MatchesCertificate(const uint8_t* cert, int len, const VTlsClientKey* key) {
  if (!cert || len < 1 || !key || key->keyKind == Kind_None) return false;
  VCertRecord r;
  memset(&r, 0, sizeof r);
  if (!VCertRecord::Parse(cert, len, &r)) return false;
  switch (key->keyKind) {
    case Kind_Rsa:
      return r.keyKind == VCertRecord::Key_Rsa && r.rsaModulusLen == key->rsaModulusLen &&
             r.rsaExponentLen == key->rsaPublicExponentLen &&
             memcmp(r.rsaModulus, key->rsaModulus, static_cast<size_t>(key->rsaModulusLen)) == 0 &&
             memcmp(r.rsaExponent, key->rsaPublicExponent, static_cast<size_t>(key->rsaPublicExponentLen)) == 0;
    case Kind_P256:
      return r.keyKind == VCertRecord::Key_P256 && memcmp(r.p256Key, key->ecPublicKey, 64) == 0;
    case Kind_P384:
      return r.keyKind == VCertRecord::Key_P384 && memcmp(r.p384Key, key->ecPublicKey, 96) == 0;
    case Kind_Ed25519:
      return r.keyKind == VCertRecord::Key_Ed25519 && memcmp(r.ed25519Key, key->ed25519Key + 32, 32) == 0;
    default:
      return false;
  }
}

// --- Chains -------------------------------------------------------------------------

int SplitDerCertificates(const uint8_t* data, int len, const uint8_t** ptrs, int* lens, int max) {
  if (!data || !ptrs || !lens || len < 1 || len > kMaxChainBytes || max < 1) return -1;
  if (max > kMaxChain) max = kMaxChain;
  // DER SEQUENCEs back to back; the lengths are below 2^17 here, so the
  // strict rule's fourth length byte never fits.
  VDerReader r(data, static_cast<size_t>(len), VDerRule::Strict);
  int count = 0;
  while (!r.AtEnd()) {
    VDerElement e;
    if (!r.ReadElement(kDerSequence, &e) || e.contents.size == 0) return -1;
    if (count == max) return -1;
    ptrs[count] = e.whole.data;
    lens[count] = static_cast<int>(e.whole.size);
    count++;
  }
  return count;
}

namespace {

struct Names {
  const uint8_t* subject = nullptr;
  int subjectLen = 0;
  const uint8_t* issuer = nullptr;
  int issuerLen = 0;
};

bool SameName(const uint8_t* a, int aLen, const uint8_t* b, int bLen) {
  return a && b && aLen == bLen && memcmp(a, b, static_cast<size_t>(aLen)) == 0;
}

}  // namespace

bool ChainClientCertificates(const uint8_t* data, int len, const VTlsClientKey* key, VBytes* chain) {
  if (!chain) return false;
  const uint8_t* certs[kMaxChain];
  int lens[kMaxChain];
  int count = SplitDerCertificates(data, len, certs, lens, kMaxChain);
  if (count < 1) return false;
  VBytes out(static_cast<uint32_t>(len), false);
  if (out.Size() != static_cast<uint32_t>(len)) return false;
  if (count == 1) {
    memcpy(out.Data(), data, static_cast<size_t>(len));
    chain->Swap(out);
    return true;
  }
  Names names[kMaxChain];
  bool selfIssued[kMaxChain];
  bool issuedOther[kMaxChain];
  for (int i = 0; i < count; i++) {
    // A name that cannot be read stays null, and a null name matches none.
    (void)X509GetSubject(certs[i], lens[i], &names[i].subject, &names[i].subjectLen);
    (void)X509GetIssuer(certs[i], lens[i], &names[i].issuer, &names[i].issuerLen);
    selfIssued[i] = SameName(names[i].subject, names[i].subjectLen, names[i].issuer, names[i].issuerLen);
  }
  for (int i = 0; i < count; i++) {
    issuedOther[i] = false;
    for (int j = 0; j < count && !issuedOther[i]; j++) {
      if (j != i && SameName(names[i].subject, names[i].subjectLen, names[j].issuer, names[j].issuerLen))
        issuedOther[i] = true;
    }
  }
  int leaf = -1;
  if (key && key->keyKind != VTlsClientKey::Kind_None) {
    for (int i = 0; i < count && leaf < 0; i++) {
      if (VTlsClientKey::MatchesCertificate(certs[i], lens[i], key)) leaf = i;
    }
  }
  for (int i = 0; i < count && leaf < 0; i++) {
    if (!selfIssued[i] && !issuedOther[i]) leaf = i;
  }
  for (int i = 0; i < count && leaf < 0; i++) {
    if (!issuedOther[i]) leaf = i;
  }
  if (leaf < 0) leaf = 0;

  int order[kMaxChain];
  bool used[kMaxChain] = {};
  int placed = 0;
  order[placed++] = leaf;
  used[leaf] = true;
  for (int cur = leaf;;) {
    int next = -1;
    for (int pass = 0; pass < 2 && next < 0; pass++) {
      for (int j = 0; j < count && next < 0; j++) {
        if (used[j] || (pass == 0 && selfIssued[j])) continue;
        if (SameName(names[j].subject, names[j].subjectLen, names[cur].issuer, names[cur].issuerLen)) next = j;
      }
    }
    if (next < 0) break;
    order[placed++] = next;
    used[next] = true;
    cur = next;
  }
  for (int j = 0; j < count; j++) {
    if (!used[j]) order[placed++] = j;
  }
  int at = 0;
  for (int i = 0; i < placed; i++) {
    memcpy(out.Data() + at, certs[order[i]], static_cast<size_t>(lens[order[i]]));
    at += lens[order[i]];
  }
  chain->Swap(out);
  return true;
}

// --- Messages -----------------------------------------------------------------------

int Tls13ClientVerifyContent(const uint8_t* hash, int hashLen, uint8_t* out, int outMax) {
  static const char kContext[] = "TLS 1.3, client CertificateVerify";  // 33 characters
  if (!hash || !out || hashLen < 1 || hashLen > 64 || outMax < hashLen + 98) return -1;
  memset(out, 0x20, 64);
  memcpy(out + 64, kContext, 33);
  out[97] = 0;
  memcpy(out + 98, hash, static_cast<size_t>(hashLen));
  return hashLen + 98;
}

int Tls13BuildClientCertificate(const uint8_t* context, int contextLen, const uint8_t* const* certs,
                                const int* lens, int count, uint8_t* out, int outMax) {
  if (!out || contextLen < 0 || contextLen > 255 || (contextLen > 0 && !context) || count < 0) return -1;
  if (count == 0) {
    if (outMax < contextLen + 8) return -1;
    TlsStoreHandshakeHeader(out, TlsHandshake_Certificate, static_cast<uint32_t>(contextLen + 4));
    out[4] = static_cast<uint8_t>(contextLen);
    if (contextLen > 0) memcpy(out + 5, context, static_cast<size_t>(contextLen));
    memset(out + 5 + contextLen, 0, 3);
    return contextLen + 8;
  }
  if (outMax < 4) return -1;
  int body = Tls13BuildCertificate(context, contextLen, certs, lens, count, out + 4, outMax - 4);
  if (body < 0 || Tls13BuildHandshakeHeader(TlsHandshake_Certificate, static_cast<uint32_t>(body), out) != 4) return -1;
  return body + 4;
}

bool Tls13BuildClientAuth(const uint8_t* context, int contextLen, const uint8_t* const* certs, const int* lens,
                          int count, const VTlsClientKey* key, uint16_t scheme, const uint8_t* transcriptHash,
                          int hashLen, uint8_t* certOut, int certOutMax, int* certLen, uint8_t* verifyOut,
                          int verifyOutMax, int* verifyLen) {
  if (!certLen || !verifyLen) return false;
  *certLen = 0;
  *verifyLen = 0;
  if (count < 1 || !key || !transcriptHash || (hashLen != 32 && hashLen != 48) || !verifyOut || verifyOutMax < 8)
    return false;
  int c = Tls13BuildClientCertificate(context, contextLen, certs, lens, count, certOut, certOutMax);
  if (c < 0) return false;
  uint8_t content[kContentMax];
  uint8_t sig[kSignatureMax];
  int sigLen = 0;
  int n = Tls13ClientVerifyContent(transcriptHash, hashLen, content, sizeof content);
  bool ok = n > 0 && VTlsClientKey::SignCertificateVerify(key, scheme, content, n, sig, sizeof sig, &sigLen);
  SecureZero(content, sizeof content);
  int v = ok && verifyOutMax >= 4 ? Tls13BuildCertificateVerify(scheme, sig, sigLen, verifyOut + 4, verifyOutMax - 4)
                                  : -1;
  SecureZero(sig, sizeof sig);
  if (v < 0 || Tls13BuildHandshakeHeader(TlsHandshake_CertificateVerify, static_cast<uint32_t>(v), verifyOut) != 4)
    return false;
  *certLen = c;
  *verifyLen = v + 4;
  return true;
}

bool ExtractEd25519PublicKey(const uint8_t* data, int len, uint8_t out[32]) {
  if (!data || len < 1 || !out) return false;
  if (X509ParseSubjectKeyEd25519(data, len, out)) return true;
  if (len < 40) return false;
  static const uint8_t kOid[5] = {0x06, 0x03, 0x2B, 0x65, 0x70};  // id-Ed25519 (RFC 8410)
  for (int i = 0; i + 40 <= len; i++) {
    if (memcmp(data + i, kOid, 5) != 0) continue;
    for (int j = i + 5; j <= i + 32 && j + 35 <= len; j++) {
      if (data[j] == 0x03 && data[j + 1] == 0x21 && data[j + 2] == 0x00) {
        memcpy(out, data + j + 3, 32);
        return true;
      }
    }
  }
  return false;
}

}  // namespace velmo
