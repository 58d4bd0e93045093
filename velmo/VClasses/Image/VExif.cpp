#include "VExif.h"
#include <new>
#include "VByteReader.h"

namespace velmo {

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr int kMaxQueued = 64;

bool SingleValue(const TiffEntry* entries, int count, uint16_t tag, bool bigEndian, uint32_t* out) {
  TiffEntry e;
  return TiffFindEntry(entries, count, tag, &e) && TiffEntryValue(e, bigEndian, out);
}

}  // namespace

void ExifData::Init() {
  new (&tiff) VBytes();
  bigEndian = valid = false;
  ifd0Count = exifCount = gpsCount = 0;
}

void ExifData::Free() { tiff.Clear(); }

void ExifData::Clear() {
  tiff.Clear();
  bigEndian = valid = false;
  ifd0Count = exifCount = gpsCount = 0;
}

bool ExifData::ReadTiff(const uint8_t* block, size_t len) {
  Clear();
  if (!block || len < 8 || len > kGiB || !IsTiff(block, len)) return false;
  TiffHeader header;
  if (!ParseTiffHeader(block, len, &header)) return false;
  tiff = VBytes(block, uint32_t(len));
  if (tiff.Size() != len) {
    Clear();
    return false;
  }
  bigEndian = header.bigEndian;
  const uint8_t* data = tiff.Data();
  int n = ReadTiffIfd(data, len, header.firstIfdOffset, bigEndian, ifd0, kIfd0Capacity, nullptr);
  if (n <= 0) {
    Clear();
    return false;
  }
  ifd0Count = n;
  uint32_t offset = 0;
  if (SingleValue(ifd0, ifd0Count, 34665, bigEndian, &offset)) {
    n = ReadTiffIfd(data, len, offset, bigEndian, exifIfd, kExifCapacity, nullptr);
    if (n > 0) exifCount = n;
  }
  if (SingleValue(ifd0, ifd0Count, 34853, bigEndian, &offset)) {
    n = ReadTiffIfd(data, len, offset, bigEndian, gpsIfd, kGpsCapacity, nullptr);
    if (n > 0) gpsCount = n;
  }
  valid = true;
  return true;
}

bool ExifData::ReadFromJpeg(const uint8_t* data, size_t len) {
  Clear();
  if (!data || len < 4 || len > kGiB || data[0] != 0xFF || data[1] != 0xD8) return false;
  VByteReader r(data, len);
  r.Skip(2);
  while (r.Remaining() >= 2) {
    if (r.U8() != 0xFF) continue;
    uint8_t marker = 0xFF;
    while (marker == 0xFF && !r.AtEnd()) marker = r.U8();
    if (marker == 0xFF) return false;  // fill bytes up to the end
    if (marker == 0xD9 || marker == 0xDA) return false;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (!r.Has(2)) return false;
    uint32_t length = r.PeekU8() << 8 | r.Peek(2).data[1];
    if (length < 2 || !r.Has(length)) return false;
    VByteReader segment = r.Sub(length);
    segment.Skip(2);
    if (marker != 0xE1 || length <= 7) continue;
    VByteView magic = segment.Peek(6);
    static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (magic.size != 6) continue;
    bool exif = true;
    for (int i = 0; i < 6; i++) exif = exif && magic.data[i] == kExif[i];
    if (!exif) continue;
    segment.Skip(6);
    VByteView body = segment.Rest();
    if (ReadTiff(body.data, body.size)) return true;
  }
  return false;
}

uint32_t ExifData::ColorSpace() const {
  TiffEntry e;
  if (!valid || !TiffFindEntry(exifIfd, exifCount, 0xA001, &e)) return 0;
  if (e.type != 1 && e.type != 3 && e.type != 4) return 0;
  uint32_t v = 0;
  return TiffEntryValue(e, bigEndian, &v) ? v : 0;
}

bool ExtractExifJpeg(const uint8_t* data, size_t len, VBytes& out) {
  out = VBytes();
  if (!data || len < 8 || len > kGiB) return false;
  ExifData exif;
  exif.Init();
  bool ok = exif.ReadTiff(data, len);
  const bool bigEndian = exif.bigEndian;
  uint32_t first = 0;
  if (ok) {
    TiffHeader header;
    ok = ParseTiffHeader(data, len, &header);
    first = header.firstIfdOffset;
  }
  exif.Free();
  if (!ok) return false;

  uint32_t queue[kMaxQueued];
  int queued = 0, head = 0, visited = 0;
  uint32_t seen[kMaxQueued];
  int seenCount = 0;
  queue[queued++] = first;
  uint64_t bestOffset = 0, bestLength = 0;
  TiffEntry entries[256];
  while (head < queued && visited < kMaxQueued) {
    uint32_t offset = queue[head++];
    if (offset == 0 || uint64_t(offset) + 2 > len) continue;
    bool again = false;
    for (int i = 0; i < seenCount; i++) again = again || seen[i] == offset;
    if (again) continue;
    seen[seenCount++] = offset;
    visited++;
    uint32_t next = 0;
    int n = ReadTiffIfd(data, len, offset, bigEndian, entries, 256, &next);
    if (n <= 0) continue;

    uint64_t candidates[2][2] = {{0, 0}, {0, 0}};
    uint32_t a = 0, b = 0;
    if (SingleValue(entries, n, 513, bigEndian, &a) && SingleValue(entries, n, 514, bigEndian, &b)) {
      candidates[0][0] = a;
      candidates[0][1] = b;
    }
    uint32_t compression = 0;
    TiffEntry so, sc;
    if (SingleValue(entries, n, 259, bigEndian, &compression) && (compression == 6 || compression == 7) &&
        TiffFindEntry(entries, n, 273, &so) && TiffFindEntry(entries, n, 279, &sc) && so.count == 1 &&
        sc.count == 1 && TiffEntryValue(so, bigEndian, &a) && TiffEntryValue(sc, bigEndian, &b)) {
      candidates[1][0] = a;
      candidates[1][1] = b;
    }
    for (auto& c : candidates) {
      const uint64_t at = c[0], length = c[1];
      if (length <= 1 || at + length > len || length <= bestLength) continue;
      if (data[at] != 0xFF || data[at + 1] != 0xD8) continue;
      bestOffset = at;
      bestLength = length;
    }

    if (next != 0 && queued < kMaxQueued) queue[queued++] = next;
    TiffEntry sub;
    if (TiffFindEntry(entries, n, 330, &sub) && sub.count >= 1 && sub.count <= 64) {
      if (sub.count == 1) {
        if (queued < kMaxQueued) queue[queued++] = sub.value;
      } else {
        VByteReader r(data, len);
        r.Skip(sub.value);
        VByteReader list = r.Sub(uint64_t(sub.count) * 4);
        while (!list.AtEnd() && list.Ok()) {
          uint32_t v = bigEndian ? list.U32Be() : list.U32Le();
          if (v != 0 && queued < kMaxQueued) queue[queued++] = v;
        }
      }
    }
  }
  if (bestLength == 0) return false;
  out = VBytes(data + bestOffset, uint32_t(bestLength));
  return out.Size() == bestLength;
}

}  // namespace velmo
