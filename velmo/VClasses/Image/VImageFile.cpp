#include "VImageFile.h"
#include "VFile.h"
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

bool VImageFile::LoadFromFile(const VString& path) {
  ClearError();
  loaded = false;
  if (path.Length() == 0) {
    SetError(ImageError_InvalidArgument, "invalid file path");
    return false;
  }
  VBytes bytes = ReadFileAll(path);
  if (bytes.Size() == 0) {
    SetError(ImageError_Empty, "file not found or empty");
    return false;
  }
  if ((uint64_t)bytes.Size() >= kMaxFileBytes) {
    SetError(ImageError_TooLarge, "file too large");
    return false;
  }
  return LoadFromMemory(bytes.Data(), bytes.Size());
}

bool VImageFile::ProbeBuffer(const VBytes& bytes) {
  if (bytes.Size() == 0 || (uint64_t)bytes.Size() >= kMaxFileBytes) return false;
  return ProbeMemory(bytes.Data(), bytes.Size());
}

bool VImageFile::SaveToFile(const VString& path) {
  if (path.Length() == 0) return false;
  VBytes bytes = SaveToBuffer();
  uint32_t size = bytes.Size();
  if (size == 0 || (uint64_t)size >= kMaxFileBytes) return false;
  VString temp(path);
  temp.Append(VString(".tmp"));
  VFile file;
  if (!file.OpenWrite(temp, File_CreateAlways)) return false;
  int written = 0;
  bool ok = file.Write(static_cast<VBytes&&>(bytes), &written) && written >= 0 &&
            (uint32_t)written == size && file.Flush();
  file.Close();
  if (ok && MoveFileReplace(temp, path)) return true;
  (void)DeleteFilePath(temp);  // best-effort cleanup; the failure is returned
  return false;
}

}  // namespace velmo
