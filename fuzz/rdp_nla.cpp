// The NLA parsers on hostile bytes: TSRequest parsing, one TSRequest read
// from a byte-source channel (content cap 0x20000), AUTHENTICATE built from
// a fuzzed CHALLENGE, unsealing, and the public key of a certificate. Every
// output stays inside its input or its stated size.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "RdpFuzzChannel.h"
#include "VRdpClient.h"
#include "VRdpNla.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int n = int(size);
  uint32_t version = 0, error = 0;
  velmo::VBytes token, pubKeyAuth;
  if (velmo::CredSspParseTsRequest(data, n, &version, &token, &pubKeyAuth, &error) &&
      (token.Size() > size || pubKeyAuth.Size() > size))
    abort();

  {
    velmo::VRdpClient client;
    int peer = -1;
    if (rdpfuzz::Feed(client, data, size, &peer)) {
      velmo::VBytes element;
      if (velmo::RdpReadTsRequest(client, element, 0) && (element.Size() > size || element.Size() > 0x20006))
        abort();
      client.Close();
      close(peer);
    }
  }

  static const uint8_t kChallenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static const uint8_t kKey[16] = {9};
  velmo::VBytes negotiate, auth;
  velmo::NtlmBuildNegotiate(negotiate);
  velmo::NtlmContext ctx;
  if (velmo::NtlmBuildAuthenticate("DOMAIN", "user", "pass", "", "TERMSRV/localhost", negotiate.Data(),
                                   int(negotiate.Size()), data, n, kChallenge, kKey, auth, &ctx)) {
    if (auth.Size() < 88 + 24 + 16) abort();
  } else if (auth.Size() != 0) {
    abort();
  }

  velmo::NtlmInitContext(&ctx, kKey);
  velmo::VBytes plain;
  const uint32_t seq = ctx.serverSeqNum;
  const bool ok = velmo::NtlmUnseal(&ctx, data, n, plain);
  if (ok && plain.Size() != size - 16) abort();
  if (!ok && plain.Size() != 0) abort();
  if (size >= 16 && data[0] == 1 && data[1] == 0 && data[2] == 0 && data[3] == 0 && ctx.serverSeqNum != seq + 1)
    abort();

  const uint8_t* key = nullptr;
  int keyLen = 0;
  if (velmo::X509ExtractSubjectPublicKey(data, n, &key, &keyLen) &&
      (keyLen < 1 || key < data || key + keyLen > data + size))
    abort();
  return 0;
}
