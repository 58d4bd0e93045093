// Certificate records, signatures by OID, the leaf and CA extension rules and
// the chain walks; see VCertVerify.h.
#include "VCertVerify.h"

#include "VByteReader.h"
#include "VDer.h"
#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VHash.h"
#include "VNistCurves.h"
#include "VRsa.h"
#include "VRuntime.h"
#include "VX509.h"

namespace velmo {

namespace {

// Signature algorithm OIDs (contents bytes): RFC 5758 §3.2, RFC 8017 §A.2.4, RFC 8410 §3.
constexpr uint8_t kOidEcdsaSha256[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02};
constexpr uint8_t kOidEcdsaSha384[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x03};
constexpr uint8_t kOidEcdsaSha512[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x04};
constexpr uint8_t kOidRsaSha256[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
constexpr uint8_t kOidRsaSha384[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0c};
constexpr uint8_t kOidRsaSha512[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0d};
constexpr uint8_t kOidEd25519[] = {0x2b, 0x65, 0x70};

constexpr uint8_t kOidBasicConstraints[] = {0x55, 0x1d, 0x13};
constexpr uint8_t kOidKeyUsage[] = {0x55, 0x1d, 0x0f};
constexpr uint8_t kOidExtKeyUsage[] = {0x55, 0x1d, 0x25};
constexpr uint8_t kOidAnyExtendedKeyUsage[] = {0x55, 0x1d, 0x25, 0x00};
// id-kp (1.3.6.1.5.5.7.3) without its last arc.
constexpr uint8_t kOidKpPrefix[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03};

bool Same(const uint8_t* a, int aLen, const uint8_t* b, int bLen) {
  return aLen == bLen && (aLen == 0 || memcmp(a, b, static_cast<size_t>(aLen)) == 0);
}

// Extension values are DER like the certificate around them.
constexpr VDerRule kRule = VDerRule::Strict;

// One DER element from a reader.
struct Elem {
  uint8_t tag = 0;
  const uint8_t* body = nullptr;
  int bodyLen = 0;
};

bool Next(VDerReader& r, Elem* e) {
  VDerElement x;
  if (!r.ReadAnyElement(&x)) return false;
  e->tag = x.tag;
  e->body = x.contents.data;
  e->bodyLen = static_cast<int>(x.contents.size);
  return true;
}

enum SigKind { Sig_None, Sig_Ecdsa, Sig_Rsa, Sig_Ed25519 };

// The algorithm of an OID and its TLS hash byte (4 SHA-256, 5 SHA-384, 6 SHA-512).
SigKind ClassifyOid(const uint8_t* oid, int oidLen, int* hashByte) {
  struct Row {
    const uint8_t* oid;
    int len;
    SigKind kind;
    int hash;
  };
  static const Row kRows[] = {
      {kOidEcdsaSha256, sizeof kOidEcdsaSha256, Sig_Ecdsa, 4},
      {kOidEcdsaSha384, sizeof kOidEcdsaSha384, Sig_Ecdsa, 5},
      {kOidEcdsaSha512, sizeof kOidEcdsaSha512, Sig_Ecdsa, 6},
      {kOidRsaSha256, sizeof kOidRsaSha256, Sig_Rsa, 4},
      {kOidRsaSha384, sizeof kOidRsaSha384, Sig_Rsa, 5},
      {kOidRsaSha512, sizeof kOidRsaSha512, Sig_Rsa, 6},
      {kOidEd25519, sizeof kOidEd25519, Sig_Ed25519, 0},
  };
  if (!oid) return Sig_None;
  for (const Row& row : kRows) {
    if (Same(oid, oidLen, row.oid, row.len)) {
      *hashByte = row.hash;
      return row.kind;
    }
  }
  return Sig_None;
}

}  // namespace

int CertDigestByHashByte(int hashByte, const uint8_t* data, int len, uint8_t out[64]) {
  switch (hashByte) {
    case 4:
      Sha256Digest(data, len, out);
      return 32;
    case 5:
      Sha384DigestBytes(data, len, out);
      return 48;
    case 6:
      Sha512DigestBytes(data, len, out);
      return 64;
    default:
      return 0;
  }
}

// --- Records and signatures ----------------------------------------------------

bool VCertRecord::Parse(const uint8_t* cert, int len, VCertRecord* out) {
  if (!cert || len <= 0 || !out) return false;
  out->hasSubjectHash = 0;
  const uint8_t* name = nullptr;
  int nameLen = 0;
  if (X509GetSubject(cert, len, &name, &nameLen) && nameLen > 2) {
    Sha256Digest(name, nameLen, out->subjectHash);
    out->hasSubjectHash = 1;
  }
  if (X509ParseSubjectKeyEd25519(cert, len, out->ed25519Key)) {
    out->keyKind = Key_Ed25519;
    return true;
  }
  if (X509ParseSubjectKeyP256(cert, len, out->p256Key)) {
    out->keyKind = Key_P256;
    return true;
  }
  if (X509ParseSubjectKeyP384(cert, len, out->p384Key)) {
    out->keyKind = Key_P384;
    return true;
  }
  if (X509ParseSubjectKeyP521(cert, len, out->p521Key)) {
    out->keyKind = Key_P521;
    return true;
  }
  if (X509ParseSubjectKeyRsa(cert, len, out->rsaModulus, kMaxRsaModulus, &out->rsaModulusLen, out->rsaExponent,
                             kMaxRsaExponent, &out->rsaExponentLen)) {
    out->keyKind = Key_Rsa;
    return true;
  }
  return false;
}

void LeftPad(uint8_t* dst, int dstLen, const uint8_t* src, int srcLen) {
  if (!dst || !src || dstLen <= 0 || srcLen <= 0) return;
  if (srcLen < dstLen) {
    memset(dst, 0, static_cast<size_t>(dstLen - srcLen));
    memcpy(dst + (dstLen - srcLen), src, static_cast<size_t>(srcLen));
  } else {
    memcpy(dst, src, static_cast<size_t>(dstLen));
  }
}

bool X509VerifyEcdsaDigest(const VCertRecord* record, const uint8_t* digest, int digestLen,
                           const uint8_t* derSignature, int sigLen) {
  if (!record || !digest || digestLen <= 0 || !derSignature || sigLen <= 0) return false;
  uint8_t e[66], sig[132];
  bool ok = false;
  switch (record->keyKind) {
    case VCertRecord::Key_P256:
      LeftPad(e, 32, digest, digestLen);
      ok = EcdsaSigFromDer(derSignature, sigLen, sig, sig + 32, 32) && P256Verify(record->p256Key, e, sig);
      break;
    case VCertRecord::Key_P384:
      LeftPad(e, 48, digest, digestLen);
      ok = EcdsaSigFromDer(derSignature, sigLen, sig, sig + 48, 48) && P384Verify(record->p384Key, e, sig);
      break;
    case VCertRecord::Key_P521:
      LeftPad(e, 66, digest, digestLen);
      ok = EcdsaSigFromDer(derSignature, sigLen, sig, sig + 66, 66) && P521Verify(record->p521Key, e, sig);
      break;
    default:
      break;
  }
  return ok;
}

bool CertRecordRsaVerify(const VCertRecord* record, int hashByte, bool pss, const uint8_t* data, int dataLen,
                         const uint8_t* signature, int sigLen) {
  if (!record || record->keyKind != VCertRecord::Key_Rsa || !signature || sigLen <= 0) return false;
  if (record->rsaModulusLen <= 0 || record->rsaExponentLen <= 0) return false;
  VRsaKey key;
  bool ok = VBigNum::SetBytes(&key.modulus, record->rsaModulus, static_cast<uint32_t>(record->rsaModulusLen)) &&
            VBigNum::SetBytes(&key.exponent, record->rsaExponent, static_cast<uint32_t>(record->rsaExponentLen));
  if (ok) {
    switch (hashByte) {
      case 4:
        ok = pss ? RsaPssSha256Verify(&key, data, dataLen, signature, sigLen, 32)
                 : RsaPkcs1Sha256Verify(&key, data, dataLen, signature, sigLen);
        break;
      case 5:
        ok = pss ? RsaPssSha384Verify(&key, data, dataLen, signature, sigLen, 48)
                 : RsaPkcs1Sha384Verify(&key, data, dataLen, signature, sigLen);
        break;
      case 6:
        ok = pss ? RsaPssSha512Verify(&key, data, dataLen, signature, sigLen, 64)
                 : RsaPkcs1Sha512Verify(&key, data, dataLen, signature, sigLen);
        break;
      default:
        ok = false;
        break;
    }
  }
  VBigNum::Release(&key.modulus);
  VBigNum::Release(&key.exponent);
  return ok;
}

bool X509VerifySignatureByOid(const VCertRecord* record, const uint8_t* oid, int oidLen, const uint8_t* data,
                              int dataLen, const uint8_t* signature, int sigLen) {
  if (!record || !oid || oidLen <= 0 || !data || dataLen <= 0 || !signature || sigLen <= 0) return false;
  int hashByte = 0;
  switch (ClassifyOid(oid, oidLen, &hashByte)) {
    case Sig_Ecdsa: {
      if (record->keyKind != VCertRecord::Key_P256 && record->keyKind != VCertRecord::Key_P384 &&
          record->keyKind != VCertRecord::Key_P521)
        return false;
      uint8_t digest[64];
      int n = CertDigestByHashByte(hashByte, data, dataLen, digest);
      return n > 0 && X509VerifyEcdsaDigest(record, digest, n, signature, sigLen);
    }
    case Sig_Rsa:
      return CertRecordRsaVerify(record, hashByte, false, data, dataLen, signature, sigLen);
    case Sig_Ed25519:
      return record->keyKind == VCertRecord::Key_Ed25519 && sigLen == 64 &&
             Ed25519Verify(record->ed25519Key, data, dataLen, signature);
    default:
      return false;
  }
}

bool X509VerifySignedBy(const uint8_t* cert, int len, const VCertRecord* issuer) {
  const uint8_t *oid = nullptr, *sig = nullptr, *tbs = nullptr;
  int oidLen = 0, sigLen = 0, tbsLen = 0;
  if (!issuer || !X509GetSignedParts(cert, len, &oid, &oidLen, &sig, &sigLen)) return false;
  if (!X509GetTbs(cert, len, &tbs, &tbsLen)) return false;
  return X509VerifySignatureByOid(issuer, oid, oidLen, tbs, tbsLen, sig, sigLen);
}

bool X509VerifyEd25519SignedBy(const uint8_t* cert, int len, const uint8_t key[32]) {
  const uint8_t *oid = nullptr, *sig = nullptr, *tbs = nullptr;
  int oidLen = 0, sigLen = 0, tbsLen = 0;
  if (!key || !X509GetSignedParts(cert, len, &oid, &oidLen, &sig, &sigLen)) return false;
  if (!Same(oid, oidLen, kOidEd25519, sizeof kOidEd25519) || sigLen != 64) return false;
  if (!X509GetTbs(cert, len, &tbs, &tbsLen)) return false;
  return Ed25519Verify(key, tbs, tbsLen, sig);
}

// --- Extension rules -----------------------------------------------------------------

namespace {

// What one pass over a well-formed extension list found.
struct ExtScan {
  bool unknownCritical = false;
  int basicCount = 0, keyUsageCount = 0, ekuCount = 0;
  const uint8_t* basic = nullptr;
  int basicLen = 0;
  const uint8_t* keyUsage = nullptr;
  int keyUsageLen = 0;
  const uint8_t* eku = nullptr;
  int ekuLen = 0;
};

bool VisitScan(const VX509Extension& x, void* ctx) {
  ExtScan* s = static_cast<ExtScan*>(ctx);
  if (x.critical && !X509IsKnownCriticalExtension(x.oid, x.oidLen)) s->unknownCritical = true;
  if (Same(x.oid, x.oidLen, kOidBasicConstraints, sizeof kOidBasicConstraints)) {
    if (s->basicCount++ == 0) {
      s->basic = x.value;
      s->basicLen = x.valueLen;
    }
  } else if (Same(x.oid, x.oidLen, kOidKeyUsage, sizeof kOidKeyUsage)) {
    if (s->keyUsageCount++ == 0) {
      s->keyUsage = x.value;
      s->keyUsageLen = x.valueLen;
    }
  } else if (Same(x.oid, x.oidLen, kOidExtKeyUsage, sizeof kOidExtKeyUsage)) {
    if (s->ekuCount++ == 0) {
      s->eku = x.value;
      s->ekuLen = x.valueLen;
    }
  }
  return true;
}

// extKeyUsage value: a non-empty SEQUENCE of OIDs (RFC 5280 §4.2.1.12).
// Returns 1 when it lists id-kp-<purpose> or anyExtendedKeyUsage, 0 when not,
// -1 when malformed.
int EkuLists(const uint8_t* value, int valueLen, int purpose) {
  VDerReader r(value, static_cast<size_t>(valueLen), kRule);
  Elem seq;
  if (!Next(r, &seq) || seq.tag != 0x30 || !r.AtEnd() || seq.bodyLen == 0) return -1;
  uint8_t want[sizeof kOidKpPrefix + 1];
  memcpy(want, kOidKpPrefix, sizeof kOidKpPrefix);
  want[sizeof kOidKpPrefix] = static_cast<uint8_t>(purpose);
  VDerReader ids(seq.body, static_cast<size_t>(seq.bodyLen), kRule);
  int found = 0;
  while (!ids.AtEnd()) {
    Elem id;
    if (!Next(ids, &id) || id.tag != 0x06) return -1;
    if (Same(id.body, id.bodyLen, want, sizeof want) ||
        Same(id.body, id.bodyLen, kOidAnyExtendedKeyUsage, sizeof kOidAnyExtendedKeyUsage))
      found = 1;
  }
  return found;
}

bool IsSelfIssuedAndSigned(const uint8_t* cert, int len) {
  const uint8_t *issuer = nullptr, *subject = nullptr;
  int issuerLen = 0, subjectLen = 0;
  if (!X509GetIssuer(cert, len, &issuer, &issuerLen) || !X509GetSubject(cert, len, &subject, &subjectLen))
    return false;
  if (!Same(issuer, issuerLen, subject, subjectLen)) return false;
  VCertRecord self;
  memset(&self, 0, sizeof self);
  return VCertRecord::Parse(cert, len, &self) && X509VerifySignedBy(cert, len, &self);
}

}  // namespace

bool X509CheckLeafExtensions(const uint8_t* leaf, int len, int chainLength) {
  ExtScan s;
  int n = X509WalkExtensions(leaf, len, &VisitScan, &s);
  if (n < 0) return false;
  if (n == 0) return true;
  if (s.unknownCritical) return false;
  if (s.basicCount > 1 || s.keyUsageCount > 1 || s.ekuCount > 1) return false;
  if (s.basicCount == 1) {
    // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
    VDerReader r(s.basic, static_cast<size_t>(s.basicLen), kRule);
    Elem seq;
    if (!Next(r, &seq) || seq.tag != 0x30 || !r.AtEnd()) return false;
    VDerReader inner(seq.body, static_cast<size_t>(seq.bodyLen), kRule);
    if (inner.PeekTagIs(kDerBoolean)) {
      bool ca = false;
      if (!inner.ReadBoolean(&ca)) return false;
      if (ca) {
        // A CA certificate as the leaf: only a lone, self-issued, self-signed one.
        if (chainLength != 1 || !IsSelfIssuedAndSigned(leaf, len)) return false;
      }
    }
  }
  if (s.keyUsageCount == 1) {
    uint8_t bits = 0;
    // digitalSignature, keyEncipherment or keyAgreement (RFC 5246 §7.4.2 usages).
    if (!X509ParseKeyUsageValue(s.keyUsage, s.keyUsageLen, &bits) || (bits & 0xA8) == 0) return false;
  }
  if (s.ekuCount == 1 && EkuLists(s.eku, s.ekuLen, 1) != 1) return false;
  return true;
}

bool X509CheckCaConstraints(const uint8_t* cert, int len, int depth, int purpose) {
  if (depth < 0) return false;
  ExtScan s;
  int n = X509WalkExtensions(cert, len, &VisitScan, &s);
  if (n <= 0 || s.unknownCritical) return false;
  if (s.basicCount != 1 || s.keyUsageCount > 1 || s.ekuCount > 1) return false;
  VDerReader r(s.basic, static_cast<size_t>(s.basicLen), kRule);
  Elem seq;
  if (!Next(r, &seq) || seq.tag != 0x30 || !r.AtEnd()) return false;
  VDerReader inner(seq.body, static_cast<size_t>(seq.bodyLen), kRule);
  bool ca = false;
  if (!inner.ReadBoolean(&ca) || !ca) return false;
  if (!inner.AtEnd()) {
    // pathLenConstraint: a non-negative INTEGER in its minimal form.
    VByteView pl;
    if (!inner.ReadUnsignedInteger(&pl) || !inner.AtEnd()) return false;
    if (pl.size <= 4) {
      uint32_t v = 0;
      for (size_t i = 0; i < pl.size; ++i) v = (v << 8) | pl.data[i];
      if (v < static_cast<uint32_t>(depth)) return false;
    }  // longer values count as unlimited
  }
  if (s.keyUsageCount == 1) {
    uint8_t bits = 0;
    if (!X509ParseKeyUsageValue(s.keyUsage, s.keyUsageLen, &bits) || !(bits & 0x04)) return false;  // keyCertSign
  }
  if (s.ekuCount == 1 && EkuLists(s.eku, s.ekuLen, purpose) != 1) return false;
  return true;
}

// --- Chain walks -------------------------------------------------------------------------

namespace {

bool CheckChainBody(const uint8_t* const* certs, const int* lens, int count, const char* host, int hostLen,
                    const char* now14, bool ed25519Only) {
  if (!certs || !lens || count < 1 || !host || hostLen < 1 || !now14) return false;
  for (int i = 0; i < count; ++i)
    if (!certs[i] || lens[i] < 1) return false;
  for (int i = 0; i < count; ++i)
    if (!X509CheckValidity(certs[i], lens[i], now14)) return false;
  if (!X509CheckLeafExtensions(certs[0], lens[0], count)) return false;
  if (!X509MatchHostName(certs[0], lens[0], host, hostLen)) return false;
  for (int i = 0; i + 1 < count; ++i) {
    const uint8_t *issuer = nullptr, *subject = nullptr;
    int issuerLen = 0, subjectLen = 0;
    if (!X509GetIssuer(certs[i], lens[i], &issuer, &issuerLen) ||
        !X509GetSubject(certs[i + 1], lens[i + 1], &subject, &subjectLen) ||
        !Same(issuer, issuerLen, subject, subjectLen))
      return false;
    if (!X509CheckCaConstraints(certs[i + 1], lens[i + 1], i, 1)) return false;
    if (ed25519Only) {
      uint8_t key[32];
      if (!X509ParseSubjectKeyEd25519(certs[i + 1], lens[i + 1], key)) return false;
      if (!X509VerifyEd25519SignedBy(certs[i], lens[i], key)) return false;
    } else {
      VCertRecord rec;
      memset(&rec, 0, sizeof rec);
      if (!VCertRecord::Parse(certs[i + 1], lens[i + 1], &rec)) return false;
      if (!X509VerifySignedBy(certs[i], lens[i], &rec)) return false;
    }
  }
  return true;
}

}  // namespace

bool VerifyChainWithAnchor(const uint8_t* const* certs, const int* lens, int count, const VCertRecord* anchor,
                           const char* host, int hostLen, const char* now14) {
  if (!anchor || !CheckChainBody(certs, lens, count, host, hostLen, now14, false)) return false;
  const uint8_t* last = certs[count - 1];
  int lastLen = lens[count - 1];
  const uint8_t* issuer = nullptr;
  int issuerLen = 0;
  if (anchor->hasSubjectHash && X509GetIssuer(last, lastLen, &issuer, &issuerLen) && issuerLen > 2) {
    uint8_t h[32];
    Sha256Digest(issuer, issuerLen, h);
    if (memcmp(h, anchor->subjectHash, 32) != 0) return false;
  }
  return X509VerifySignedBy(last, lastLen, anchor);
}

bool VerifyChainWithEd25519Anchors(const uint8_t* const* certs, const int* lens, int count,
                                   const uint8_t anchorKey[32], const char* host, int hostLen, const char* now14) {
  if (!anchorKey || !CheckChainBody(certs, lens, count, host, hostLen, now14, true)) return false;
  return X509VerifyEd25519SignedBy(certs[count - 1], lens[count - 1], anchorKey);
}

}  // namespace velmo
