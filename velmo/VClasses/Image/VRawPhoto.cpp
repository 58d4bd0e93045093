// Sections: IFD reading (FindRawImage, ReadRawIfd; the lossless JPEG data
// goes to DecodeLosslessJpegWithin), the demosaic (DecodeRawPhoto) and the
// CR3 box walk (ISO/IEC 14496-12).
#include "VRawPhoto.h"
#include <new>
#include "VByteReader.h"
#include "VImageLimits.h"
#include "VRuntime.h"
#include "VTiffFile.h"

namespace velmo {

namespace {

constexpr uint64_t kMaxRawPixels = uint64_t(1) << 26;
constexpr uint64_t kMaxSampleBytes = uint64_t(1) << 29;
constexpr uint32_t kMaxTiles = 65536;
constexpr int kMaxIfds = 16;

// The most lossless-JPEG samples one IFD may make the decoder produce: real
// files code their n samples once, plus the overhang of edge tiles (a small
// picture in one large tile stays under the floor). Bounds the work a small
// hostile file can ask for, whatever its frames and tiles declare.
uint64_t LosslessBudget(uint64_t n) {
  uint64_t budget = n * 16 > (uint64_t(1) << 24) ? n * 16 : (uint64_t(1) << 24);
  return ImagePixelCap(budget);
}

// ---------------------------------------------------------------------------
// IFD reading

// The IFDs are read by ReadTiffIfd under TiffIfdRule::CameraRaw: entries
// that fit, a next-IFD offset that may be cut off, single values by the
// raw reader's value-field rule.
constexpr int kMaxIfdEntries = 512;

struct FileView {
  const uint8_t* data;
  uint64_t len;
  bool little;

