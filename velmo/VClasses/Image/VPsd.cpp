#include "VPsd.h"
#include "VByteReader.h"
#include "VImageLimits.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;
constexpr int kMaxPlanes = 5;

bool IsSignature(const uint8_t* data) { return data[0] == '8' && data[1] == 'B' && data[2] == 'P' && data[3] == 'S'; }

// One PackBits row (control byte n as signed: 0..127 copies n + 1 bytes,
// -128 is skipped, -1..-127 repeats the next byte 1 - n times) into exactly
// `size` bytes of out.
bool UnpackRow(VByteReader row, uint8_t* out, uint64_t size) {
  uint64_t produced = 0;
  while (produced < size && !row.AtEnd()) {
    int n = int8_t(row.U8());
    if (n == -128) continue;
    if (n >= 0) {
      uint64_t run = uint64_t(n) + 1;
      if (produced + run > size) return false;
      if (!row.CopyTo(out + produced, run)) return false;
      produced += run;
    } else {
      uint64_t run = uint64_t(1 - n);
      if (produced + run > size || row.AtEnd()) return false;
      velmo::memset(out + produced, row.U8(), size_t(run));
      produced += run;
    }
  }
  return produced == size;
}

}  // namespace

bool IsPsd(const uint8_t* data, size_t len) {
  if (!data || len < 6 || len > kGiB || !IsSignature(data)) return false;
  uint16_t version = uint16_t(data[4] << 8 | data[5]);
  return version == 1 || version == 2;
}

bool ParsePsdHeader(const uint8_t* data, size_t len, PsdHeader* out) {
  if (!data || !out || len < 26 || len > kGiB || !IsSignature(data)) return false;
  VByteReader r(data, len);
  r.Skip(4);
  PsdHeader h;
  h.version = r.U16Be();
  if (h.version != 1 && h.version != 2) return false;
  VByteView reserved = r.Bytes(6);
  for (size_t i = 0; i < reserved.size; i++)
    if (reserved.data[i] != 0) return false;
  h.channels = r.U16Be();
  h.height = r.U32Be();
  h.width = r.U32Be();
  h.depth = r.U16Be();
  h.colorMode = r.U16Be();
  if (r.Failed() || h.channels < 1 || h.channels > 56) return false;
  const uint32_t maxSide = h.version == 1 ? 30000 : 300000;
  if (h.height < 1 || h.height > maxSide || h.width < 1 || h.width > maxSide) return false;
  if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32) return false;
  if (h.colorMode > 4 && (h.colorMode < 7 || h.colorMode > 9)) return false;
  *out = h;
  return true;
}

