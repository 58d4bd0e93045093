// TLS 1.3 key schedule (RFC 8446 §7), HKDF (RFC 5869), transcript hash,
// record protection (RFC 8446 §5.2) and the server CertificateVerify check
// (RFC 8446 §4.4.3); see VTls13.h.
//
// Every SHA-256 / SHA-384 pair below shares one body parameterised by the
// hash length L (32 or 48). Secrets are compared and wiped without branches
// on their values; what may leak is lengths and the success of a check.
#include "VAesGcm.h"
#include "VBigNum.h"
#include "VByteReader.h"
#include "VCertVerify.h"
#include "VChaCha20Poly1305.h"
#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VHash.h"
#include "VHmac.h"
#include "VNistCurves.h"
#include "VRsa.h"
#include "VRuntime.h"
#include "VTls13.h"
#include "VTlsRecordReader.h"

namespace velmo {

namespace {

constexpr int kMaxHash = 48;
constexpr int kLabelMax = 249;
constexpr int kHkdfLabelMax = 514;  // 2 + 1 + 6 + 249 + 1 + 255
constexpr int kInfoCopyStack = 512;
constexpr int kInfoMax = 16777216;

bool ValidHashLen(int L) { return L == 32 || L == 48; }

// One HMAC over up to three parts, keyed once.
struct Mac {
  int L = 0;
  VHmacKey k256;
  VHmac512Key k384;
  bool Init(int hashLen, const uint8_t* key, int keyLen) {
    L = hashLen;
    if (L == 32) return VHmacKey::Init(&k256, HmacAlg_Sha256, key, keyLen);
    if (L == 48) return VHmac512Key::Init(&k384, HmacAlg_Sha384, key, keyLen);
    return false;
  }
  void Compute(const uint8_t* a, int aLen, const uint8_t* b, int bLen, const uint8_t* c, int cLen, uint8_t* out) {
    if (L == 32) {
      VHmacContext ctx;
      (void)VHmacContext::InitFromKey(&ctx, &k256);  // the key was prepared when the secret was set
      if (aLen > 0) ctx.Update(a, aLen);
      if (bLen > 0) ctx.Update(b, bLen);
      if (cLen > 0) ctx.Update(c, cLen);
      ctx.FinalSha256(out);
      ctx.Wipe();
    } else {
      VHmac512Context ctx;
      (void)VHmac512Context::InitFromKey(&ctx, &k384);  // the key was prepared when the secret was set
      if (aLen > 0) ctx.Update(a, aLen);
      if (bLen > 0) ctx.Update(b, bLen);
      if (cLen > 0) ctx.Update(c, cLen);
      ctx.FinalSha384(out);
      ctx.Wipe();
    }
  }
  ~Mac() {
    VHmacKey::Wipe(&k256);
    VHmac512Key::Wipe(&k384);
  }
};

void HashOf(int L, const uint8_t* data, int len, uint8_t* out) {
  if (L == 48) {
    Sha384DigestBytes(data, len, out);
  } else {
    Sha256Digest(data, len, out);
  }
}

// HKDF-Expand: T(i) = HMAC(PRK, T(i-1) || info || i), at most 255 blocks.
int HkdfExpand(int L, const uint8_t* prk, const uint8_t* info, int infoLen, uint8_t* out, int outLen) {
  if (!out || outLen <= 0) return 0;
  if (!ValidHashLen(L) || !prk || infoLen < 0 || infoLen > kInfoMax || (infoLen > 0 && !info) ||
      outLen > 255 * L) {
    SecureZero(out, static_cast<uint64_t>(outLen));
    return 0;
  }
  // The output is written block by block; info that overlaps it is read
  // from a copy.
  uint8_t stackCopy[kInfoCopyStack];
  uint8_t* heapCopy = nullptr;
  if (infoLen > 0 && BuffersOverlap(info, static_cast<uint64_t>(infoLen), out, static_cast<uint64_t>(outLen))) {
    if (infoLen <= kInfoCopyStack) {
      memcpy(stackCopy, info, static_cast<size_t>(infoLen));
      info = stackCopy;
    } else {
      heapCopy = static_cast<uint8_t*>(malloc(static_cast<size_t>(infoLen)));
      if (!heapCopy) {
        SecureZero(out, static_cast<uint64_t>(outLen));
        return 0;
      }
      memcpy(heapCopy, info, static_cast<size_t>(infoLen));
      info = heapCopy;
    }
  }
  Mac mac;
  bool ok = mac.Init(L, prk, L);
  uint8_t t[kMaxHash];
  int tLen = 0;
  int done = 0;
  for (uint8_t i = 1; ok && done < outLen; i++) {
    mac.Compute(t, tLen, info, infoLen, &i, 1, t);
    tLen = L;
    int n = outLen - done < L ? outLen - done : L;
    memcpy(out + done, t, static_cast<size_t>(n));
    done += n;
  }
  SecureZero(t, sizeof t);
  if (info == stackCopy) SecureZero(stackCopy, static_cast<uint64_t>(infoLen));
  if (heapCopy) {
    SecureZero(heapCopy, static_cast<uint64_t>(infoLen));
    free(heapCopy);
  }
  if (!ok) {
    SecureZero(out, static_cast<uint64_t>(outLen));
    return 0;
  }
  return outLen;
}

int ExpandLabel(int L, const uint8_t* secret, const char* label, const uint8_t* context, int contextLen,
                uint8_t* out, int outLen) {
  // An output length HKDF cannot give is refused before anything is written.
  if (!out || outLen <= 0 || !ValidHashLen(L) || outLen > 255 * L) return 0;
  if (!secret) {
    SecureZero(out, static_cast<uint64_t>(outLen));
    return 0;
  }
  uint8_t info[kHkdfLabelMax];
  int infoLen = Tls13BuildHkdfLabel(static_cast<uint16_t>(outLen), label, context, contextLen, info);
  int n = infoLen > 0 ? HkdfExpand(L, secret, info, infoLen, out, outLen) : 0;
  SecureZero(info, sizeof info);
  if (n != outLen) {
    SecureZero(out, static_cast<uint64_t>(outLen));
    return 0;
  }
  return n;
}

bool Extract(int L, const uint8_t* salt, int saltLen, const uint8_t* ikm, int ikmLen, uint8_t* out) {
  if (!out) return false;
  static const uint8_t kZeros[kMaxHash] = {0};
  if (!ValidHashLen(L) || saltLen < 0 || (saltLen > 0 && !salt) || ikmLen < 0 || (ikmLen > 0 && !ikm)) {
    if (ValidHashLen(L)) SecureZero(out, static_cast<uint64_t>(L));
    return false;
  }
  if (saltLen == 0) {
    salt = kZeros;
    saltLen = L;
  }
  Mac mac;
  if (!mac.Init(L, salt, saltLen)) {
    SecureZero(out, static_cast<uint64_t>(L));
    return false;
  }
  uint8_t t[kMaxHash];
  mac.Compute(ikm, ikmLen, nullptr, 0, nullptr, 0, t);
  memcpy(out, t, static_cast<size_t>(L));
  SecureZero(t, sizeof t);
  return true;
}

bool DeriveSecret(int L, const uint8_t* secret, const char* label, const uint8_t* transcriptHash, uint8_t* out) {
  if (!out || !ValidHashLen(L)) return false;
  uint8_t empty[kMaxHash];
  if (!transcriptHash) {
    HashOf(L, nullptr, 0, empty);
    transcriptHash = empty;
  }
  return ExpandLabel(L, secret, label, transcriptHash, L, out, L) == L;
}

bool EarlySecret(int L, const uint8_t* psk, int pskLen, uint8_t* out) {
  static const uint8_t kZeros[kMaxHash] = {0};
  if (!psk) {
    psk = kZeros;
    pskLen = L;
  }
  return Extract(L, nullptr, 0, psk, pskLen, out);
}

// Extract(Derive-Secret(previous, "derived", H("")), ikm).
bool NextStage(int L, const uint8_t* previous, const uint8_t* ikm, int ikmLen, uint8_t* out) {
  if (!out || !ValidHashLen(L)) return false;
  static const uint8_t kZeros[kMaxHash] = {0};
  uint8_t derived[kMaxHash];
  bool ok = DeriveSecret(L, previous, "derived", nullptr, derived);
  if (!ikm) {
    ikm = kZeros;
    ikmLen = L;
  }
  ok = ok && Extract(L, derived, L, ikm, ikmLen, out);
  SecureZero(derived, sizeof derived);
  if (!ok) SecureZero(out, static_cast<uint64_t>(L));
  return ok;
}

bool TrafficKeyIv(int L, const uint8_t* secret, int keyLen, uint8_t* key, uint8_t* iv) {
  if (!key || !iv || (keyLen != 16 && keyLen != 32)) return false;
  bool ok = ExpandLabel(L, secret, "key", nullptr, 0, key, keyLen) == keyLen;
  ok = ok && ExpandLabel(L, secret, "iv", nullptr, 0, iv, 12) == 12;
  if (!ok) {
    SecureZero(key, static_cast<uint64_t>(keyLen));
    SecureZero(iv, 12);
  }
  return ok;
}

// HMAC(Expand-Label(key, "finished", "", L), hash): Finished verify_data
// (RFC 8446 §4.4.4) and PSK binders (§4.2.11.2) alike.
bool FinishedMac(int L, const uint8_t* key, const uint8_t* hash, uint8_t* out) {
  if (!out || !ValidHashLen(L)) return false;
  if (!key || !hash) {
    SecureZero(out, static_cast<uint64_t>(L));
    return false;
  }
  uint8_t finishedKey[kMaxHash];
  bool ok = ExpandLabel(L, key, "finished", nullptr, 0, finishedKey, L) == L;
  Mac mac;
  ok = ok && mac.Init(L, finishedKey, L);
  uint8_t t[kMaxHash];
  if (ok) {
    mac.Compute(hash, L, nullptr, 0, nullptr, 0, t);
    memcpy(out, t, static_cast<size_t>(L));
  } else {
    SecureZero(out, static_cast<uint64_t>(L));
  }
  SecureZero(t, sizeof t);
  SecureZero(finishedKey, sizeof finishedKey);
  return ok;
}

bool CheckFinished(int L, const uint8_t* secret, const uint8_t* hash, const uint8_t* received, int receivedLen) {
  if (!received || receivedLen != L) return false;
  uint8_t expect[kMaxHash];
  bool ok = FinishedMac(L, secret, hash, expect);
  ok = CtMemEqual(expect, received, L) && ok;
  SecureZero(expect, sizeof expect);
  return ok;
}

bool HelloHash(int L, const uint8_t* ch, int chLen, const uint8_t* sh, int shLen, uint8_t* out) {
  if (!out || !ValidHashLen(L)) return false;
  if (!ch || !sh || chLen < 0 || shLen < 0) {
    SecureZero(out, static_cast<uint64_t>(L));
    return false;
  }
  VTlsTranscript t;
  VTlsTranscript::Init(&t, L);
  VTlsTranscript::Update(&t, ch, chLen);
  VTlsTranscript::Update(&t, sh, shLen);
  VTlsTranscript::Digest(&t, out);
  VTlsTranscript::Wipe(&t);
  return true;
}

}  // namespace

// --- HKDF ------------------------------------------------------------------------

int Tls13BuildHkdfLabel(uint16_t outLength, const char* label, const uint8_t* context, int contextLen,
                        uint8_t* out) {
  if (!label || !out || contextLen < 0 || contextLen > 255 || (contextLen > 0 && !context)) return 0;
  int labelLen = 0;
  while (labelLen <= kLabelMax && label[labelLen]) labelLen++;
  if (labelLen < 1 || labelLen > kLabelMax) return 0;
  StoreU16Be(out, outLength);
  out[2] = static_cast<uint8_t>(6 + labelLen);
  memcpy(out + 3, "tls13 ", 6);
  memcpy(out + 9, label, static_cast<size_t>(labelLen));
  out[9 + labelLen] = static_cast<uint8_t>(contextLen);
  if (contextLen > 0) memcpy(out + 10 + labelLen, context, static_cast<size_t>(contextLen));
  return 10 + labelLen + contextLen;
}

int Tls13HkdfExpandSha256(int kind, int hashLen, const uint8_t* prk, const uint8_t* info, int infoLen,
                          uint8_t* out, int outLen) {
  if (kind != HmacAlg_Sha256 || hashLen != 32) {
    if (out && outLen > 0) SecureZero(out, static_cast<uint64_t>(outLen));
    return 0;
  }
  return HkdfExpand(32, prk, info, infoLen, out, outLen);
}

int Tls13HkdfExpandSha384(int kind, int hashLen, const uint8_t* prk, const uint8_t* info, int infoLen,
                          uint8_t* out, int outLen) {
  if (kind != HmacAlg_Sha384 || hashLen != 48) {
    if (out && outLen > 0) SecureZero(out, static_cast<uint64_t>(outLen));
    return 0;
  }
  return HkdfExpand(48, prk, info, infoLen, out, outLen);
}

int Tls13ExpandLabelSha256(const uint8_t secret[32], const char* label, const uint8_t* context, int contextLen,
                           uint8_t* out, int outLen) {
  return ExpandLabel(32, secret, label, context, contextLen, out, outLen);
}

int Tls13ExpandLabelSha384(const uint8_t secret[48], const char* label, const uint8_t* context, int contextLen,
                           uint8_t* out, int outLen) {
  return ExpandLabel(48, secret, label, context, contextLen, out, outLen);
}

bool Tls13HkdfExtractSha256(const uint8_t* salt, int saltLen, const uint8_t* ikm, int ikmLen, uint8_t out[32]) {
  return Extract(32, salt, saltLen, ikm, ikmLen, out);
}

bool Tls13HkdfExtractSha384(const uint8_t* salt, int saltLen, const uint8_t* ikm, int ikmLen, uint8_t out[48]) {
  return Extract(48, salt, saltLen, ikm, ikmLen, out);
}

// --- Key schedule ----------------------------------------------------------------

bool Tls13EarlySecretSha256(const uint8_t* psk, int pskLen, uint8_t out[32]) { return EarlySecret(32, psk, pskLen, out); }
bool Tls13EarlySecretSha384(const uint8_t* psk, int pskLen, uint8_t out[48]) { return EarlySecret(48, psk, pskLen, out); }

bool Tls13HandshakeSecretSha256(const uint8_t early[32], const uint8_t* shared, int sharedLen, uint8_t out[32]) {
  if (!shared || sharedLen < 1) {
    if (out) SecureZero(out, 32);
    return false;
  }
  return NextStage(32, early, shared, sharedLen, out);
}
bool Tls13HandshakeSecretSha384(const uint8_t early[48], const uint8_t* shared, int sharedLen, uint8_t out[48]) {
  if (!shared || sharedLen < 1) {
    if (out) SecureZero(out, 48);
    return false;
  }
  return NextStage(48, early, shared, sharedLen, out);
}
bool Tls13MasterSecretSha256(const uint8_t handshake[32], uint8_t out[32]) {
  return NextStage(32, handshake, nullptr, 0, out);
}
bool Tls13MasterSecretSha384(const uint8_t handshake[48], uint8_t out[48]) {
  return NextStage(48, handshake, nullptr, 0, out);
}
bool Tls13DeriveSecretSha256(const uint8_t secret[32], const char* label, const uint8_t* transcriptHash,
                             uint8_t out[32]) {
  return DeriveSecret(32, secret, label, transcriptHash, out);
}
bool Tls13DeriveSecretSha384(const uint8_t secret[48], const char* label, const uint8_t* transcriptHash,
                             uint8_t out[48]) {
  return DeriveSecret(48, secret, label, transcriptHash, out);
}
bool Tls13TrafficKeyIvSha256(const uint8_t secret[32], int keyLen, uint8_t* key, uint8_t iv[12]) {
  return TrafficKeyIv(32, secret, keyLen, key, iv);
}
bool Tls13TrafficKeyIvSha384(const uint8_t secret[48], int keyLen, uint8_t* key, uint8_t iv[12]) {
  return TrafficKeyIv(48, secret, keyLen, key, iv);
}
bool Tls13FinishedKey(const uint8_t* secret, int hashLen, uint8_t* out) {
  if (!out || !ValidHashLen(hashLen)) return false;
  return ExpandLabel(hashLen, secret, "finished", nullptr, 0, out, hashLen) == hashLen;
}
bool Tls13FinishedVerifyDataSha256(const uint8_t trafficSecret[32], const uint8_t hash[32], uint8_t out[32]) {
  return FinishedMac(32, trafficSecret, hash, out);
}
bool Tls13FinishedVerifyDataSha384(const uint8_t trafficSecret[48], const uint8_t hash[48], uint8_t out[48]) {
  return FinishedMac(48, trafficSecret, hash, out);
}
bool Tls13CheckFinishedSha256(const uint8_t trafficSecret[32], const uint8_t hash[32], const uint8_t* received,
                              int receivedLen) {
  return CheckFinished(32, trafficSecret, hash, received, receivedLen);
}
bool Tls13CheckFinishedSha384(const uint8_t trafficSecret[48], const uint8_t hash[48], const uint8_t* received,
                              int receivedLen) {
  return CheckFinished(48, trafficSecret, hash, received, receivedLen);
}
bool Tls13BinderKeySha256(const uint8_t early[32], uint8_t out[32]) {
  return DeriveSecret(32, early, "res binder", nullptr, out);
}
bool Tls13BinderKeySha384(const uint8_t early[48], uint8_t out[48]) {
  return DeriveSecret(48, early, "res binder", nullptr, out);
}
bool Tls13FinishedMacSha256(const uint8_t key[32], const uint8_t hash[32], uint8_t out[32]) {
  return FinishedMac(32, key, hash, out);
}
bool Tls13FinishedMacSha384(const uint8_t key[48], const uint8_t hash[48], uint8_t out[48]) {
  return FinishedMac(48, key, hash, out);
}
bool Tls13NextTrafficSecretSha256(const uint8_t secret[32], uint8_t out[32]) {
  return ExpandLabel(32, secret, "traffic upd", nullptr, 0, out, 32) == 32;
}
bool Tls13NextTrafficSecretSha384(const uint8_t secret[48], uint8_t out[48]) {
  return ExpandLabel(48, secret, "traffic upd", nullptr, 0, out, 48) == 48;
}
bool Tls13ResumptionMasterSecretSha256(const uint8_t master[32], const uint8_t hash[32], uint8_t out[32]) {
  if (!hash) {
    if (out) SecureZero(out, 32);
    return false;
  }
  return DeriveSecret(32, master, "res master", hash, out);
}
bool Tls13ResumptionMasterSecretSha384(const uint8_t master[48], const uint8_t hash[48], uint8_t out[48]) {
  if (!hash) {
    if (out) SecureZero(out, 48);
    return false;
  }
  return DeriveSecret(48, master, "res master", hash, out);
}
bool Tls13TicketPskSha256(const uint8_t resumptionMaster[32], const uint8_t* nonce, int nonceLen, uint8_t out[32]) {
  return ExpandLabel(32, resumptionMaster, "resumption", nonce, nonceLen, out, 32) == 32;
}
bool Tls13TicketPskSha384(const uint8_t resumptionMaster[48], const uint8_t* nonce, int nonceLen, uint8_t out[48]) {
  return ExpandLabel(48, resumptionMaster, "resumption", nonce, nonceLen, out, 48) == 48;
}
bool Tls13HelloHashSha256(const uint8_t* clientHello, int chLen, const uint8_t* serverHello, int shLen,
                          uint8_t out[32]) {
  return HelloHash(32, clientHello, chLen, serverHello, shLen, out);
}
bool Tls13HelloHashSha384(const uint8_t* clientHello, int chLen, const uint8_t* serverHello, int shLen,
                          uint8_t out[48]) {
  return HelloHash(48, clientHello, chLen, serverHello, shLen, out);
}

bool Tls13SuiteParams(uint16_t suite, int* hashLen, int* keyLen) {
  int h, k;
  switch (suite) {
    case kTls13_Aes128GcmSha256: h = 32; k = 16; break;
    case kTls13_Aes256GcmSha384: h = 48; k = 32; break;
    case kTls13_ChaCha20Poly1305Sha256: h = 32; k = 32; break;
    default: return false;
  }
  if (hashLen) *hashLen = h;
  if (keyLen) *keyLen = k;
  return true;
}

bool Tls13DeriveHandshakeSecrets(const uint8_t* clientHello, int chLen, const uint8_t* serverHello, int shLen,
                                 const uint8_t x25519Private[32], const uint8_t* p256Private, uint16_t* suite,
                                 int* hashLen, int* keyLen, uint8_t* handshakeSecret, uint8_t* clientSecret,
                                 uint8_t* serverSecret, uint8_t* clientKey, uint8_t clientIv[12], uint8_t* serverKey,
                                 uint8_t serverIv[12], const uint8_t* psk, int pskLen,
                                 const uint8_t* mlkemDecapsulationKey) {
  auto wipeOutputs = [&]() {
    if (handshakeSecret) SecureZero(handshakeSecret, kMaxHash);
    if (clientSecret) SecureZero(clientSecret, kMaxHash);
    if (serverSecret) SecureZero(serverSecret, kMaxHash);
    if (clientKey) SecureZero(clientKey, 32);
    if (serverKey) SecureZero(serverKey, 32);
    if (clientIv) SecureZero(clientIv, 12);
    if (serverIv) SecureZero(serverIv, 12);
  };
  if (!clientHello || !serverHello || !x25519Private || !suite || !hashLen || !keyLen || !handshakeSecret ||
      !clientSecret || !serverSecret || !clientKey || !clientIv || !serverKey || !serverIv || chLen < 4 ||
      shLen < 4) {
    wipeOutputs();
    return false;
  }
  VByteReader hdr(serverHello, static_cast<size_t>(shLen));
  uint8_t type = hdr.U8();
  uint32_t bodyLen = hdr.U24Be();
  if (type != 2 || bodyLen != hdr.Remaining()) {
    wipeOutputs();
    return false;
  }
  uint8_t random[32];
  uint8_t share[kTls13HybridServerShare];
  uint16_t s = 0, group = 0, version = 0;
  int shareLen = 0;
  int L = 0, K = 0;
  if (!Tls13ParseServerHello(serverHello + 4, static_cast<int>(bodyLen), random, &s, &group, share, sizeof share,
                             &shareLen, &version) ||
      version != 0x0304 || !Tls13SuiteParams(s, &L, &K) || (psk && pskLen != L)) {
    wipeOutputs();
    return false;
  }
  uint8_t shared[kTls13HybridSecret];
  int sharedLen = 0;
  bool ok = false;
  if (group == kTlsGroup_X25519MlKem768) {
    ok = mlkemDecapsulationKey && shareLen == kTls13HybridServerShare &&
         Tls13HybridSharedSecret(share, x25519Private, mlkemDecapsulationKey, shared);
    sharedLen = 64;
  } else if (group == kTlsGroup_X25519) {
    ok = shareLen == 32 && X25519SharedSecret(x25519Private, share, shared);
    sharedLen = 32;
  } else if (group == kTlsGroup_Secp256r1) {
    ok = p256Private && shareLen == 65 && share[0] == 4 && P256Ecdh(p256Private, share + 1, shared);
    sharedLen = 32;
  }
  uint8_t early[kMaxHash], hs[kMaxHash], cs[kMaxHash], ss[kMaxHash], hash[kMaxHash];
  uint8_t ck[32], sk[32], civ[12], siv[12];
  ok = ok && EarlySecret(L, psk, pskLen, early);
  ok = ok && NextStage(L, early, shared, sharedLen, hs);
  ok = ok && HelloHash(L, clientHello, chLen, serverHello, shLen, hash);
  ok = ok && DeriveSecret(L, hs, "c hs traffic", hash, cs);
  ok = ok && DeriveSecret(L, hs, "s hs traffic", hash, ss);
  ok = ok && TrafficKeyIv(L, cs, K, ck, civ);
  ok = ok && TrafficKeyIv(L, ss, K, sk, siv);
  if (ok) {
    wipeOutputs();
    *suite = s;
    *hashLen = L;
    *keyLen = K;
    memcpy(handshakeSecret, hs, static_cast<size_t>(L));
    memcpy(clientSecret, cs, static_cast<size_t>(L));
    memcpy(serverSecret, ss, static_cast<size_t>(L));
    memcpy(clientKey, ck, static_cast<size_t>(K));
    memcpy(serverKey, sk, static_cast<size_t>(K));
    memcpy(clientIv, civ, 12);
    memcpy(serverIv, siv, 12);
  } else {
    wipeOutputs();
  }
  SecureZero(shared, sizeof shared);
  SecureZero(early, sizeof early);
  SecureZero(hs, sizeof hs);
  SecureZero(cs, sizeof cs);
  SecureZero(ss, sizeof ss);
  SecureZero(ck, sizeof ck);
  SecureZero(sk, sizeof sk);
  SecureZero(civ, sizeof civ);
  SecureZero(siv, sizeof siv);
  SecureZero(hash, sizeof hash);
  return ok;
}

bool Tls13DeriveApplicationSecrets(uint16_t suite, const uint8_t* handshakeSecret, const uint8_t* transcriptHash,
                                   uint8_t* masterSecret, uint8_t* clientSecret, uint8_t* serverSecret,
                                   uint8_t* clientKey, uint8_t clientIv[12], uint8_t* serverKey,
                                   uint8_t serverIv[12]) {
  int L = 0, K = 0;
  bool ok = handshakeSecret && transcriptHash && masterSecret && clientSecret && serverSecret && clientKey &&
            clientIv && serverKey && serverIv && Tls13SuiteParams(suite, &L, &K);
  ok = ok && NextStage(L, handshakeSecret, nullptr, 0, masterSecret);
  ok = ok && DeriveSecret(L, masterSecret, "c ap traffic", transcriptHash, clientSecret);
  ok = ok && DeriveSecret(L, masterSecret, "s ap traffic", transcriptHash, serverSecret);
  ok = ok && TrafficKeyIv(L, clientSecret, K, clientKey, clientIv);
  ok = ok && TrafficKeyIv(L, serverSecret, K, serverKey, serverIv);
  if (!ok) {
    if (masterSecret) SecureZero(masterSecret, kMaxHash);
    if (clientSecret) SecureZero(clientSecret, kMaxHash);
    if (serverSecret) SecureZero(serverSecret, kMaxHash);
    if (clientKey) SecureZero(clientKey, 32);
    if (serverKey) SecureZero(serverKey, 32);
    if (clientIv) SecureZero(clientIv, 12);
    if (serverIv) SecureZero(serverIv, 12);
  }
  return ok;
}

// --- Transcript ---------------------------------------------------------------------

void VTlsTranscript::Init(VTlsTranscript* t, int hashLen) {
  if (!t) return;
  t->hashLen = hashLen == 48 ? 48 : 32;
  VSha256Context::Init(&t->sha256);
  VSha512Context::InitSha384(&t->sha384);
}

void VTlsTranscript::Update(VTlsTranscript* t, const void* data, int len) {
  if (!t || !data || len <= 0) return;
  if (t->hashLen == 48) {
    VSha512Context::Update(&t->sha384, data, len);
  } else {
    VSha256Context::Update(&t->sha256, data, len);
  }
}

void VTlsTranscript::Digest(VTlsTranscript* t, uint8_t* out) {
  if (!t || !out) return;
  if (t->hashLen == 48) {
    VSha512Context::Final(&t->sha384);
    VSha512Context::GetDigest(&t->sha384, out, 48);
  } else {
    VSha256Context::Final(&t->sha256);
    memcpy(out, t->sha256.state, 32);
  }
}

void VTlsTranscript::Wipe(VTlsTranscript* t) {
  if (t) SecureZero(t, sizeof *t);
}

// --- Records ------------------------------------------------------------------------

void Tls13RecordNonce(const uint8_t iv[12], uint64_t sequence, uint8_t out[12]) {
  if (!iv || !out) return;
  memcpy(out, iv, 12);
  for (int i = 0; i < 8; i++) out[4 + i] ^= static_cast<uint8_t>(sequence >> (56 - 8 * i));
}

namespace {

enum Aead { Aead_Aes128, Aead_Aes256, Aead_ChaCha };

// The content and its type byte are copied into out after the header and
// sealed there in place; the tag follows.
bool SealRecord(Aead aead, const uint8_t* key, const uint8_t iv[12], uint64_t sequence, uint8_t contentType,
                const uint8_t* data, int len, uint8_t* out, int outMax, int* outLen) {
  if (outLen) *outLen = 0;
  if (!key || !iv || !out || !outLen || len < 0 || len > kTls13MaxPlaintext || (len > 0 && !data) ||
      outMax < len + 22 || sequence == ~uint64_t(0))
    return false;
  if (len > 0 && BuffersOverlap(data, static_cast<uint64_t>(len), out, static_cast<uint64_t>(len + 22))) return false;
  int inner = len + 1;
  TlsStoreRecordHeader(out, TlsRecord_ApplicationData, inner + 16);  // opaque_type application_data
  if (len > 0) memcpy(out + 5, data, static_cast<size_t>(len));
  out[5 + len] = contentType;
  uint8_t nonce[12];
  Tls13RecordNonce(iv, sequence, nonce);
  uint8_t* body = out + 5;
  uint8_t* tag = body + inner;
  bool ok;
  if (aead == Aead_ChaCha) {
    ChaCha20Poly1305Seal(key, nonce, out, 5, body, inner, body, tag);
    ok = !CtIsZero(tag, 16);
  } else if (aead == Aead_Aes256) {
    ok = AesGcm256Seal(key, nonce, out, 5, body, inner, body, tag);
  } else {
    ok = AesGcm128Seal(key, nonce, out, 5, body, inner, body, tag);
  }
  SecureZero(nonce, sizeof nonce);
  if (!ok) {
    SecureZero(out, static_cast<uint64_t>(len + 22));
    return false;
  }
  *outLen = len + 22;
  return true;
}

bool OpenRecord(Aead aead, const uint8_t* key, const uint8_t iv[12], uint64_t sequence, const uint8_t* record,
                int recordLen, uint8_t* out, int outMax, int* outLen, uint8_t* contentType) {
  if (outLen) *outLen = 0;
  if (!key || !iv || !record || !out || !outLen || !contentType || sequence == ~uint64_t(0)) return false;
  VByteReader r(record, recordLen > 0 ? static_cast<size_t>(recordLen) : 0);
  if (recordLen < 22) return false;
  VTlsRecordHeader header;  // legacy_record_version is not checked (RFC 8446 §5.1)
  if (!TlsReadRecordHeader(r, &header)) return false;
  const int length = header.length;
  if (header.type != TlsRecord_ApplicationData || length != recordLen - 5 || length < 17 ||
      length > kTls13MaxCiphertext)
    return false;
  int ctLen = length - 16;
  if (outMax < ctLen) return false;
  if (BuffersOverlap(record, static_cast<uint64_t>(recordLen), out, static_cast<uint64_t>(ctLen))) return false;
  const uint8_t* ct = record + 5;
  const uint8_t* tag = ct + ctLen;
  uint8_t nonce[12];
  Tls13RecordNonce(iv, sequence, nonce);
  bool ok;
  if (aead == Aead_ChaCha) {
    ok = ChaCha20Poly1305Open(key, nonce, record, 5, ct, ctLen, tag, out);
  } else if (aead == Aead_Aes256) {
    ok = AesGcm256Open(key, nonce, record, 5, ct, ctLen, tag, out);
  } else {
    ok = AesGcm128Open(key, nonce, record, 5, ct, ctLen, tag, out);
  }
  SecureZero(nonce, sizeof nonce);
  if (!ok) {
    SecureZero(out, static_cast<uint64_t>(ctLen));
    return false;
  }
  // Padding: zeros after the type byte (RFC 8446 §5.4).
  int end = ctLen;
  while (end > 0 && out[end - 1] == 0) end--;
  if (end == 0) return false;  // all zeros: no content type
  uint8_t inner = out[end - 1];
  int contentLen = end - 1;
  if ((inner != TlsRecord_Alert && inner != TlsRecord_Handshake && inner != TlsRecord_ApplicationData) ||
      contentLen > kTls13MaxPlaintext) {
    SecureZero(out, static_cast<uint64_t>(ctLen));
    return false;
  }
  out[end - 1] = 0;
  *contentType = inner;
  *outLen = contentLen;
  return true;
}

}  // namespace

bool Tls13SealRecordAesGcm(const uint8_t* key, int keyLen, const uint8_t iv[12], uint64_t sequence,
                           uint8_t contentType, const uint8_t* data, int len, uint8_t* out, int outMax, int* outLen) {
  if (keyLen != 16 && keyLen != 32) {
    if (outLen) *outLen = 0;
    return false;
  }
  return SealRecord(keyLen == 16 ? Aead_Aes128 : Aead_Aes256, key, iv, sequence, contentType, data, len, out,
                    outMax, outLen);
}

bool Tls13SealRecordChaCha20Poly1305(const uint8_t key[32], const uint8_t iv[12], uint64_t sequence,
                                     uint8_t contentType, const uint8_t* data, int len, uint8_t* out, int outMax,
                                     int* outLen) {
  return SealRecord(Aead_ChaCha, key, iv, sequence, contentType, data, len, out, outMax, outLen);
}

bool Tls13OpenRecordAesGcm(const uint8_t* key, int keyLen, const uint8_t iv[12], uint64_t sequence,
                           const uint8_t* record, int recordLen, uint8_t* out, int outMax, int* outLen,
                           uint8_t* contentType) {
  if (keyLen != 16 && keyLen != 32) {
    if (outLen) *outLen = 0;
    return false;
  }
  return OpenRecord(keyLen == 16 ? Aead_Aes128 : Aead_Aes256, key, iv, sequence, record, recordLen, out, outMax,
                    outLen, contentType);
}

bool Tls13OpenRecordChaCha20Poly1305(const uint8_t key[32], const uint8_t iv[12], uint64_t sequence,
                                     const uint8_t* record, int recordLen, uint8_t* out, int outMax, int* outLen,
                                     uint8_t* contentType) {
  return OpenRecord(Aead_ChaCha, key, iv, sequence, record, recordLen, out, outMax, outLen, contentType);
}

bool Tls13SealRecord(uint16_t suite, const uint8_t* key, const uint8_t iv[12], uint64_t sequence,
                     uint8_t contentType, const uint8_t* data, int len, uint8_t* out, int outMax, int* outLen) {
  Aead a = suite == kTls13_ChaCha20Poly1305Sha256 ? Aead_ChaCha
           : suite == kTls13_Aes256GcmSha384      ? Aead_Aes256
                                                  : Aead_Aes128;
  return SealRecord(a, key, iv, sequence, contentType, data, len, out, outMax, outLen);
}

bool Tls13OpenRecord(uint16_t suite, const uint8_t* key, const uint8_t iv[12], uint64_t sequence,
                     const uint8_t* record, int recordLen, uint8_t* out, int outMax, int* outLen,
                     uint8_t* contentType) {
  Aead a = suite == kTls13_ChaCha20Poly1305Sha256 ? Aead_ChaCha
           : suite == kTls13_Aes256GcmSha384      ? Aead_Aes256
                                                  : Aead_Aes128;
  return OpenRecord(a, key, iv, sequence, record, recordLen, out, outMax, outLen, contentType);
}

// --- CertificateVerify ----------------------------------------------------------------

int Tls13BuildCertificateVerifyContent(const uint8_t* transcriptHash, int hashLen, uint8_t* out, int outMax) {
  static const char kContext[] = "TLS 1.3, server CertificateVerify";  // 33 characters
  if (!transcriptHash || !out || hashLen < 1 || hashLen > 64 || outMax < hashLen + 98) return -1;
  memset(out, 0x20, 64);
  memcpy(out + 64, kContext, 33);
  out[97] = 0;
  memcpy(out + 98, transcriptHash, static_cast<size_t>(hashLen));
  return hashLen + 98;
}

namespace {

// The content in a 256-byte area; false for a bad hash or signature.
int Content(const uint8_t* hash, int hashLen, const uint8_t* sig, int sigLen, uint8_t content[256]) {
  if (!sig || sigLen < 1) return -1;
  return Tls13BuildCertificateVerifyContent(hash, hashLen, content, 256);
}

// One ECDSA scheme of RFC 8446 §4.2.3: the curve's coordinate width, the
// hash the scheme names, and the curve's check over a digest of width bytes
// (P-521's 66 take SHA-512 right-aligned behind two zero bytes).
struct EcdsaScheme {
  int width;
  int digestLen;
  void (*digest)(const void* data, int len, uint8_t* out);
  bool (*verify)(const uint8_t* pub, const uint8_t* digest, const uint8_t* rs);
};

const EcdsaScheme kEcdsaP256 = {32, 32, Sha256DigestWiped, P256Verify};
const EcdsaScheme kEcdsaP384 = {48, 48, Sha384DigestBytes, P384Verify};
const EcdsaScheme kEcdsaP521 = {66, 64, Sha512DigestBytes, P521Verify};

bool VerifyEcdsa(const EcdsaScheme& scheme, const uint8_t* key, const uint8_t* hash, int hashLen, const uint8_t* sig,
                 int sigLen) {
  uint8_t content[256];
  int n = Content(hash, hashLen, sig, sigLen, content);
  if (!key || n < 0) return false;
  uint8_t rs[132], digest[66];
  const int w = scheme.width;
  bool ok = EcdsaSigFromDer(sig, sigLen, rs, rs + w, w);
  const int pad = w - scheme.digestLen;
  for (int i = 0; i < pad; i++) digest[i] = 0;
  scheme.digest(content, n, digest + pad);
  ok = ok && scheme.verify(key, digest, rs);
  return ok;
}

}  // namespace

bool Tls13VerifyCertificateVerifyP256(const uint8_t key[64], const uint8_t* hash, int hashLen, const uint8_t* sig,
                                      int sigLen) {
  return VerifyEcdsa(kEcdsaP256, key, hash, hashLen, sig, sigLen);
}

bool Tls13VerifyCertificateVerifyP384(const uint8_t key[96], const uint8_t* hash, int hashLen, const uint8_t* sig,
                                      int sigLen) {
  return VerifyEcdsa(kEcdsaP384, key, hash, hashLen, sig, sigLen);
}

bool Tls13VerifyCertificateVerifyP521(const uint8_t key[132], const uint8_t* hash, int hashLen, const uint8_t* sig,
                                      int sigLen) {
  return VerifyEcdsa(kEcdsaP521, key, hash, hashLen, sig, sigLen);
}

bool Tls13VerifyCertificateVerifyRsaPss(int pssHashLen, const uint8_t* modulus, int modulusLen,
                                        const uint8_t* exponent, int exponentLen, const uint8_t* hash, int hashLen,
                                        const uint8_t* sig, int sigLen) {
  uint8_t content[256];
  int n = Content(hash, hashLen, sig, sigLen, content);
  if (!modulus || modulusLen < 1 || !exponent || exponentLen < 1 || n < 0) return false;
  if (pssHashLen != 32 && pssHashLen != 48 && pssHashLen != 64) return false;
  VRsaKey key = {};
  bool ok = VBigNum::SetBytes(&key.modulus, modulus, modulusLen) &&
            VBigNum::SetBytes(&key.exponent, exponent, exponentLen);
  if (ok) {
    // rsa_pss_rsae_*: the salt is as long as the hash (RFC 8446 §4.2.3).
    if (pssHashLen == 32) {
      ok = RsaPssSha256Verify(&key, content, n, sig, sigLen, 32);
    } else if (pssHashLen == 48) {
      ok = RsaPssSha384Verify(&key, content, n, sig, sigLen, 48);
    } else {
      ok = RsaPssSha512Verify(&key, content, n, sig, sigLen, 64);
    }
  }
  VBigNum::Release(&key.modulus);
  VBigNum::Release(&key.exponent);
  return ok;
}

bool Tls13VerifyServerCertificateVerify(uint16_t scheme, const VCertRecord* key, const uint8_t* hash, int hashLen,
                                        const uint8_t* sig, int sigLen) {
  if (!key) return false;
  switch (scheme) {
    case 0x0403:
      return key->keyKind == VCertRecord::Key_P256 &&
             Tls13VerifyCertificateVerifyP256(key->p256Key, hash, hashLen, sig, sigLen);
    case 0x0503:
      return key->keyKind == VCertRecord::Key_P384 &&
             Tls13VerifyCertificateVerifyP384(key->p384Key, hash, hashLen, sig, sigLen);
    case 0x0603:
      return key->keyKind == VCertRecord::Key_P521 &&
             Tls13VerifyCertificateVerifyP521(key->p521Key, hash, hashLen, sig, sigLen);
    case 0x0804:
    case 0x0805:
    case 0x0806:
      return key->keyKind == VCertRecord::Key_Rsa &&
             Tls13VerifyCertificateVerifyRsaPss(scheme == 0x0804 ? 32 : scheme == 0x0805 ? 48 : 64,
                                                key->rsaModulus, key->rsaModulusLen, key->rsaExponent,
                                                key->rsaExponentLen, hash, hashLen, sig, sigLen);
    default:
      return false;
  }
}

}  // namespace velmo