  uint32_t U16At(uint64_t at, bool* ok) const {
    if (at + 2 > len) {
      *ok = false;
      return 0;
    }
    return little ? uint32_t(data[at] | data[at + 1] << 8) : uint32_t(data[at] << 8 | data[at + 1]);
  }
  uint32_t U32At(uint64_t at, bool* ok) const {
    if (at + 4 > len) {
      *ok = false;
      return 0;
    }
    VByteReader r(data + at, 4);
    return little ? r.U32Le() : r.U32Be();
  }
  // SHORT i (0 or 1) of the value field as stored.
  uint32_t U16Field(const TiffEntry& e, int i) const {
    const bool highHalf = little ? i == 1 : i == 0;
    return highHalf ? e.value >> 16 : e.value & 0xFFFF;
  }
  // The single value of a count-1 entry (every caller holds one): a SHORT
  // from its first two bytes, otherwise the whole field.
  uint32_t Single(const TiffEntry& e) const {
    uint32_t v = 0;
    return TiffEntryValue(e, !little, &v, TiffIfdRule::CameraRaw) ? v : 0;
  }
  // Element i of a SHORT or LONG array, from the value field when the array
  // fits there, else from the data at its offset.
  uint32_t Element(const TiffEntry& e, uint32_t i, bool* ok) const {
    const uint32_t unit = e.type == 3 ? 2 : 4;
    if (uint64_t(e.count) * unit <= 4) {
      if (unit == 2) return i < 2 ? U16Field(e, int(i)) : (*ok = false, 0u);
      return i == 0 ? e.value : (*ok = false, 0u);
    }
    const uint64_t at = uint64_t(e.value) + uint64_t(i) * unit;
    return unit == 2 ? U16At(at, ok) : U32At(at, ok);
  }
  // An out-of-line array of count values of its type lies inside the data.
  bool ArrayInside(const TiffEntry& e) const {
    const uint64_t unit = e.type == 3 ? 2 : 4;
    const uint64_t size = uint64_t(e.count) * unit;
    return size <= 4 || uint64_t(e.value) + size <= len;
  }
};

// The entries of the IFD at offset; 0 or less when the count is outside
// 1..512 or the entries do not fit. *nextOffset is 0 when cut off.
int ReadEntries(const FileView& f, uint32_t offset, TiffEntry* entries, uint32_t* nextOffset) {
  return ReadTiffIfd(f.data, size_t(f.len), int64_t(offset), !f.little, entries, kMaxIfdEntries, nextOffset,
                     TiffIfdRule::CameraRaw);
}

bool UsableIfdOffset(uint64_t offset, uint64_t len) { return offset >= 8 && offset + 14 <= len; }

void AppendIfd(uint32_t* list, int* count, uint64_t offset, uint64_t len) {
  if (!UsableIfdOffset(offset, len) || *count >= kMaxIfds) return;
  for (int i = 0; i < *count; i++)
    if (list[i] == offset) return;
  list[(*count)++] = uint32_t(offset);
}

// ---------------------------------------------------------------------------
// Reading one IFD

struct StripInfo {
  bool present;
  TiffEntry entry;
};

bool CopyLosslessStrip(const FileView& f, const StripInfo& offsets, const StripInfo& counts, uint64_t n,
                       RawImage* out) {
  if (!offsets.present || offsets.entry.count == 0) return false;
  bool ok = true;
  uint64_t at;
  if (offsets.entry.count == 1) {
    at = f.Single(offsets.entry);
  } else {
    if (!f.ArrayInside(offsets.entry)) return false;
    at = f.Element(offsets.entry, 0, &ok);
  }
  uint64_t size = at < f.len ? f.len - at : 0;  // the rest of the file
  if (counts.present && counts.entry.count == 1) {
    size = f.Single(counts.entry);
  } else if (counts.present && counts.entry.count > 1 && f.ArrayInside(counts.entry)) {
    size = f.Element(counts.entry, 0, &ok);
  }
  if (!ok || size <= 15 || at + size > f.len) return false;
  int w = 0, h = 0, c = 0;
  uint32_t p = 0;
  VBytes decoded;
  if (!DecodeLosslessJpegWithin(f.data + at, size_t(size), LosslessBudget(n), &w, &h, &c, &p, &decoded))
    return false;
  if (decoded.Size() / 2 < n) return false;
  velmo::memcpy(out->samples.Data(), decoded.Data(), size_t(n * 2));
  out->bitsPerSample = int32_t(p);
  return true;
}

bool CopyLosslessTiles(const FileView& f, const StripInfo& offsets, const StripInfo& counts, uint32_t tw,
                       uint32_t tl, RawImage* out) {
  const TiffEntry& oe = offsets.entry;
  const TiffEntry& ce = counts.entry;
  if (oe.count != ce.count || oe.count == 0 || oe.count > kMaxTiles) return false;
  const uint64_t w = uint32_t(out->width), h = uint32_t(out->height), spp = uint32_t(out->samplesPerPixel);
  const uint64_t across = (w + tw - 1) / tw, down = (h + tl - 1) / tl;
  if (oe.count < across * down) return false;
  if ((oe.count > 1 && !f.ArrayInside(oe)) || (ce.count > 1 && !f.ArrayInside(ce))) return false;
  uint16_t* dst = reinterpret_cast<uint16_t*>(out->samples.Data());
  const uint64_t rowSamples = w * spp;
  // A real tile's frame declares exactly the tile's samples; one that
  // declares more is refused before it is decoded, so tiny tiles cannot
  // each make the decoder produce a huge frame out of zero bits.
  // Frames are at most their tiles, so the tiles as a whole bound the work.
  const uint64_t budget = LosslessBudget(w * h * spp);
  if (tw > budget || tl > budget / tw || spp > budget / (uint64_t(tw) * tl)) return false;
  const uint64_t tileSamples = uint64_t(tw) * tl * spp;
  if (across * down > budget / tileSamples) return false;
  for (uint64_t ty = 0; ty < down; ty++) {
    for (uint64_t tx = 0; tx < across; tx++) {
      const uint32_t index = uint32_t(ty * across + tx);
      bool ok = true;
      const uint64_t at = oe.count == 1 ? f.Single(oe) : f.Element(oe, index, &ok);
      const uint64_t size = ce.count == 1 ? f.Single(ce) : f.Element(ce, index, &ok);
      if (!ok || size <= 15 || at + size > f.len) return false;
      int dw = 0, dh = 0, dc = 0;
      uint32_t p = 0;
      VBytes decoded;
      if (!DecodeLosslessJpegWithin(f.data + at, size_t(size), tileSamples, &dw, &dh, &dc, &p, &decoded))
        return false;
      const uint16_t* src = reinterpret_cast<const uint16_t*>(decoded.Data());
      const uint64_t decodedRow = uint64_t(dw) * uint64_t(dc);
      const uint64_t x0 = tx * tw * spp;
      for (uint64_t j = 0; j < uint64_t(dh) && ty * tl + j < h; j++) {
        uint16_t* row = dst + (ty * tl + j) * rowSamples + x0;
        for (uint64_t k = 0; k < decodedRow && x0 + k < rowSamples; k++) row[k] = src[j * decodedRow + k];
      }
      out->bitsPerSample = int32_t(p);
    }
  }
  return true;
}

bool CopyUncompressed(const FileView& f, const StripInfo& offsets, const StripInfo& counts, uint64_t n,
                      RawImage* out) {
  const int bits = out->bitsPerSample;
  if ((bits != 8 && bits != 16) || !offsets.present || offsets.entry.count == 0) return false;
  const uint64_t size = bits == 8 ? n : 2 * n;
  if (size > kMaxSampleBytes) return false;
  uint16_t* dst = reinterpret_cast<uint16_t*>(out->samples.Data());
  uint64_t filled = 0;  // bytes
  auto take = [&](uint64_t at, uint64_t bytes) {
    for (uint64_t i = 0; i < bytes; i++, filled++) {
      const uint8_t b = f.data[at + i];
      if (bits == 8) {
        dst[filled] = b;
      } else if (filled & 1) {
        uint16_t& v = dst[filled >> 1];
        v = f.little ? uint16_t(v | b << 8) : uint16_t(v | b);
      } else {
        dst[filled >> 1] = f.little ? b : uint16_t(b << 8);
      }
    }
  };
  const TiffEntry& oe = offsets.entry;
  if (oe.count == 1) {
    const uint64_t at = f.Single(oe);
    if (at == 0 || at + size > f.len) return false;
    take(at, size);
    return true;
  }
  if (oe.count > kMaxTiles || !counts.present || counts.entry.count != oe.count) return false;
  if (!f.ArrayInside(oe) || !f.ArrayInside(counts.entry)) return false;
  for (uint32_t i = 0; i < oe.count && filled < size; i++) {
    bool ok = true;
    const uint64_t at = f.Element(oe, i, &ok);
    const uint64_t bytes = f.Element(counts.entry, i, &ok);
    if (!ok || bytes == 0 || at + bytes > f.len) return false;
    take(at, bytes < size - filled ? bytes : size - filled);
  }
  return filled == size;
}

// At most the bytes the strips or tiles can take from the file: a lone
// strip may run to the end of the file (its count is not needed to read
// it), several take what their counts give inside the file. Bounds what
// the samples can come from before their buffer exists.
uint64_t RawDataBytes(const FileView& f, const StripInfo& offsets, const StripInfo& counts) {
  const TiffEntry& oe = offsets.entry;
  if (!offsets.present || oe.count == 0) return 0;
  if (oe.count == 1) {
    const uint64_t at = f.Single(oe);
    return at < f.len ? f.len - at : 0;
  }
  if (!counts.present || oe.count > kMaxTiles || counts.entry.count < oe.count) return 0;
  if ((oe.count > 1 && !f.ArrayInside(oe)) || (counts.entry.count > 1 && !f.ArrayInside(counts.entry))) return 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < oe.count; i++) {
    bool ok = true;
    const uint64_t at = oe.count == 1 ? f.Single(oe) : f.Element(oe, i, &ok);
    const uint64_t bytes = counts.entry.count == 1 ? f.Single(counts.entry) : f.Element(counts.entry, i, &ok);
    if (ok && at + bytes <= f.len) total += bytes;
  }
  return total;
}

}  // namespace

