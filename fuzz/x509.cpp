// The certificate accessors, key parsers, extension checks, leaf and CA
// rules and host-name matching on arbitrary bytes: nothing may read outside
// the input, and every pointer handed out must lie inside it.
#include <stddef.h>
#include <stdint.h>

#include "VCertVerify.h"
#include "VX509.h"

namespace {

void Inside(const uint8_t* p, int n, const uint8_t* data, size_t size) {
  if (n < 0 || p < data || p + n > data + size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const int n = static_cast<int>(size);
  const uint8_t* p = nullptr;
  const uint8_t* q = nullptr;
  int len = 0, len2 = 0;
  if (velmo::X509GetTbs(data, n, &p, &len)) Inside(p, len, data, size);
  for (int i = 0; i < 10; ++i)
    if (velmo::X509GetTbsField(data, n, i, &p, &len, nullptr)) Inside(p, len, data, size);
  if (velmo::X509GetIssuer(data, n, &p, &len)) Inside(p, len, data, size);
  if (velmo::X509GetSubject(data, n, &p, &len)) Inside(p, len, data, size);
  if (velmo::X509GetSerialNumber(data, n, &p, &len)) Inside(p, len, data, size);
  if (velmo::X509GetSubjectPublicKeyInfo(data, n, &p, &len)) Inside(p, len, data, size);
  if (velmo::X509GetPublicKeyBits(data, n, &p, &len)) Inside(p, len, data, size);
  if (velmo::X509GetSignedParts(data, n, &p, &len, &q, &len2)) {
    Inside(p, len, data, size);
    Inside(q, len2, data, size);
  }
  if (velmo::X509GetSubjectAltNames(data, n, &p, &len)) Inside(p, len, data, size);
  char nb[24], na[24];
  bool g1 = false, g2 = false;
  (void)velmo::X509GetValidityTimes(data, n, nb, 24, &len, na, 24, &len2, &g1, &g2);
  (void)velmo::X509CheckValidity(data, n, "20270615120000");

  uint8_t key[132], mod[600], ex[8];
  (void)velmo::X509ParseSubjectKeyEd25519(data, n, key);
  (void)velmo::X509ParseSubjectKeyP256(data, n, key);
  (void)velmo::X509ParseSubjectKeyP384(data, n, key);
  (void)velmo::X509ParseSubjectKeyP521(data, n, key);
  (void)velmo::X509ParseSubjectKeyRsa(data, n, mod, 600, &len, ex, 8, &len2);

  static const uint8_t kOcspSigning[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x09};
  (void)velmo::X509CheckKeyUsage(data, n, 0x80, 1);
  (void)velmo::X509HasExtendedKeyUsage(data, n, kOcspSigning, sizeof kOcspSigning);
  (void)velmo::X509HasUnsupportedCriticalExtension(data, n);
  (void)velmo::X509CheckLeafExtensions(data, n, 1);
  (void)velmo::X509CheckCaConstraints(data, n, 0, 1);
  (void)velmo::X509MatchHostName(data, n, "a.b.velmo.test", 14);
  (void)velmo::X509MatchHostName(data, n, "10.0.0.1", 8);
  (void)velmo::X509MatchHostName(data, n, "[2001:db8::1]", 13);

  velmo::VCertRecord rec{};
  if (velmo::VCertRecord::Parse(data, n, &rec)) (void)velmo::X509VerifySignedBy(data, n, &rec);
  return 0;
}
