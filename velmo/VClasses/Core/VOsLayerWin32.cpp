// Operating-system layer, Windows build.
#include "VOsLayer.h"
#include <windows.h>
#include <bcrypt.h>

namespace velmo {

int64_t OsMonotonicNs() {
  LARGE_INTEGER f, c;
  if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) return 0;
  QueryPerformanceCounter(&c);
  const int64_t freq = f.QuadPart, count = c.QuadPart;
  return (count / freq) * 1000000000 + ((count % freq) * 1000000000) / freq;
}

uint64_t OsMonotonicMs() { return uint64_t(OsMonotonicNs()) / 1000000u; }

bool OsRandomFill(void* buffer, int count) {
  if (!buffer || count <= 0) return false;
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), ULONG(count),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace velmo
