// SSH packet opening on hostile bytes: the first byte picks the protection
// (none, chacha20-poly1305, aes256-gcm, aes256-ctr with either MAC order)
// under fixed keys; the rest is one received packet. Nothing may crash, a
// refused packet must leave the state unchanged, and an accepted one must
// respect the length rules. A payload sealed from the same bytes must open.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "VSshPacket.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  const uint8_t mode = data[0] % 5;
  const uint8_t* in = data + 1;
  const int n = int(size - 1);
  std::vector<uint8_t> out(n > 0 ? size_t(n) : 1);
  if (mode == 0) {
    const int got = SshUnframePlainPacketInto(in, n, out.data(), int(out.size()));
    if (got > n) abort();
    return 0;
  }
  uint8_t key[64], iv[16], mac[32];
  for (int i = 0; i < 64; ++i) key[i] = uint8_t(i * 7 + 1);
  for (int i = 0; i < 16; ++i) iv[i] = uint8_t(0xF0 + i);
  for (int i = 0; i < 32; ++i) mac[i] = uint8_t(i);
  const uint32_t cipher = mode == 1 ? 1 : mode == 2 ? 2 : 3;
  const uint32_t macId = mode == 3 ? 1 : mode == 4 ? 2 : 0;
  VSshPacketCipher c, sealer;
  // Fixed keys of the right sizes: an install that fails is a fault.
  if (!c.Install(cipher, key, SshCipherKeySize(cipher), iv, SshCipherIvSize(cipher), 3, macId, mac, macId ? 32 : 0) ||
      !sealer.Install(cipher, key, SshCipherKeySize(cipher), iv, SshCipherIvSize(cipher), 3, macId, mac, macId ? 32 : 0))
    abort();
  const int length = c.DecryptLength(in, n);
  if (length != -1 && (length < 1 || length > kSshMaxPacketLength)) abort();
  uint8_t nonce[12], ctr[16];
  memcpy(nonce, c.gcmNonce, 12);
  memcpy(ctr, c.ctrBlock, 16);
  const int got = c.Open(in, n, out.data(), int(out.size()));
  if (got < 0) {
    if (c.GetSequence() != 3 || memcmp(nonce, c.gcmNonce, 12) || memcmp(ctr, c.ctrBlock, 16)) abort();
  } else if (got > n || c.GetSequence() != 4) {
    abort();
  }
  // Round trip of the input as a payload.
  VBytes sealed = sealer.Seal(in, n > 32768 ? 32768 : n, data[0]);
  VSshPacketCipher opener;
  if (!opener.Install(cipher, key, SshCipherKeySize(cipher), iv, SshCipherIvSize(cipher), 3, macId, mac, macId ? 32 : 0))
    abort();
  std::vector<uint8_t> back(32769);
  const int m = opener.Open(sealed.Data(), int(sealed.Size()), back.data(), int(back.size()));
  if (m != (n > 32768 ? 32768 : n) || (m > 0 && memcmp(back.data(), in, size_t(m)))) abort();
  return 0;
}
