// RDP bitmap updates (MS-RDPBCGR 2.2.9.1.1.3.1.2): TS_BITMAP_DATA rectangles
// decoded and drawn into the remote framebuffer with clipping.
#pragma once
#include <stdint.h>

namespace velmo {

class VRemoteFramebuffer;

// One pixel value of the given depth as A << 24 | R << 16 | G << 8 | B with
// A 255; 5- and 6-bit channels are widened by repeating their top bits.
// Depth 8 (and any unknown depth) gives the grey level of the low byte.
uint32_t RdpExpandHighColour(uint32_t value, int bitsPerPixel);

// An uncompressed bitmap (bottom-up rows, not padded, little-endian pixels
// of 8/15/16/24/32 bits) into height top-down rows of outStride pixels.
[[nodiscard]] bool RdpDecodeRawBitmap(const uint8_t* data, int len, int width, int height, int bitsPerPixel, uint32_t* out,
                        int outStride);

// Interleaved RLE (MS-RDPBCGR 2.2.9.1.1.3.1.2.4) at 8/15/16/24/32 bpp. An
// optional 8-byte compressed data header is recognised and skipped. Pixels
// the data does not reach stay black. False on an undefined order code or a
// colour read past the data.
[[nodiscard]] bool RdpDecodeInterleavedRle(const uint8_t* data, int len, int width, int height, int bitsPerPixel, uint32_t* out,
                             int outStride);

// Planar 32-bit bitmap (MS-RDPEGDI 2.2.2.5.1), with or without alpha plane.
// Raw planes hold the values; RLE planes hold an absolute first scan line
// and deltas to the line before in every later one. Alpha is always 255 in
// the output; colour loss and chroma subsampling are not announced by this
// client and not interpreted.
[[nodiscard]] bool RdpDecodePlanarBitmap(const uint8_t* data, int len, int width, int height, uint32_t* out, int outStride);

// A TS_UPDATE_BITMAP_DATA (with or without its updateType), drawn into fb.
// drawnCount gets the number of rectangles drawn. True when at least one
// rectangle was drawn or none was announced.
[[nodiscard]] bool RdpDecodeBitmapUpdate(const uint8_t* data, int len, VRemoteFramebuffer* fb, int* drawnCount);

}  // namespace velmo
