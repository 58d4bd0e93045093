// The EXIF reader on hostile bytes, read three ways: as a JPEG file, as a
// TIFF-structured block and as a camera file holding embedded JPEGs. An
// extracted JPEG starts FF D8 and lies inside the input.
#include <stdint.h>
#include <stdlib.h>
#include "VExif.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  ExifData exif;
  exif.Init();
  if (exif.ReadFromJpeg(data, size) && !exif.valid) abort();
  exif.ColorSpace();
  if (exif.ReadTiff(data, size) && exif.ifd0Count <= 0) abort();
  exif.ColorSpace();
  exif.Free();
  VBytes out;
  if (ExtractExifJpeg(data, size, out)) {
    if (out.Size() < 2 || out.Size() > size || out.Data()[0] != 0xFF || out.Data()[1] != 0xD8) abort();
  }
  return 0;
}
