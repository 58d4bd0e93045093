// Lossless JPEG (ITU T.81 Annex H, process 14, SOF3) as camera files carry
// it: Huffman-coded prediction differences decoded into unsigned 16-bit
// samples. The tables are built by the shared JPEG builder under
// JpegHuffmanRule::Lossless; the decoder keeps its own bit reader (markers
// met inside the data read as zero bits) and its own symbol loop.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VJpegFile.h"

namespace velmo {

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

// The working record of one lossless JPEG decode (process 14).
struct LosslessJpegState {
  JpegHuffmanTable tables[4];  // by id; valid once a DHT defined it
  uint32_t precision;          // P, 2..16
  uint32_t width;              // X
  uint32_t height;             // Y
  int components;              // 1..4
  uint8_t componentIds[4];
  uint32_t restartInterval;
  LjpegBitReader reader;
};

// ITU T.81 lossless (process 14, SOF3) into unsigned 16-bit samples,
// interleaved by component; at most 2^27 samples.
[[nodiscard]] bool DecodeLosslessJpeg(const uint8_t* data, size_t len, int* width, int* height, int* components,
                                      uint32_t* precision, VBytes* samples);

// DecodeLosslessJpeg with a tighter cap: frames of more than maxSamples
// samples (X * Y * components) are refused before anything is decoded.
[[nodiscard]] bool DecodeLosslessJpegWithin(const uint8_t* data, size_t len, uint64_t maxSamples, int* width,
                                            int* height, int* components, uint32_t* precision, VBytes* samples);

// The next n bits (n <= 16) most significant first; 0 for n <= 0.
uint32_t LjpegReadBits(LjpegBitReader* reader, int n);

}  // namespace velmo
