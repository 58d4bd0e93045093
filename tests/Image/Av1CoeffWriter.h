// Test-side writer of AV1 coefficient syntax: a transcription of the AV1
// standard's coeffs, transform_type, compute_tx_type, get_tx_set, get_scan
// and the symbol contexts of its parsing process, turned round to choose the
// symbols that code given levels, over a range coder derived from the
// standard's symbol decoder (the decoder's value is the complement of the
// coded bits minus the interval base, so the writer adds each symbol's lower
// bound to a base with carries and emits the complement).
//
// The writer keeps its own copy of everything the contexts read (a second
// codec state used only as storage: block record, TxTypes map, level and dc
// contexts) and its own CDFs, so a reader that agrees with it step by step
// has contexts, adaptation and syntax right.
#pragma once
#include <stdint.h>
#include <string.h>
#include <vector>
#include "AV1/VAv1Cdf.h"
#include "AV1/VAv1State.h"

namespace av1_coeff_writer {

namespace t {
#include "AV1/VAv1Tables.inc"
}  // namespace t

inline int FloorLog2(uint32_t x) {
  int s = 0;
  while (x > 1) {
    x >>= 1;
    ++s;
  }
  return s;
}

// The CDF update of read_symbol, as the standard writes it.
inline void SpecUpdateCdf(uint16_t* cdf, int symbol, int N) {
  const int rate = 3 + (cdf[N] > 15) + (cdf[N] > 31) + (FloorLog2(uint32_t(N)) < 2 ? FloorLog2(uint32_t(N)) : 2);
  int tmp = 0;
  for (int i = 0; i < N - 1; i++) {
    tmp = (i == symbol) ? (1 << 15) : tmp;
    if (tmp < cdf[i]) {
      cdf[i] -= uint16_t((cdf[i] - tmp) >> rate);
    } else {
      cdf[i] += uint16_t((tmp - cdf[i]) >> rate);
    }
  }
  cdf[N] += (cdf[N] < 32);
}

class RangeWriter {
 public:
  bool disableCdfUpdate = false;

