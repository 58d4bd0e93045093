// PemDecode and VTrustStore::AddPemText on arbitrary text: no read outside
// the input, no output beyond outMax, and a store that never passes its cap.
#include <stddef.h>
#include <stdint.h>

#include "VCertVerify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  uint8_t out[64 + 1];
  out[64] = 0xA5;
  int n = velmo::PemDecode(text, static_cast<int>(size), nullptr, out, 64);
  if (n > 64 || out[64] != 0xA5) __builtin_trap();
  (void)velmo::PemDecode(text, static_cast<int>(size), "CERTIFICATE", out, 64);
  velmo::VTrustStore store;
  int added = 0;
  velmo::VTrustStore::AddPemText(&store, text, static_cast<int>(size), &added);
  if (added != store.count || store.count > velmo::VTrustStore::kMaxAnchors) __builtin_trap();
  velmo::VTrustStore::Clear(&store);
  return 0;
}
