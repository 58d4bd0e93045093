// RSA PKCS#1 v1.5 and PSS signatures on a caller-owned key record.
#include "VRsa.h"

#include "VCryptoCore.h"
#include "VHash.h"
#include "VModExp.h"
#include "VRuntime.h"

namespace velmo {

bool VBigNum::SignificantBytes(const VBigNum* bn, const uint8_t** out, int* outLen) {
  if (!bn || !bn->block || !bn->digits || !out || !outLen) return false;
  if (bn->block->negative) return false;
  int len = bn->block->length;
  if (len <= 0) return false;
  const uint8_t* p = bn->digits;
  int skip = 0;
  while (skip < len && p[skip] == 0) skip++;
  if (skip == len) return false;
  *out = p + skip;
  *outLen = len - skip;
  return true;
}

namespace {

// DER DigestInfo prefixes with the NULL parameter (RFC 8017 9.2, note 1).
constexpr uint8_t kPrefixSha256[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr uint8_t kPrefixSha384[19] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr uint8_t kPrefixSha512[19] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

constexpr int kSignStack = 1024;
constexpr int kVerifyStack = 1024;
constexpr int kMgfStack = 520;
constexpr int kPssWorkStack = 1560;
constexpr int kSaltStack = 512;
constexpr int kPssBlockStack = 512;

struct KeyView {
  const uint8_t* n;
  int k;
  const uint8_t* x;  // e or d, significant bytes
  int xLen;
};

// Key checks shared by both schemes, in order: both parts present; n positive,
// odd and at least 3; d present and not 1 (signing); e odd, at least 3 and
// below n (verifying).
bool CheckKey(const VRsaKey* key, bool signing, KeyView* v) {
  if (!key || VBigNum::IsEmpty(&key->modulus) || VBigNum::IsEmpty(&key->exponent)) return false;
  if (!VBigNum::SignificantBytes(&key->modulus, &v->n, &v->k)) return false;
  if ((v->n[v->k - 1] & 1) == 0) return false;
  if (v->k == 1 && v->n[0] < 3) return false;
  if (!VBigNum::SignificantBytes(&key->exponent, &v->x, &v->xLen)) return false;
  if (signing) {
    if (v->xLen == 1 && v->x[0] == 1) return false;
  } else {
    if ((v->x[v->xLen - 1] & 1) == 0) return false;
    if (v->xLen == 1 && v->x[0] < 3) return false;
    if (VBigNum::Compare(&key->exponent, &key->modulus) >= 0) return false;
  }
  return true;
}

// Stack buffer up to a limit, heap above it; wiped and freed on release.
struct WorkBuffer {
  uint8_t* p = nullptr;
  size_t size = 0;
  bool heap = false;
  bool Take(uint8_t* stack, size_t stackSize, size_t want) {
    size = want;
    if (want <= stackSize) {
      p = stack;
      return true;
    }
    p = static_cast<uint8_t*>(velmo::malloc(want));
    heap = p != nullptr;
    return p != nullptr;
  }
  void Release() {
    if (!p) return;
    SecureZero(p, size);
    if (heap) velmo::free(p);
    p = nullptr;
  }
};

void StoreWordsBigEndian(const uint8_t* words, int count, uint8_t* out) {
  for (int i = 0; i < count; i++) {
    uint64_t w;
    velmo::memcpy(&w, words + 8 * i, 8);
    for (int j = 0; j < 8; j++) out[8 * i + j] = (uint8_t)(w >> (56 - 8 * j));
  }
}

}  // namespace

// --- Digest callbacks ----------------------------------------------------------

void RsaSha256Hash(const void* data, int len, uint8_t* out) {
  uint8_t d[32];
  Sha256Digest(data, len, d);
  velmo::memcpy(out, d, 32);
  SecureZero(d, sizeof(d));
}

void RsaSha384Hash(const void* data, int len, uint8_t* out) {
  alignas(8) uint8_t words[64];
  uint8_t d[64];
  Sha384Digest(data, len, words);
  StoreWordsBigEndian(words, 6, d);
  velmo::memcpy(out, d, 48);
  SecureZero(words, sizeof(words));
  SecureZero(d, sizeof(d));
}

void RsaSha512Hash(const void* data, int len, uint8_t* out) {
  alignas(8) uint8_t words[64];
  uint8_t d[64];
  Sha512Digest(data, len, words);
  StoreWordsBigEndian(words, 8, d);
  velmo::memcpy(out, d, 64);
  SecureZero(words, sizeof(words));
  SecureZero(d, sizeof(d));
}

void PssSha256Hash(const void* data, int len, uint8_t* out, int outLen) {
  uint8_t d[64];
  RsaSha256Hash(data, len, d);
  if (outLen > 0) velmo::memcpy(out, d, (size_t)(outLen < 32 ? outLen : 32));
  SecureZero(d, sizeof(d));
}

void PssSha384Hash(const void* data, int len, uint8_t* out, int outLen) {
  uint8_t d[64];
  RsaSha384Hash(data, len, d);
  if (outLen > 0) velmo::memcpy(out, d, (size_t)(outLen < 48 ? outLen : 48));
  SecureZero(d, sizeof(d));
}

void PssSha512Hash(const void* data, int len, uint8_t* out, int outLen) {
  uint8_t d[64];
  RsaSha512Hash(data, len, d);
  if (outLen > 0) velmo::memcpy(out, d, (size_t)(outLen < 64 ? outLen : 64));
  SecureZero(d, sizeof(d));
}

// --- PKCS#1 v1.5 ----------------------------------------------------------------

bool RsaPkcs1Pad(const uint8_t* prefix, int prefixLen, const uint8_t* digest, int digestLen, int emLen,
                 uint8_t* out) {
  if (!prefix || !digest || !out || prefixLen < 0 || digestLen < 0 || emLen < 0) return false;
  int64_t t = (int64_t)prefixLen + digestLen;
  if ((int64_t)emLen < t + 11) return false;
  int ffs = emLen - (int)t - 3;
  out[0] = 0x00;
  out[1] = 0x01;
  velmo::memset(out + 2, 0xff, (size_t)ffs);
  out[2 + ffs] = 0x00;
  velmo::memcpy(out + 3 + ffs, prefix, (size_t)prefixLen);
  velmo::memcpy(out + 3 + ffs + prefixLen, digest, (size_t)digestLen);
  return true;
}

bool RsaPkcs1Sign(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* prefix, int prefixLen,
                  int digestLen, RsaDigestFn digest, uint8_t* sigOut) {
  if (!sigOut || (!msg && msgLen > 0) || msgLen < 0) return false;
  if (!key || VBigNum::IsEmpty(&key->modulus) || VBigNum::IsEmpty(&key->exponent)) return false;
  if (VBigNum::ByteLength(&key->modulus) <= 0) return false;
  KeyView v;
  if (!CheckKey(key, true, &v)) {
    // Past the argument checks: the output is known to be the modulus size.
    const uint8_t* n;
    int k;
    if (VBigNum::SignificantBytes(&key->modulus, &n, &k)) velmo::memset(sigOut, 0, (size_t)k);
    return false;
  }
  const int k = v.k;
  if (!digest || !prefix || digestLen < 0 || digestLen > 64) {
    velmo::memset(sigOut, 0, (size_t)k);
    return false;
  }
  uint8_t hash[64];
  velmo::memset(hash, 0, sizeof(hash));
  digest(msg, msgLen, hash);
  const int w = k > v.xLen ? k : v.xLen;
  uint8_t stack[kSignStack];
  WorkBuffer work;
  if (!work.Take(stack, sizeof(stack), (size_t)k + (size_t)w)) {
    velmo::memset(sigOut, 0, (size_t)k);
    SecureZero(hash, sizeof(hash));
    return false;
  }
  uint8_t* em = work.p;
  uint8_t* exp = work.p + k;
  velmo::memset(exp, 0, (size_t)(w - v.xLen));
  velmo::memcpy(exp + (w - v.xLen), v.x, (size_t)v.xLen);
  bool ok = RsaPkcs1Pad(prefix, prefixLen, hash, digestLen, k, em) && CtLessBE(em, v.n, k) &&
            MontModExpSecret(em, (uint32_t)k, exp, (uint32_t)w, v.n, (uint32_t)k, sigOut);
  if (!ok) velmo::memset(sigOut, 0, (size_t)k);
  work.Release();
  SecureZero(hash, sizeof(hash));
  return ok;
}

bool RsaPkcs1Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen,
                    const uint8_t* prefix, int prefixLen, int digestLen, RsaDigestFn digest) {
  if (!sig || sigLen <= 0 || (!msg && msgLen > 0) || msgLen < 0) return false;
  if (!digest || !prefix || prefixLen < 0 || digestLen < 0 || digestLen > 64) return false;
  KeyView v;
  if (!CheckKey(key, false, &v)) return false;
  const int k = v.k;
  if (sigLen != k) return false;
  if ((int64_t)k < (int64_t)prefixLen + digestLen + 11) return false;
  if (!CtLessBE(sig, v.n, k)) return false;
  uint8_t stack[kVerifyStack];
  WorkBuffer work;
  if (!work.Take(stack, sizeof(stack), 2 * (size_t)k)) return false;
  bool ok = MontModExpPublic(sig, (uint32_t)k, v.x, (uint32_t)v.xLen, v.n, (uint32_t)k, work.p);
  uint8_t hash[64];
  velmo::memset(hash, 0, sizeof(hash));
  if (ok) {
    digest(msg, msgLen, hash);
    ok = RsaPkcs1Pad(prefix, prefixLen, hash, digestLen, k, work.p + k) && CtMemEqual(work.p, work.p + k, k);
  }
  SecureZero(hash, sizeof(hash));
  work.Release();
  return ok;
}

bool RsaPkcs1Sha256Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut) {
  return RsaPkcs1Sign(key, msg, msgLen, kPrefixSha256, 19, 32, RsaSha256Hash, sigOut);
}
bool RsaPkcs1Sha384Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut) {
  return RsaPkcs1Sign(key, msg, msgLen, kPrefixSha384, 19, 48, RsaSha384Hash, sigOut);
}
bool RsaPkcs1Sha512Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut) {
  return RsaPkcs1Sign(key, msg, msgLen, kPrefixSha512, 19, 64, RsaSha512Hash, sigOut);
}
bool RsaPkcs1Sha256Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen) {
  return RsaPkcs1Verify(key, msg, msgLen, sig, sigLen, kPrefixSha256, 19, 32, RsaSha256Hash);
}
bool RsaPkcs1Sha384Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen) {
  return RsaPkcs1Verify(key, msg, msgLen, sig, sigLen, kPrefixSha384, 19, 48, RsaSha384Hash);
}
bool RsaPkcs1Sha512Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen) {
  return RsaPkcs1Verify(key, msg, msgLen, sig, sigLen, kPrefixSha512, 19, 64, RsaSha512Hash);
}

