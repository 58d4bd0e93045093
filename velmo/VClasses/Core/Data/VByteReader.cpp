#include "VByteReader.h"

#include "VRuntime.h"

namespace velmo {

bool VByteReader::CopyTo(void* dst, uint64_t n) {
  const uint8_t* src = Ptr(n);
  if (!src) return false;
  if (n) velmo::memcpy(dst, src, static_cast<size_t>(n));
  return true;
}

}  // namespace velmo
