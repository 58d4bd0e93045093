// Network Level Authentication for the RDP client: CredSSP (MS-CSSP) carrying
// NTLMv2 (MS-NLMP) in DER TSRequest messages over the TLS channel, bound to
// the TLS server's public key, then the password credentials sealed under the
// NTLM session. Initiator only, password credentials only.
//
// Everything that held a password, a key, the client challenge, the client
// nonce or the NTLM context is wiped before release, on every path.
// Texts are UTF-8 in and UTF-16LE on the wire, without terminator.
#pragma once
#include <stdint.h>

#include "VBytes.h"

namespace velmo {

class VRdpClient;

// RC4 keystream state: 256 state bytes, then the indices i and j.
struct Rc4State {
  uint8_t s[256];
  uint8_t i;
  uint8_t j;
};
void Rc4Init(Rc4State* state, const uint8_t* key, int keyLen);
// XORs len bytes with the keystream; input and output may be the same.
void Rc4Crypt(Rc4State* state, const uint8_t* input, uint8_t* output, int len);

// The NTLM security context after AUTHENTICATE (MS-NLMP 3.4.4 and 3.4.5).
struct NtlmContext {
  uint8_t exportedSessionKey[16];
  uint8_t clientSigningKey[16];
  uint8_t serverSigningKey[16];
  uint8_t clientSealingKey[16];
  uint8_t serverSealingKey[16];
  Rc4State clientSealState;
  Rc4State serverSealState;
  uint32_t clientSeqNum;
  uint32_t serverSeqNum;
};
// Derives the four keys and both RC4 states from an exported session key,
// sequence numbers 0.
void NtlmInitContext(NtlmContext* ctx, const uint8_t exportedSessionKey[16]);

// The 40-byte NEGOTIATE message.
void NtlmBuildNegotiate(VBytes& out);

// NTOWFv2 (MS-NLMP 3.3.2): HMAC-MD5 under MD4 of the UTF-16LE password, over
// the upper-cased UTF-16LE user followed by the UTF-16LE domain.
void NtlmResponseKeyV2(const char* password, const char* user, const char* domain, uint8_t out[16]);
// NTProofStr: HMAC-MD5 (responseKey, serverChallenge || blob).
void NtlmProofStr(const uint8_t responseKey[16], const uint8_t serverChallenge[8], const uint8_t* blob, int blobLen,
                  uint8_t out[16]);
// LMv2 response: HMAC-MD5 (responseKey, serverChallenge || clientChallenge) || clientChallenge.
void NtlmLmV2Response(const uint8_t responseKey[16], const uint8_t serverChallenge[8],
                      const uint8_t clientChallenge[8], uint8_t out[24]);

// Null for a CHALLENGE (MS-NLMP 2.2.1.2) whose fields hold, else the
// English sentence of the rule it breaks: the signature and type, the
// TargetName and TargetInfo fields inside the message (64-bit sums, so an
// offset cannot wrap into it), every AV pair inside TargetInfo and the list
// ended by MsvAvEOL.
const char* NtlmChallengeFault(const uint8_t* challenge, int challengeLen);

// The AUTHENTICATE message for a CHALLENGE, with MIC, and the context. False
// when the CHALLENGE is unusable (short, wrong signature or type) or the
// message would not fit its 16-bit fields. An empty workstation is "TAVRIX".
[[nodiscard]] bool NtlmBuildAuthenticate(const char* domain, const char* user, const char* password,
                                         const char* workstation, const char* servicePrincipalName,
                                         const uint8_t* negotiate, int negotiateLen, const uint8_t* challenge,
                                         int challengeLen, const uint8_t clientChallenge[8],
                                         const uint8_t exportedSessionKey[16], VBytes& authenticate, NtlmContext* ctx);
// The same with the blob time used when the server sent no MsvAvTimestamp.
[[nodiscard]] bool NtlmBuildAuthenticateAt(const char* domain, const char* user, const char* password,
                                           const char* workstation, const char* servicePrincipalName,
                                           const uint8_t* negotiate, int negotiateLen, const uint8_t* challenge,
                                           int challengeLen, const uint8_t clientChallenge[8],
                                           const uint8_t exportedSessionKey[16], uint64_t fileTime,
                                           VBytes& authenticate, NtlmContext* ctx);

// MD5 (key || magic with its NUL); 16 zero bytes for missing arguments.
void NtlmDeriveKeys(const uint8_t exportedSessionKey[16], const char* magic, uint8_t out[16]);
// Signature (version 1, sealed checksum, sequence) followed by the sealed
// message; the client sequence number counts up.
void NtlmSeal(NtlmContext* ctx, const uint8_t* message, int len, VBytes& out);
// True when the signature checks; the plaintext goes to out (wiped and
// emptied on a mismatch). The server sequence number counts up either way.
[[nodiscard]] bool NtlmUnseal(NtlmContext* ctx, const uint8_t* sealed, int len, VBytes& out);

// --- CredSSP ------------------------------------------------------------------

enum CredSspDirection { CredSsp_ClientToServer = 0, CredSsp_ServerToClient = 1 };

// A DER TSRequest; a field is present only when given with a positive length.
void CredSspBuildTsRequest(uint32_t version, const uint8_t* negoToken, int negoTokenLen, const uint8_t* authInfo,
                           int authInfoLen, const uint8_t* pubKeyAuth, int pubKeyAuthLen, const uint8_t* clientNonce,
                           int clientNonceLen, VBytes& out);
// Reads version (2 when absent), the first negoToken, pubKeyAuth and
// errorCode (0 when absent); any output may be null.
[[nodiscard]] bool CredSspParseTsRequest(const uint8_t* der, int len, uint32_t* version, VBytes* negoToken,
                                         VBytes* pubKeyAuth, uint32_t* errorCode);
// One whole DER element (content at most 0x20000 bytes) from the channel.
[[nodiscard]] bool RdpReadTsRequest(VRdpClient& channel, VBytes& out, int timeoutMs);
// TSCredentials with TSPasswordCreds (credType 1).
void CredSspBuildTsCredentials(const char* domain, const char* user, const char* password, VBytes& out);
// SHA-256 of the direction's magic text with its NUL, the nonce and the key.
void CredSspBindingHash(const uint8_t* publicKey, int len, const uint8_t clientNonce[32], CredSspDirection direction,
                        uint8_t out[32]);
// The subjectPublicKey BIT STRING contents after the unused-bits byte; the
// pointer goes into cert.
[[nodiscard]] bool X509ExtractSubjectPublicKey(const uint8_t* cert, int len, const uint8_t** key, int* keyLen);

}  // namespace velmo
