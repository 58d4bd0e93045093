#include "VAv1EncCoeffs.h"
#include "VAv1Coeffs.h"
#include "VAv1RangeEncoder.h"
#include "VAv1RangeEncoderInline.h"
#include "VAv1State.h"
#include "VRuntime.h"

namespace velmo {

namespace {
#include "VAv1Tables.inc"

constexpr int32_t kSigCoefContexts = 42;  // SIG_COEF_CONTEXTS
constexpr int32_t kNumBaseLevels = 2;     // NUM_BASE_LEVELS
constexpr int32_t kCoeffBaseRange = 12;   // COEFF_BASE_RANGE
constexpr int32_t kBrCdfSize = 4;         // BR_CDF_SIZE
constexpr int32_t kSegLvlAltQ = 0;        // SEG_LVL_ALT_Q
constexpr int32_t kIntraModes = 13;       // INTRA_MODES

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Abs(int32_t a) { return a < 0 ? -a : a; }
inline int32_t FloorLog2(uint32_t x) { return 31 - __builtin_clz(x | 1); }

// The coeff_base_eob context of scan index c (get_coeff_base_ctx with
// isEob, less SIG_COEF_CONTEXTS - 4).
inline int32_t EobBaseCtx(int32_t c, int32_t area) {
  if (c == 0) return 0;
  if (c <= area / 8) return 1;
  if (c <= area / 4) return 2;
  return 3;
}

// get_qindex(1, segment_id), the q index that decides whether a transform
// type is coded: base_q_idx unless the block's segment changes it.
int32_t TxTypeQIndex(const Av1CodecState* s) {
  const int32_t seg = s->block.segment_id & 7;
  if (!s->segmentation_enabled || !s->FeatureEnabled[seg][kSegLvlAltQ]) return s->base_q_idx;
  const int32_t q = s->base_q_idx + s->FeatureData[seg][kSegLvlAltQ];
  return q < 0 ? 0 : q > 255 ? 255 : q;
}

// transform_type for an intra luma block coded as DCT_DCT: intra_tx_type is
// written only when the set has a choice and the block is not lossless;
// DCT_DCT is symbol 1 of both intra sets' inverse mappings.
void WriteLumaTxType(Av1CodecState* s, Av1RangeEncoder* e, int32_t txSz) {
  const Av1BlockInfo& b = s->block;
  const int32_t set = Av1GetTxSet(s, txSz);
  if (set <= 0 || TxTypeQIndex(s) <= 0) return;
  Av1CdfContext* cdf = s->tileCdfs;
  const int32_t sqr = Tx_Size_Sqr[txSz];
  int32_t intraDir =
      b.use_filter_intra ? Filter_Intra_Mode_To_Intra_Dir[Min(Max(b.filter_intra_mode, 0), 4)] : b.YMode;
  if (uint32_t(intraDir) >= uint32_t(kIntraModes)) intraDir = DC_PRED;
  if (set == 1)
    Av1EncodeSymbol(e, 1, cdf->IntraTxTypeSet1Cdf[sqr][intraDir], 7, true);
  else
    Av1EncodeSymbol(e, 1, cdf->IntraTxTypeSet2Cdf[sqr][intraDir], 5, true);
}

// The eob_pt CDF of the transform size (eobMultisize of the standard).
void WriteEobPt(Av1CdfContext* cdf, Av1RangeEncoder* e, int32_t txSz, int32_t ptype, int32_t classCtx,
                int32_t symbol) {
  switch (Min(Tx_Width_Log2[txSz], 5) + Min(Tx_Height_Log2[txSz], 5) - 4) {
    case 0: Av1EncodeSymbol(e, symbol, cdf->EobPt16Cdf[ptype][classCtx], 5, true); break;
    case 1: Av1EncodeSymbol(e, symbol, cdf->EobPt32Cdf[ptype][classCtx], 6, true); break;
    case 2: Av1EncodeSymbol(e, symbol, cdf->EobPt64Cdf[ptype][classCtx], 7, true); break;
    case 3: Av1EncodeSymbol(e, symbol, cdf->EobPt128Cdf[ptype][classCtx], 8, true); break;
    case 4: Av1EncodeSymbol(e, symbol, cdf->EobPt256Cdf[ptype][classCtx], 9, true); break;
    case 5: Av1EncodeSymbol(e, symbol, cdf->EobPt512Cdf[ptype], 10, true); break;
    default: Av1EncodeSymbol(e, symbol, cdf->EobPt1024Cdf[ptype], 11, true); break;
  }
}

void WriteContexts(Av1CodecState* s, int32_t plane, int32_t x4, int32_t y4, int32_t w4, int32_t h4,
                   int32_t culLevel, uint8_t dcCategory) {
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
}

void SetLumaTxTypes(Av1CodecState* s, int32_t x4, int32_t y4, int32_t w4, int32_t h4) {
  uint8_t* row = s->TxTypes + int64_t(y4) * s->miStride + x4;
  for (int32_t j = 0; j < h4; ++j, row += s->miStride)
    for (int32_t i = 0; i < w4; ++i) row[i] = DCT_DCT;
}

// The coeff_br increments of a level above NUM_BASE_LEVELS: up to
// COEFF_BASE_RANGE / (BR_CDF_SIZE - 1) symbols, each BR_CDF_SIZE - 1 but the
// last.
inline void WriteBr(uint16_t* br, Av1RangeEncoder* e, int32_t level) {
  int32_t rest = Min(level, kNumBaseLevels + kCoeffBaseRange + 1) - (kNumBaseLevels + 1);
  for (int32_t idx = 0; idx < kCoeffBaseRange / (kBrCdfSize - 1); ++idx) {
    const int32_t sym = Min(rest, kBrCdfSize - 1);
    av1rc::Symbol(e, sym, br, kBrCdfSize, true);
    rest -= sym;
    if (sym < kBrCdfSize - 1) break;
  }
}

inline int32_t Min3(uint8_t v) { return v < 3 ? v : 3; }

// The levels of a TX_CLASS_2D block, last scan position first, with the
// contexts of get_coeff_base_ctx and get_br_ctx taken from a byte copy of
// the levels written so far, min(|level|, 15) each, padded with two zero
// columns on the right and two zero rows below: the neighbours those
// contexts read (right, below, below-right, two right, two below) that fall
// outside the block are then zeros, as the standard's bounds checks make
// them, and every read needs no check.
// Returns how many levels are not zero; their scan indices go to nonzero,
// last first.
int32_t WriteLevels2D(Av1CdfContext* cdf, Av1RangeEncoder* e, int32_t txSz, int32_t ptype, int32_t txSzCtx,
                      int32_t brTxCtx, const Av1Scan& scan, const int32_t* levels, int32_t eob, int16_t* nonzero) {
  constexpr int32_t kPad = 2;
  const int32_t adj = Adjusted_Tx_Size[txSz];
  const int32_t bwl = Tx_Width_Log2[adj];
  const int32_t width = 1 << bwl, height = Tx_Height[adj];
  const int32_t stride = width + kPad;
  uint8_t padded[(32 + kPad) * (32 + kPad)];  // the largest adjusted size is 32x32
  velmo::memset(padded, 0, size_t(stride) * size_t(height + kPad));
  const int16_t(*const offsets)[5] = Coeff_Base_Ctx_Offset[txSz];
  int32_t count = 0;
  uint16_t(*const baseCdfs)[5] = cdf->CoeffBaseCdf[txSzCtx][ptype];
  uint16_t(*const brCdfs)[kBrCdfSize + 1] = cdf->CoeffBrCdf[brTxCtx][ptype];
  for (int32_t c = eob - 1; c >= 0; --c) {
    const int32_t pos = scan.At(c);
    const int32_t row = pos >> bwl, col = pos & (width - 1);
    uint8_t* const at = padded + row * stride + col;
    const int32_t level = Abs(levels[pos]);
    if (c == eob - 1) {
      const int32_t ctx = EobBaseCtx(c, width * height);
      av1rc::Symbol(e, Min(level, 3) - 1, cdf->CoeffBaseEobCdf[txSzCtx][ptype][ctx], 3, true);
    } else {
      int32_t ctx = 0;
      if (pos != 0) {
        const int32_t mag =
            Min3(at[1]) + Min3(at[stride]) + Min3(at[stride + 1]) + Min3(at[2]) + Min3(at[2 * stride]);
        ctx = Min((mag + 1) >> 1, 4) + offsets[Min(row, 4)][Min(col, 4)];
      }
      av1rc::Symbol(e, Min(level, 3), baseCdfs[ctx], 4, true);
    }
    if (level > kNumBaseLevels) {
      int32_t ctx = Min((int32_t(at[1]) + int32_t(at[stride]) + int32_t(at[stride + 1]) + 1) >> 1, 6);
      if (pos != 0) ctx += row < 2 && col < 2 ? 7 : 14;
      WriteBr(brCdfs[ctx], e, level);
    }
    *at = uint8_t(Min(level, kNumBaseLevels + kCoeffBaseRange + 1));
    nonzero[count] = int16_t(c);
    count += level != 0;
  }
  return count;
}

}  // namespace

int32_t Av1EncCoeffBaseCtx(const int32_t* levels, int32_t txSz, int32_t txType, int32_t pos, int32_t c,
                           bool isEob) {
  if (isEob) {
    const int32_t adj = Adjusted_Tx_Size[txSz];
    return kSigCoefContexts - 4 + EobBaseCtx(c, Tx_Width[adj] * Tx_Height[adj]);
  }
  return Av1CoeffBaseCtx(levels, txSz, txType, pos);
}

// The coeffs syntax of the AV1 standard (5.11.39) written instead of read:
// the symbols, contexts and CDFs are those Av1ReadCoeffs uses, in its order.
void Av1EncodeCoeffs(Av1CodecState* s, Av1RangeEncoder* e, int32_t plane, int32_t x, int32_t y, int32_t txSz,
                     const int32_t* levels, int32_t eob) {
  Av1CdfContext* cdf = s->tileCdfs;
  const int32_t x4 = x >> 2, y4 = y >> 2;
  const int32_t w4 = Tx_Width[txSz] >> 2, h4 = Tx_Height[txSz] >> 2;
  const int32_t txSzCtx = (Tx_Size_Sqr[txSz] + Tx_Size_Sqr_Up[txSz] + 1) >> 1;
  const int32_t ptype = plane > 0;

  const int32_t allZeroCtx = Av1AllZeroCtx(s, plane, x4, y4, txSz);
  if (eob <= 0) {
    Av1EncodeSymbol(e, 1, cdf->TxbSkipCdf[txSzCtx][allZeroCtx], 2, true);
    if (plane == 0) SetLumaTxTypes(s, x4, y4, w4, h4);
    WriteContexts(s, plane, x4, y4, w4, h4, 0, 0);
    return;
  }
  Av1EncodeSymbol(e, 0, cdf->TxbSkipCdf[txSzCtx][allZeroCtx], 2, true);

  const int32_t adj = Adjusted_Tx_Size[txSz];
  const int32_t area = Tx_Width[adj] * Tx_Height[adj];

  if (plane == 0) {
    WriteLumaTxType(s, e, txSz);
    SetLumaTxTypes(s, x4, y4, w4, h4);
  }
  const int32_t txType = plane == 0 ? int32_t(DCT_DCT) : Av1ComputeTxType(s, plane, txSz, x4, y4);
  s->PlaneTxType = txType;
  const Av1Scan scan = Av1GetScan(txSz, txType);
  const bool class2d = Av1GetTxClass(txType) == TX_CLASS_2D;
  const int32_t classCtx = class2d ? 0 : 1;

  // End of block: its class eobPt, then the offset inside the class, the top
  // bit adapted and the rest as literal bits.
  const int32_t eobPt = eob <= 2 ? eob : FloorLog2(uint32_t(eob - 1)) + 2;
  WriteEobPt(cdf, e, txSz, ptype, classCtx, eobPt - 1);
  if (eobPt >= 3) {
    const int32_t extra = eob - 1 - (1 << (eobPt - 2));
    const int32_t top = eobPt - 3;
    Av1EncodeSymbol(e, (extra >> top) & 1, cdf->EobExtraCdf[txSzCtx][ptype][top], 2, true);
    for (int32_t bit = top - 1; bit >= 0; --bit) Av1EncodeBool(e, (extra >> bit) & 1);
  }

  // Levels, last scan position first: base levels, then the coeff_br
  // increments up to 15; the contexts read the levels written so far.
  const int32_t brTxCtx = Min(txSzCtx, TX_32X32);
  // The scan indices of the levels that are not zero, last first, for the
  // signs (the largest adjusted size is 32x32).
  int16_t nonzero[32 * 32];
  int32_t count = 0;
  if (class2d) {
    count = WriteLevels2D(cdf, e, txSz, ptype, txSzCtx, brTxCtx, scan, levels, eob, nonzero);
  } else {
    int32_t* const work = s->Quant;
    for (int32_t i = 0; i < area; ++i) work[i] = 0;
    for (int32_t c = eob - 1; c >= 0; --c) {
      const int32_t pos = scan.At(c);
      const int32_t level = Abs(levels[pos]);
      if (c == eob - 1) {
        const int32_t ctx = Av1EncCoeffBaseCtx(work, txSz, txType, pos, c, true) - (kSigCoefContexts - 4);
        Av1EncodeSymbol(e, Min(level, 3) - 1, cdf->CoeffBaseEobCdf[txSzCtx][ptype][ctx], 3, true);
      } else {
        const int32_t ctx = Av1EncCoeffBaseCtx(work, txSz, txType, pos, c, false);
        Av1EncodeSymbol(e, Min(level, 3), cdf->CoeffBaseCdf[txSzCtx][ptype][ctx], 4, true);
      }
      if (level > kNumBaseLevels)
        WriteBr(cdf->CoeffBrCdf[brTxCtx][ptype][Av1CoeffBrCtx(work, txSz, txType, pos)], e, level);
      work[pos] = Min(level, kNumBaseLevels + kCoeffBaseRange + 1);
      nonzero[count] = int16_t(c);
      count += level != 0;
    }
  }

  // Signs in scan order, each followed by the Exp-Golomb remainder of a
  // level above 14.
  int64_t levelSum = 0;
  uint8_t dcCategory = 0;
  for (int32_t k = count - 1; k >= 0; --k) {
    const int32_t c = nonzero[k];
    const int32_t pos = scan.At(c);
    const int32_t v = levels[pos];
    const int32_t sign = v < 0;
    if (c == 0)
      Av1EncodeSymbol(e, sign, cdf->DcSignCdf[ptype][Av1DcSignCtx(s, plane, x4, y4, w4, h4)], 2, true);
    else
      av1rc::Bool(e, uint32_t(sign));
    const int32_t level = Abs(v);
    if (level > kNumBaseLevels + kCoeffBaseRange) {
      const uint32_t g = uint32_t(level - (kNumBaseLevels + kCoeffBaseRange));  // >= 1
      const int32_t k = FloorLog2(g);
      Av1EncodeLiteral(e, 0, k);
      Av1EncodeBool(e, 1);
      Av1EncodeLiteral(e, g, k);
    }
    if (pos == 0) dcCategory = sign ? 1 : 2;
    levelSum += level;
  }
  WriteContexts(s, plane, x4, y4, w4, h4, levelSum < 63 ? int32_t(levelSum) : 63, dcCategory);
}

}  // namespace velmo
