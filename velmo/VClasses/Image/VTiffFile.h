// VTiffFile: TIFF 6.0 files held in memory, either byte order. Loading keeps
// IFD 0's entries with their out-of-line data, a copy of every strip or tile
// and the chain of further IFDs; decoding turns the first image into RGBA8.
// Decoded layouts: grey (1, 8 or 16 bits, optional alpha) and RGB(A) (8 or
// 16 bits), chunky, in strips or tiles, compressed with nothing, LZW,
// Deflate or PackBits, with or without horizontal differencing. Palette,
// CMYK, YCbCr, planar and JPEG-compressed images decode to nothing; callers
// then fall back to an embedded JPEG or the camera-RAW path.
//
// The IFD functions below the class are shared with the EXIF reader and the
// colour step of the decoding entry.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VImageFile.h"

namespace velmo {

// One IFD entry. value is the 4-byte value field read as one number in the
// file's byte order: the data itself when it fits in 4 bytes, otherwise the
// file offset of the data.
struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};

struct TiffHeader {
  bool bigEndian;  // the file begins "MM"
  uint32_t firstIfdOffset;
};

// Bytes per value of a field type: 1, 2, 6, 7 -> 1; 3, 8 -> 2; 4, 9, 11 -> 4;
// 5, 10, 12 -> 8; any other type 0 (unknown).
uint32_t TiffTypeSize(uint16_t type);

// At least 8 bytes beginning 4D 4D 00 2A or 49 49 2A 00.
[[nodiscard]] bool IsTiff(const uint8_t* data, size_t len);

// len 8 to 1 GiB, a byte-order mark with 42, and a first IFD offset of at
// least 8 with offset + 6 <= len.
[[nodiscard]] bool ParseTiffHeader(const uint8_t* data, size_t len, TiffHeader* out);

uint32_t ReadTiffU32(const uint8_t* bytes, bool bigEndian);

// Which IFDs and value fields a reader accepts.
enum class TiffIfdRule : uint8_t {
  // TIFF 6.0 section 2: the data is at most 1 GiB and the entries and the
  // 4-byte next-IFD offset lie inside it; a single value is taken from the
  // value field by its type (TiffEntryValue). TIFF files, EXIF blocks.
  Strict,
  // Camera raw files (DNG, CR2, NEF, ...) as their readers take them: the
  // entries must lie inside the data but the next-IFD offset may be cut off
  // by its end (it then reads as 0, no further IFD); no cap on the data's
  // size (the caller bounds what it reads); a single value is the first
  // 16-bit unit of the field for SHORT and the whole field for every other
  // type.
  CameraRaw,
};

// Reads the IFD at offset into entries under rule. 0 when offset is
// negative, the count or the entries (Strict: plus the next-IFD offset) do
// not fit in len, len passes 1 GiB (Strict), capacity <= 0 or the count is
// 0; -1 when the count exceeds capacity; otherwise the count, with
// *nextOffset (when given) set.
[[nodiscard]] int ReadTiffIfd(const uint8_t* data, size_t len, int64_t offset, bool bigEndian, TiffEntry* entries,
                              int capacity, uint32_t* nextOffset, TiffIfdRule rule);
// The Strict rule.
[[nodiscard]] inline int ReadTiffIfd(const uint8_t* data, size_t len, int64_t offset, bool bigEndian,
                                     TiffEntry* entries, int capacity, uint32_t* nextOffset) {
  return ReadTiffIfd(data, len, offset, bigEndian, entries, capacity, nextOffset, TiffIfdRule::Strict);
}

// The first entry with that tag (copied to *out when given).
[[nodiscard]] bool TiffFindEntry(const TiffEntry* entries, int count, uint16_t tag, TiffEntry* out);

// The single value of a count-1 entry: BYTE, SBYTE, UNDEFINED give the first
// byte of the value field as stored, SHORT and SSHORT its first 16-bit unit,
// LONG and SLONG the whole field. False for any other type or count.
[[nodiscard]] bool TiffEntryValue(const TiffEntry& entry, bool bigEndian, uint32_t* out);
// The same under rule: CameraRaw takes a SHORT's first 16-bit unit and the
// whole field for any other type (count 1 only).
[[nodiscard]] bool TiffEntryValue(const TiffEntry& entry, bool bigEndian, uint32_t* out, TiffIfdRule rule);

class VTiffFile : public VImageFile {
 public:
  static constexpr int kMaxEntries = 200;      // per IFD
  static constexpr int kMaxChainIfds = 64;     // IFDs after IFD 0
  static constexpr uint32_t kMaxStrips = 65536;

  VTiffFile();
  ~VTiffFile() override;

