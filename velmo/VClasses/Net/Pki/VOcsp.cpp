// OCSP response verification (RFC 6960 §4.2); see VOcsp.h.
#include "VOcsp.h"

#include "VByteReader.h"
#include "VDer.h"
#include "VCertVerify.h"
#include "VHash.h"
#include "VRuntime.h"
#include "VX509.h"

namespace velmo {

namespace {

// id-pkix-ocsp-basic (RFC 6960 §4.2.1) and id-kp-OCSPSigning (§4.2.2.2).
constexpr uint8_t kOidOcspBasic[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x01};
constexpr uint8_t kOidOcspSigning[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x09};
// CertID hash algorithms.
constexpr uint8_t kOidSha1[] = {0x2b, 0x0e, 0x03, 0x02, 0x1a};
constexpr uint8_t kOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr uint8_t kOidSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr uint8_t kOidSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

// A span of the response (or of a certificate).
struct Span {
  const uint8_t* p = nullptr;
  int len = 0;
};

// One element read from a parent span.
struct El {
  Span whole, body;
  uint8_t tag = 0;
};

// Responders send BER lengths that are not always minimal: RFC 6960 §4.2.1
// asks for DER, but the response is signed as sent, so it is read as sent.
constexpr VDerRule kRule = VDerRule::Lenient;

VDerReader In(const Span& s) { return VDerReader(s.p, s.len > 0 ? static_cast<size_t>(s.len) : 0, kRule); }

Span ToSpan(VByteView v) { return Span{v.data, static_cast<int>(v.size)}; }

// Reads the next element of r; expected 0 takes any tag.
bool Take(VDerReader& r, uint8_t expected, El* e) {
  VDerElement x;
  if (expected ? !r.ReadElement(expected, &x) : !r.ReadAnyElement(&x)) return false;
  e->whole = ToSpan(x.whole);
  e->body = ToSpan(x.contents);
  e->tag = x.tag;
  return true;
}

bool Same(const uint8_t* a, int aLen, const uint8_t* b, int bLen) {
  return aLen == bLen && (aLen == 0 || memcmp(a, b, static_cast<size_t>(aLen)) == 0);
}

bool SameSpan(const Span& a, const Span& b) { return Same(a.p, a.len, b.p, b.len); }

// responseExtensions / singleExtensions: exactly one SEQUENCE of Extensions,
// none of them critical (no OCSP extension is processed here, RFC 6960 §4.4).
bool ExtensionsAcceptable(const Span& wrapper) {
  VDerReader w = In(wrapper);
  El list;
  if (!Take(w, 0x30, &list) || !w.AtEnd()) return false;
  VDerReader items = In(list.body);
  while (!items.AtEnd()) {
    El ext, oid, v;
    if (!Take(items, 0x30, &ext)) return false;
    VDerReader c = In(ext.body);
    if (!Take(c, 0x06, &oid) || oid.body.len < 1) return false;
    if (!Take(c, 0, &v)) return false;
    if (v.tag == 0x01) {
      if (v.body.len != 1 || v.body.p[0] != 0) return false;  // critical: refused
      if (!Take(c, 0, &v)) return false;
    }
    if (v.tag != 0x04 || !c.AtEnd()) return false;
  }
  return true;
}

// The CertID digest of the given algorithm; its length, or 0 for another.
int CertIdDigest(const Span& alg, const uint8_t* data, int len, uint8_t out[64]) {
  if (Same(alg.p, alg.len, kOidSha1, sizeof kOidSha1)) {
    Sha1Digest(data, len, out);
    return 20;
  }
  if (Same(alg.p, alg.len, kOidSha256, sizeof kOidSha256)) {
    Sha256Digest(data, len, out);
    return 32;
  }
  if (Same(alg.p, alg.len, kOidSha384, sizeof kOidSha384)) {
    Sha384DigestBytes(data, len, out);
    return 48;
  }
  if (Same(alg.p, alg.len, kOidSha512, sizeof kOidSha512)) {
    Sha512DigestBytes(data, len, out);
    return 64;
  }
  return 0;
}

Span StripZeros(Span s) {
  while (s.len > 1 && s.p[0] == 0) {
    ++s.p;
    --s.len;
  }
  return s;
}

// One SingleResponse taken apart.
struct Single {
  Span hashAlg, nameHash, keyHash, serial;
  int status = -1;
  Span thisUpdate, nextUpdate;
  bool hasNext = false;
};

bool ParseSingle(const Span& s, Single* out) {
  VDerReader cur = In(s);
  El certId, alg, algOid, nameHash, keyHash, serial, status, thisUpd;
  if (!Take(cur, 0x30, &certId)) return false;
  VDerReader c = In(certId.body);
  if (!Take(c, 0x30, &alg) || !Take(c, 0x04, &nameHash) || !Take(c, 0x04, &keyHash) || !Take(c, 0x02, &serial) ||
      !c.AtEnd())
    return false;
  VDerReader a = In(alg.body);
  if (!Take(a, 0x06, &algOid)) return false;
  if (!Take(cur, 0, &status) || status.tag < 0x80 || status.tag > 0xBF) return false;
  if (!Take(cur, 0x18, &thisUpd)) return false;
  if (cur.PeekTagIs(0xA0)) {
    El wrap, next;
    if (!Take(cur, 0xA0, &wrap)) return false;
    VDerReader w = In(wrap.body);
    if (!Take(w, 0x18, &next) || !w.AtEnd()) return false;
    out->nextUpdate = next.body;
    out->hasNext = true;
  }
  if (cur.PeekTagIs(0xA1)) {
    El exts;
    if (!Take(cur, 0xA1, &exts) || !cur.AtEnd() || !ExtensionsAcceptable(exts.body)) return false;
  }
  if (!cur.AtEnd()) return false;
  out->hashAlg = algOid.body;
  out->nameHash = nameHash.body;
  out->keyHash = keyHash.body;
  out->serial = serial.body;
  out->status = status.tag & 0x1f;
  out->thisUpdate = thisUpd.body;
  return true;
}

bool Matches(const Single& s, const Span& leafSerial, const Span& leafIssuer, const Span& issuerKey) {
  if (s.serial.len < 1 || !SameSpan(StripZeros(s.serial), StripZeros(leafSerial))) return false;
  uint8_t h[64];
  int n = CertIdDigest(s.hashAlg, leafIssuer.p, leafIssuer.len, h);
  if (n == 0 || !Same(s.nameHash.p, s.nameHash.len, h, n)) return false;
  n = CertIdDigest(s.hashAlg, issuerKey.p, issuerKey.len, h);
  return n > 0 && Same(s.keyHash.p, s.keyHash.len, h, n);
}

// byKey: exactly one OCTET STRING of 20 bytes, SHA-1 of the key bits (RFC 6960 §4.2.1).
bool ByKeyNames(const Span& responderBody, const Span& keyBits) {
  VDerReader cur = In(responderBody);
  El hash;
  if (!Take(cur, 0x04, &hash) || !cur.AtEnd() || hash.body.len != 20) return false;
  uint8_t h[20];
  Sha1Digest(keyBits.p, keyBits.len, h);
  return memcmp(h, hash.body.p, 20) == 0;
}

}  // namespace

int OcspReadHeader(const uint8_t* data, int len, uint8_t* tag, int* contentLen) {
  if (!data || len < 2) return -1;
  VByteReader r(data, static_cast<size_t>(len));
  uint8_t t = 0;
  uint32_t n = 0;
  if (!DerReadHeaderAt(r, kRule, &t, &n)) return -1;
  if (tag) *tag = t;
  if (contentLen) *contentLen = static_cast<int>(n);  // below 2^24
  return static_cast<int>(r.Offset());
}

bool OcspNextElement(const uint8_t* data, int len, int* cursor, uint8_t expectedTag, const uint8_t** element,
                     int* elementLen, const uint8_t** contents, int* contentLen, uint8_t* tag) {
  if (!data || len <= 0 || !cursor || *cursor < 0 || *cursor >= len) return false;
  int at = *cursor;
  VDerReader r(data + at, static_cast<size_t>(len - at), kRule);
  El e;
  if (!Take(r, expectedTag, &e)) return false;
  if (element) *element = e.whole.p;
  if (elementLen) *elementLen = e.whole.len;
  if (contents) *contents = e.body.p;
  if (contentLen) *contentLen = e.body.len;
  if (tag) *tag = e.tag;
  *cursor = at + e.whole.len;
  return true;
}

bool OcspVerifyResponse(const uint8_t* response, int responseLen, const uint8_t* leaf, int leafLen,
                        const uint8_t* issuer, int issuerLen, const char* now14, int* status) {
  if (!status) return false;
  *status = OcspStatus_None;
  if (!response || responseLen < 8 || !leaf || leafLen < 1 || !issuer || issuerLen < 1 || !now14) return false;

  // 1. OCSPResponse ::= SEQUENCE { responseStatus, [0] responseBytes }
  Span all{response, responseLen};
  VDerReader cur = In(all);
  El top, st, rb, rbSeq, type, octets, basic, tbs, sigAlg, sigAlgOid, sig;
  if (!Take(cur, 0x30, &top)) return false;
  cur = In(top.body);
  if (!Take(cur, 0x0A, &st) || st.body.len < 1 || st.body.p[0] != 0) return false;  // successful
  if (!Take(cur, 0xA0, &rb)) return false;
  VDerReader c = In(rb.body);
  if (!Take(c, 0x30, &rbSeq)) return false;
  c = In(rbSeq.body);
  if (!Take(c, 0x06, &type) || !SameSpan(type.body, Span{kOidOcspBasic, sizeof kOidOcspBasic}))
    return false;
  if (!Take(c, 0x04, &octets)) return false;
  c = In(octets.body);
  if (!Take(c, 0x30, &basic)) return false;
  // BasicOCSPResponse ::= SEQUENCE { tbsResponseData, signatureAlgorithm, signature, [0] certs OPTIONAL }
  c = In(basic.body);
  if (!Take(c, 0x30, &tbs) || !Take(c, 0x30, &sigAlg) || !Take(c, 0x03, &sig))
    return false;
  VDerReader a = In(sigAlg.body);
  if (!Take(a, 0x06, &sigAlgOid)) return false;
  if (sig.body.len < 2 || sig.body.p[0] != 0) return false;
  Span signature{sig.body.p + 1, sig.body.len - 1};
  Span certs;
  bool hasCerts = false;
  {
    El wrap, seq;
    VDerReader k = c;
    VDerReader w = Take(k, 0xA0, &wrap) ? In(wrap.body) : VDerReader();
    if (Take(w, 0x30, &seq)) {
      certs = seq.body;
      hasCerts = true;
    }
  }

  // ResponseData ::= SEQUENCE { [0] version, responderID, producedAt, responses, [1] responseExtensions }
  VDerReader t = In(tbs.body);
  El version, responder, produced, responses;
  if (t.PeekTagIs(0xA0) && !Take(t, 0xA0, &version)) return false;
  if (!Take(t, 0, &responder) || (responder.tag != 0xA1 && responder.tag != 0xA2)) return false;
  if (!Take(t, 0x18, &produced)) return false;
  if (!Take(t, 0x30, &responses) || responses.body.len == 0) return false;
  if (t.PeekTagIs(0xA1)) {
    El exts;
    if (!Take(t, 0xA1, &exts) || !t.AtEnd() || !ExtensionsAcceptable(exts.body)) return false;
  }

  // 2. What the CertID is compared with.
  Span leafSerial, leafIssuer, issuerKey;
  if (!X509GetSerialNumber(leaf, leafLen, &leafSerial.p, &leafSerial.len) ||
      !X509GetIssuer(leaf, leafLen, &leafIssuer.p, &leafIssuer.len) ||
      !X509GetPublicKeyBits(issuer, issuerLen, &issuerKey.p, &issuerKey.len))
    return false;

  // 3. The first SingleResponse about the leaf.
  Single match;
  bool found = false;
  VDerReader r = In(responses.body);
  while (!r.AtEnd()) {
    El one;
    Single s;
    if (!Take(r, 0x30, &one) || !ParseSingle(one.body, &s)) return false;
    if (!found && Matches(s, leafSerial, leafIssuer, issuerKey)) {
      match = s;
      found = true;
    }
  }
  if (!found) return false;

  // 4. Its answer and its time window, at now14 exactly.
  if (match.status > 2) return false;
  char thisUpdate[14], nextUpdate[14];
  if (!X509NormalizeTime(reinterpret_cast<const char*>(match.thisUpdate.p), match.thisUpdate.len, true, thisUpdate))
    return false;
  if (memcmp(thisUpdate, now14, 14) > 0) return false;
  if (match.hasNext) {
    if (!X509NormalizeTime(reinterpret_cast<const char*>(match.nextUpdate.p), match.nextUpdate.len, true,
                           nextUpdate))
      return false;
    if (memcmp(now14, nextUpdate, 14) > 0) return false;
  }

  // 5. The issuer's key and name.
  VCertRecord issuerRec;
  memset(&issuerRec, 0, sizeof issuerRec);
  Span issuerSubject;
  if (!VCertRecord::Parse(issuer, issuerLen, &issuerRec) ||
      !X509GetSubject(issuer, issuerLen, &issuerSubject.p, &issuerSubject.len))
    return false;

  // 6. The issuer itself as the responder.
  bool namesIssuer = false;
  Span responderName;
  if (responder.tag == 0xA1) {
    VDerReader k = In(responder.body);
    El name;
    if (Take(k, 0x30, &name)) {
      responderName = name.whole;
      namesIssuer = SameSpan(name.whole, issuerSubject);
    }
  } else {
    namesIssuer = ByKeyNames(responder.body, issuerKey);
  }
  if (namesIssuer && X509VerifySignatureByOid(&issuerRec, sigAlgOid.body.p, sigAlgOid.body.len, tbs.whole.p,
                                              tbs.whole.len, signature.p, signature.len)) {
    *status = match.status;
    return true;
  }

  // 7. A delegated responder the issuer certified for OCSP signing (RFC 6960 §4.2.2.2).
  if (!hasCerts) return false;
  VDerReader k = In(certs);
  while (!k.AtEnd()) {
    El cert;
    if (!Take(k, 0x30, &cert)) return false;
    const uint8_t* d = cert.whole.p;
    int dl = cert.whole.len;
    Span dIssuer, dSubject, dKey;
    if (!X509GetIssuer(d, dl, &dIssuer.p, &dIssuer.len) || !SameSpan(dIssuer, issuerSubject)) continue;
    if (responder.tag == 0xA1) {
      if (!X509GetSubject(d, dl, &dSubject.p, &dSubject.len) || responderName.len == 0 ||
          !SameSpan(dSubject, responderName))
        continue;
    } else {
      if (!X509GetPublicKeyBits(d, dl, &dKey.p, &dKey.len) || !ByKeyNames(responder.body, dKey)) continue;
    }
    if (X509HasUnsupportedCriticalExtension(d, dl)) continue;
    if (X509CheckKeyUsage(d, dl, 0x80, 1) != 1) continue;  // digitalSignature
    if (!X509VerifySignedBy(d, dl, &issuerRec)) continue;
    if (!X509HasExtendedKeyUsage(d, dl, kOidOcspSigning, sizeof kOidOcspSigning)) continue;
    if (!X509CheckValidity(d, dl, now14)) continue;
    VCertRecord delegate;
    memset(&delegate, 0, sizeof delegate);
    if (!VCertRecord::Parse(d, dl, &delegate)) continue;
    if (!X509VerifySignatureByOid(&delegate, sigAlgOid.body.p, sigAlgOid.body.len, tbs.whole.p, tbs.whole.len,
                                  signature.p, signature.len))
      continue;
    *status = match.status;
    return true;
  }
  return false;
}

}  // namespace velmo