// --- PSS ---------------------------------------------------------------------------

bool Mgf1(PssDigestFn digest, int hLen, const uint8_t* seed, int seedLen, uint8_t* mask, int maskLen) {
  if (!mask || maskLen <= 0) return false;
  if (!digest || !seed || seedLen < 0 || hLen <= 0 || hLen > 64) {
    velmo::memset(mask, 0, (size_t)maskLen);
    return false;
  }
  uint8_t stack[kMgfStack];
  WorkBuffer buf;
  if (!buf.Take(stack, sizeof(stack), (size_t)seedLen + 4)) {
    velmo::memset(mask, 0, (size_t)maskLen);
    return false;
  }
  velmo::memcpy(buf.p, seed, (size_t)seedLen);
  uint8_t h[64];
  uint32_t counter = 0;
  for (int done = 0; done < maskLen; counter++) {
    buf.p[seedLen] = (uint8_t)(counter >> 24);
    buf.p[seedLen + 1] = (uint8_t)(counter >> 16);
    buf.p[seedLen + 2] = (uint8_t)(counter >> 8);
    buf.p[seedLen + 3] = (uint8_t)counter;
    digest(buf.p, seedLen + 4, h, hLen);
    int take = maskLen - done < hLen ? maskLen - done : hLen;
    velmo::memcpy(mask + done, h, (size_t)take);
    done += take;
  }
  SecureZero(h, sizeof(h));
  buf.Release();
  return true;
}

