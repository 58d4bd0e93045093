#include "VTiffFile.h"
#include <new>
#include "VByteReader.h"
#include "VImageLimits.h"
#include "VLzw.h"
#include "VRuntime.h"
#include "VVariantMap.h"
#include "VZlib.h"

namespace velmo {

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr uint64_t kMaxDecodePixels = uint64_t(1) << 26;
constexpr uint64_t kMaxTileBytes = uint64_t(1) << 28;
constexpr uint32_t kMaxSide = 65535;

template <typename T>
T* AllocArray(uint64_t n) {
  if (n == 0 || n > (uint64_t(1) << 31) / sizeof(T)) return nullptr;
  auto* p = static_cast<T*>(velmo::malloc(size_t(n) * sizeof(T)));
  if (!p) return nullptr;
  for (uint64_t i = 0; i < n; i++) new (&p[i]) T();
  return p;
}

template <typename T>
void FreeArray(T*& p, uint64_t n) {
  if (!p) return;
  for (uint64_t i = 0; i < n; i++) p[i].~T();
  velmo::free(p);
  p = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// IFD functions

uint32_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

bool IsTiff(const uint8_t* data, size_t len) {
  if (!data || len < 8) return false;
  if (data[0] == 0x4D && data[1] == 0x4D && data[2] == 0x00 && data[3] == 0x2A) return true;
  return data[0] == 0x49 && data[1] == 0x49 && data[2] == 0x2A && data[3] == 0x00;
}

bool ParseTiffHeader(const uint8_t* data, size_t len, TiffHeader* out) {
  if (!data || !out || len < 8 || len > kGiB || !IsTiff(data, len)) return false;
  VByteReader r(data, len);
  bool bigEndian = r.U8() == 0x4D;
  r.Skip(3);
  uint32_t first = r.U32(bigEndian);
  if (first < 8 || uint64_t(first) + 6 > len) return false;
  out->bigEndian = bigEndian;
  out->firstIfdOffset = first;
  return true;
}

uint32_t ReadTiffU32(const uint8_t* bytes, bool bigEndian) {
  VByteReader r(bytes, 4);
  return r.U32(bigEndian);
}

int ReadTiffIfd(const uint8_t* data, size_t len, int64_t offset, bool bigEndian, TiffEntry* entries,
                int capacity, uint32_t* nextOffset, TiffIfdRule rule) {
  const bool strict = rule == TiffIfdRule::Strict;
  if (!data || !entries || offset < 0 || (strict && len > kGiB) || capacity <= 0) return 0;
  if (uint64_t(offset) + 2 > len) return 0;
  VByteReader r(data, len);
  r.Skip(uint64_t(offset));
  uint32_t count = r.U16(bigEndian);
  if (count == 0 || !r.Has(uint64_t(count) * 12 + (strict ? 4 : 0))) return 0;
  if (count > uint32_t(capacity)) return -1;
  for (uint32_t i = 0; i < count; i++) {
    entries[i].tag = r.U16(bigEndian);
    entries[i].type = r.U16(bigEndian);
    entries[i].count = r.U32(bigEndian);
    entries[i].value = r.U32(bigEndian);
  }
  // Present under Strict; under CameraRaw a cut-off offset ends the chain.
  uint32_t next = r.Has(4) ? r.U32(bigEndian) : 0;
  if (nextOffset) *nextOffset = next;
  return int(count);
}

bool TiffFindEntry(const TiffEntry* entries, int count, uint16_t tag, TiffEntry* out) {
  if (!entries) return false;
  for (int i = 0; i < count; i++) {
    if (entries[i].tag == tag) {
      if (out) *out = entries[i];
      return true;
    }
  }
  return false;
}

bool TiffEntryValue(const TiffEntry& entry, bool bigEndian, uint32_t* out) {
  return TiffEntryValue(entry, bigEndian, out, TiffIfdRule::Strict);
}

bool TiffEntryValue(const TiffEntry& entry, bool bigEndian, uint32_t* out, TiffIfdRule rule) {
  if (entry.count != 1 || !out) return false;
  if (rule == TiffIfdRule::CameraRaw) {
    // The field's first two bytes in file order: its high half read
    // big-endian, its low half read little-endian.
    *out = entry.type == 3 ? (bigEndian ? entry.value >> 16 : entry.value & 0xFFFF) : entry.value;
    return true;
  }
  // The value field as it was stored, so a short type can take its first
  // bytes in file order.
  uint8_t field[4];
  StoreU32(field, entry.value, bigEndian);
  switch (entry.type) {
    case 1: case 6: case 7:
      *out = field[0];
      return true;
    case 3: case 8:
      *out = bigEndian ? uint32_t(field[0] << 8 | field[1]) : uint32_t(field[1] << 8 | field[0]);
      return true;
    case 4: case 9:
      *out = entry.value;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// VTiffFile: loading

VTiffFile::VTiffFile()
    : bigEndian(false),
      firstIfdOffset(0),
      entries(nullptr),
      entryData(nullptr),
      entryCount(0),
      entryCapacity(0),
      chainIfds(nullptr),
      chainIfdCounts(nullptr),
      chainIfdTotal(0),
      strips(nullptr),
      stripCount(0),
      hasStrips(false),
      tiled(false) {}

VTiffFile::~VTiffFile() { Reset(); }

void VTiffFile::Reset() {
  bigEndian = false;
  firstIfdOffset = 0;
  if (entries) velmo::free(entries);
  entries = nullptr;
  FreeArray(entryData, uint64_t(entryCapacity));
  entryCount = entryCapacity = 0;
  if (chainIfds) {
    for (int i = 0; i < chainIfdTotal; i++) velmo::free(chainIfds[i]);
    velmo::free(chainIfds);
    chainIfds = nullptr;
  }
  if (chainIfdCounts) velmo::free(chainIfdCounts);
  chainIfdCounts = nullptr;
  chainIfdTotal = 0;
  FreeArray(strips, uint64_t(stripCount));
  stripCount = 0;
  hasStrips = tiled = false;
  fileBytes.Clear();
  loaded = false;
  ClearError();
}

bool VTiffFile::Fail(int code, const char* text) {
  Reset();
  SetError(code, text);
  return false;
}

bool VTiffFile::LoadFromMemory(const uint8_t* data, size_t len) {
  Reset();
  if (!data || len < 8) return Fail(ImageError_BadSignature, "not TIFF (too small or NULL)");
  if (len > kGiB) return Fail(ImageError_TooLarge, "TIFF file exceeds 1GB limit");
  if (!IsTiff(data, len)) return Fail(ImageError_BadSignature, "not TIFF (magic mismatch)");
  TiffHeader header;
  if (!ParseTiffHeader(data, len, &header)) return Fail(ImageError_ParseFailed, "TIFF header parse failed");
  bigEndian = header.bigEndian;
  firstIfdOffset = header.firstIfdOffset;

  TiffEntry ifd[kMaxEntries];
  uint32_t next = 0;
  int n = ReadTiffIfd(data, len, firstIfdOffset, bigEndian, ifd, kMaxEntries, &next);
  if (n < 0) return Fail(ImageError_TooLarge, "TIFF IFD entry count > kMaxEntries (200)");
  if (n == 0) return Fail(ImageError_ParseFailed, "TIFF IFD parse failed");

  entries = static_cast<TiffEntry*>(velmo::malloc(sizeof(TiffEntry) * size_t(n)));
  if (!entries) return Fail(ImageError_OutOfMemory, "OOM allocating entry array");
  entryData = AllocArray<VBytes>(uint64_t(n));
  if (!entryData) return Fail(ImageError_OutOfMemory, "OOM allocating entry data array");
  for (int i = 0; i < n; i++) entries[i] = ifd[i];
  entryCount = entryCapacity = n;

  fileBytes = VBytes(data, uint32_t(len));
  if (fileBytes.Size() != len) return Fail(ImageError_OutOfMemory, "OOM allocating raw buffer");

  if (!LoadEntryData(data, len)) return Fail(ImageError_OutOfMemory, "OOM allocating entry data");
  if (!LoadStrips(data, len)) return Fail(ImageError_ParseFailed, "strip/tile offsets invalid or truncated");
  if (next != 0 && !LoadIfdChain(data, len, next))
    return Fail(ImageError_ParseFailed, "additional IFD chain parse failed");
  loaded = true;
  return true;
}

// Copies each entry's out-of-line data. An entry whose data lies outside the
// file, or would take the copied entry data as a whole past 1 GiB (many
// entries may point at one region), is neutralised (count and value 0): the
// tags that depend on it read as missing. False only when a copy fails.
bool VTiffFile::LoadEntryData(const uint8_t* data, size_t len) {
  uint64_t total = 0;
  for (int i = 0; i < entryCount; i++) {
    TiffEntry& e = entries[i];
    uint32_t unit = TiffTypeSize(e.type);
    if (unit == 0) continue;
    uint64_t size = uint64_t(e.count) * unit;
    if (size <= 4) continue;
    if (size > kGiB || uint64_t(e.value) + size > len || total + size > kGiB) {
      e.count = 0;
      e.value = 0;
      continue;
    }
    VByteReader r(data, len);
    r.Skip(e.value);
    VByteView view = r.Bytes(size);
    entryData[i] = VBytes(view.data, uint32_t(view.size));
    if (entryData[i].Size() != size) return false;
    total += size;
  }
  return true;
}

bool VTiffFile::LoadStrips(const uint8_t* data, size_t len) {
  int offsetsAt = FindTag(273);
  int countsAt = FindTag(279);
  bool isTiled = false;
  if (offsetsAt < 0) {
    offsetsAt = FindTag(324);
    countsAt = FindTag(325);
    isTiled = true;
  }
  if (offsetsAt < 0 || countsAt < 0) return true;
  uint32_t n = entries[offsetsAt].count;
  if (n != entries[countsAt].count) return false;
  if (n == 0) return true;
  if (n > kMaxStrips) return false;
  uint32_t* offsets = static_cast<uint32_t*>(velmo::malloc(sizeof(uint32_t) * 2 * n));
  if (!offsets) return false;
  uint32_t* counts = offsets + n;
  bool ok = ReadValues(offsetsAt, offsets, n) && ReadValues(countsAt, counts, n);
  if (ok) {
    strips = AllocArray<VBytes>(n);
    ok = strips != nullptr;
  }
  uint64_t total = 0;
  for (uint32_t i = 0; ok && i < n; i++) {
    total += counts[i];
    if (total > kGiB) {
      ok = false;
      break;
    }
    VByteReader r(data, len);
    r.Skip(offsets[i]);
    VByteView view = r.Bytes(counts[i]);
    if (r.Failed()) {
      ok = false;
      break;
    }
    strips[i] = VBytes(view.data, uint32_t(view.size));
    ok = strips[i].Size() == view.size;
  }
  velmo::free(offsets);
  if (!ok) {
    FreeArray(strips, n);
    return false;
  }
  stripCount = int(n);
  tiled = isTiled;
  hasStrips = true;
  return true;
}

bool VTiffFile::LoadIfdChain(const uint8_t* data, size_t len, uint32_t offset) {
  chainIfds = static_cast<TiffEntry**>(velmo::calloc(kMaxChainIfds, sizeof(TiffEntry*)));
  chainIfdCounts = static_cast<int*>(velmo::calloc(kMaxChainIfds, sizeof(int)));
  if (!chainIfds || !chainIfdCounts) return false;
  uint32_t seen[kMaxChainIfds + 1];
  int seenCount = 0;
  seen[seenCount++] = firstIfdOffset;
  TiffEntry ifd[kMaxEntries];
  while (offset != 0 && chainIfdTotal < kMaxChainIfds) {
    for (int i = 0; i < seenCount; i++)
      if (seen[i] == offset) return false;  // the chain loops
    seen[seenCount++] = offset;
    uint32_t next = 0;
    int n = ReadTiffIfd(data, len, offset, bigEndian, ifd, kMaxEntries, &next);
    if (n <= 0) break;  // an unreadable link ends the chain
    auto* copy = static_cast<TiffEntry*>(velmo::malloc(sizeof(TiffEntry) * size_t(n)));
    if (!copy) return false;
    for (int i = 0; i < n; i++) copy[i] = ifd[i];
    chainIfds[chainIfdTotal] = copy;
    chainIfdCounts[chainIfdTotal] = n;
    chainIfdTotal++;
    offset = next;
  }
  return true;
}

VBytes VTiffFile::SaveToBuffer() { return loaded ? fileBytes : VBytes(); }

VVariantMap* VTiffFile::GetInfo() {
  VVariantMap* map = VVariantMap::Create(8);
  if (!map) return nullptr;
  map->SetU32(1, Width());
  map->SetU32(2, Height());
  map->SetU32(3, Compression());
  map->SetU32(4, BitsPerSample());
  map->SetBool(5, bigEndian);
  map->SetU32(6, firstIfdOffset);
  map->SetU32(7, uint32_t(entryCount));
  map->SetBytes(8, fileBytes);
  return map;
}

const VBytes& VTiffFile::EntryData(int i) const {
  return i >= 0 && i < entryCount ? entryData[i] : noBytes;
}

const VBytes& VTiffFile::Strip(int i) const { return i >= 0 && i < stripCount ? strips[i] : noBytes; }

int VTiffFile::FindTag(uint16_t tag) const {
  for (int i = 0; i < entryCount; i++)
    if (entries[i].tag == tag) return i;
  return -1;
}

uint32_t VTiffFile::TagValue(uint16_t tag) const {
  int i = FindTag(tag);
  uint32_t v = 0;
  if (i < 0 || !TiffEntryValue(entries[i], bigEndian, &v)) return 0;
  return v;
}

uint32_t VTiffFile::BitsPerSample() const {
  int i = FindTag(258);
  if (i < 0) return 0;
  uint32_t count = entries[i].count;
  if (count == 1) return TagValue(258);
  if (count < 2 || count > 8) return 0;
  uint32_t values[8];
  return ReadValues(i, values, count) ? values[0] : 0;
}

bool VTiffFile::ReadValues(int index, uint32_t* values, uint32_t n) const {
  if (index < 0 || index >= entryCount || !values || n == 0) return false;
  const TiffEntry& e = entries[index];
  if ((e.type != 3 && e.type != 4) || e.count != n) return false;
  uint32_t unit = e.type == 3 ? 2 : 4;
  uint64_t size = uint64_t(n) * unit;
  uint8_t field[4];
  VByteReader r;
  if (size > 4) {
    if (entryData[index].Size() < size) return false;
    r = VByteReader(entryData[index].Data(), entryData[index].Size());
  } else {
    StoreU32(field, e.value, bigEndian);
    r = VByteReader(field, 4);
  }
  for (uint32_t i = 0; i < n; i++) values[i] = unit == 2 ? r.U16(bigEndian) : r.U32(bigEndian);
  return r.Ok();
}

// ---------------------------------------------------------------------------
// Decompression

VBytes PackBitsDecode(const uint8_t* data, size_t len, int64_t expected) {
  if (!data || len == 0 || expected <= 0) return VBytes();
  // Output grows on demand: a short strip never costs its whole expected size.
  uint64_t capacity = uint64_t(len) * 4 + 64;
  if (capacity > uint64_t(expected)) capacity = uint64_t(expected);
  VBytes out;
  if (!out.Alloc(uint32_t(capacity))) return VBytes();
  uint64_t produced = 0;
  VByteReader r(data, len);
  while (produced < uint64_t(expected) && !r.AtEnd()) {
    uint8_t n = r.U8();
    if (n == 128) continue;
    uint64_t run = n < 128 ? uint64_t(n) + 1 : 257 - uint64_t(n);
    if (produced + run > uint64_t(expected)) return VBytes();
    const uint8_t* src = nullptr;
    uint8_t fill = 0;
    if (n < 128) {
      src = r.Ptr(run);
      if (!src) return VBytes();
    } else {
      if (r.AtEnd()) return VBytes();
      fill = r.U8();
    }
    if (produced + run > capacity) {
      uint64_t grown = capacity * 2 > produced + run ? capacity * 2 : produced + run;
      if (grown > uint64_t(expected)) grown = uint64_t(expected);
      if (!out.Resize(uint32_t(grown))) return VBytes();
      capacity = grown;
    }
    uint8_t* dst = out.Data() + produced;
    if (src)
      velmo::memcpy(dst, src, size_t(run));
    else
      velmo::memset(dst, fill, size_t(run));
    produced += run;
  }
  if (produced == 0) return VBytes();
  out.Truncate(uint32_t(produced));
  return out;
}

VBytes TiffLzwDecode(const uint8_t* data, size_t len, int64_t expected) {
  if (!data || len == 0 || expected <= 0) return VBytes();
  // The dictionary is 12 KiB: kept off the stack of a fiber or worker thread.
  auto* state = static_cast<LzwState*>(velmo::malloc(sizeof(LzwState)));
  if (!state) return VBytes();
  new (state) LzwState();
  uint64_t first = uint64_t(len) * 4 + 1024;
  VBytes result;
  if (LzwInit(state, 8, expected, first)) {
    constexpr int kClear = 256, kEnd = 257;
    int next = 258, width = 9, previous = -1;
    uint8_t previousFirst = 0;
    uint64_t bits = 0;
    int bitCount = 0;
    VByteReader r(data, len);
    bool ok = true;
    for (;;) {
      while (bitCount < width && !r.AtEnd()) {
        bits = (bits << 8) | r.U8();
        bitCount += 8;
      }
      if (bitCount < width) break;  // the data ends: keep what was produced
      int code = int((bits >> (bitCount - width)) & ((1u << width) - 1));
      bitCount -= width;
      if (code == kClear) {
        next = 258;
        width = 9;
        previous = -1;
        continue;
      }
      if (code == kEnd) break;
      uint64_t start = state->produced;
      bool added = false;
      if (code < next) {
        if (!LzwEmitString(state, code)) {
          ok = false;
          break;
        }
        if (previous >= 0 && next <= 4095) {
          state->prefix[next] = uint16_t(previous);
          state->suffix[next] = state->out[start];
          next++;
          added = true;
        }
      } else if (code == next && previous >= 0 && next < 4096) {
        // The code being defined: the previous string plus its own first byte.
        state->prefix[next] = uint16_t(previous);
        state->suffix[next] = previousFirst;
        next++;
        added = true;
        if (!LzwEmitString(state, code)) {
          ok = false;
          break;
        }
      } else {
        ok = false;
        break;
      }
      previous = code;
      previousFirst = state->out[start];
      // TIFF's early change: the width grows one code before the power of two.
      if (added && (next == 511 || next == 1023 || next == 2047) && width < 12) width++;
    }
    if (ok) result = LzwTakeOutput(state);
  }
  state->~LzwState();
  velmo::free(state);
  return result;
}

VBytes TiffDecompress(const VBytes& strip, uint32_t compression, int64_t expected) {
  if (expected <= 0 || strip.Size() == 0) return VBytes();
  const uint8_t* data = strip.Data();
  uint32_t len = strip.Size();
  switch (compression) {
    case 0:
    case 1:
      return VBytes(data, uint64_t(len) < uint64_t(expected) ? len : uint32_t(expected));
    case 5:
      return TiffLzwDecode(data, len, expected);
    case 8:
    case 32946: {
      VBytes out = ZlibDecompress(data, int(len), expected);
      if (out.Size() == 0) out = InflateRaw(data, int(len), expected);
      return out;
    }
    case 32773:
      return PackBitsDecode(data, len, expected);
    default:
      return VBytes();
  }
}

void UndoTiffPredictor(uint8_t* buffer, uint32_t width, uint32_t rows, uint64_t rowBytes, uint32_t samplesPerPixel,
                       uint32_t bitsPerSample, bool bigEndian) {
  if (!buffer || width == 0 || samplesPerPixel == 0) return;
  const uint64_t samples = uint64_t(width) * samplesPerPixel;
  const uint64_t spp = samplesPerPixel;
  if (bitsPerSample == 8) {
    if (samples > rowBytes) return;
    for (uint32_t y = 0; y < rows; y++) {
      uint8_t* row = buffer + y * rowBytes;
      for (uint64_t i = spp; i < samples; i++) row[i] = uint8_t(row[i] + row[i - spp]);
    }
  } else if (bitsPerSample == 16) {
    if (samples * 2 > rowBytes) return;
    for (uint32_t y = 0; y < rows; y++) {
      uint8_t* row = buffer + y * rowBytes;
      for (uint64_t i = spp; i < samples; i++) {
        uint8_t* cur = row + 2 * i;
        const uint8_t* left = row + 2 * (i - spp);
        uint16_t a = bigEndian ? uint16_t(cur[0] << 8 | cur[1]) : uint16_t(cur[1] << 8 | cur[0]);
        uint16_t b = bigEndian ? uint16_t(left[0] << 8 | left[1]) : uint16_t(left[1] << 8 | left[0]);
        uint16_t v = uint16_t(a + b);
        if (bigEndian)
          StoreU16Be(cur, v);
        else
          StoreU16Le(cur, v);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

// The most bytes a strip or tile of `length` bytes can decode to: itself
// uncompressed; PackBits 128 per 2 bytes; Deflate 258 per 2 bits (a length
// and a distance code of one bit each); LZW 4096 per code of at least 9
// bits (no string is longer than the dictionary).
uint64_t MostDecodedBytes(uint64_t length, uint32_t compression) {
  switch (compression) {
    case 5:
      return length * 8 / 9 * 4096;
    case 8:
    case 32946:
      return length * 1032;
    case 32773:
      return length * 64;
    default:
      return length;
  }
}

// One unpacked row of the layouts DecodePixels accepts to w RGBA pixels.
void TiffRowToRgba(const uint8_t* row, uint8_t* o, uint32_t w, uint32_t spp, uint32_t bits, uint32_t photometric,
                   bool bigEndian) {
  if (bits == 8 && photometric == 2) {
    if (spp == 4) {
      velmo::memcpy(o, row, size_t(w) * 4);
      return;
    }
    for (uint32_t x = 0; x < w; x++, o += 4, row += 3) {
      o[0] = row[0];
      o[1] = row[1];
      o[2] = row[2];
      o[3] = 255;
    }
    return;
  }
  const uint32_t bytesPerSample = bits / 8;
  // The most significant byte of a 16-bit sample in the file's order.
  const uint32_t high = (bits == 16 && !bigEndian) ? 1 : 0;
  for (uint32_t x = 0; x < w; x++, o += 4) {
    if (bits == 1) {
      uint8_t bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
      uint8_t g = (bit == (photometric == 1 ? 1 : 0)) ? 255 : 0;
      o[0] = o[1] = o[2] = g;
      o[3] = 255;
      continue;
    }
    const uint8_t* p = row + uint64_t(x) * spp * bytesPerSample + high;
    if (photometric == 2) {
      o[0] = p[0];
      o[1] = p[bytesPerSample];
      o[2] = p[2 * bytesPerSample];
      o[3] = spp == 4 ? p[3 * bytesPerSample] : 255;
    } else {
      uint8_t g = photometric == 0 ? uint8_t(255 - p[0]) : p[0];
      o[0] = o[1] = o[2] = g;
      o[3] = spp == 2 ? p[bytesPerSample] : 255;
    }
  }
}

}  // namespace

bool VTiffFile::DecodeTiles(uint8_t* image, uint64_t rowBytes, uint32_t w, uint32_t h, uint32_t spp, uint32_t bits,
                            uint32_t compression, bool predictor) {
  const uint32_t tw = TileWidth(), tl = TileLength();
  if (tw < 1 || tw > kMaxSide || tl < 1 || tl > kMaxSide) return false;
  const uint64_t across = (uint64_t(w) + tw - 1) / tw;
  const uint64_t down = (uint64_t(h) + tl - 1) / tl;
  if (across * down == 0 || across * down > uint64_t(stripCount)) return false;
  const uint64_t tileRowBytes = (uint64_t(bits) * tw * spp + 7) / 8;
  const uint64_t tileBytes = uint64_t(tl) * tileRowBytes;
  if (tileBytes < 1 || tileBytes > kMaxTileBytes) return false;
  const uint64_t bytesPerPixel = uint64_t(spp) * bits / 8;
  // Only the part of each tile inside the image is touched: the image
  // buffer starts zeroed, which stands for the padding of a short tile, and
  // differencing is undone on the copied part in place (it only looks left
  // within a row). The work stays proportional to the image however large
  // the tiles claim to be.
  for (uint64_t ty = 0; ty < down; ty++) {
    for (uint64_t tx = 0; tx < across; tx++) {
      VBytes tile = TiffDecompress(strips[ty * across + tx], compression, int64_t(tileBytes));
      if (tile.Size() == 0) return false;
      const uint64_t length = tile.Size();
      const uint64_t x0 = tx * tw, y0 = ty * tl;
      const uint64_t rows = tl < h - y0 ? tl : h - y0;
      const uint64_t cols = tw < w - x0 ? tw : w - x0;
      for (uint64_t j = 0; j < rows; j++) {
        const uint64_t from = j * tileRowBytes;
        if (from >= length) break;
        const uint8_t* src = tile.Data() + from;
        const uint64_t have = length - from;
        uint8_t* dst = image + (y0 + j) * rowBytes;
        if (bytesPerPixel > 0) {
          uint64_t n = cols * bytesPerPixel;
          velmo::memcpy(dst + x0 * bytesPerPixel, src, size_t(n < have ? n : have));
        } else {
          for (uint64_t i = 0; i < cols && (i >> 3) < have; i++) {
            if ((src[i >> 3] >> (7 - (i & 7))) & 1) dst[(x0 + i) >> 3] |= uint8_t(0x80 >> ((x0 + i) & 7));
          }
        }
      }
      if (predictor && bytesPerPixel > 0)
        UndoTiffPredictor(image + y0 * rowBytes + x0 * bytesPerPixel, uint32_t(cols), uint32_t(rows), rowBytes, spp,
                          bits, bigEndian);
    }
  }
  return true;
}

bool VTiffFile::DecodeStrips(uint8_t* rgba, uint64_t rowBytes, uint32_t w, uint32_t h, uint32_t spp, uint32_t bits,
                             uint32_t compression, bool predictor, uint32_t photometric) {
  // The strips form one stream of rows; a row may span strips. Whole rows
  // are converted where they lie (in the file for uncompressed strips, in
  // the strip's decoded bytes otherwise); a row split across strips, or one
  // that differencing must change, is put together in a one-row buffer.
  // Rows the strips do not reach stay zero, as the rest of a short row.
  VBytes rowBuffer(uint32_t(rowBytes), false);
  if (rowBuffer.Size() != rowBytes) return false;
  uint8_t* row = rowBuffer.Data();
  uint32_t y = 0;
  uint64_t partial = 0;
  auto emit = [&](const uint8_t* src) {
    if (predictor) {
      if (src != row) velmo::memcpy(row, src, size_t(rowBytes));
      UndoTiffPredictor(row, w, 1, rowBytes, spp, bits, bigEndian);
      src = row;
    }
    TiffRowToRgba(src, rgba + uint64_t(y) * w * 4, w, spp, bits, photometric, bigEndian);
    y++;
  };
  for (int i = 0; i < stripCount && y < h; i++) {
    const uint64_t remaining = uint64_t(h - y) * rowBytes - partial;
    VBytes part;
    const uint8_t* src = strips[i].Data();
    uint64_t n = strips[i].Size();
    if (compression > 1) {
      part = TiffDecompress(strips[i], compression, int64_t(remaining));
      src = part.Data();
      n = part.Size();
    }
    if (n == 0) return false;
    if (n > remaining) n = remaining;
    if (partial > 0) {
      const uint64_t take = rowBytes - partial < n ? rowBytes - partial : n;
      velmo::memcpy(row + partial, src, size_t(take));
      partial += take;
      src += take;
      n -= take;
      if (partial < rowBytes) continue;
      emit(row);
      partial = 0;
    }
    for (; n >= rowBytes; n -= rowBytes, src += rowBytes) emit(src);
    if (n > 0) {
      velmo::memcpy(row, src, size_t(n));
      partial = n;
    }
  }
  if (y < h) {
    velmo::memset(row + partial, 0, size_t(rowBytes - partial));
    emit(row);
    while (y < h) {
      velmo::memset(row, 0, size_t(rowBytes));
      emit(row);
    }
  }
  return true;
}

void VTiffFile::DecodePixels(VBytes& rgba) {
  rgba = VBytes();
  if (!loaded) return;
  const uint32_t w = Width(), h = Height();
  if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) return;
  if (!ImageSizeFits(w, h, kMaxDecodePixels, 4, kGiB)) return;

  const uint32_t compression = Compression();
  if (compression > 1 && compression != 5 && compression != 8 && compression != 32946 && compression != 32773)
    return;
  const uint32_t predictorTag = Predictor();
  if (predictorTag > 2) return;
  const bool predictor = predictorTag == 2;
  uint32_t spp = SamplesPerPixel();
  if (spp == 0) spp = 1;
  uint32_t bits = BitsPerSample();
  if (bits == 0) bits = 1;
  const uint32_t ph = Photometric();
  if (PlanarConfig() > 1) return;
  bool layout = false;
  if (ph == 2) layout = (spp == 3 || spp == 4) && (bits == 8 || bits == 16);
  if (ph == 0 || ph == 1)
    layout = (spp == 1 && (bits == 1 || bits == 8 || bits == 16)) || (spp == 2 && (bits == 8 || bits == 16));
  if (!layout) return;
  if (predictor && bits != 8 && bits != 16) return;
  if (!hasStrips || stripCount == 0 || !strips) return;

  const uint64_t rowBytes = (uint64_t(bits) * spp * w + 7) / 8;
  const uint64_t size = rowBytes * h;
  if (size < 1 || size > kGiB) return;
  // What the strips or tiles can yield at most, against what the picture
  // takes (each tile counts whole, as it is coded), before the picture
  // exists.
  uint64_t available = 0, needed = size;
  if (tiled) {
    const uint64_t tw = TileWidth(), tl = TileLength();
    if (tw < 1 || tw > kMaxSide || tl < 1 || tl > kMaxSide) return;
    const uint64_t tiles = ((w + tw - 1) / tw) * ((h + tl - 1) / tl);
    const uint64_t tileBytes = tl * ((uint64_t(bits) * tw * spp + 7) / 8);
    if (tiles > uint64_t(stripCount) || tileBytes > kMaxTileBytes) return;
    needed = tiles * tileBytes;
    for (uint64_t i = 0; i < tiles; i++) {
      const uint64_t most = MostDecodedBytes(strips[i].Size(), compression);
      available += most < tileBytes ? most : tileBytes;
    }
  } else {
    for (int i = 0; i < stripCount && available < size; i++) available += MostDecodedBytes(strips[i].Size(), compression);
  }
  if (!ImageDataCovers(uint64_t(w) * h, available, needed)) return;
  VBytes out(uint32_t(uint64_t(w) * h * 4), false);
  if (out.Size() != uint64_t(w) * h * 4) return;
  if (tiled) {
    VBytes raw{uint32_t(size)};
    if (raw.Size() != size) return;
    if (!DecodeTiles(raw.Data(), rowBytes, w, h, spp, bits, compression, predictor)) return;
    for (uint32_t y = 0; y < h; y++)
      TiffRowToRgba(raw.Data() + uint64_t(y) * rowBytes, out.Data() + uint64_t(y) * w * 4, w, spp, bits, ph,
                    bigEndian);
  } else {
    if (!DecodeStrips(out.Data(), rowBytes, w, h, spp, bits, compression, predictor, ph)) return;
  }
  rgba = static_cast<VBytes&&>(out);
}

}  // namespace velmo
