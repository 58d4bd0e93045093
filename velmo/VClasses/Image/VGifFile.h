// VGifFile: GIF87a and GIF89a files. Loading splits the file into the
// logical screen, the global colour table and a list of blocks (images with
// their data, extensions, the trailer); any image (frame n) decodes to RGBA8
// through the LZW decoder of VLzw. The class does not play animations. It
// writes an equivalent file back, with every payload re-cut into sub-blocks
// of at most 255 bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VImageFile.h"

namespace velmo {

// One block in file order. An image's data: the 9 descriptor bytes after
// ',' (left, top, width, height little-endian, packed byte), the local
// colour table if any, the LZW minimum code size, then the concatenated
// sub-block payloads. An extension's data: its concatenated payloads. The
// trailer's data is empty.
struct GifBlock {
  uint8_t kind;   // ',' image, '!' extension, ';' trailer
  uint8_t label;  // the extension label; 0 otherwise
  VBytes data;
};

struct GifGraphicControl {
  bool transparent;
  uint8_t transparentIndex;
};

class VGifFile : public VImageFile {
 public:
  static constexpr int kMaxBlocks = 65536;

  VGifFile();
  ~VGifFile() override;

  [[nodiscard]] bool LoadFromMemory(const uint8_t* data, size_t len) override;
  [[nodiscard]] VBytes SaveToBuffer() override;
  // "GIF87a" or "GIF89a" and at least 13 bytes.
  [[nodiscard]] bool ProbeMemory(const uint8_t* data, size_t len) override;
  const char* FormatName() override { return "GIF"; }
  const char* MimeType() override { return "image/gif"; }
  // Keys: 1, 2 screen width and height (u16); 3, 4, 5 screen flags,
  // background index, aspect ratio and 6 the version (87 or 89) as whole
  // bytes; 7 the global colour table; 8 the block count (u32); 100 + i the
  // data and 100000 + i the kind of block i.
  VVariantMap* GetInfo() override;

  // Frame n (counting image blocks only) as RGBA8 of the frame's own width
  // x height; empty on failure. Transparent pixels keep their palette colour
  // with alpha 0; indices beyond the palette are opaque black.
  void DecodeFrame(VBytes& out, int n);
  // Exactly width x height palette indices of frame n in stream order (not
  // de-interlaced); empty on failure.
  [[nodiscard]] VBytes FrameIndices(int n);
  [[nodiscard]] bool GetFrameGeometry(int n, int* left, int* top, int* width, int* height) const;
  [[nodiscard]] bool GetGraphicControl(int n, GifGraphicControl* out) const;
  // Collects the payloads of the sub-block chain from start (end bounds the
  // data). The position after the terminator, or -1 (a payload runs past
  // end, or bad arguments), -2 (no terminator before end), -3 (out of memory
  // or more than 2^30 bytes).
  [[nodiscard]] static int64_t ReadSubBlocks(const uint8_t* data, int64_t start, int64_t end, VBytes* out);

  void Reset();
  int BlockCount() const { return blockCount; }
  const GifBlock* BlockAt(int i) const { return i >= 0 && i < blockCount ? &blocks[i] : nullptr; }

  uint16_t screenWidth, screenHeight;
  uint8_t screenFlags, backgroundIndex, aspectRatio;
  uint8_t version;  // 87 or 89
  VBytes globalColorTable;

 private:
  bool Fail(int code, const char* text);
  bool GrowBlocks();
  bool Append(uint8_t kind, uint8_t label, VBytes&& data);
  int ImageBlock(int n) const;  // index of the n-th image block, or -1

  GifBlock* blocks;
  int blockCount, blockCapacity;
};

}  // namespace velmo