bool EmsaPssEncode(PssDigestFn digest, int hLen, const uint8_t* mHash, const uint8_t* salt, int saltLen,
                   int emBits, uint8_t* out) {
  if (!digest || !mHash || !out || saltLen < 0 || (!salt && saltLen > 0) || emBits <= 0) return false;
  if (hLen <= 0 || hLen > 64) return false;
  const int emLen = (int)(((int64_t)emBits + 7) / 8);
  if (emLen < hLen + 2 || saltLen > emLen - hLen - 2) return false;
  const int dbLen = emLen - hLen - 1;
  const size_t mLen = 8 + (size_t)hLen + (size_t)saltLen;
  uint8_t stack[kPssWorkStack];
  WorkBuffer work;
  if (!work.Take(stack, sizeof(stack), 2 * (size_t)(emLen - hLen) + (size_t)hLen + (size_t)saltLen + 6)) return false;
  uint8_t* mPrime = work.p;
  uint8_t* db = mPrime + mLen;
  uint8_t* mask = db + dbLen;
  uint8_t h[64];
  velmo::memset(mPrime, 0, 8);
  velmo::memcpy(mPrime + 8, mHash, (size_t)hLen);
  if (saltLen > 0) velmo::memcpy(mPrime + 8 + hLen, salt, (size_t)saltLen);
  digest(mPrime, (int)mLen, h, hLen);
  const int ps = emLen - saltLen - hLen - 2;
  velmo::memset(db, 0, (size_t)ps);
  db[ps] = 0x01;
  if (saltLen > 0) velmo::memcpy(db + ps + 1, salt, (size_t)saltLen);
  bool ok = Mgf1(digest, hLen, h, hLen, mask, dbLen);
  if (ok) {
    for (int i = 0; i < dbLen; i++) db[i] ^= mask[i];
    const int clear = 8 * emLen - emBits;
    if (clear > 0) db[0] &= (uint8_t)(0xff >> clear);
    velmo::memcpy(out, db, (size_t)dbLen);
    velmo::memcpy(out + dbLen, h, (size_t)hLen);
    out[emLen - 1] = 0xbc;
  }
  SecureZero(h, sizeof(h));
  work.Release();
  return ok;
}

