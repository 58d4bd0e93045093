// The ZRLE decoder on hostile input: the tile stream both in the clear and
// through the continuing zlib stream, over several rectangles. A stream that
// fails validation must leave the framebuffer untouched.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "VRemoteFramebuffer.h"
#include "VRfbEncodings.h"
#include "VZlib.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > (1 << 20)) return 0;
  VRfbPixelFormat f;
  uint8_t mode = data[0];
  if (mode & 1) f.SetRgb565();
  if (mode & 2) f.bigEndian = true;
  if (mode & 4) {
    f.redShift = 24;
    f.greenShift = 16;
    f.blueShift = 8;
  }
  VRemoteFramebuffer fb;
  if (!fb.Reset(140, 70)) abort();
  int w = 1 + data[1] % 140, h = 1 + data[2] % 70;
  int x = data[3] % (141 - w), y = data[4] % (71 - h);
  const uint8_t* p = data + 5;
  int len = int(size) - 5;
  int c = f.CPixelSize();
  if (mode & 8) {
    // Validation and drawing agree; a refused stream draws nothing.
    VBytes before = VBytes(fb.pixels.Data(), fb.pixels.Size());
    bool valid = RfbValidateZrleTiles(w, h, p, len, c);
    if (!valid && memcmp(before.Data(), fb.pixels.Data(), before.Size()) != 0) abort();
    bool drawn = RfbDecodeZrleTiles(fb, x, y, w, h, f, p, len, c);
    if (valid != drawn) abort();
  } else {
    // Compress the input as the server would, in up to three rectangles.
    VZlibStream server;
    int parts = 1 + mode / 16 % 3;
    int step = len / parts;
    for (int i = 0; i < parts; ++i) {
      int n = i == parts - 1 ? len - step * i : step;
      VBytes in(p + step * i, uint32_t(n > 0 ? n : 0)), out;
      if (!server.Deflate(in, out)) abort();
      VBytes before = VBytes(fb.pixels.Data(), fb.pixels.Size());
      bool ok = RfbDecodeZrle(fb, x, y, w, h, f, out.Data(), int(out.Size()));
      if (!ok && memcmp(before.Data(), fb.pixels.Data(), before.Size()) != 0) abort();
      if (!ok) break;
    }
  }
  return 0;
}
