// The frame driver of the AV1 still-image encoder: quality mapping, colour
// conversion into padded source planes, the sequence and frame headers
// written bit by bit, the tile layout, the per-tile loop and the OBU
// packaging. Blocks are coded by VAv1EncBlock.cpp on the decoder's own codec
// state, so every sample later blocks predict from is the one a decoder
// rebuilds before its in-loop filters.
#include "VAv1Encoder.h"
#include "VAv1Cdf.h"
#include "VAv1Decoder.h"
#include "VAv1Dequant.h"
#include "VAv1EncBlock.h"
#include "VAv1FrameHeader.h"
#include "VAv1RangeEncoder.h"
#include "VAv1SequenceHeader.h"
#include "VAv1State.h"
#include "VAv1TileGroup.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr int32_t kMaxSide = 65536;
constexpr uint8_t kObuSequenceHeader = 0x0A;  // OBU_SEQUENCE_HEADER, obu_has_size_field
constexpr uint8_t kObuFrame = 0x32;           // OBU_FRAME, obu_has_size_field
constexpr int32_t kSbSize4 = 16;              // 64x64 superblocks, in 4x4 units
constexpr int32_t kMaxTileWidthSb = 64;       // MAX_TILE_WIDTH 4096 / 64
constexpr int32_t kMaxTileAreaSb = 2304;      // MAX_TILE_AREA 4096 x 2304 / 64^2

#ifdef VELMO_TEST_HOOKS
constinit Av1Picture* gReconSink = nullptr;
constinit Av1Picture* gSourceSink = nullptr;
#endif