bool EmsaPssVerify(PssDigestFn digest, int hLen, const uint8_t* mHash, const uint8_t* em, int emLen, int emBits,
                   int saltLen) {
  if (!digest || !mHash || !em || emBits <= 0 || hLen <= 0 || hLen > 64 || emLen < hLen + 2) return false;
  if ((int64_t)emLen != ((int64_t)emBits + 7) / 8) return false;
  if (saltLen == kPssSaltHashLen) saltLen = hLen;
  if (saltLen != kPssSaltAuto && (saltLen < 0 || saltLen > emLen - hLen - 2)) return false;
  if (em[emLen - 1] != 0xbc) return false;
  const int clear = 8 * emLen - emBits;
  if (clear > 0 && (em[0] & (uint8_t)(0xff << (8 - clear))) != 0) return false;
  const int dbLen = emLen - hLen - 1;
  uint8_t stack[kPssWorkStack];
  WorkBuffer work;
  if (!work.Take(stack, sizeof(stack), 3 * (size_t)emLen - 2 * (size_t)hLen + 5)) return false;
  uint8_t* db = work.p;           // dbLen
  uint8_t* mPrime = db + dbLen;   // 8 + hLen + up to dbLen - 1
  const uint8_t* h = em + dbLen;
  uint8_t h2[64];
  bool ok = Mgf1(digest, hLen, h, hLen, db, dbLen);
  int s = saltLen;
  if (ok) {
    for (int i = 0; i < dbLen; i++) db[i] ^= em[i];
    if (clear > 0) db[0] &= (uint8_t)(0xff >> clear);
    int sep;
    if (saltLen == kPssSaltAuto) {
      sep = 0;
      while (sep < dbLen && db[sep] == 0) sep++;
      ok = sep < dbLen && db[sep] == 0x01;
      s = dbLen - sep - 1;
    } else {
      sep = emLen - hLen - saltLen - 2;
      for (int i = 0; i < sep && ok; i++) ok = db[i] == 0;
      ok = ok && db[sep] == 0x01;
    }
    if (ok) {
      velmo::memset(mPrime, 0, 8);
      velmo::memcpy(mPrime + 8, mHash, (size_t)hLen);
      if (s > 0) velmo::memcpy(mPrime + 8 + hLen, db + dbLen - s, (size_t)s);
      digest(mPrime, 8 + hLen + s, h2, hLen);
      ok = CtMemEqual(h, h2, hLen);
    }
  }
  SecureZero(h2, sizeof(h2));
  work.Release();
  return ok;
}

