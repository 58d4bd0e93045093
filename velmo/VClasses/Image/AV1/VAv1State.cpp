#include "VAv1State.h"
#include "VBytes.h"
#include "VRuntime.h"
#include "VRuntimeInternal.h"

namespace velmo {

namespace {

#ifdef VELMO_TEST_HOOKS
constinit int32_t gFailAt = 0;
constinit int32_t gAttempts = 0;
bool HookFails() {
  const int32_t n = __atomic_add_fetch(&gAttempts, 1, __ATOMIC_ACQ_REL);
  const int32_t at = __atomic_load_n(&gFailAt, __ATOMIC_ACQUIRE);
  return at > 0 && n == at;
}
#else
inline bool HookFails() { return false; }
#endif

// ---- the buffer cache ----
// Blocks below this size come from the heap's own free lists cheaply; the
// large ones are what costs a fresh mapping, its first-touch faults and its
// clearing on every frame.
constexpr uint64_t kCacheMinBlock = uint64_t(64) << 10;
constexpr uint64_t kCacheLimit = uint64_t(64) << 20;
constexpr int kCacheSlots = 2 * kAv1MaxHeldBlocks;  // about two states' worth
// Large blocks Av1AllocWork lent out, remembered with their sizes: loop
// restoration's plane copies become a state's filtered buffers, and
// Av1FreeState returns them to the cache like its own.
constexpr int kLentSlots = 16;

struct CacheSlot {
  void* block;
  uint64_t bytes;
  uint64_t stamp;  // order of arrival; the oldest leaves first
};

constinit int32_t gCacheLock = 0;
constinit CacheSlot gCache[kCacheSlots] = {};
constinit CacheSlot gLent[kLentSlots] = {};
constinit uint64_t gCacheBytes = 0;
constinit uint64_t gCacheStamp = 0;

void LockCache() {
  for (int spins = 0;; ++spins) {
    int32_t expected = 0;
    if (__atomic_compare_exchange_n(&gCacheLock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    if (spins < 64)
      CpuPause();
    else
      YieldTimeSlice();
  }
}

void UnlockCache() { __atomic_store_n(&gCacheLock, 0, __ATOMIC_RELEASE); }

// A cached block of at least bytes and at most twice that (the smallest
// such); its true size goes to *capacity. Null when none fits.
void* TakeCached(uint64_t bytes, uint64_t* capacity) {
  if (bytes < kCacheMinBlock || bytes > kCacheLimit) return nullptr;
  LockCache();
  int best = -1;
  for (int i = 0; i < kCacheSlots; ++i) {
    const CacheSlot& c = gCache[i];
    if (c.block && c.bytes >= bytes && c.bytes / 2 <= bytes && (best < 0 || c.bytes < gCache[best].bytes)) best = i;
  }
  void* block = nullptr;
  if (best >= 0) {
    block = gCache[best].block;
    *capacity = gCache[best].bytes;
    gCacheBytes -= gCache[best].bytes;
    gCache[best] = CacheSlot{};
  }
  UnlockCache();
  return block;
}

// Puts a released block of `bytes` into the cache, or frees it when it does
// not qualify; the oldest blocks leave while the cache is over its limits.
void GiveToCache(void* block, uint64_t bytes) {
  if (!block) return;
  if (bytes < kCacheMinBlock || bytes > kCacheLimit) {
    velmo::free(block);
    return;
  }
  void* evicted[kCacheSlots + 1];
  int nEvicted = 0;
  LockCache();
  auto evictOldest = [&]() {
    int oldest = -1;
    for (int i = 0; i < kCacheSlots; ++i)
      if (gCache[i].block && (oldest < 0 || gCache[i].stamp < gCache[oldest].stamp)) oldest = i;
    if (oldest < 0) return -1;
    evicted[nEvicted++] = gCache[oldest].block;
    gCacheBytes -= gCache[oldest].bytes;
    gCache[oldest] = CacheSlot{};
    return oldest;
  };
  while (gCacheBytes + bytes > kCacheLimit && evictOldest() >= 0) {
  }
  int slot = -1;
  for (int i = 0; i < kCacheSlots && slot < 0; ++i)
    if (!gCache[i].block) slot = i;
  if (slot < 0) slot = evictOldest();
  gCache[slot] = CacheSlot{block, bytes, ++gCacheStamp};
  gCacheBytes += bytes;
  UnlockCache();
  for (int i = 0; i < nEvicted; ++i) velmo::free(evicted[i]);
}

// Output planes kept for reuse: VBytes data pointers, each carrying one
// reference of this list (under the cache's lock).
constexpr int kRecycleSlots = 6;
constinit uint8_t* gRecycled[kRecycleSlots] = {};
constinit int gRecycleNext = 0;  // the slot that gives way next when all are taken

// Remembers a large block Av1AllocWork hands out (the oldest record gives
// way when all are taken: that block is then simply freed on release).
void RecordLent(void* block, uint64_t bytes) {
  LockCache();
  int slot = -1;
  for (int i = 0; i < kLentSlots; ++i)
    if (gLent[i].block == block || (!gLent[i].block && slot < 0)) slot = i;
  if (slot < 0) {
    slot = 0;
    for (int i = 1; i < kLentSlots; ++i)
      if (gLent[i].stamp < gLent[slot].stamp) slot = i;
  }
  gLent[slot] = CacheSlot{block, bytes, ++gCacheStamp};
  UnlockCache();
}

// The size of a block Av1AllocWork lent out, forgetting it; 0 when unknown.
uint64_t TakeLentRecord(void* block) {
  uint64_t bytes = 0;
  LockCache();
  for (CacheSlot& l : gLent)
    if (l.block == block) {
      bytes = l.bytes;
      l = CacheSlot{};
      break;
    }
  UnlockCache();
  return bytes;
}

#ifdef VELMO_TEST_HOOKS
// Test builds fill fresh blocks that are handed out without clearing with
// this pattern, so a read of a sample nothing wrote changes the output
// the exactness tests compare (fresh heap pages would read as zero).
constexpr int kPoisonByte = 0xa5;
inline void PoisonFresh(void* block, uint64_t bytes) { velmo::memset(block, kPoisonByte, size_t(bytes)); }
#else
inline void PoisonFresh(void*, uint64_t) {}
#endif

// One allocation of Av1AllocState: counted against the test hook, served by
// the cache when a block fits (large blocks are recorded in the state so
// that Av1FreeState returns them), zero-filled when `zero`.
void* Attach(Av1CodecState* s, uint64_t bytes, bool zero) {
  if (HookFails()) return nullptr;
  if (bytes == 0 || bytes > uint64_t(SIZE_MAX)) return nullptr;
  uint64_t capacity = bytes;
  void* block = TakeCached(bytes, &capacity);
  if (block) {
    if (zero) velmo::memset(block, 0, size_t(bytes));
  } else {
    block = zero ? velmo::calloc(1, size_t(bytes)) : velmo::malloc(size_t(bytes));
    if (!block) return nullptr;
    if (!zero) PoisonFresh(block, bytes);
  }
  if (capacity >= kCacheMinBlock && s->heldCount < kAv1MaxHeldBlocks)
    s->heldBlocks[s->heldCount++] = Av1HeldBlock{block, capacity};
  return block;
}

// Zero-filled count x size bytes (count 1 or more).
template <typename T>
T* Zeroed(Av1CodecState* s, int64_t count, uint64_t size = sizeof(T)) {
  if (count <= 0) return nullptr;
  return static_cast<T*>(Attach(s, uint64_t(count) * size, true));
}

// count x size bytes whose contents the caller defines before use.
template <typename T>
T* Uncleared(Av1CodecState* s, int64_t count, uint64_t size = sizeof(T)) {
  if (count <= 0) return nullptr;
  return static_cast<T*>(Attach(s, uint64_t(count) * size, false));
}

// Detaches p from the state: a block the state holds (or one Av1AllocWork
// lent) goes to the cache, anything else back to the heap.
template <typename T>
void Release(Av1CodecState* s, T*& p) {
  void* block = p;
  p = nullptr;
  if (!block) return;
  for (int32_t i = 0; i < s->heldCount; ++i) {
    if (s->heldBlocks[i].block == block) {
      const uint64_t bytes = s->heldBlocks[i].bytes;
      s->heldBlocks[i].block = nullptr;
      GiveToCache(block, bytes);
      return;
    }
  }
  if (const uint64_t lent = TakeLentRecord(block)) {
    GiveToCache(block, lent);
    return;
  }
  velmo::free(block);
}

// count_units_in_frame (AV1 spec 7.17): units of size s over a plane side.
int32_t Units(int32_t side, int32_t s) {
  const int32_t n = (side + (s >> 1)) / s;
  return n > 1 ? n : 1;
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
void Av1TestFailAllocation(int32_t n) {
  __atomic_store_n(&gAttempts, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&gFailAt, n, __ATOMIC_RELEASE);
}
int32_t Av1TestAllocationCount() { return __atomic_load_n(&gAttempts, __ATOMIC_ACQUIRE); }
#endif

void Av1ReleaseStateBuffer(Av1CodecState* s, void* block) {
  if (!s) {
    velmo::free(block);
    return;
  }
  Release(s, block);
}

void* Av1AllocWork(uint64_t bytes) {
  if (bytes == 0 || bytes > uint64_t(SIZE_MAX)) return nullptr;
  if (HookFails()) return nullptr;
  return Av1TakeBlock(bytes);
}

void* Av1TakeBlock(uint64_t bytes) {
  if (bytes == 0 || bytes > uint64_t(SIZE_MAX)) return nullptr;
  uint64_t capacity = bytes;
  void* block = TakeCached(bytes, &capacity);
  if (!block) {
    block = velmo::malloc(size_t(bytes));
    if (!block) return nullptr;
    PoisonFresh(block, bytes);
  }
  if (capacity >= kCacheMinBlock) RecordLent(block, capacity);
  return block;
}

void Av1ReturnBlock(void* block) {
  if (!block) return;
  if (const uint64_t bytes = TakeLentRecord(block))
    GiveToCache(block, bytes);
  else
    velmo::free(block);
}

Av1CodecState* Av1NewState() {
  uint64_t capacity = sizeof(Av1CodecState);
  void* block = TakeCached(sizeof(Av1CodecState), &capacity);
  if (!block) block = velmo::malloc(sizeof(Av1CodecState));
  if (!block) return nullptr;
  velmo::memset(block, 0, sizeof(Av1CodecState));
  Av1CodecState* s = static_cast<Av1CodecState*>(block);
  s->recordBytes = capacity;
  return s;
}

void Av1DeleteState(Av1CodecState* s) {
  if (!s) return;
  Av1FreeState(s);
  GiveToCache(s, s->recordBytes);
}

bool Av1TakeRecycledPlane(uint32_t bytes, VBytes* plane) {
  if (!plane || bytes < kCacheMinBlock) return false;
  uint8_t* found = nullptr;
  LockCache();
  for (uint8_t*& d : gRecycled) {
    if (!d) continue;
    const VBytesHeader* h = reinterpret_cast<const VBytesHeader*>(d) - 1;
    // Only this list holds it: nobody else can take a new reference.
    if (h->size == bytes && __atomic_load_n(&h->refCount, __ATOMIC_ACQUIRE) == 1) {
      found = d;
      d = nullptr;
      break;
    }
  }
  UnlockCache();
  if (!found) return false;
  plane->Adopt(found);
  return true;
}

void Av1KeepPlaneForReuse(const VBytes& plane) {
  if (plane.Size() < kCacheMinBlock || plane.Size() > kCacheLimit) return;
  plane.Retain();
  uint8_t* const kept = const_cast<uint8_t*>(plane.Data());
  uint8_t* dropped = nullptr;
  LockCache();
  int slot = -1;
  for (int i = 0; i < kRecycleSlots && slot < 0; ++i)
    if (!gRecycled[i]) slot = i;
  if (slot < 0) {
    slot = gRecycleNext;
    gRecycleNext = (gRecycleNext + 1) % kRecycleSlots;
    dropped = gRecycled[slot];
  }
  gRecycled[slot] = kept;
  UnlockCache();
  VBytes::ReleaseData(dropped);
}

void Av1ReleaseBufferCache() {
  CacheSlot taken[kCacheSlots];
  uint8_t* planes[kRecycleSlots];
  LockCache();
  for (int i = 0; i < kCacheSlots; ++i) {
    taken[i] = gCache[i];
    gCache[i] = CacheSlot{};
  }
  gCacheBytes = 0;
  for (int i = 0; i < kRecycleSlots; ++i) {
    planes[i] = gRecycled[i];
    gRecycled[i] = nullptr;
  }
  UnlockCache();
  for (const CacheSlot& c : taken) velmo::free(c.block);
  // Planes their pictures still hold stay alive through those.
  for (uint8_t* d : planes) VBytes::ReleaseData(d);
}

uint64_t Av1BufferCacheBytes() {
  LockCache();
  const uint64_t bytes = gCacheBytes;
  UnlockCache();
  return bytes;
}

void Av1FreeState(Av1CodecState* s) {
  if (!s) return;
  Release(s, s->frameCdfs);
  Release(s, s->tileCdfs);
  Release(s, s->savedCdfs);
  Release(s, s->MiSizes);
  Release(s, s->Skips);
  Release(s, s->SegmentIds);
  Release(s, s->IsInters);
  Release(s, s->YModes);
  Release(s, s->UVModes);
  Release(s, s->InterTxSizes);
  Release(s, s->TxTypes);
  Release(s, s->cdef_idx);
  Release(s, s->DeltaLFs);
  for (int i = 0; i < 2; ++i) {
    Release(s, s->PaletteSizes[i]);
    Release(s, s->PaletteColors[i]);
    Release(s, s->Mvs[i]);
    Release(s, s->RefFrames[i]);
  }
  Release(s, s->SkipModes);
  Release(s, s->InterpFilters);
  for (int p = 0; p < 3; ++p) {
    Release(s, s->LoopfilterTxSizes[p]);
    Release(s, s->AboveLevelContext[p]);
    Release(s, s->AboveDcContext[p]);
    Release(s, s->LeftLevelContext[p]);
    Release(s, s->LeftDcContext[p]);
    Release(s, s->LrType[p]);
    Release(s, s->LrWiener[p]);
    Release(s, s->LrSgrSet[p]);
    Release(s, s->LrSgrXqd[p]);
    Release(s, s->frameBuffers[p]);
    Release(s, s->filteredBuffers[p]);
  }
  // Records of blocks the post filters freed or replaced themselves.
  s->heldCount = 0;
}

bool Av1AllocState(Av1CodecState* s) {
  if (!s) return false;
  Av1FreeState(s);
  // One 128x128 superblock of slack past the last MI, plus 8 spare units,
  // so a block that starts inside the frame is written whole.
  const int64_t stride = ((int64_t(s->MiCols) + 31) & ~int64_t(31)) + 8;
  const int64_t rows = ((int64_t(s->MiRows) + 31) & ~int64_t(31)) + 8;
  if (s->MiCols <= 0 || s->MiRows <= 0) return false;
  const uint64_t mapSize = uint64_t(stride) * uint64_t(rows);
  if (mapSize == 0 || mapSize > kAv1MaxMapEntries) return false;
  s->miStride = int32_t(stride);
  s->miRowsAllocated = int32_t(rows);
  s->nextTileNum = 0;
  const int64_t n = int64_t(mapSize);

  // Each allocation is tested as it is made: nothing more is asked for once
  // one has failed.
  if (!(s->frameCdfs = Uncleared<Av1CdfContext>(s, 1))) return false;
  if (!(s->tileCdfs = Uncleared<Av1CdfContext>(s, 1))) return false;
  if (!(s->savedCdfs = Uncleared<Av1CdfContext>(s, 1))) return false;
  uint8_t** byteMaps[8] = {&s->MiSizes, &s->Skips, &s->SegmentIds, &s->IsInters,
                           &s->YModes,  &s->UVModes, &s->InterTxSizes, &s->TxTypes};
  for (uint8_t** m : byteMaps)
    if (!(*m = Zeroed<uint8_t>(s, n))) return false;
  if (!(s->cdef_idx = Uncleared<uint8_t>(s, n))) return false;
  // Every block writes its loop-filter deltas over its whole area, and only
  // the loop filter reads them, at positions inside the frame's 4x4 grid
  // (which the blocks cover once the frame is decoded): no clearing needed.
  if (!(s->DeltaLFs = Uncleared<uint8_t>(s, n, 4))) return false;
  // Motion vectors are read only where IsInters (or RefFrames[0]) marks an
  // inter or intra-block-copy block, and such a block writes its vectors over
  // its whole area together with those maps (which are cleared): the vector
  // maps need no clearing.
  if (!(s->Mvs[0] = Uncleared<int32_t>(s, n)) || !(s->Mvs[1] = Uncleared<int32_t>(s, n))) return false;
  if (!(s->RefFrames[0] = Zeroed<uint8_t>(s, n)) || !(s->RefFrames[1] = Zeroed<uint8_t>(s, n))) return false;
  if (!(s->SkipModes = Zeroed<uint8_t>(s, n)) || !(s->InterpFilters = Zeroed<uint8_t>(s, n))) return false;
  velmo::memset(s->cdef_idx, 255, size_t(mapSize));

  if (s->allow_screen_content_tools) {
    for (int i = 0; i < 2; ++i) {
      if (!(s->PaletteSizes[i] = Zeroed<uint8_t>(s, n))) return false;
      // The palette cache reads a position's colours only up to the palette
      // size in PaletteSizes (cleared); a block with a palette writes its
      // colours over its whole area, so the colour maps need no clearing.
      if (!(s->PaletteColors[i] = Uncleared<uint16_t>(s, n, 16))) return false;
    }
  }

  const int planes = s->seq.NumPlanes == 1 ? 1 : 3;
  const bool filtered = s->seq.enable_cdef || s->UsesLr || s->use_superres;
  for (int p = 0; p < planes; ++p) {
    // Written by every transform block over its area (skipped ones too) and
    // read by the loop filter inside the plane's grid only, like DeltaLFs.
    if (!(s->LoopfilterTxSizes[p] = Uncleared<uint8_t>(s, n))) return false;
    if (!(s->AboveLevelContext[p] = Zeroed<uint8_t>(s, stride))) return false;
    if (!(s->AboveDcContext[p] = Zeroed<uint8_t>(s, stride))) return false;
    if (!(s->LeftLevelContext[p] = Zeroed<uint8_t>(s, rows))) return false;
    if (!(s->LeftDcContext[p] = Zeroed<uint8_t>(s, rows))) return false;
    const int ssx = p ? s->seq.subsampling_x : 0, ssy = p ? s->seq.subsampling_y : 0;
    const int64_t width = s->UpscaledWidth > 4 * stride ? s->UpscaledWidth : 4 * stride;
    const int64_t planeStride = (width >> ssx) + 64;
    const int64_t planeRows = ((4 * rows) >> ssy) + 64;
    const uint64_t samples = uint64_t(planeStride) * uint64_t(planeRows);
    if (samples > kAv1MaxPlaneSamples) return false;
    s->planeStrides[p] = int32_t(planeStride);
    s->planeRows[p] = int32_t(planeRows);
    // The sample planes are not cleared (they are the largest blocks, and
    // the cache hands back planes of earlier frames). Nothing reads a sample
    // no stage has written:
    //  - a frame is finished only when every tile was decoded, tile groups
    //    in order without gaps, and the blocks of the tiles cover the
    //    frame's whole 4x4 grid (MiCols x MiRows, so also the columns and
    //    rows between the frame size and the next multiple of 8); every
    //    transform block that starts inside the grid is predicted and
    //    reconstructed whole, so the frame planes hold defined samples over
    //    the grid, and past it only where such a block reached;
    //  - intra edges, chroma-from-luma and intra block copy read only
    //    samples of blocks decoded before, inside the grid (an edge stops
    //    at the grid's last column and row);
    //  - deblocking filters edges inside the frame; CDEF writes every 8x8
    //    block of the grid into the filtered planes (skipped ones as
    //    copies) and reads across the frame's border only through its
    //    availability test, and without CDEF the filtered planes are copies
    //    of the frame planes or freed;
    //  - super-resolution and loop restoration clamp every column and row
    //    they read to the frame (restoration stripes to the deblocked rows
    //    of the frame planes), and the picture copy reads width x height.
    // Test builds fill fresh planes with a pattern instead, so the
    // exactness tests would show any such read. The per-position maps stay
    // cleared: they are small, and unset entries must read as 0.
    if (!(s->frameBuffers[p] = Uncleared<uint16_t>(s, int64_t(samples)))) return false;
    if (filtered && !(s->filteredBuffers[p] = Uncleared<uint16_t>(s, int64_t(samples)))) return false;
    const int32_t unit = s->LoopRestorationSize[p];
    if (s->UsesLr && s->FrameRestorationType[p] != 0 && unit > 0) {
      // Round2(side, ss) for the plane's sides.
      const int32_t h = ssy ? (s->FrameHeight + 1) >> 1 : s->FrameHeight;
      const int32_t w = ssx ? (s->UpscaledWidth + 1) >> 1 : s->UpscaledWidth;
      s->unitRows[p] = Units(h, unit);
      s->unitCols[p] = Units(w, unit);
      const int64_t units = int64_t(s->unitRows[p]) * s->unitCols[p];
      if (!(s->LrType[p] = Zeroed<uint8_t>(s, units))) return false;
      if (!(s->LrWiener[p] = Zeroed<uint8_t>(s, units, 6))) return false;
      if (!(s->LrSgrSet[p] = Zeroed<uint8_t>(s, units))) return false;
      if (!(s->LrSgrXqd[p] = Zeroed<uint8_t>(s, units, 2))) return false;
    }
  }
  return true;
}

}  // namespace velmo
