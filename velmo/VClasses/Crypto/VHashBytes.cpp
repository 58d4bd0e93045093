// Digests of whole byte arrays.
#include "VBytes.h"
#include "VHash.h"

namespace velmo {

VBytes Md5DigestBytes(const VBytes& data) {
  VBytes out(16);
  if (out.Size() != 16) return VBytes();
  Md5DigestCore(data.Data(), data.Size(), out.Data());
  return out;
}

VBytes Sha256DigestBytes(const VBytes& data) {
  VBytes out(32);
  if (out.Size() != 32) return VBytes();
  Sha256DigestRaw(data.Data(), data.Size(), out.Data());
  return out;
}

}  // namespace velmo
