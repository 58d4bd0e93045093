// SSH-2 binary packets (RFC 4253 section 6) and their protection after
// NEWKEYS: chacha20-poly1305@openssh.com, aes256-gcm@openssh.com (RFC 5647)
// and aes256-ctr (RFC 4344) with HMAC-SHA-256 (RFC 6668), either
// encrypt-and-MAC (hmac-sha2-256) or encrypt-then-MAC
// (hmac-sha2-256-etm@openssh.com).
//
// Every packet_length a reader accepts lies in 1..kSshMaxPacketLength;
// senders accept payloads of at most kSshMaxPayload bytes. Opening checks
// the tag or MAC before any plaintext is released and leaves the state
// (sequence number, GCM nonce, CTR counter) untouched on every failure.
#pragma once
#include <stdint.h>

#include "VBytes.h"

namespace velmo {

inline constexpr int kSshMaxPacketLength = 35000;
inline constexpr int kSshMaxPayload = 262144;

enum SshCipherKind : uint32_t {
  SshCipher_None = 0,
  SshCipher_ChaCha20Poly1305 = 1,
  SshCipher_Aes256Gcm = 2,
  SshCipher_Aes256Ctr = 3,
};

enum SshMacKind : uint32_t {
  SshMac_None = 0,
  SshMac_HmacSha256 = 1,
  SshMac_HmacSha256Etm = 2,
};

// Wire name -> id (exact, case-sensitive); 0 for anything else or null.
uint32_t SshCipherId(const char* name);
uint32_t SshMacId(const char* name);
// Sizes by id; 0 for unknown ids.
int SshCipherKeySize(uint32_t cipherId);
int SshCipherIvSize(uint32_t cipherId);
int SshMacKeySize(uint32_t macId);
bool SshCipherNeedsMac(uint32_t cipherId);

// Unprotected framing: block raised to 8, at most 64; 4..block+3 bytes of
// padding, all equal to paddingByte. Empty on failure.
VBytes SshFramePlainPacket(const uint8_t* payload, int length, int block, uint8_t paddingByte);
VBytes SshFramePlainPacket(const VBytes& payload, int block, uint8_t paddingByte);
// Unframes one unprotected packet at the start of packet[0..length); bytes
// beyond it are ignored. Returns the payload length or -1.
[[nodiscard]] int SshUnframePlainPacketInto(const uint8_t* packet, int length, uint8_t* out, int capacity);
// The same into a new array; *ok tells success (an empty payload succeeds).
[[nodiscard]] VBytes SshUnframePlainPacket(const VBytes& packet, bool* ok);

// AES-256-CTR keystream XOR with a 128-bit big-endian counter advanced in
// place once per 16 bytes (or part). Nothing for len <= 0, null arguments
// or a partial overlap of in and out (in == out is allowed).
void SshAesCtrCrypt(const uint8_t key[32], uint8_t counter[16], const uint8_t* in, int len, uint8_t* out);

// One direction's protection state.
class VSshPacketCipher {
 public:
  VSshPacketCipher();
  ~VSshPacketCipher();
  VSshPacketCipher(const VSshPacketCipher&) = delete;
  VSshPacketCipher& operator=(const VSshPacketCipher&) = delete;

  void Wipe();
  // Installs fresh keys (see the .cpp for the argument rules).
  [[nodiscard]] bool Install(uint32_t cipher, const uint8_t* keyBytes, int keyLength, const uint8_t* iv, int ivLength,
               uint32_t startSequence, uint32_t mac, const uint8_t* macKeyBytes, int macKeyLength);
  // One protected packet for payload; empty on failure (state unchanged).
  VBytes Seal(const uint8_t* payload, int length, uint8_t paddingByte);
  // The same for a payload given in count pieces, copied once into the
  // packet (no joined copy of the payload is made first).
  VBytes SealParts(const uint8_t* const* parts, const int* lengths, int count, uint8_t paddingByte);
  // The same sealed into out (capacity bytes, at least SealedSize of the
  // payload length); the packet's size, or -1.
  [[nodiscard]] int SealPartsInto(const uint8_t* const* parts, const int* lengths, int count, uint8_t paddingByte, uint8_t* out,
                    int capacity);
  // Bytes of the sealed packet for a payload of this length, or -1.
  int SealedSize(int payloadLength) const;
  // Opens exactly one packet of n bytes; the payload goes to out. Returns
  // the payload length or -1; only success advances the state.
  [[nodiscard]] int Open(const uint8_t* packet, int n, uint8_t* out, int capacity);
  // packet_length from the first LengthBlockSize() bytes, in 1..35000, or -1.
  [[nodiscard]] int DecryptLength(const uint8_t* first, int count) const;

  int LengthBlockSize() const;
  int TagSize() const;
  uint32_t GetSequence() const { return sequence; }
  bool Installed() const { return cipherId != SshCipher_None; }
  // Adds one to nonce bytes 4..11 as a 64-bit big-endian counter (RFC 5647
  // section 7.1); bytes 0..3 are fixed.
  void NextGcmNonce();

  uint32_t cipherId;
  uint32_t macId;
  uint8_t key[64];
  uint8_t macKey[32];
  uint8_t gcmNonce[12];
  uint8_t ctrBlock[16];
  uint32_t sequence;
};

}  // namespace velmo
