#include "VImageFile.h"
#include "VRuntime.h"

namespace velmo {

namespace {
constexpr uint64_t kMaxFileBytes = 0x80000000ull;  // 2^31
}

VImageFile::VImageFile() : loaded(false), errorCode(ImageError_None) {}

VImageFile::~VImageFile() {}

void VImageFile::ClearError() {
  errorCode = ImageError_None;
  errorText.Set("");
}

void VImageFile::SetError(int code, const char* text) {
  errorCode = code;
  errorText.Set(text ? text : "");
}

bool VImageFile::Load(const VBytes& bytes) { return LoadFromBuffer(bytes); }

bool VImageFile::LoadFromBuffer(const VBytes& bytes) {
  ClearError();
  loaded = false;
  if (bytes.Size() == 0) {
    SetError(ImageError_Empty, "buffer is empty");
    return false;
  }
  if ((uint64_t)bytes.Size() >= kMaxFileBytes) {
    SetError(ImageError_TooLarge, "buffer too large");
    return false;
  }
  return LoadFromMemory(bytes.Data(), bytes.Size());
}

bool VImageFile::ProbeBuffer(const VBytes& bytes) {
  if (bytes.Size() == 0 || (uint64_t)bytes.Size() >= kMaxFileBytes) return false;
  return ProbeMemory(bytes.Data(), bytes.Size());
}

}  // namespace velmo
