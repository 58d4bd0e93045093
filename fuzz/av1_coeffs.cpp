// AV1 coefficient reading and the residual walk on hostile tile data: the
// first 8 bytes set up a small frame (subsampling, planes, superblock size,
// qindex, reduced transform set, size), the rest is one tile's data, read by
// up to 64 blocks whose records come from a generator seeded with the same
// bytes: any block size at a position aligned to it (as partitions place
// blocks), any transform size that fits the block, any modes, flags, angle
// deltas, CfL alphas and palettes; with the frame planes allocated, every
// transform block is also predicted and reconstructed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "AV1/VAv1Cdf.h"
#include "AV1/VAv1Coeffs.h"
#include "AV1/VAv1Residual.h"
#include "AV1/VAv1State.h"
#include "AV1/VAv1Symbol.h"

using namespace velmo;

namespace {
#include "AV1/VAv1Tables.inc"

struct Rng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9 || size > (1 << 16)) return 0;
  Av1CodecState* s = static_cast<Av1CodecState*>(calloc(1, sizeof(Av1CodecState)));
  if (!s) return 0;
  const uint8_t mode = data[0];
  s->seq.NumPlanes = (mode & 3) == 3 ? 1 : 3;
  s->seq.subsampling_x = (mode & 3) != 0 && (mode & 3) != 3 ? 0 : 1;
  s->seq.subsampling_y = (mode & 3) == 1 ? 0 : (mode & 3) == 2 ? 0 : 1;
  if ((mode & 3) == 2) s->seq.subsampling_x = 1;  // 4:2:2
  s->seq.BitDepth = 8;
  s->seq.use_128x128_superblock = (mode >> 2) & 1;
  s->reduced_tx_set = (mode >> 3) & 1;
  s->segmentation_enabled = (mode >> 4) & 1;
  s->FeatureEnabled[1][0] = 1;
  s->FeatureData[1][0] = -200;
  s->base_q_idx = data[1];
  s->FrameWidth = s->UpscaledWidth = 1 + (data[2] | ((data[3] & 1) << 8));
  s->FrameHeight = 1 + (data[4] | ((data[5] & 1) << 8));
  s->MiCols = 2 * ((s->FrameWidth + 7) >> 3);
  s->MiRows = 2 * ((s->FrameHeight + 7) >> 3);
  if (!Av1AllocState(s)) {
    Av1FreeState(s);
    free(s);
    return 0;
  }
  Av1InitDefaultCdfs(s->tileCdfs, s->base_q_idx);
  Rng rng = {uint64_t(data[6]) << 8 | data[7]};
  const size_t mapSize = size_t(s->miStride) * size_t(s->miRowsAllocated);
  for (size_t i = 0; i < mapSize; ++i) s->InterTxSizes[i] = uint8_t(rng.Next() % 19);

  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, data + 8, int64_t(size - 8), (mode >> 5) & 1);
  for (int i = 0; i < 64 && d.SymbolMaxBits >= -14; ++i) {
    Av1BlockInfo& b = s->block;
    memset(&b, 0, sizeof(b));
    b.MiSize = int32_t(rng.Next() % 22);
    const int32_t bw4 = Num_4x4_Blocks_Wide[b.MiSize], bh4 = Num_4x4_Blocks_High[b.MiSize];
    b.MiRow = bh4 * int32_t(rng.Next() % uint32_t((s->MiRows + bh4 - 1) / bh4));
    b.MiCol = bw4 * int32_t(rng.Next() % uint32_t((s->MiCols + bw4 - 1) / bw4));
    b.HasChroma = s->seq.NumPlanes > 1 && !(bh4 == 1 && s->seq.subsampling_y && (b.MiRow & 1) == 0) &&
                  !(bw4 == 1 && s->seq.subsampling_x && (b.MiCol & 1) == 0);
    b.is_inter = (rng.Next() & 3) == 0;
    b.Lossless = (rng.Next() & 15) == 0;
    b.skip = (rng.Next() & 7) == 0;
    b.segment_id = int32_t(rng.Next() & 7);
    b.YMode = int32_t(rng.Next() % 13);
    b.UVMode = int32_t(rng.Next() % 14);
    b.use_filter_intra = (rng.Next() & 3) == 0;
    b.filter_intra_mode = int32_t(rng.Next() % 5);
    // Neighbours as the block decoder finds them in a one-tile frame.
    b.AvailU = b.MiRow > 0;
    b.AvailL = b.MiCol > 0;
    b.AvailUChroma = b.AvailU;
    b.AvailLChroma = b.AvailL;
    if (b.HasChroma && s->seq.subsampling_y && bh4 == 1) b.AvailUChroma = b.MiRow >= 2;
    if (b.HasChroma && s->seq.subsampling_x && bw4 == 1) b.AvailLChroma = b.MiCol >= 2;
    b.AngleDeltaY = int32_t(rng.Next() % 7) - 3;
    b.AngleDeltaUV = int32_t(rng.Next() % 7) - 3;
    b.CflAlphaU = int32_t(rng.Next() % 33) - 16;
    b.CflAlphaV = int32_t(rng.Next() % 33) - 16;
    if ((rng.Next() & 7) == 0 && bw4 <= 16 && bh4 <= 16) {
      b.PaletteSizeY = 2 + int32_t(rng.Next() % 7);
      b.PaletteSizeUV = (rng.Next() & 1) ? 2 + int32_t(rng.Next() % 7) : 0;
      for (int k = 0; k < 8; ++k) {
        b.palette_colors_y[k] = uint16_t(rng.Next() & 255);
        b.palette_colors_u[k] = uint16_t(rng.Next() & 255);
        b.palette_colors_v[k] = uint16_t(rng.Next() & 255);
      }
      for (int k = 0; k < 64 * 64; ++k) {
        b.ColorMapY[k] = uint8_t(rng.Next());
        b.ColorMapUV[k] = uint8_t(rng.Next());
      }
    }
    do {
      b.TxSize = int32_t(rng.Next() % 19);
    } while (Tx_Width[b.TxSize] > 4 * bw4 || Tx_Height[b.TxSize] > 4 * bh4);
    if (b.skip) Av1ResetBlockContext(s, bw4, bh4);
    Av1Residual(s, &d);
    if (s->PlaneTxType < 0 || s->PlaneTxType > 15) abort();
    for (int c = 0; c < 1024; ++c)
      if (s->Quant[c] > 0xFFFFF || s->Quant[c] < -0xFFFFF) abort();
  }
  Av1FreeState(s);
  free(s);
  return 0;
}