bool ReadRawIfd(const uint8_t* data, size_t len, bool littleEndian, uint32_t ifdOffset, RawImage* out) {
  if (!data || !out) return false;
  FileView f{data, len, littleEndian};
  TiffEntry* entries = static_cast<TiffEntry*>(velmo::malloc(sizeof(TiffEntry) * kMaxIfdEntries));
  if (!entries) return false;
  const int count = ReadEntries(f, ifdOffset, entries, nullptr);
  RawImage img;
  img.width = img.height = 0;
  img.bitsPerSample = 8;
  img.photometric = 0;
  img.samplesPerPixel = 1;
  img.blackLevel = img.whiteLevel = 0;
  const uint8_t defaultPattern[4] = {0, 1, 1, 2};
  velmo::memcpy(img.cfaPattern, defaultPattern, 4);
  uint32_t compression = 1, tileWidth = 0, tileLength = 0;
  StripInfo stripOffsets{}, stripCounts{}, tileOffsets{}, tileCounts{};
  bool ok = true;
  for (int i = 0; i < count; i++) {
    const TiffEntry& e = entries[i];
    const bool single = e.count == 1;
    switch (e.tag) {
      case 256: if (single) img.width = int32_t(f.Single(e)); break;
      case 257: if (single) img.height = int32_t(f.Single(e)); break;
      case 259: if (single) compression = f.Single(e); break;
      case 262: if (single) img.photometric = int32_t(f.Single(e)); break;
      case 277: if (single) img.samplesPerPixel = int32_t(f.Single(e)); break;
      case 322: if (single) tileWidth = f.Single(e); break;
      case 323: if (single) tileLength = f.Single(e); break;
      case 258:
        if (single) {
          img.bitsPerSample = int32_t(f.Single(e));
        } else if (e.type == 3 && e.count > 0) {
          bool inside = true;
          uint32_t v = f.Element(e, 0, &inside);
          img.bitsPerSample = inside ? int32_t(v) : 8;
        } else {
          img.bitsPerSample = 8;
        }
        break;
      case 273: stripOffsets = {true, e}; break;
      case 279: stripCounts = {true, e}; break;
      case 324: tileOffsets = {true, e}; break;
      case 325: tileCounts = {true, e}; break;
      case 33422:
        if (e.count == 4) StoreU32(img.cfaPattern, e.value, !littleEndian);  // the field as stored
        break;
      case 50714:
      case 50717: {
        uint32_t v = 0;
        bool inside = true;
        if (single && (e.type == 3 || e.type == 4)) {
          v = f.Single(e);
        } else if (e.count > 1 && (e.type == 3 || e.type == 4)) {
          v = f.Element(e, 0, &inside);
          if (!inside) v = 0;
        }
        (e.tag == 50714 ? img.blackLevel : img.whiteLevel) = v;
        break;
      }
      default:
        break;
    }
  }
  velmo::free(entries);
  if (count <= 0) return false;

  if (compression != 1 && compression != 7) return false;
  const int spp = img.samplesPerPixel;
  if (img.photometric == 32803) {
    if (spp != 1) return false;
  } else if (img.photometric == 34892) {
    if (spp != 1 && (spp < 3 || spp > 8)) return false;
  } else {
    return false;
  }
  if (img.width < 2 || img.height < 2) return false;
  if (!ImageSizeFits(uint32_t(img.width), uint32_t(img.height), kMaxRawPixels, 0)) return false;
  const uint64_t n = uint64_t(img.width) * uint64_t(img.height) * uint64_t(spp);
  if (n == 0 || 2 * n > kMaxSampleBytes) return false;
  // Uncompressed samples must all be there; lossless-JPEG data takes at
  // least one bit per sample and must be able to cover half of them.
  const bool tiledLossless = compression == 7 && tileWidth > 0 && tileLength > 0 && tileOffsets.present;
  const uint64_t dataBytes =
      tiledLossless ? RawDataBytes(f, tileOffsets, tileCounts) : RawDataBytes(f, stripOffsets, stripCounts);
  if (compression == 1 && dataBytes < (img.bitsPerSample == 8 ? n : 2 * n)) return false;
  if (compression == 7 && !ImageDataCovers(n, dataBytes * 8, n)) return false;
  img.samples = VBytes(uint32_t(2 * n));
  if (img.samples.Size() != 2 * n) return false;

  if (compression == 7) {
    const bool tiled = tileWidth > 0 && tileLength > 0 && tileOffsets.present && tileCounts.present &&
                       tileOffsets.entry.count == tileCounts.entry.count && tileOffsets.entry.count > 0 &&
                       tileOffsets.entry.count <= kMaxTiles;
    if (tiled)
      ok = CopyLosslessTiles(f, tileOffsets, tileCounts, tileWidth, tileLength, &img);
    else
      ok = CopyLosslessStrip(f, stripOffsets, stripCounts, n, &img);
  } else {
    ok = CopyUncompressed(f, stripOffsets, stripCounts, n, &img);
  }
  if (!ok) return false;

  if (img.whiteLevel < 255 || img.whiteLevel > 65535) {
    const int bits = img.bitsPerSample;
    if (bits <= 8) {
      img.whiteLevel = 255;
    } else if (bits <= 15) {
      img.whiteLevel = (1u << bits) - 1;
    } else {
      const uint16_t* s = reinterpret_cast<const uint16_t*>(img.samples.Data());
      const uint64_t step = n / 16384 > 1 ? n / 16384 : 1;
      uint32_t peak = 0;
      for (uint64_t i = 0; i < n; i += step)
        if (s[i] > peak) peak = s[i];
      if (peak < 255 || peak > 32767)
        img.whiteLevel = 65535;
      else if (peak <= 4095)
        img.whiteLevel = 4095;
      else if (peak <= 16383)
        img.whiteLevel = 16383;
      else
        img.whiteLevel = peak;
    }
  }
  if (img.blackLevel >= img.whiteLevel) img.blackLevel = 0;
  *out = static_cast<RawImage&&>(img);
  return true;
}