bool RsaPssSignCore(PssDigestFn digest, int hLen, const VRsaKey* key, const void* msg, int msgLen,
                    const uint8_t* salt, int saltLen, uint8_t* sigOut) {
  if (!sigOut || (!msg && msgLen > 0) || msgLen < 0) return false;
  if (!key || VBigNum::IsEmpty(&key->modulus) || VBigNum::IsEmpty(&key->exponent)) return false;
  if (VBigNum::ByteLength(&key->modulus) <= 0) return false;
  KeyView v;
  if (!CheckKey(key, true, &v)) {
    const uint8_t* n;
    int k;
    if (VBigNum::SignificantBytes(&key->modulus, &n, &k)) velmo::memset(sigOut, 0, (size_t)k);
    return false;
  }
  const int k = v.k;
  const int modBits = VBigNum::BitLength(&key->modulus);
  if (!digest || hLen <= 0 || hLen > 64 || saltLen < 0 || (!salt && saltLen > 0) || modBits <= 1) {
    velmo::memset(sigOut, 0, (size_t)k);
    return false;
  }
  const int emBits = modBits - 1;
  const int emLen = (modBits + 6) / 8;
  uint8_t hash[64];
  velmo::memset(hash, 0, sizeof(hash));
  digest(msg, msgLen, hash, hLen);
  const int w = k > v.xLen ? k : v.xLen;
  uint8_t stack[kSignStack];
  WorkBuffer work;
  if (!work.Take(stack, sizeof(stack), (size_t)k + (size_t)w)) {
    velmo::memset(sigOut, 0, (size_t)k);
    SecureZero(hash, sizeof(hash));
    return false;
  }
  uint8_t* block = work.p;
  uint8_t* exp = work.p + k;
  velmo::memset(block, 0, (size_t)k);
  velmo::memset(exp, 0, (size_t)(w - v.xLen));
  velmo::memcpy(exp + (w - v.xLen), v.x, (size_t)v.xLen);
  const int off = k - emLen;
  bool ok = off >= 0 && EmsaPssEncode(digest, hLen, hash, salt, saltLen, emBits, block + off) &&
            CtLessBE(block, v.n, k) &&
            MontModExpSecret(block, (uint32_t)k, exp, (uint32_t)w, v.n, (uint32_t)k, sigOut);
  if (!ok) velmo::memset(sigOut, 0, (size_t)k);
  work.Release();
  SecureZero(hash, sizeof(hash));
  return ok;
}

