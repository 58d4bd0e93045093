#include "VSshKex.h"

#include <string.h>

#include "VCryptoCore.h"
#include "VHash.h"

namespace velmo {

namespace {

void PutString(VByteWriter& w, const void* data, uint32_t n) {
  w.PutU32Be(n);
  if (n) w.Put(data, n);
}

void HashString(VSha256Context& ctx, const void* data, uint32_t n) {
  uint8_t len[4];
  StoreU32Be(len, n);
  ctx.Update(len, 4);
  if (n) ctx.Update(data, int(n));
}

// mpint of 32 unsigned big-endian bytes into out (at most 37 bytes); returns
// the byte count.
int MpintOf32(const uint8_t k[32], uint8_t out[37]) {
  int start = 0;
  while (start < 32 && k[start] == 0) ++start;
  const int n = 32 - start;
  const int pad = n > 0 && (k[start] & 0x80) ? 1 : 0;
  StoreU32Be(out, uint32_t(n + pad));
  if (pad) out[4] = 0;
  if (n) memcpy(out + 4 + pad, k + start, size_t(n));
  return 4 + pad + n;
}

}  // namespace

void VSshKexInitLists::SetDefaults() {
  kex = "curve25519-sha256,curve25519-sha256@libssh.org";
  hostKey = "ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256";
  encryptionCs = "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr";
  encryptionSc = encryptionCs;
  macCs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-256";
  macSc = macCs;
  compressionCs = "none";
  compressionSc = "none";
  languagesCs = "";
  languagesSc = "";
  firstKexPacketFollows = 0;
}

VString* VSshKexInitLists::List(int index) {
  VString* lists[10] = {&kex,   &hostKey, &encryptionCs,  &encryptionSc,  &macCs,
                        &macSc, &compressionCs, &compressionSc, &languagesCs, &languagesSc};
  return index >= 0 && index < 10 ? lists[index] : nullptr;
}

const VString* VSshKexInitLists::List(int index) const { return const_cast<VSshKexInitLists*>(this)->List(index); }

void SshDerivedKeys::Wipe() {
  SecureZero(slot, sizeof slot);
  ivLength = keyLength = macKeyLength = 0;
}

const char* SshClientIdent() { return "SSH-2.0-Velmo_1.0"; }

VString SshParseIdentLine(const VString& line) {
  int n = line.Length();
  const char* s = line.Data();
  while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
  if ((n >= 8 && memcmp(s, "SSH-2.0-", 8) == 0) || (n >= 9 && memcmp(s, "SSH-1.99-", 9) == 0))
    return VString(s, n);
  return VString();
}

VBytes SshBuildKexInit(const uint8_t cookie[16], const VSshKexInitLists& lists) {
  if (!cookie) return VBytes();
  VByteWriter w;
  w.PutByte(20);
  w.Put(cookie, 16);
  for (int i = 0; i < 10; ++i) {
    const VString* l = lists.List(i);
    PutString(w, l->Data(), uint32_t(l->Length()));
  }
  w.PutByte(lists.firstKexPacketFollows ? 1 : 0);
  w.PutU32Be(0);
  if (w.HasError()) return VBytes();
  return w.Take();
}

bool SshParseKexInit(const uint8_t* payload, int length, VSshKexInitLists* lists, uint8_t cookie[16]) {
  if (!payload || length < 17 || !lists) return false;
  VByteReader r(payload, size_t(length));
  if (r.U8() != 20) return false;
  uint8_t c[16];
  if (!r.CopyTo(c, 16)) return false;
  VSshKexInitLists parsed;
  for (int i = 0; i < 10; ++i) {
    const uint32_t n = r.U32Be();
    const VByteView v = r.Bytes(n);
    if (r.Failed()) return false;
    *parsed.List(i) = VString(reinterpret_cast<const char*>(v.data), int(v.size));
  }
  parsed.firstKexPacketFollows = r.AtEnd() ? 0 : r.U8();
  for (int i = 0; i < 10; ++i) lists->List(i)->Swap(*parsed.List(i));
  lists->firstKexPacketFollows = parsed.firstKexPacketFollows;
  if (cookie) memcpy(cookie, c, 16);
  return true;
}

bool SshNameListContains(const VString& list, const char* name) {
  if (!name) return false;
  const int nameLen = int(strlen(name));
  if (nameLen == 0) return false;
  const char* s = list.Data();
  const int n = list.Length();
  int start = 0;
  while (start <= n) {
    int stop = start;
    while (stop < n && s[stop] != ',') ++stop;
    if (stop - start == nameLen && memcmp(s + start, name, size_t(nameLen)) == 0) return true;
    start = stop + 1;
  }
  return false;
}

VString SshNegotiateAlgorithm(const VString& clientList, const VString& serverList) {
  const char* s = clientList.Data();
  const int n = clientList.Length();
  int start = 0;
  while (start < n) {
    int stop = start;
    while (stop < n && s[stop] != ',') ++stop;
    if (stop > start) {
      VString name(s + start, stop - start);
      if (SshNameListContains(serverList, name.Data())) return name;
    }
    start = stop + 1;
  }
  return VString();
}

VBytes SshBuildKexEcdhInit(const uint8_t qc[32]) {
  if (!qc) return VBytes();
  VByteWriter w;
  w.PutByte(30);
  PutString(w, qc, 32);
  if (w.HasError()) return VBytes();
  return w.Take();
}

bool SshParseKexEcdhReply(const uint8_t* payload, int length, VBytes* hostKeyBlob, uint8_t qs[32],
                          VBytes* signatureBlob) {
  if (!payload || length <= 0 || !hostKeyBlob || !qs || !signatureBlob) return false;
  VByteReader r(payload, size_t(length));
  if (r.U8() != 31) return false;
  const VByteView ks = r.Bytes(r.U32Be());
  const VByteView q = r.Bytes(r.U32Be());
  const VByteView sig = r.Bytes(r.U32Be());
  if (r.Failed() || q.size != 32 || ks.size == 0 || sig.size == 0) return false;
  *hostKeyBlob = VBytes(ks.data, uint32_t(ks.size));
  *signatureBlob = VBytes(sig.data, uint32_t(sig.size));
  memcpy(qs, q.data, 32);
  return true;
}

void SshExchangeHash(const VString& vc, const VString& vs, const VBytes& ic, const VBytes& is, const VBytes& ks,
                     const uint8_t qc[32], const uint8_t qs[32], const uint8_t k[32], uint8_t h[32]) {
  VSha256Context ctx;
  ctx.Init();
  HashString(ctx, vc.Data(), uint32_t(vc.Length()));
  HashString(ctx, vs.Data(), uint32_t(vs.Length()));
  HashString(ctx, ic.Data(), ic.Size());
  HashString(ctx, is.Data(), is.Size());
  HashString(ctx, ks.Data(), ks.Size());
  HashString(ctx, qc, 32);
  HashString(ctx, qs, 32);
  uint8_t mp[37];
  const int n = MpintOf32(k, mp);
  ctx.Update(mp, n);
  ctx.Final();
  memcpy(h, ctx.state, 32);
  SecureZero(mp, sizeof mp);
  ctx.Wipe();
}

VBytes SshEncodeMpint(const uint8_t* bytes, int length) {
  if (length < 0 || (!bytes && length > 0)) return VBytes();
  int start = 0;
  while (start < length && bytes[start] == 0) ++start;
  const int n = length - start;
  const int pad = n > 0 && (bytes[start] & 0x80) ? 1 : 0;
  VBytes out;
  if (!out.Alloc(uint32_t(4 + pad + n))) return VBytes();
  StoreU32Be(out.Data(), uint32_t(n + pad));
  if (pad) out.Data()[4] = 0;
  if (n) memcpy(out.Data() + 4 + pad, bytes + start, size_t(n));
  return out;
}

bool SshReadMpint(VByteReader& r, VBytes* magnitude) {
  VByteReader probe = r;
  const uint32_t n = probe.U32Be();
  const VByteView v = probe.Bytes(n);
  if (probe.Failed()) return false;
  if (n > 0 && (v.data[0] & 0x80)) return false;
  size_t start = 0;
  while (start < v.size && v.data[start] == 0) ++start;
  if (magnitude) *magnitude = start < v.size ? VBytes(v.data + start, uint32_t(v.size - start)) : VBytes();
  r = probe;
  return true;
}

bool SshReadMpintFixed(VByteReader& r, uint8_t* out, int width) {
  if (!out || width <= 0) return false;
  VByteReader probe = r;
  const uint32_t n = probe.U32Be();
  const VByteView v = probe.Bytes(n);
  if (probe.Failed()) return false;
  if (n > 0 && (v.data[0] & 0x80)) return false;
  size_t start = 0;
  while (start < v.size && v.data[start] == 0) ++start;
  const size_t len = v.size - start;
  if (len > size_t(width)) return false;
  memset(out, 0, size_t(width));
  if (len) memcpy(out + (size_t(width) - len), v.data + start, len);
  r = probe;
  return true;
}

bool SshKdf(const uint8_t k[32], const uint8_t h[32], uint8_t letter, const uint8_t sessionId[32], uint8_t* out,
            int length) {
  if (!k || !h || !sessionId || length < 0 || length > 256 || (!out && length > 0)) return false;
  if (length == 0) return true;
  uint8_t mp[37];
  const int mpLen = MpintOf32(k, mp);
  uint8_t produced[256 + 32];
  VSha256Context ctx;
  ctx.Init();
  ctx.Update(mp, mpLen);
  ctx.Update(h, 32);
  ctx.Update(&letter, 1);
  ctx.Update(sessionId, 32);
  ctx.Final();
  memcpy(produced, ctx.state, 32);
  int have = 32;
  while (have < length) {
    ctx.Init();
    ctx.Update(mp, mpLen);
    ctx.Update(h, 32);
    ctx.Update(produced, have);
    ctx.Final();
    memcpy(produced + have, ctx.state, 32);
    have += 32;
  }
  memcpy(out, produced, size_t(length));
  SecureZero(produced, sizeof produced);
  SecureZero(mp, sizeof mp);
  ctx.Wipe();
  return true;
}

bool SshDeriveKeys(const uint8_t k[32], const uint8_t h[32], const uint8_t sessionId[32], int ivLength,
                   int keyLength, int macKeyLength, SshDerivedKeys* out) {
  if (!out || ivLength < 0 || keyLength < 0 || macKeyLength < 0 || ivLength > 64 || keyLength > 64 ||
      macKeyLength > 64)
    return false;
  out->Wipe();
  out->ivLength = ivLength;
  out->keyLength = keyLength;
  out->macKeyLength = macKeyLength;
  const int lengths[6] = {ivLength, ivLength, keyLength, keyLength, macKeyLength, macKeyLength};
  for (int i = 0; i < 6; ++i) {
    if (!SshKdf(k, h, uint8_t('A' + i), sessionId, out->slot[i], lengths[i])) {
      out->Wipe();
      return false;
    }
  }
  return true;
}

}  // namespace velmo
