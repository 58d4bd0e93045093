#include "VQoiFile.h"
#include "VByteReader.h"
#include "VImageLimits.h"
#include "VRuntime.h"
#include "VVariantMap.h"

namespace velmo {

namespace {

constexpr uint64_t kFileLimit = uint64_t(1) << 30;
constexpr uint8_t kEndMarker[8] = {0, 0, 0, 0, 0, 0, 0, 1};
constexpr size_t kHeaderSize = 14;
constexpr size_t kMinSize = kHeaderSize + 8;
constexpr uint64_t kMaxEncodePixels = 429496725;  // (2^31 - 1 - 22) / 5

inline int IndexOf(const uint8_t* px) { return (px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64; }

bool HasEndMarker(const uint8_t* data, size_t len) {
  return len >= kMinSize && velmo::memcmp(data + len - 8, kEndMarker, 8) == 0;
}

}  // namespace

bool IsQoiMagic(const uint8_t* data, size_t len) {
  return data && len >= kHeaderSize && data[0] == 'q' && data[1] == 'o' && data[2] == 'i' && data[3] == 'f';
}

VBytes QoiDecode(const uint8_t* data, size_t len, QoiHeader* header) {
  if (!IsQoiMagic(data, len) || len < kMinSize || !HasEndMarker(data, len)) return VBytes();
  VByteReader head(data + 4, kHeaderSize - 4);
  QoiHeader h;
  h.width = head.U32Be();
  h.height = head.U32Be();
  h.channels = head.U8();
  h.colorspace = head.U8();
  if (h.width == 0 || h.height == 0 || (h.channels != 3 && h.channels != 4) || h.colorspace > 1) return VBytes();
  const uint64_t count = uint64_t(h.width) * h.height;
  // The entry refuses more than 2^28 pixels anyway; refusing them here keeps
  // a small hostile file from costing a 2 GiB buffer first.
  if (!ImageSizeFits(h.width, h.height)) return VBytes();
  if (count > 62 * uint64_t(len - kMinSize)) return VBytes();
  VBytes out(uint32_t(count * 4), false);
  if (out.Size() != count * 4) return VBytes();

  uint8_t index[64][4] = {};
  uint8_t px[4] = {0, 0, 0, 255};
  uint8_t* dst = out.Data();
  uint64_t written = 0;
  VByteReader r(data + kHeaderSize, len - kMinSize);
  while (written < count) {
    if (r.AtEnd()) return VBytes();
    const uint8_t b = r.U8();
    uint64_t repeat = 1;
    if (b == 0xFE) {
      VByteView v = r.Bytes(3);
      if (r.Failed()) return VBytes();
      px[0] = v.data[0];
      px[1] = v.data[1];
      px[2] = v.data[2];
    } else if (b == 0xFF) {
      VByteView v = r.Bytes(4);
      if (r.Failed()) return VBytes();
      velmo::memcpy(px, v.data, 4);
    } else if ((b >> 6) == 0) {
      velmo::memcpy(px, index[b & 63], 4);
    } else if ((b >> 6) == 1) {
      px[0] = uint8_t(px[0] + ((b >> 4) & 3) - 2);
      px[1] = uint8_t(px[1] + ((b >> 2) & 3) - 2);
      px[2] = uint8_t(px[2] + (b & 3) - 2);
    } else if ((b >> 6) == 2) {
      const uint8_t c = r.U8();
      if (r.Failed()) return VBytes();
      const int dg = (b & 63) - 32;
      px[0] = uint8_t(px[0] + dg + (c >> 4) - 8);
      px[1] = uint8_t(px[1] + dg);
      px[2] = uint8_t(px[2] + dg + (c & 15) - 8);
    } else {
      repeat = (b & 63) + 1;
    }
    // Every pixel seen goes into the index, runs included (QOI 1.0: a
    // decoder that skips runs reads a later index chunk of that colour as
    // the zero pixel).
    velmo::memcpy(index[IndexOf(px)], px, 4);
    if (repeat > count - written) repeat = count - written;
    for (uint64_t i = 0; i < repeat; i++, written++) velmo::memcpy(dst + written * 4, px, 4);
  }
  if (header) *header = h;
  return out;
}

VBytes QoiEncode(const uint8_t* pixels, uint32_t width, uint32_t height, int channels, int colorspace) {
  if (!pixels || width == 0 || height == 0 || (channels != 3 && channels != 4) || colorspace < 0 || colorspace > 1)
    return VBytes();
  const uint64_t count = uint64_t(width) * height;
  if (count > kMaxEncodePixels) return VBytes();
  const uint64_t worst = count * 5 + kMinSize;
  VBytes out(uint32_t(worst), false);
  if (out.Size() != worst) return VBytes();
  uint8_t* p = out.Data();
  p[0] = 'q';
  p[1] = 'o';
  p[2] = 'i';
  p[3] = 'f';
  StoreU32Be(p + 4, width);
  StoreU32Be(p + 8, height);
  p[12] = uint8_t(channels);
  p[13] = uint8_t(colorspace);
  uint64_t o = kHeaderSize;
  uint8_t index[64][4] = {};
  uint8_t prev[4] = {0, 0, 0, 255};
  int run = 0;
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t* s = pixels + i * uint64_t(channels);
    uint8_t px[4] = {s[0], s[1], s[2], uint8_t(channels == 4 ? s[3] : 255)};
    if (velmo::memcmp(px, prev, 4) == 0) {
      run++;
      if (run == 62 || i == count - 1) {
        p[o++] = uint8_t(0xC0 | (run - 1));
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      p[o++] = uint8_t(0xC0 | (run - 1));
      run = 0;
    }
    const int at = IndexOf(px);
    if (velmo::memcmp(index[at], px, 4) == 0) {
      p[o++] = uint8_t(at);
    } else {
      velmo::memcpy(index[at], px, 4);
      if (px[3] == prev[3]) {
        // Plain differences of the 8-bit values: no wrap-around.
        const int dr = px[0] - prev[0], dg = px[1] - prev[1], db = px[2] - prev[2];
        const int drg = dr - dg, dbg = db - dg;
        if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
          p[o++] = uint8_t(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2));
        } else if (dg >= -32 && dg <= 31 && drg >= -8 && drg <= 7 && dbg >= -8 && dbg <= 7) {
          p[o++] = uint8_t(0x80 | (dg + 32));
          p[o++] = uint8_t((drg + 8) << 4 | (dbg + 8));
        } else {
          p[o++] = 0xFE;
          p[o++] = px[0];
          p[o++] = px[1];
          p[o++] = px[2];
        }
      } else {
        p[o++] = 0xFF;
        velmo::memcpy(p + o, px, 4);
        o += 4;
      }
    }
    velmo::memcpy(prev, px, 4);
  }
  velmo::memcpy(p + o, kEndMarker, 8);
  o += 8;
  if (!out.Truncate(uint32_t(o))) return VBytes();
  return out;
}

