#include "VIcoFile.h"
#include "VBmpFile.h"
#include "VByteReader.h"
#include "VImageLimits.h"
#include "VPngFile.h"
#include "VRuntime.h"
#include "VVariantMap.h"

namespace velmo {

namespace {

constexpr uint64_t kFileLimit = uint64_t(1) << 30;
constexpr int kMaxEntries = 256;
constexpr uint64_t kMaxEntryPixels = uint64_t(1) << 26;  // bitmap entries

// The entry's size rule for an accepted image: positive sides, at most 2^28
// pixels and 2^30 bytes, and exactly 4 x w x h bytes of pixels.
bool SizeAccepted(int64_t w, int64_t h, const VBytes& rgba) {
  if (w <= 0 || h <= 0) return false;
  if (!ImageSizeFits(uint64_t(w), uint64_t(h))) return false;
  return uint64_t(rgba.Size()) == uint64_t(w) * uint64_t(h) * 4;
}

// A bare device-independent bitmap (info header, palette, colour rows, AND
// mask; the header's height counts both bitmaps) to RGBA8.
VBytes DecodeBareDib(const VBytes& bytes) {
  const uint8_t* d = bytes.Data();
  const uint64_t n = bytes.Size();
  if (n < 40) return VBytes();
  const uint32_t c = VByteReader(d, size_t(n)).U32Le();
  if (c < 40 || c > n) return VBytes();
  VByteReader header(d, c);
  header.Skip(4);
  const int32_t headerWidth = int32_t(header.U32Le());
  const int32_t headerHeight = int32_t(header.U32Le());
  header.Skip(2);
  const uint16_t bitCount = header.U16Le();
  const uint32_t compression = header.U32Le();
  header.Skip(12);
  uint64_t colours = header.U32Le();
  if (colours == 0 && bitCount <= 8) colours = uint64_t(1) << bitCount;
  const uint64_t masks = (compression == 3 && c == 40) ? 12 : 0;
  if (n - c < masks + 4 * colours) return VBytes();
  // The header's size rule before any buffer: w x |h| within 2^26.
  const int64_t w0 = headerWidth;
  const int64_t h0 = int64_t(headerHeight) / 2;
  const uint64_t habs = h0 < 0 ? uint64_t(-h0) : uint64_t(h0);
  if (w0 <= 0 || h0 == 0 || !ImageSizeFits(uint64_t(w0), habs, kMaxEntryPixels)) return VBytes();

  const uint64_t total = n + 14;
  if (total > VBytes::kMaxSize) return VBytes();
  VBytes file(uint32_t(total), false);
  if (file.Size() != total) return VBytes();
  uint8_t* f = file.Data();
  const uint32_t pixelOffset = uint32_t(14 + c + masks + 4 * colours);
  f[0] = 'B';
  f[1] = 'M';
  StoreU32Le(f + 2, uint32_t(total));
  StoreU32Le(f + 6, 0);
  StoreU32Le(f + 10, pixelOffset);
  velmo::memcpy(f + 14, d, size_t(n));
  StoreU32Le(f + 14 + 8, uint32_t(int32_t(h0)));

  VBmpFile bmp;
  if (!bmp.LoadFromMemory(f, size_t(total))) return VBytes();
  VBytes rgba = bmp.DecodePixels();
  const int64_t w = bmp.width;
  const int64_t h = bmp.height;
  const uint64_t rows = h < 0 ? uint64_t(-h) : uint64_t(h);
  if (w <= 0 || h == 0 || rows > 0x7fffffffu || uint64_t(w) * rows > kMaxEntryPixels ||
      uint64_t(rgba.Size()) != 4 * uint64_t(w) * rows)
    return VBytes();

  // Transparency: the 32-bit alpha bytes when any is set, else the AND mask.
  const uint64_t colourOffset = c + masks + 4 * colours;
  const uint64_t colourStride = bmp.RowStride();
  const uint64_t maskOffset = colourOffset + rows * colourStride;
  uint8_t* out = rgba.Data();
  if (bitCount == 32 && compression == 0 && n >= maskOffset) {
    bool anyAlpha = false;
    for (uint64_t r = 0; r < rows && !anyAlpha; r++) {
      const uint8_t* row = d + colourOffset + r * colourStride;
      for (uint64_t x = 0; x < uint64_t(w); x++)
        if (row[4 * x + 3]) {
          anyAlpha = true;
          break;
        }
    }
    if (anyAlpha) {
      for (uint64_t y = 0; y < rows; y++) {
        const uint64_t r = h < 0 ? y : rows - 1 - y;
        const uint8_t* row = d + colourOffset + r * colourStride;
        for (uint64_t x = 0; x < uint64_t(w); x++) out[(y * uint64_t(w) + x) * 4 + 3] = row[4 * x + 3];
      }
      return rgba;
    }
  }
  const uint64_t maskStride = (uint64_t(w) + 31) / 32 * 4;
  if (n >= maskOffset && n - maskOffset >= rows * maskStride) {
    for (uint64_t y = 0; y < rows; y++) {
      const uint64_t r = h < 0 ? y : rows - 1 - y;
      const uint8_t* row = d + maskOffset + r * maskStride;
      for (uint64_t x = 0; x < uint64_t(w); x++)
        if ((row[x / 8] >> (7 - x % 8)) & 1) out[(y * uint64_t(w) + x) * 4 + 3] = 0;
    }
  }
  return rgba;
}

}  // namespace

bool IsIcoHeader(const uint8_t* data, size_t len) {
  uint16_t type, count;
  return ParseIcoHeader(data, len, &type, &count);
}

bool ParseIcoHeader(const uint8_t* data, size_t len, uint16_t* type, uint16_t* count) {
  if (!data || len < 6) return false;
  VByteReader r(data, 6);
  uint16_t reserved = r.U16Le();
  uint16_t t = r.U16Le();
  uint16_t n = r.U16Le();
  if (reserved != 0 || (t != 1 && t != 2) || n == 0) return false;
  if (type) *type = t;
  if (count) *count = n;
  return true;
}

int ReadIcoEntries(const uint8_t* data, size_t len, int count, IcoEntry* entries, int capacity) {
  if (!data || !entries || count <= 0 || capacity <= 0) return 0;
  if (uint64_t(len) < 16 * uint64_t(count) + 6) return 0;
  const int n = count < capacity ? count : capacity;
  VByteReader r(data + 6, size_t(16) * size_t(n));
  for (int i = 0; i < n; i++) {
    IcoEntry& e = entries[i];
    uint8_t w = r.U8(), h = r.U8();
    e.width = w ? w : 256;
    e.height = h ? h : 256;
    e.colorCount = r.U8();
    r.Skip(1);
    e.planes = r.U16Le();
    e.bitCount = r.U16Le();
    e.size = r.U32Le();
    e.offset = r.U32Le();
    e.kind = 0;
    const uint64_t end = uint64_t(e.offset) + e.size;
    if (e.size >= 8 && end <= len && IsPngSignature(data + e.offset, e.size)) {
      e.kind = 2;
    } else if (e.size >= 4 && end <= len) {
      uint32_t header = VByteReader(data + e.offset, e.size).U32Le();
      if ((e.size >= 40 && header == 40) || ((header == 108 || header == 124) && header <= e.size)) e.kind = 1;
    }
  }
  return n;
}

VIcoFile::VIcoFile() : type(0), count(0) {}

VIcoFile::~VIcoFile() = default;

bool VIcoFile::Fail(int code, const char* text) {
  type = 0;
  count = 0;
  entries.Clear();
  fileBytes.Clear();
  loaded = false;
  ClearError();
  SetError(code, text);
  return false;
}

bool VIcoFile::LoadFromMemory(const uint8_t* data, size_t len) {
  type = 0;
  count = 0;
  entries.Clear();
  fileBytes.Clear();
  loaded = false;
  ClearError();
  if (!data || len < 6) return Fail(ImageError_TooSmall, "ICO needs ≥ 6-byte header");
  if (len > kFileLimit) return Fail(ImageError_TooLarge, "ICO file exceeds 1GB limit");
  if (!IsIcoHeader(data, len)) return Fail(ImageError_BadSignature, "not ICO/CUR (magic mismatch)");
  uint16_t t = 0, n = 0;
  if (!ParseIcoHeader(data, len, &t, &n)) return Fail(ImageError_ParseFailed, "ICO header parse failed");
  if (n > kMaxEntries) return Fail(ImageError_ParseFailed, "ICO image count exceeds limit (256)");
  VBytes table(uint32_t(n * sizeof(IcoEntry)));
  if (table.Size() != n * sizeof(IcoEntry)) return Fail(ImageError_OutOfMemory, "ICO dir entries OOM");
  auto* list = reinterpret_cast<IcoEntry*>(table.Data());
  if (ReadIcoEntries(data, len, n, list, n) < n) return Fail(ImageError_ParseFailed, "ICO dir entries parse failed");
  const uint64_t directoryEnd = 16 * uint64_t(n) + 6;
  for (int i = 0; i < n; i++) {
    if (list[i].size == 0) continue;
    if (list[i].offset < directoryEnd)
      return Fail(ImageError_ParseFailed, "ICO entry imageOffset overlaps directory");
    if (uint64_t(list[i].offset) + list[i].size > len)
      return Fail(ImageError_ParseFailed, "ICO entry image data out of range");
  }
  VBytes copy(data, uint32_t(len));
  if (copy.Size() != len) return Fail(ImageError_OutOfMemory, "ICO raw buffer OOM");
  fileBytes = static_cast<VBytes&&>(copy);
  entries = static_cast<VBytes&&>(table);
  type = t;
  count = n;
  loaded = true;
  return true;
}

bool VIcoFile::GetEntry(int index, IcoEntry* out) const {
  if (index < 0 || index >= count || entries.Size() < uint64_t(count) * sizeof(IcoEntry)) return false;
  if (out) velmo::memcpy(out, entries.Data() + size_t(index) * sizeof(IcoEntry), sizeof(IcoEntry));
  return true;
}

VBytes VIcoFile::EntryBytes(int index) const {
  IcoEntry e;
  if (!loaded || !GetEntry(index, &e) || e.size == 0) return VBytes();
  if (uint64_t(e.offset) + e.size > fileBytes.Size()) return VBytes();
  return VBytes(fileBytes.Data() + e.offset, e.size);
}

void VIcoFile::DecodeEntry(VBytes& rgba, int index) const {
  rgba.Clear();
  VBytes bytes = EntryBytes(index);
  if (bytes.Size() == 0) return;
  if (IsPngSignature(bytes.Data(), bytes.Size())) {
    VPngFile png;
    if (png.LoadFromMemory(bytes.Data(), bytes.Size())) {
      rgba = png.ToRgbaBytes();
      return;
    }
  }
  if (VBmpFile::IsBmpSignature(bytes.Data(), bytes.Size())) {
    VBmpFile bmp;
    if (bmp.LoadFromMemory(bytes.Data(), bytes.Size())) {
      const uint64_t h = bmp.height < 0 ? uint64_t(-int64_t(bmp.height)) : uint64_t(bmp.height);
      if (ImageSizeFits(uint64_t(bmp.width), h, kMaxEntryPixels)) rgba = bmp.DecodePixels();
      return;
    }
  }
  rgba = DecodeBareDib(bytes);
}

VBytes VIcoFile::SaveToBuffer() { return loaded ? VBytes(fileBytes.Data(), fileBytes.Size()) : VBytes(); }

VVariantMap* VIcoFile::GetInfo() {
  VVariantMap* map = VVariantMap::Create(3);
  if (!map) return nullptr;
  map->SetU16(1, type);
  map->SetU32(2, count);
  map->SetBytes(3, VBytes(fileBytes.Data(), fileBytes.Size()));
  return map;
}

bool DecodeBestIcoEntry(const VIcoFile& icon, int* width, int* height, VBytes* rgba) {
  if (!width || !height || !rgba || !icon.IsLoaded() || icon.Count() == 0) return false;
  int best = 0;
  int64_t bestScore = -1, bestW = 0, bestH = 0;
  for (int i = 0; i < icon.Count(); i++) {
    IcoEntry e;
    if (!icon.GetEntry(i, &e)) continue;
    int64_t w = e.width, h = e.height, b = e.bitCount;
    VBytes bytes = icon.EntryBytes(i);
    const uint8_t* d = bytes.Data();
    const uint32_t n = bytes.Size();
    VByteReader in(d, n);
    const uint32_t infoSize = VByteReader(d, n).U32Le();  // a bitmap's header size
    if (n > 23 && IsPngSignature(d, n)) {
      in.Skip(12);
      VByteView type = in.Bytes(4);
      if (type.size == 4 && velmo::memcmp(type.data, "IHDR", 4) == 0) {
        const uint32_t pw = in.U32Be(), ph = in.U32Be();
        if (pw >= 1 && pw <= 4096 && ph >= 1 && ph <= 4096) {
          w = pw;
          h = ph;
        }
        if (b == 0) b = 32;
      }
    } else if (n >= 40 && infoSize >= 40 && infoSize <= n) {
      // BITMAPINFOHEADER: size, width, height (both bitmaps), planes, bit count.
      in.Skip(4);
      int64_t bw = int32_t(in.U32Le());
      int64_t bh = int64_t(int32_t(in.U32Le())) / 2;
      in.Skip(2);
      const uint16_t bitCount = in.U16Le();
      if (bh < 0) bh = -bh;
      if (bw >= 1 && bw <= 4096 && bh >= 1 && bh <= 4096) {
        w = bw;
        h = bh;
      }
      if (b == 0) b = bitCount;
    }
    int64_t score = w * h * 256 + b;
    if (score > bestScore) {
      bestScore = score;
      best = i;
      bestW = w;
      bestH = h;
    }
  }
  if (bestScore < 0) {
    best = 0;
    bestW = bestH = 0;
  }
  VBytes out;
  icon.DecodeEntry(out, best);
  if (SizeAccepted(bestW, bestH, out)) {
    *width = int(bestW);
    *height = int(bestH);
    *rgba = static_cast<VBytes&&>(out);
    return true;
  }
  for (int i = 0; i < icon.Count(); i++) {
    if (i == best) continue;
    IcoEntry e;
    if (!icon.GetEntry(i, &e)) continue;
    icon.DecodeEntry(out, i);
    if (SizeAccepted(e.width, e.height, out)) {
      *width = int(e.width);
      *height = int(e.height);
      *rgba = static_cast<VBytes&&>(out);
      return true;
    }
  }
  return false;
}

}  // namespace velmo
