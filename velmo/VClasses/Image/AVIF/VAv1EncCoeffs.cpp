#include "VAv1EncCoeffs.h"
#include "VAv1Coeffs.h"
#include "VAv1RangeEncoder.h"
#include "VAv1State.h"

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
  int32_t* const work = s->Quant;
  for (int32_t i = 0; i < area; ++i) work[i] = 0;

  if (plane == 0) {
    WriteLumaTxType(s, e, txSz);
    SetLumaTxTypes(s, x4, y4, w4, h4);
  }
  const int32_t txType = plane == 0 ? int32_t(DCT_DCT) : Av1ComputeTxType(s, plane, txSz, x4, y4);
  s->PlaneTxType = txType;
  const Av1Scan scan = Av1GetScan(txSz, txType);
  const int32_t classCtx = Av1GetTxClass(txType) == TX_CLASS_2D ? 0 : 1;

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
    if (level > kNumBaseLevels) {
      uint16_t* br = cdf->CoeffBrCdf[brTxCtx][ptype][Av1CoeffBrCtx(work, txSz, txType, pos)];
      int32_t rest = Min(level, kNumBaseLevels + kCoeffBaseRange + 1) - (kNumBaseLevels + 1);
      for (int32_t idx = 0; idx < kCoeffBaseRange / (kBrCdfSize - 1); ++idx) {
        const int32_t sym = Min(rest, kBrCdfSize - 1);
        Av1EncodeSymbol(e, sym, br, kBrCdfSize, true);
        rest -= sym;
        if (sym < kBrCdfSize - 1) break;
      }
    }
    work[pos] = Min(level, kNumBaseLevels + kCoeffBaseRange + 1);
  }

  // Signs in scan order, each followed by the Exp-Golomb remainder of a
  // level above 14.
  int64_t levelSum = 0;
  uint8_t dcCategory = 0;
  for (int32_t c = 0; c < eob; ++c) {
    const int32_t pos = scan.At(c);
    const int32_t v = levels[pos];
    if (v == 0) continue;
    const int32_t sign = v < 0;
    if (c == 0)
      Av1EncodeSymbol(e, sign, cdf->DcSignCdf[ptype][Av1DcSignCtx(s, plane, x4, y4, w4, h4)], 2, true);
    else
      Av1EncodeBool(e, sign);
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
