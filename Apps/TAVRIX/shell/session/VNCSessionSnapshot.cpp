// Screenshots of the remote screen.
#include "VAv1State.h"
#include "VAvifWriter.h"
#include "VFile.h"
#include "VNCSession.h"
#include "VOsLayer.h"
#include "VPngFile.h"
#include "VRuntime.h"
#include "VSettingsStore.h"
#include "VThread.h"
#include "VWebpEncode.h"

namespace tavrix {

using velmo::VMutexLocker;

namespace {

constexpr int kMaxSnapshotSide = 8192;
constexpr int64_t kMaxSnapshotPixels = 33554432;

void SetError(VString* error, const char* text) {
  if (error) *error = text;
}

// ASCII case-insensitive equality.
bool SameName(const char* a, const char* b) {
  for (;; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

}  // namespace

bool VNCSession::EncodeSnapshot(const char* format, int quality, VBytes* out, VString* error) {
  if (!out) {
    SetError(error, "Null output buffer");
    return false;
  }
  out->Clear();
  if (error) error->Clear();

  // PNG filters the pixels straight from the framebuffer under the lock,
  // from B, G, R, A into R, G, B with alpha 255 a row at a time, so the
  // screen is never copied whole (a fresh copy of a large screen costs more
  // in page faults than the conversion); compression runs without the lock.
  // WebP and AVIF take a private R, G, B, A = 255 copy, made in the same
  // pass, and encode it without the lock.
  const char* name = format && format[0] == '.' ? format + 1 : format;
  const bool isPng = name && SameName(name, "PNG");
  const bool isWebp = name && SameName(name, "WEBP");
  const bool isAvif = name && SameName(name, "AVIF");
  enum { kNoPicture, kBadPicture, kNoFormat, kNoMemory, kCopied } copied = kNoPicture;
  VBytes filtered;
  int32_t width = 0, height = 0;
  {
    VMutexLocker hold(&framebufferLock);
    const uint32_t size = framebuffer.pixels.Size();
    if (framebuffer.width > 0 && framebuffer.height > 0 && size > 0) {
      width = framebuffer.width;
      height = framebuffer.height;
      if (width > kMaxSnapshotSide || height > kMaxSnapshotSide || (int64_t)width * height > kMaxSnapshotPixels ||
          (uint64_t)size < (uint64_t)width * (uint64_t)height * 4u) {
        copied = kBadPicture;
      } else if (!format || !*format) {
        copied = kNoFormat;
      } else if (isPng) {
        filtered = velmo::PngFilterBgraImage(framebuffer.pixels.Data(), (size_t)width * 4u, (uint32_t)width,
                                             (uint32_t)height, true);
        copied = filtered.Size() == 0 ? kNoMemory : kCopied;
      } else if (isWebp || isAvif) {
        const uint32_t bytes = (uint32_t)width * (uint32_t)height * 4u;
        filtered = VBytes(bytes, false);
        if (filtered.Size() != bytes) {
          filtered.Clear();
          copied = kNoMemory;
        } else {
          const uint8_t* src = framebuffer.pixels.Data();
          uint8_t* dst = filtered.Data();
          for (uint32_t i = 0; i < bytes; i += 4) {
            dst[i + 0] = src[i + 2];
            dst[i + 1] = src[i + 1];
            dst[i + 2] = src[i + 0];
            dst[i + 3] = 255;
          }
          copied = kCopied;
        }
      } else {
        copied = kCopied;
      }
    }
  }
  if (copied == kNoPicture) {
    SetError(error, "No active remote framebuffer available");
    return false;
  }
  if (copied == kBadPicture) {
    SetError(error, "Invalid framebuffer dimensions or buffer");
    return false;
  }
  if (copied == kNoFormat) {
    SetError(error, "Missing snapshot image format");
    return false;
  }
  if (copied == kNoMemory) {
    SetError(error, "Out of memory allocating RGBA buffer");
    return false;
  }
  if (quality <= 0) quality = 85;
  if (quality > 100) quality = 100;

  if (isPng) {
    velmo::VPngFile png;
    if (!png.SetFilteredPixels((uint32_t)width, (uint32_t)height, 6, static_cast<VBytes&&>(filtered))) {
      SetError(error, "PNG SetPixels failed");
      return false;
    }
    *out = png.SaveToBuffer();
    if (out->Size() == 0) {
      SetError(error, "PNG SaveToBuffer failed");
      return false;
    }
    return true;
  }
  if (isWebp) {
    // Quality 100 keeps the screen exactly; below it the smaller lossy file.
    VBytes file;
    const bool encoded = quality >= 100 ? velmo::WebpEncodeLossless(filtered.Data(), width, height, file)
                                        : velmo::WebpEncodeLossy(filtered.Data(), width, height, quality, file);
    if (!encoded || file.Size() == 0) {
      SetError(error, "WebP encoding failed");
      return false;
    }
    *out = static_cast<VBytes&&>(file);
    return true;
  }
  if (isAvif) {
    // Always lossless (identity matrix, 4:4:4): a screenshot keeps every
    // pixel whatever the quality asked for.
    VBytes file;
    const bool encoded = velmo::AvifEncodeRgba(filtered.Data(), width, height, &file);
    // A snapshot is an occasional action: the codec's kept frame buffers
    // (tens of MB at desktop sizes) go back to the heap right away.
    velmo::Av1ReleaseBufferCache();
    if (!encoded || file.Size() == 0) {
      SetError(error, "AVIF encoding failed");
      return false;
    }
    *out = static_cast<VBytes&&>(file);
    return true;
  }
  if (error) {
    *error = "Unsupported snapshot format: ";
    error->Append(format);
  }
  return false;
}

bool VNCSession::SaveSnapshot(const VString& path) {
  return SaveSnapshotChecked(path, true, nullptr) == Snapshot_Saved;
}

int VNCSession::SaveSnapshotChecked(const VString& path, bool replace, uint32_t* systemError) {
  if (systemError) *systemError = 0;
  if (path.IsEmpty()) return Snapshot_WriteFailed;
  VBytes bytes;
  if (!EncodeSnapshot("PNG", 100, &bytes, nullptr) || bytes.Size() == 0) return Snapshot_NoPicture;
  if (replace) {
    if (velmo::WriteFileAtomic(path, bytes)) return Snapshot_Saved;
    if (systemError) *systemError = velmo::OsLastError();
    return Snapshot_WriteFailed;
  }
  // Created only when nothing has the name (an exclusive create); a file
  // left half-written by a failure is ours and goes again.
  if (velmo::PathExists(path)) return Snapshot_NameTaken;
  velmo::VFile file;
  if (!file.OpenWrite(path, velmo::File_CreateNew)) {
    const uint32_t error = velmo::OsLastError();
    if (velmo::PathExists(path)) return Snapshot_NameTaken;
    if (systemError) *systemError = error;
    return Snapshot_WriteFailed;
  }
  int written = 0;
  const uint32_t size = bytes.Size();
  const bool ok = file.Write(static_cast<VBytes&&>(bytes), &written) && written == int(size) && file.Flush();
  const uint32_t error = ok ? 0 : velmo::OsLastError();
  file.Close();
  if (ok) return Snapshot_Saved;
  (void)velmo::DeleteFilePath(path);  // the partial file this call created
  if (systemError) *systemError = error;
  return Snapshot_WriteFailed;
}

}  // namespace tavrix
