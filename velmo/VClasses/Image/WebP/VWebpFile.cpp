#include "VWebpFile.h"
#include "VImageLimits.h"
#include "VRuntime.h"
#include "VVariantMap.h"
#include "VVp8Decoder.h"
#include "VVp8lDecoder.h"
#include "VWebpAlpha.h"

namespace velmo {

namespace {

// The payload of a found chunk, cut to the end of the file; false when it
// does not start inside the file.
bool PayloadIn(const RiffChunk& c, size_t len, const uint8_t* data, const uint8_t** p, size_t* size) {
  if (c.dataOffset < 0 || uint64_t(c.dataOffset) >= len) return false;
  uint64_t s = c.size;
  if (uint64_t(c.dataOffset) + s > len) s = len - uint64_t(c.dataOffset);
  *p = data + c.dataOffset;
  *size = size_t(s);
  return true;
}

// Integer "over" of a non-premultiplied pixel s onto d (both R, G, B, A).
inline void BlendOver(uint8_t* d, const uint8_t* s) {
  const uint32_t sa = s[3];
  if (sa == 255) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
    return;
  }
  if (sa == 0) return;
  const uint32_t v = uint32_t(d[3]) * (255 - sa);
  const uint32_t w = sa * 255 + v;
  for (int c = 0; c < 3; c++) d[c] = uint8_t((v * d[c] + w / 2 + sa * s[c] * 255) / w);
  d[3] = uint8_t((w + 127) / 255);
}

bool DecodeAnimated(const uint8_t* data, size_t len, VBytes& rgba, int& width, int& height) {
  WebpAnimInfo anim;
  WebpFrameInfo frame;
  if (!WebpReadFrameTable(data, len, &anim, &frame, 1) || anim.frameCount < 1) return false;
  VBytes pixels;
  int fw = 0, fh = 0;
  if (!WebpDecodeFrame(data, len, frame, pixels, fw, fh)) return false;
  const int cw = anim.canvasWidth, ch = anim.canvasHeight;
  if (cw <= 0 || ch <= 0 || !ImageSizeFits(uint32_t(cw), uint32_t(ch))) return false;
  if (!frame.blend && frame.x == 0 && frame.y == 0 && fw == cw && fh == ch) {
    rgba.Swap(pixels);
    width = fw;
    height = fh;
    return true;
  }
  if (int64_t(frame.x) + fw > cw || int64_t(frame.y) + fh > ch) return false;
  const uint64_t bytes = uint64_t(cw) * uint64_t(ch) * 4;
  VBytes canvas(uint32_t(bytes), false);
  if (canvas.Size() != bytes) return false;
  // "ANIM" stores the background as B, G, R, A.
  const uint32_t bg = anim.backgroundColor;
  const uint8_t fill[4] = {uint8_t(bg >> 16), uint8_t(bg >> 8), uint8_t(bg), uint8_t(bg >> 24)};
  uint8_t* dst = canvas.Data();
  for (uint64_t i = 0; i < bytes; i += 4) velmo::memcpy(dst + i, fill, 4);
  const uint8_t* src = pixels.Data();
  for (int y = 0; y < fh; y++) {
    uint8_t* drow = dst + (uint64_t(frame.y + y) * uint64_t(cw) + uint64_t(frame.x)) * 4;
    const uint8_t* srow = src + uint64_t(y) * uint64_t(fw) * 4;
    if (frame.blend) {
      for (int x = 0; x < fw; x++) BlendOver(drow + x * 4, srow + x * 4);
    } else {
      velmo::memcpy(drow, srow, size_t(fw) * 4);
    }
  }
  rgba.Swap(canvas);
  width = cw;
  height = ch;
  return true;
}

}  // namespace

VWebpFile::VWebpFile() { velmo::memset(&info, 0, sizeof(info)); }

VWebpFile::~VWebpFile() = default;

void VWebpFile::Reset() {
  velmo::memset(&info, 0, sizeof(info));
  fileBytes = VBytes();
  loaded = false;
  ClearError();
}

bool VWebpFile::Fail(int code, const char* text) {
  Reset();
  SetError(code, text);
  return false;
}

bool VWebpFile::LoadFromMemory(const uint8_t* data, size_t len) {
  // data may point into fileBytes: keep that block alive until we return.
  VBytes keep = fileBytes;
  Reset();
  if (!data || len < 12 || len > kWebpMaxFileSize)
    return Fail(ImageError_BadSignature, "not WebP (invalid buffer size or NULL)");
  if (!IsWebp(data, len)) return Fail(ImageError_BadSignature, "not WebP (RIFF + WEBP magic mismatch)");
  WebpHeaderInfo h;
  if (!WebpParseHeaders(data, len, &h)) return Fail(ImageError_ParseFailed, "WebP sub-chunk header parse failed");
  VBytes copy(data, uint32_t(len));
  if (copy.Size() != len) return Fail(ImageError_OutOfMemory, "WebP raw buffer OOM");
  info = h;
  fileBytes.Swap(copy);
  loaded = true;
  return true;
}

VBytes VWebpFile::SaveToBuffer() { return loaded ? fileBytes : VBytes(); }

VVariantMap* VWebpFile::GetInfo() {
  VVariantMap* map = VVariantMap::Create(9);
  if (!map) return nullptr;
  map->SetU32(1, uint32_t(info.width));
  map->SetU32(2, uint32_t(info.height));
  // The map's boolean type holds only 0 or 1, so the kind goes in as 16 bits.
  map->SetU16(3, info.kind);
  map->SetBool(4, info.hasAlpha != 0);
  map->SetBool(5, info.hasAnimation != 0);
  map->SetBool(6, info.hasIcc != 0);
  map->SetBool(7, info.hasExif != 0);
  map->SetBool(8, info.hasXmp != 0);
  map->SetBytes(9, fileBytes);
  return map;
}

bool VWebpFile::DecodePixels(VBytes& rgba, int& width, int& height) const {
  const uint8_t* data = fileBytes.Data();
  const size_t len = fileBytes.Size();
  if (!loaded || len < 12 || len > kWebpMaxFileSize) return false;
  if (!info.hasAnimation) {
    RiffChunk c;
    const uint8_t* p = nullptr;
    size_t size = 0;
    if (RiffFindChunk(data, len, "VP8L", &c)) {
      if (!PayloadIn(c, len, data, &p, &size) || size <= 4) return false;
      return Vp8lDecode(p, size, rgba, width, height);
    }
    if (RiffFindChunk(data, len, "VP8 ", &c)) {
      if (!PayloadIn(c, len, data, &p, &size) || size <= 10) return false;
      if (!Vp8DecodeKeyFrame(p, int(size), rgba, width, height)) return false;
      if (!RiffFindChunk(data, len, "ALPH", &c) || !PayloadIn(c, len, data, &p, &size)) return true;
      if (c.size == 0) return true;
      if (uint64_t(rgba.Size()) != uint64_t(width) * uint64_t(height) * 4) return false;
      return AlphDecode(p, size, width, height, rgba.Data());
    }
  }
  return DecodeAnimated(data, len, rgba, width, height);
}

}  // namespace velmo
