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

// The bit reader of the lossless JPEG decoder (ITU T.81 F.2.2.5 byte
// stuffing): FF 00 is FF, FF FF is a fill byte; any other marker, and the
// end of the data, give zero bits without being consumed.
struct LjpegBitReader {
  const uint8_t* data;
  size_t length;
  size_t position;
  uint32_t bits;
  int bitCount;
};

// A Huffman table as ITU T.81 Annex C builds it (F.2.2.3 decoding tables).
struct LjpegHuffman {
  bool defined;
  uint8_t counts[17];   // codes per length 1..16
  uint16_t total;       // values in the table
  uint8_t values[256];
  int32_t maxCode[18];  // -1 where a length has no codes
  int32_t minCode[17];
  int32_t valuePointer[17];
};

// The working record of one lossless JPEG decode (process 14).
struct LosslessJpegState {
  LjpegHuffman tables[4];
  uint32_t precision;  // P, 2..16
  uint32_t width;      // X
  uint32_t height;     // Y
  int components;      // 1..4
  uint8_t componentIds[4];
  uint32_t restartInterval;
  LjpegBitReader reader;
};

// False for null data or outputs or len below 16; otherwise FindRawImage
// and the demosaic into rgba (width * height * 4 bytes).
bool DecodeRawPhoto(const uint8_t* data, size_t len, int* width, int* height, VBytes* rgba);

// The first IFD that ReadRawIfd accepts, over IFD 0, the SubIFDs (tag 330)
// and next links, at most 16 IFDs.
bool FindRawImage(const uint8_t* data, size_t len, RawImage* out);

bool ReadRawIfd(const uint8_t* data, size_t len, bool littleEndian, uint32_t ifdOffset, RawImage* out);

// ITU T.81 lossless (process 14, SOF3) into unsigned 16-bit samples,
// interleaved by component; at most 2^27 samples.
bool DecodeLosslessJpeg(const uint8_t* data, size_t len, int* width, int* height, int* components,
                        uint32_t* precision, VBytes* samples);

// The next n bits (n <= 16) most significant first; 0 for n <= 0.
uint32_t LjpegReadBits(LjpegBitReader* reader, int n);

// The JPEG preview stored in a CR3 file (ISO base media, brand "crx "):
// the PRVW box, else the largest THMB or leading mdat JPEG.
bool ExtractCr3Preview(const uint8_t* data, size_t len, VBytes* out);

// One level of the box walk between start and end (depth 0 for the file);
// the best candidate so far is carried in the in/out arguments.
void FindCr3Preview(const uint8_t* data, uint64_t start, uint64_t end, int depth, uint64_t* bestOffset,
                    uint64_t* bestSize, bool* havePrvw);

}  // namespace velmo