bool DecodePsd(const uint8_t* data, size_t len, int* width, int* height, VBytes* rgba) {
  if (!data || !width || !height || !rgba || len < 30) return false;
  PsdHeader h;
  if (!ParsePsdHeader(data, len, &h)) return false;
  if (h.depth != 8 && h.depth != 16) return false;
  const uint64_t w = h.width, ht = h.height, pixels = w * ht;
  if (!ImageSizeFits(w, ht, kMaxPixels)) return false;

  VByteReader file(data, len);
  file.Skip(26);
  // Colour-mode data: the palette of an indexed document (256 reds, 256
  // greens, 256 blues).
  const uint32_t modeLength = file.U32Be();
  VByteView modeData = file.Bytes(modeLength);
  if (file.Failed()) return false;
  const uint8_t* palette = nullptr;
  if (h.colorMode == 2 && modeLength >= 768) palette = modeData.data;
  // Image resources, then the layer-and-mask section (64-bit length in PSB).
  const uint32_t resourceLength = file.U32Be();
  file.Skip(resourceLength);
  const uint64_t layerLength = h.version == 1 ? file.U32Be() : file.U64Be();
  file.Skip(layerLength);
  const uint16_t compression = file.U16Be();
  if (file.Failed() || compression > 1) return false;
  if (h.colorMode != 1 && h.colorMode != 2 && h.colorMode != 3 && h.colorMode != 4 && h.colorMode != 8) return false;

  int needed = 1, planes = h.channels >= 2 ? 2 : 1;
  if (h.colorMode == 4) {
    needed = 4;
    planes = h.channels > 4 ? 5 : 4;
  } else if (h.colorMode == 3) {
    needed = 3;
    planes = h.channels >= 4 ? 4 : 3;
  }
  if (h.channels < needed) return false;
  if (h.colorMode == 2 && !palette) return false;
  const uint64_t planeBytes = uint64_t(planes) * pixels;
  if (planeBytes < 1 || planeBytes > 0x7fffffffu) return false;

  const uint64_t sampleBytes = h.depth / 8;
  const uint64_t rowBytes = w * sampleBytes;
  // The data is checked to be all there before the planes are allocated, so
  // a short file that announces a large picture costs nothing.
  const uint64_t rows = uint64_t(h.channels) * ht;
  const uint64_t countBytes = h.version == 1 ? 2 : 4;
  VByteReader table;
  if (compression == 1) {
    table = file.Sub(rows * countBytes);
    VByteReader sizes = table;
    // A PackBits row yields at most 128 bytes per 2 bytes of data: a row of
    // a read plane with fewer cannot come out whole.
    const uint64_t leastRow = (rowBytes + 127) / 128 * 2;
    uint64_t total = 0;
    for (uint64_t i = 0; i < rows; i++) {
      const uint64_t count = countBytes == 2 ? sizes.U16Be() : sizes.U32Be();
      if (i < uint64_t(planes) * ht && count < leastRow) return false;
      total += count;
    }
    if (file.Failed() || !file.Has(total)) return false;
  } else if (!file.Has(uint64_t(planes) * rowBytes * ht)) {
    return false;
  }

  VBytes planeBuffer(uint32_t(planeBytes), false);
  if (planeBuffer.Size() != planeBytes) return false;
  uint8_t* plane = planeBuffer.Data();
  velmo::memset(plane, 255, size_t(planeBytes));

  if (compression == 1) {
    VBytes rowBuffer(uint32_t(rowBytes), false);
    if (rowBuffer.Size() != rowBytes) return false;
    for (uint64_t c = 0; c < h.channels; c++) {
      for (uint64_t y = 0; y < ht; y++) {
        const uint64_t count = countBytes == 2 ? table.U16Be() : table.U32Be();
        VByteReader row = file.Sub(count);
        if (file.Failed()) return false;
        if (c >= uint64_t(planes)) continue;
        if (!UnpackRow(row, rowBuffer.Data(), rowBytes)) return false;
        uint8_t* dst = plane + c * pixels + y * w;
        const uint8_t* src = rowBuffer.Data();
        for (uint64_t x = 0; x < w; x++) dst[x] = src[x * sampleBytes];
      }
    }
  } else {
    for (int c = 0; c < planes; c++) {
      const uint8_t* src = file.Ptr(rowBytes * ht);
      if (!src) return false;
      uint8_t* dst = plane + uint64_t(c) * pixels;
      for (uint64_t i = 0; i < pixels; i++) dst[i] = src[i * sampleBytes];
    }
  }

  VBytes out(uint32_t(pixels * 4), false);
  if (out.Size() != pixels * 4) return false;
  uint8_t* o = out.Data();
  const uint8_t* p[kMaxPlanes] = {};
  for (int c = 0; c < planes; c++) p[c] = plane + uint64_t(c) * pixels;
  for (uint64_t i = 0; i < pixels; i++, o += 4) {
    switch (h.colorMode) {
      case 2: {
        const uint8_t index = p[0][i];
        o[0] = palette[index];
        o[1] = palette[256 + index];
        o[2] = palette[512 + index];
        o[3] = 255;
        break;
      }
      case 3:
        o[0] = p[0][i];
        o[1] = p[1][i];
        o[2] = p[2][i];
        o[3] = planes == 4 ? p[3][i] : 255;
        break;
      case 4: {
        const uint32_t k = p[3][i];
        o[0] = uint8_t((k * p[0][i] + 127) / 255);
        o[1] = uint8_t((k * p[1][i] + 127) / 255);
        o[2] = uint8_t((k * p[2][i] + 127) / 255);
        o[3] = planes == 5 ? p[4][i] : 255;
        break;
      }
      default:  // grayscale and duotone
        o[0] = o[1] = o[2] = p[0][i];
        o[3] = planes == 2 ? p[1][i] : 255;
        break;
    }
  }
  *width = int(w);
  *height = int(ht);
  *rgba = static_cast<VBytes&&>(out);
  return true;
}

}  // namespace velmo
