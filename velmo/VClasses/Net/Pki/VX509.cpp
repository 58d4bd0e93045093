// DER reader and X.509 field accessors; see VX509.h for the contract.
#include "VX509.h"

#include "VByteReader.h"
#include "VDer.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr uint8_t kTagBoolean = 0x01;
constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagUtcTime = 0x17;
constexpr uint8_t kTagGeneralizedTime = 0x18;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagVersion = 0xA0;
constexpr uint8_t kTagExtensions = 0xA3;

// Object identifiers (contents bytes).
constexpr uint8_t kOidKeyUsage[] = {0x55, 0x1d, 0x0f};
constexpr uint8_t kOidSubjectAltName[] = {0x55, 0x1d, 0x11};
constexpr uint8_t kOidExtKeyUsage[] = {0x55, 0x1d, 0x25};
constexpr uint8_t kOidOcspNoCheck[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x05};

// AlgorithmIdentifier contents accepted by the key parsers, byte for byte:
// id-ecPublicKey with a named curve, Ed25519 without parameters, and
// rsaEncryption with NULL parameters (RFC 5480 §2.1.1, RFC 8410 §3, RFC 3279 §2.3.1).
constexpr uint8_t kAlgEd25519[] = {0x06, 0x03, 0x2b, 0x65, 0x70};
constexpr uint8_t kAlgP256[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
constexpr uint8_t kAlgP384[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t kAlgP521[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x23};
constexpr uint8_t kAlgRsa[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};

// One element found by the reader: where it starts, its total size, its contents.
struct DerElem {
  uint8_t tag = 0;
  const uint8_t* start = nullptr;
  int total = 0;
  const uint8_t* body = nullptr;
  int bodyLen = 0;
};

// Certificates are DER throughout (RFC 5280 §4.1).
constexpr VDerRule kRule = VDerRule::Strict;

// Reads the next element of r.
bool ReadElem(VDerReader& r, DerElem* e) {
  VDerElement x;
  if (!r.ReadAnyElement(&x)) return false;
  e->tag = x.tag;
  e->start = x.whole.data;
  e->total = static_cast<int>(x.whole.size);
  e->body = x.contents.data;
  e->bodyLen = static_cast<int>(x.contents.size);
  return true;
}

bool ReadElemTag(VDerReader& r, uint8_t tag, DerElem* e) {
  VDerReader save = r;
  if (!ReadElem(r, e)) return false;
  if (e->tag != tag) {
    r = save;
    return false;
  }
  return true;
}

bool BytesEqual(const uint8_t* a, int aLen, const uint8_t* b, int bLen) {
  return aLen == bLen && (aLen == 0 || memcmp(a, b, static_cast<size_t>(aLen)) == 0);
}

// Opens the certificate: certBody ends up just after tbsCertificate.
bool OpenCert(const uint8_t* cert, int len, DerElem* tbs, VDerReader* certBody) {
  if (!cert || len <= 0) return false;
  VDerReader all(cert, static_cast<size_t>(len), kRule);
  DerElem c;
  if (!ReadElemTag(all, kTagSequence, &c) || !all.AtEnd()) return false;
  VDerReader body(c.body, static_cast<size_t>(c.bodyLen), kRule);
  if (!ReadElemTag(body, kTagSequence, tbs)) return false;
  if (certBody) *certBody = body;
  return true;
}

// A reader over tbsCertificate's fields, positioned at field 0.
bool OpenFields(const uint8_t* cert, int len, VDerReader* fields) {
  DerElem tbs;
  if (!OpenCert(cert, len, &tbs, nullptr)) return false;
  VDerReader f(tbs.body, static_cast<size_t>(tbs.bodyLen), kRule);
  if (f.PeekTagIs(kTagVersion)) {
    DerElem version;
    if (!ReadElem(f, &version)) return false;
  }
  *fields = f;
  return true;
}

bool GetField(const uint8_t* cert, int len, int index, DerElem* e) {
  if (index < 0) return false;
  VDerReader f;
  if (!OpenFields(cert, len, &f)) return false;
  for (int i = 0; i <= index; ++i)
    if (!ReadElem(f, e)) return false;
  return true;
}

// The contents of the [3] element, found by skipping whatever follows field 5.
// With strict set, [3] must also be the last element of tbsCertificate.
// Returns 1 found, 0 absent, -1 malformed.
int FindExtensions(const uint8_t* cert, int len, bool strict, DerElem* ext) {
  VDerReader f;
  if (!OpenFields(cert, len, &f)) return -1;
  DerElem e;
  for (int i = 0; i < 6; ++i)
    if (!ReadElem(f, &e)) return -1;
  while (!f.AtEnd()) {
    if (!ReadElem(f, &e)) return strict ? -1 : 0;
    if (e.tag == kTagExtensions) {
      if (strict && !f.AtEnd()) return -1;
      *ext = e;
      return 1;
    }
  }
  return 0;
}

// The lenient look-up of the first extension with the given OID: a critical
// BOOLEAN is skipped unchecked, the OCTET STRING must end the Extension.
// Returns 1 with the OCTET STRING contents, 0 absent, -1 malformed.
int FindExtensionLenient(const uint8_t* cert, int len, const uint8_t* oid, int oidLen, const uint8_t** value,
                         int* valueLen) {
  DerElem ext;
  int found = FindExtensions(cert, len, false, &ext);
  if (found <= 0) return found;
  VDerReader outer(ext.body, static_cast<size_t>(ext.bodyLen), kRule);
  DerElem list;
  if (!ReadElemTag(outer, kTagSequence, &list)) return -1;
  VDerReader items(list.body, static_cast<size_t>(list.bodyLen), kRule);
  while (!items.AtEnd()) {
    DerElem item, id;
    if (!ReadElemTag(items, kTagSequence, &item)) return -1;
    VDerReader parts(item.body, static_cast<size_t>(item.bodyLen), kRule);
    if (!ReadElemTag(parts, kTagOid, &id)) return -1;
    if (!BytesEqual(id.body, id.bodyLen, oid, oidLen)) continue;
    DerElem v;
    if (!ReadElem(parts, &v)) return -1;
    if (v.tag == kTagBoolean && !ReadElem(parts, &v)) return -1;
    if (v.tag != kTagOctetString || !parts.AtEnd()) return -1;
    *value = v.body;
    *valueLen = v.bodyLen;
    return 1;
  }
  return 0;
}

// The SubjectPublicKeyInfo split into AlgorithmIdentifier contents and the
// BIT STRING contents (unused-bits byte included).
bool SplitSpki(const uint8_t* cert, int len, DerElem* alg, DerElem* bits) {
  DerElem spki;
  if (!GetField(cert, len, 5, &spki) || spki.tag != kTagSequence) return false;
  VDerReader r(spki.body, static_cast<size_t>(spki.bodyLen), kRule);
  if (!ReadElemTag(r, kTagSequence, alg)) return false;
  if (!ReadElemTag(r, kTagBitString, bits) || !r.AtEnd()) return false;
  return true;
}

bool ParseEcKey(const uint8_t* cert, int len, const uint8_t* algBytes, int algLen, uint8_t* out, int coordBytes) {
  if (!out) return false;
  DerElem alg, bits;
  if (!SplitSpki(cert, len, &alg, &bits)) return false;
  if (!BytesEqual(alg.body, alg.bodyLen, algBytes, algLen)) return false;
  VByteReader k(bits.body, static_cast<size_t>(bits.bodyLen));
  if (bits.bodyLen != 2 + 2 * coordBytes) return false;
  if (k.U8() != 0 || k.U8() != 0x04) return false;
  return k.CopyTo(out, static_cast<uint64_t>(2 * coordBytes));
}

}  // namespace

// --- DER primitives -----------------------------------------------------------

int DerReadHeader(const uint8_t* data, int len, uint8_t* tag, int* contentLen) {
  if (!data || len < 2) return -1;
  VByteReader r(data, static_cast<size_t>(len));
  uint8_t t = 0;
  uint32_t n = 0;
  if (!DerReadHeaderAt(r, kRule, &t, &n) || !r.Has(n)) return -1;
  if (tag) *tag = t;
  if (contentLen) *contentLen = static_cast<int>(n);  // below 2^31
  return static_cast<int>(r.Offset());
}

bool DerNextElement(const uint8_t** cursor, const uint8_t* end, uint8_t* tag, const uint8_t** contents,
                    int* contentLen) {
  if (!cursor || !*cursor || !end || end <= *cursor) return false;
  int64_t span = end - *cursor;
  VDerReader r(*cursor, static_cast<size_t>(span > 0x7fffffff ? 0x7fffffff : span), kRule);
  VDerElement e;
  if (!r.ReadAnyElement(&e)) return false;
  if (tag) *tag = e.tag;
  if (contents) *contents = e.contents.data;
  if (contentLen) *contentLen = static_cast<int>(e.contents.size);
  *cursor = e.whole.data + e.whole.size;
  return true;
}

bool DerReadOid(const uint8_t* data, int len, const uint8_t* oid, int oidLen, int* consumed) {
  if (!data || len <= 0 || !oid || oidLen <= 0) return false;
  VDerReader r(data, static_cast<size_t>(len), kRule);
  VByteView v;
  if (!r.ReadOid(&v) || !BytesEqual(v.data, static_cast<int>(v.size), oid, oidLen)) return false;
  if (consumed) *consumed = static_cast<int>(r.Offset());
  return true;
}

int DerReadUnsignedInteger(const uint8_t* data, int len, uint8_t* out, int outMax, int* outLen) {
  if (!data || len <= 0 || !out || outMax <= 0 || !outLen) return -1;
  VDerReader r(data, static_cast<size_t>(len), kRule);
  VDerElement e;
  // Only the tag and a first byte are required; the sign is not examined.
  if (!r.ReadElement(kTagInteger, &e) || e.contents.size < 1) return -1;
  VByteView v = e.contents;
  if (v.size >= 2 && v.data[0] == 0) v = VByteView{v.data + 1, v.size - 1};
  if (v.size > static_cast<size_t>(outMax)) return -1;
  memcpy(out, v.data, v.size);
  *outLen = static_cast<int>(v.size);
  return static_cast<int>(r.Offset());
}

// --- Certificate fields ---------------------------------------------------------

bool X509GetTbs(const uint8_t* cert, int len, const uint8_t** tbs, int* tbsLen) {
  if (!tbs || !tbsLen) return false;
  DerElem e;
  if (!OpenCert(cert, len, &e, nullptr)) return false;
  *tbs = e.start;
  *tbsLen = e.total;
  return true;
}

bool X509GetTbsField(const uint8_t* cert, int len, int index, const uint8_t** element, int* elementLen,
                     uint8_t* tag) {
  if (!element || !elementLen) return false;
  DerElem e;
  if (!GetField(cert, len, index, &e)) return false;
  *element = e.start;
  *elementLen = e.total;
  if (tag) *tag = e.tag;
  return true;
}

static bool GetNameField(const uint8_t* cert, int len, int index, const uint8_t** name, int* nameLen) {
  if (!name || !nameLen) return false;
  DerElem e;
  if (!GetField(cert, len, index, &e) || e.tag != kTagSequence) return false;
  *name = e.start;
  *nameLen = e.total;
  return true;
}

bool X509GetIssuer(const uint8_t* cert, int len, const uint8_t** name, int* nameLen) {
  return GetNameField(cert, len, 2, name, nameLen);
}

bool X509GetSubject(const uint8_t* cert, int len, const uint8_t** name, int* nameLen) {
  return GetNameField(cert, len, 4, name, nameLen);
}

bool X509GetSerialNumber(const uint8_t* cert, int len, const uint8_t** serial, int* serialLen) {
  if (!serial || !serialLen) return false;
  DerElem e;
  if (!GetField(cert, len, 0, &e) || e.tag != kTagInteger || e.bodyLen < 1) return false;
  *serial = e.body;
  *serialLen = e.bodyLen;
  return true;
}

bool X509GetSubjectPublicKeyInfo(const uint8_t* cert, int len, const uint8_t** spki, int* spkiLen) {
  if (!spki || !spkiLen) return false;
  DerElem e;
  if (!GetField(cert, len, 5, &e) || e.tag != kTagSequence) return false;
  *spki = e.start;
  *spkiLen = e.total;
  return true;
}

bool X509GetPublicKeyBits(const uint8_t* cert, int len, const uint8_t** bits, int* bitsLen) {
  if (!bits || !bitsLen) return false;
  DerElem alg, b;
  if (!SplitSpki(cert, len, &alg, &b)) return false;
  if (b.bodyLen < 2 || b.body[0] != 0) return false;
  *bits = b.body + 1;
  *bitsLen = b.bodyLen - 1;
  return true;
}

bool X509GetSignedParts(const uint8_t* cert, int len, const uint8_t** sigAlgOid, int* oidLen,
                        const uint8_t** signature, int* signatureLen) {
  if (!sigAlgOid || !oidLen || !signature || !signatureLen) return false;
  DerElem tbs;
  VDerReader rest;
  if (!OpenCert(cert, len, &tbs, &rest)) return false;
  VDerReader f(tbs.body, static_cast<size_t>(tbs.bodyLen), kRule);
  DerElem e, inner;
  if (f.PeekTagIs(kTagVersion) && !ReadElem(f, &e)) return false;
  if (!ReadElemTag(f, kTagInteger, &e) || !ReadElemTag(f, kTagSequence, &inner)) return false;
  DerElem outer, oid, sig;
  if (!ReadElemTag(rest, kTagSequence, &outer)) return false;
  if (!BytesEqual(outer.start, outer.total, inner.start, inner.total)) return false;
  VDerReader a(outer.body, static_cast<size_t>(outer.bodyLen), kRule);
  if (!ReadElemTag(a, kTagOid, &oid)) return false;
  if (!ReadElemTag(rest, kTagBitString, &sig) || !rest.AtEnd()) return false;
  if (sig.bodyLen < 1 || sig.body[0] != 0) return false;
  *sigAlgOid = oid.body;
  *oidLen = oid.bodyLen;
  *signature = sig.body + 1;
  *signatureLen = sig.bodyLen - 1;
  return true;
}

bool X509GetValidityTimes(const uint8_t* cert, int len, char* notBefore, int nbMax, int* nbLen, char* notAfter,
                          int naMax, int* naLen, bool* nbIsGeneralized, bool* naIsGeneralized) {
  if (!notBefore || !notAfter || !nbLen || !naLen || nbMax <= 0 || naMax <= 0) return false;
  DerElem v;
  if (!GetField(cert, len, 3, &v) || v.tag != kTagSequence) return false;
  VDerReader r(v.body, static_cast<size_t>(v.bodyLen), kRule);
  DerElem t[2];
  for (DerElem& e : t) {
    if (!ReadElem(r, &e) || (e.tag != kTagUtcTime && e.tag != kTagGeneralizedTime)) return false;
  }
  if (!r.AtEnd() || t[0].bodyLen > nbMax || t[1].bodyLen > naMax) return false;
  memcpy(notBefore, t[0].body, static_cast<size_t>(t[0].bodyLen));
  memcpy(notAfter, t[1].body, static_cast<size_t>(t[1].bodyLen));
  *nbLen = t[0].bodyLen;
  *naLen = t[1].bodyLen;
  if (nbIsGeneralized) *nbIsGeneralized = t[0].tag == kTagGeneralizedTime;
  if (naIsGeneralized) *naIsGeneralized = t[1].tag == kTagGeneralizedTime;
  return true;
}

bool X509NormalizeTime(const char* text, int len, bool isGeneralized, char out14[14]) {
  if (!text || len <= 0 || !out14) return false;
  if (text[len - 1] == 'Z') --len;
  int want = isGeneralized ? 14 : 12;
  if (len != want) return false;
  for (int i = 0; i < len; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  if (isGeneralized) {
    memcpy(out14, text, 14);
  } else {
    // RFC 5280 §4.1.2.5.1: YY >= 50 is 19YY, YY < 50 is 20YY.
    bool nineteen = text[0] >= '5';
    out14[0] = nineteen ? '1' : '2';
    out14[1] = nineteen ? '9' : '0';
    memcpy(out14 + 2, text, 12);
  }
  return true;
}

bool X509CheckValidity(const uint8_t* cert, int len, const char* now14) {
  if (!now14) return false;
  char nb[24], na[24], nb14[14], na14[14];
  int nbLen = 0, naLen = 0;
  bool nbGen = false, naGen = false;
  if (!X509GetValidityTimes(cert, len, nb, 24, &nbLen, na, 24, &naLen, &nbGen, &naGen)) return false;
  if (!X509NormalizeTime(nb, nbLen, nbGen, nb14) || !X509NormalizeTime(na, naLen, naGen, na14)) return false;
  return memcmp(nb14, now14, 14) <= 0 && memcmp(now14, na14, 14) <= 0;
}

bool X509GetSubjectAltNames(const uint8_t* cert, int len, const uint8_t** names, int* namesLen) {
  if (!names || !namesLen) return false;
  const uint8_t* value = nullptr;
  int valueLen = 0;
  if (FindExtensionLenient(cert, len, kOidSubjectAltName, sizeof kOidSubjectAltName, &value, &valueLen) != 1)
    return false;
  VDerReader r(value, static_cast<size_t>(valueLen), kRule);
  DerElem seq;
  if (!ReadElemTag(r, kTagSequence, &seq) || !r.AtEnd()) return false;
  *names = seq.body;
  *namesLen = seq.bodyLen;
  return true;
}

// --- Subject public keys ----------------------------------------------------------

bool X509ParseSubjectKeyEd25519(const uint8_t* cert, int len, uint8_t out[32]) {
  if (!out) return false;
  DerElem alg, bits;
  if (!SplitSpki(cert, len, &alg, &bits)) return false;
  if (!BytesEqual(alg.body, alg.bodyLen, kAlgEd25519, sizeof kAlgEd25519)) return false;
  if (bits.bodyLen != 33 || bits.body[0] != 0) return false;
  memcpy(out, bits.body + 1, 32);
  return true;
}

bool X509ParseSubjectKeyP256(const uint8_t* cert, int len, uint8_t out[64]) {
  return ParseEcKey(cert, len, kAlgP256, sizeof kAlgP256, out, 32);
}

bool X509ParseSubjectKeyP384(const uint8_t* cert, int len, uint8_t out[96]) {
  return ParseEcKey(cert, len, kAlgP384, sizeof kAlgP384, out, 48);
}

bool X509ParseSubjectKeyP521(const uint8_t* cert, int len, uint8_t out[132]) {
  return ParseEcKey(cert, len, kAlgP521, sizeof kAlgP521, out, 66);
}

bool X509ParseSubjectKeyRsa(const uint8_t* cert, int len, uint8_t* modulusOut, int modulusMax, int* modulusLen,
                            uint8_t* exponentOut, int exponentMax, int* exponentLen) {
  if (!modulusOut || !modulusLen || !exponentOut || !exponentLen) return false;
  DerElem alg, bits;
  if (!SplitSpki(cert, len, &alg, &bits)) return false;
  if (!BytesEqual(alg.body, alg.bodyLen, kAlgRsa, sizeof kAlgRsa)) return false;
  if (bits.bodyLen < 1 || bits.body[0] != 0) return false;
  // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER } (RFC 8017 §A.1.1)
  VDerReader k(bits.body + 1, static_cast<size_t>(bits.bodyLen - 1), kRule);
  DerElem seq;
  if (!ReadElemTag(k, kTagSequence, &seq) || !k.AtEnd()) return false;
  int used = DerReadUnsignedInteger(seq.body, seq.bodyLen, modulusOut, modulusMax, modulusLen);
  if (used < 0) return false;
  int used2 = DerReadUnsignedInteger(seq.body + used, seq.bodyLen - used, exponentOut, exponentMax, exponentLen);
  if (used2 < 0 || used + used2 != seq.bodyLen) return false;
  return true;
}

// --- Extensions ---------------------------------------------------------------------

int X509WalkExtensions(const uint8_t* cert, int len, bool (*visit)(const VX509Extension& ext, void* ctx),
                       void* ctx) {
  DerElem ext;
  int found = FindExtensions(cert, len, true, &ext);
  if (found < 0) return -1;
  if (found == 0) return 0;
  VDerReader outer(ext.body, static_cast<size_t>(ext.bodyLen), kRule);
  DerElem list;
  if (!ReadElemTag(outer, kTagSequence, &list) || !outer.AtEnd()) return -1;
  VDerReader items(list.body, static_cast<size_t>(list.bodyLen), kRule);
  int count = 0;
  while (!items.AtEnd()) {
    DerElem item, oid, v;
    if (!ReadElemTag(items, kTagSequence, &item)) return -1;
    VDerReader parts(item.body, static_cast<size_t>(item.bodyLen), kRule);
    if (!ReadElemTag(parts, kTagOid, &oid) || !ReadElem(parts, &v)) return -1;
    bool critical = false;
    if (v.tag == kTagBoolean) {
      if (v.bodyLen != 1 || (v.body[0] != 0x00 && v.body[0] != 0xFF)) return -1;
      critical = v.body[0] == 0xFF;
      if (!ReadElem(parts, &v)) return -1;
    }
    if (v.tag != kTagOctetString || !parts.AtEnd()) return -1;
    ++count;
    if (visit) {
      VX509Extension x{oid.body, oid.bodyLen, critical, v.body, v.bodyLen};
      if (!visit(x, ctx)) return count;
    }
  }
  return count;
}

bool X509IsKnownCriticalExtension(const uint8_t* oid, int oidLen) {
  // id-ce 2.5.29: 14 subjectKeyIdentifier, 15 keyUsage, 17 subjectAltName,
  // 19 basicConstraints, 31 cRLDistributionPoints, 32 certificatePolicies,
  // 35 authorityKeyIdentifier, 37 extKeyUsage.
  if (!oid || oidLen != 3 || oid[0] != 0x55 || oid[1] != 0x1d) return false;
  switch (oid[2]) {
    case 14: case 15: case 17: case 19: case 31: case 32: case 35: case 37:
      return true;
    default:
      return false;
  }
}

bool X509ParseKeyUsageValue(const uint8_t* value, int valueLen, uint8_t* firstByte) {
  VDerReader r(value, value && valueLen > 0 ? static_cast<size_t>(valueLen) : 0, kRule);
  DerElem b;
  if (!ReadElemTag(r, kTagBitString, &b) || !r.AtEnd()) return false;
  if (b.bodyLen != 2 && b.bodyLen != 3) return false;
  int unused = b.body[0];
  if (unused > 7) return false;
  uint8_t last = b.body[b.bodyLen - 1];
  if (last & ((1u << unused) - 1)) return false;
  if (firstByte) *firstByte = b.body[1];
  return true;
}

namespace {

struct KeyUsageScan {
  int count = 0;
  bool wellFormed = true;
  uint8_t bits = 0;
};

bool VisitKeyUsage(const VX509Extension& x, void* ctx) {
  KeyUsageScan* s = static_cast<KeyUsageScan*>(ctx);
  if (BytesEqual(x.oid, x.oidLen, kOidKeyUsage, sizeof kOidKeyUsage)) {
    ++s->count;
    if (!X509ParseKeyUsageValue(x.value, x.valueLen, &s->bits)) s->wellFormed = false;
  }
  return true;
}

bool VisitCritical(const VX509Extension& x, void* ctx) {
  if (!x.critical) return true;
  if (X509IsKnownCriticalExtension(x.oid, x.oidLen) ||
      BytesEqual(x.oid, x.oidLen, kOidOcspNoCheck, sizeof kOidOcspNoCheck))
    return true;
  *static_cast<bool*>(ctx) = true;
  return false;
}

}  // namespace

int X509CheckKeyUsage(const uint8_t* cert, int len, int requiredBits, int resultWhenAbsent) {
  KeyUsageScan s;
  int n = X509WalkExtensions(cert, len, &VisitKeyUsage, &s);
  if (n < 0) return 0;
  if (s.count == 0) return resultWhenAbsent;
  if (s.count > 1 || !s.wellFormed) return 0;
  return (s.bits & requiredBits) == requiredBits ? 1 : 0;
}

bool X509HasExtendedKeyUsage(const uint8_t* cert, int len, const uint8_t* purposeOid, int oidLen) {
  if (!purposeOid || oidLen <= 0) return false;
  const uint8_t* value = nullptr;
  int valueLen = 0;
  if (FindExtensionLenient(cert, len, kOidExtKeyUsage, sizeof kOidExtKeyUsage, &value, &valueLen) != 1)
    return false;
  VDerReader r(value, static_cast<size_t>(valueLen), kRule);
  DerElem seq;
  if (!ReadElemTag(r, kTagSequence, &seq) || !r.AtEnd()) return false;
  VDerReader ids(seq.body, static_cast<size_t>(seq.bodyLen), kRule);
  while (!ids.AtEnd()) {
    DerElem id;
    if (!ReadElemTag(ids, kTagOid, &id)) return false;
    if (BytesEqual(id.body, id.bodyLen, purposeOid, oidLen)) return true;
  }
  return false;
}

bool X509HasUnsupportedCriticalExtension(const uint8_t* cert, int len) {
  DerElem tbs;
  if (!OpenCert(cert, len, &tbs, nullptr)) return true;
  bool unsupported = false;
  if (X509WalkExtensions(cert, len, &VisitCritical, &unsupported) < 0) return true;
  return unsupported;
}

}  // namespace velmo
