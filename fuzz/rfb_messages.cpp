// RFB handshake parsers and the Raw, RRE, Zlib, RichCursor and Hextile
// decoders on hostile input: the first bytes pick the pixel format and the
// geometry.
#include <stdint.h>
#include <stdlib.h>
#include "VRemoteFramebuffer.h"
#include "VRfbEncodings.h"
#include "VRfbMessages.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > (1 << 20)) return 0;
  int n = int(size);
  int major, minor;
  bool apple;
  (void)RfbParseVersion(data, n, &major, &minor, &apple);
  VRfbServerInit si;
  int used = 0;
  if (RfbParseServerInit(data, n, &si, &used) && (used < 24 || used > n)) abort();
  VRfbRectHeader rh;
  (void)RfbParseRectHeader(data, n, &rh);

  VRfbPixelFormat f;
  uint8_t mode = data[0];
  if (mode & 1) f.SetRgb565();
  if (mode & 2) f.bigEndian = true;
  if (mode & 4) f.trueColour = false;
  int x = data[1] % 40 - 4, y = data[2] % 40 - 4, w = data[3] % 48, h = data[4] % 48;
  VRemoteFramebuffer fb;
  if (!fb.Reset(32 + data[5] % 16, 24 + data[6] % 16)) abort();
  const uint8_t* p = data + 8;
  int len = n - 8;
  switch ((mode >> 3) % 5) {
    case 0: (void)RfbDecodeRaw(fb, x, y, w, h, f, p, len); break;
    case 1: (void)RfbDecodeRre(fb, x, y, w, h, f, p, len); break;
    case 2: {
      // Several rectangles on one continuing stream.
      int half = len / 2;
      (void)RfbDecodeZlib(fb, x, y, w, h, f, p, half);
      (void)RfbDecodeZlib(fb, y, x, h, w, f, p + half, len - half);
      break;
    }
    case 3: {
      int pixBytes = w * h * f.BytesPerPixel();
      if (pixBytes > len) pixBytes = len;
      (void)RfbDecodeRichCursor(fb, x, y, w, h, f, p, pixBytes, p + pixBytes, len - pixBytes);
      if (fb.cursorValid && fb.cursorPixels.Size() != uint32_t(fb.cursorWidth * fb.cursorHeight * 4)) abort();
      break;
    }
    case 4: {
      int used = -1;
      if (RfbDecodeHextile(fb, x, y, w, h, f, p, len, &used) && (used < 0 || used > len)) abort();
      // Tile by tile, as the session feeds it: the length a tile announces
      // never exceeds the largest tile.
      int have = 1, need = 0;
      if (len > 0) {
        while ((need = RfbHextileTileLength(p, have, 1 + x % 16, 1 + y % 16, f.BytesPerPixel())) > have &&
               need <= len)
          have = need;
        if (need > kRfbHextileMaxTileBytes) abort();
      }
      break;
    }
  }
  if (fb.pixels.Size() != uint32_t(fb.width * fb.height * 4)) abort();
  return 0;
}