VQoiFile::VQoiFile() : width(0), height(0), channels(0), colorspace(0) {}

VQoiFile::~VQoiFile() = default;

void VQoiFile::Clear() {
  width = height = 0;
  channels = colorspace = 0;
  pixels.Clear();
  loaded = false;
  ClearError();
}

bool VQoiFile::Fail(int code, const char* text) {
  Clear();
  SetError(code, text);
  return false;
}

bool VQoiFile::ProbeMemory(const uint8_t* data, size_t len) {
  return IsQoiMagic(data, len) && HasEndMarker(data, len);
}

bool VQoiFile::LoadFromMemory(const uint8_t* data, size_t len) {
  Clear();
  if (!data || len == 0) return Fail(ImageError_BadSignature, "null or empty buffer");
  if (len > kFileLimit) return Fail(ImageError_TooLarge, "QOI file exceeds 1GB limit");
  if (!IsQoiMagic(data, len)) return Fail(ImageError_BadSignature, "not a QOI (magic mismatch)");
  if (len < kMinSize) return Fail(ImageError_TooSmall, "QOI too small for header + end marker");
  QoiHeader h;
  VBytes decoded = QoiDecode(data, len, &h);
  if (decoded.Size() == 0) return Fail(ImageError_ParseFailed, "QOI decode failed");
  width = h.width;
  height = h.height;
  channels = h.channels;
  colorspace = h.colorspace;
  pixels = static_cast<VBytes&&>(decoded);
  loaded = true;
  return true;
}

uint32_t VQoiFile::PixelAt(uint32_t x, uint32_t y) const {
  if (x >= width || y >= height) return 0;
  const uint64_t at = (uint64_t(y) * width + x) * 4;
  if (at + 4 > pixels.Size()) return 0;
  const uint8_t* p = pixels.Data() + at;
  return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

VBytes VQoiFile::SaveToBuffer() {
  const uint64_t bytes = uint64_t(width) * height * 4;
  if (width == 0 || height == 0 || bytes >= 0x7fffffffu || pixels.Size() < bytes) return VBytes();
  return QoiEncode(pixels.Data(), width, height, 4, colorspace);
}

VVariantMap* VQoiFile::GetInfo() {
  VVariantMap* map = VVariantMap::Create(8);
  if (!map) return nullptr;
  map->SetU32(1, width);
  map->SetU32(2, height);
  // Whole bytes as 16-bit variants: the map's boolean type holds 0 or 1 only.
  map->SetU16(3, channels);
  map->SetU16(4, colorspace);
  map->SetBytes(5, pixels);
  return map;
}

}  // namespace velmo
