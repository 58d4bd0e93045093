#include "VAvifFile.h"

namespace velmo {

bool IsAvif(const uint8_t*, size_t) { return false; }

VAvifFile::VAvifFile() {}
VAvifFile::~VAvifFile() {}

bool VAvifFile::LoadFromMemory(const uint8_t*, size_t) {
  SetError(6, "AVIF decoder not available in this build");
  return false;
}

bool VAvifFile::DecodePixels(VBytes&, int& width, int& height) const {
  width = 0;
  height = 0;
  return false;
}

}  // namespace velmo
