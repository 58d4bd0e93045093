// VImageFile: the base of every image-file class. One way to load from a
// path, a buffer or memory, to probe a signature, to save, and one error
// state (an ImageError code plus an English text).
//
// Decoded images travel as RGBA8: a VBytes of width * height * 4 bytes, rows
// top to bottom without gaps, each pixel R, G, B, A (A 255 is opaque).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VString.h"

namespace velmo {

class VVariantMap;

enum ImageError : int {
  ImageError_None = 0,
  ImageError_NotLoaded = 1,        // the operation needs a loaded file
  ImageError_Empty = 2,            // empty input, or a file that cannot be read
  ImageError_TooSmall = 3,         // shorter than the smallest valid file
  ImageError_BadSignature = 4,
  ImageError_ParseFailed = 5,      // damaged or inconsistent structure
  ImageError_TooLarge = 6,         // a limit exceeded, or a value not accepted
  ImageError_OutOfMemory = 7,      // an allocation or an encoding step failed
  ImageError_InvalidArgument = 8,  // arguments or state do not fit the request
};

enum ImageFormat : int {
  ImageFormat_Unknown = -1,
  ImageFormat_Bmp = 0,
  ImageFormat_Jpeg = 1,
  ImageFormat_Png = 2,
  ImageFormat_Gif = 3,
  ImageFormat_Qoi = 4,
  ImageFormat_Tga = 5,
  ImageFormat_Tiff = 6,  // camera RAW files included
  ImageFormat_Webp = 7,
  ImageFormat_Ico = 8,   // ICO and CUR
  ImageFormat_Psd = 9,   // PSD and PSB
  ImageFormat_Svg = 10,
  ImageFormat_Avif = 11,
  ImageFormat_Cr3Preview = 12,
};

class VImageFile {
 public:
  VImageFile();
  virtual ~VImageFile();

  // Same as LoadFromBuffer unless a class overrides it.
  [[nodiscard]] virtual bool Load(const VBytes& bytes);
  // Reads the whole file, then LoadFromMemory. Code 8 for an empty path,
  // 2 for a missing or empty file, 6 for a file of 2^31 bytes or more.
  [[nodiscard]] virtual bool LoadFromFile(const VString& path);
  // Parses the format; every class resets its object first.
  [[nodiscard]] virtual bool LoadFromMemory(const uint8_t* data, size_t len) = 0;
  // Code 2 for an empty buffer, 6 for one of 2^31 bytes or more.
  [[nodiscard]] virtual bool LoadFromBuffer(const VBytes& bytes);
  // Writes SaveToBuffer() to path + ".tmp", then renames it over path, so
  // the target is either the old file or the complete new one. Sets no error.
  [[nodiscard]] virtual bool SaveToFile(const VString& path);
  // The file's bytes; empty when there is nothing to save.
  [[nodiscard]] virtual VBytes SaveToBuffer() = 0;
  // False for an empty buffer or one of 2^31 bytes or more; changes no state.
  [[nodiscard]] virtual bool ProbeBuffer(const VBytes& bytes);
  // A signature test, no parsing.
  [[nodiscard]] virtual bool ProbeMemory(const uint8_t* data, size_t len) = 0;
  virtual const char* FormatName() = 0;
  virtual const char* MimeType() = 0;
  // A new map of header properties that the caller owns; null when it
  // cannot be allocated.
  virtual VVariantMap* GetInfo() = 0;

  void ClearError();
  void SetError(int code, const char* text);

  bool IsLoaded() const { return loaded; }
  int ErrorCode() const { return errorCode; }
  const VString& ErrorText() const { return errorText; }

 protected:
  bool loaded;
  int errorCode;
  VString errorText;
};

}  // namespace velmo
