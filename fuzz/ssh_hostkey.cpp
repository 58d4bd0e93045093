// SSH host-key parsers on hostile bytes: key and signature blobs through
// verification (the first byte picks the negotiated algorithm and where the
// key blob ends), and known_hosts text against a fixed host and key.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VSshHostKey.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 70000) return 0;
  const uint32_t alg = data[0] % 6;
  const size_t split = size_t(data[1]) * 256 + data[2];
  const uint8_t* rest = data + 3;
  const size_t restLen = size - 3;
  const size_t keyLen = split < restLen ? split : restLen;
  VSshHostKey key;
  (void)SshParseHostKeyBlob(rest, int(keyLen), &key);
  uint32_t sigAlg = 0;
  VBytes sig;
  if (SshParseSignatureBlob(rest + keyLen, int(restLen - keyLen), &sigAlg, &sig) && (sigAlg < 1 || sigAlg > 4))
    abort();
  const uint8_t h[32] = {1, 2, 3};
  (void)SshVerifyHostKeySignature(rest, int(keyLen), h, 32, rest + keyLen, int(restLen - keyLen), alg);
  VString fp = SshHostKeyFingerprint(rest, int(keyLen));

  // known_hosts: the whole input as text, matched against an Ed25519 key.
  static const uint8_t kBlob[] = {0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 32,
                                  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const char* text = reinterpret_cast<const char*>(data);
  (void)SshKnownHostsMatch(text, int(size), "[127.0.0.1]:2222", kBlob, sizeof kBlob);
  (void)SshKnownHostsMatch(text, int(size), "host", kBlob, sizeof kBlob);
  uint32_t type = 0;
  VBytes blob;
  VString comment;
  if (SshParseKnownHostsKey(text, int(size), &type, &blob, &comment) && (type < 1 || type > 3 || comment.Length() > 255))
    abort();
  return 0;
}