// Most-significant-bit-first writer of header syntax (AV1 spec 4.10.2 f(n)
// turned round) over a VByteWriter; whole bytes go out as they fill.
class HeaderBitWriter {
 public:
  explicit HeaderBitWriter(VByteWriter* out) : m_out(out) {}
  void Put(uint32_t value, int32_t bits) {
    for (int32_t i = bits - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  void Bit(uint32_t bit) {
    m_acc = uint8_t((m_acc << 1) | (bit & 1));
    if (++m_count == 8) {
      m_out->PutByte(m_acc);
      m_acc = 0;
      m_count = 0;
    }
  }
  // trailing_bits(): a 1, then zeros to the byte boundary.
  void Trailing() {
    Bit(1);
    ByteAlign();
  }
  // byte_alignment(): zeros to the byte boundary.
  void ByteAlign() {
    while (m_count) Bit(0);
  }

 private:
  VByteWriter* m_out;
  uint8_t m_acc = 0;
  int32_t m_count = 0;
};

int32_t FloorLog2(uint32_t v) {
  int32_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

// The smallest k with blkSize << k >= target (tile_log2).
int32_t TileLog2(int32_t blkSize, int32_t target) {
  int32_t k = 0;
  while ((int64_t(blkSize) << k) < target) ++k;
  return k;
}

// Everything the quality decides. Colour: profile 1 4:4:4 from q 90 up
// (identity matrix and lossless at 100), profile 0 4:2:0 below; alpha: one
// monochrome plane in profile 0.
struct EncSettings {
  bool alpha;
  bool lossless;
  int32_t profile;
  int32_t ssx, ssy;
  int32_t matrix;  // matrix_coefficients: 0 identity, 6 BT.601
  int32_t baseQIdx;
  int32_t planes;
};

// base_q_idx of a clamped quality: 0 at 100, else 400 - 4q from 85 up and
// two straight lines below that meet it, clamped to 4..236 (232 at q 1, 150
// at q 50, 62 at q 84, 60 at q 85, 4 at q 99).
int32_t BaseQIdx(int32_t q) {
  if (q >= 100) return 0;
  int32_t v;
  if (q >= 85)
    v = 400 - 4 * q;
  else if (q >= 50)
    v = 60 + (7650 - 90 * q) / 35;
  else
    v = 150 + (4100 - 82 * q) / 49;
  return v < 4 ? 4 : (v > 236 ? 236 : v);
}

EncSettings Settings(bool alpha, int32_t quality) {
  const int32_t q = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
  EncSettings e;
  e.alpha = alpha;
  e.lossless = q == 100;
  e.baseQIdx = BaseQIdx(q);
  if (alpha) {
    e.profile = 0;
    e.ssx = e.ssy = 1;
    e.matrix = 2;
    e.planes = 1;
  } else {
    const bool full = q >= 90;
    e.profile = full ? 1 : 0;
    e.ssx = e.ssy = full ? 0 : 1;
    e.matrix = q == 100 ? 0 : 6;
    e.planes = 3;
  }
  return e;
}

bool SizeAllowed(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  return uint64_t(width) * uint64_t(height) <= kAv1MaxPixels;
}

// The pixels the encoder reads: byte 0 of a pixel at stride x row +
// bytesPerPixel x column (RGBA for colour, the alpha byte for alpha).
struct PixelSource {
  const uint8_t* base;
  int32_t stride;
  int32_t bytesPerPixel;
  int32_t width, height;
};

// BT.601 full range in 8-bit integers; the chroma terms shift arithmetically
// and only the top can overflow (pure blue gives Cb 256), so 127 after the
// shift is the one clamp.
inline int32_t LumaOf(const uint8_t* p) { return (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8; }
inline int32_t CbOf(const uint8_t* p) {
  const int32_t v = (128 * p[2] - 85 * p[1] - 43 * p[0] + 128) >> 8;
  return v > 127 ? 255 : v + 128;
}
inline int32_t CrOf(const uint8_t* p) {
  const int32_t v = (128 * p[0] - 107 * p[1] - 21 * p[2] + 128) >> 8;
  return v > 127 ? 255 : v + 128;
}

// Eight RGBA pixels at a time: one 32-bit lane per pixel, R in its low
// byte. The lanes compute the formulas above exactly.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef int32_t Px8 __attribute__((vector_size(32)));
typedef uint16_t Out8 __attribute__((vector_size(16)));

struct Rgb8 {
  Px8 r, g, b;
};
inline Rgb8 LoadRgb8(const uint8_t* q) {
  Px8 v;
  __builtin_memcpy(&v, q, sizeof(v));
  return Rgb8{v & 255, (v >> 8) & 255, (v >> 16) & 255};
}
inline Px8 Luma8(const Rgb8& c) { return (77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8; }
inline Px8 Cb8(const Rgb8& c) {
  const Px8 v = (128 * c.b - 85 * c.g - 43 * c.r + 128) >> 8;
  return v > 127 ? Px8{} + 255 : v + 128;
}
inline Px8 Cr8(const Rgb8& c) {
  const Px8 v = (128 * c.r - 107 * c.g - 21 * c.b + 128) >> 8;
  return v > 127 ? Px8{} + 255 : v + 128;
}
inline void Store8(uint16_t* out, Px8 v) {
  const Out8 o = __builtin_convertvector(v, Out8);
  __builtin_memcpy(out, &o, sizeof(o));
}

// One image row of the full-size planes: luma (4:2:0), or all three planes
// (4:4:4 YCbCr, or the lossless G, B, R). Eight pixels at a time, the rest
// one by one.
inline void FillRow(const uint8_t* row, int32_t w, bool lossless, bool subsampled, uint16_t* const out[3]) {
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const Rgb8 c = LoadRgb8(row + 4 * size_t(x));
    if (lossless) {
      Store8(out[0] + x, c.g);
      Store8(out[1] + x, c.b);
      Store8(out[2] + x, c.r);
    } else {
      Store8(out[0] + x, Luma8(c));
      if (!subsampled) {
        Store8(out[1] + x, Cb8(c));
        Store8(out[2] + x, Cr8(c));
      }
    }
  }
  for (; x < w; ++x) {
    const uint8_t* q = row + 4 * size_t(x);
    if (lossless) {
      out[0][x] = q[1];
      out[1][x] = q[2];
      out[2][x] = q[0];
    } else {
      out[0][x] = uint16_t(LumaOf(q));
      if (!subsampled) {
        out[1][x] = uint16_t(CbOf(q));
        out[2][x] = uint16_t(CrOf(q));
      }
    }
  }
}

// One row of the 4:2:0 chroma planes from image rows r0 and r1: each sample
// the rounded mean of the four pixels' Cb (Cr) values, columns clamped to
// the image. Eight samples (sixteen pixels of each row) at a time while they
// lie inside the image, the rest one by one.
inline void FillChromaRow(const uint8_t* r0, const uint8_t* r1, int32_t w, int32_t cw, uint16_t* cb, uint16_t* cr) {
  int32_t i = 0;
  for (; 2 * i + 16 <= w; i += 8) {
    const Rgb8 a0 = LoadRgb8(r0 + 8 * size_t(i)), a1 = LoadRgb8(r0 + 8 * size_t(i) + 32);
    const Rgb8 b0 = LoadRgb8(r1 + 8 * size_t(i)), b1 = LoadRgb8(r1 + 8 * size_t(i) + 32);
    const Px8 cb0 = Cb8(a0) + Cb8(b0), cb1 = Cb8(a1) + Cb8(b1);
    const Px8 cr0 = Cr8(a0) + Cr8(b0), cr1 = Cr8(a1) + Cr8(b1);
    const Px8 cbEven = __builtin_shufflevector(cb0, cb1, 0, 2, 4, 6, 8, 10, 12, 14);
    const Px8 cbOdd = __builtin_shufflevector(cb0, cb1, 1, 3, 5, 7, 9, 11, 13, 15);
    const Px8 crEven = __builtin_shufflevector(cr0, cr1, 0, 2, 4, 6, 8, 10, 12, 14);
    const Px8 crOdd = __builtin_shufflevector(cr0, cr1, 1, 3, 5, 7, 9, 11, 13, 15);
    Store8(cb + i, (cbEven + cbOdd + 2) >> 2);
    Store8(cr + i, (crEven + crOdd + 2) >> 2);
  }
  for (; i < cw; ++i) {
    const size_t x0 = size_t(2 * i < w ? 2 * i : w - 1) * 4, x1 = size_t(2 * i + 1 < w ? 2 * i + 1 : w - 1) * 4;
    const uint8_t *a = r0 + x0, *b = r0 + x1, *c = r1 + x0, *d = r1 + x1;
    cb[i] = uint16_t((CbOf(a) + CbOf(b) + CbOf(c) + CbOf(d) + 2) >> 2);
    cr[i] = uint16_t((CrOf(a) + CrOf(b) + CrOf(c) + CrOf(d) + 2) >> 2);
  }
}

// Fills rows y0 .. y1 - 1 of the padded luma plane (y1 <= h8, y0 even) and
// the chroma rows that go with them into planes whose first row is row y0
// (y0 >> ssy for chroma). Every read clamps to the image, so the padding
// repeats the last column and row. Built twice, for the baseline processor
// and for AVX2; both give the same samples.
inline void FillPlanesBody(const PixelSource& px, const EncSettings& e, uint16_t* const planes[3], int32_t w8,
                           int32_t y0, int32_t y1) {
  const int32_t w = px.width, h = px.height;
  const int32_t fullPlanes = e.alpha ? 1 : (e.ssx ? 1 : 3);
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* row = px.base + size_t(y < h ? y : h - 1) * size_t(px.stride);
    uint16_t* out[3] = {nullptr, nullptr, nullptr};
    for (int32_t p = 0; p < fullPlanes; ++p) out[p] = planes[p] + size_t(y - y0) * size_t(w8);
    if (e.alpha) {
      for (int32_t x = 0; x < w; ++x) out[0][x] = row[size_t(x) * size_t(px.bytesPerPixel)];
    } else {
      FillRow(row, w, e.lossless, e.ssx != 0, out);
    }
    for (int32_t p = 0; p < fullPlanes; ++p)
      for (int32_t x = w; x < w8; ++x) out[p][x] = out[p][w - 1];
  }
  if (e.alpha || e.lossless || !e.ssx) return;
  // 4:2:0: the rounded mean of the four pixels' offset and clamped Cb (Cr)
  // values, each coordinate clamped to the image.
  const int32_t cw = w8 >> 1;
  for (int32_t j = y0 >> 1; j < (y1 >> 1); ++j) {
    const int32_t r0 = 2 * j < h ? 2 * j : h - 1, r1 = 2 * j + 1 < h ? 2 * j + 1 : h - 1;
    const size_t at = size_t(j - (y0 >> 1)) * size_t(cw);
    FillChromaRow(px.base + size_t(r0) * size_t(px.stride), px.base + size_t(r1) * size_t(px.stride), w, cw,
                  planes[1] + at, planes[2] + at);
  }
}
__attribute__((flatten)) void FillPlanesBase(const PixelSource& px, const EncSettings& e, uint16_t* const planes[3],
                                             int32_t w8, int32_t y0, int32_t y1) {
  FillPlanesBody(px, e, planes, w8, y0, y1);
}
__attribute__((flatten, target("avx2"))) void FillPlanesAvx2(const PixelSource& px, const EncSettings& e,
                                                             uint16_t* const planes[3], int32_t w8, int32_t y0,
                                                             int32_t y1) {
  FillPlanesBody(px, e, planes, w8, y0, y1);
}
void FillPlanes(const PixelSource& px, const EncSettings& e, uint16_t* const planes[3], int32_t w8, int32_t y0,
                int32_t y1) {
  if (Av1EncUseAvx2())
    FillPlanesAvx2(px, e, planes, w8, y0, y1);
  else
    FillPlanesBase(px, e, planes, w8, y0, y1);
}

// The source the block coder reads, converted one superblock row at a time
// into a window of 64 luma rows (and their chroma rows): the rows of a
// superblock row are converted just before it is coded, while they are
// still in the cache, and the whole padded picture is never held.
struct SourceWindow {
  const PixelSource* px;
  const EncSettings* e;
  int32_t w8, h8;
  Av1EncSource src;
  uint16_t* buffers[3];

  // Rows y .. y + 63 of the luma plane (those above h8) and their chroma.
  void Load(int32_t y) {
    const int32_t y1 = y + kSbSize4 * 4 < h8 ? y + kSbSize4 * 4 : h8;
    FillPlanes(*px, *e, buffers, w8, y, y1);
    for (int32_t p = 0; p < e->planes; ++p) src.firstRow[p] = p ? y >> e->ssy : y;
  }
};

// sequence_header_obu() of a reduced still-picture header.
void WriteSequenceHeader(VByteWriter* out, const EncSettings& e, int32_t width, int32_t height) {
  HeaderBitWriter w(out);
  w.Put(uint32_t(e.profile), 3);
  w.Put(1, 1);   // still_picture
  w.Put(1, 1);   // reduced_still_picture_header
  w.Put(31, 5);  // seq_level_idx[0]: no level constraints
  const int32_t widthBits = width > 1 ? FloorLog2(uint32_t(width - 1)) : 0;
  const int32_t heightBits = height > 1 ? FloorLog2(uint32_t(height - 1)) : 0;
  w.Put(uint32_t(widthBits), 4);
  w.Put(uint32_t(heightBits), 4);
  w.Put(uint32_t(width - 1), widthBits + 1);
  w.Put(uint32_t(height - 1), heightBits + 1);
  w.Put(0, 3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
  w.Put(0, 3);  // enable_superres, enable_cdef, enable_restoration
  // color_config()
  w.Put(0, 1);  // high_bitdepth
  if (e.profile == 0) w.Put(e.alpha ? 1 : 0, 1);  // mono_chrome
  w.Put(e.alpha ? 0 : 1, 1);                       // color_description_present_flag
  if (e.alpha) {
    // A monochrome color_config ends with color_range: no chroma sample
    // position and no separate_uv_delta_q follow.
    w.Put(1, 1);
  } else {
    w.Put(1, 8);   // color_primaries: BT.709
    w.Put(13, 8);  // transfer_characteristics: sRGB
    w.Put(uint32_t(e.matrix), 8);
    // The sRGB identity triple implies full range and 4:4:4.
    if (e.matrix != 0) {
      w.Put(1, 1);  // color_range
      if (e.ssx && e.ssy) w.Put(0, 2);  // chroma_sample_position: CSP_UNKNOWN
    }
    w.Put(0, 1);  // separate_uv_delta_q
  }
  w.Put(0, 1);  // film_grain_params_present
  w.Trailing();
}

// The tile layout at its minimum with uniform spacing (tile_info()).
struct TileLayout {
  int32_t colsLog2, rowsLog2;
  int32_t maxLog2Cols, maxLog2Rows;
};

TileLayout ComputeTiles(Av1CodecState* s) {
  const int32_t sbCols = (s->MiCols + 15) >> 4, sbRows = (s->MiRows + 15) >> 4;
  TileLayout t;
  const int32_t minLog2Cols = TileLog2(kMaxTileWidthSb, sbCols);
  t.maxLog2Cols = TileLog2(1, sbCols < kAv1MaxTileCols ? sbCols : kAv1MaxTileCols);
  t.maxLog2Rows = TileLog2(1, sbRows < kAv1MaxTileRows ? sbRows : kAv1MaxTileRows);
  const int32_t areaLog2 = TileLog2(kMaxTileAreaSb, sbCols * sbRows);
  const int32_t minLog2Tiles = minLog2Cols > areaLog2 ? minLog2Cols : areaLog2;
  t.colsLog2 = minLog2Cols;
  t.rowsLog2 = minLog2Tiles - minLog2Cols > 0 ? minLog2Tiles - minLog2Cols : 0;
  const int32_t tileWidthSb = (sbCols + (1 << t.colsLog2) - 1) >> t.colsLog2;
  const int32_t tileHeightSb = (sbRows + (1 << t.rowsLog2) - 1) >> t.rowsLog2;
  int32_t cols = 0, rows = 0;
  for (int32_t sb = 0; sb < sbCols; sb += tileWidthSb) s->MiColStarts[cols++] = sb << 4;
  for (int32_t sb = 0; sb < sbRows; sb += tileHeightSb) s->MiRowStarts[rows++] = sb << 4;
  s->MiColStarts[cols] = s->MiCols;
  s->MiRowStarts[rows] = s->MiRows;
  s->TileCols = cols;
  s->TileRows = rows;
  s->TileColsLog2 = t.colsLog2;
  s->TileRowsLog2 = t.rowsLog2;
  const bool several = t.colsLog2 + t.rowsLog2 > 0;
  s->context_update_tile_id = 0;
  s->TileSizeBytes = several ? 4 : 0;
  return t;
}

// The frame header record, with the values WriteFrameHeader puts in the
// stream and those a reduced still-picture key frame infers.
TileLayout FillFrameHeader(Av1CodecState* s, const EncSettings& e, int32_t width, int32_t height) {
  s->show_existing_frame = 0;
  s->frame_type = 0;  // KEY_FRAME
  s->FrameIsIntra = 1;
  s->show_frame = 1;
  s->showable_frame = 0;
  s->error_resilient_mode = 1;
  s->disable_cdf_update = 0;
  s->disable_frame_end_update_cdf = 1;
  s->allow_screen_content_tools = 0;
  s->force_integer_mv = 1;
  s->allow_intrabc = 0;
  s->primary_ref_frame = kAv1PrimaryRefNone;
  s->refresh_frame_flags = 255;
  s->SkipModeFrame[0] = s->SkipModeFrame[1] = -1;
  s->FrameWidth = s->UpscaledWidth = s->RenderWidth = width;
  s->FrameHeight = s->RenderHeight = height;
  s->use_superres = 0;
  s->SuperresDenom = 8;
  s->MiCols = 2 * ((width + 7) >> 3);
  s->MiRows = 2 * ((height + 7) >> 3);
  const TileLayout tiles = ComputeTiles(s);
  s->base_q_idx = e.baseQIdx;
  s->DeltaQYDc = s->DeltaQUDc = s->DeltaQUAc = s->DeltaQVDc = s->DeltaQVAc = 0;
  s->using_qmatrix = 0;
  s->segmentation_enabled = 0;
  s->delta_q_present = 0;
  s->delta_lf_present = 0;
  for (int32_t i = 0; i < 8; ++i) s->LosslessArray[i] = e.lossless;
  s->CodedLossless = s->AllLossless = e.lossless;
  static const int32_t kRefDeltas[8] = {1, 0, 0, 0, -1, 0, -1, -1};
  for (int32_t i = 0; i < 8; ++i) s->loop_filter_ref_deltas[i] = kRefDeltas[i];
  const int32_t level = e.lossless ? 0 : e.baseQIdx >> 3;
  const int32_t chromaLevel = (e.planes > 1 && level > 0) ? (level > 2 ? level - 2 : 0) : 0;
  s->loop_filter_level[0] = s->loop_filter_level[1] = level;
  s->loop_filter_level[2] = s->loop_filter_level[3] = chromaLevel;
  s->loop_filter_sharpness = 0;
  s->loop_filter_delta_enabled = 0;
  s->CdefDamping = 3;
  s->cdef_bits = 0;
  s->UsesLr = 0;
  s->TxMode = e.lossless ? ONLY_4X4 : TX_MODE_LARGEST;
  s->reduced_tx_set = 1;
  Av1ResetGlobalMotion(s);
  return tiles;
}

// uncompressed_header() of the frame, then byte_alignment().
void WriteFrameHeader(VByteWriter* out, const Av1CodecState* s, const EncSettings& e, const TileLayout& t) {
  HeaderBitWriter w(out);
  w.Put(0, 1);  // disable_cdf_update
  w.Put(0, 1);  // allow_screen_content_tools
  w.Put(0, 1);  // render_and_frame_size_different
  // tile_info()
  w.Put(1, 1);  // uniform_tile_spacing_flag
  if (t.colsLog2 < t.maxLog2Cols) w.Put(0, 1);  // increment_tile_cols_log2
  if (t.rowsLog2 < t.maxLog2Rows) w.Put(0, 1);  // increment_tile_rows_log2
  if (t.colsLog2 + t.rowsLog2 > 0) {
    w.Put(0, t.colsLog2 + t.rowsLog2);  // context_update_tile_id
    w.Put(3, 2);                          // tile_size_bytes_minus_1: four-byte sizes
  }
  // quantization_params()
  w.Put(uint32_t(e.baseQIdx), 8);
  w.Put(0, 1);  // delta_coded: DeltaQYDc
  if (e.planes > 1) w.Put(0, 2);  // delta_coded: DeltaQUDc, DeltaQUAc
  w.Put(0, 1);  // using_qmatrix
  w.Put(0, 1);  // segmentation_enabled
  if (e.baseQIdx > 0) w.Put(0, 1);  // delta_q_present
  // loop_filter_params(), absent when coded lossless
  if (!e.lossless) {
    w.Put(uint32_t(s->loop_filter_level[0]), 6);
    w.Put(uint32_t(s->loop_filter_level[1]), 6);
    if (e.planes > 1 && (s->loop_filter_level[0] || s->loop_filter_level[1])) {
      w.Put(uint32_t(s->loop_filter_level[2]), 6);
      w.Put(uint32_t(s->loop_filter_level[3]), 6);
    }
    w.Put(0, 3);  // loop_filter_sharpness
    w.Put(0, 1);  // loop_filter_delta_enabled
    w.Put(0, 1);  // tx_mode_select: TX_MODE_LARGEST
  }
  w.Put(1, 1);  // reduced_tx_set
  w.ByteAlign();
}

// Codes one tile of the frame into out: its bounds, fresh CDFs from the
// frame's defaults, cleared contexts, every superblock.
bool EncodeTile(Av1CodecState* s, SourceWindow* window, int32_t tileRow, int32_t tileCol, int32_t dcQ,
                int32_t acQ, VBytes* out) {
  Av1BeginTile(s, tileRow, tileCol);
  Av1RangeEncoder enc;
  Av1RangeEncoderInit(&enc);
  Av1ClearAboveContext(s);
  for (int32_t r = s->MiRowStart; r < s->MiRowEnd; r += kSbSize4) {
    Av1ClearLeftContext(s);
    window->Load(r * 4);
    for (int32_t c = s->MiColStart; c < s->MiColEnd; c += kSbSize4) {
      Av1ClearBlockDecodedFlags(s, r, c, kSbSize4);
      Av1EncodePartition(s, &enc, window->src, r, c, BLOCK_64X64, dcQ, acQ);
    }
  }
  const bool ok = Av1RangeEncoderFinish(&enc, out);
  Av1RangeEncoderFree(&enc);
  return ok;
}

// Appends the tile group: the start/end flag when there are several tiles,
// then every tile, each but the last behind its 4-byte little-endian
// tile_size_minus_1.
bool WriteTileGroup(VByteWriter* out, Av1CodecState* s, SourceWindow* window, int32_t dcQ, int32_t acQ) {
  const int32_t tiles = s->TileCols * s->TileRows;
  if (tiles > 1) out->PutByte(0);  // tile_start_and_end_present_flag 0, byte_alignment()
  for (int32_t t = 0; t < tiles; ++t) {
    VBytes bytes;
    if (!EncodeTile(s, window, t / s->TileCols, t % s->TileCols, dcQ, acQ, &bytes)) return false;
    if (bytes.Size() == 0) return false;
    if (t < tiles - 1) out->PutU32Le(bytes.Size() - 1);
    out->PutBytes(bytes);
  }
  return !out->HasError();
}

void PutObu(VByteWriter* out, uint8_t header, const VBytes& payload) {
  uint8_t leb[10];
  const int32_t n = Leb128Write(payload.Size(), leb, int32_t(sizeof(leb)));
  out->PutByte(header);
  out->Put(leb, uint32_t(n));
  out->PutBytes(payload);
}

#ifdef VELMO_TEST_HOOKS
// Copies planes of the frame's geometry (the state's frame buffers or the
// source planes) into a sink in Av1Decode's layout.
void KeepPlanes(Av1Picture* pic, const Av1CodecState* s, const uint16_t* const planeData[3],
                const int32_t strides[3]) {
  if (!pic) return;
  pic->width = pic->renderWidth = uint32_t(s->UpscaledWidth);
  pic->height = pic->renderHeight = uint32_t(s->FrameHeight);
  pic->bitDepth = s->seq.BitDepth;
  pic->monochrome = s->seq.mono_chrome;
  pic->subsamplingX = s->seq.mono_chrome ? 0 : s->seq.subsampling_x;
  pic->subsamplingY = s->seq.mono_chrome ? 0 : s->seq.subsampling_y;
  pic->chromaSamplePosition = s->seq.chroma_sample_position;
  pic->colorPrimaries = s->seq.color_primaries;
  pic->transferCharacteristics = s->seq.transfer_characteristics;
  pic->matrixCoefficients = s->seq.matrix_coefficients;
  pic->fullRange = s->seq.color_range;
  const int32_t planes = s->seq.NumPlanes == 1 ? 1 : 3;
  for (int32_t p = 0; p < 3; ++p) {
    if (p >= planes) {
      pic->planeWidth[p] = pic->planeHeight[p] = pic->planeStride[p] = 0;
      pic->planes[p] = VBytes();
      continue;
    }
    const int32_t ssx = p ? s->seq.subsampling_x : 0, ssy = p ? s->seq.subsampling_y : 0;
    const int32_t w = (s->UpscaledWidth + ssx) >> ssx, h = (s->FrameHeight + ssy) >> ssy;
    VBytes plane(uint32_t(uint64_t(w) * uint64_t(h) * 2), false);
    if (plane.Size() != uint64_t(w) * uint64_t(h) * 2) continue;
    for (int32_t y = 0; y < h; ++y)
      velmo::memcpy(plane.Data() + size_t(y) * size_t(w) * 2, planeData[p] + size_t(y) * size_t(strides[p]),
                    size_t(w) * 2);
    pic->planeWidth[p] = pic->planeStride[p] = w;
    pic->planeHeight[p] = h;
    pic->planes[p].Swap(plane);
  }
}
#endif

// Everything one encode allocates, released on every return path.
struct EncodeWork {
  uint16_t* planes[3] = {nullptr, nullptr, nullptr};
  Av1CodecState* state = nullptr;
  ~EncodeWork() {
    for (uint16_t* p : planes) Av1ReturnBlock(p);
    Av1DeleteState(state);
  }
};

bool EncodeFrame(const PixelSource& px, bool alpha, int32_t quality, VBytes* obus, VBytes* configObus) {
  if (!px.base || !obus || !SizeAllowed(px.width, px.height)) return false;
  const EncSettings e = Settings(alpha, quality);
  const int32_t w8 = (px.width + 7) & ~7, h8 = (px.height + 7) & ~7;

  EncodeWork work;
  SourceWindow window = {&px, &e, w8, h8, {}, {nullptr, nullptr, nullptr}};
  const int32_t windowRows = h8 < kSbSize4 * 4 ? h8 : kSbSize4 * 4;
  for (int32_t p = 0; p < e.planes; ++p) {
    const int32_t ssx = p ? e.ssx : 0, ssy = p ? e.ssy : 0;
    const int32_t pw = w8 >> ssx, ph = windowRows >> ssy;
    // Not zeroed: FillPlanes writes every sample, padding included.
    work.planes[p] = static_cast<uint16_t*>(Av1TakeBlock(uint64_t(pw) * uint64_t(ph) * sizeof(uint16_t)));
    if (!work.planes[p]) return false;
    window.buffers[p] = work.planes[p];
    window.src.planes[p] = work.planes[p];
    window.src.strides[p] = pw;
  }

  VByteWriter seqWriter;
  WriteSequenceHeader(&seqWriter, e, px.width, px.height);
  const VBytes seqPayload = seqWriter.Take();
  if (seqPayload.Size() == 0) return false;
  if (configObus) {
    VByteWriter config;
    PutObu(&config, kObuSequenceHeader, seqPayload);
    VBytes bytes = config.Take();
    configObus->Swap(bytes);
  }

  work.state = Av1NewState();
  if (!work.state) return false;
  Av1CodecState* s = work.state;
  if (!Av1ParseSequenceHeader(seqPayload.Data(), int32_t(seqPayload.Size()), &s->seq)) return false;
  const TileLayout tiles = FillFrameHeader(s, e, px.width, px.height);
  if (!Av1AllocState(s)) return false;
  Av1InitDefaultCdfs(s->frameCdfs, s->base_q_idx);

  VByteWriter frame;
  WriteFrameHeader(&frame, s, e, tiles);
  const int32_t dcQ = Av1DcQ(8, e.baseQIdx), acQ = Av1AcQ(8, e.baseQIdx);
  if (!WriteTileGroup(&frame, s, &window, dcQ, acQ)) return false;
  const VBytes framePayload = frame.Take();
  if (framePayload.Size() == 0) return false;
#ifdef VELMO_TEST_HOOKS
  const uint16_t* const reconPlanes[3] = {s->frameBuffers[0], s->frameBuffers[1], s->frameBuffers[2]};
  KeepPlanes(__atomic_load_n(&gReconSink, __ATOMIC_ACQUIRE), s, reconPlanes, s->planeStrides);
  if (Av1Picture* sink = __atomic_load_n(&gSourceSink, __ATOMIC_ACQUIRE)) {
    // The whole padded picture, converted as the window converts it.
    uint16_t* full[3] = {nullptr, nullptr, nullptr};
    int32_t strides[3] = {0, 0, 0};
    bool ok = true;
    for (int32_t p = 0; p < e.planes; ++p) {
      strides[p] = w8 >> (p ? e.ssx : 0);
      full[p] = static_cast<uint16_t*>(
          velmo::malloc(size_t(strides[p]) * size_t(h8 >> (p ? e.ssy : 0)) * sizeof(uint16_t)));
      ok = ok && full[p];
    }
    if (ok) {
      FillPlanes(px, e, full, w8, 0, h8);
      const uint16_t* const planes[3] = {full[0], full[1], full[2]};
      KeepPlanes(sink, s, planes, strides);
    }
    for (uint16_t* p : full) velmo::free(p);
  }
#endif

  VByteWriter all;
  PutObu(&all, kObuSequenceHeader, seqPayload);
  PutObu(&all, kObuFrame, framePayload);
  VBytes result = all.Take();
  obus->Swap(result);
  return obus->Size() > 0;
}

}  // namespace

bool Av1EncodeRgba(const uint8_t* rgba, int32_t width, int32_t height, int32_t quality, VBytes* obus,
                   VBytes* configObus) {
  // The row stride is computed only for sides that pass the checks.
  const int32_t stride = SizeAllowed(width, height) ? 4 * width : 0;
  const PixelSource px = {rgba, stride, 4, width, height};
  return EncodeFrame(px, false, quality, obus, configObus);
}

bool Av1EncodeAlpha(const uint8_t* alpha, int32_t stride, int32_t bytesPerPixel, int32_t width, int32_t height,
                    int32_t quality, VBytes* obus, VBytes* configObus) {
  if (stride < 0 || bytesPerPixel < 1) return false;
  const PixelSource px = {alpha, stride, bytesPerPixel, width, height};
  return EncodeFrame(px, true, quality, obus, configObus);
}

#ifdef VELMO_TEST_HOOKS
void Av1TestSetReconstructionSink(Av1Picture* sink) { __atomic_store_n(&gReconSink, sink, __ATOMIC_RELEASE); }
void Av1TestSetSourceSink(Av1Picture* sink) { __atomic_store_n(&gSourceSink, sink, __ATOMIC_RELEASE); }
bool Av1TestEncoderSizeAllowed(int32_t width, int32_t height) { return SizeAllowed(width, height); }
#endif

}  // namespace velmo
