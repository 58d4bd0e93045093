#include "VGifFile.h"
#include <new>
#include "VByteReader.h"
#include "VImageLimits.h"
#include "VLzw.h"
#include "VRuntime.h"
#include "VVariantMap.h"

namespace velmo {

namespace {
constexpr uint64_t kFileLimit = uint64_t(1) << 30;
constexpr uint64_t kMaxFramePixels = uint64_t(1) << 26;
constexpr int64_t kMaxPayload = int64_t(1) << 30;
constexpr uint64_t kSurplus = 4096;  // indices an encoder may leave past the frame

bool IsSignature(const uint8_t* d, size_t len) {
  return d && len >= 6 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F' && d[3] == '8' && (d[4] == '7' || d[4] == '9') &&
         d[5] == 'a';
}
}  // namespace

VGifFile::VGifFile()
    : screenWidth(0), screenHeight(0), screenFlags(0), backgroundIndex(0), aspectRatio(0), version(0),
      blocks(nullptr), blockCount(0), blockCapacity(0) {}

VGifFile::~VGifFile() { Reset(); }

void VGifFile::Reset() {
  screenWidth = screenHeight = 0;
  screenFlags = backgroundIndex = aspectRatio = 0;
  version = 0;
  globalColorTable.Clear();
  for (int i = 0; i < blockCount; i++) blocks[i].~GifBlock();
  velmo::free(blocks);
  blocks = nullptr;
  blockCount = blockCapacity = 0;
  loaded = false;
  ClearError();
}

bool VGifFile::Fail(int code, const char* text) {
  Reset();
  SetError(code, text);
  return false;
}

bool VGifFile::GrowBlocks() {
  int capacity = blockCapacity == 0 ? 8 : blockCapacity * 2;
  if (capacity > 65534 && capacity != kMaxBlocks) return false;
  auto* grown = static_cast<GifBlock*>(velmo::malloc(sizeof(GifBlock) * size_t(capacity)));
  if (!grown) return false;
  for (int i = 0; i < blockCount; i++) {
    new (&grown[i]) GifBlock{blocks[i].kind, blocks[i].label, static_cast<VBytes&&>(blocks[i].data)};
    blocks[i].~GifBlock();
  }
  velmo::free(blocks);
  blocks = grown;
  blockCapacity = capacity;
  return true;
}

bool VGifFile::Append(uint8_t kind, uint8_t label, VBytes&& data) {
  if (blockCount == blockCapacity && !GrowBlocks()) return false;
  new (&blocks[blockCount]) GifBlock{kind, label, static_cast<VBytes&&>(data)};
  blockCount++;
  return true;
}

bool VGifFile::ProbeMemory(const uint8_t* data, size_t len) { return IsSignature(data, len) && len >= 13; }

int64_t VGifFile::ReadSubBlocks(const uint8_t* data, int64_t start, int64_t end, VBytes* out) {
  if (!data || !out || start < 0 || end < start) return -1;
  VBytes buffer;
  if (!buffer.Alloc(256)) return -3;
  int64_t used = 0;
  int64_t pos = start;
  VByteReader r(data + start, size_t(end - start));
  for (;;) {
    if (r.AtEnd()) return -2;
    uint8_t n = r.U8();
    pos++;
    if (n == 0) break;
    VByteView payload = r.Bytes(n);
    if (r.Failed()) return -1;
    pos += n;
    if (used + n > int64_t(buffer.Size())) {
      int64_t grown = int64_t(buffer.Size()) * 2;
      if (grown < used + n) grown = used + n;
      if (grown > kMaxPayload) {
        if (used + n > kMaxPayload) return -3;
        grown = kMaxPayload;
      }
      if (!buffer.Resize(uint32_t(grown))) return -3;
    }
    velmo::memcpy(buffer.Data() + used, payload.data, n);
    used += n;
  }
  if (used == 0) {
    buffer.Clear();
  } else if (!buffer.Truncate(uint32_t(used))) {
    return -3;
  }
  *out = static_cast<VBytes&&>(buffer);
  return pos;
}

bool VGifFile::LoadFromMemory(const uint8_t* data, size_t len) {
  Reset();
  if (!IsSignature(data, len)) return Fail(ImageError_BadSignature, "not a GIF (signature mismatch)");
  if (len <= 12) return Fail(ImageError_TooSmall, "GIF too small for header");
  if (len > kFileLimit) return Fail(ImageError_TooLarge, "GIF file exceeds 1GB limit");
  VByteReader r(data, len);
  r.Skip(4);
  version = r.U8() == '7' ? 87 : 89;
  r.Skip(1);
  screenWidth = r.U16Le();
  screenHeight = r.U16Le();
  screenFlags = r.U8();
  backgroundIndex = r.U8();
  aspectRatio = r.U8();
  if (screenWidth == 0 || screenHeight == 0) return Fail(ImageError_ParseFailed, "LSD width/height cannot be 0");
  if (screenFlags & 0x80) {
    uint32_t size = 3u * (2u << (screenFlags & 7));
    VByteView table = r.Bytes(size);
    if (r.Failed()) return Fail(ImageError_TooSmall, "GCT truncated");
    globalColorTable = VBytes(table.data, size);
    if (globalColorTable.Size() != size) return Fail(ImageError_OutOfMemory, "alloc failed for GCT");
  }
  const int64_t end = int64_t(len);
  for (;;) {
    if (r.AtEnd()) return Fail(ImageError_ParseFailed, "GIF missing trailer (0x3B)");
    if (blockCount >= kMaxBlocks) return Fail(ImageError_TooLarge, "too many blocks (> 65536)");
    uint8_t introducer = r.U8();
    if (introducer == 0x3B) {
      if (!Append(';', 0, VBytes())) return Fail(ImageError_OutOfMemory, "alloc failed");
      loaded = true;
      return true;
    }
    if (introducer == 0x21) {
      if (version == 87) return Fail(ImageError_TooLarge, "Extension block not allowed in GIF87a");
      if (r.AtEnd()) return Fail(ImageError_ParseFailed, "ext label missing");
      uint8_t label = r.U8();
      VBytes payload;
      int64_t next = ReadSubBlocks(data, int64_t(r.Offset()), end, &payload);
      if (next == -3) return Fail(ImageError_OutOfMemory, "OOM in ext sub-block");
      if (next == -2) return Fail(ImageError_ParseFailed, "ext sub-block missing terminator");
      if (next < 0) return Fail(ImageError_ParseFailed, "ext sub-block truncated");
      r.Skip(uint64_t(next) - r.Offset());
      if (!Append('!', label, static_cast<VBytes&&>(payload))) return Fail(ImageError_OutOfMemory, "alloc failed");
      continue;
    }
    if (introducer == 0x2C) {
      const size_t descStart = r.Offset();
      if (r.Remaining() < 10) return Fail(ImageError_ParseFailed, "image desc truncated");
      r.Skip(8);
      uint8_t packed = r.U8();
      if (packed & 0x80) {
        r.Skip(3u * (2u << (packed & 7)));
        if (r.Failed()) return Fail(ImageError_ParseFailed, "LCT truncated");
      }
      if (r.AtEnd()) return Fail(ImageError_ParseFailed, "minCodeSize missing");
      r.Skip(1);
      const size_t headLen = r.Offset() - descStart;  // descriptor, table, code size
      VBytes payload;
      int64_t next = ReadSubBlocks(data, int64_t(r.Offset()), end, &payload);
      if (next == -3) return Fail(ImageError_OutOfMemory, "OOM in image sub-block");
      if (next == -2) return Fail(ImageError_ParseFailed, "image sub-block missing terminator");
      if (next < 0) return Fail(ImageError_ParseFailed, "image sub-block truncated");
      r.Skip(uint64_t(next) - r.Offset());
      const uint64_t total = uint64_t(headLen) + payload.Size();
      if (total > VBytes::kMaxSize) return Fail(ImageError_OutOfMemory, "OOM building image block data");
      VBytes blockData(uint32_t(total), false);
      if (blockData.Size() != total) return Fail(ImageError_OutOfMemory, "alloc failed for image block data");
      velmo::memcpy(blockData.Data(), data + descStart, headLen);
      if (payload.Size()) velmo::memcpy(blockData.Data() + headLen, payload.Data(), payload.Size());
      if (!Append(',', 0, static_cast<VBytes&&>(blockData))) return Fail(ImageError_OutOfMemory, "alloc failed");
      continue;
    }
    return Fail(ImageError_ParseFailed, "unknown block introducer");
  }
}

int VGifFile::ImageBlock(int n) const {
  if (n < 0) return -1;
  for (int i = 0; i < blockCount; i++)
    if (blocks[i].kind == ',' && n-- == 0) return i;
  return -1;
}

bool VGifFile::GetFrameGeometry(int n, int* left, int* top, int* width, int* height) const {
  int i = ImageBlock(n);
  if (i < 0 || blocks[i].data.Size() < 9) return false;
  VByteReader r(blocks[i].data.Data(), 8);
  uint16_t l = r.U16Le(), t = r.U16Le(), w = r.U16Le(), h = r.U16Le();
  if (left) *left = l;
  if (top) *top = t;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

bool VGifFile::GetGraphicControl(int n, GifGraphicControl* out) const {
  int image = ImageBlock(n);
  if (image < 0) return false;
  for (int i = image - 1; i >= 0 && blocks[i].kind != ','; i--) {
    if (blocks[i].kind != '!' || blocks[i].label != 0xF9) continue;
    const VBytes& d = blocks[i].data;
    if (d.Size() < 4) return false;
    if (out) {
      out->transparent = (d.Data()[0] & 1) != 0;
      out->transparentIndex = d.Data()[3];
    }
    return true;
  }
  return false;
}

VBytes VGifFile::FrameIndices(int n) {
  int i = ImageBlock(n);
  if (i < 0) return VBytes();
  const VBytes& d = blocks[i].data;
  VByteReader r(d.Data(), d.Size());
  r.Skip(4);
  const uint64_t w = r.U16Le(), h = r.U16Le();
  const uint8_t packed = r.U8();
  if (packed & 0x80) r.Skip(3u * (2u << (packed & 7)));
  const uint8_t minCodeSize = r.U8();
  if (r.Failed() || r.AtEnd() || minCodeSize < 2 || minCodeSize > 8) return VBytes();
  if (!ImageSizeFits(w, h, kMaxFramePixels, 1, kFileLimit)) return VBytes();
  const uint64_t pixels = w * h;
  VByteView lzw = r.Rest();
  VBytes indices = GifLzwDecode(lzw.data, lzw.size, minCodeSize, int64_t(pixels + kSurplus));
  if (indices.Size() < pixels) return VBytes();
  if (indices.Size() > pixels && !indices.Truncate(uint32_t(pixels))) return VBytes();
  return indices;
}

void VGifFile::DecodeFrame(VBytes& out, int n) {
  out.Clear();
  if (!loaded) return;
  int i = ImageBlock(n);
  if (i < 0 || blocks[i].data.Size() <= 8) return;
  const VBytes& d = blocks[i].data;
  VByteReader r(d.Data(), d.Size());
  r.Skip(4);
  const uint64_t w = r.U16Le(), h = r.U16Le();
  const uint8_t packed = r.U8();
  if (w == 0 || h == 0 || !ImageSizeFits(w, h, kMaxFramePixels)) return;
  // Palette: the local table when flagged and present, else the global one.
  const uint8_t* colours = nullptr;
  uint32_t entries = 0;
  if (packed & 0x80) {
    const uint32_t size = 3u * (2u << (packed & 7));
    VByteView local = r.Bytes(size);
    if (!r.Failed()) {
      colours = local.data;
      entries = size / 3;
    }
  }
  if (!colours && (screenFlags & 0x80)) {
    entries = 2u << (screenFlags & 7);
    if (globalColorTable.Size() < entries * 3) entries = globalColorTable.Size() / 3;
    colours = globalColorTable.Data();
  }
  if (!colours || entries == 0) return;
  VBytes indices = FrameIndices(n);
  if (indices.Size() != w * h) return;
  GifGraphicControl gce{};
  const bool transparency = GetGraphicControl(n, &gce) && gce.transparent;
  VBytes rgba(uint32_t(w * h * 4), false);
  if (rgba.Size() != w * h * 4) return;
  static const uint8_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  const bool interlaced = (packed & 0x40) != 0;
  const uint8_t* src = indices.Data();
  uint64_t row = 0;
  int pass = 0;
  for (uint64_t k = 0; k < h; k++) {
    if (interlaced) {
      // The next row of the four passes (GIF89a appendix E).
      if (k == 0) {
        row = 0;
      } else {
        row += kStep[pass];
        while (row >= h && pass < 3) {
          pass++;
          row = kStart[pass];
        }
      }
    } else {
      row = k;
    }
    uint8_t* dst = rgba.Data() + row * w * 4;
    for (uint64_t x = 0; x < w; x++) {
      const uint8_t index = src[k * w + x];
      if (index < entries) {
        dst[4 * x] = colours[3 * index];
        dst[4 * x + 1] = colours[3 * index + 1];
        dst[4 * x + 2] = colours[3 * index + 2];
      } else {
        dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = 0;
      }
      dst[4 * x + 3] = (transparency && index == gce.transparentIndex) ? 0 : 255;
    }
  }
  out = static_cast<VBytes&&>(rgba);
}

VBytes VGifFile::SaveToBuffer() {
  if (!loaded || screenWidth == 0 || screenHeight == 0) return VBytes();
  uint64_t size = 13 + uint64_t(globalColorTable.Size());
  for (int i = 0; i < blockCount; i++) {
    const GifBlock& b = blocks[i];
    const uint64_t n = b.data.Size();
    if (b.kind == ';') {
      size += 1;
    } else if (b.kind == '!') {
      size += 3 + n + (n + 254) / 255;
    } else if (b.kind == ',') {
      if (n < 10) continue;
      const uint8_t packed = b.data.Data()[8];
      const uint64_t head = 10 + ((packed & 0x80) ? 3u * (2u << (packed & 7)) : 0);
      if (n < head) continue;
      size += n + 2 + (n - head + 254) / 255;
    }
  }
  if (size > kFileLimit) return VBytes();
  VBytes out(uint32_t(size), false);
  if (out.Size() != size) return VBytes();
  uint8_t* p = out.Data();
  auto put = [&p](const void* src, uint64_t n) {
    if (n) velmo::memcpy(p, src, size_t(n));
    p += n;
  };
  auto chain = [&p, &put](const uint8_t* src, uint64_t n) {
    while (n > 0) {
      const uint64_t part = n > 255 ? 255 : n;
      *p++ = uint8_t(part);
      put(src, part);
      src += part;
      n -= part;
    }
    *p++ = 0;
  };
  put("GIF8", 4);
  *p++ = version == 87 ? '7' : '9';
  *p++ = 'a';
  StoreU16Le(p, screenWidth);
  StoreU16Le(p + 2, screenHeight);
  p[4] = screenFlags;
  p[5] = backgroundIndex;
  p[6] = aspectRatio;
  p += 7;
  put(globalColorTable.Data(), globalColorTable.Size());
  for (int i = 0; i < blockCount; i++) {
    const GifBlock& b = blocks[i];
    const uint64_t n = b.data.Size();
    if (b.kind == ';') {
      *p++ = 0x3B;
    } else if (b.kind == '!') {
      *p++ = 0x21;
      *p++ = b.label;
      chain(b.data.Data(), n);
    } else if (b.kind == ',') {
      if (n < 10) continue;
      const uint8_t packed = b.data.Data()[8];
      const uint64_t head = 10 + ((packed & 0x80) ? 3u * (2u << (packed & 7)) : 0);
      if (n < head) continue;
      *p++ = 0x2C;
      put(b.data.Data(), head);
      chain(b.data.Data() + head, n - head);
    }
  }
  return out;
}

VVariantMap* VGifFile::GetInfo() {
  VVariantMap* map = VVariantMap::Create(2 * int64_t(blockCount) + 16);
  if (!map) return nullptr;
  map->SetU16(1, screenWidth);
  map->SetU16(2, screenHeight);
  // Whole bytes as 16-bit variants: the map's boolean type holds 0 or 1 only.
  map->SetU16(3, screenFlags);
  map->SetU16(4, backgroundIndex);
  map->SetU16(5, aspectRatio);
  map->SetU16(6, version);
  map->SetBytes(7, globalColorTable);
  map->SetU32(8, uint32_t(blockCount));
  for (int i = 0; i < blockCount; i++) {
    map->SetBytes(100 + uint32_t(i), blocks[i].data);
    map->SetU16(100000 + uint32_t(i), blocks[i].kind);
  }
  return map;
}

}  // namespace velmo
