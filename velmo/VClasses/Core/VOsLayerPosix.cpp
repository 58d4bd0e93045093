// Operating-system layer, Linux build.
#include "VOsLayer.h"
#include <errno.h>
#include <sys/random.h>
#include <time.h>

namespace velmo {

int64_t OsMonotonicNs() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t OsMonotonicMs() { return uint64_t(OsMonotonicNs()) / 1000000u; }

bool OsRandomFill(void* buffer, int count) {
  if (!buffer || count <= 0) return false;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  size_t left = size_t(count);
  while (left) {
    ssize_t got = getrandom(p, left, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    left -= size_t(got);
  }
  return true;
}

}  // namespace velmo