bool FindRawImage(const uint8_t* data, size_t len, RawImage* out) {
  if (!data || !out || len < 8) return false;
  bool little;
  if (data[0] == 'I' && data[1] == 'I')
    little = true;
  else if (data[0] == 'M' && data[1] == 'M')
    little = false;
  else
    return false;
  FileView f{data, len, little};
  bool ok = true;
  const uint32_t first = f.U32At(4, &ok);
  if (!ok || !UsableIfdOffset(first, len)) return false;
  uint32_t list[kMaxIfds];
  int listed = 0;
  AppendIfd(list, &listed, first, len);
  TiffEntry* entries = static_cast<TiffEntry*>(velmo::malloc(sizeof(TiffEntry) * kMaxIfdEntries));
  if (!entries) return false;
  for (int i = 0; i < listed; i++) {
    uint32_t next = 0;
    const int count = ReadEntries(f, list[i], entries, &next);
    if (count <= 0) continue;
    for (int k = 0; k < count; k++) {
      const TiffEntry& e = entries[k];
      if (e.tag != 330 || e.count < 1 || e.count > 8) continue;
      if (e.count == 1) {
        AppendIfd(list, &listed, f.Single(e), len);
        continue;
      }
      if (uint64_t(e.value) + 4 * uint64_t(e.count) > len) continue;
      for (uint32_t j = 0; j < e.count; j++) {
        bool inside = true;
        AppendIfd(list, &listed, f.U32At(uint64_t(e.value) + 4 * j, &inside), len);
      }
    }
    if (list[i] + 6 + 12 * uint64_t(count) <= len) AppendIfd(list, &listed, next, len);
  }
  velmo::free(entries);
  for (int i = 0; i < listed; i++)
    if (ReadRawIfd(data, len, little, list[i], out)) return true;
  return false;
}

