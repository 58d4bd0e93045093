// ICC conversion on hostile profiles: a small image goes through
// ApplyIccProfile; alpha must never change and nothing may be read outside
// the profile (the input is copied to an exact-size buffer for ASan).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "VIccProfile.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::vector<uint8_t> profile(data, data + size);
  // 300 pixels: above 256, so the encoding table is used too.
  uint8_t px[300 * 4];
  for (int i = 0; i < 300 * 4; ++i) px[i] = (uint8_t)(i * 37 + (i >> 2));
  (void)ApplyIccProfile(profile.data(), profile.size(), px, 300);
  for (int i = 3; i < 300 * 4; i += 4)
    if (px[i] != (uint8_t)(i * 37 + (i >> 2))) abort();
  (void)ApplyIccProfile(profile.data(), profile.size(), px, 255);
  return 0;
}
