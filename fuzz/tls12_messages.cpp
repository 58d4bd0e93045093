// The TLS 1.2 parsers and the record opener on arbitrary bytes: every
// pointer handed out lies inside the input, counts agree with the bytes, and
// an opened record is never longer than the room given.
#include <stddef.h>
#include <stdint.h>

#include "VTls12.h"

namespace {

void Inside(const uint8_t* p, int n, const uint8_t* data, size_t size) {
  if (n < 0 || p < data || p + n > data + size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  const int n = static_cast<int>(size);
  const uint8_t* p = nullptr;
  const uint8_t* q = nullptr;
  const uint8_t* r = nullptr;
  int a = 0, b = 0, c = 0;
  if (velmo::Tls12ParseHandshakeHeader(data, n, &p, &a)) Inside(p, a, data, size);
  uint8_t random[32];
  uint16_t suite = 0, curve = 0, scheme = 0;
  (void)velmo::Tls12ParseServerHello(data, n, random, &suite);
  if (velmo::Tls12ParseServerKeyExchange(data, n, &curve, &p, &a, &scheme, &q, &b, &r, &c)) {
    Inside(p, a, data, size);
    Inside(q, b, data, size);
    Inside(r, c, data, size);
  }
  if (velmo::Tls12ParseCertificateRequest(data, n, &p, &a, &q, &b)) {
    Inside(p, a, data, size);
    Inside(q, 2 * b, data, size);
  }
  static const uint8_t kKey[32] = {1, 2, 3};
  static const uint8_t kIv[4] = {4, 5, 6, 7};
  static uint8_t out[16384 + 1];
  out[100] = 0xA5;
  int m = velmo::Tls12OpenRecord(kKey, 16, kIv, 0, 23, 0x0303, data, n, out, 100);
  if (m > 100 || out[100] != 0xA5) __builtin_trap();
  (void)velmo::Tls12OpenRecord(kKey, 32, kIv, 1, 22, 0x0303, data, n, out, 16384);
  return 0;
}