bool RsaPssSign(PssDigestFn digest, int hLen, const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut,
                int saltLen) {
  if (!sigOut || !key || VBigNum::IsEmpty(&key->modulus) || VBigNum::IsEmpty(&key->exponent)) return false;
  const int storedLen = VBigNum::ByteLength(&key->modulus);
  if (storedLen <= 0) return false;
  const uint8_t* n;
  int k = storedLen;
  if (VBigNum::SignificantBytes(&key->modulus, &n, &k) == false) k = storedLen;
  const int modBits = VBigNum::BitLength(&key->modulus);
  if (modBits <= 1) {
    velmo::memset(sigOut, 0, (size_t)k);
    return false;
  }
  const int emLen = (modBits + 6) / 8;
  int s = saltLen;
  if (s == kPssSaltHashLen) s = hLen;
  else if (s == kPssSaltMax) s = emLen - hLen - 2;
  if (s < 0 || hLen <= 0 || emLen < hLen + 2 || s > emLen - hLen - 2) {
    velmo::memset(sigOut, 0, (size_t)k);
    return false;
  }
  uint8_t stack[kSaltStack];
  WorkBuffer salt;
  if (!salt.Take(stack, sizeof(stack), s > 0 ? (size_t)s : 1)) {
    velmo::memset(sigOut, 0, (size_t)k);
    return false;
  }
  bool ok = true;
  if (s > 0 && !RandomFill(salt.p, s)) {
    velmo::memset(sigOut, 0, (size_t)k);
    ok = false;
  }
  if (ok) ok = RsaPssSignCore(digest, hLen, key, msg, msgLen, salt.p, s, sigOut);
  salt.Release();
  return ok;
}

bool RsaPssVerify(PssDigestFn digest, int hLen, const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig,
                  int sigLen, int saltLen) {
  if (!sig || sigLen <= 0 || (!msg && msgLen > 0) || msgLen < 0) return false;
  if (!digest || hLen <= 0 || hLen > 64) return false;
  KeyView v;
  if (!CheckKey(key, false, &v)) return false;
  const int k = v.k;
  if (sigLen != k) return false;
  const int modBits = VBigNum::BitLength(&key->modulus);
  if (modBits <= 1) return false;
  const int emLen = (modBits + 6) / 8;
  if (emLen < hLen + 2) return false;
  if (saltLen == kPssSaltHashLen) {
    if (hLen > emLen - hLen - 2) return false;
  } else if (saltLen != kPssSaltAuto) {
    if (saltLen < 0 || saltLen > emLen - hLen - 2) return false;
  }
  if (!CtLessBE(sig, v.n, k)) return false;
  uint8_t stack[kPssBlockStack];
  WorkBuffer work;
  if (!work.Take(stack, sizeof(stack), (size_t)k)) return false;
  bool ok = MontModExpPublic(sig, (uint32_t)k, v.x, (uint32_t)v.xLen, v.n, (uint32_t)k, work.p);
  const int off = k - emLen;
  for (int i = 0; ok && i < off; i++) ok = work.p[i] == 0;
  uint8_t hash[64];
  velmo::memset(hash, 0, sizeof(hash));
  if (ok) {
    digest(msg, msgLen, hash, hLen);
    ok = EmsaPssVerify(digest, hLen, hash, work.p + off, emLen, modBits - 1, saltLen);
  }
  SecureZero(hash, sizeof(hash));
  work.Release();
  return ok;
}

bool RsaPssSha256Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut, int saltLen) {
  return RsaPssSign(PssSha256Hash, 32, key, msg, msgLen, sigOut, saltLen);
}
bool RsaPssSha384Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut, int saltLen) {
  return RsaPssSign(PssSha384Hash, 48, key, msg, msgLen, sigOut, saltLen);
}
bool RsaPssSha512Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut, int saltLen) {
  return RsaPssSign(PssSha512Hash, 64, key, msg, msgLen, sigOut, saltLen);
}
bool RsaPssSha256Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen,
                        int saltLen) {
  return RsaPssVerify(PssSha256Hash, 32, key, msg, msgLen, sig, sigLen, saltLen);
}
bool RsaPssSha384Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen,
                        int saltLen) {
  return RsaPssVerify(PssSha384Hash, 48, key, msg, msgLen, sig, sigLen, saltLen);
}
bool RsaPssSha512Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen,
                        int saltLen) {
  return RsaPssVerify(PssSha512Hash, 64, key, msg, msgLen, sig, sigLen, saltLen);
}

}  // namespace velmo
