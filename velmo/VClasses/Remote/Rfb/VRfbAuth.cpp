#include "VRfbAuth.h"

#include "VAes.h"
#include "VCryptoCore.h"
#include "VDes.h"
#include "VDiffieHellman.h"
#include "VHash.h"
#include "VRfbMessages.h"
#include "VRuntime.h"

namespace velmo {

namespace {

uint8_t ReverseBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r |= uint8_t(0x80u >> i);
  return r;
}

// The AES key of type 30: MD5 of the shared secret as exactly L bytes. The
// secret is wiped; false unless a 16-byte key results.
bool ArdAesKey(VBytes& secret, int keyLength, uint8_t* aesKey) {
  VBytes k = BytesFixedWidth(secret, keyLength);
  secret.Wipe();
  secret.Clear();
  bool ok = k.Size() == uint32_t(keyLength);
  VBytes digest;
  if (ok) digest = Md5DigestBytes(k);
  k.Wipe();
  k.Clear();
  ok = ok && digest.Size() == 16;
  if (ok) memcpy(aesKey, digest.Data(), 16);
  digest.Wipe();
  digest.Clear();
  return ok;
}

}  // namespace

bool RfbVncAuthResponse(const uint8_t* challenge, const VString& password, uint8_t* response) {
  if (!challenge || !response) return false;
  uint8_t key[8];
  int n = password.Length();
  for (int i = 0; i < 8; ++i)
    key[i] = ReverseBits(i < n ? uint8_t(password.Data()[i]) : uint8_t(0));
  uint8_t iv[8];
  memset(iv, 0, 8);
  DesCbcEncrypt(challenge, 8, response, iv, key);
  memset(iv, 0, 8);
  DesCbcEncrypt(challenge + 8, 8, response + 8, iv, key);
  SecureZero(key, sizeof key);
  SecureZero(iv, sizeof iv);
  return true;
}

bool RfbArdClientResponse(uint16_t generator, const uint8_t* prime, int keyLength,
                          const uint8_t* serverPublicKey, const VString& userName,
                          const VString& password, uint8_t* encryptedCredentials,
                          VBytes& clientPublicKey) {
  clientPublicKey.Clear();
  int L = uint16_t(keyLength);
  if (!prime || !serverPublicKey || !encryptedCredentials || L < 16 || L > 1024) return false;
  if (generator == 0 || generator == 1) return false;
  VBytes p(prime, uint32_t(L));
  uint8_t gb[2] = {uint8_t(generator >> 8), uint8_t(generator)};
  VBytes g(gb, 2);
  int xLen = L < 64 ? L : 64;
  VBytes x{uint32_t(xLen)};
  if (x.Size() != uint32_t(xLen) || !RandomFill(x.Data(), xLen)) {
    x.Wipe();
    return false;
  }
  x.Data()[0] |= 0x80;
  VBytes A = DhPublicValue(p, g, x);
  VBytes Y(serverPublicKey, uint32_t(L));
  VBytes K = DhSharedSecret(p, Y, x);
  x.Wipe();
  x.Clear();
  if (A.Size() == 0 || K.Size() == 0) {
    K.Wipe();
    return false;
  }
  VBytes pub = BytesFixedWidth(A, L);
  uint8_t aesKey[16];
  if (!ArdAesKey(K, L, aesKey) || pub.Size() != uint32_t(L)) {
    SecureZero(aesKey, sizeof aesKey);
    return false;
  }
  uint8_t block[128];
  if (!RandomFill(block, 128)) {
    SecureZero(aesKey, sizeof aesKey);
    return false;
  }
  int un = userName.Length() < 63 ? userName.Length() : 63;
  int pn = password.Length() < 63 ? password.Length() : 63;
  if (un > 0) memcpy(block, userName.Data(), size_t(un));
  block[un] = 0;
  if (pn > 0) memcpy(block + 64, password.Data(), size_t(pn));
  block[64 + pn] = 0;
  for (int i = 0; i < 8; ++i)
    AesEncryptBlock(block + 16 * i, encryptedCredentials + 16 * i, aesKey, 16);
  SecureZero(block, sizeof block);
  SecureZero(aesKey, sizeof aesKey);
  clientPublicKey = static_cast<VBytes&&>(pub);
  return true;
}

bool RfbArdServerDecrypt(const uint8_t* prime, int keyLength, const uint8_t* serverPrivateKey,
                         int privateKeyLength, const uint8_t* encryptedCredentials,
                         const uint8_t* clientPublicKey, VString& userName, VString& password) {
  int L = uint16_t(keyLength);
  if (!prime || !serverPrivateKey || !encryptedCredentials || !clientPublicKey) return false;
  if (privateKeyLength < 1 || privateKeyLength > 1024 || keyLength < 16 || keyLength > 1024)
    return false;
  VBytes p(prime, uint32_t(L));
  VBytes A(clientPublicKey, uint32_t(L));
  VBytes x(serverPrivateKey, uint32_t(privateKeyLength));
  VBytes K = DhSharedSecret(p, A, x);
  x.Wipe();
  x.Clear();
  if (K.Size() == 0) return false;
  uint8_t aesKey[16];
  if (!ArdAesKey(K, L, aesKey)) {
    SecureZero(aesKey, sizeof aesKey);
    return false;
  }
  uint8_t block[128];
  for (int i = 0; i < 8; ++i)
    AesDecryptBlock(encryptedCredentials + 16 * i, block + 16 * i, aesKey, 16);
  block[63] = 0;
  block[127] = 0;
  userName = VString(reinterpret_cast<const char*>(block), int(strlen(reinterpret_cast<const char*>(block))));
  password = VString(reinterpret_cast<const char*>(block + 64),
                     int(strlen(reinterpret_cast<const char*>(block + 64))));
  SecureZero(block, sizeof block);
  SecureZero(aesKey, sizeof aesKey);
  return true;
}

}  // namespace velmo
