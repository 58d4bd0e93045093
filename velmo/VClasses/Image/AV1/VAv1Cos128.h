// cos128 and sin128 of the AV1 standard (7.13.2.1), the rotation factors of
// the inverse transforms and of the encoder's forward ones:
// cos128(angle) = 4096 cos(angle * pi / 128), folded by quadrant onto the
// standard's Cos128_Lookup (angles 0 to 64); sin128(angle) = cos128(angle - 64).
// Each user passes the lookup from its own copy of the generated tables.
#pragma once
#include <stdint.h>

namespace velmo {

constexpr int32_t Av1Cos128(const int16_t (&lookup)[65], int32_t angle) {
  const int32_t a = angle & 255;
  if (a <= 64) return lookup[a];
  if (a <= 128) return -lookup[128 - a];
  if (a <= 192) return -lookup[a - 128];
  return lookup[256 - a];
}

constexpr int32_t Av1Sin128(const int16_t (&lookup)[65], int32_t angle) { return Av1Cos128(lookup, angle - 64); }

}  // namespace velmo
