// EXIF metadata: the TIFF-structured block inside a JPEG's APP1 "Exif"
// segment, or a whole TIFF-based camera file, with the entries of IFD 0, the
// EXIF IFD and the GPS IFD. Only the colour space is interpreted (to spot
// Adobe RGB pictures); ExtractExifJpeg pulls the largest embedded JPEG (full
// preview or thumbnail) out of a camera file.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VTiffFile.h"

namespace velmo {

// A plain record kept by value (usually on the stack); tiff is its only
// owned resource. All offsets in the entries are relative to tiff's start.
struct ExifData {
  static constexpr int kIfd0Capacity = 256;
  static constexpr int kExifCapacity = 128;
  static constexpr int kGpsCapacity = 64;

  VBytes tiff;
  bool bigEndian;
  bool valid;
  TiffEntry ifd0[kIfd0Capacity];
  int32_t ifd0Count;
  TiffEntry exifIfd[kExifCapacity];
  int32_t exifCount;
  TiffEntry gpsIfd[kGpsCapacity];
  int32_t gpsCount;

  void Init();
  void Free();
  void Clear();
  // Reads a TIFF-structured block of 8 bytes to 1 GiB: IFD 0 must read, the
  // EXIF (tag 34665) and GPS (tag 34853) IFDs are read when they can be.
  // Later IFDs (thumbnails) are not read. On failure the record is cleared.
  [[nodiscard]] bool ReadTiff(const uint8_t* block, size_t len);
  // The first APP1 "Exif\0\0" segment of a JPEG file that reads.
  [[nodiscard]] bool ReadFromJpeg(const uint8_t* data, size_t len);
  // Tag 0xA001 of the EXIF IFD as one BYTE, SHORT or LONG; 0 otherwise
  // (1 sRGB, 2 Adobe RGB in camera practice, 65535 uncalibrated).
  uint32_t ColorSpace() const;
};

// The largest JPEG embedded in a TIFF-based file: IFDs are visited
// breadth-first through next-IFD links and SubIFDs (at most 64), and each
// offers JPEGInterchangeFormat/Length (513/514) and a single-strip JPEG
// (compression 6 or 7). A candidate must start FF D8 and lie inside the
// data; the first of equal sizes wins. False when there is none.
[[nodiscard]] bool ExtractExifJpeg(const uint8_t* data, size_t len, VBytes& out);

}  // namespace velmo
