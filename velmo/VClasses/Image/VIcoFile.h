// VIcoFile: Windows icon (type 1) and cursor (type 2) files. Loading reads
// the directory and keeps a copy of the file; any entry decodes to RGBA8,
// PNG entries through VPngFile, bitmap entries ("BM" files or bare DIBs)
// through VBmpFile with the AND mask or the 32-bit alpha applied. Saving
// returns the bytes that were loaded.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VImageFile.h"

namespace velmo {

struct IcoEntry {
  uint32_t width;   // 1..256 (a directory byte of 0 reads as 256)
  uint32_t height;  // 1..256
  uint8_t colorCount;
  uint16_t planes;    // cursor: hotspot x
  uint16_t bitCount;  // cursor: hotspot y
  uint32_t size;
  uint32_t offset;
  uint8_t kind;  // 0 unknown, 1 bitmap header, 2 PNG
};

// len >= 6, reserved 0, type 1 or 2, count not 0.
[[nodiscard]] bool IsIcoHeader(const uint8_t* data, size_t len);
[[nodiscard]] bool ParseIcoHeader(const uint8_t* data, size_t len, uint16_t* type, uint16_t* count);
// Fills min(count, capacity) entries from the directory and returns that
// number; 0 for missing arguments, count or capacity <= 0, or a directory
// that does not fit in len.
[[nodiscard]] int ReadIcoEntries(const uint8_t* data, size_t len, int count, IcoEntry* entries, int capacity);

class VIcoFile : public VImageFile {
 public:
  VIcoFile();
  ~VIcoFile() override;

  [[nodiscard]] bool LoadFromMemory(const uint8_t* data, size_t len) override;
  [[nodiscard]] VBytes SaveToBuffer() override;  // the loaded bytes
  [[nodiscard]] bool ProbeMemory(const uint8_t* data, size_t len) override { return IsIcoHeader(data, len); }
  const char* FormatName() override { return type == 2 ? "CUR" : "ICO"; }
  const char* MimeType() override { return type == 2 ? "image/x-win-bitmap" : "image/vnd.microsoft.icon"; }
  // Keys: 1 type (u16), 2 count (u32), 3 the file's bytes.
  VVariantMap* GetInfo() override;

  [[nodiscard]] bool GetEntry(int index, IcoEntry* out) const;
  // A copy of the entry's bytes; empty when not loaded, the index is bad,
  // the size is 0 or the bytes lie outside the file.
  [[nodiscard]] VBytes EntryBytes(int index) const;
  // The entry as RGBA8 (its own width x height), or empty.
  void DecodeEntry(VBytes& rgba, int index) const;

  uint16_t Type() const { return type; }
  uint16_t Count() const { return count; }

 private:
  bool Fail(int code, const char* text);

  uint16_t type;
  uint16_t count;
  VBytes entries;  // count IcoEntry records
  VBytes fileBytes;
};

// The entry to show: the largest by W x H x 256 + bit count (ties keep the
// earlier one), sizes taken from a PNG entry's IHDR or a bitmap header when
// they are 1..4096. An entry is accepted only when it decodes to exactly
// 4 x W x H bytes for the size returned (within 2^28 pixels and 2^30 bytes);
// otherwise the others are tried in index order with their directory sizes.
// False when none is accepted.
[[nodiscard]] bool DecodeBestIcoEntry(const VIcoFile& icon, int* width, int* height, VBytes* rgba);

}  // namespace velmo
