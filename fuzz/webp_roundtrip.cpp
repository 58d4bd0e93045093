// The three encoders on arbitrary pictures: the first two bytes give the
// sides less one (so up to 256 x 256), the rest fills the RGBA pixels
// cyclically. Our decoders must give back exactly the pixels of the lossless
// file and exactly the alpha plane; the lossy file (quality from the third
// byte) must decode to a picture of the right size with the exact alpha.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "WebP/VWebpAlpha.h"
#include "WebP/VWebpEncode.h"
#include "WebP/VWebpFile.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1 << 20)) return 0;
  const int w = data[0] + 1, h = data[1] + 1;
  const uint8_t* src = data + 2;
  const size_t srcLen = size - 2;
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = src[i % srcLen];

  VBytes file;
  if (!WebpEncodeLossless(px.data(), w, h, file)) abort();
  VWebpFile f;
  VBytes back;
  int bw = 0, bh = 0;
  if (!f.LoadFromMemory(file.Data(), file.Size()) || !f.DecodePixels(back, bw, bh)) abort();
  if (bw != w || bh != h || back.Size() != px.size() || memcmp(back.Data(), px.data(), px.size()) != 0) abort();

  VBytes alpha;
  if (!AlphEncode(px.data(), w, h, alpha)) abort();
  std::vector<uint8_t> plane(px.size(), 0);
  if (!AlphDecode(alpha.Data(), alpha.Size(), w, h, plane.data())) abort();
  for (size_t i = 3; i < px.size(); i += 4)
    if (plane[i] != px[i]) abort();
  VBytes lossy;
  if (!WebpEncodeLossy(px.data(), w, h, int(data[2] % 102), lossy)) abort();
  VWebpFile g;
  if (!g.LoadFromMemory(lossy.Data(), lossy.Size()) || !g.DecodePixels(back, bw, bh)) abort();
  if (bw != w || bh != h || back.Size() != px.size()) abort();
  for (size_t i = 3; i < px.size(); i += 4)
    if (back.Data()[i] != px[i]) abort();
  return 0;
}
