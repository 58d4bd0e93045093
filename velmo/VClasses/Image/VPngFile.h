// VPngFile: PNG files (PNG specification, second edition). A loaded file is
// kept as its list of chunks; the image data decodes to raw scanlines and
// converts to RGBA8. New files are built from 8-bit RGB or RGBA pixels as
// IHDR, IDAT, IEND.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VImageFile.h"

namespace velmo {

struct InflateSegment;

struct PngChunk {
  char type[5];  // the four type bytes and a terminating zero
  VBytes data;
  uint32_t crc;  // as read, or computed when the chunk was built
};

// True when len >= 8 and the data begins with the PNG signature.
[[nodiscard]] bool IsPngSignature(const uint8_t* data, size_t len);

// Filters rows of rowBytes bytes for compression: per row the filter type
// (0..4) whose output has the smallest sum of absolute signed bytes, ties
// keeping the lower type. Each output row is the type byte and the filtered
// bytes. Empty when a size is not positive or does not fit.
VBytes PngFilterImage(const VBytes& pixels, int rowBytes, int rows, int filterUnit);

// PngFilterImage of an 8-bit RGBA image read from rows of B, G, R, A pixels
// stride bytes apart (alpha 255 when opaque), converted one row at a time so
// that no R, G, B, A copy of the whole picture is made. Empty when a size is
// zero or does not fit, or stride < width * 4.
VBytes PngFilterBgraImage(const uint8_t* bgra, size_t stride, uint32_t width, uint32_t height, bool opaque);

// The PNG predictor of filter type 4.
inline int PaethPredictor(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

class VPngFile : public VImageFile {
 public:
  VPngFile();
  ~VPngFile() override;

  // Header 0, no chunks, palette zeroed, transparency all 255, nothing
  // decoded, not loaded, no error.
  void Reset();

  [[nodiscard]] bool LoadFromMemory(const uint8_t* data, size_t len) override;
  // LoadFromMemory without copying the image data: the IDAT chunks stay in
  // the table with empty data and are read from data[0..len) when decoding
  // or saving, so the caller keeps those bytes unchanged until the object
  // is reset, reloaded or destroyed. The decoding entry loads this way.
  [[nodiscard]] bool LoadFromMemoryInPlace(const uint8_t* data, size_t len);
  [[nodiscard]] VBytes SaveToBuffer() override;
  // len > 44 (signature, IHDR and IEND) and the PNG signature.
  [[nodiscard]] bool ProbeMemory(const uint8_t* data, size_t len) override;
  const char* FormatName() override { return "PNG"; }
  const char* MimeType() override { return "image/png"; }
  // Keys: 1 width, 2 height (u32); 3..7 bit depth, colour type, compression,
  // filter and interlace method (8-bit); 8 chunk count (u32); 9 the first
  // chunk's data; 100 + i the data and 200 + i the type of chunk i.
  VVariantMap* GetInfo() override;

  // The first chunk of that type, or null.
  const PngChunk* FindChunk(const char* type) const;
  // Inflates and unfilters the IDAT data into Decoded().
  [[nodiscard]] bool DecodePixels();
  // The image as RGBA8: converted from Decoded() when that holds pixels,
  // else decoded row by row from the IDAT data straight into the result
  // (Decoded() stays empty).
  [[nodiscard]] bool ToRgba(VBytes& out);
  [[nodiscard]] VBytes ToRgbaBytes();
  // Replaces the object with a new 8-bit RGB (2) or RGBA (6) image, rows
  // top-down without gaps, and encodes it.
  [[nodiscard]] bool SetPixels(uint32_t width, uint32_t height, int colourType, int bitDepth,
                 const VBytes& pixels);

  // Replaces the object with a new 8-bit RGB (2) or RGBA (6) image whose
  // rows are already filtered (each its filter type byte 0..4 and the row,
  // as PngFilterImage gives them) and compresses them. Decoded() stays empty
  // until DecodePixels.
  [[nodiscard]] bool SetFilteredPixels(uint32_t width, uint32_t height, int colourType, VBytes filtered);

  uint32_t Width() const { return width; }
  uint32_t Height() const { return height; }
  int BitDepth() const { return bitDepth; }
  int ColourType() const { return colourType; }
  int InterlaceMethod() const { return interlaceMethod; }
  int ChunkCount() const { return chunkCount; }
  const PngChunk* ChunkAt(int i) const { return i >= 0 && i < chunkCount ? &chunks[i] : nullptr; }
  const VBytes& Decoded() const { return decoded; }
  int PaletteCount() const { return paletteCount; }

 private:
  bool Fail(int code, const char* text);  // reset, then set the error
  [[nodiscard]] bool LoadChunks(const uint8_t* data, size_t len, bool idatInPlace);
  // The IDAT data in file order (segments may be null to count them);
  // returns their number and sets *total to their joined size.
  int IdatSegments(InflateSegment* segments, uint64_t* total) const;
  // Inflates and unfilters the IDAT data into target: raw rows as Decoded()
  // holds them, or RGBA8.
  [[nodiscard]] bool DecodeImageData(bool toRgba, VBytes& target);
  // The palette as RGBA (transparency applied); zeros beyond paletteCount
  // and for images without a palette.
  void PaletteTable(uint8_t table[256][4]) const;
  // count pixels of one unfiltered row to RGBA8.
  void ConvertRow(const uint8_t* row, uint32_t count, uint8_t* rgba, const uint8_t (*table)[4]) const;
  void ReleaseChunks();
  [[nodiscard]] bool AddChunk(const char* type, const uint8_t* data, uint32_t len, uint32_t crc, bool* oomData);
  [[nodiscard]] bool InsertChunk(int index, const char* type, VBytes data);
  void RemoveChunks(const char* type);
  int Channels() const;
  uint32_t RowBytes() const;
  uint32_t FilterUnit() const;
  [[nodiscard]] bool EncodeIdat();
  [[nodiscard]] bool StartImage(uint32_t width, uint32_t height, int colourType);  // header and IEND, no pixels

  uint32_t width, height;
  uint8_t bitDepth, colourType, compressionMethod, filterMethod, interlaceMethod;
  PngChunk* chunks;
  int chunkCount, chunkCapacity;
  VBytes decoded;
  uint8_t palette[768];
  int paletteCount;
  uint8_t transparency[256];
  bool hasTransparency;
  uint16_t trnsGray, trnsRed, trnsGreen, trnsBlue;
  // The file of LoadFromMemoryInPlace, null otherwise.
  const uint8_t* inPlaceSource;
  size_t inPlaceLength;
};

}  // namespace velmo