  // Codes symbol s of an N-symbol CDF: the decoder takes the first k with
  // value >= cur_k, so s owns [cur_s, cur_{s-1}) with cur_{-1} = range.
  void Symbol(int s, uint16_t* cdf, int N, bool adapt = true) {
    int32_t cur[16];
    for (int k = 0; k < N - 1; ++k)
      cur[k] = (((rng_ >> 8) * ((32768 - cdf[k]) >> 6)) >> 1) + 4 * (N - k - 1);
    cur[N - 1] = 0;
    const int32_t prev = s == 0 ? rng_ : cur[s - 1];
    Add(uint32_t(cur[s]));
    rng_ = prev - cur[s];
    while (rng_ < 32768) {
      rng_ <<= 1;
      code_.push_back(0);
    }
    if (adapt && !disableCdfUpdate) SpecUpdateCdf(cdf, s, N);
    ++symbols_;
  }
  void Bool(int b) {
    uint16_t cdf[3] = {16384, 32768, 0};
    Symbol(b, cdf, 2, false);
  }
  void Literal(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bool(int((v >> i) & 1));
  }
  // The tile bytes: the complement of the base's bits, zero-padded to a byte.
  std::vector<uint8_t> Finish() const {
    std::vector<uint8_t> out((code_.size() + 7) / 8, 0);
    for (size_t i = 0; i < code_.size(); ++i)
      if (!code_[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
  }
  int64_t Symbols() const { return symbols_; }

 private:
  void Add(uint32_t v) {
    for (size_t i = code_.size(); v && i-- > 0;) {
      const uint32_t sum = code_[i] + (v & 1);
      code_[i] = uint8_t(sum & 1);
      v = (v >> 1) + (sum >> 1);
    }
  }
  std::vector<uint8_t> code_ = std::vector<uint8_t>(15, 0);  // the base, most significant bit first
  int32_t rng_ = 32768;
  int64_t symbols_ = 0;
};

// One transform block's levels in scan order (signed, magnitudes below 2^20
// unless a forced Golomb code says otherwise).
struct CoeffWriter {
  velmo::Av1CodecState* m = nullptr;  // the writer's storage
  velmo::Av1CdfContext cdf;
  RangeWriter w;
  int32_t Quant[1024];
  // What the reader must produce for the block just written.
  int32_t expectQuant[1024];
  int32_t planeTxType = 0;
  // When >= 0: the next Golomb code is written as this many zero bits, then
  // (below 20) a one, then golombData's low bits as the data bits.
  int forcedGolombZeros = -1;
  uint32_t golombData = 0;

  uint8_t& TxTypes(int row, int col) { return m->TxTypes[row * m->miStride + col]; }

  int get_plane_residual_size(int subsize, int plane) {
    const int subx = plane > 0 ? m->seq.subsampling_x : 0;
    const int suby = plane > 0 ? m->seq.subsampling_y : 0;
    return t::Subsampled_Size[subsize][subx][suby];
  }

  int get_tx_set(int txSz) {
    const int txSzSqr = t::Tx_Size_Sqr[txSz];
    const int txSzSqrUp = t::Tx_Size_Sqr_Up[txSz];
    if (txSzSqrUp > velmo::TX_32X32) return 0;
    if (m->block.is_inter) {
      if (m->reduced_tx_set || txSzSqrUp == velmo::TX_32X32) return 3;
      if (txSzSqr == velmo::TX_16X16) return 2;
      return 1;
    }
    if (txSzSqrUp == velmo::TX_32X32) return 0;
    if (m->reduced_tx_set) return 2;
    if (txSzSqr == velmo::TX_16X16) return 2;
    return 1;
  }

  int is_tx_type_in_set(int txSet, int txType) {
    return m->block.is_inter ? t::Tx_Type_In_Set_Inter[txSet][txType] : t::Tx_Type_In_Set_Intra[txSet][txType];
  }

  int compute_tx_type(int plane, int txSz, int blockX, int blockY) {
    const int txSzSqrUp = t::Tx_Size_Sqr_Up[txSz];
    if (m->block.Lossless || txSzSqrUp > velmo::TX_32X32) return velmo::DCT_DCT;
    const int txSet = get_tx_set(txSz);
    if (plane == 0) return TxTypes(blockY, blockX);
    if (m->block.is_inter) {
      const int x4 = m->block.MiCol > (blockX << m->seq.subsampling_x) ? m->block.MiCol : blockX << m->seq.subsampling_x;
      const int y4 = m->block.MiRow > (blockY << m->seq.subsampling_y) ? m->block.MiRow : blockY << m->seq.subsampling_y;
      const int txType = TxTypes(y4, x4);
      if (!is_tx_type_in_set(txSet, txType)) return velmo::DCT_DCT;
      return txType;
    }
    const int txType = t::Mode_To_Txfm[m->block.UVMode];
    if (!is_tx_type_in_set(txSet, txType)) return velmo::DCT_DCT;
    return txType;
  }

  static std::vector<int> Scan(const uint8_t* s, size_t n) { return std::vector<int>(s, s + n); }
  static std::vector<int> Scan(const uint16_t* s, size_t n) { return std::vector<int>(s, s + n); }
#define AV1W_SCAN(name) Scan(t::name, sizeof(t::name) / sizeof(t::name[0]))
  std::vector<int> get_mrow_scan(int txSz) {
    using namespace velmo;
    if (txSz == TX_4X4) return AV1W_SCAN(Mrow_Scan_4x4);
    if (txSz == TX_4X8) return AV1W_SCAN(Mrow_Scan_4x8);
    if (txSz == TX_8X4) return AV1W_SCAN(Mrow_Scan_8x4);
    if (txSz == TX_8X8) return AV1W_SCAN(Mrow_Scan_8x8);
    if (txSz == TX_8X16) return AV1W_SCAN(Mrow_Scan_8x16);
    if (txSz == TX_16X8) return AV1W_SCAN(Mrow_Scan_16x8);
    if (txSz == TX_16X16) return AV1W_SCAN(Mrow_Scan_16x16);
    if (txSz == TX_4X16) return AV1W_SCAN(Mrow_Scan_4x16);
    return AV1W_SCAN(Mrow_Scan_16x4);
  }
  std::vector<int> get_mcol_scan(int txSz) {
    using namespace velmo;
    if (txSz == TX_4X4) return AV1W_SCAN(Mcol_Scan_4x4);
    if (txSz == TX_4X8) return AV1W_SCAN(Mcol_Scan_4x8);
    if (txSz == TX_8X4) return AV1W_SCAN(Mcol_Scan_8x4);
    if (txSz == TX_8X8) return AV1W_SCAN(Mcol_Scan_8x8);
    if (txSz == TX_8X16) return AV1W_SCAN(Mcol_Scan_8x16);
    if (txSz == TX_16X8) return AV1W_SCAN(Mcol_Scan_16x8);
    if (txSz == TX_16X16) return AV1W_SCAN(Mcol_Scan_16x16);
    if (txSz == TX_4X16) return AV1W_SCAN(Mcol_Scan_4x16);
    return AV1W_SCAN(Mcol_Scan_16x4);
  }
  std::vector<int> get_default_scan(int txSz) {
    using namespace velmo;
    if (txSz == TX_4X4) return AV1W_SCAN(Default_Scan_4x4);
    if (txSz == TX_4X8) return AV1W_SCAN(Default_Scan_4x8);
    if (txSz == TX_8X4) return AV1W_SCAN(Default_Scan_8x4);
    if (txSz == TX_8X8) return AV1W_SCAN(Default_Scan_8x8);
    if (txSz == TX_8X16) return AV1W_SCAN(Default_Scan_8x16);
    if (txSz == TX_16X8) return AV1W_SCAN(Default_Scan_16x8);
    if (txSz == TX_16X16) return AV1W_SCAN(Default_Scan_16x16);
    if (txSz == TX_16X32) return AV1W_SCAN(Default_Scan_16x32);
    if (txSz == TX_32X16) return AV1W_SCAN(Default_Scan_32x16);
    if (txSz == TX_4X16) return AV1W_SCAN(Default_Scan_4x16);
    if (txSz == TX_16X4) return AV1W_SCAN(Default_Scan_16x4);
    if (txSz == TX_8X32) return AV1W_SCAN(Default_Scan_8x32);
    if (txSz == TX_32X8) return AV1W_SCAN(Default_Scan_32x8);
    return AV1W_SCAN(Default_Scan_32x32);
  }
  std::vector<int> get_scan(int txSz) {
    using namespace velmo;
    if (txSz == TX_16X64) return AV1W_SCAN(Default_Scan_16x32);
    if (txSz == TX_64X16) return AV1W_SCAN(Default_Scan_32x16);
    if (t::Tx_Size_Sqr_Up[txSz] == TX_64X64) return AV1W_SCAN(Default_Scan_32x32);
    if (planeTxType == IDTX) return get_default_scan(txSz);
    const bool preferRow = planeTxType == V_DCT || planeTxType == V_ADST || planeTxType == V_FLIPADST;
    const bool preferCol = planeTxType == H_DCT || planeTxType == H_ADST || planeTxType == H_FLIPADST;
    if (preferRow) return get_mrow_scan(txSz);
    if (preferCol) return get_mcol_scan(txSz);
    return get_default_scan(txSz);
  }
#undef AV1W_SCAN

  static int get_tx_class(int txType) {
    using namespace velmo;
    if (txType == V_DCT || txType == V_ADST || txType == V_FLIPADST) return 2;  // TX_CLASS_VERT
    if (txType == H_DCT || txType == H_ADST || txType == H_FLIPADST) return 1;  // TX_CLASS_HORIZ
    return 0;                                                                    // TX_CLASS_2D
  }

  int all_zero_ctx(int plane, int txSz, int x4, int y4, int w4, int h4) {
    int maxX4 = m->MiCols, maxY4 = m->MiRows;
    if (plane > 0) {
      maxX4 = maxX4 >> m->seq.subsampling_x;
      maxY4 = maxY4 >> m->seq.subsampling_y;
    }
    const int w = t::Tx_Width[txSz], h = t::Tx_Height[txSz];
    const int bsize = get_plane_residual_size(m->block.MiSize, plane);
    const int bw = 4 * t::Num_4x4_Blocks_Wide[bsize], bh = 4 * t::Num_4x4_Blocks_High[bsize];
    int ctx;
    if (plane == 0) {
      int top = 0, left = 0;
      for (int k = 0; k < w4; k++)
        if (x4 + k < maxX4) top = top > m->AboveLevelContext[plane][x4 + k] ? top : m->AboveLevelContext[plane][x4 + k];
      for (int k = 0; k < h4; k++)
        if (y4 + k < maxY4) left = left > m->LeftLevelContext[plane][y4 + k] ? left : m->LeftLevelContext[plane][y4 + k];
      top = top < 255 ? top : 255;
      left = left < 255 ? left : 255;
      const int mx = top > left ? top : left, mn = top < left ? top : left;
      if (bw == w && bh == h) ctx = 0;
      else if (top == 0 && left == 0) ctx = 1;
      else if (top == 0 || left == 0) ctx = 2 + (mx > 3);
      else if (mx <= 3) ctx = 4;
      else if (mn <= 3) ctx = 5;
      else ctx = 6;
    } else {
      int above = 0, left = 0;
      for (int i = 0; i < w4; i++)
        if (x4 + i < maxX4) above |= m->AboveLevelContext[plane][x4 + i] | m->AboveDcContext[plane][x4 + i];
      for (int i = 0; i < h4; i++)
        if (y4 + i < maxY4) left |= m->LeftLevelContext[plane][y4 + i] | m->LeftDcContext[plane][y4 + i];
      ctx = (above != 0) + (left != 0);
      ctx += 7;
      if (bw * bh > w * h) ctx += 3;
    }
    return ctx;
  }

  // get_coeff_base_ctx; for isEob the result is the coeff_base_eob context
  // (the standard's value less SIG_COEF_CONTEXTS - SIG_COEF_CONTEXTS_EOB).
  int get_coeff_base_ctx(int txSz, int pos, int c, int isEob) {
    const int adjTxSz = t::Adjusted_Tx_Size[txSz];
    const int bwl = t::Tx_Width_Log2[adjTxSz];
    const int width = 1 << bwl;
    const int height = t::Tx_Height[adjTxSz];
    const int txType = planeTxType;
    if (isEob) {
      if (c == 0) return 0;
      if (c <= (height << bwl) / 8) return 1;
      if (c <= (height << bwl) / 4) return 2;
      return 3;
    }
    const int txClass = get_tx_class(txType);
    const int row = pos >> bwl;
    const int col = pos - (row << bwl);
    int mag = 0;
    for (int idx = 0; idx < 5; idx++) {
      const int refRow = row + t::Sig_Ref_Diff_Offset[txClass][idx][0];
      const int refCol = col + t::Sig_Ref_Diff_Offset[txClass][idx][1];
      if (refRow >= 0 && refCol >= 0 && refRow < height && refCol < width) {
        const int a = Quant[(refRow << bwl) + refCol] < 0 ? -Quant[(refRow << bwl) + refCol] : Quant[(refRow << bwl) + refCol];
        mag += a < 3 ? a : 3;
      }
    }
    int ctx = (mag + 1) >> 1;
    ctx = ctx < 4 ? ctx : 4;
    if (txClass == 0) {
      if (row == 0 && col == 0) return 0;
      return ctx + t::Coeff_Base_Ctx_Offset[txSz][row < 4 ? row : 4][col < 4 ? col : 4];
    }
    const int idx = txClass == 2 ? row : col;
    return ctx + t::Coeff_Base_Pos_Ctx_Offset[idx < 2 ? idx : 2];
  }

  int coeff_br_ctx(int txSz, int pos) {
    const int adjTxSz = t::Adjusted_Tx_Size[txSz];
    const int bwl = t::Tx_Width_Log2[adjTxSz];
    const int txw = t::Tx_Width[adjTxSz];
    const int txh = t::Tx_Height[adjTxSz];
    const int row = pos >> bwl;
    const int col = pos - (row << bwl);
    int mag = 0;
    const int txClass = get_tx_class(planeTxType);
    for (int idx = 0; idx < 3; idx++) {
      const int refRow = row + t::Mag_Ref_Offset_With_Tx_Class[txClass][idx][0];
      const int refCol = col + t::Mag_Ref_Offset_With_Tx_Class[txClass][idx][1];
      if (refRow >= 0 && refCol >= 0 && refRow < txh && refCol < (1 << bwl)) {
        const int q = Quant[refRow * txw + refCol];
        mag += q < 15 ? q : 15;
      }
    }
    mag = (mag + 1) >> 1;
    mag = mag < 6 ? mag : 6;
    if (pos == 0) return mag;
    if (txClass == 0) return (row < 2 && col < 2) ? mag + 7 : mag + 14;
    if (txClass == 1) return col == 0 ? mag + 7 : mag + 14;
    return row == 0 ? mag + 7 : mag + 14;
  }

  int dc_sign_ctx(int plane, int x4, int y4, int w4, int h4) {
    int maxX4 = m->MiCols, maxY4 = m->MiRows;
    if (plane > 0) {
      maxX4 = maxX4 >> m->seq.subsampling_x;
      maxY4 = maxY4 >> m->seq.subsampling_y;
    }
    int dcSign = 0;
    for (int k = 0; k < w4; k++) {
      if (x4 + k < maxX4) {
        const int sign = m->AboveDcContext[plane][x4 + k];
        if (sign == 1) dcSign--;
        else if (sign == 2) dcSign++;
      }
    }
    for (int k = 0; k < h4; k++) {
      if (y4 + k < maxY4) {
        const int sign = m->LeftDcContext[plane][y4 + k];
        if (sign == 1) dcSign--;
        else if (sign == 2) dcSign++;
      }
    }
    return dcSign < 0 ? 1 : dcSign > 0 ? 2 : 0;
  }

  int get_qindex_ignore_delta() {
    const int seg = m->block.segment_id;
    if (m->segmentation_enabled && m->FeatureEnabled[seg][0]) {
      const int q = m->base_q_idx + m->FeatureData[seg][0];
      return q < 0 ? 0 : q > 255 ? 255 : q;
    }
    return m->base_q_idx;
  }

  // transform_type, coding wantType (which must be in the block's set when
  // a type is coded at all).
  void transform_type(int x4, int y4, int txSz, int wantType) {
    const int set = get_tx_set(txSz);
    int TxType;
    if (set > 0 && (m->segmentation_enabled ? get_qindex_ignore_delta() : m->base_q_idx) > 0) {
      const int sqr = t::Tx_Size_Sqr[txSz];
      auto find = [&](const int16_t* inv, int n) {
        for (int i = 0; i < n; ++i)
          if (inv[i] == wantType) return i;
        return 0;
      };
      if (m->block.is_inter) {
        if (set == 1) {
          const int sym = find(t::Tx_Type_Inter_Inv_Set1, 16);
          w.Symbol(sym, cdf.InterTxTypeSet1Cdf[sqr], 16);
          TxType = t::Tx_Type_Inter_Inv_Set1[sym];
        } else if (set == 2) {
          const int sym = find(t::Tx_Type_Inter_Inv_Set2, 12);
          w.Symbol(sym, cdf.InterTxTypeSet2Cdf, 12);
          TxType = t::Tx_Type_Inter_Inv_Set2[sym];
        } else {
          const int sym = find(t::Tx_Type_Inter_Inv_Set3, 2);
          w.Symbol(sym, cdf.InterTxTypeSet3Cdf[sqr], 2);
          TxType = t::Tx_Type_Inter_Inv_Set3[sym];
        }
      } else {
        const int intraDir = m->block.use_filter_intra
                                 ? t::Filter_Intra_Mode_To_Intra_Dir[m->block.filter_intra_mode]
                                 : m->block.YMode;
        if (set == 1) {
          const int sym = find(t::Tx_Type_Intra_Inv_Set1, 7);
          w.Symbol(sym, cdf.IntraTxTypeSet1Cdf[sqr][intraDir], 7);
          TxType = t::Tx_Type_Intra_Inv_Set1[sym];
        } else {
          const int sym = find(t::Tx_Type_Intra_Inv_Set2, 5);
          w.Symbol(sym, cdf.IntraTxTypeSet2Cdf[sqr][intraDir], 5);
          TxType = t::Tx_Type_Intra_Inv_Set2[sym];
        }
      }
    } else {
      TxType = velmo::DCT_DCT;
    }
    for (int i = 0; i < (t::Tx_Width[txSz] >> 2); i++)
      for (int j = 0; j < (t::Tx_Height[txSz] >> 2); j++) TxTypes(y4 + j, x4 + i) = uint8_t(TxType);
  }

  void golomb(uint32_t x) {
    if (forcedGolombZeros >= 0) {
      for (int i = 0; i < forcedGolombZeros; ++i) w.Bool(0);
      const int length = forcedGolombZeros < 20 ? forcedGolombZeros + 1 : 21;
      if (forcedGolombZeros < 20) w.Bool(1);
      for (int i = length - 2; i >= 0; --i) w.Bool(int((golombData >> i) & 1));
      forcedGolombZeros = -1;
      return;
    }
    const int length = FloorLog2(x) + 1;
    for (int i = 0; i < length - 1; ++i) w.Bool(0);
    w.Bool(1);
    for (int i = length - 2; i >= 0; --i) w.Bool(int((x >> i) & 1));
  }

  // coeffs(plane, startX, startY, txSz) coding levels[c] at scan index c
  // (zeros past the vector); returns eob and fills expectQuant.
  int coeffs(int plane, int startX, int startY, int txSz, const std::vector<int32_t>& levels, int wantType) {
    using namespace velmo;
    const int x4 = startX >> 2, y4 = startY >> 2;
    const int w4 = t::Tx_Width[txSz] >> 2, h4 = t::Tx_Height[txSz] >> 2;
    const int txSzCtx = (t::Tx_Size_Sqr[txSz] + t::Tx_Size_Sqr_Up[txSz] + 1) >> 1;
    const int ptype = plane > 0;
    const int segEob = (txSz == TX_16X64 || txSz == TX_64X16) ? 512
                       : t::Tx_Width[txSz] * t::Tx_Height[txSz] < 1024 ? t::Tx_Width[txSz] * t::Tx_Height[txSz]
                                                                        : 1024;
    for (int c = 0; c < 1024; c++) Quant[c] = 0, expectQuant[c] = 0;
    int eob = 0;
    for (int c = 0; c < int(levels.size()) && c < segEob; ++c)
      if (levels[size_t(c)] != 0) eob = c + 1;
    int culLevel = 0, dcCategory = 0;
    const int all_zero = eob == 0;
    w.Symbol(all_zero, cdf.TxbSkipCdf[txSzCtx][all_zero_ctx(plane, txSz, x4, y4, w4, h4)], 2);
    if (all_zero) {
      if (plane == 0)
        for (int i = 0; i < w4; i++)
          for (int j = 0; j < h4; j++) TxTypes(y4 + j, x4 + i) = DCT_DCT;
    } else {
      if (plane == 0) transform_type(x4, y4, txSz, wantType);
      planeTxType = compute_tx_type(plane, txSz, x4, y4);
      const std::vector<int> scan = get_scan(txSz);
      const int eobMultisize = (t::Tx_Width_Log2[txSz] < 5 ? t::Tx_Width_Log2[txSz] : 5) +
                               (t::Tx_Height_Log2[txSz] < 5 ? t::Tx_Height_Log2[txSz] : 5) - 4;
      const int eobPt = eob <= 2 ? eob : FloorLog2(uint32_t(eob - 1)) + 2;
      const int ctx = get_tx_class(planeTxType) == 0 ? 0 : 1;
      switch (eobMultisize) {
        case 0: w.Symbol(eobPt - 1, cdf.EobPt16Cdf[ptype][ctx], 5); break;
        case 1: w.Symbol(eobPt - 1, cdf.EobPt32Cdf[ptype][ctx], 6); break;
        case 2: w.Symbol(eobPt - 1, cdf.EobPt64Cdf[ptype][ctx], 7); break;
        case 3: w.Symbol(eobPt - 1, cdf.EobPt128Cdf[ptype][ctx], 8); break;
        case 4: w.Symbol(eobPt - 1, cdf.EobPt256Cdf[ptype][ctx], 9); break;
        case 5: w.Symbol(eobPt - 1, cdf.EobPt512Cdf[ptype], 10); break;
        default: w.Symbol(eobPt - 1, cdf.EobPt1024Cdf[ptype], 11); break;
      }
      const int eobBase = eobPt < 2 ? eobPt : (1 << (eobPt - 2)) + 1;
      const int rest = eob - eobBase;
      int eobShift = eobPt - 3 > -1 ? eobPt - 3 : -1;
      if (eobShift >= 0) {
        w.Symbol((rest >> eobShift) & 1, cdf.EobExtraCdf[txSzCtx][ptype][eobPt - 3], 2);
        for (int i = 1; i < (eobPt - 2 > 0 ? eobPt - 2 : 0); i++) {
          eobShift = (eobPt - 2 > 0 ? eobPt - 2 : 0) - 1 - i;
          w.Bool((rest >> eobShift) & 1);
        }
      }
      for (int c = eob - 1; c >= 0; c--) {
        const int pos = scan[size_t(c)];
        const int32_t v = levels[size_t(c)];
        const uint32_t mag = uint32_t(v < 0 ? -int64_t(v) : v);
        int level;
        if (c == eob - 1) {
          const int sym = (mag < 3 ? int(mag) : 3) - 1;
          w.Symbol(sym, cdf.CoeffBaseEobCdf[txSzCtx][ptype][get_coeff_base_ctx(txSz, pos, c, 1)], 3);
          level = sym + 1;
        } else {
          const int sym = mag < 3 ? int(mag) : 3;
          w.Symbol(sym, cdf.CoeffBaseCdf[txSzCtx][ptype][get_coeff_base_ctx(txSz, pos, c, 0)], 4);
          level = sym;
        }
        if (level > 2) {
          const int brCtx = coeff_br_ctx(txSz, pos);
          uint32_t left = mag - 3;
          for (int idx = 0; idx < 12 / 3; idx++) {
            const int br = left < 3 ? int(left) : 3;
            w.Symbol(br, cdf.CoeffBrCdf[txSzCtx < 3 ? txSzCtx : 3][ptype][brCtx], 4);
            level += br;
            left -= uint32_t(br);
            if (br < 3) break;
          }
        }
        Quant[pos] = level;
      }
      int64_t sum = 0;
      for (int c = 0; c < eob; c++) {
        const int pos = scan[size_t(c)];
        const int32_t v = levels[size_t(c)];
        int sign = 0;
        if (Quant[pos] != 0) {
          sign = v < 0;
          if (c == 0) {
            w.Symbol(sign, cdf.DcSignCdf[ptype][dc_sign_ctx(plane, x4, y4, w4, h4)], 2);
          } else {
            w.Bool(sign);
          }
        }
        int64_t level = Quant[pos];
        if (Quant[pos] > 14) {
          const uint32_t mag = uint32_t(v < 0 ? -int64_t(v) : v);
          if (forcedGolombZeros >= 0) {
            const int length = forcedGolombZeros < 20 ? forcedGolombZeros + 1 : 21;
            level = int64_t((uint64_t(1) << (length - 1)) | (golombData & ((uint64_t(1) << (length - 1)) - 1))) + 14;
          } else {
            level = mag;
          }
          golomb(uint32_t(level - 14));
        }
        if (pos == 0 && level > 0) dcCategory = sign ? 1 : 2;
        level &= 0xFFFFF;
        sum += level;
        expectQuant[pos] = int32_t(sign ? -level : level);
      }
      culLevel = sum < 63 ? int(sum) : 63;
    }
    for (int i = 0; i < w4; i++) {
      m->AboveLevelContext[plane][x4 + i] = uint8_t(culLevel);
      m->AboveDcContext[plane][x4 + i] = uint8_t(dcCategory);
    }
    for (int i = 0; i < h4; i++) {
      m->LeftLevelContext[plane][y4 + i] = uint8_t(culLevel);
      m->LeftDcContext[plane][y4 + i] = uint8_t(dcCategory);
    }
    return eob;
  }
};

}  // namespace av1_coeff_writer
