// The client-chain inputs on arbitrary bytes: SplitDerCertificates hands out
// whole elements inside the input, ChainClientCertificates returns the same
// bytes in some order, and AddTrustAnchor takes or refuses anything without
// overrunning (PEM text, DER certificates, raw Ed25519 key scans).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "VTlsClient.h"
#include "VTlsClientKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  const int n = static_cast<int>(size);
  const uint8_t* ptrs[16];
  int lens[16];
  int count = velmo::SplitDerCertificates(data, n, ptrs, lens, 16);
  if (count > 16) __builtin_trap();
  int total = 0;
  for (int i = 0; i < count; i++) {
    if (lens[i] < 2 || ptrs[i] != data + total || ptrs[i][0] != 0x30) __builtin_trap();
    total += lens[i];
  }
  if (count > 0 && total != n) __builtin_trap();
  velmo::VBytes chain;
  velmo::VTlsClientKey key;
  if (velmo::ChainClientCertificates(data, n, &key, &chain)) {
    if (count < 1 || chain.Size() != size) __builtin_trap();
  }
  key.keyKind = velmo::VTlsClientKey::Kind_P256;
  (void)velmo::ChainClientCertificates(data, n, &key, &chain);
  velmo::VTlsClient client(nullptr);
  (void)client.AddTrustAnchor(data, n);
  if (client.rawAnchorCount < 0 || client.rawAnchorCount > 1) __builtin_trap();
  return 0;
}
