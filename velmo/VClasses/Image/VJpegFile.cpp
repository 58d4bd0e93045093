// VJpegFile: the marker-segment walk, saving, header properties and the
// colour tables the decoders share. Decoding lives in VJpegDecode.cpp and
// VJpegProgressive.cpp.
#include "VJpegFile.h"
#include <new>
#include "VByteReader.h"
#include "VRuntime.h"
#include "VRuntimeInternal.h"
#include "VThread.h"
#include "VVariantMap.h"

namespace velmo {

namespace {

constexpr size_t kMaxFileBytes = size_t(1) << 30;
constexpr int32_t kMaxSegments = 65536;

// Shared tables: each set has a ready flag, published pointers and a lock.
// The locks are built on first use (a function-local object would need the
// C++ runtime's guard), live in static storage and are destroyed by exit
// handlers after the tables are freed.
alignas(VMutex) unsigned char gColorLockStorage[sizeof(VMutex)];
alignas(VMutex) unsigned char gClampLockStorage[sizeof(VMutex)];
int32_t gLocksState = 0;  // 0 none, 1 building, 2 built

int32_t gColorReady = 0;
int32_t* gCrToR = nullptr;
int32_t* gCbToB = nullptr;
int32_t* gCrToG = nullptr;
int32_t* gCbToG = nullptr;

int32_t gClampReady = 0;
uint8_t* gClampBlock = nullptr;  // 896 bytes; the origin is 256 bytes in

VMutex* ColorLock() { return reinterpret_cast<VMutex*>(gColorLockStorage); }
VMutex* ClampLock() { return reinterpret_cast<VMutex*>(gClampLockStorage); }

void FreeSharedTables() {
  {
    VMutexLocker lock(ColorLock());
    __atomic_store_n(&gColorReady, 0, __ATOMIC_RELEASE);
    free(gCrToR);
    free(gCbToB);
    free(gCrToG);
    free(gCbToG);
    gCrToR = gCbToB = gCrToG = gCbToG = nullptr;
  }
  VMutexLocker lock(ClampLock());
  __atomic_store_n(&gClampReady, 0, __ATOMIC_RELEASE);
  free(gClampBlock);
  gClampBlock = nullptr;
}

void DestroyColorLock() { ColorLock()->~VMutex(); }
void DestroyClampLock() { ClampLock()->~VMutex(); }

// Builds both locks once per process and registers the exit handlers, which
// run newest first: the tables are freed, then the clamp lock and the colour
// lock are destroyed.
void EnsureLocks() {
  if (__atomic_load_n(&gLocksState, __ATOMIC_ACQUIRE) == 2) return;
  int32_t expected = 0;
  if (__atomic_compare_exchange_n(&gLocksState, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    new (gColorLockStorage) VMutex();
    new (gClampLockStorage) VMutex();
    velmo::atexit(DestroyColorLock);
    velmo::atexit(DestroyClampLock);
    velmo::atexit(FreeSharedTables);
    __atomic_store_n(&gLocksState, 2, __ATOMIC_RELEASE);
    return;
  }
  while (__atomic_load_n(&gLocksState, __ATOMIC_ACQUIRE) != 2) YieldTimeSlice();
}

}  // namespace

void EnsureJpegColorTables() {
  if (__atomic_load_n(&gColorReady, __ATOMIC_ACQUIRE)) return;
  EnsureLocks();
  VMutexLocker lock(ColorLock());
  if (__atomic_load_n(&gColorReady, __ATOMIC_ACQUIRE)) return;
  auto* crToR = static_cast<int32_t*>(malloc(256 * sizeof(int32_t)));
  auto* cbToB = static_cast<int32_t*>(malloc(256 * sizeof(int32_t)));
  auto* crToG = static_cast<int32_t*>(malloc(256 * sizeof(int32_t)));
  auto* cbToG = static_cast<int32_t*>(malloc(256 * sizeof(int32_t)));
  if (!crToR || !cbToB || !crToG || !cbToG) {
    free(crToR);
    free(cbToB);
    free(crToG);
    free(cbToG);
    return;
  }
  // JFIF: R = Y + 1.402 Cr', G = Y - 0.34414 Cb' - 0.71414 Cr', B = Y + 1.772
  // Cb', with the constants scaled by 65536 and rounded. The green terms keep
  // their 16 fraction bits (and the rounding half in cbToG) so that they are
  // summed before one shift.
  for (int x = 0; x < 256; ++x) {
    int32_t c = x - 128;
    crToR[x] = (91881 * c + 32768) >> 16;
    cbToB[x] = (116130 * c + 32768) >> 16;
    crToG[x] = -46802 * c;
    cbToG[x] = 32768 - 22554 * c;
  }
  gCrToR = crToR;
  gCbToB = cbToB;
  gCrToG = crToG;
  gCbToG = cbToG;
  __atomic_exchange_n(&gColorReady, 1, __ATOMIC_ACQ_REL);
}

const uint8_t* BuildJpegClampTable() {
  EnsureLocks();
  VMutexLocker lock(ClampLock());
  if (__atomic_load_n(&gClampReady, __ATOMIC_ACQUIRE)) return gClampBlock + 256;
  auto* block = static_cast<uint8_t*>(malloc(896));
  if (!block) return nullptr;
  for (int i = 0; i < 896; ++i) {
    int v = i - 256;
    block[i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  gClampBlock = block;
  __atomic_exchange_n(&gClampReady, 1, __ATOMIC_ACQ_REL);
  return block + 256;
}

const uint8_t* GetJpegClampTable() {
  if (__atomic_load_n(&gClampReady, __ATOMIC_ACQUIRE)) return gClampBlock + 256;
  return BuildJpegClampTable();
}

uint32_t JpegYccToRgb(int y, int cb, int cr) {
  EnsureJpegColorTables();
  if (!__atomic_load_n(&gColorReady, __ATOMIC_ACQUIRE)) return 0;
  const uint8_t* clamp = GetJpegClampTable();
  if (!clamp) return 0;
  y &= 255, cb &= 255, cr &= 255;
  // Y + offset stays within -227..482, inside the table's -256..639.
  uint32_t r = clamp[y + gCrToR[cr]];
  uint32_t g = clamp[y + ((gCbToG[cb] + gCrToG[cr]) >> 16)];
  uint32_t b = clamp[y + gCbToB[cb]];
  return r | g << 8 | b << 16;
}

VJpegFile::VJpegFile() : segments(nullptr), segmentCount(0), segmentCapacity(0) { Reset(); }

VJpegFile::~VJpegFile() {
  delete[] segments;
  segments = nullptr;
}

void VJpegFile::Reset() {
  width = height = 0;
  precision = componentCount = frameMarker = 0;
  delete[] segments;
  segments = nullptr;
  segmentCount = segmentCapacity = 0;
  firstScan.Clear();
  loaded = false;
  ClearError();
}

bool VJpegFile::Fail(int code, const char* text) {
  Reset();
  SetError(code, text);
  return false;
}

bool VJpegFile::ProbeMemory(const uint8_t* data, size_t len) {
  return data && len >= 4 && data[0] == 0xFF && data[1] == 0xD8;
}

const JpegSegment* VJpegFile::FindSegment(uint8_t marker) const {
  if (!segments) return nullptr;
  for (int32_t i = 0; i < segmentCount; ++i)
    if (segments[i].marker == marker) return &segments[i];
  return nullptr;
}

bool VJpegFile::GrowSegments() {
  if (segments && segmentCount < segmentCapacity) return true;
  int64_t want = segmentCapacity == 0 ? 8 : int64_t(segmentCapacity) * 2;
  if (want > 65534 && want != kMaxSegments) return false;
  auto* grown = new (std::nothrow) JpegSegment[want];
  if (!grown) return false;
  for (int32_t i = 0; i < segmentCount; ++i) {
    grown[i].marker = segments[i].marker;
    grown[i].data = segments[i].data;
    grown[i].scanData = segments[i].scanData;
  }
  delete[] segments;
  segments = grown;
  segmentCapacity = (int32_t)want;
  return true;
}

bool VJpegFile::LoadFromMemory(const uint8_t* data, size_t len) {
  Reset();
  if (!data || len <= 3) return Fail(ImageError_TooSmall, "JPEG too small");
  if (len > kMaxFileBytes) return Fail(ImageError_TooLarge, "JPEG file exceeds 1GB limit");
  if (data[0] != 0xFF || data[1] != 0xD8) return Fail(ImageError_BadSignature, "not a JPEG (missing SOI 0xFFD8)");

  VByteReader in(data, len);
  in.Skip(2);
  bool scanSeen = false;
  while (!in.AtEnd()) {
    if (in.PeekU8() != 0xFF) return Fail(ImageError_ParseFailed, "expected 0xFF marker prefix");
    // Fill bytes: any run of 0xFF before the marker code.
    while (in.PeekU8() == 0xFF && in.Remaining() > 1) in.Skip(1);
    if (in.PeekU8() == 0xFF) {  // the data ends in 0xFF
      if (scanSeen) break;
      return Fail(ImageError_ParseFailed, "marker truncated");
    }
    uint8_t m = in.U8();
    if (m >= 0xD0 && m <= 0xD7) continue;  // a restart marker outside a scan
    if (m == 0xD8) return Fail(ImageError_ParseFailed, "duplicate SOI in stream");
    if (m == 0xD9) {
      loaded = true;
      return true;
    }
    if (in.Remaining() < 2) return Fail(ImageError_ParseFailed, "marker length truncated");
    uint16_t segLen = in.U16Be();
    if (segLen < 2) return Fail(ImageError_ParseFailed, "marker length < 2");
    if (!in.Has(segLen - 2u)) return Fail(ImageError_ParseFailed, "marker data truncated");
    VByteView body = in.Bytes(segLen - 2u);
    if (segmentCount >= kMaxSegments) return Fail(ImageError_TooLarge, "too many segments (> 65536)");
    if (!GrowSegments()) return Fail(ImageError_OutOfMemory, "alloc failed");
    JpegSegment& seg = segments[segmentCount++];
    seg.marker = m;
    if (body.size > 0) {
      seg.data = VBytes(body.data, (uint32_t)body.size);
      if (seg.data.Size() != body.size) return Fail(ImageError_OutOfMemory, "alloc failed for segment data");
    }

    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      if (frameMarker != 0) return Fail(ImageError_ParseFailed, "duplicate SOF in stream");
      VByteReader sof(body);
      if (body.size < 6) return Fail(ImageError_ParseFailed, "SOF too short");
      uint8_t p = sof.U8();
      uint16_t y = sof.U16Be();
      uint16_t x = sof.U16Be();
      uint8_t nf = sof.U8();
      if (p != 8 && p != 12) return Fail(ImageError_TooLarge, "SOF precision must be 8 or 12");
      if (x == 0 || y == 0) return Fail(ImageError_ParseFailed, "SOF width/height cannot be 0");
      if (nf != 1 && nf != 3 && nf != 4) return Fail(ImageError_TooLarge, "SOF numComponents must be 1/3/4");
      if (!sof.Has(3u * nf)) return Fail(ImageError_ParseFailed, "SOF data truncated (need 6 + 3*nc byte)");
      width = x;
      height = y;
      componentCount = nf;
      precision = p;
      frameMarker = m;
    } else if (m == 0xDA) {
      // The entropy-coded data runs to the first 0xFF that is neither
      // stuffing (0xFF 0x00) nor a restart marker; an 0xFF that is the last
      // byte stays with the scan. Fill bytes may stand before either, as the
      // decoder reads them (0xFF 0xFF 0x00 is a stuffed 0xFF): kept in the
      // scan, they are written back there, not as a marker 0x00 segment.
      VByteView rest = in.Peek(in.Remaining());
      size_t n = 0;
      while (n < rest.size) {
        if (rest.data[n] == 0xFF && n + 1 < rest.size) {
          size_t k = n + 1;
          while (k < rest.size && rest.data[k] == 0xFF) ++k;
          if (k == rest.size) break;
          uint8_t next = rest.data[k];
          if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
          n = k + 1;
          continue;
        }
        ++n;
      }
      if (n > 0) {
        seg.scanData = VBytes(rest.data, (uint32_t)n);
        if (seg.scanData.Size() != n) return Fail(ImageError_OutOfMemory, "alloc failed for scan data");
      }
      if (!scanSeen) firstScan = seg.scanData;
      scanSeen = true;
      in.Skip(n);
    }
  }
  if (!scanSeen && segmentCount == 0) return Fail(ImageError_ParseFailed, "no segments parsed");
  loaded = true;
  return true;
}

VBytes VJpegFile::SaveToBuffer() {
  if (!loaded || segmentCount == 0 || !segments) return VBytes();
  // The first scan's bytes may live only in firstScan (a segment whose own
  // copy is empty); the total is summed in 64 bits before anything is built.
  int firstSos = -1;
  uint64_t total = 4;
  for (int32_t i = 0; i < segmentCount; ++i) {
    const JpegSegment& s = segments[i];
    total += 4 + uint64_t(s.data.Size());
    if (s.marker == 0xDA) {
      if (firstSos < 0) firstSos = i;
      const VBytes& scan = (i == firstSos && s.scanData.Size() == 0) ? firstScan : s.scanData;
      total += scan.Size();
    }
  }
  if (total > kMaxFileBytes) return VBytes();
  VBytes out((uint32_t)total, false);
  if (out.Size() != total) return VBytes();
  uint8_t* p = out.Data();
  *p++ = 0xFF;
  *p++ = 0xD8;
  for (int32_t i = 0; i < segmentCount; ++i) {
    const JpegSegment& s = segments[i];
    uint32_t len = s.data.Size() + 2;
    *p++ = 0xFF;
    *p++ = s.marker;
    *p++ = (uint8_t)(len >> 8);
    *p++ = (uint8_t)len;
    if (s.data.Size()) memcpy(p, s.data.Data(), s.data.Size());
    p += s.data.Size();
    if (s.marker == 0xDA) {
      const VBytes& scan = (i == firstSos && s.scanData.Size() == 0) ? firstScan : s.scanData;
      if (scan.Size()) memcpy(p, scan.Data(), scan.Size());
      p += scan.Size();
    }
  }
  *p++ = 0xFF;
  *p++ = 0xD9;
  return out;
}

VVariantMap* VJpegFile::GetInfo() {
  VVariantMap* map = VVariantMap::Create(2 * (int64_t)segmentCount + 16);
  if (!map) return nullptr;
  map->SetU16(1, width);
  map->SetU16(2, height);
  // The header bytes as 16-bit variants: the map's boolean type holds only
  // 0 or 1.
  map->SetU16(3, precision);
  map->SetU16(4, componentCount);
  map->SetU16(5, frameMarker);
  map->SetU32(6, (uint32_t)segmentCount);
  map->SetBytes(7, firstScan);
  for (int32_t i = 0; i < segmentCount; ++i) {
    map->SetBytes(100 + (uint32_t)i, segments[i].data);
    map->SetU16(200 + (uint32_t)i, segments[i].marker);
  }
  return map;
}

}  // namespace velmo