  [[nodiscard]] bool LoadFromMemory(const uint8_t* data, size_t len) override;
  // The loaded bytes unchanged; empty when nothing is loaded.
  [[nodiscard]] VBytes SaveToBuffer() override;
  [[nodiscard]] bool ProbeMemory(const uint8_t* data, size_t len) override { return IsTiff(data, len); }
  const char* FormatName() override { return "TIFF"; }
  const char* MimeType() override { return "image/tiff"; }
  // Keys: 1 width, 2 height, 3 compression, 4 bits per sample (u32), 5 big
  // endian (bool), 6 first IFD offset, 7 entry count (u32), 8 the file.
  VVariantMap* GetInfo() override;

  // The first image as RGBA8, or empty when nothing is loaded or the layout,
  // a limit or a strip stops it. Sets no error.
  void DecodePixels(VBytes& rgba);

  void Reset();

  // IFD 0 accessors: 0 when the tag is missing or does not hold one value.
  uint32_t Width() const { return TagValue(256); }
  uint32_t Height() const { return TagValue(257); }
  uint32_t Compression() const { return TagValue(259); }
  uint32_t Photometric() const { return TagValue(262); }
  uint32_t SamplesPerPixel() const { return TagValue(277); }
  uint32_t PlanarConfig() const { return TagValue(284); }
  uint32_t Predictor() const { return TagValue(317); }
  uint32_t TileWidth() const { return TagValue(322); }
  uint32_t TileLength() const { return TagValue(323); }
  // One value, or the first of 2 to 8 SHORT/LONG values; else 0.
  uint32_t BitsPerSample() const;

  // Index of the first IFD-0 entry with the tag, -1 when none.
  [[nodiscard]] int FindTag(uint16_t tag) const;
  // The n values of a SHORT or LONG entry whose count is exactly n.
  [[nodiscard]] bool ReadValues(int index, uint32_t* values, uint32_t n) const;

  int EntryCount() const { return entryCount; }
  const TiffEntry* Entries() const { return entries; }
  const VBytes& EntryData(int i) const;
  int ChainIfdTotal() const { return chainIfdTotal; }
  int ChainIfdCount(int i) const { return i >= 0 && i < chainIfdTotal ? chainIfdCounts[i] : 0; }
  int StripCount() const { return stripCount; }
  const VBytes& Strip(int i) const;
  bool HasStrips() const { return hasStrips; }
  bool Tiled() const { return tiled; }

  bool bigEndian;
  uint32_t firstIfdOffset;

 private:
  bool Fail(int code, const char* text);
  uint32_t TagValue(uint16_t tag) const;
  [[nodiscard]] bool LoadEntryData(const uint8_t* data, size_t len);
  [[nodiscard]] bool LoadStrips(const uint8_t* data, size_t len);
  [[nodiscard]] bool LoadIfdChain(const uint8_t* data, size_t len, uint32_t offset);
  [[nodiscard]] bool DecodeTiles(uint8_t* image, uint64_t rowBytes, uint32_t w, uint32_t h, uint32_t spp, uint32_t bits,
                                 uint32_t compression, bool predictor);
  [[nodiscard]] bool DecodeStrips(uint8_t* rgba, uint64_t rowBytes, uint32_t w, uint32_t h, uint32_t spp, uint32_t bits,
                                  uint32_t compression, bool predictor, uint32_t photometric);

  TiffEntry* entries;
  VBytes* entryData;
  int entryCount, entryCapacity;
  VBytes fileBytes;
  TiffEntry** chainIfds;
  int* chainIfdCounts;
  int chainIfdTotal;
  VBytes* strips;
  int stripCount;
  bool hasStrips;
  bool tiled;
  VBytes noBytes;  // what EntryData and Strip give for an index out of range
};

// A strip or tile decompressed for an expected size E > 0 (else empty):
// compression 0 or 1 copies the first min(size, E) bytes, 5 is LZW, 8 and
// 32946 Deflate (zlib framing, else raw), 32773 PackBits; others give empty.
VBytes TiffDecompress(const VBytes& strip, uint32_t compression, int64_t expected);

// TIFF 6.0 section 9. Empty when a literal run passes the input, a repeat
// lacks its byte, a run would pass `expected`, or nothing comes out;
// otherwise what was produced (possibly short).
[[nodiscard]] VBytes PackBitsDecode(const uint8_t* data, size_t len, int64_t expected);

// TIFF 6.0 section 13: codes most significant bit first from 9 bits, Clear
// 256, EndOfInformation 257, and the width growing one code early (at 511,
// 1023, 2047). Empty for an undefined code or output that would pass
// `expected`; the end of the data returns what was produced.
[[nodiscard]] VBytes TiffLzwDecode(const uint8_t* data, size_t len, int64_t expected);

// TIFF 6.0 section 14, horizontal differencing undone in place for 8- and
// 16-bit samples (16-bit values in the file's byte order); other depths are
// left alone. buffer holds rows x rowBytes bytes.
void UndoTiffPredictor(uint8_t* buffer, uint32_t width, uint32_t rows, uint64_t rowBytes, uint32_t samplesPerPixel,
                       uint32_t bitsPerSample, bool bigEndian);

}  // namespace velmo
