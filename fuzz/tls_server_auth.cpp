// The server-authentication walks of the TLS client on arbitrary bytes: the
// TLS 1.3 certificate_list walk and its stapled OCSP response, the TLS 1.2
// certificate list split, and the order check of the encrypted server
// flight. Every pointer handed out lies inside the input and every count
// agrees with what was collected.
#include <stddef.h>
#include <stdint.h>

#include "VTlsClient.h"

namespace {

const uint8_t* gData;
size_t gSize;

void Inside(const uint8_t* p, int n) {
  if (n < 0 || (n > 0 && (p < gData || p + n > gData + gSize))) __builtin_trap();
}

bool Collect(const uint8_t* cert, int len, void* user) {
  Inside(cert, len);
  int* count = static_cast<int*>(user);
  if (len < 1) __builtin_trap();
  return ++*count < 20;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  gData = data;
  gSize = size;
  const int n = static_cast<int>(size);
  int count = 0;
  (void)velmo::CertificateListWalk(data, n, Collect, &count);
  (void)velmo::CertificateListWalk(data, n, nullptr, nullptr);

  const uint8_t *resp = nullptr, *issuer = nullptr;
  int respLen = 0, issuerLen = 0;
  if (velmo::FindStapledOcspResponse(data, n, &resp, &respLen, &issuer, &issuerLen)) {
    if (resp) Inside(resp, respLen);
    if (issuer) Inside(issuer, issuerLen);
  } else if (resp || issuer) {
    // A malformed list may have found a response before failing; the
    // pointers must still lie inside.
    if (resp) Inside(resp, respLen);
    if (issuer) Inside(issuer, issuerLen);
  }

  const uint8_t* ptrs[16];
  int lens[16];
  int k = velmo::SplitTls12CertificateList(data, n, ptrs, lens, 16);
  if (k > 16 || k == 0 || k < -1) __builtin_trap();
  int total = 0;
  for (int i = 0; i < k; i++) {
    Inside(ptrs[i], lens[i]);
    if (lens[i] < 1) __builtin_trap();
    total += lens[i] + 3;
  }
  if (k > 0 && total + 3 != n) __builtin_trap();

  static const int kHashLens[2] = {32, 48};
  for (int hashLen : kHashLens) {
    const uint8_t* msgs[5];
    int msgLens[5];
    int end = -1;
    if (velmo::Tls13SplitServerFlight(data, n, hashLen, msgs, msgLens, &end)) {
      if (!msgs[0] || !msgs[4] || msgLens[4] != hashLen + 4 || end < 4 || end > n) __builtin_trap();
      if ((msgs[2] != nullptr) != (msgs[3] != nullptr)) __builtin_trap();
      for (int i = 0; i < 5; i++)
        if (msgs[i]) Inside(msgs[i], msgLens[i]);
    }
  }
  return 0;
}
