// ECDSA signature encodings (the DER ECDSA-Sig-Value of SEC 1 / RFC 5480 and
// the fixed-width r || s) and the deterministic nonce of RFC 6979 with the
// extra input of its section 3.6.
#include "VCryptoCore.h"
#include "VDer.h"
#include "VHmac.h"
#include "VNistCurves.h"
#include "VRuntime.h"

namespace velmo {

// ---------------------------------------------------------------- DER

namespace {

constexpr int kMaxWidth = 124;

// Writes an INTEGER's magnitude (sign byte already dropped) right-aligned
// into width bytes; false when it does not fit. A magnitude of at most 124
// bytes has a one-byte length, so every accepted signature has the short or
// 0x81 SEQUENCE header and short INTEGER headers only.
bool PlaceInteger(VByteView m, uint8_t* out, int width) {
  if (m.size > (size_t)width) return false;
  velmo::memset(out, 0, (size_t)width);
  velmo::memcpy(out + width - m.size, m.data, m.size);
  return true;
}

}  // namespace

bool EcdsaSigFromDer(const uint8_t* der, int derLen, uint8_t* rOut, uint8_t* sOut, int width) {
  if (width < 1 || width > kMaxWidth) return false;
  if (!der || !rOut || !sOut) {
    if (rOut) SecureZero(rOut, (uint64_t)width);
    if (sOut) SecureZero(sOut, (uint64_t)width);
    return false;
  }
  uint8_t r[kMaxWidth], s[kMaxWidth];
  bool ok = false;
  do {
    // ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER } (RFC 5480 §2.2)
    // in DER, with nothing after it.
    VDerReader all(der, derLen > 0 ? (size_t)derLen : 0, VDerRule::Strict);
    VDerReader seq;
    VByteView rv, sv;
    if (!all.ReadElement(kDerSequence, &seq) || !all.AtEnd()) break;
    if (!seq.ReadUnsignedInteger(&rv) || !seq.ReadUnsignedInteger(&sv) || !seq.AtEnd()) break;
    if (!PlaceInteger(rv, r, width) || !PlaceInteger(sv, s, width)) break;
    if (CtIsZero(r, width) || CtIsZero(s, width)) break;
    velmo::memcpy(rOut, r, (size_t)width);
    velmo::memcpy(sOut, s, (size_t)width);
    ok = true;
  } while (false);
  SecureZero(r, sizeof r);
  SecureZero(s, sizeof s);
  if (!ok) {
    SecureZero(rOut, (uint64_t)width);
    SecureZero(sOut, (uint64_t)width);
  }
  return ok;
}

bool EcdsaSigFromDerP256(const uint8_t* der, int derLen, uint8_t out[64]) {
  if (!out) return false;
  if (!der) {
    SecureZero(out, 64);
    return false;
  }
  return EcdsaSigFromDer(der, derLen, out, out + 32, 32);
}

int EcdsaSigToDer(const uint8_t* r, const uint8_t* s, int width, uint8_t* out) {
  if (!r || !s || !out || width < 1 || width > kMaxWidth) return 0;
  uint8_t rc[kMaxWidth], sc[kMaxWidth];
  velmo::memcpy(rc, r, (size_t)width);
  velmo::memcpy(sc, s, (size_t)width);
  int rStart = 0, sStart = 0;
  while (rStart < width && rc[rStart] == 0) rStart++;
  while (sStart < width && sc[sStart] == 0) sStart++;
  int total = 0;
  if (rStart < width && sStart < width) {
    int rLen = width - rStart, sLen = width - sStart;
    int rPad = (rc[rStart] & 0x80) ? 1 : 0, sPad = (sc[sStart] & 0x80) ? 1 : 0;
    int content = rLen + rPad + sLen + sPad + 4;
    if (content <= 255) {
      int pos = DerPutHeader(out, kDerSequence, (uint32_t)content);
      pos += DerPutHeader(out + pos, kDerInteger, (uint32_t)(rLen + rPad));
      if (rPad) out[pos++] = 0;
      velmo::memcpy(out + pos, rc + rStart, (size_t)rLen);
      pos += rLen;
      pos += DerPutHeader(out + pos, kDerInteger, (uint32_t)(sLen + sPad));
      if (sPad) out[pos++] = 0;
      velmo::memcpy(out + pos, sc + sStart, (size_t)sLen);
      pos += sLen;
      total = pos;
    }
  }
  SecureZero(rc, sizeof rc);
  SecureZero(sc, sizeof sc);
  return total;
}

int EcdsaSigToDerP256(const uint8_t in[64], uint8_t out[72]) {
  if (!out) return 0;
  if (!in) {
    SecureZero(out, 72);
    return 0;
  }
  return EcdsaSigToDer(in, in + 32, 32, out);
}

// ---------------------------------------------------------------- RFC 6979

namespace {

constexpr int kMaxOrder = 72;

bool Rfc6979Fail(uint8_t* kOut, int orderLen) {
  if (kOut && orderLen >= 1 && orderLen <= kMaxOrder) SecureZero(kOut, (uint64_t)orderLen);
  return false;
}

struct DrbgInput {
  const uint8_t* q;
  int qlen;
  int orderLen;
  const uint8_t* x;   // int2octets(x), orderLen bytes
  const uint8_t* h1;  // bits2octets(h1), orderLen bytes
  const uint8_t* extra;
  int extraLen;
};

// The two HMAC families differ only in their types; Key::MacShort serves the
// short inputs V and V || 00, Ctx the long update input.
template <typename Key, typename Ctx>
struct Drbg {
  HmacAlg alg;
  int hLen;
  uint8_t K[64], V[64];
  Key key;
  Ctx ctx;
  uint8_t buf[65];

