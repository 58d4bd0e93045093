// Camera files without a RAW development pipeline. DecodeRawPhoto finds an
// IFD of a TIFF-based camera file (DNG, CR2, NEF, ...) holding uncompressed
// or lossless-JPEG colour-filter-array or linear data, maps its samples
// between the black and white levels to 8 bits and interpolates the mosaic
// with a fixed 3 x 3 weighting: linear camera RGB, no white balance, colour
// matrix, gamma or orientation. CR3 files are not decoded; their embedded
// JPEG preview is returned instead.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VJpegLossless.h"  // DecodeLosslessJpeg, which the IFDs' lossless data goes through

namespace velmo {

// The result of reading one IFD.
struct RawImage {
  int32_t width;
  int32_t height;
  int32_t bitsPerSample;    // BitsPerSample, or the lossless JPEG precision
  int32_t photometric;      // 32803 colour filter array, 34892 linear raw
  int32_t samplesPerPixel;
  uint32_t blackLevel;      // kept only when below whiteLevel
  uint32_t whiteLevel;      // from the file, or estimated from the data
  uint8_t cfaPattern[4];    // the 2 x 2 cell row by row: 0 red, 1 green, 2 blue
  VBytes samples;           // width * height * samplesPerPixel uint16_t, machine order
};

// False for null data or outputs or len below 16; otherwise FindRawImage
// and the demosaic into rgba (width * height * 4 bytes).
[[nodiscard]] bool DecodeRawPhoto(const uint8_t* data, size_t len, int* width, int* height, VBytes* rgba);

// The first IFD that ReadRawIfd accepts, over IFD 0, the SubIFDs (tag 330)
// and next links, at most 16 IFDs.
[[nodiscard]] bool FindRawImage(const uint8_t* data, size_t len, RawImage* out);

[[nodiscard]] bool ReadRawIfd(const uint8_t* data, size_t len, bool littleEndian, uint32_t ifdOffset, RawImage* out);

// The JPEG preview stored in a CR3 file (ISO base media, brand "crx "):
// the PRVW box, else the largest THMB or leading mdat JPEG.
[[nodiscard]] bool ExtractCr3Preview(const uint8_t* data, size_t len, VBytes* out);

// One level of the box walk between start and end (depth 0 for the file);
// the best candidate so far is carried in the in/out arguments.
void FindCr3Preview(const uint8_t* data, uint64_t start, uint64_t end, int depth, uint64_t* bestOffset,
                    uint64_t* bestSize, bool* havePrvw);

}  // namespace velmo