bool DecodeRawPhoto(const uint8_t* data, size_t len, int* width, int* height, VBytes* rgba) {
  if (!data || len < 16 || !width || !height || !rgba) return false;
  RawImage img;
  if (!FindRawImage(data, len, &img)) return false;
  const uint64_t w = uint32_t(img.width), h = uint32_t(img.height), spp = uint32_t(img.samplesPerPixel);
  VBytes out(uint32_t(w * h * 4), false);
  if (out.Size() != w * h * 4) return false;
  const uint32_t black = img.blackLevel;
  const uint32_t range = black < img.whiteLevel ? img.whiteLevel - black : 255;
  // Each 16-bit value maps to 8 bits between the black and white levels.
  uint8_t* map = static_cast<uint8_t*>(velmo::malloc(65536));
  if (!map) return false;
  for (uint32_t s = 0; s < 65536; s++) {
    uint64_t v = s <= black ? 0 : ((uint64_t(s) - black) * 255 + range / 2) / range;
    map[s] = uint8_t(v > 255 ? 255 : v);
  }
  const uint16_t* samples = reinterpret_cast<const uint16_t*>(img.samples.Data());
  uint8_t* o = out.Data();
  if (img.photometric == 34892 && spp >= 3) {
    for (uint64_t i = 0; i < w * h; i++, o += 4) {
      o[0] = map[samples[i * spp]];
      o[1] = map[samples[i * spp + 1]];
      o[2] = map[samples[i * spp + 2]];
      o[3] = 255;
    }
  } else {
    static const uint32_t kWeight[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (uint64_t y = 0; y < h; y++) {
      for (uint64_t x = 0; x < w; x++, o += 4) {
        uint32_t sum[3] = {0, 0, 0}, total[3] = {0, 0, 0};
        for (int dy = -1; dy <= 1; dy++) {
          const int64_t yy0 = int64_t(y) + dy;
          const uint64_t yy = yy0 < 0 ? 0 : (uint64_t(yy0) >= h ? h - 1 : uint64_t(yy0));
          for (int dx = -1; dx <= 1; dx++) {
            const int64_t xx0 = int64_t(x) + dx;
            const uint64_t xx = xx0 < 0 ? 0 : (uint64_t(xx0) >= w ? w - 1 : uint64_t(xx0));
            const uint8_t colour = img.cfaPattern[(yy % 2) * 2 + (xx % 2)];
            if (colour > 2) continue;
            const uint32_t weight = kWeight[dy + 1][dx + 1];
            sum[colour] += map[samples[(yy * w + xx) * spp]] * weight;
            total[colour] += weight;
          }
        }
        for (int c = 0; c < 3; c++) o[c] = uint8_t(total[c] ? sum[c] / total[c] : 0);
        o[3] = 255;
      }
    }
  }
  velmo::free(map);
  *width = int(w);
  *height = int(h);
  *rgba = static_cast<VBytes&&>(out);
  return true;
}

// ---------------------------------------------------------------------------
// CR3

namespace {

bool TypeIs(const uint8_t* p, const char* t) { return p[0] == t[0] && p[1] == t[1] && p[2] == t[2] && p[3] == t[3]; }

// The first FF D8 FF within the first `span` bytes from `from` (bounded by end).
bool FindSoi(const uint8_t* data, uint64_t from, uint64_t end, uint64_t span, bool markerCheck, uint64_t* hit) {
  const uint64_t last = from + span < end ? from + span : end;
  for (uint64_t at = from; at + 3 <= end && at < last; at++) {
    if (data[at] != 0xFF || data[at + 1] != 0xD8 || data[at + 2] != 0xFF) continue;
    if (markerCheck) {
      if (at + 4 > end) continue;
      const uint8_t m = data[at + 3];
      if (m != 0xC0 && m != 0xDB && m != 0xE0 && m != 0xE1) continue;
    }
    *hit = at;
    return true;
  }
  return false;
}

}  // namespace

void FindCr3Preview(const uint8_t* data, uint64_t start, uint64_t end, int depth, uint64_t* bestOffset,
                    uint64_t* bestSize, bool* havePrvw) {
  if (!data || depth > 8) return;
  uint64_t at = start;
  for (int boxes = 0; boxes < 1024 && at + 8 <= end; boxes++) {
    VByteReader r(data + at, size_t(end - at));
    uint64_t size = r.U32Be();
    const uint8_t* type = r.Ptr(4);
    uint64_t header = 8;
    if (size == 1) {
      if (!r.Has(8)) return;
      size = r.U64Be();
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return;
    const uint64_t payload = at + header, boxEnd = at + size;
    if (TypeIs(type, "moov") || TypeIs(type, "trak") || TypeIs(type, "mdia") || TypeIs(type, "minf") ||
        TypeIs(type, "stbl")) {
      FindCr3Preview(data, payload, boxEnd, depth + 1, bestOffset, bestSize, havePrvw);
    } else if (TypeIs(type, "meta")) {
      if (payload + 4 <= boxEnd) FindCr3Preview(data, payload + 4, boxEnd, depth + 1, bestOffset, bestSize, havePrvw);
    } else if (TypeIs(type, "uuid")) {
      if (payload + 16 <= boxEnd) FindCr3Preview(data, payload + 16, boxEnd, depth + 1, bestOffset, bestSize, havePrvw);
    } else if (TypeIs(type, "PRVW") || TypeIs(type, "THMB")) {
      uint64_t hit;
      if (FindSoi(data, payload, boxEnd, 61, false, &hit)) {
        const uint64_t candidate = boxEnd - hit;
        if (TypeIs(type, "PRVW")) {
          *bestOffset = hit;
          *bestSize = candidate;
          *havePrvw = true;
        } else if (!*havePrvw && candidate > *bestSize) {
          *bestOffset = hit;
          *bestSize = candidate;
        }
      }
    } else if (TypeIs(type, "mdat") && !*havePrvw) {
      uint64_t hit;
      if (FindSoi(data, payload, boxEnd, uint64_t(1) << 20, true, &hit)) {
        const uint64_t candidate = boxEnd - hit;
        if (candidate > *bestSize) {
          *bestOffset = hit;
          *bestSize = candidate;
        }
      }
    }
    at = boxEnd;
  }
}

bool ExtractCr3Preview(const uint8_t* data, size_t len, VBytes* out) {
  if (!out) return false;
  *out = VBytes();
  if (!data || len < 16) return false;
  static const char kBrand[] = "ftypcrx ";
  for (int i = 0; i < 8; i++)
    if (data[4 + i] != uint8_t(kBrand[i])) return false;
  uint64_t bestOffset = 0, bestSize = 0;
  bool havePrvw = false;
  FindCr3Preview(data, 0, len, 0, &bestOffset, &bestSize, &havePrvw);
  if (bestSize < 32 || bestSize > (uint64_t(64) << 20) || bestOffset + bestSize > len) return false;
  *out = VBytes(data + bestOffset, uint32_t(bestSize));
  return out->Size() == bestSize;
}

}  // namespace velmo
