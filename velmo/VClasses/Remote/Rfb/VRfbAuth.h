// RFB authentication computations: VNC Authentication (security type 2, a
// DES challenge-response) and Apple Remote Desktop (security type 30:
// Diffie-Hellman, MD5 of the shared secret as an AES-128 key, and 128 bytes
// of ECB-encrypted credentials). Pure functions; every buffer that held a
// key, secret or credential is wiped on every path.
#pragma once
#include <stdint.h>
#include "VBytes.h"
#include "VString.h"

namespace velmo {

// 16-byte response to a 16-byte challenge; false only for a missing buffer.
[[nodiscard]] bool RfbVncAuthResponse(const uint8_t* challenge, const VString& password, uint8_t* response);
// Client side of type 30: encrypted credentials (128 bytes) and the client
// public key (exactly keyLength bytes).
[[nodiscard]] bool RfbArdClientResponse(uint16_t generator, const uint8_t* prime, int keyLength,
                          const uint8_t* serverPublicKey, const VString& userName,
                          const VString& password, uint8_t* encryptedCredentials,
                          VBytes& clientPublicKey);
// Server side of type 30: recovers user name and password.
[[nodiscard]] bool RfbArdServerDecrypt(const uint8_t* prime, int keyLength, const uint8_t* serverPrivateKey,
                         int privateKeyLength, const uint8_t* encryptedCredentials,
                         const uint8_t* clientPublicKey, VString& userName, VString& password);

}  // namespace velmo
