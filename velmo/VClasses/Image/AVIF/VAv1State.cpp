#include "VAv1State.h"
#include "VRuntime.h"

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

void* Raw(uint64_t bytes) {
  if (HookFails()) return nullptr;
  return velmo::malloc(size_t(bytes));
}

// Zero-filled count x size bytes; calloc refuses a count of 0 or less.
template <typename T>
T* Zeroed(int64_t count, uint64_t size = sizeof(T)) {
  if (HookFails()) return nullptr;
  return static_cast<T*>(velmo::calloc(count, size_t(size)));
}

template <typename T>
void Release(T*& p) {
  velmo::free(p);
  p = nullptr;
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

void* Av1AllocWork(uint64_t bytes) {
  if (bytes == 0 || bytes > uint64_t(SIZE_MAX)) return nullptr;
  return Raw(bytes);
}

void Av1FreeState(Av1CodecState* s) {
  if (!s) return;
  Release(s->frameCdfs);
  Release(s->tileCdfs);
  Release(s->savedCdfs);
  Release(s->MiSizes);
  Release(s->Skips);
  Release(s->SegmentIds);
  Release(s->IsInters);
  Release(s->YModes);
  Release(s->UVModes);
  Release(s->InterTxSizes);
  Release(s->TxTypes);
  Release(s->cdef_idx);
  Release(s->DeltaLFs);
  for (int i = 0; i < 2; ++i) {
    Release(s->PaletteSizes[i]);
    Release(s->PaletteColors[i]);
    Release(s->Mvs[i]);
    Release(s->RefFrames[i]);
  }
  Release(s->SkipModes);
  Release(s->InterpFilters);
  for (int p = 0; p < 3; ++p) {
    Release(s->LoopfilterTxSizes[p]);
    Release(s->AboveLevelContext[p]);
    Release(s->AboveDcContext[p]);
    Release(s->LeftLevelContext[p]);
    Release(s->LeftDcContext[p]);
    Release(s->LrType[p]);
    Release(s->LrWiener[p]);
    Release(s->LrSgrSet[p]);
    Release(s->LrSgrXqd[p]);
    Release(s->frameBuffers[p]);
    Release(s->filteredBuffers[p]);
  }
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
  const int64_t n = int64_t(mapSize);

  // Each allocation is tested as it is made: nothing more is asked for once
  // one has failed.
  if (!(s->frameCdfs = static_cast<Av1CdfContext*>(Raw(sizeof(Av1CdfContext))))) return false;
  if (!(s->tileCdfs = static_cast<Av1CdfContext*>(Raw(sizeof(Av1CdfContext))))) return false;
  if (!(s->savedCdfs = static_cast<Av1CdfContext*>(Raw(sizeof(Av1CdfContext))))) return false;
  uint8_t** byteMaps[8] = {&s->MiSizes, &s->Skips, &s->SegmentIds, &s->IsInters,
                           &s->YModes,  &s->UVModes, &s->InterTxSizes, &s->TxTypes};
  for (uint8_t** m : byteMaps)
    if (!(*m = Zeroed<uint8_t>(n))) return false;
  if (!(s->cdef_idx = static_cast<uint8_t*>(Raw(mapSize)))) return false;
  if (!(s->DeltaLFs = Zeroed<uint8_t>(n, 4))) return false;
  if (!(s->Mvs[0] = Zeroed<int32_t>(n)) || !(s->Mvs[1] = Zeroed<int32_t>(n))) return false;
  if (!(s->RefFrames[0] = Zeroed<uint8_t>(n)) || !(s->RefFrames[1] = Zeroed<uint8_t>(n))) return false;
  if (!(s->SkipModes = Zeroed<uint8_t>(n)) || !(s->InterpFilters = Zeroed<uint8_t>(n))) return false;
  velmo::memset(s->cdef_idx, 255, size_t(mapSize));

  if (s->allow_screen_content_tools) {
    for (int i = 0; i < 2; ++i) {
      if (!(s->PaletteSizes[i] = Zeroed<uint8_t>(n))) return false;
      if (!(s->PaletteColors[i] = Zeroed<uint16_t>(n, 16))) return false;
    }
  }

  const int planes = s->seq.NumPlanes == 1 ? 1 : 3;
  const bool filtered = s->seq.enable_cdef || s->UsesLr || s->use_superres;
  for (int p = 0; p < planes; ++p) {
    if (!(s->LoopfilterTxSizes[p] = Zeroed<uint8_t>(n))) return false;
    if (!(s->AboveLevelContext[p] = Zeroed<uint8_t>(stride))) return false;
    if (!(s->AboveDcContext[p] = Zeroed<uint8_t>(stride))) return false;
    if (!(s->LeftLevelContext[p] = Zeroed<uint8_t>(rows))) return false;
    if (!(s->LeftDcContext[p] = Zeroed<uint8_t>(rows))) return false;
    const int ssx = p ? s->seq.subsampling_x : 0, ssy = p ? s->seq.subsampling_y : 0;
    const int64_t width = s->UpscaledWidth > 4 * stride ? s->UpscaledWidth : 4 * stride;
    const int64_t planeStride = (width >> ssx) + 64;
    const int64_t planeRows = ((4 * rows) >> ssy) + 64;
    const uint64_t samples = uint64_t(planeStride) * uint64_t(planeRows);
    if (samples > kAv1MaxPlaneSamples) return false;
    s->planeStrides[p] = int32_t(planeStride);
    s->planeRows[p] = int32_t(planeRows);
    if (!(s->frameBuffers[p] = Zeroed<uint16_t>(int64_t(samples)))) return false;
    if (filtered && !(s->filteredBuffers[p] = Zeroed<uint16_t>(int64_t(samples)))) return false;
    const int32_t unit = s->LoopRestorationSize[p];
    if (s->UsesLr && s->FrameRestorationType[p] != 0 && unit > 0) {
      // Round2(side, ss) for the plane's sides.
      const int32_t h = ssy ? (s->FrameHeight + 1) >> 1 : s->FrameHeight;
      const int32_t w = ssx ? (s->UpscaledWidth + 1) >> 1 : s->UpscaledWidth;
      s->unitRows[p] = Units(h, unit);
      s->unitCols[p] = Units(w, unit);
      const int64_t units = int64_t(s->unitRows[p]) * s->unitCols[p];
      if (!(s->LrType[p] = Zeroed<uint8_t>(units))) return false;
      if (!(s->LrWiener[p] = Zeroed<uint8_t>(units, 6))) return false;
      if (!(s->LrSgrSet[p] = Zeroed<uint8_t>(units))) return false;
      if (!(s->LrSgrXqd[p] = Zeroed<uint8_t>(units, 2))) return false;
    }
  }
  return true;
}

}  // namespace velmo
