// RFB rectangle encodings (RFC 6143 section 7.7): decoders of Raw, RRE, Zlib,
// ZRLE and the RichCursor pseudo-encoding into a VRemoteFramebuffer, and the
// Raw, ZRLE and cursor encoders of the loopback server. Decoders return false
// for a malformed rectangle or one that leaves the image.
#pragma once
#include <stdint.h>
#include "VBytes.h"
#include "VRemoteFramebuffer.h"
#include "VZlib.h"

namespace velmo {

bool RfbDecodeRaw(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                  const VRfbPixelFormat& format, const uint8_t* data, int length);
bool RfbDecodeRre(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                  const VRfbPixelFormat& format, const uint8_t* data, int length);
bool RfbDecodeZlib(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                   const VRfbPixelFormat& format, const uint8_t* data, int length);
bool RfbDecodeZrle(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                   const VRfbPixelFormat& format, const uint8_t* data, int length);
// Draws an inflated ZRLE tile stream with CPIXELs of cpixelSize bytes; true
// only when the stream is valid and used up exactly.
bool RfbDecodeZrleTiles(VRemoteFramebuffer& fb, int x, int y, int width, int height,
                        const VRfbPixelFormat& format, const uint8_t* data, int length,
                        int cpixelSize);
// Walks a tile stream without drawing; the same rules as RfbDecodeZrleTiles.
bool RfbValidateZrleTiles(int width, int height, const uint8_t* data, int length, int cpixelSize);
bool RfbDecodeRichCursor(VRemoteFramebuffer& fb, int hotX, int hotY, int width, int height,
                         const VRfbPixelFormat& format, const uint8_t* pixelData, int pixelLength,
                         const uint8_t* maskData, int maskLength);

VBytes RfbEncodeRawRect(int x, int y, int width, int height, const VRfbPixelFormat& format,
                        const uint8_t* bgra);
VBytes RfbEncodeZrleRect(int x, int y, int width, int height, const VRfbPixelFormat& format,
                         const uint8_t* bgra, VZlibStream& stream);
VBytes RfbEncodeCursorRect(int hotX, int hotY, int width, int height, const VRfbPixelFormat& format,
                           const uint8_t* bgra);

}  // namespace velmo