  bool SetKey() { return Key::Init(&key, alg, K, hLen); }

  // K = HMAC(K, V || sep || x || h1 || extra); V = HMAC(K, V).
  bool Update(const DrbgInput& in, uint8_t sep) {
    if (!SetKey()) return false;
    if (!Ctx::InitFromKey(&ctx, &key)) return false;
    Ctx::Update(&ctx, V, hLen);
    Ctx::Update(&ctx, &sep, 1);
    Ctx::Update(&ctx, in.x, in.orderLen);
    Ctx::Update(&ctx, in.h1, in.orderLen);
    if (in.extraLen > 0) Ctx::Update(&ctx, in.extra, in.extraLen);
    Ctx::Final(&ctx, alg, K, hLen);
    if (!SetKey()) return false;
    Key::MacShort(&key, V, hLen, V);
    return true;
  }

  bool Generate(const DrbgInput& in, uint8_t* kOut) {
    velmo::memset(K, 0, sizeof K);
    velmo::memset(V, 0, sizeof V);
    velmo::memset(V, 1, (size_t)hLen);
    bool ok = Update(in, 0) && Update(in, 1);
    bool found = false;
    uint8_t T[kMaxOrder + 64], k[kMaxOrder];
    for (int attempt = 0; ok && !found && attempt < 128; attempt++) {
      if (attempt > 0) {
        velmo::memcpy(buf, V, (size_t)hLen);
        buf[hLen] = 0;
        Key::MacShort(&key, buf, hLen + 1, K);
        if (!SetKey()) {
          ok = false;
          break;
        }
        Key::MacShort(&key, V, hLen, V);
      }
      int tlen = 0;
      while (tlen < in.orderLen) {
        Key::MacShort(&key, V, hLen, V);
        velmo::memcpy(T + tlen, V, (size_t)hLen);
        tlen += hLen;
      }
      Rfc6979Bits2Int(T, in.orderLen, in.qlen, in.orderLen, k);
      uint32_t nonZero = (uint32_t)CtBarrierU32(CtIsZero(k, in.orderLen) ? 0u : 1u);
      uint32_t below = (uint32_t)CtBarrierU32(CtLessBE(k, in.q, in.orderLen) ? 1u : 0u);
      if (nonZero & below) {
        velmo::memcpy(kOut, k, (size_t)in.orderLen);
        found = true;
      }
    }
    SecureZero(T, sizeof T);
    SecureZero(k, sizeof k);
    SecureZero(K, sizeof K);
    SecureZero(V, sizeof V);
    SecureZero(buf, sizeof buf);
    Key::Wipe(&key);
    Ctx::Wipe(&ctx);
    return ok && found;
  }
};

}  // namespace

static bool HmacDrbgSha256Init(const DrbgInput& in, uint8_t* kOut) {
  Drbg<VHmacKey, VHmacContext> d;
  d.alg = HmacAlg_Sha256;
  d.hLen = 32;
  bool ok = d.Generate(in, kOut);
  SecureZero(&d, sizeof d);
  return ok;
}

static bool HmacDrbgSha384Init(HmacAlg alg, int hLen, const DrbgInput& in, uint8_t* kOut) {
  Drbg<VHmac512Key, VHmac512Context> d;
  d.alg = alg;
  d.hLen = hLen;
  bool ok = d.Generate(in, kOut);
  SecureZero(&d, sizeof d);
  return ok;
}

void Rfc6979Bits2Int(const uint8_t* bytes, int length, int qlen, int orderLen, uint8_t* out) {
  if (!out || orderLen < 1 || orderLen > kMaxOrder) return;
  velmo::memset(out, 0, (size_t)orderLen);
  if (!bytes || length <= 0) return;
  int take = length < orderLen ? length : orderLen;
  velmo::memcpy(out + orderLen - take, bytes, (size_t)take);
  int shift = take * 8 - qlen;
  if (shift <= 0) return;
  int byteShift = shift / 8, bitShift = shift % 8;
  for (int i = orderLen - 1; i >= 0; i--) {
    int src = i - byteShift;
    uint32_t v = src >= 0 ? out[src] : 0;
    uint32_t hi = src - 1 >= 0 ? out[src - 1] : 0;
    out[i] = (uint8_t)(bitShift ? ((v >> bitShift) | (hi << (8 - bitShift))) : v);
  }
}

static bool Rfc6979NonceCore(int hashKind, const uint8_t* order, int orderLen, const uint8_t* priv, int privLen,
                             const uint8_t* digest, int digestLen, const uint8_t* extra, int extraLen,
                             uint8_t* kOut) {
  if (!kOut) return false;
  if (!order || !priv || !digest) return Rfc6979Fail(kOut, orderLen);
  if (privLen < 1 || digestLen < 0 || extraLen < 0 || (!extra && extraLen > 0) || hashKind < 0 || hashKind > 2 ||
      orderLen < 1 || orderLen > kMaxOrder)
    return Rfc6979Fail(kOut, orderLen);
  uint8_t q[kMaxOrder], x[kMaxOrder], h1[kMaxOrder], red[kMaxOrder];
  velmo::memcpy(q, order, (size_t)orderLen);
  if (CtIsZero(q, orderLen) || q[0] == 0) {
    SecureZero(q, sizeof q);
    return Rfc6979Fail(kOut, orderLen);
  }
  int qlen = orderLen * 8;
  for (int b = 7; b >= 0 && !((q[0] >> b) & 1); b--) qlen--;
  if (qlen <= 1) {
    SecureZero(q, sizeof q);
    return Rfc6979Fail(kOut, orderLen);
  }
  // x: the last orderLen bytes with only zeros before them, or left-padded.
  bool ok = true;
  if (privLen > orderLen) {
    uint32_t frontZero = (uint32_t)CtBarrierU32(CtIsZero(priv, privLen - orderLen) ? 1u : 0u);
    velmo::memcpy(x, priv + privLen - orderLen, (size_t)orderLen);
    ok = frontZero != 0;
  } else {
    velmo::memset(x, 0, (size_t)orderLen);
    velmo::memcpy(x + orderLen - privLen, priv, (size_t)privLen);
  }
  uint32_t xNonZero = (uint32_t)CtBarrierU32(CtIsZero(x, orderLen) ? 0u : 1u);
  uint32_t xBelow = (uint32_t)CtBarrierU32(CtLessBE(x, q, orderLen) ? 1u : 0u);
  ok = ok && (xNonZero & xBelow);
  if (ok) {
    // bits2octets(h1): bits2int, then one conditional subtraction of q.
    Rfc6979Bits2Int(digest, digestLen, qlen, orderLen, h1);
    int borrow = 0;
    for (int i = orderLen - 1; i >= 0; i--) {
      int d = (int)h1[i] - (int)q[i] - borrow;
      red[i] = (uint8_t)d;
      borrow = (d >> 8) & 1;
    }
    uint32_t noBorrow = (uint32_t)CtBarrierU32((uint32_t)(borrow ^ 1));
    CtSelectBytes(noBorrow != 0, red, h1, h1, orderLen);
    DrbgInput in{q, qlen, orderLen, x, h1, extra, extraLen};
    if (hashKind == 0)
      ok = HmacDrbgSha256Init(in, kOut);
    else if (hashKind == 1)
      ok = HmacDrbgSha384Init(HmacAlg_Sha384, 48, in, kOut);
    else
      ok = HmacDrbgSha384Init(HmacAlg_Sha512, 64, in, kOut);
  }
  SecureZero(q, sizeof q);
  SecureZero(x, sizeof x);
  SecureZero(h1, sizeof h1);
  SecureZero(red, sizeof red);
  if (!ok) return Rfc6979Fail(kOut, orderLen);
  return true;
}

bool Rfc6979Nonce(int hashKind, const uint8_t* order, int orderLen, const uint8_t* priv, int privLen,
                  const uint8_t* digest, int digestLen, uint8_t* kOut) {
  return Rfc6979NonceCore(hashKind, order, orderLen, priv, privLen, digest, digestLen, nullptr, 0, kOut);
}

bool Rfc6979NonceExtra(int hashKind, const uint8_t* order, int orderLen, const uint8_t* priv, int privLen,
                       const uint8_t* digest, int digestLen, const uint8_t* extra, int extraLen, uint8_t* kOut) {
  return Rfc6979NonceCore(hashKind, order, orderLen, priv, privLen, digest, digestLen, extra, extraLen, kOut);
}

}  // namespace velmo
