// OcspVerifyResponse on arbitrary bytes with a fixed leaf, issuer and time
// (leaf-p256 under root-p256 of tests/Net/certs): nothing may read outside
// the response, and a failure always leaves the status at -1.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "TestPaths.h"
#include "VOcsp.h"

namespace {

std::vector<uint8_t> Load(const char* name) {
  std::vector<uint8_t> out;
  char path[1024];
  snprintf(path, sizeof path, "%s/tests/Net/certs/%s.der", VELMO_SOURCE_DIR, name);
  FILE* f = fopen(path, "rb");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> leaf = Load("leaf-p256");
  static const std::vector<uint8_t> issuer = Load("root-p256");
  if (leaf.empty() || issuer.empty()) __builtin_trap();  // the fixtures must be there
  if (size > 65536) return 0;
  int status = 7;
  bool ok = velmo::OcspVerifyResponse(data, static_cast<int>(size), leaf.data(), static_cast<int>(leaf.size()),
                                      issuer.data(), static_cast<int>(issuer.size()), "20270615120000", &status);
  if (ok ? (status < 0 || status > 2) : status != -1) __builtin_trap();
  return 0;
}
