// TLS 1.2 messages, key schedule and AES-GCM records; see VTls12.h.
#include "VTls12.h"

#include "VAesGcm.h"
#include "VByteReader.h"
#include "VCertVerify.h"
#include "VCryptoCore.h"
#include "VHash.h"
#include "VHmac.h"
#include "VRuntime.h"
#include "VTlsRecordReader.h"

namespace velmo {

namespace {

constexpr uint16_t kDefaultSuites[4] = {kTls12_EcdheEcdsaAes128GcmSha256, kTls12_EcdheRsaAes128GcmSha256,
                                        kTls12_EcdheEcdsaAes256GcmSha384, kTls12_EcdheRsaAes256GcmSha384};
// signature_algorithms in preference order (RFC 5246 §7.4.1.4.1, RFC 8446 §4.2.3).
constexpr uint16_t kSchemes[9] = {0x0403, 0x0401, 0x0503, 0x0501, 0x0804, 0x0805, 0x0603, 0x0601, 0x0806};
constexpr int kLabelSeedMax = 512;
constexpr int kMaxRecordPlaintext = 16384;  // 2^14, RFC 5246 §6.2.1

// The 13 bytes of AEAD additional data (RFC 5246 §6.2.3.3).
void AdditionalData(uint8_t ad[13], uint64_t sequence, uint8_t contentType, uint16_t version, int length) {
  StoreU64Be(ad, sequence);
  ad[8] = contentType;
  StoreU16Be(ad + 9, version);
  StoreU16Be(ad + 11, static_cast<uint16_t>(length));
}

// One AES-GCM record (AES-256 or AES-128 by kAes256) after the callers'
// checks: explicit nonce (8) || ciphertext || tag (16) into out. The GCM
// nonce is implicit IV (4) || explicit nonce (8) (RFC 5288 §3); the explicit
// part is the sequence number.
template <bool kAes256>
int SealGcmRecord(const uint8_t* key, const uint8_t implicitIv[4], uint64_t sequence, uint8_t contentType,
                  uint16_t version, const uint8_t* plaintext, int plaintextLen, uint8_t* out) {
  uint8_t nonce[12], ad[13], tag[16];
  memcpy(nonce, implicitIv, 4);
  StoreU64Be(nonce + 4, sequence);
  AdditionalData(ad, sequence, contentType, version, plaintextLen);
  static const uint8_t kNone[1] = {0};
  const uint8_t* in = plaintext ? plaintext : kNone;
  bool ok;
  if constexpr (kAes256) ok = AesGcm256Seal(key, nonce, ad, 13, in, plaintextLen, out + 8, tag);
  else ok = AesGcm128Seal(key, nonce, ad, 13, in, plaintextLen, out + 8, tag);
  if (ok) {
    memcpy(out, nonce + 4, 8);
    memcpy(out + 8 + plaintextLen, tag, 16);
  }
  SecureZero(nonce, sizeof nonce);
  SecureZero(tag, sizeof tag);
  return ok ? plaintextLen + 24 : -1;
}

// The opening side of SealGcmRecord for a checked body of at least 24 bytes;
// the plaintext's length, or -1 when the tag does not verify.
template <bool kAes256>
int OpenGcmRecord(const uint8_t* key, const uint8_t implicitIv[4], uint64_t sequence, uint8_t contentType,
                  uint16_t version, const uint8_t* body, int bodyLen, uint8_t* out) {
  int n = bodyLen - 24;
  uint8_t nonce[12], ad[13];
  memcpy(nonce, implicitIv, 4);
  memcpy(nonce + 4, body, 8);
  AdditionalData(ad, sequence, contentType, version, n);
  bool ok;
  if constexpr (kAes256) ok = AesGcm256Open(key, nonce, ad, 13, body + 8, n, body + 8 + n, out);
  else ok = AesGcm128Open(key, nonce, ad, 13, body + 8, n, body + 8 + n, out);
  SecureZero(nonce, sizeof nonce);
  return ok ? n : -1;
}

template <int H>
void PHash(void (*hmac)(const void*, int, const void*, int, void*), const uint8_t* secret, int secretLen,
           const uint8_t* labelAndSeed, int length, uint8_t* out, int outLen) {
  if (!out || outLen <= 0 || !labelAndSeed || length <= 0 || length > kLabelSeedMax || secretLen < 0 ||
      (!secret && secretLen > 0))
    return;
  static const uint8_t kEmpty[1] = {0};
  if (!secret) secret = kEmpty;
  uint8_t a[H];
  uint8_t buf[H + kLabelSeedMax];
  uint8_t block[H];
  // RFC 5246 §5: A(1) = HMAC(secret, seed); P_hash = HMAC(secret, A(i) + seed) ...
  hmac(secret, secretLen, labelAndSeed, length, a);
  memcpy(buf + H, labelAndSeed, static_cast<size_t>(length));
  int done = 0;
  while (done < outLen) {
    memcpy(buf, a, H);
    hmac(secret, secretLen, buf, H + length, block);
    int n = outLen - done < H ? outLen - done : H;
    memcpy(out + done, block, static_cast<size_t>(n));
    done += n;
    hmac(secret, secretLen, a, H, a);
  }
  SecureZero(a, sizeof a);
  SecureZero(buf, sizeof buf);
  SecureZero(block, sizeof block);
}

template <int H>
void PrfWith(void (*phash)(const uint8_t*, int, const uint8_t*, int, uint8_t*, int), const uint8_t* secret,
             int secretLen, const char* label, const uint8_t* seed, int seedLen, uint8_t* out, int outLen) {
  if (!out || outLen <= 0 || !label || secretLen < 0 || seedLen < 0 || (!secret && secretLen > 0) ||
      (!seed && seedLen > 0))
    return;
  size_t labelLen = strnlen(label, kLabelSeedMax + 1);
  if (labelLen > static_cast<size_t>(kLabelSeedMax) || seedLen > kLabelSeedMax - static_cast<int>(labelLen)) return;
  uint8_t buf[kLabelSeedMax];
  memcpy(buf, label, labelLen);
  if (seedLen > 0) memcpy(buf + labelLen, seed, static_cast<size_t>(seedLen));
  phash(secret, secretLen, buf, static_cast<int>(labelLen) + seedLen, out, outLen);
  SecureZero(buf, sizeof buf);
}

}  // namespace

// --- Builders -----------------------------------------------------------------------

int Tls12BuildClientHello(const uint8_t clientRandom[32], const char* serverName, int nameLen, uint8_t* out,
                          int outMax, const uint16_t* suites, int suiteCount) {
  if (!clientRandom || !out) return -1;
  if (!serverName) nameLen = 0;
  if (nameLen < 0 || nameLen > 255 || suiteCount > 16) return -1;
  if (!suites || suiteCount < 1) {
    suites = kDefaultSuites;
    suiteCount = 4;
  }
  const int k = suiteCount, n = nameLen;
  if (outMax < n + 94 + 2 * k) return -1;
  const int extLen = (n >= 1 ? n + 9 : 0) + 10 + 6 + 24;
  const int bodyLen = 2 + 32 + 1 + 2 + 2 * k + 2 + 2 + extLen;
  uint8_t* p = out;
  TlsStoreHandshakeHeader(p, TlsHandshake_ClientHello, static_cast<uint32_t>(bodyLen));
  p += kTlsHandshakeHeaderLen;
  *p++ = 3;
  *p++ = 3;
  memcpy(p, clientRandom, 32);
  p += 32;
  *p++ = 0;  // no session id
  StoreU16Be(p, static_cast<uint16_t>(2 * k));
  p += 2;
  for (int i = 0; i < k; ++i, p += 2) StoreU16Be(p, suites[i]);
  *p++ = 1;  // one compression method: null
  *p++ = 0;
  StoreU16Be(p, static_cast<uint16_t>(extLen));
  p += 2;
  if (n >= 1) {  // server_name (RFC 6066 §3)
    StoreU16Be(p, 0);
    StoreU16Be(p + 2, static_cast<uint16_t>(n + 5));
    StoreU16Be(p + 4, static_cast<uint16_t>(n + 3));
    p[6] = 0;  // host_name
    StoreU16Be(p + 7, static_cast<uint16_t>(n));
    memcpy(p + 9, serverName, static_cast<size_t>(n));
    p += 9 + n;
  }
  // supported_groups: secp256r1, secp384r1 (RFC 8422 §5.1.1).
  static const uint8_t kGroups[] = {0x00, 0x0a, 0x00, 0x06, 0x00, 0x04, 0x00, 0x17, 0x00, 0x18};
  memcpy(p, kGroups, sizeof kGroups);
  p += sizeof kGroups;
  // ec_point_formats: uncompressed (RFC 8422 §5.1.2).
  static const uint8_t kFormats[] = {0x00, 0x0b, 0x00, 0x02, 0x01, 0x00};
  memcpy(p, kFormats, sizeof kFormats);
  p += sizeof kFormats;
  StoreU16Be(p, 13);  // signature_algorithms
  StoreU16Be(p + 2, 20);
  StoreU16Be(p + 4, 18);
  p += 6;
  for (uint16_t s : kSchemes) {
    StoreU16Be(p, s);
    p += 2;
  }
  return static_cast<int>(p - out);
}

int Tls12BuildClientKeyExchange(const uint8_t* point, int pointLen, uint8_t* out, int outMax) {
  if (!point || !out || pointLen < 1 || pointLen > 255 || outMax < pointLen + 5) return -1;
  TlsStoreHandshakeHeader(out, TlsHandshake_ClientKeyExchange, static_cast<uint32_t>(pointLen + 1));
  out[4] = static_cast<uint8_t>(pointLen);
  memcpy(out + 5, point, static_cast<size_t>(pointLen));
  return pointLen + 5;
}

int Tls12BuildFinished(const uint8_t verifyData[12], uint8_t* out, int outMax) {
  if (!verifyData || !out || outMax < 16) return -1;
  TlsStoreHandshakeHeader(out, TlsHandshake_Finished, 12);
  memcpy(out + 4, verifyData, 12);
  return 16;
}

// --- Suites and key schedule ---------------------------------------------------------

bool Tls12SuiteParams(uint16_t suite, int* keyLen, int* hashKind, bool* isEcdsa) {
  int k, h;
  bool e;
  switch (suite) {
    case kTls12_EcdheEcdsaAes128GcmSha256: k = 16, h = 0, e = true; break;
    case kTls12_EcdheRsaAes128GcmSha256: k = 16, h = 0, e = false; break;
    case kTls12_EcdheEcdsaAes256GcmSha384: k = 32, h = 1, e = true; break;
    case kTls12_EcdheRsaAes256GcmSha384: k = 32, h = 1, e = false; break;
    default: return false;
  }
  if (keyLen) *keyLen = k;
  if (hashKind) *hashKind = h;
  if (isEcdsa) *isEcdsa = e;
  return true;
}

void Tls12PHashSha256(const uint8_t* secret, int secretLen, const uint8_t* labelAndSeed, int length, uint8_t* out,
                      int outLen) {
  PHash<32>(&HmacSha256, secret, secretLen, labelAndSeed, length, out, outLen);
}

void Tls12PHashSha384(const uint8_t* secret, int secretLen, const uint8_t* labelAndSeed, int length, uint8_t* out,
                      int outLen) {
  PHash<48>(&HmacSha384, secret, secretLen, labelAndSeed, length, out, outLen);
}

void Tls12PrfSha256(const uint8_t* secret, int secretLen, const char* label, const uint8_t* seed, int seedLen,
                    uint8_t* out, int outLen) {
  PrfWith<32>(&Tls12PHashSha256, secret, secretLen, label, seed, seedLen, out, outLen);
}

void Tls12PrfSha384(const uint8_t* secret, int secretLen, const char* label, const uint8_t* seed, int seedLen,
                    uint8_t* out, int outLen) {
  PrfWith<48>(&Tls12PHashSha384, secret, secretLen, label, seed, seedLen, out, outLen);
}

void Tls12Prf(int hashKind, const uint8_t* secret, int secretLen, const char* label, const uint8_t* seed,
              int seedLen, uint8_t* out, int outLen) {
  if (hashKind == 1)
    Tls12PrfSha384(secret, secretLen, label, seed, seedLen, out, outLen);
  else
    Tls12PrfSha256(secret, secretLen, label, seed, seedLen, out, outLen);
}

void Tls12MasterSecret(int hashKind, const uint8_t* preMaster, int preMasterLen, const uint8_t clientRandom[32],
                       const uint8_t serverRandom[32], uint8_t out[48]) {
  if (!clientRandom || !serverRandom || !out || preMasterLen < 0 || (!preMaster && preMasterLen > 0)) return;
  uint8_t seed[64];
  memcpy(seed, clientRandom, 32);
  memcpy(seed + 32, serverRandom, 32);
  Tls12Prf(hashKind, preMaster, preMasterLen, "master secret", seed, 64, out, 48);
  SecureZero(seed, sizeof seed);
}

void Tls12KeyExpansion(int hashKind, int keyLen, const uint8_t masterSecret[48], const uint8_t clientRandom[32],
                       const uint8_t serverRandom[32], uint8_t* clientKey, uint8_t* serverKey, uint8_t* clientIv,
                       uint8_t* serverIv) {
  if ((keyLen != 16 && keyLen != 32) || !masterSecret || !clientRandom || !serverRandom || !clientKey ||
      !serverKey || !clientIv || !serverIv)
    return;
  uint8_t seed[64];
  memcpy(seed, serverRandom, 32);  // RFC 5246 §6.3: server_random + client_random
  memcpy(seed + 32, clientRandom, 32);
  uint8_t block[72];
  int blockLen = 2 * keyLen + 8;
  Tls12Prf(hashKind, masterSecret, 48, "key expansion", seed, 64, block, blockLen);
  memcpy(clientKey, block, static_cast<size_t>(keyLen));
  memcpy(serverKey, block + keyLen, static_cast<size_t>(keyLen));
  memcpy(clientIv, block + 2 * keyLen, 4);
  memcpy(serverIv, block + 2 * keyLen + 4, 4);
  SecureZero(seed, sizeof seed);
  SecureZero(block, sizeof block);
}

void Tls12FinishedVerifyData(int hashKind, const uint8_t masterSecret[48], const char* label,
                             const uint8_t* transcriptHash, int hashLen, uint8_t out[12]) {
  if (!masterSecret || !label || !transcriptHash || hashLen <= 0 || !out) return;
  Tls12Prf(hashKind, masterSecret, 48, label, transcriptHash, hashLen, out, 12);
}

// --- Parsers -------------------------------------------------------------------------

bool Tls12ParseHandshakeHeader(const uint8_t* certificateBody, int len, const uint8_t** leafCert, int* leafLen) {
  if (!certificateBody || len < 6) return false;
  VByteReader r(certificateBody, static_cast<size_t>(len));
  uint32_t listLen = r.U24Be();
  if (static_cast<uint64_t>(listLen) + 3 > static_cast<uint64_t>(len)) return false;
  uint32_t certLen = r.U24Be();
  if (static_cast<uint64_t>(certLen) + 6 > static_cast<uint64_t>(len)) return false;
  const uint8_t* leaf = r.Ptr(certLen);
  if (!leaf) return false;
  if (leafCert) *leafCert = leaf;
  if (leafLen) *leafLen = static_cast<int>(certLen);
  return true;
}

bool Tls12ParseServerHello(const uint8_t* body, int len, uint8_t serverRandom[32], uint16_t* suite) {
  if (!body || !serverRandom || len < 38) return false;
  VByteReader r(body, static_cast<size_t>(len));
  if (r.U8() != 3 || r.U8() != 3) return false;
  if (!r.CopyTo(serverRandom, 32)) return false;
  uint8_t sessionIdLen = r.U8();
  if (!r.Skip(sessionIdLen)) return false;
  uint16_t s = r.U16Be();
  uint8_t compression = r.U8();
  if (r.Failed()) return false;
  if (suite) *suite = s;
  return compression == 0;  // extensions that follow are not read
}

bool Tls12ParseServerKeyExchange(const uint8_t* body, int len, uint16_t* namedCurve, const uint8_t** point,
                                 int* pointLen, uint16_t* scheme, const uint8_t** signature, int* signatureLen,
                                 const uint8_t** signedParams, int* signedParamsLen) {
  if (!body || len < 4) return false;
  // ServerECDHParams (RFC 8422 §5.4): curve_type named_curve (3), the curve, the point.
  VByteReader r(body, static_cast<size_t>(len));
  if (r.U8() != 3) return false;
  uint16_t curve = r.U16Be();
  uint8_t pLen = r.U8();
  const uint8_t* p = r.Ptr(pLen);
  uint16_t sch = r.U16Be();
  uint16_t gLen = r.U16Be();
  const uint8_t* g = r.Ptr(gLen);
  if (r.Failed() || !p || !g) return false;  // len >= P + 8 + G
  if (namedCurve) *namedCurve = curve;
  if (point) *point = p;
  if (pointLen) *pointLen = pLen;
  if (scheme) *scheme = sch;
  if (signature) *signature = g;
  if (signatureLen) *signatureLen = gLen;
  if (signedParams) *signedParams = body;
  if (signedParamsLen) *signedParamsLen = pLen + 4;
  return true;
}

bool Tls12ParseCertificateRequest(const uint8_t* body, int len, const uint8_t** certTypes, int* certTypeCount,
                                  const uint8_t** sigSchemes, int* sigSchemeCount) {
  if (!body || len < 8) return false;
  // RFC 5246 §7.4.4: certificate_types<1..2^8-1>, supported_signature_algorithms<2..2^16-2>,
  // certificate_authorities<0..2^16-1>.
  VByteReader r(body, static_cast<size_t>(len));
  uint8_t t = r.U8();
  if (t < 1) return false;
  const uint8_t* types = r.Ptr(t);
  if (!types || r.Remaining() < 2) return false;
  uint16_t a = r.U16Be();
  if (a == 0 || (a & 1) || a > len - t - 5) return false;
  const uint8_t* schemes = r.Ptr(a);
  uint16_t cas = r.U16Be();
  if (!schemes || r.Failed() || cas != r.Remaining()) return false;
  VByteReader names = r.Sub(cas);
  while (!names.AtEnd()) {
    uint16_t n = names.U16Be();
    if (n == 0 || !names.Skip(n)) return false;
  }
  if (names.Failed()) return false;
  if (certTypes) *certTypes = types;
  if (certTypeCount) *certTypeCount = t;
  if (sigSchemes) *sigSchemes = schemes;
  if (sigSchemeCount) *sigSchemeCount = a / 2;
  return true;
}

// --- Signature check ---------------------------------------------------------------------

int Tls12HashForScheme(uint8_t hashByte, const uint8_t* data, int len, uint8_t* out) {
  if (!out || len < 0 || (!data && len > 0)) return 0;
  return CertDigestByHashByte(hashByte, data, len, out);
}

bool Tls12VerifyServerKeyExchange(uint16_t scheme, const uint8_t* leafCert, int leafLen, const uint8_t* signedData,
                                  int dataLen, const uint8_t* signature, int signatureLen) {
  if (!leafCert || leafLen <= 0 || !signedData || dataLen <= 0 || !signature || signatureLen <= 0) return false;
  VCertRecord rec;
  memset(&rec, 0, sizeof rec);
  if (!VCertRecord::Parse(leafCert, leafLen, &rec)) return false;
  uint8_t hi = static_cast<uint8_t>(scheme >> 8), lo = static_cast<uint8_t>(scheme);
  if (hi == 8) {
    // rsa_pss_rsae_sha256/384/512: salt as long as the hash (RFC 8446 §4.2.3).
    if (lo < 4 || lo > 6) return false;
    return CertRecordRsaVerify(&rec, lo, true, signedData, dataLen, signature, signatureLen);
  }
  if (lo == 1) return CertRecordRsaVerify(&rec, hi, false, signedData, dataLen, signature, signatureLen);
  if (lo == 3) {
    uint8_t digest[64];
    int n = Tls12HashForScheme(hi, signedData, dataLen, digest);
    return n > 0 && X509VerifyEcdsaDigest(&rec, digest, n, signature, signatureLen);
  }
  return false;
}

// --- Records ------------------------------------------------------------------------------

int Tls12SealRecord(const uint8_t* key, int keyLen, const uint8_t implicitIv[4], uint64_t sequence,
                    uint8_t contentType, uint16_t version, const uint8_t* plaintext, int plaintextLen, uint8_t* out) {
  if (!key || !implicitIv || !out || (keyLen != 16 && keyLen != 32)) return -1;
  if (plaintextLen < 0 || plaintextLen > kMaxRecordPlaintext || (!plaintext && plaintextLen > 0)) return -1;
  if (keyLen == 16)
    return Tls12SealRecordAes128(key, implicitIv, sequence, contentType, version, plaintext, plaintextLen, out);
  return SealGcmRecord<true>(key, implicitIv, sequence, contentType, version, plaintext, plaintextLen, out);
}

int Tls12SealRecordAes128(const uint8_t key[16], const uint8_t implicitIv[4], uint64_t sequence,
                          uint8_t contentType, uint16_t version, const uint8_t* plaintext, int plaintextLen,
                          uint8_t* out) {
  if (!key || !implicitIv || !out) return -1;
  if (plaintextLen < 0 || plaintextLen > kMaxRecordPlaintext || (!plaintext && plaintextLen > 0)) return -1;
  return SealGcmRecord<false>(key, implicitIv, sequence, contentType, version, plaintext, plaintextLen, out);
}

int Tls12OpenRecord(const uint8_t* key, int keyLen, const uint8_t implicitIv[4], uint64_t sequence,
                    uint8_t contentType, uint16_t version, const uint8_t* body, int bodyLen, uint8_t* out,
                    int outMax) {
  if (!key || !implicitIv || !body || !out || outMax < 0 || (keyLen != 16 && keyLen != 32)) return -1;
  if (bodyLen < 24 || bodyLen - 24 > kMaxRecordPlaintext || bodyLen - 24 > outMax) return -1;
  if (keyLen == 16)
    return Tls12OpenRecordAes128(key, implicitIv, sequence, contentType, version, body, bodyLen, out, outMax);
  return OpenGcmRecord<true>(key, implicitIv, sequence, contentType, version, body, bodyLen, out);
}

int Tls12OpenRecordAes128(const uint8_t key[16], const uint8_t implicitIv[4], uint64_t sequence, uint8_t contentType,
                          uint16_t version, const uint8_t* body, int bodyLen, uint8_t* out, int outMax) {
  if (!key || !implicitIv || !body || !out || outMax < 0) return -1;
  if (bodyLen < 24 || bodyLen - 24 > kMaxRecordPlaintext || bodyLen - 24 > outMax) return -1;
  return OpenGcmRecord<false>(key, implicitIv, sequence, contentType, version, body, bodyLen, out);
}

}  // namespace velmo
