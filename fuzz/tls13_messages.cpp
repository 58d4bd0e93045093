// The TLS 1.3 message parsers on arbitrary bytes: every pointer handed out
// lies inside the input, every count agrees with the bytes, and a copied key
// share never passes the room given.
#include <stddef.h>
#include <stdint.h>

#include "VTls13.h"

namespace {

void Inside(const uint8_t* p, int n, const uint8_t* data, size_t size) {
  if (n < 0 || (n > 0 && (p < data || p + n > data + size))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  const int n = static_cast<int>(size);
  const uint8_t* p = nullptr;
  const uint8_t* q = nullptr;
  int a = 0, b = 0;
  uint8_t type = 0;
  uint32_t length = 0;
  (void)velmo::Tls13ParseHandshakeHeader(data, n, &type, &length);
  uint8_t random[32];
  static uint8_t share[1120 + 1];
  share[100] = 0x5A;
  uint16_t suite = 0, group = 0, version = 0;
  int shareLen = -1;
  if (velmo::Tls13ParseServerHello(data, n, random, &suite, &group, share, 100, &shareLen, &version) &&
      (shareLen < 1 || shareLen > 100 || version != 0x0304))
    __builtin_trap();
  if (share[100] != 0x5A) __builtin_trap();
  (void)velmo::Tls13ParseServerHello(data, n, random, &suite, &group, share, 1120, &shareLen, &version);
  static const uint16_t kTypes[5] = {0, 16, 41, 43, 51};
  for (uint16_t t : kTypes) {
    if (velmo::Tls13FindServerHelloExtension(data, n, t, &p, &a)) Inside(p, a, data, size);
    if (velmo::Tls13FindExtension(data, n, t, &p, &a)) Inside(p, a, data, size);
  }
  if (velmo::Tls13ParseAlpnExtension(data, n, &p, &a)) {
    if (a < 1) __builtin_trap();
    Inside(p, a, data, size);
  }
  if (velmo::Tls13ParseCertificateRequest(data, n, &p, &a, &q, &b)) {
    Inside(p, a, data, size);
    if (b < 1) __builtin_trap();
    Inside(q, 2 * b, data, size);
  }
  if (velmo::Tls13ParseCertificateStatus(data, n, &p, &a)) Inside(p, a, data, size);
  uint8_t request = 0;
  if (velmo::Tls13ParseKeyUpdate(data, n, &request) && request > 1) __builtin_trap();
  uint32_t lifetime = 0, ageAdd = 0;
  if (velmo::Tls13ParseNewSessionTicket(data, n, &lifetime, &ageAdd, &p, &a, &q, &b)) {
    Inside(p, a, data, size);
    if (b < 1) __builtin_trap();
    Inside(q, b, data, size);
  }
  return 0;
}
