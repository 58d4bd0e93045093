// RFB rectangle encodings (RFC 6143 section 7.7): decoders of Raw, RRE,
// Hextile, Zlib, ZRLE and the RichCursor pseudo-encoding into a
// VRemoteFramebuffer, and the
// Raw, ZRLE and cursor encoders of the loopback server. Decoders return false
// for a malformed rectangle or one that leaves the image.
#pragma once
#include <stdint.h>
#include "VBytes.h"
#include "VRemoteFramebuffer.h"
#include "VZlib.h"

namespace velmo {

[[nodiscard]] bool RfbDecodeRaw(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                  const VRfbPixelFormat& format, const uint8_t* data, int length);
[[nodiscard]] bool RfbDecodeRre(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                  const VRfbPixelFormat& format, const uint8_t* data, int length);
[[nodiscard]] bool RfbDecodeZlib(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                   const VRfbPixelFormat& format, const uint8_t* data, int length);
[[nodiscard]] bool RfbDecodeZrle(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                   const VRfbPixelFormat& format, const uint8_t* data, int length);
// Draws an inflated ZRLE tile stream with CPIXELs of cpixelSize bytes; true
// only when the stream is valid and used up exactly.
[[nodiscard]] bool RfbDecodeZrleTiles(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                        const VRfbPixelFormat& format, const uint8_t* data, int length,
                        int cpixelSize);
// Walks a tile stream without drawing; the same rules as RfbDecodeZrleTiles.
[[nodiscard]] bool RfbValidateZrleTiles(int width, int height, const uint8_t* data, int length, int cpixelSize);
// Hextile (RFC 6143 section 7.7.4). The background and foreground carry
// over from tile to tile within one rectangle; every rectangle starts with a
// black background and a white foreground (B, G, R, A).
struct VRfbHextileColours {
  uint8_t background[4] = {0, 0, 0, 255};
  uint8_t foreground[4] = {255, 255, 255, 255};
};
// The largest tile any field can announce: the subencoding byte, background
// and foreground pixels, the subrectangle count and 255 coloured
// subrectangles of a 4-byte pixel plus two geometry bytes each:
// 1 + 4 + 4 + 1 + 255 x 6 = 1540. A Raw tile (1 + 16 x 16 x 4 = 1025) is
// smaller.
constexpr int kRfbHextileMaxTileBytes = 1 + 4 + 4 + 1 + 255 * (4 + 2);
// The length of the tile that starts at data, as far as the first `have`
// bytes tell it (have >= 1): a reader from a stream reads up to the result
// and asks again until the result is what it holds. Never above
// kRfbHextileMaxTileBytes; -1 for a bytes-per-pixel outside 1..4 or a tile
// side outside 1..16.
[[nodiscard]] int RfbHextileTileLength(const uint8_t* data, int have, int tileWidth, int tileHeight,
                         int bytesPerPixel);
// Draws one tile of exactly `length` bytes at (x, y). False for a tile that
// leaves the image, bytes that run short or are left over, or a
// subrectangle that leaves the tile (the tile may then be partly drawn).
[[nodiscard]] bool RfbDecodeHextileTile(VRemoteFramebuffer& fb, int x, int y, int tileWidth, int tileHeight,
                          const VRfbPixelFormat& format, const uint8_t* data, int length,
                          VRfbHextileColours& colours);
// A whole Hextile rectangle from bytes: 16 x 16 tiles, rows from the top,
// narrower and shorter tiles at the right and bottom edges. consumed
// (optional) gets the bytes used; bytes after the last tile are left alone.
[[nodiscard]] bool RfbDecodeHextile(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                      const VRfbPixelFormat& format, const uint8_t* data, int length,
                      int* consumed);
[[nodiscard]] bool RfbDecodeRichCursor(VRemoteFramebuffer& fb, int hotX, int hotY, int width, int height,
                         const VRfbPixelFormat& format, const uint8_t* pixelData, int pixelLength,
                         const uint8_t* maskData, int maskLength);

VBytes RfbEncodeRawRect(int x, int y, int width, int height, const VRfbPixelFormat& format,
                        const uint8_t* bgra);
VBytes RfbEncodeZrleRect(int x, int y, int width, int height, const VRfbPixelFormat& format,
                         const uint8_t* bgra, VZlibStream& stream);
VBytes RfbEncodeCursorRect(int hotX, int hotY, int width, int height, const VRfbPixelFormat& format,
                           const uint8_t* bgra);

}  // namespace velmo
