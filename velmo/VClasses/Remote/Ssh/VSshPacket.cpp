#include "VSshPacket.h"

#include <string.h>

#include "VAes.h"
#include "VAesGcm.h"
#include "VByteReader.h"
#include "VChaCha20.h"
#include "VCryptoCore.h"
#include "VHmac.h"
#include "VPoly1305.h"

namespace velmo {

namespace {

bool StrEq(const char* a, const char* b) { return a && strcmp(a, b) == 0; }

// HMAC-SHA-256(key, u32 seq || a || b) into mac (32 bytes).
void SshMac(const uint8_t* macKey, uint32_t seq, const uint8_t* a, int aLen, const uint8_t* b, int bLen,
            uint8_t* mac) {
  VHmacContext ctx;
  (void)ctx.Init(HmacAlg_Sha256, macKey, 32);  // a known algorithm and key length: it cannot fail
  uint8_t seqBytes[4];
  StoreU32Be(seqBytes, seq);
  ctx.Update(seqBytes, 4);
  if (aLen > 0) ctx.Update(a, aLen);
  if (bLen > 0) ctx.Update(b, bLen);
  ctx.FinalSha256(mac);
  ctx.Wipe();
}

// chacha20-poly1305@openssh.com nonce: the 64-bit big-endian sequence number
// behind a zero high counter word, in the 96-bit-nonce layout.
void ChaChaNonce(uint32_t seq, uint8_t nonce[12]) {
  memset(nonce, 0, 8);
  StoreU32Be(nonce + 8, seq);
}

// Padding for a body whose protected prefix is `offset` bytes before it.
int PaddingFor(int payloadLength, int offset, int block) {
  int padding = block - ((payloadLength + offset) % block);
  if (padding < 4) padding += block;
  return padding;
}

}  // namespace

uint32_t SshCipherId(const char* name) {
  if (StrEq(name, "chacha20-poly1305@openssh.com")) return SshCipher_ChaCha20Poly1305;
  if (StrEq(name, "aes256-gcm@openssh.com")) return SshCipher_Aes256Gcm;
  if (StrEq(name, "aes256-ctr")) return SshCipher_Aes256Ctr;
  return SshCipher_None;
}

uint32_t SshMacId(const char* name) {
  if (StrEq(name, "hmac-sha2-256")) return SshMac_HmacSha256;
  if (StrEq(name, "hmac-sha2-256-etm@openssh.com")) return SshMac_HmacSha256Etm;
  return SshMac_None;
}

int SshCipherKeySize(uint32_t cipherId) {
  switch (cipherId) {
    case SshCipher_ChaCha20Poly1305: return 64;
    case SshCipher_Aes256Gcm:
    case SshCipher_Aes256Ctr: return 32;
    default: return 0;
  }
}

int SshCipherIvSize(uint32_t cipherId) {
  switch (cipherId) {
    case SshCipher_Aes256Gcm: return 12;
    case SshCipher_Aes256Ctr: return 16;
    default: return 0;
  }
}

int SshMacKeySize(uint32_t macId) { return macId == SshMac_HmacSha256 || macId == SshMac_HmacSha256Etm ? 32 : 0; }

bool SshCipherNeedsMac(uint32_t cipherId) { return cipherId == SshCipher_Aes256Ctr; }

// ---- unprotected packets ----------------------------------------------------

VBytes SshFramePlainPacket(const uint8_t* payload, int length, int block, uint8_t paddingByte) {
  if (length < 0 || length > kSshMaxPayload || (!payload && length > 0)) return VBytes();
  if (block < 8) block = 8;
  if (block > 64) return VBytes();
  const int padding = PaddingFor(length, 5, block);
  const int packetLength = length + padding + 1;
  VBytes out;
  if (!out.Alloc(uint32_t(packetLength + 4))) return VBytes();
  uint8_t* p = out.Data();
  StoreU32Be(p, uint32_t(packetLength));
  p[4] = uint8_t(padding);
  if (length > 0) memcpy(p + 5, payload, size_t(length));
  memset(p + 5 + length, paddingByte, size_t(padding));
  return out;
}

VBytes SshFramePlainPacket(const VBytes& payload, int block, uint8_t paddingByte) {
  return SshFramePlainPacket(payload.Data(), int(payload.Size()), block, paddingByte);
}

int SshUnframePlainPacketInto(const uint8_t* packet, int length, uint8_t* out, int capacity) {
  if (!packet || length <= 4) return -1;
  VByteReader r(packet, size_t(length));
  const uint32_t packetLength = r.U32Be();
  if (packetLength < 1 || packetLength > uint32_t(kSshMaxPacketLength)) return -1;
  if (!r.Has(packetLength)) return -1;
  const uint8_t paddingLength = r.U8();
  if (paddingLength < 4 || paddingLength > packetLength - 1) return -1;
  const int payloadLength = int(packetLength) - int(paddingLength) - 1;
  if (payloadLength > capacity || (payloadLength > 0 && !out)) return -1;
  if (payloadLength > 0 && !r.CopyTo(out, uint64_t(payloadLength))) return -1;
  return payloadLength;
}

VBytes SshUnframePlainPacket(const VBytes& packet, bool* ok) {
  if (ok) *ok = false;
  VBytes out;
  const int capacity = int(packet.Size());
  if (capacity <= 4 || !out.Alloc(uint32_t(capacity))) return VBytes();
  const int n = SshUnframePlainPacketInto(packet.Data(), capacity, out.Data(), capacity);
  if (n < 0) return VBytes();
  if (ok) *ok = true;
  if (n == 0) return VBytes();
  out.Truncate(uint32_t(n));
  return out;
}

// ---- AES-256-CTR --------------------------------------------------------------

void SshAesCtrCrypt(const uint8_t key[32], uint8_t counter[16], const uint8_t* in, int len, uint8_t* out) {
  if (len <= 0 || !key || !counter || !in || !out) return;
  if (BuffersPartialOverlap(out, in, uint64_t(len))) return;
  if (CpuHasAesNi()) {
    AesNi256CtrXor(key, counter, in, len, out);
    return;
  }
  VAesContext ctx;
  if (ctx.SetKey(key, 32)) ctx.CtrXor128(counter, in, len, out);
  ctx.Wipe();
}

// ---- VSshPacketCipher ---------------------------------------------------------

VSshPacketCipher::VSshPacketCipher() {
  cipherId = 0;
  macId = 0;
  memset(key, 0, sizeof key);
  memset(macKey, 0, sizeof macKey);
  memset(gcmNonce, 0, sizeof gcmNonce);
  memset(ctrBlock, 0, sizeof ctrBlock);
  sequence = 0;
}

VSshPacketCipher::~VSshPacketCipher() { Wipe(); }

void VSshPacketCipher::Wipe() {
  SecureZero(key, sizeof key);
  SecureZero(macKey, sizeof macKey);
  SecureZero(gcmNonce, sizeof gcmNonce);
  SecureZero(ctrBlock, sizeof ctrBlock);
  cipherId = 0;
  macId = 0;
  sequence = 0;
}

// Fails for a null key, an unknown cipher or a key length other than the
// cipher's; aes256-gcm needs a 12-byte IV; aes256-ctr a 16-byte IV and a
// MAC id with its 32-byte key; chacha20-poly1305 takes no IV and no MAC.
bool VSshPacketCipher::Install(uint32_t cipher, const uint8_t* keyBytes, int keyLength, const uint8_t* iv,
                               int ivLength, uint32_t startSequence, uint32_t mac, const uint8_t* macKeyBytes,
                               int macKeyLength) {
  if (!keyBytes || cipher < 1 || cipher > 3 || keyLength != SshCipherKeySize(cipher)) return false;
  if (cipher == SshCipher_Aes256Gcm && (!iv || ivLength != 12)) return false;
  if (cipher == SshCipher_Aes256Ctr) {
    if (!iv || ivLength != 16 || (mac != SshMac_HmacSha256 && mac != SshMac_HmacSha256Etm) || !macKeyBytes ||
        macKeyLength != 32)
      return false;
  }
  Wipe();
  cipherId = cipher;
  macId = cipher == SshCipher_Aes256Ctr ? mac : 0;
  sequence = startSequence;
  memcpy(key, keyBytes, size_t(keyLength));
  if (cipher == SshCipher_Aes256Gcm) memcpy(gcmNonce, iv, 12);
  if (cipher == SshCipher_Aes256Ctr) {
    memcpy(ctrBlock, iv, 16);
    memcpy(macKey, macKeyBytes, 32);
  }
  return true;
}

int VSshPacketCipher::LengthBlockSize() const {
  return cipherId == SshCipher_Aes256Ctr && macId == SshMac_HmacSha256 ? 16 : 4;
}

int VSshPacketCipher::TagSize() const {
  switch (cipherId) {
    case SshCipher_ChaCha20Poly1305:
    case SshCipher_Aes256Gcm: return 16;
    case SshCipher_Aes256Ctr: return macId != 0 ? 32 : 0;
    default: return 0;
  }
}

void VSshPacketCipher::NextGcmNonce() {
  for (int i = 11; i >= 4; --i) {
    if (++gcmNonce[i] != 0) break;
  }
}

VBytes VSshPacketCipher::Seal(const uint8_t* payload, int length, uint8_t paddingByte) {
  return SealParts(&payload, &length, 1, paddingByte);
}

int VSshPacketCipher::SealedSize(int payloadLength) const {
  if (payloadLength < 0 || payloadLength > kSshMaxPayload || cipherId == 0) return -1;
  const bool encryptAndMac = cipherId == SshCipher_Aes256Ctr && macId == SshMac_HmacSha256;
  const int block = cipherId == SshCipher_ChaCha20Poly1305 ? 8 : 16;
  return 4 + payloadLength + PaddingFor(payloadLength, encryptAndMac ? 5 : 1, block) + 1 + TagSize();
}

VBytes VSshPacketCipher::SealParts(const uint8_t* const* parts, const int* lengths, int count, uint8_t paddingByte) {
  if (!parts || !lengths || count < 0 || cipherId == 0) return VBytes();
  int length = 0;
  for (int i = 0; i < count; ++i) {
    if (lengths[i] < 0 || (!parts[i] && lengths[i] > 0) || lengths[i] > kSshMaxPayload - length) return VBytes();
    length += lengths[i];
  }
  const int size = SealedSize(length);
  VBytes out;
  if (size < 0 || !out.Alloc(uint32_t(size))) return VBytes();
  if (SealPartsInto(parts, lengths, count, paddingByte, out.Data(), size) != size) return VBytes();
  return out;
}

int VSshPacketCipher::SealPartsInto(const uint8_t* const* parts, const int* lengths, int count, uint8_t paddingByte,
                                    uint8_t* p, int capacity) {
  if (!parts || !lengths || count < 0 || cipherId == 0 || !p) return -1;
  int length = 0;
  for (int i = 0; i < count; ++i) {
    if (lengths[i] < 0 || (!parts[i] && lengths[i] > 0) || lengths[i] > kSshMaxPayload - length) return -1;
    length += lengths[i];
  }
  const bool encryptAndMac = cipherId == SshCipher_Aes256Ctr && macId == SshMac_HmacSha256;
  const int block = cipherId == SshCipher_ChaCha20Poly1305 ? 8 : 16;
  const int padding = PaddingFor(length, encryptAndMac ? 5 : 1, block);
  const int packetLength = length + padding + 1;
  const int tag = TagSize();
  if (capacity < 4 + packetLength + tag) return -1;
  StoreU32Be(p, uint32_t(packetLength));
  uint8_t* body = p + 4;
  body[0] = uint8_t(padding);
  uint8_t* at = body + 1;
  for (int i = 0; i < count; ++i) {
    if (lengths[i] > 0) memcpy(at, parts[i], size_t(lengths[i]));
    at += lengths[i];
  }
  memset(body + 1 + length, paddingByte, size_t(padding));
  uint8_t* tagOut = body + packetLength;

  switch (cipherId) {
    case SshCipher_ChaCha20Poly1305: {
      uint8_t nonce[12];
      uint8_t polyKey[64];
      ChaChaNonce(sequence, nonce);
      ChaCha20Xor(key + 32, nonce, 0, p, 4, p);
      memset(polyKey, 0, sizeof polyKey);
      ChaCha20Block(key, nonce, 0, polyKey);
      ChaCha20Xor(key, nonce, 1, body, packetLength, body);
      Poly1305Mac(polyKey, p, 4 + packetLength, tagOut);
      SecureZero(polyKey, sizeof polyKey);
      SecureZero(nonce, sizeof nonce);
      break;
    }
    case SshCipher_Aes256Gcm: {
      uint8_t lengthBytes[4];
      memcpy(lengthBytes, p, 4);
      if (!AesGcm256Seal(key, gcmNonce, lengthBytes, 4, body, packetLength, body, tagOut)) return -1;
      NextGcmNonce();
      break;
    }
    case SshCipher_Aes256Ctr: {
      if (macId == SshMac_HmacSha256Etm) {
        SshAesCtrCrypt(key, ctrBlock, body, packetLength, body);
        SshMac(macKey, sequence, p, 4 + packetLength, nullptr, 0, tagOut);
      } else {
        SshMac(macKey, sequence, p, 4 + packetLength, nullptr, 0, tagOut);
        SshAesCtrCrypt(key, ctrBlock, p, 4 + packetLength, p);
      }
      break;
    }
    default: return -1;
  }
  ++sequence;
  return 4 + packetLength + tag;
}

int VSshPacketCipher::DecryptLength(const uint8_t* first, int count) const {
  if (!first || cipherId == 0 || count < LengthBlockSize()) return -1;
  uint8_t block[16];
  uint32_t length = 0;
  if (cipherId == SshCipher_ChaCha20Poly1305) {
    uint8_t nonce[12];
    ChaChaNonce(sequence, nonce);
    ChaCha20Xor(key + 32, nonce, 0, first, 4, block);
    length = LoadU32Be(block);
  } else if (cipherId == SshCipher_Aes256Ctr && macId == SshMac_HmacSha256) {
    uint8_t counter[16];
    memcpy(counter, ctrBlock, 16);
    SshAesCtrCrypt(key, counter, first, 16, block);
    length = LoadU32Be(block);
    SecureZero(counter, sizeof counter);
  } else {
    length = LoadU32Be(first);
  }
  SecureZero(block, sizeof block);
  if (length < 1 || length > uint32_t(kSshMaxPacketLength)) return -1;
  return int(length);
}

// The body (padding_length, payload, padding) of bodyLength bytes is
// decrypted into out when it fits there, else into a scratch array; the
// payload then moves to out[0].
int VSshPacketCipher::Open(const uint8_t* packet, int n, uint8_t* out, int capacity) {
  const int tag = TagSize();
  if (!packet || cipherId == 0 || tag == 0 || n < 4 + tag) return -1;
  uint32_t length = 0;
  uint8_t firstBlock[16];
  uint8_t counter[16];
  const bool encryptAndMac = cipherId == SshCipher_Aes256Ctr && macId == SshMac_HmacSha256;

  // Length and integrity checks; nothing is decrypted before the tag or MAC
  // verified (encrypt-and-MAC has to decrypt first by its design).
  if (cipherId == SshCipher_ChaCha20Poly1305) {
    uint8_t nonce[12];
    ChaChaNonce(sequence, nonce);
    ChaCha20Xor(key + 32, nonce, 0, packet, 4, firstBlock);
    length = LoadU32Be(firstBlock);
    if (length < 1 || length > uint32_t(kSshMaxPacketLength) || uint64_t(n) != uint64_t(length) + 20) return -1;
    uint8_t polyKey[64];
    memset(polyKey, 0, sizeof polyKey);
    ChaCha20Block(key, nonce, 0, polyKey);
    uint8_t expected[16];
    Poly1305Mac(polyKey, packet, int(length) + 4, expected);
    const bool ok = Poly1305TagEqual(expected, packet + 4 + length, 16);
    SecureZero(polyKey, sizeof polyKey);
    SecureZero(expected, sizeof expected);
    if (!ok) return -1;
  } else if (cipherId == SshCipher_Aes256Gcm) {
    length = LoadU32Be(packet);
    if (length < 1 || length > uint32_t(kSshMaxPacketLength) || uint64_t(n) != uint64_t(length) + 20) return -1;
  } else if (macId == SshMac_HmacSha256Etm) {
    length = LoadU32Be(packet);
    if (length < 1 || length > uint32_t(kSshMaxPacketLength) || length % 16 != 0 ||
        uint64_t(n) != uint64_t(length) + 36)
      return -1;
    uint8_t mac[32];
    SshMac(macKey, sequence, packet, int(length) + 4, nullptr, 0, mac);
    const bool ok = CtMemEqual(mac, packet + 4 + length, 32);
    SecureZero(mac, sizeof mac);
    if (!ok) return -1;
  } else if (encryptAndMac) {
    if ((n - 32) < 16 || (n - 32) % 16 != 0) return -1;
    memcpy(counter, ctrBlock, 16);
    SshAesCtrCrypt(key, counter, packet, 16, firstBlock);
    length = LoadU32Be(firstBlock);
    if (length < 1 || length > uint32_t(kSshMaxPacketLength) || uint64_t(n) != uint64_t(length) + 36) {
      SecureZero(counter, sizeof counter);
      SecureZero(firstBlock, sizeof firstBlock);
      return -1;
    }
  } else {
    return -1;
  }

  const int bodyLength = int(length);
  // Scratch when the body does not fit the caller's buffer.
  VBytes scratch;
  uint8_t* body = out;
  if (!out || capacity < bodyLength) {
    if (!scratch.Alloc(uint32_t(bodyLength))) return -1;
    body = scratch.Data();
  }
  bool ok = true;
  switch (cipherId) {
    case SshCipher_ChaCha20Poly1305: {
      uint8_t nonce[12];
      ChaChaNonce(sequence, nonce);
      ChaCha20Xor(key, nonce, 1, packet + 4, bodyLength, body);
      break;
    }
    case SshCipher_Aes256Gcm:
      ok = AesGcm256Open(key, gcmNonce, packet, 4, packet + 4, bodyLength, packet + 4 + bodyLength, body);
      break;
    default:
      if (macId == SshMac_HmacSha256Etm) {
        memcpy(counter, ctrBlock, 16);
        SshAesCtrCrypt(key, counter, packet + 4, bodyLength, body);
      } else {
        // First block already decrypted; the counter copy stands after it.
        memcpy(body, firstBlock + 4, 12);
        if (bodyLength > 12) SshAesCtrCrypt(key, counter, packet + 16, bodyLength - 12, body + 12);
        uint8_t mac[32];
        SshMac(macKey, sequence, firstBlock, 4, body, bodyLength, mac);
        ok = CtMemEqual(mac, packet + 4 + bodyLength, 32);
        SecureZero(mac, sizeof mac);
      }
      break;
  }
  SecureZero(firstBlock, sizeof firstBlock);
  int payloadLength = -1;
  if (ok) {
    const int paddingLength = body[0];
    payloadLength = bodyLength - paddingLength - 1;
    if (paddingLength < 4 || payloadLength < 0 || payloadLength > capacity || (payloadLength > 0 && !out)) {
      payloadLength = -1;
    } else if (payloadLength > 0) {
      memmove(out, body + 1, size_t(payloadLength));
    }
  }
  // Nothing of a refused packet is left in the caller's buffer; the scratch
  // copy is wiped either way.
  if (payloadLength < 0 || body != out) SecureZero(body, uint64_t(bodyLength));
  if (payloadLength >= 0) {
    if (cipherId == SshCipher_Aes256Ctr) memcpy(ctrBlock, counter, 16);
    if (cipherId == SshCipher_Aes256Gcm) NextGcmNonce();
    ++sequence;
  }
  SecureZero(counter, sizeof counter);
  return payloadLength;
}

}  // namespace velmo
