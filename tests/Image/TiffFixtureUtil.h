// Little-endian TIFF blocks for the tests of the TIFF-based formats (Exif,
// raw photos): the header, IFD 0 at offset 8 with the given entries and no
// next IFD, then any data after it.
#pragma once
#include <stdint.h>

#include <vector>

#include "ImageFixtureUtil.h"
#include "VTiffFile.h"
#include "WireBytes.h"

namespace image_test {

// Where data after the IFD of `entries` entries starts: 8 + 2 + 12 n + 4.
inline uint32_t TiffDataAt(size_t entries) { return uint32_t(8 + 2 + 12 * entries + 4); }

// The block with `tail` placed at TiffDataAt(entries.size()).
inline std::vector<uint8_t> TiffOneIfd(const std::vector<velmo::TiffEntry>& entries,
                                       const std::vector<uint8_t>& tail = {}) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  wire::PutLe16(f, uint32_t(entries.size()));
  for (const velmo::TiffEntry& e : entries) {
    wire::PutLe16(f, e.tag);
    wire::PutLe16(f, e.type);
    wire::PutLe32(f, e.count);
    wire::PutLe32(f, e.value);
  }
  wire::PutLe32(f, 0);
  f.insert(f.end(), tail.begin(), tail.end());
  return f;
}

}  // namespace image_test
