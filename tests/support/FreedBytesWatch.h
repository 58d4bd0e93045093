// A free hook for the allocator's test seam (AllocatorTestSetFreeHook) that
// checks wiping: it counts the VBytes blocks freed while it is installed and
// those whose data (after the 8-byte header, as long as the header says) is
// not all zero.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace testsupport {

struct FreedBytesWatch {
  static inline int freed = 0;
  static inline int dirty = 0;

  static void Reset() { freed = dirty = 0; }

  static void Hook(const void* block, size_t size) {
    if (size < 8) return;
    const uint8_t* p = static_cast<const uint8_t*>(block);
    uint32_t n;
    memcpy(&n, p + 4, 4);
    if (n == 0 || n > size - 8) return;
    ++freed;
    for (uint32_t i = 0; i < n; ++i) {
      if (p[8 + i] != 0) {
        ++dirty;
        break;
      }
    }
  }
};

}  // namespace testsupport
