// SSH-2 key exchange pieces as free functions over byte buffers: the
// identification line, KEXINIT (RFC 4253 section 7.1) with the strict
// key-exchange markers, algorithm negotiation, the curve25519-sha256
// messages and exchange hash (RFC 8731), mpint coding (RFC 4251 section 5)
// and key derivation (RFC 4253 section 7.2, SHA-256).
#pragma once
#include <stdint.h>

#include "VByteReader.h"
#include "VBytes.h"
#include "VString.h"

namespace velmo {

// The ten name-lists of a KEXINIT in wire order, then firstKexPacketFollows.
struct VSshKexInitLists {
  VString kex;
  VString hostKey;
  VString encryptionCs;
  VString encryptionSc;
  VString macCs;
  VString macSc;
  VString compressionCs;
  VString compressionSc;
  VString languagesCs;
  VString languagesSc;
  uint8_t firstKexPacketFollows = 0;

  void SetDefaults();
  VString* List(int index);
  const VString* List(int index) const;
};

inline constexpr const char* kSshStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr const char* kSshStrictKexServer = "kex-strict-s-v00@openssh.com";

// Six 64-byte slots in RFC 4253 section 7.2 order (IV c->s, IV s->c, key
// c->s, key s->c, MAC key c->s, MAC key s->c), letters 'A' to 'F'.
struct SshDerivedKeys {
  uint8_t slot[6][64];
  int ivLength;
  int keyLength;
  int macKeyLength;
  void Wipe();
};

// "SSH-2.0-Velmo_1.0" (CR LF is added when it is sent).
const char* SshClientIdent();
// The line without trailing CR/LF when it starts "SSH-2.0-" or "SSH-1.99-"
// (exact case), else empty.
[[nodiscard]] VString SshParseIdentLine(const VString& line);

VBytes SshBuildKexInit(const uint8_t cookie[16], const VSshKexInitLists& lists);
[[nodiscard]] bool SshParseKexInit(const uint8_t* payload, int length, VSshKexInitLists* lists, uint8_t cookie[16]);

// The first name of the client list that the server list holds exactly.
VString SshNegotiateAlgorithm(const VString& clientList, const VString& serverList);
[[nodiscard]] bool SshNameListContains(const VString& list, const char* name);

VBytes SshBuildKexEcdhInit(const uint8_t qc[32]);
[[nodiscard]] bool SshParseKexEcdhReply(const uint8_t* payload, int length, VBytes* hostKeyBlob, uint8_t qs[32],
                          VBytes* signatureBlob);

// SHA-256 over V_C, V_S, I_C, I_S, K_S, Q_C, Q_S as strings and K as mpint.
void SshExchangeHash(const VString& vc, const VString& vs, const VBytes& ic, const VBytes& is, const VBytes& ks,
                     const uint8_t qc[32], const uint8_t qs[32], const uint8_t k[32], uint8_t h[32]);

// mpint of an unsigned big-endian number (leading zeros dropped; 0x00 put
// first when the top bit is set; zero is four zero bytes).
VBytes SshEncodeMpint(const uint8_t* bytes, int length);
// Non-negative mpint -> magnitude without leading zeros (empty for zero).
// The reader advances only on success.
[[nodiscard]] bool SshReadMpint(VByteReader& r, VBytes* magnitude);
// The same right-aligned in width bytes; fails when longer.
[[nodiscard]] bool SshReadMpintFixed(VByteReader& r, uint8_t* out, int width);

// RFC 4253 section 7.2 with SHA-256 and K as the mpint of the 32 raw bytes;
// at most 256 bytes. False for bad arguments.
[[nodiscard]] bool SshKdf(const uint8_t k[32], const uint8_t h[32], uint8_t letter, const uint8_t sessionId[32], uint8_t* out,
            int length);
[[nodiscard]] bool SshDeriveKeys(const uint8_t k[32], const uint8_t h[32], const uint8_t sessionId[32], int ivLength,
                   int keyLength, int macKeyLength, SshDerivedKeys* out);

}  // namespace velmo
