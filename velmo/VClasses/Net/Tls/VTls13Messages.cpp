// TLS 1.3 handshake message builders and parsers and the hybrid key share;
// see VTls13.h. Layouts are those of RFC 8446 §4 with the extensions of
// RFC 6066 (server_name, status_request) and RFC 7301 (ALPN).
#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VMlKem.h"
#include "VNistCurves.h"
#include "VRuntime.h"
#include "VTls13.h"
#include "VTlsRecordReader.h"

namespace velmo {

namespace {

constexpr uint16_t kDefaultSuites[3] = {kTls13_Aes128GcmSha256, kTls13_Aes256GcmSha384,
                                        kTls13_ChaCha20Poly1305Sha256};
// signature_algorithms in preference order (RFC 8446 §4.2.3).
constexpr uint16_t kSchemes[7] = {0x0403, 0x0804, 0x0807, 0x0503, 0x0805, 0x0603, 0x0806};

constexpr uint16_t kExtServerName = 0;
constexpr uint16_t kExtSupportedGroups = 10;
constexpr uint16_t kExtSignatureAlgorithms = 13;
constexpr uint16_t kExtAlpn = 16;
constexpr uint16_t kExtPreSharedKey = 41;
constexpr uint16_t kExtSupportedVersions = 43;
constexpr uint16_t kExtPskModes = 45;
constexpr uint16_t kExtKeyShare = 51;

constexpr int kMaxShares = 8;
constexpr int kMaxShareLen = 8192;
constexpr int kMaxCertList = 16777210;  // entries of a u24 list, each length + 5

// A bounded writer over the caller's buffer; the callers check the room
// first, so an overrun here is a programming error that only sets the flag.
struct Out {
  uint8_t* p;
  int max;
  int n = 0;
  bool bad = false;
  void U8(uint32_t v) {
    if (n + 1 > max) { bad = true; return; }
    p[n++] = static_cast<uint8_t>(v);
  }
  void U16(uint32_t v) {
    if (n + 2 > max) { bad = true; return; }
    StoreU16Be(p + n, static_cast<uint16_t>(v));
    n += 2;
  }
  void U24(uint32_t v) {
    if (n + 3 > max) { bad = true; return; }
    p[n] = static_cast<uint8_t>(v >> 16);
    p[n + 1] = static_cast<uint8_t>(v >> 8);
    p[n + 2] = static_cast<uint8_t>(v);
    n += 3;
  }
  void U32(uint32_t v) {
    if (n + 4 > max) { bad = true; return; }
    StoreU32Be(p + n, v);
    n += 4;
  }
  void Raw(const void* src, int len) {
    if (len <= 0) return;
    if (n + len > max) { bad = true; return; }
    memcpy(p + n, src, static_cast<size_t>(len));
    n += len;
  }
  void Zeros(int len) {
    if (len <= 0) return;
    if (n + len > max) { bad = true; return; }
    memset(p + n, 0, static_cast<size_t>(len));
    n += len;
  }
};

}  // namespace

// --- Builders ------------------------------------------------------------------

int Tls13BuildClientHello(const uint8_t random[32], const uint16_t* suites, int suiteCount, const uint16_t* groups,
                          const uint8_t* const* shares, const int* shareLens, int shareCount, const uint16_t* schemes,
                          int schemeCount, uint8_t* out, int outMax, const char* serverName, int nameLen,
                          const uint8_t* extras, int extrasLen) {
  if (!random || !out || !suites || !groups || !shares || !shareLens || !schemes) return -1;
  if (suiteCount < 1 || suiteCount > 256 || shareCount < 1 || shareCount > kMaxShares || schemeCount < 1 ||
      schemeCount > 256)
    return -1;
  if (!serverName) nameLen = 0;
  if (nameLen < 0 || nameLen > 255) return -1;
  if (extrasLen < 0 || extrasLen > 65535 || (extrasLen > 0 && !extras)) return -1;
  int64_t shareTotal = 0;
  for (int i = 0; i < shareCount; i++) {
    if (!shares[i] || shareLens[i] < 1 || shareLens[i] > kMaxShareLen) return -1;
    shareTotal += shareLens[i];
  }
  int64_t base = nameLen > 0 ? nameLen + 77 : 68;
  int64_t need = base + 2 * (int64_t(suiteCount) + 3 * shareCount + schemeCount) + shareTotal + extrasLen;
  if (outMax < need) return -1;
  int64_t keyShareList = shareTotal + 4 * int64_t(shareCount);
  int64_t extTotal = 7 + (6 + 2 * shareCount) + (6 + 2 * schemeCount) + (6 + keyShareList) +
                     (nameLen > 0 ? 9 + nameLen : 0) + extrasLen;
  if (extTotal >= 65536 || keyShareList + 2 > 65535) return -1;

  Out w{out, outMax};
  w.U16(0x0303);  // legacy_version
  w.Raw(random, 32);
  w.U8(0);  // empty legacy_session_id
  w.U16(static_cast<uint32_t>(2 * suiteCount));
  for (int i = 0; i < suiteCount; i++) w.U16(suites[i]);
  w.U8(1);
  w.U8(0);  // null compression only
  w.U16(static_cast<uint32_t>(extTotal));
  // supported_versions: TLS 1.3 alone.
  w.U16(kExtSupportedVersions);
  w.U16(3);
  w.U8(2);
  w.U16(0x0304);
  // supported_groups: exactly the groups of the shares, in their order.
  w.U16(kExtSupportedGroups);
  w.U16(static_cast<uint32_t>(2 * shareCount + 2));
  w.U16(static_cast<uint32_t>(2 * shareCount));
  for (int i = 0; i < shareCount; i++) w.U16(groups[i]);
  w.U16(kExtSignatureAlgorithms);
  w.U16(static_cast<uint32_t>(2 * schemeCount + 2));
  w.U16(static_cast<uint32_t>(2 * schemeCount));
  for (int i = 0; i < schemeCount; i++) w.U16(schemes[i]);
  w.U16(kExtKeyShare);
  w.U16(static_cast<uint32_t>(keyShareList + 2));
  w.U16(static_cast<uint32_t>(keyShareList));
  for (int i = 0; i < shareCount; i++) {
    w.U16(groups[i]);
    w.U16(static_cast<uint32_t>(shareLens[i]));
    w.Raw(shares[i], shareLens[i]);
  }
  if (nameLen > 0) {  // server_name with one host_name (RFC 6066 §3)
    w.U16(kExtServerName);
    w.U16(static_cast<uint32_t>(nameLen + 5));
    w.U16(static_cast<uint32_t>(nameLen + 3));
    w.U8(0);
    w.U16(static_cast<uint32_t>(nameLen));
    w.Raw(serverName, nameLen);
  }
  w.Raw(extras, extrasLen);
  return w.bad ? -1 : w.n;
}

int Tls13BuildClientHelloTwoShares(const uint8_t random[32], const uint16_t* suites, int suiteCount, uint16_t group1,
                                   const uint8_t* share1, int share1Len, uint16_t group2, const uint8_t* share2,
                                   int share2Len, const uint16_t* schemes, int schemeCount, uint8_t* out, int outMax,
                                   const char* serverName, int nameLen, const uint8_t* extras, int extrasLen) {
  const uint16_t groups[2] = {group1, group2};
  const uint8_t* shares[2] = {share1, share2};
  const int lens[2] = {share1Len, share2Len};
  return Tls13BuildClientHello(random, suites, suiteCount, groups, shares, lens, 2, schemes, schemeCount, out, outMax,
                               serverName, nameLen, extras, extrasLen);
}

int Tls13BuildKeyShares(const uint8_t x25519Private[32], const uint8_t p256Private[32],
                        const uint8_t clientRandom[32], uint8_t* out, int outMax, const char* serverName,
                        const uint8_t* extras, int extrasLen, const uint16_t* suites, int suiteCount,
                        const uint8_t* hybridShare) {
  if (!x25519Private || !p256Private || !clientRandom || !out || outMax < 12) return -1;
  if (extrasLen < 0 || (extrasLen > 0 && !extras)) return -1;
  if (suiteCount < 0 || suiteCount > 16 || (!suites && suiteCount > 0)) return -1;
  if (!suites || suiteCount < 1) {
    suites = kDefaultSuites;
    suiteCount = 3;
  }
  int nameLen = 0;
  if (serverName) {
    while (nameLen < 256 && serverName[nameLen]) nameLen++;
    // A name that cannot be sent whole is refused rather than cut: the
    // server would see another name than the one the certificate is checked
    // against (the TLS 1.2 ClientHello refuses it the same way).
    if (nameLen > 255) return -1;
  }
  uint8_t x25519Public[32];
  X25519PublicKey(x25519Private, x25519Public);
  uint8_t p256Point[65];
  p256Point[0] = 4;  // uncompressed (RFC 8446 §4.2.8.2)
  if (!P256PublicKey(p256Private, p256Point + 1)) return -1;
  uint16_t groups[3];
  const uint8_t* shares[3];
  int lens[3];
  int count = 0;
  if (hybridShare) {
    groups[count] = kTlsGroup_X25519MlKem768;
    shares[count] = hybridShare;
    lens[count++] = kTls13HybridClientShare;
  }
  groups[count] = kTlsGroup_X25519;
  shares[count] = x25519Public;
  lens[count++] = 32;
  groups[count] = kTlsGroup_Secp256r1;
  shares[count] = p256Point;
  lens[count++] = 65;
  int body = Tls13BuildClientHello(clientRandom, suites, suiteCount, groups, shares, lens, count, kSchemes, 7, out + 4,
                                   outMax - 4, serverName, nameLen, extras, extrasLen);
  if (body < 0) return -1;
  if (Tls13BuildHandshakeHeader(TlsHandshake_ClientHello, static_cast<uint32_t>(body), out) != 4) return -1;
  return body + 4;
}

int Tls13BuildHandshakeHeader(uint8_t type, uint32_t length, uint8_t* out) {
  if (!out || length >= (1u << 24)) return -1;
  TlsStoreHandshakeHeader(out, type, length);
  return kTlsHandshakeHeaderLen;
}

int Tls13BuildAlpnExtension(const char* const* names, const int* lengths, int count, uint8_t* out, int outMax) {
  if (!names || !lengths || !out || count < 1 || count > 256) return -1;
  int list = 0;
  for (int i = 0; i < count; i++) {
    if (!names[i] || lengths[i] < 1 || lengths[i] > 255) return -1;
    if (list + lengths[i] > 65532) return -1;
    list += lengths[i] + 1;
  }
  if (outMax < list + 6) return -1;
  Out w{out, outMax};
  w.U16(kExtAlpn);
  w.U16(static_cast<uint32_t>(list + 2));
  w.U16(static_cast<uint32_t>(list));
  for (int i = 0; i < count; i++) {
    w.U8(static_cast<uint32_t>(lengths[i]));
    w.Raw(names[i], lengths[i]);
  }
  return w.bad ? -1 : w.n;
}

int Tls13BuildStatusRequest(uint8_t* out, int outMax) {
  // status_type ocsp, empty responder_id_list, empty request_extensions.
  static const uint8_t kStatusRequest[9] = {0x00, 0x05, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00};
  if (!out || outMax < 9) return -1;
  memcpy(out, kStatusRequest, 9);
  return 9;
}

int Tls13BuildPskModes(const uint8_t* modes, int count, uint8_t* out, int outMax) {
  if (!modes || !out || count < 1 || count > 255 || outMax < count + 5) return -1;
  Out w{out, outMax};
  w.U16(kExtPskModes);
  w.U16(static_cast<uint32_t>(count + 1));
  w.U8(static_cast<uint32_t>(count));
  w.Raw(modes, count);
  return w.bad ? -1 : w.n;
}

int Tls13BuildPreSharedKey(const uint8_t* const* identities, const int* identityLens, const uint32_t* obfuscatedAges,
                           int count, int binderLen, uint8_t* out, int outMax, int* bindersOffset) {
  if (!identities || !identityLens || !obfuscatedAges || !out || count < 1 || count > 256 || binderLen < 32 ||
      binderLen > 64)
    return -1;
  int64_t idList = 0;
  for (int i = 0; i < count; i++) {
    if (!identities[i] || identityLens[i] < 1 || identityLens[i] > 65529) return -1;
    if (idList + identityLens[i] > 65529) return -1;
    idList += identityLens[i] + 6;
  }
  int64_t binders = int64_t(binderLen + 1) * count;
  if (idList + binders + 4 >= 65536 || outMax < idList + binders + 8) return -1;
  Out w{out, outMax};
  w.U16(kExtPreSharedKey);
  w.U16(static_cast<uint32_t>(idList + binders + 4));
  w.U16(static_cast<uint32_t>(idList));
  for (int i = 0; i < count; i++) {
    w.U16(static_cast<uint32_t>(identityLens[i]));
    w.Raw(identities[i], identityLens[i]);
    w.U32(obfuscatedAges[i]);
  }
  w.U16(static_cast<uint32_t>(binders));
  int offset = w.n;
  for (int i = 0; i < count; i++) {
    w.U8(static_cast<uint32_t>(binderLen));
    w.Zeros(binderLen);
  }
  if (w.bad) return -1;
  if (bindersOffset) *bindersOffset = offset;
  return w.n;
}

int Tls13BuildCertificate(const uint8_t* context, int contextLen, const uint8_t* const* certs, const int* lens,
                          int count, uint8_t* out, int outMax) {
  if (!out || !certs || !lens || count < 1 || contextLen < 0 || contextLen > 255 || (contextLen > 0 && !context))
    return -1;
  int64_t list = 0;
  for (int i = 0; i < count; i++) {
    if (!certs[i] || lens[i] < 1 || lens[i] > kMaxCertList) return -1;
    if (list + lens[i] > kMaxCertList) return -1;
    list += lens[i] + 5;
  }
  if (outMax < contextLen + list + 4) return -1;
  Out w{out, outMax};
  w.U8(static_cast<uint32_t>(contextLen));
  w.Raw(context, contextLen);
  w.U24(static_cast<uint32_t>(list));
  for (int i = 0; i < count; i++) {
    w.U24(static_cast<uint32_t>(lens[i]));
    w.Raw(certs[i], lens[i]);
    w.U16(0);  // no extensions
  }
  return w.bad ? -1 : w.n;
}

int Tls13BuildCertificateVerify(uint16_t scheme, const uint8_t* signature, int len, uint8_t* out, int outMax) {
  if (!signature || !out || len < 1 || len > 65535 || outMax < len + 4) return -1;
  Out w{out, outMax};
  w.U16(scheme);
  w.U16(static_cast<uint32_t>(len));
  w.Raw(signature, len);
  return w.bad ? -1 : w.n;
}

// --- Parsers ---------------------------------------------------------------------

bool Tls13ParseHandshakeHeader(const uint8_t* data, int len, uint8_t* type, uint32_t* length) {
  if (!data || len < 4 || !type || !length) return false;
  VByteReader r(data, static_cast<size_t>(len));
  VTlsHandshakeMessage m;
  if (TlsReadHandshakeMessage(r, kTlsMaxHandshakeField, &m) == TlsMessage_NeedHeader) return false;
  *type = m.type;
  *length = m.length;
  return true;
}

bool Tls13ParseServerHello(const uint8_t* body, int len, uint8_t random[32], uint16_t* suite, uint16_t* group,
                           uint8_t* share, int shareMax, int* shareLen, uint16_t* version) {
  if (!body || len < 38 || !random || !suite || !group || !share || shareMax < 1 || !shareLen || !version)
    return false;
  VByteReader r(body, static_cast<size_t>(len));
  r.Skip(2);  // legacy_version is not examined (RFC 8446 §4.1.3)
  if (!r.CopyTo(random, 32)) return false;
  uint8_t sidLen = r.U8();
  if (sidLen > 32 || !r.Skip(sidLen)) return false;
  *suite = r.U16Be();
  if (r.U8() != 0) return false;  // legacy_compression_method
  uint16_t extLen = r.U16Be();
  VByteReader exts = r.Sub(extLen);
  if (exts.Failed() || !r.Finished()) return false;  // nothing may follow the extensions
  *version = 0;
  *group = 0;
  *shareLen = 0;
  while (!exts.AtEnd()) {
    uint16_t type = exts.U16Be();
    uint16_t n = exts.U16Be();
    VByteReader data = exts.Sub(n);
    if (exts.Failed()) return false;
    if (type == kExtSupportedVersions) {
      if (n != 2) return false;
      *version = data.U16Be();
    } else if (type == kExtKeyShare) {
      // A key_share of only a group is a HelloRetryRequest (RFC 8446 §4.2.8).
      if (n < 4) return false;
      uint16_t g = data.U16Be();
      uint16_t k = data.U16Be();
      if (int(k) + 4 != n || k > shareMax) return false;
      if (!data.CopyTo(share, k)) return false;
      *group = g;
      *shareLen = k;
    }
  }
  return *version == 0x0304 && *shareLen >= 1;
}

bool Tls13FindExtension(const uint8_t* extensions, int len, uint16_t type, const uint8_t** data, int* dataLen) {
  if (!extensions || len < 0 || !data || !dataLen) return false;
  VByteReader r(extensions, static_cast<size_t>(len));
  while (r.Remaining() >= 4) {
    uint16_t t = r.U16Be();
    uint16_t n = r.U16Be();
    const uint8_t* p = r.Ptr(n);
    if (!p && n > 0) return false;
    if (r.Failed()) return false;
    if (t == type) {
      *data = p ? p : extensions + r.Offset();
      *dataLen = n;
      return true;
    }
  }
  return false;
}

bool Tls13FindServerHelloExtension(const uint8_t* body, int len, uint16_t type, const uint8_t** data, int* dataLen) {
  if (!body || len < 35 || !data || !dataLen) return false;
  VByteReader r(body, static_cast<size_t>(len));
  r.Skip(34);
  uint8_t sidLen = r.U8();
  if (sidLen > 32 || len < sidLen + 40) return false;
  r.Skip(sidLen + 3);
  uint16_t extLen = r.U16Be();
  VByteView exts = r.Bytes(extLen);
  if (r.Failed()) return false;
  return Tls13FindExtension(exts.data, static_cast<int>(exts.size), type, data, dataLen);
}

bool Tls13ParseAlpnExtension(const uint8_t* data, int len, const uint8_t** name, int* nameLen) {
  if (!data || len < 3 || !name || !nameLen) return false;
  VByteReader r(data, static_cast<size_t>(len));
  uint16_t list = r.U16Be();
  if (int(list) + 2 != len) return false;
  uint8_t n = r.U8();
  if (n == 0) return false;
  const uint8_t* p = r.Ptr(n);
  if (!p) return false;
  *name = p;
  *nameLen = n;
  return true;
}

bool Tls13ParseCertificateRequest(const uint8_t* body, int len, const uint8_t** context, int* contextLen,
                                  const uint8_t** schemes, int* schemeCount) {
  if (!body || len < 3 || !context || !contextLen || !schemes || !schemeCount) return false;
  VByteReader r(body, static_cast<size_t>(len));
  uint8_t c = r.U8();
  if (int(c) + 3 > len) return false;
  const uint8_t* ctx = r.Ptr(c);
  uint16_t extLen = r.U16Be();
  if (r.Failed() || int(extLen) != len - c - 3) return false;
  const uint8_t* found = nullptr;
  int count = 0;
  while (!r.AtEnd()) {
    uint16_t type = r.U16Be();
    uint16_t n = r.U16Be();
    VByteReader data = r.Sub(n);
    if (r.Failed()) return false;
    if (type == kExtSignatureAlgorithms) {
      if (n < 2) return false;
      uint16_t list = data.U16Be();
      if (int(list) + 2 != n || (list & 1)) return false;
      found = data.Ptr(list);
      count = list / 2;
    }
  }
  if (!r.Finished() || !found || count < 1) return false;
  *context = c ? ctx : body + 1;
  *contextLen = c;
  *schemes = found;
  *schemeCount = count;
  return true;
}

bool Tls13ParseCertificateStatus(const uint8_t* data, int len, const uint8_t** response, int* responseLen) {
  if (!data || len < 4 || !response || !responseLen) return false;
  VByteReader r(data, static_cast<size_t>(len));
  if (r.U8() != 1) return false;  // ocsp
  uint32_t n = r.U24Be();
  if (int64_t(n) + 4 != len) return false;
  *response = data + 4;
  *responseLen = static_cast<int>(n);
  return true;
}

bool Tls13ParseKeyUpdate(const uint8_t* body, int len, uint8_t* request) {
  if (!body || len != 1 || !request) return false;
  if (body[0] > 1) return false;  // update_not_requested (0) or update_requested (1)
  *request = body[0];
  return true;
}

bool Tls13ParseNewSessionTicket(const uint8_t* body, int len, uint32_t* lifetime, uint32_t* ageAdd,
                                const uint8_t** nonce, int* nonceLen, const uint8_t** ticket, int* ticketLen) {
  if (!body || len < 11 || !lifetime || !ageAdd || !nonce || !nonceLen || !ticket || !ticketLen) return false;
  VByteReader r(body, static_cast<size_t>(len));
  uint32_t life = r.U32Be();
  uint32_t add = r.U32Be();
  uint8_t nl = r.U8();
  size_t nonceAt = r.Offset();
  if (!r.Skip(nl)) return false;
  uint16_t tl = r.U16Be();
  if (r.Failed() || tl == 0) return false;
  const uint8_t* t = r.Ptr(tl);
  uint16_t extLen = r.U16Be();
  if (r.Failed() || extLen != r.Remaining()) return false;
  *lifetime = life;
  *ageAdd = add;
  *nonce = body + nonceAt;
  *nonceLen = nl;
  *ticket = t;
  *ticketLen = tl;
  return true;
}

// --- Hybrid key share ------------------------------------------------------------

bool Tls13HybridKeyShare(const uint8_t x25519Private[32], const uint8_t seedD[32], const uint8_t seedZ[32],
                         uint8_t share[1216], uint8_t decapsulationKey[2400]) {
  if (!x25519Private || !seedD || !seedZ || !share || !decapsulationKey) return false;
  if (!MlKem768GenerateKeyPair(seedD, seedZ, share, decapsulationKey)) {
    SecureZero(share, kTls13HybridClientShare);
    SecureZero(decapsulationKey, kMlKem768DkBytes);
    return false;
  }
  X25519PublicKey(x25519Private, share + kMlKem768EkBytes);
  return true;
}

bool Tls13HybridSharedSecret(const uint8_t serverShare[1120], const uint8_t x25519Private[32],
                             const uint8_t decapsulationKey[2400], uint8_t out[64]) {
  if (!out) return false;
  if (!serverShare || !x25519Private || !decapsulationKey) {
    SecureZero(out, kTls13HybridSecret);
    return false;
  }
  uint8_t mlkem[32];
  uint8_t ecdh[32];
  bool ok = MlKem768Decapsulate(decapsulationKey, serverShare, mlkem);
  ok = X25519SharedSecret(x25519Private, serverShare + kMlKem768CtBytes, ecdh) && ok;
  if (ok) {
    memcpy(out, mlkem, 32);
    memcpy(out + 32, ecdh, 32);
  } else {
    SecureZero(out, kTls13HybridSecret);
  }
  SecureZero(mlkem, sizeof mlkem);
  SecureZero(ecdh, sizeof ecdh);
  return ok;
}

}  // namespace velmo
