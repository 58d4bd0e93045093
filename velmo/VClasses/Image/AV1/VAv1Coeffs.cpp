#include "VAv1Coeffs.h"

#include <emmintrin.h>

#include "VAv1TileGroup.h"
#include "VRuntime.h"

namespace velmo {

namespace {
#include "VAv1Tables.inc"

constexpr int32_t kBlockSizes = 22;   // BLOCK_SIZES
constexpr int32_t kIntraModes = 13;   // INTRA_MODES

constexpr int32_t kNumBaseLevels = 2;    // NUM_BASE_LEVELS
constexpr int32_t kCoeffBaseRange = 12;  // COEFF_BASE_RANGE
constexpr int32_t kBrCdfSize = 4;        // BR_CDF_SIZE
constexpr int32_t kSegLvlAltQ = 0;       // SEG_LVL_ALT_Q
// Our bound on the Golomb prefix: 20 zero bits stand for a prefix of 21.
constexpr int32_t kMaxGolombZeros = 20;

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Abs(int32_t a) { return a < 0 ? -a : a; }

// get_plane_residual_size(MiSize, plane); BLOCK_INVALID for a size the
// subsampling cannot carry (no conforming stream has one).
int32_t PlaneResidualSize(const Av1CodecState* s, int32_t plane) {
  const int32_t size = s->block.MiSize;
  if (uint32_t(size) >= uint32_t(kBlockSizes)) return BLOCK_INVALID;
  const int ssx = plane ? s->seq.subsampling_x : 0, ssy = plane ? s->seq.subsampling_y : 0;
  return Subsampled_Size[size][ssx][ssy];
}

bool TxTypeInSet(bool isInter, int32_t set, int32_t txType) {
  txType &= 15;
  if (isInter) return set >= 0 && set < 4 && Tx_Type_In_Set_Inter[set][txType] != 0;
  return set >= 0 && set < 3 && Tx_Type_In_Set_Intra[set][txType] != 0;
}

// get_qindex(1, segment_id): base_q_idx with the segment's SEG_LVL_ALT_Q
// data, clipped; the block's delta-q plays no part.
int32_t TxTypeQIndex(const Av1CodecState* s) {
  const int32_t seg = s->block.segment_id & 7;
  if (!s->segmentation_enabled || !s->FeatureEnabled[seg][kSegLvlAltQ]) return s->base_q_idx;
  const int32_t q = s->base_q_idx + s->FeatureData[seg][kSegLvlAltQ];
  return q < 0 ? 0 : q > 255 ? 255 : q;
}

}  // namespace

int32_t Av1GetTxClass(int32_t txType) {
  if (txType == V_DCT || txType == V_ADST || txType == V_FLIPADST) return TX_CLASS_VERT;
  if (txType == H_DCT || txType == H_ADST || txType == H_FLIPADST) return TX_CLASS_HORIZ;
  return TX_CLASS_2D;
}

int32_t Av1GetTxSet(const Av1CodecState* s, int32_t txSz) {
  const int32_t sqr = Tx_Size_Sqr[txSz], sqrUp = Tx_Size_Sqr_Up[txSz];
  if (sqrUp > TX_32X32) return TX_SET_DCTONLY;
  if (s->block.is_inter) {
    if (s->reduced_tx_set || sqrUp == TX_32X32) return 3;
    return sqr == TX_16X16 ? 2 : 1;
  }
  if (sqrUp == TX_32X32) return TX_SET_DCTONLY;
  if (s->reduced_tx_set || sqr == TX_16X16) return 2;
  return 1;
}

Av1Scan Av1GetScan(int32_t txSz, int32_t txType) {
  Av1Scan r = {nullptr, nullptr};
  if (txSz == TX_16X64) {
    r.scan16 = Default_Scan_16x32;
    return r;
  }
  if (txSz == TX_64X16) {
    r.scan16 = Default_Scan_32x16;
    return r;
  }
  if (Tx_Size_Sqr_Up[txSz] == TX_64X64) {
    r.scan16 = Default_Scan_32x32;
    return r;
  }
  const bool row = txType == V_DCT || txType == V_ADST || txType == V_FLIPADST;
  const bool col = txType == H_DCT || txType == H_ADST || txType == H_FLIPADST;
  if (row) {
    switch (txSz) {
      case TX_4X4: r.scan8 = Mrow_Scan_4x4; break;
      case TX_4X8: r.scan8 = Mrow_Scan_4x8; break;
      case TX_8X4: r.scan8 = Mrow_Scan_8x4; break;
      case TX_8X8: r.scan8 = Mrow_Scan_8x8; break;
      case TX_8X16: r.scan8 = Mrow_Scan_8x16; break;
      case TX_16X8: r.scan8 = Mrow_Scan_16x8; break;
      case TX_16X16: r.scan8 = Mrow_Scan_16x16; break;
      case TX_4X16: r.scan8 = Mrow_Scan_4x16; break;
      default: r.scan8 = Mrow_Scan_16x4; break;
    }
    return r;
  }
  if (col) {
    switch (txSz) {
      case TX_4X4: r.scan8 = Mcol_Scan_4x4; break;
      case TX_4X8: r.scan8 = Mcol_Scan_4x8; break;
      case TX_8X4: r.scan8 = Mcol_Scan_8x4; break;
      case TX_8X8: r.scan8 = Mcol_Scan_8x8; break;
      case TX_8X16: r.scan8 = Mcol_Scan_8x16; break;
      case TX_16X8: r.scan8 = Mcol_Scan_16x8; break;
      case TX_16X16: r.scan8 = Mcol_Scan_16x16; break;
      case TX_4X16: r.scan8 = Mcol_Scan_4x16; break;
      default: r.scan8 = Mcol_Scan_16x4; break;
    }
    return r;
  }
  // IDTX and the two-dimensional types take the default scan.
  switch (txSz) {
    case TX_4X4: r.scan8 = Default_Scan_4x4; break;
    case TX_4X8: r.scan8 = Default_Scan_4x8; break;
    case TX_8X4: r.scan8 = Default_Scan_8x4; break;
    case TX_8X8: r.scan8 = Default_Scan_8x8; break;
    case TX_8X16: r.scan8 = Default_Scan_8x16; break;
    case TX_16X8: r.scan8 = Default_Scan_16x8; break;
    case TX_16X16: r.scan8 = Default_Scan_16x16; break;
    case TX_16X32: r.scan16 = Default_Scan_16x32; break;
    case TX_32X16: r.scan16 = Default_Scan_32x16; break;
    case TX_4X16: r.scan8 = Default_Scan_4x16; break;
    case TX_16X4: r.scan8 = Default_Scan_16x4; break;
    case TX_8X32: r.scan8 = Default_Scan_8x32; break;
    case TX_32X8: r.scan8 = Default_Scan_32x8; break;
    default: r.scan16 = Default_Scan_32x32; break;
  }
  return r;
}

int32_t Av1ComputeTxType(const Av1CodecState* s, int32_t plane, int32_t txSz, int32_t x4, int32_t y4) {
  const Av1BlockInfo& b = s->block;
  if (b.Lossless || Tx_Size_Sqr_Up[txSz] > TX_32X32) return DCT_DCT;
  if (plane == 0) return s->TxTypes[int64_t(y4) * s->miStride + x4] & 15;
  const int32_t set = Av1GetTxSet(s, txSz);
  int32_t txType;
  if (b.is_inter) {
    const int32_t x = Max(b.MiCol, x4 << s->seq.subsampling_x);
    const int32_t y = Max(b.MiRow, y4 << s->seq.subsampling_y);
    txType = s->TxTypes[int64_t(y) * s->miStride + x] & 15;
  } else {
    txType = uint32_t(b.UVMode) <= uint32_t(UV_CFL_PRED) ? Mode_To_Txfm[b.UVMode] : int32_t(DCT_DCT);
  }
  return TxTypeInSet(b.is_inter, set, txType) ? txType : DCT_DCT;
}

int32_t Av1AllZeroCtx(const Av1CodecState* s, int32_t plane, int32_t x4, int32_t y4, int32_t txSz) {
  int32_t maxX4 = s->MiCols, maxY4 = s->MiRows;
  if (plane > 0) {
    maxX4 >>= s->seq.subsampling_x;
    maxY4 >>= s->seq.subsampling_y;
  }
  const int32_t w = Tx_Width[txSz], h = Tx_Height[txSz];
  const int32_t w4 = w >> 2, h4 = h >> 2;
  const int32_t bsize = PlaneResidualSize(s, plane);
  const int32_t bw = bsize < kBlockSizes ? 4 * Num_4x4_Blocks_Wide[bsize] : 0;
  const int32_t bh = bsize < kBlockSizes ? 4 * Num_4x4_Blocks_High[bsize] : 0;
  const uint8_t* aboveLevel = s->AboveLevelContext[plane];
  const uint8_t* leftLevel = s->LeftLevelContext[plane];
  if (plane == 0) {
    int32_t top = 0, left = 0;
    for (int32_t k = 0; k < w4 && x4 + k < maxX4; ++k) top = Max(top, aboveLevel[x4 + k]);
    for (int32_t k = 0; k < h4 && y4 + k < maxY4; ++k) left = Max(left, leftLevel[y4 + k]);
    top = Min(top, 255);
    left = Min(left, 255);
    if (bw == w && bh == h) return 0;
    if (top == 0 && left == 0) return 1;
    if (top == 0 || left == 0) return 2 + (Max(top, left) > 3);
    if (Max(top, left) <= 3) return 4;
    if (Min(top, left) <= 3) return 5;
    return 6;
  }
  const uint8_t* aboveDc = s->AboveDcContext[plane];
  const uint8_t* leftDc = s->LeftDcContext[plane];
  int32_t above = 0, left = 0;
  for (int32_t i = 0; i < w4 && x4 + i < maxX4; ++i) above |= aboveLevel[x4 + i] | aboveDc[x4 + i];
  for (int32_t i = 0; i < h4 && y4 + i < maxY4; ++i) left |= leftLevel[y4 + i] | leftDc[y4 + i];
  int32_t ctx = 7 + (above != 0) + (left != 0);
  if (bw * bh > w * h) ctx += 3;
  return ctx;
}

int32_t Av1DcSignCtx(const Av1CodecState* s, int32_t plane, int32_t x4, int32_t y4, int32_t w4, int32_t h4) {
  int32_t maxX4 = s->MiCols, maxY4 = s->MiRows;
  if (plane > 0) {
    maxX4 >>= s->seq.subsampling_x;
    maxY4 >>= s->seq.subsampling_y;
  }
  const uint8_t* above = s->AboveDcContext[plane];
  const uint8_t* left = s->LeftDcContext[plane];
  int32_t dcSign = 0;
  for (int32_t k = 0; k < w4 && x4 + k < maxX4; ++k) dcSign += (above[x4 + k] == 2) - (above[x4 + k] == 1);
  for (int32_t k = 0; k < h4 && y4 + k < maxY4; ++k) dcSign += (left[y4 + k] == 2) - (left[y4 + k] == 1);
  return dcSign < 0 ? 1 : dcSign > 0 ? 2 : 0;
}

int32_t Av1CoeffBaseCtx(const int32_t* Quant, int32_t txSz, int32_t txType, int32_t pos) {
  const int32_t adj = Adjusted_Tx_Size[txSz];
  const int32_t bwl = Tx_Width_Log2[adj];
  const int32_t width = 1 << bwl, height = Tx_Height[adj];
  const int32_t txClass = Av1GetTxClass(txType);
  const int32_t row = pos >> bwl, col = pos - (row << bwl);
  int32_t mag = 0;
  for (int32_t idx = 0; idx < 5; ++idx) {
    const int32_t refRow = row + Sig_Ref_Diff_Offset[txClass][idx][0];
    const int32_t refCol = col + Sig_Ref_Diff_Offset[txClass][idx][1];
    if (refRow < height && refCol < width) mag += Min(Abs(Quant[(refRow << bwl) + refCol]), 3);
  }
  const int32_t ctx = Min((mag + 1) >> 1, 4);
  if (txClass == TX_CLASS_2D) {
    if (row == 0 && col == 0) return 0;
    return ctx + Coeff_Base_Ctx_Offset[txSz][Min(row, 4)][Min(col, 4)];
  }
  const int32_t idx = txClass == TX_CLASS_VERT ? row : col;
  return ctx + Coeff_Base_Pos_Ctx_Offset[Min(idx, 2)];
}

int32_t Av1CoeffBrCtx(const int32_t* Quant, int32_t txSz, int32_t txType, int32_t pos) {
  const int32_t adj = Adjusted_Tx_Size[txSz];
  const int32_t bwl = Tx_Width_Log2[adj];
  const int32_t txw = Tx_Width[adj], txh = Tx_Height[adj];
  const int32_t row = pos >> bwl, col = pos - (row << bwl);
  const int32_t txClass = Av1GetTxClass(txType);
  int32_t mag = 0;
  for (int32_t idx = 0; idx < 3; ++idx) {
    const int32_t refRow = row + Mag_Ref_Offset_With_Tx_Class[txClass][idx][0];
    const int32_t refCol = col + Mag_Ref_Offset_With_Tx_Class[txClass][idx][1];
    if (refRow < txh && refCol < (1 << bwl))
      mag += Min(Abs(Quant[refRow * txw + refCol]), kCoeffBaseRange + kNumBaseLevels + 1);
  }
  mag = Min((mag + 1) >> 1, 6);
  if (pos == 0) return mag;
  if (txClass == TX_CLASS_2D) return mag + (row < 2 && col < 2 ? 7 : 14);
  if (txClass == TX_CLASS_HORIZ) return mag + (col == 0 ? 7 : 14);
  return mag + (row == 0 ? 7 : 14);
}

void Av1ReadTransformType(Av1CodecState* s, Av1SymbolDecoder* d, int32_t x4, int32_t y4, int32_t txSz) {
  const Av1BlockInfo& b = s->block;
  Av1CdfContext* cdf = s->tileCdfs;
  const int32_t set = Av1GetTxSet(s, txSz);
  const int32_t sqr = Tx_Size_Sqr[txSz];
  int32_t txType = DCT_DCT;
  if (set > 0 && TxTypeQIndex(s) > 0) {
    if (b.is_inter) {
      if (set == 1)
        txType = Tx_Type_Inter_Inv_Set1[Av1ReadSymbol(d, cdf->InterTxTypeSet1Cdf[sqr], 16)];
      else if (set == 2)
        txType = Tx_Type_Inter_Inv_Set2[Av1ReadSymbol(d, cdf->InterTxTypeSet2Cdf, 12)];
      else
        txType = Tx_Type_Inter_Inv_Set3[Av1ReadSymbol(d, cdf->InterTxTypeSet3Cdf[sqr], 2)];
    } else {
      int32_t intraDir = b.use_filter_intra ? Filter_Intra_Mode_To_Intra_Dir[Min(Max(b.filter_intra_mode, 0), 4)]
                                            : b.YMode;
      if (uint32_t(intraDir) >= uint32_t(kIntraModes)) intraDir = DC_PRED;
      if (set == 1)
        txType = Tx_Type_Intra_Inv_Set1[Av1ReadSymbol(d, cdf->IntraTxTypeSet1Cdf[sqr][intraDir], 7)];
      else
        txType = Tx_Type_Intra_Inv_Set2[Av1ReadSymbol(d, cdf->IntraTxTypeSet2Cdf[sqr][intraDir], 5)];
    }
  }
#ifdef VELMO_TEST_HOOKS
  if (Av1TestParseLog* log = Av1TestParseLogNow()) Av1TestCount(log->txTypes[txType & 15]);
#endif
  const int32_t w4 = Tx_Width[txSz] >> 2, h4 = Tx_Height[txSz] >> 2;
  uint8_t* row = s->TxTypes + int64_t(y4) * s->miStride + x4;
  for (int32_t j = 0; j < h4; ++j, row += s->miStride)
    for (int32_t i = 0; i < w4; ++i) row[i] = uint8_t(txType);
}

namespace {

// What the two passes over a block's coefficients need.
struct CoeffPass {
  int32_t* Quant;
  int32_t eob, bwl, area, heightAdj;
  const int16_t (*baseCtxOffset)[5];
  uint16_t (*eobCdf)[4];
  uint16_t (*baseCdf)[5];
  uint16_t (*brCdf)[5];
  uint16_t (*dcSignCdf)[3];
  // For the dc_sign context, read only when the DC is nonzero.
  const Av1CodecState* s;
  int32_t plane, x4, y4, w4, h4;
};
struct CoeffPassResult {
  int64_t levelSum;
  int32_t lastRow, lastCol;
  uint8_t dcCategory;
};

// The two passes of coeffs after the end of block: the levels of
// coefficients eob - 1 down to 0 (coeff_base_eob, coeff_base, coeff_br),
// then from 0 up the signs and Golomb remainders. The transform class and
// the scan's element type are template arguments, so the context
// neighbours are fixed offsets in the level array. The decoder, Quant and
// the level array are restrict: a level stored does not make the compiler
// read the decoder's state back from memory.
template <int32_t kClass, typename ScanT>
__attribute__((noinline)) CoeffPassResult ReadCoeffLevels(Av1SymbolDecoder* __restrict d, const CoeffPass& p,
                                                          const ScanT* __restrict scan) {
  int32_t* __restrict const Quant = p.Quant;
  const int32_t eob = p.eob, bwl = p.bwl, colMask = (1 << bwl) - 1;
  // The levels read so far, also in a byte array with four zero columns
  // to the right and four zero rows below: the context neighbours
  // (offsets of at most 4 down or right) need no bound checks, and a
  // neighbour outside the block reads 0 as the standard's checks give.
  // Levels here are at most 3 + 12 = 15, so the coeff_br context's
  // Min(., 15) is the level itself.
  const int32_t levelStride = (1 << bwl) + 4;
  alignas(16) uint8_t levelArray[(32 + 4) * (32 + 4)];
  uint8_t* __restrict const levels = levelArray;
  // Both sides are multiples of 4: the area is whole 16-byte stores.
  const int32_t levelBytes = (p.heightAdj + 4) * levelStride;
  for (int32_t i = 0; i < levelBytes; i += 16) _mm_store_si128(reinterpret_cast<__m128i*>(levels + i), _mm_setzero_si128());
  int32_t baseOff[5], brOff[3];
  for (int32_t k = 0; k < 5; ++k)
    baseOff[k] = Sig_Ref_Diff_Offset[kClass][k][0] * levelStride + Sig_Ref_Diff_Offset[kClass][k][1];
  for (int32_t k = 0; k < 3; ++k)
    brOff[k] = Mag_Ref_Offset_With_Tx_Class[kClass][k][0] * levelStride + Mag_Ref_Offset_With_Tx_Class[kClass][k][1];
  for (int32_t c = eob - 1; c >= 0; --c) {
    const int32_t pos = scan[c];
    const int32_t row = pos >> bwl, col = pos & colMask;
    uint8_t* const l = levels + row * levelStride + col;
    int32_t level;
    if (c == eob - 1) {
      const int32_t area = p.area;
      const int32_t ctx = c == 0 ? 0 : c <= area / 8 ? 1 : c <= area / 4 ? 2 : 3;
      level = Av1ReadSymbolInline<3>(d, p.eobCdf[ctx]) + 1;
    } else {
      // get_coeff_base_ctx.
      int32_t mag = 0;
      for (int32_t k = 0; k < 5; ++k) mag += Min(l[baseOff[k]], 3);
      int32_t ctx = Min((mag + 1) >> 1, 4);
      if (kClass == TX_CLASS_2D)
        ctx = pos == 0 ? 0 : ctx + p.baseCtxOffset[Min(row, 4)][Min(col, 4)];
      else
        ctx += Coeff_Base_Pos_Ctx_Offset[Min(kClass == TX_CLASS_VERT ? row : col, 2)];
      level = Av1ReadSymbolInline<4>(d, p.baseCdf[ctx]);
    }
    if (level > kNumBaseLevels) {
      // The coeff_br context.
      int32_t mag = (l[brOff[0]] + l[brOff[1]] + l[brOff[2]] + 1) >> 1;
      mag = Min(mag, 6);
      int32_t ctx = mag;
      if (pos != 0) {
        const bool near = kClass == TX_CLASS_2D ? (row < 2 && col < 2) : kClass == TX_CLASS_HORIZ ? col == 0 : row == 0;
        ctx += near ? 7 : 14;
      }
      uint16_t* br = p.brCdf[ctx];
      for (int32_t idx = 0; idx < kCoeffBaseRange / (kBrCdfSize - 1); ++idx) {
        const int32_t coeffBr = Av1ReadSymbolInline<kBrCdfSize>(d, br);
        level += coeffBr;
        if (coeffBr < kBrCdfSize - 1) break;
      }
    }
    Quant[pos] = level;
    *l = uint8_t(level);
  }

  CoeffPassResult r = {0, -1, -1, 0};
  for (int32_t c = 0; c < eob; ++c) {
    const int32_t pos = scan[c];
    int32_t level = Quant[pos];
    if (level == 0) continue;
    int32_t sign;
    if (c == 0) {
      const int32_t ctx = Av1DcSignCtx(p.s, p.plane, p.x4, p.y4, p.w4, p.h4);
      sign = Av1ReadSymbolInline<2>(d, p.dcSignCdf[ctx]);
    } else {
      sign = int32_t(Av1ReadBoolInline(d));
    }
    if (level > kNumBaseLevels + kCoeffBaseRange) {
      // Exp-Golomb: a prefix of length - 1 zero bits and a one, then
      // length - 1 bits below the leading one.
      int32_t length = 0;
      bool one = false;
      while (length < kMaxGolombZeros) {
        ++length;
        if (Av1ReadBoolInline(d)) {
          one = true;
          break;
        }
      }
      if (!one) length = kMaxGolombZeros + 1;
      int32_t x = 1;
      for (int32_t i = length - 2; i >= 0; --i) x = (x << 1) | int32_t(Av1ReadBoolInline(d));
      level = x + kCoeffBaseRange + kNumBaseLevels;
    }
    if (pos == 0) r.dcCategory = sign ? 1 : 2;
    r.lastRow = Max(r.lastRow, pos >> bwl);
    r.lastCol = Max(r.lastCol, pos & colMask);
    level &= 0xFFFFF;
    r.levelSum += level;
    Quant[pos] = sign ? -level : level;
  }
  return r;
}

}  // namespace

int32_t Av1ReadCoeffs(Av1CodecState* s, Av1SymbolDecoder* d, int32_t plane, int32_t startX, int32_t startY,
                      int32_t txSz) {
  return Av1ReadCoeffs(s, d, plane, startX, startY, txSz, nullptr);
}

int32_t Av1ReadCoeffs(Av1CodecState* s, Av1SymbolDecoder* d, int32_t plane, int32_t startX, int32_t startY,
                      int32_t txSz, Av1CoeffExtent* extent) {
  Av1CdfContext* cdf = s->tileCdfs;
  int32_t* const Quant = s->Quant;
  const int32_t x4 = startX >> 2, y4 = startY >> 2;
  const int32_t w4 = Tx_Width[txSz] >> 2, h4 = Tx_Height[txSz] >> 2;
  const int32_t txSzCtx = (Tx_Size_Sqr[txSz] + Tx_Size_Sqr_Up[txSz] + 1) >> 1;
  const int32_t ptype = plane > 0;
  const int32_t segEob = (txSz == TX_16X64 || txSz == TX_64X16) ? 512 : Min(1024, Tx_Width[txSz] * Tx_Height[txSz]);

  int32_t eob = 0;
  int32_t culLevel = 0;
  // The last row and column that hold a nonzero level (-1: none).
  int32_t lastRow = -1, lastCol = -1;
  uint8_t dcCategory = 0;
  const int32_t allZero = Av1ReadSymbol(d, cdf->TxbSkipCdf[txSzCtx][Av1AllZeroCtx(s, plane, x4, y4, txSz)], 2);
  if (allZero) {
    if (plane == 0) {
      uint8_t* row = s->TxTypes + int64_t(y4) * s->miStride + x4;
      for (int32_t j = 0; j < h4; ++j, row += s->miStride)
        for (int32_t i = 0; i < w4; ++i) row[i] = DCT_DCT;
    }
  } else {
    // Only the last block's nonzero area can hold anything but 0.
    for (int32_t i = 0; i < s->quantDirtyRows; ++i)
      for (int32_t j = 0; j < s->quantDirtyCols; ++j) Quant[i * s->quantDirtyStride + j] = 0;
    if (plane == 0) Av1ReadTransformType(s, d, x4, y4, txSz);
    const int32_t txType = Av1ComputeTxType(s, plane, txSz, x4, y4);
    s->PlaneTxType = txType;
    const Av1Scan scan = Av1GetScan(txSz, txType);
    const int32_t classCtx = Av1GetTxClass(txType) == TX_CLASS_2D ? 0 : 1;

    const int32_t eobMultisize = Min(Tx_Width_Log2[txSz], 5) + Min(Tx_Height_Log2[txSz], 5) - 4;
    int32_t eobPt;
    switch (eobMultisize) {
      case 0: eobPt = Av1ReadSymbol(d, cdf->EobPt16Cdf[ptype][classCtx], 5) + 1; break;
      case 1: eobPt = Av1ReadSymbol(d, cdf->EobPt32Cdf[ptype][classCtx], 6) + 1; break;
      case 2: eobPt = Av1ReadSymbol(d, cdf->EobPt64Cdf[ptype][classCtx], 7) + 1; break;
      case 3: eobPt = Av1ReadSymbol(d, cdf->EobPt128Cdf[ptype][classCtx], 8) + 1; break;
      case 4: eobPt = Av1ReadSymbol(d, cdf->EobPt256Cdf[ptype][classCtx], 9) + 1; break;
      case 5: eobPt = Av1ReadSymbol(d, cdf->EobPt512Cdf[ptype], 10) + 1; break;
      default: eobPt = Av1ReadSymbol(d, cdf->EobPt1024Cdf[ptype], 11) + 1; break;
    }
    eob = eobPt < 2 ? eobPt : (1 << (eobPt - 2)) + 1;
    if (eobPt >= 3) {
      if (Av1ReadSymbol(d, cdf->EobExtraCdf[txSzCtx][ptype][eobPt - 3], 2)) eob += 1 << (eobPt - 3);
      for (int32_t i = 1; i <= eobPt - 3; ++i)
        if (Av1ReadBool(d)) eob += 1 << (eobPt - 3 - i);
    }
    // A stream whose end of block lies past the coded area is not
    // conforming; its levels stop at segEob.
    if (eob > segEob) eob = segEob;

    const int32_t adj = Adjusted_Tx_Size[txSz];
    const int32_t bwl = Tx_Width_Log2[adj];
    const int32_t txClass = Av1GetTxClass(txType);
    CoeffPass p;
    p.Quant = Quant;
    p.eob = eob;
    p.bwl = bwl;
    p.area = Tx_Width[adj] * Tx_Height[adj];
    p.heightAdj = Tx_Height[adj];
    p.baseCtxOffset = Coeff_Base_Ctx_Offset[txSz];
    p.eobCdf = cdf->CoeffBaseEobCdf[txSzCtx][ptype];
    p.baseCdf = cdf->CoeffBaseCdf[txSzCtx][ptype];
    p.brCdf = cdf->CoeffBrCdf[Min(txSzCtx, TX_32X32)][ptype];
    p.dcSignCdf = cdf->DcSignCdf[ptype];
    p.s = s;
    p.plane = plane;
    p.x4 = x4;
    p.y4 = y4;
    p.w4 = w4;
    p.h4 = h4;
    // The one-dimensional classes come with 16 x 16 or smaller blocks,
    // whose scans are bytes; the other forms are there for completeness.
    CoeffPassResult r;
    if (txClass == TX_CLASS_2D)
      r = scan.scan8 ? ReadCoeffLevels<TX_CLASS_2D>(d, p, scan.scan8) : ReadCoeffLevels<TX_CLASS_2D>(d, p, scan.scan16);
    else if (txClass == TX_CLASS_HORIZ)
      r = scan.scan8 ? ReadCoeffLevels<TX_CLASS_HORIZ>(d, p, scan.scan8)
                     : ReadCoeffLevels<TX_CLASS_HORIZ>(d, p, scan.scan16);
    else
      r = scan.scan8 ? ReadCoeffLevels<TX_CLASS_VERT>(d, p, scan.scan8)
                     : ReadCoeffLevels<TX_CLASS_VERT>(d, p, scan.scan16);
    lastRow = r.lastRow;
    lastCol = r.lastCol;
    s->quantDirtyRows = lastRow + 1;
    s->quantDirtyCols = lastCol + 1;
    s->quantDirtyStride = 1 << bwl;
    dcCategory = r.dcCategory;
    culLevel = r.levelSum < 63 ? int32_t(r.levelSum) : 63;
  }
  if (extent) {
    extent->rows = lastRow + 1;
    extent->cols = lastCol + 1;
  }

  uint8_t* aboveLevel = s->AboveLevelContext[plane] + x4;
  uint8_t* aboveDc = s->AboveDcContext[plane] + x4;
  for (int32_t i = 0; i < w4; ++i) {
    aboveLevel[i] = uint8_t(culLevel);
    aboveDc[i] = dcCategory;
  }
  uint8_t* leftLevel = s->LeftLevelContext[plane] + y4;
  uint8_t* leftDc = s->LeftDcContext[plane] + y4;
  for (int32_t i = 0; i < h4; ++i) {
    leftLevel[i] = uint8_t(culLevel);
    leftDc[i] = dcCategory;
  }
  return eob;
}

}  // namespace velmo
