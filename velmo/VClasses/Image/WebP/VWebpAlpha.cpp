// "ALPH" payloads: one header byte (bits 0-1 compression, 2-3 filter,
// 4-7 ignored), then the plane raw or as a VP8L image stream whose green
// channel carries the alpha values (RFC 9649 2.7.1.3).
#include "VWebpAlpha.h"
#include "VByteReader.h"
#include "VImageLimits.h"
#include "VRuntime.h"
#include "VVp8lDecoder.h"

namespace velmo {

namespace {

enum AlphaFilter { Filter_None = 0, Filter_Horizontal = 1, Filter_Vertical = 2, Filter_Gradient = 3 };

// The VP8L stream of `bytes` (no 5-byte header) as a plane of width x
// height bytes, the green channel gathered at the front of the decoded ARGB
// block (byte i is written after word i has been read); null on failure.
// The caller frees it with velmo::free.
uint8_t* DecodeLossless(const uint8_t* bytes, size_t count, int width, int height) {
  if (count > INT32_MAX) return nullptr;
  Vp8lBitReader br;
  Vp8lInitBitReader(&br, bytes, int32_t(count));
  uint32_t* argb = Vp8lDecodeImageStream(&br, width, height, nullptr, 0);
  if (!argb) return nullptr;
  uint8_t* plane = reinterpret_cast<uint8_t*>(argb);
  const uint64_t n = uint64_t(width) * uint64_t(height);
  for (uint64_t i = 0; i < n; i++) plane[i] = uint8_t(argb[i] >> 8);
  return plane;
}

// Undoes the prediction filter in place, rows top-down, mod 256; the
// top-left value has predictor 0.
void Unfilter(int filter, uint8_t* a, int width, int height) {
  if (filter == Filter_None) return;
  for (int x = 1; x < width; x++) a[x] = uint8_t(a[x] + a[x - 1]);
  for (int y = 1; y < height; y++) {
    uint8_t* row = a + int64_t(y) * width;
    const uint8_t* up = row - width;
    row[0] = uint8_t(row[0] + up[0]);
    if (filter == Filter_Horizontal) {
      for (int x = 1; x < width; x++) row[x] = uint8_t(row[x] + row[x - 1]);
    } else if (filter == Filter_Vertical) {
      for (int x = 1; x < width; x++) row[x] = uint8_t(row[x] + up[x]);
    } else {
      for (int x = 1; x < width; x++) {
        int g = int(row[x - 1]) + int(up[x]) - int(up[x - 1]);
        g = g < 0 ? 0 : (g > 255 ? 255 : g);
        row[x] = uint8_t(row[x] + g);
      }
    }
  }
}

}  // namespace

bool AlphDecode(const uint8_t* data, size_t len, int width, int height, uint8_t* rgba) {
  if (!data || !rgba || len == 0 || width <= 0 || height <= 0 ||
      !ImageSizeFits(uint32_t(width), uint32_t(height), kVp8lMaxPixels))
    return false;
  VByteReader r(data, len);
  const uint8_t header = r.U8();
  const int method = header & 3;
  const int filter = (header >> 2) & 3;
  if (method > 1) return false;
  const uint64_t n = uint64_t(width) * uint64_t(height);
  uint8_t* plane = nullptr;
  bool ok = false;
  if (method == 0) {
    plane = static_cast<uint8_t*>(velmo::malloc(size_t(n)));
    if (!plane) return false;
    velmo::memset(plane, 0, size_t(n));
    ok = r.CopyTo(plane, n);  // trailing bytes are ignored
  } else if (len >= 2) {
    const VByteView stream = r.Rest();
    plane = DecodeLossless(stream.data, stream.size, width, height);
    if (!plane && len > 5) {
      // Some writers put a whole VP8L header (signature and size word) in
      // front of the stream; accept it when it names this plane's size.
      VByteReader h(data + 1, len - 1);
      const uint8_t sig = h.U8();
      const uint32_t word = h.U32Le();
      if (h.Ok() && sig == 0x2F && (word & 0x3FFF) == uint32_t(width - 1) &&
          ((word >> 14) & 0x3FFF) == uint32_t(height - 1) && (word >> 29) == 0) {
        const VByteView rest = h.Rest();
        plane = DecodeLossless(rest.data, rest.size, width, height);
      }
    }
    ok = plane != nullptr;
  }
  if (ok) {
    Unfilter(filter, plane, width, height);
    for (uint64_t i = 0; i < n; i++) rgba[i * 4 + 3] = plane[i];
  }
  if (plane) velmo::free(plane);
  return ok;
}

}  // namespace velmo
