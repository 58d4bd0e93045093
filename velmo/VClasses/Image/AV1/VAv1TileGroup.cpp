#include "VAv1TileGroup.h"
#include "VAv1Bits.h"
#include "VAv1Partition.h"
#include "VAv1PostFilter.h"
#include "VByteReader.h"
#include "VRuntime.h"
#include "VWorkerPool.h"

namespace velmo {
namespace {
#include "VAv1Tables.inc"

inline size_t At(const Av1CodecState* s, int32_t row, int32_t col) { return size_t(row) * size_t(s->miStride) + size_t(col); }

int32_t PlaneCount(const Av1CodecState* s) { return s->seq.NumPlanes > 1 ? 3 : 1; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

#ifdef VELMO_TEST_HOOKS
constinit Av1TestParseLog* gParseLog = nullptr;

// exit_symbol's padding rule over the tile's bytes.
bool PaddingOk(const uint8_t* data, int64_t size, int64_t symbolMaxBits) {
  const int64_t bits = 8 * size;
  const int64_t trailing = bits - 15 - symbolMaxBits;
  if (trailing < 0 || trailing >= bits) return false;
  VByteReader bytes(data, size_t(size));
  for (int64_t p = trailing; p < bits; ++p) {
    const int bit = (bytes.U8At(uint64_t(p >> 3)) >> (7 - (p & 7))) & 1;
    if (bit != (p == trailing ? 1 : 0)) return false;
  }
  return true;
}

void LogTile(int32_t tileNum, const uint8_t* data, int64_t size, const Av1SymbolDecoder& d) {
  Av1TestParseLog* log = __atomic_load_n(&gParseLog, __ATOMIC_ACQUIRE);
  if (!log) return;
  // Tiles on a worker pool log at the same time: each takes its own slot.
  const int32_t slot = __atomic_fetch_add(&log->tileCount, 1, __ATOMIC_RELAXED);
  if (slot < 256) {
    Av1TestTileRecord& t = log->tiles[slot];
    t.tileNum = tileNum;
    t.size = size;
    t.symbolMaxBits = d.SymbolMaxBits;
    t.paddingOk = PaddingOk(data, size, d.SymbolMaxBits);
  }
}
#endif

// Decodes one tile on s: bounds, CDFs, symbol decoder, superblocks, end
// check, saved CDFs.
bool DecodeOneTile(Av1CodecState* s, int32_t tileNum, const uint8_t* data, int64_t size) {
  if (!data || size <= 0) return false;
  const int32_t tileRow = tileNum / s->TileCols, tileCol = tileNum % s->TileCols;
  Av1BeginTile(s, tileRow, tileCol);
  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, data, size, s->disable_cdf_update);
  Av1DecodeTile(s, &d);
#ifdef VELMO_TEST_HOOKS
  LogTile(tileNum, data, size, d);
#endif
  if (!Av1SymbolEndOk(&d)) return false;
  return true;
}

// Reads the size field of a tile that is not the group's last; advances
// past the field and the tile.
bool NextTile(VByteReader& r, int32_t sizeBytes, const uint8_t** tile, int64_t* size) {
  if (!r.Has(uint64_t(sizeBytes))) return false;
  uint64_t v = 0;
  for (int32_t j = 0; j < sizeBytes; ++j) v |= uint64_t(r.U8()) << (8 * (j % 4));
  // tile_size_minus_1 must leave the tile inside the group.
  if (v >= r.Remaining()) return false;
  *size = int64_t(v) + 1;
  *tile = r.Ptr(uint64_t(*size));
  return *tile != nullptr;
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
void Av1TestSetParseLog(Av1TestParseLog* log) { __atomic_store_n(&gParseLog, log, __ATOMIC_RELEASE); }
Av1TestParseLog* Av1TestParseLogNow() { return __atomic_load_n(&gParseLog, __ATOMIC_ACQUIRE); }
#endif

void Av1BeginTile(Av1CodecState* s, int32_t tileRow, int32_t tileCol) {
  s->MiRowStart = s->MiRowStarts[tileRow];
  s->MiRowEnd = s->MiRowStarts[tileRow + 1];
  s->MiColStart = s->MiColStarts[tileCol];
  s->MiColEnd = s->MiColStarts[tileCol + 1];
  s->CurrentQIndex = s->base_q_idx;
  velmo::memcpy(s->tileCdfs, s->frameCdfs, sizeof(Av1CdfContext));
}

void Av1ClearAboveContext(Av1CodecState* s) {
  for (int32_t p = 0; p < PlaneCount(s); ++p) {
    const int32_t ssx = p ? s->seq.subsampling_x : 0;
    if (!s->AboveLevelContext[p] || !s->AboveDcContext[p]) continue;
    for (int32_t i = s->MiColStart >> ssx; i < (s->MiColEnd >> ssx) && i < s->miStride; ++i) {
      s->AboveLevelContext[p][i] = 0;
      s->AboveDcContext[p][i] = 0;
    }
  }
}

void Av1ClearLeftContext(Av1CodecState* s) {
  for (int32_t p = 0; p < PlaneCount(s); ++p) {
    const int32_t ssy = p ? s->seq.subsampling_y : 0;
    if (!s->LeftLevelContext[p] || !s->LeftDcContext[p]) continue;
    for (int32_t i = s->MiRowStart >> ssy; i < (s->MiRowEnd >> ssy) && i < s->miRowsAllocated; ++i) {
      s->LeftLevelContext[p][i] = 0;
      s->LeftDcContext[p][i] = 0;
    }
  }
}

void Av1ClearBlockDecodedFlags(Av1CodecState* s, int32_t r, int32_t c, int32_t sbSize4) {
  for (int32_t p = 0; p < PlaneCount(s); ++p) {
    const int32_t ssx = p ? s->seq.subsampling_x : 0, ssy = p ? s->seq.subsampling_y : 0;
    const int32_t sbWidth4 = (s->MiColEnd - c) >> ssx;
    const int32_t sbHeight4 = (s->MiRowEnd - r) >> ssy;
    // Indices -1..34 are stored with an offset of 1. A position is marked
    // when it lies in the row above the superblock left of sbWidth4, or in
    // the column left of it above sbHeight4: the row above is a run of ones
    // then zeros, every other row a zero run after its first entry.
    const int32_t xLast = Min(sbSize4 >> ssx, 34), yLast = Min(sbSize4 >> ssy, 34);
    const int32_t rowLength = xLast + 1;  // the entries of x = 0..xLast
    uint8_t(*flags)[36] = s->BlockDecoded[p];
    const int32_t ones = Max(0, Min(sbWidth4, xLast + 1));
    flags[0][0] = uint8_t(-1 < sbWidth4 || -1 < sbHeight4);
    velmo::memset(&flags[0][1], 1, size_t(ones));
    velmo::memset(&flags[0][1 + ones], 0, size_t(rowLength - ones));
    for (int32_t y = 0; y <= yLast; ++y) {
      flags[y + 1][0] = uint8_t(y < sbHeight4);
      velmo::memset(&flags[y + 1][1], 0, size_t(rowLength));
    }
    const int32_t lastRow = sbSize4 >> ssy;
    if (lastRow <= 34) s->BlockDecoded[p][lastRow + 1][0] = 0;
  }
}

void Av1ReadLrUnit(Av1CodecState* s, Av1SymbolDecoder* d, int32_t plane, int32_t unitRow, int32_t unitCol) {
  Av1CdfContext* c = s->tileCdfs;
  const int32_t frameType = s->FrameRestorationType[plane];
  int32_t type;
  if (frameType == RESTORE_WIENER)
    type = Av1ReadSymbol(d, c->UseWienerCdf, 2) ? RESTORE_WIENER : RESTORE_NONE;
  else if (frameType == RESTORE_SGRPROJ)
    type = Av1ReadSymbol(d, c->UseSgrprojCdf, 2) ? RESTORE_SGRPROJ : RESTORE_NONE;
  else
    type = Av1ReadSymbol(d, c->RestorationTypeCdf, 3);
  const size_t unit = size_t(unitRow) * size_t(s->unitCols[plane]) + size_t(unitCol);
  s->LrType[plane][unit] = uint8_t(type);
#ifdef VELMO_TEST_HOOKS
  if (Av1TestParseLog* log = Av1TestParseLogNow()) Av1TestCount(log->lrUnits[plane][type]);
#endif
  if (type == RESTORE_WIENER) {
    uint8_t* coeffs = s->LrWiener[plane] + 6 * unit;
    for (int32_t pass = 0; pass < 2; ++pass) {
      const int32_t first = plane ? 1 : 0;
      if (plane) coeffs[3 * pass] = 0;
      for (int32_t j = first; j < 3; ++j) {
        const int32_t v = Av1ReadSubexpBool(d, Wiener_Taps_Min[j], Wiener_Taps_Max[j] + 1, Wiener_Taps_K[j],
                                            s->RefLrWiener[plane][pass][j]);
        coeffs[3 * pass + j] = uint8_t(int8_t(v));
        s->RefLrWiener[plane][pass][j] = v;
      }
    }
  } else if (type == RESTORE_SGRPROJ) {
    const int32_t set = int32_t(Av1ReadLiteral(d, 4));
    s->LrSgrSet[plane][unit] = uint8_t(set);
    uint8_t* xqd = s->LrSgrXqd[plane] + 2 * unit;
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t radius = Sgr_Params_Radius[set][i];
      const int32_t min = Sgrproj_Xqd_Min[i], max = Sgrproj_Xqd_Max[i];
      int32_t v = 0;
      if (radius) {
        v = Av1ReadSubexpBool(d, min, max + 1, 4, s->RefSgrXqd[plane][i]);
      } else if (i == 1) {
        v = (1 << 7) - s->RefSgrXqd[plane][0];
        v = v < min ? min : v > max ? max : v;
      }
      xqd[i] = uint8_t(int8_t(v));
      s->RefSgrXqd[plane][i] = v;
    }
  }
}

namespace {

// read_lr: the loop-restoration units whose top-left sample lies in the
// superblock at (r, c).
void ReadLr(Av1CodecState* s, Av1SymbolDecoder* d, int32_t r, int32_t c, int32_t sbSize4) {
  if (s->allow_intrabc || !s->UsesLr) return;
  for (int32_t p = 0; p < PlaneCount(s); ++p) {
    if (s->FrameRestorationType[p] == RESTORE_NONE) continue;
    const int32_t unitSize = s->LoopRestorationSize[p];
    if (unitSize <= 0 || !s->LrType[p] || !s->LrWiener[p] || !s->LrSgrSet[p] || !s->LrSgrXqd[p]) continue;
    const int32_t ssx = p ? s->seq.subsampling_x : 0, ssy = p ? s->seq.subsampling_y : 0;
    const int64_t unitRowStart = (int64_t(r) * (4 >> ssy) + unitSize - 1) / unitSize;
    int64_t unitRowEnd = (int64_t(r + sbSize4) * (4 >> ssy) + unitSize - 1) / unitSize;
    if (unitRowEnd > s->unitRows[p]) unitRowEnd = s->unitRows[p];
    int64_t numerator = 4 >> ssx, denominator = unitSize;
    if (s->use_superres) {
      numerator *= s->SuperresDenom;
      denominator *= 8;
    }
    const int64_t unitColStart = (int64_t(c) * numerator + denominator - 1) / denominator;
    int64_t unitColEnd = (int64_t(c + sbSize4) * numerator + denominator - 1) / denominator;
    if (unitColEnd > s->unitCols[p]) unitColEnd = s->unitCols[p];
    for (int64_t ur = unitRowStart; ur < unitRowEnd; ++ur)
      for (int64_t uc = unitColStart; uc < unitColEnd; ++uc) Av1ReadLrUnit(s, d, p, int32_t(ur), int32_t(uc));
  }
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
namespace {
constinit uint32_t gPostFilterStages = kAv1StageAll;
}  // namespace
void Av1TestSetPostFilterStages(uint32_t mask) { __atomic_store_n(&gPostFilterStages, mask, __ATOMIC_RELEASE); }
uint32_t Av1PostFilterStages() { return __atomic_load_n(&gPostFilterStages, __ATOMIC_ACQUIRE); }
#else
uint32_t Av1PostFilterStages() { return kAv1StageAll; }
#endif

void Av1DecodeTile(Av1CodecState* s, Av1SymbolDecoder* d) {
  Av1ClearAboveContext(s);
  for (int i = 0; i < 4; ++i) s->DeltaLF[i] = 0;
  for (int32_t p = 0; p < PlaneCount(s); ++p) {
    for (int32_t pass = 0; pass < 2; ++pass) {
      s->RefSgrXqd[p][pass] = Sgrproj_Xqd_Mid[pass];
      for (int32_t i = 0; i < 3; ++i) s->RefLrWiener[p][pass][i] = Wiener_Taps_Mid[i];
    }
  }
  const bool big = s->seq.use_128x128_superblock;
  const int32_t sbSize = big ? BLOCK_128X128 : BLOCK_64X64;
  const int32_t sbSize4 = big ? 32 : 16;
  for (int32_t r = s->MiRowStart; r < s->MiRowEnd; r += sbSize4) {
    Av1ClearLeftContext(s);
    for (int32_t c = s->MiColStart; c < s->MiColEnd; c += sbSize4) {
      s->ReadDeltas = s->delta_q_present;
      // clear_cdef: the map's rounding keeps every superblock's quarters inside.
      s->cdef_idx[At(s, r, c)] = 255;
      if (big) {
        s->cdef_idx[At(s, r, c + 16)] = 255;
        s->cdef_idx[At(s, r + 16, c)] = 255;
        s->cdef_idx[At(s, r + 16, c + 16)] = 255;
      }
      Av1ClearBlockDecodedFlags(s, r, c, sbSize4);
      ReadLr(s, d, r, c, sbSize4);
      Av1DecodePartition(s, d, r, c, sbSize);
    }
  }
}

void Av1DecodeTileRange(Av1TileGroupJob* job, int32_t begin, int32_t end) {
  const Av1CodecState* shared = job->state;
  const int32_t planes = PlaneCount(shared);
  Av1CodecState* priv = static_cast<Av1CodecState*>(velmo::malloc(sizeof(Av1CodecState)));
  Av1CdfContext* cdfs = static_cast<Av1CdfContext*>(velmo::malloc(sizeof(Av1CdfContext)));
  uint8_t* contexts[3][4] = {};
  bool ok = priv && cdfs;
  for (int32_t p = 0; p < planes && ok; ++p) {
    for (int k = 0; k < 4 && ok; ++k) {
      const int32_t count = k < 2 ? shared->miStride : shared->miRowsAllocated;
      contexts[p][k] = static_cast<uint8_t*>(velmo::calloc(count, 1));
      ok = contexts[p][k] != nullptr;
    }
  }
  if (ok) {
    velmo::memcpy(priv, shared, sizeof(Av1CodecState));
    priv->tileCdfs = cdfs;
    for (int32_t p = 0; p < planes; ++p) {
      priv->AboveLevelContext[p] = contexts[p][0];
      priv->AboveDcContext[p] = contexts[p][1];
      priv->LeftLevelContext[p] = contexts[p][2];
      priv->LeftDcContext[p] = contexts[p][3];
    }
    for (int32_t i = begin; i < end; ++i) {
      const Av1TileEntry& t = job->tiles[i];
      if (!DecodeOneTile(priv, t.tileNum, t.data, t.size)) {
        __atomic_store_n(&job->ok, 0, __ATOMIC_RELAXED);
        break;
      }
      if (!shared->disable_frame_end_update_cdf && t.tileNum == shared->context_update_tile_id)
        velmo::memcpy(shared->savedCdfs, cdfs, sizeof(Av1CdfContext));
    }
  } else {
    __atomic_store_n(&job->ok, 0, __ATOMIC_RELAXED);
  }
  for (int32_t p = 0; p < planes; ++p)
    for (int k = 0; k < 4; ++k) velmo::free(contexts[p][k]);
  velmo::free(cdfs);
  velmo::free(priv);
}

void Av1TileRangeJob(void* job, int32_t begin, int32_t end) {
  Av1DecodeTileRange(static_cast<Av1TileGroupJob*>(job), begin, end);
}

bool Av1DecodeTileGroup(Av1CodecState* s, const uint8_t* data, int32_t length, bool* frameDone) {
  if (frameDone) *frameDone = false;
  if (!s || !data || length <= 0 || !s->SeenFrameHeader) return false;
  const int64_t numTiles = int64_t(s->TileCols) * s->TileRows;
  if (numTiles <= 0 || s->TileCols > kAv1MaxTileCols || s->TileRows > kAv1MaxTileRows) return false;
  if (!s->frameCdfs || !s->tileCdfs || !s->savedCdfs || !s->MiSizes || !s->cdef_idx) return false;

  Av1BitReader br;
  Av1InitBitReader(&br, data, length);
  int64_t tgStart = 0, tgEnd = numTiles - 1;
  if (numTiles > 1 && Av1ReadFlag(&br)) {
    const int32_t tileBits = s->TileColsLog2 + s->TileRowsLog2;
    tgStart = Av1ReadHeaderBits(&br, tileBits);
    tgEnd = Av1ReadHeaderBits(&br, tileBits);
  }
  // byte_alignment: zero bits up to the byte boundary.
  if (Av1ReadHeaderBits(&br, int32_t((8 - (br.bitPos & 7)) & 7)) != 0) return false;
  if (br.overrun || tgStart < 0 || tgEnd < tgStart || tgEnd >= numTiles) return false;
  // A group that skips tiles would finish a frame with areas nothing decoded.
  if (tgStart != s->nextTileNum) return false;
  s->nextTileNum = int32_t(tgEnd + 1);

  VByteReader r(data, size_t(length));
  r.Skip(uint64_t(br.bitPos >> 3));
  const int32_t sizeBytes = s->TileSizeBytes < 1 ? 1 : s->TileSizeBytes > 4 ? 4 : s->TileSizeBytes;
  const int64_t count = tgEnd - tgStart + 1;
  const bool parallel = count >= 2 && count <= kAv1MaxParallelTiles && !s->UsesLr && s->workerPool &&
                        VWorkerPool::ThreadCount() > 1;
  if (parallel) {
    Av1TileEntry entries[kAv1MaxParallelTiles];
    for (int64_t i = 0; i < count; ++i) {
      Av1TileEntry& e = entries[i];
      e.tileNum = int32_t(tgStart + i);
      e.tileRow = e.tileNum / s->TileCols;
      e.tileCol = e.tileNum % s->TileCols;
      if (i + 1 < count) {
        if (!NextTile(r, sizeBytes, &e.data, &e.size)) return false;
      } else {
        e.size = int64_t(r.Remaining());
        e.data = e.size > 0 ? r.Ptr(uint64_t(e.size)) : nullptr;
        if (!e.data) return false;
      }
    }
    Av1TileGroupJob job{s, entries, 1};
    s->workerPool->ParallelFor(int32_t(count), 1, Av1TileRangeJob, &job);
    if (!job.ok) return false;
  } else {
    for (int64_t tileNum = tgStart; tileNum <= tgEnd; ++tileNum) {
      const uint8_t* tile = nullptr;
      int64_t size = 0;
      if (tileNum < tgEnd) {
        if (!NextTile(r, sizeBytes, &tile, &size)) return false;
      } else {
        size = int64_t(r.Remaining());
        tile = size > 0 ? r.Ptr(uint64_t(size)) : nullptr;
        if (!tile) return false;
      }
      if (!DecodeOneTile(s, int32_t(tileNum), tile, size)) return false;
      if (!s->disable_frame_end_update_cdf && tileNum == s->context_update_tile_id)
        velmo::memcpy(s->savedCdfs, s->tileCdfs, sizeof(Av1CdfContext));
    }
  }

  if (tgEnd != numTiles - 1) return true;
  if (!s->disable_frame_end_update_cdf) velmo::memcpy(s->frameCdfs, s->savedCdfs, sizeof(Av1CdfContext));
  const uint32_t stages = Av1PostFilterStages();
  if (stages & kAv1StageDeblock) Av1LoopFilterFrame(s);
  Av1CdefFrame(s);
  if (s->use_superres) {
    for (int32_t p = 0; p < PlaneCount(s); ++p) {
      if (!Av1SuperresUpscale(s, p, s->frameBuffers[p])) return false;
      if (s->filteredBuffers[p] && !Av1SuperresUpscale(s, p, s->filteredBuffers[p])) return false;
    }
  }
  if (s->UsesLr && (stages & kAv1StageRestoration) && !Av1LoopRestorationFrame(s)) return false;
  s->SeenFrameHeader = 0;
  if (frameDone) *frameDone = true;
  return true;
}

}  // namespace velmo
