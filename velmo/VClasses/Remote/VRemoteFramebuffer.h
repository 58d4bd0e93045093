// VRemoteFramebuffer: the one image of the remote screen (B, G, R, A bytes,
// rows top-down, no padding) with the server cursor and the two continuing
// zlib streams of the RFB Zlib and ZRLE encodings.
// VRfbPixelFormat: the RFB PIXEL_FORMAT (RFC 6143 section 7.4) and the
// conversions between its pixel values and framebuffer pixels.
// Neither type locks; callers hold the session's framebuffer lock.
#pragma once
#include <stdint.h>
#include "VBytes.h"
#include "VZlib.h"

namespace velmo {

class VRemoteFramebuffer {
 public:
  static constexpr int kMaxSide = 16384;

  int32_t width;
  int32_t height;
  VBytes pixels;
  bool cursorValid;
  int32_t cursorWidth;
  int32_t cursorHeight;
  int32_t cursorHotX;
  int32_t cursorHotY;
  VBytes cursorPixels;
  VZlibStream zlibStream;
  VZlibStream zrleStream;

  VRemoteFramebuffer();
  ~VRemoteFramebuffer();
  VRemoteFramebuffer(const VRemoteFramebuffer&) = delete;
  VRemoteFramebuffer& operator=(const VRemoteFramebuffer&) = delete;

  // New image filled with the idle colour (B 28, G 20, R 16, A 255); both
  // zlib streams start afresh. False (nothing changed) for a side outside
  // 1..16384, a byte size not below 2^31 - 1 or a failed allocation.
  bool Reset(int w, int h);
  // Keeps the overlapping top-left content; new area all-zero bytes. The
  // streams and the cursor are left as they are.
  bool Resize(int w, int h);
  // Overlap-safe block move inside the image; false when either block
  // leaves the image (width or height 0 succeeds at once).
  bool CopyRect(int dstX, int dstY, int w, int h, int srcX, int srcY);
  // Fills the rectangle clipped to the image with B, G, R and A 255.
  void FillRect(int x, int y, int w, int h, const uint8_t* bgr);

  // Writable pixel bytes (unshared first); null when empty.
  uint8_t* MutablePixels();
};

class VRfbPixelFormat {
 public:
  uint8_t bitsPerPixel;
  uint8_t depth;
  bool bigEndian;
  bool trueColour;
  uint16_t redMax;
  uint16_t greenMax;
  uint16_t blueMax;
  uint8_t redShift;
  uint8_t greenShift;
  uint8_t blueShift;

  VRfbPixelFormat();

  void SetTrueColour32(uint8_t depthBits);
  void SetRgb565();
  bool IsNative32() const;
  int BytesPerPixel() const;
  // Reads the 16-byte wire form. False (unchanged) for a null pointer or a
  // bits-per-pixel other than 8, 16, 32; false (fields stored) for a shift
  // of 32 or more.
  [[nodiscard]] bool ParseWire(const uint8_t* wire);
  // Writes the 16-byte wire form (padding zero).
  void WriteWire(uint8_t* wire) const;
  uint32_t ColourMask() const;
  // ZRLE CPIXEL size: 3 for a 32-bit true-colour format of depth <= 24 whose
  // colours fit in three bytes, else BytesPerPixel.
  int CPixelSize() const;
  uint32_t ReadPixel(const uint8_t* p) const;
  uint32_t ReadCPixel(const uint8_t* p, int cpixelSize) const;
  void WriteCPixel(uint32_t value, uint8_t* out, int cpixelSize) const;
  void WritePixel(uint32_t value, uint8_t* out) const;
  void PixelToBgra(uint32_t value, uint8_t* out) const;
  uint32_t PackBgr(uint8_t b, uint8_t g, uint8_t r) const;
  // width x height (16-bit each) BGRA pixels to wire pixels; empty on failure.
  VBytes EncodePixels(int w, int h, const uint8_t* bgra) const;
};

}  // namespace velmo
