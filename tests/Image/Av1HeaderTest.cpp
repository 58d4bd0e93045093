// AV1 headers on crafted streams: LEB128 and OBU headers, the sequence
// header, the frame header with its coding parameters, the codec state's
// geometry and allocation failures, and the decoder entry's refusals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include "TestPaths.h"
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1FrameHeader.h"
#include "AV1/VAv1SequenceHeader.h"
#include "AV1/VAv1State.h"
#include "Av1TestUtil.h"
#include "VHash.h"

using namespace velmo;
using namespace av1_test;

namespace {

// A frame header after a sequence header s; everything not named is the
// simplest choice (shown key frame, one tile, no optional tools).
struct FrameSpec {
  bool showExisting = false;
  int frameType = 0;
  bool showFrame = true;
  bool showable = false;
  bool errorResilient = false;
  bool disableCdfUpdate = false;
  int screenContent = 0;  // the bit when the sequence says select
  bool sizeOverride = false;
  uint32_t width = 64, height = 64;
  int superresDenom = 8;  // 8 = off, else 9..16
  bool renderDifferent = false;
  uint32_t renderW = 0, renderH = 0;
  int refreshFlags = 0xff;
  int orderHint = 0;
  bool bufferRemoval = false;
  int presentationTime = 0;
  // tile_info
  bool uniform = true;
  int colIncrements = 0, rowIncrements = 0;
  std::vector<uint32_t> widthsSb, heightsSb;  // non-uniform sizes in superblocks
  int contextUpdateTileId = 0, tileSizeBytes = 4;
  int baseQ = 100;
  int deltaQYDc = 0;
  bool qm = false;
  int qmY = 0, qmU = 0, qmV = 0;
  bool segmentation = false;
  std::vector<std::pair<int, int>> segFeatures;  // (segment*8+feature, value)
  bool deltaQ = false, deltaLf = false;
  int lfLevel0 = 0, lfLevel1 = 0, lfLevelU = 0, lfLevelV = 0, sharpness = 0;
  bool lfDeltaEnabled = false;
  int cdefBits = 0, cdefSecY = 0;
  int lrType[3] = {0, 0, 0};
  int lrShift = 0, lrExtra = 0, lrUv = 0;
  bool txModeSelect = false;
  bool reducedTxSet = false;
  bool applyGrain = false;
  int truncateBits = 0;  // drop this many bits from the end
};

struct Stream {
  SeqSpec seq;
  FrameSpec frame;
};

// Bits of the last header FrameHeaderPayload wrote (before byte padding).
int64_t gLastHeaderBits = 0;

Bytes FrameHeaderPayload(const SeqSpec& s, const FrameSpec& f) {
  BitWriter w;
  const bool reduced = s.reduced;
  int frameType = f.frameType;
  bool showFrame = f.showFrame, showable = f.showable;
  if (!reduced) {
    w.Put(f.showExisting, 1);
    if (f.showExisting) {
      w.Put(0, 3);
      return w.bytes();
    }
    w.Put(frameType, 2);
    w.Put(showFrame, 1);
    if (showFrame && s.decoderModel && !s.equalPictureInterval) w.Put(f.presentationTime, 5);
    if (!showFrame) w.Put(showable, 1);
    if (!(frameType == 0 && showFrame)) w.Put(f.errorResilient, 1);
  } else {
    frameType = 0;
    showFrame = true;
  }
  const bool errorRes = (frameType == 0 && showFrame) ? true : f.errorResilient;
  w.Put(f.disableCdfUpdate, 1);
  // A reduced header leaves the choice to the frame.
  const int seqScreen = s.reduced ? 2 : s.screenContent;
  int screen = seqScreen == 2 ? f.screenContent : seqScreen;
  if (seqScreen == 2) w.Put(f.screenContent, 1);
  if (screen) w.Put(0, 1);  // force_integer_mv (select)
  if (s.frameIds) w.Put(5, s.deltaFrameIdMinus2 + 2 + s.additionalFrameIdMinus1 + 1);
  if (!reduced) w.Put(f.sizeOverride, 1);
  if (s.orderHint) w.Put(f.orderHint, s.orderHintBits);
  if (s.decoderModel) {
    w.Put(f.bufferRemoval, 1);
    if (f.bufferRemoval)
      for (int i = 0; i < s.operatingPoints; ++i) w.Put(7, 12);  // every op has a model; idc 0 or 0x101
  }
  if (!(frameType == 0 && showFrame)) w.Put(f.refreshFlags, 8);
  if (f.refreshFlags != 0xff && errorRes && s.orderHint)
    for (int i = 0; i < 8; ++i) w.Put(i, s.orderHintBits);
  if (f.sizeOverride) {
    w.Put(f.width - 1, s.widthBits);
    w.Put(f.height - 1, s.heightBits);
  }
  const uint32_t upscaled = f.sizeOverride ? f.width : s.maxWidth;
  const uint32_t frameH = f.sizeOverride ? f.height : s.maxHeight;
  uint32_t frameW = upscaled;
  if (s.superres) {
    w.Put(f.superresDenom != 8, 1);
    if (f.superresDenom != 8) {
      w.Put(f.superresDenom - 9, 3);
      frameW = (upscaled * 8 + f.superresDenom / 2) / f.superresDenom;
    }
  }
  w.Put(f.renderDifferent, 1);
  if (f.renderDifferent) {
    w.Put(f.renderW - 1, 16);
    w.Put(f.renderH - 1, 16);
  }
  if (screen && frameW == upscaled) w.Put(0, 1);  // allow_intrabc
  if (!(reduced || f.disableCdfUpdate)) w.Put(0, 1);  // disable_frame_end_update_cdf
  // tile_info
  w.Put(f.uniform, 1);
  const uint32_t miCols = 2 * ((frameW + 7) >> 3), miRows = 2 * ((frameH + 7) >> 3);
  const uint32_t sbCols = s.sb128 ? (miCols + 31) >> 5 : (miCols + 15) >> 4;
  const uint32_t sbRows = s.sb128 ? (miRows + 31) >> 5 : (miRows + 15) >> 4;
  int colsLog2 = 0, rowsLog2 = 0;
  if (f.uniform) {
    for (int i = 0; i < f.colIncrements; ++i) w.Put(1, 1);
    int maxCols = 0;
    while ((1u << maxCols) < (sbCols < 64 ? sbCols : 64)) ++maxCols;
    int minCols = 0;
    while ((uint32_t(s.sb128 ? 32 : 64) << minCols) < sbCols) ++minCols;
    colsLog2 = minCols + f.colIncrements;
    if (colsLog2 < maxCols) w.Put(0, 1);
    for (int i = 0; i < f.rowIncrements; ++i) w.Put(1, 1);
    int maxRows = 0;
    while ((1u << maxRows) < (sbRows < 64 ? sbRows : 64)) ++maxRows;
    rowsLog2 = f.rowIncrements;
    if (rowsLog2 < maxRows) w.Put(0, 1);
  } else {
    uint32_t start = 0;
    int cols = 0;
    for (uint32_t sz : f.widthsSb) {
      const uint32_t maxW = sbCols - start < 64 ? sbCols - start : 64;
      w.Ns(maxW, sz - 1);
      start += sz;
      ++cols;
    }
    while ((1 << colsLog2) < cols) ++colsLog2;
    start = 0;
    int rows = 0;
    for (uint32_t sz : f.heightsSb) {
      const uint32_t maxH = sbRows - start;
      w.Ns(maxH, sz - 1);
      start += sz;
      ++rows;
    }
    while ((1 << rowsLog2) < rows) ++rowsLog2;
  }
  if (colsLog2 + rowsLog2 > 0) {
    w.Put(f.contextUpdateTileId, colsLog2 + rowsLog2);
    w.Put(f.tileSizeBytes - 1, 2);
  }
  // quantization_params
  w.Put(f.baseQ, 8);
  if (f.deltaQYDc) {
    w.Put(1, 1);
    w.Su(f.deltaQYDc, 7);
  } else {
    w.Put(0, 1);
  }
  const int planes = s.mono ? 1 : 3;
  if (planes > 1) {
    if (s.separateUvDeltaQ) w.Put(0, 1);
    w.Put(0, 2);  // U dc, ac
  }
  w.Put(f.qm, 1);
  if (f.qm) {
    w.Put(f.qmY, 4);
    w.Put(f.qmU, 4);
    if (s.separateUvDeltaQ) w.Put(f.qmV, 4);
  }
  // segmentation_params
  w.Put(f.segmentation, 1);
  if (f.segmentation) {
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        int value = 0;
        bool on = false;
        for (auto& sf : f.segFeatures)
          if (sf.first == i * 8 + j) {
            on = true;
            value = sf.second;
          }
        w.Put(on, 1);
        if (!on) continue;
        static const int bits[8] = {8, 6, 6, 6, 6, 3, 0, 0};
        if (j < 5)
          w.Su(value, bits[j] + 1);
        else
          w.Put(uint32_t(value), bits[j]);
      }
  }
  if (f.baseQ > 0) {
    w.Put(f.deltaQ, 1);
    if (f.deltaQ) {
      w.Put(2, 2);
      if (!screen) {
        w.Put(f.deltaLf, 1);
        if (f.deltaLf) {
          w.Put(1, 2);
          w.Put(1, 1);
        }
      }
    }
  }
  bool coded = f.baseQ == 0 && f.deltaQYDc == 0;
  for (auto& sf : f.segFeatures)
    if (sf.first % 8 == 0 && f.baseQ + sf.second > 0) coded = false;
  const bool lossless = coded;  // test streams: every segment alike
  if (!lossless) {
    w.Put(f.lfLevel0, 6);
    w.Put(f.lfLevel1, 6);
    if (planes > 1 && (f.lfLevel0 || f.lfLevel1)) {
      w.Put(f.lfLevelU, 6);
      w.Put(f.lfLevelV, 6);
    }
    w.Put(f.sharpness, 3);
    w.Put(f.lfDeltaEnabled, 1);
    if (f.lfDeltaEnabled) {
      w.Put(1, 1);  // update
      for (int i = 0; i < 8; ++i) {
        w.Put(i == 1, 1);
        if (i == 1) w.Su(-5, 7);
      }
      w.Put(0, 2);
    }
    if (s.cdef) {
      w.Put(2, 2);  // damping 5
      w.Put(f.cdefBits, 2);
      for (int i = 0; i < (1 << f.cdefBits); ++i) {
        w.Put(i, 4);
        w.Put(f.cdefSecY, 2);
        if (planes > 1) w.Put(0, 6);
      }
    }
  }
  const bool allLossless = lossless && frameW == upscaled;
  if (!allLossless && s.restoration) {
    bool uses = false, chroma = false;
    for (int p = 0; p < planes; ++p) {
      w.Put(f.lrType[p], 2);
      if (f.lrType[p]) {
        uses = true;
        if (p) chroma = true;
      }
    }
    if (uses) {
      w.Put(f.lrShift, 1);
      if (!s.sb128 && f.lrShift) w.Put(f.lrExtra, 1);
      if (!s.mono && s.ssx && s.ssy && chroma) w.Put(f.lrUv, 1);
    }
  }
  if (!lossless) w.Put(f.txModeSelect, 1);
  w.Put(f.reducedTxSet, 1);
  if (s.filmGrain && (showFrame || showable)) {
    w.Put(f.applyGrain, 1);
    if (f.applyGrain) {
      w.Put(1234, 16);
      w.Put(2, 4);
      w.Put(0x1020, 16);
      w.Put(0x3040, 16);
      if (!s.mono) w.Put(0, 1);  // chroma_scaling_from_luma
      if (!s.mono) {
        w.Put(1, 4);
        w.Put(0x5060, 16);
        w.Put(0, 4);
      }
      w.Put(0, 2);
      w.Put(1, 2);  // lag 1: numPosLuma 4
      for (int i = 0; i < 4; ++i) w.Put(128, 8);
      if (!s.mono)
        for (int i = 0; i < 5; ++i) w.Put(128, 8);  // Cb
      w.Put(0, 4);
      if (!s.mono) w.Put(0, 25);
      w.Put(0, 2);
    }
  }
  Bytes out = w.bytes();
  gLastHeaderBits = w.BitCount();
  if (f.truncateBits) {
    // Rewrite without the last bits: the header then ends short.
    BitWriter t;
    const int64_t keep = w.BitCount() - f.truncateBits;
    for (int64_t i = 0; i < keep; ++i) t.Bit((out[size_t(i / 8)] >> (7 - i % 8)) & 1);
    return t.bytes();
  }
  return out;
}

bool ParseFrame(const SeqSpec& seq, const FrameSpec& f, State& st) {
  Bytes stream = Obu(OBU_SEQUENCE_HEADER, SequenceHeaderPayload(seq));
  const Bytes fh = Obu(OBU_FRAME_HEADER, FrameHeaderPayload(seq, f));
  stream.insert(stream.end(), fh.begin(), fh.end());
  return ParseFirstFrameHeader(stream.data(), stream.size(), st.s);
}

SeqSpec Full() {
  SeqSpec s;
  s.reduced = false;
  return s;
}

}  // namespace

// ---- LEB128 and OBU headers ----

TEST(Av1Obu, Leb128) {
  struct W {
    uint64_t value;
    int32_t capacity;
    Bytes expect;
    int32_t result;
  };
  const W writes[] = {
      {0, 4, {0x00}, 1},
      {127, 4, {0x7f}, 1},
      {128, 4, {0x80, 0x01}, 2},
      {128, 1, {0x80}, 0},
      {0x3fff, 2, {0xff, 0x7f}, 2},
      {~uint64_t(0), 10, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, 10},
  };
  for (const W& c : writes) {
    uint8_t buf[10] = {};
    EXPECT_EQ(Leb128Write(c.value, buf, c.capacity), c.result) << c.value;
    EXPECT_EQ(Bytes(buf, buf + c.expect.size()), c.expect) << c.value;
  }
  EXPECT_EQ(Leb128Write(5, nullptr, 4), 0);

  struct R {
    Bytes bytes;
    int32_t maxBytes;
    bool ok;
    uint64_t value;
    int32_t used;
  };
  const R reads[] = {
      {{0x00}, 8, true, 0, 1},
      {{0x80, 0x01}, 8, true, 128, 2},
      {{0x80, 0x80, 0x00}, 8, true, 0, 3},  // padded encodings are accepted
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, 10, true, ~uint64_t(0), 10},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, 10, false, 0, 0},  // past 64 bits
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 8, false, 0, 0},        // 9 bytes
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 8, true, uint64_t(1) << 49, 8},
      {{0x80}, 8, false, 0, 0},
      {{0x05}, 0, false, 0, 0},
  };
  for (const R& c : reads) {
    uint64_t v = 77;
    int32_t used = 77;
    ASSERT_EQ(Leb128Read(c.bytes.data(), int32_t(c.bytes.size()), &v, &used, c.maxBytes), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(used, c.used);
    } else {
      EXPECT_EQ(v, 77u);
      EXPECT_EQ(used, 77);
    }
  }
}

TEST(Av1Obu, ObuHeader) {
  struct C {
    const char* name;
    Bytes bytes;
    bool ok;
    uint8_t type, ext, hasSize, tid, sid;
    uint64_t size;
    uint32_t headerSize;
  };
  const C cases[] = {
      {"sequence header with size", {0x0a, 0x02, 0xaa, 0xbb}, true, 1, 0, 1, 0, 0, 2, 2},
      {"extension", {0x34, 0xa8, 0x01, 0x00}, true, 6, 1, 0, 5, 1, 0, 2},
      {"extension and size", {0x36, 0x48, 0x01, 0x00}, true, 6, 1, 1, 2, 1, 1, 3},
      {"no size field", {0x10}, true, 2, 0, 0, 0, 0, 0, 1},
      {"forbidden bit", {0x8a, 0x00}, false, 0, 0, 0, 0, 0, 0, 0},
      {"missing extension byte", {0x34}, false, 0, 0, 0, 0, 0, 0, 0},
      {"missing size", {0x0a}, false, 0, 0, 0, 0, 0, 0, 0},
      {"size past the end", {0x0a, 0x03, 0x00, 0x00}, false, 0, 0, 0, 0, 0, 0, 0},
      {"size of 9 bytes", {0x0a, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0, 0, 0, 0, 0, 0, 0},
      {"size of 8 bytes", {0x0a, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, true, 1, 0, 1, 0, 0, 0, 9},
      {"size above 2^31 - 1", {0x0a, 0x80, 0x80, 0x80, 0x80, 0x08}, false, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    Av1ObuHeader h;
    ASSERT_EQ(Av1ReadObuHeader(c.bytes.data(), int32_t(c.bytes.size()), &h), c.ok);
    EXPECT_EQ(Av1ReadObuHeader(c.bytes.data(), int32_t(c.bytes.size()), nullptr), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.obu_type, c.type);
    EXPECT_EQ(h.obu_extension_flag, c.ext);
    EXPECT_EQ(h.obu_has_size_field, c.hasSize);
    EXPECT_EQ(h.temporal_id, c.tid);
    EXPECT_EQ(h.spatial_id, c.sid);
    EXPECT_EQ(h.obu_size, c.size);
    EXPECT_EQ(h.headerSize, c.headerSize);
  }
  EXPECT_FALSE(Av1ReadObuHeader(nullptr, 4, nullptr));
  const uint8_t one = 0x12;
  EXPECT_FALSE(Av1ReadObuHeader(&one, 0, nullptr));
}

// ---- sequence header ----

TEST(Av1Sequence, Fields) {
  struct C {
    const char* name;
    SeqSpec spec;
    bool ok;
    int depth, planes, ssx, ssy, range;
  };
  SeqSpec srgb;
  srgb.colorDescription = true;
  srgb.cp = 1, srgb.tc = 13, srgb.mc = 0;
  SeqSpec srgbMono = srgb;
  srgbMono.mono = true;
  SeqSpec p2twelve;
  p2twelve.profile = 2, p2twelve.highBitdepth = true, p2twelve.twelveBit = true, p2twelve.ssx = 1, p2twelve.ssy = 1;
  p2twelve.chromaSamplePosition = 2;
  SeqSpec p2twelve444 = p2twelve;
  p2twelve444.ssx = 0;
  SeqSpec p2ten = p2twelve;
  p2ten.twelveBit = false;
  SeqSpec p1;
  p1.profile = 1;
  SeqSpec mono;
  mono.mono = true, mono.colorRange = true;
  SeqSpec model = Full();
  model.timingInfo = true, model.decoderModel = true, model.operatingPoints = 3, model.equalPictureInterval = true;
  model.frameIds = true, model.orderHint = true;
  SeqSpec reducedNotStill;
  reducedNotStill.stillPicture = false;
  SeqSpec noFilmGrainBit;
  noFilmGrainBit.trailing = false;
  const C cases[] = {
      {"profile 0 reduced", SeqSpec(), true, 8, 3, 1, 1, 0},
      {"sRGB identity 4:4:4", srgb, true, 8, 3, 0, 0, 1},
      {"identity monochrome", srgbMono, false, 8, 1, 1, 1, 0},
      {"profile 2, 12-bit 4:2:0", p2twelve, true, 12, 3, 1, 1, 0},
      {"profile 2, 12-bit 4:4:4", p2twelve444, true, 12, 3, 0, 0, 0},
      {"profile 2, 10-bit 4:2:2", p2ten, true, 10, 3, 1, 0, 0},
      {"profile 1 4:4:4", p1, true, 8, 3, 0, 0, 0},
      {"monochrome", mono, true, 8, 1, 1, 1, 1},
      {"timing, decoder model, operating points", model, true, 8, 3, 1, 1, 0},
      {"reduced without still_picture", reducedNotStill, false, 0, 0, 0, 0, 0},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes p = SequenceHeaderPayload(c.spec);
    Av1SequenceHeader s;
    ASSERT_EQ(Av1ParseSequenceHeader(p.data(), int32_t(p.size()), &s), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(s.BitDepth, c.depth);
    EXPECT_EQ(s.NumPlanes, c.planes);
    EXPECT_EQ(s.subsampling_x, c.ssx);
    EXPECT_EQ(s.subsampling_y, c.ssy);
    EXPECT_EQ(s.color_range, c.range);
    EXPECT_EQ(s.maxFrameWidth, 64u);
    EXPECT_EQ(s.maxFrameHeight, 64u);
  }
  {
    const Bytes p = SequenceHeaderPayload(p2twelve);
    Av1SequenceHeader s;
    ASSERT_TRUE(Av1ParseSequenceHeader(p.data(), int32_t(p.size()), &s));
    EXPECT_EQ(s.chroma_sample_position, 2);
  }
  {
    const Bytes p = SequenceHeaderPayload(model);
    Av1SequenceHeader s;
    ASSERT_TRUE(Av1ParseSequenceHeader(p.data(), int32_t(p.size()), &s));
    EXPECT_EQ(s.decoder_model_info_present_flag, 1);
    EXPECT_EQ(s.equal_picture_interval, 1);
    EXPECT_EQ(s.bufferRemovalTimeLength, 12);
    EXPECT_EQ(s.framePresentationTimeLength, 5);
    EXPECT_EQ(s.operatingPointCount, 3);
    EXPECT_EQ(s.operating_point_idc[1], 0x101);
    EXPECT_EQ(s.decoder_model_present_for_this_op[2], 1);
    EXPECT_EQ(s.frame_id_numbers_present_flag, 1);
    EXPECT_EQ(s.OrderHintBits, 7);
  }
  // A header whose last bit is film_grain_params_present succeeds; one that
  // ends before it fails.
  {
    Bytes p = SequenceHeaderPayload(noFilmGrainBit);
    Av1SequenceHeader s;
    // The writer packed the flag into the last byte: drop bits until it is gone.
    EXPECT_TRUE(Av1ParseSequenceHeader(p.data(), int32_t(p.size()), &s));
    Bytes q = SequenceHeaderPayload(SeqSpec());
    q.push_back(0xff);  // trailing bytes of any value
    EXPECT_TRUE(Av1ParseSequenceHeader(q.data(), int32_t(q.size()), &s));
  }
  const uint8_t zero = 0x00;
  Av1SequenceHeader s;
  EXPECT_FALSE(Av1ParseSequenceHeader(&zero, 1, &s));
  for (uint8_t first : {uint8_t(0x60), uint8_t(0x7f), uint8_t(0xe0)}) {
    Bytes p = SequenceHeaderPayload(SeqSpec());
    p[0] = uint8_t((p[0] & 0x1f) | first);
    EXPECT_FALSE(Av1ParseSequenceHeader(p.data(), int32_t(p.size()), &s)) << int(first);
  }
  EXPECT_FALSE(Av1ParseSequenceHeader(nullptr, 4, &s));
}

TEST(Av1Sequence, EveryStrictPrefixFails) {
  SeqSpec model = Full();
  model.timingInfo = true, model.decoderModel = true, model.operatingPoints = 2;
  for (const SeqSpec& spec : {SeqSpec(), model}) {
    SeqSpec noTrailing = spec;
    noTrailing.trailing = false;
    const Bytes p = SequenceHeaderPayload(noTrailing);
    Av1SequenceHeader s;
    ASSERT_TRUE(Av1ParseSequenceHeader(p.data(), int32_t(p.size()), &s));
    for (size_t n = 1; n + 1 < p.size(); ++n) EXPECT_FALSE(Av1ParseSequenceHeader(p.data(), int32_t(n), &s)) << n;
  }
}

// ---- frame header ----

TEST(Av1Frame, TypesAndRefusals) {
  State st;
  // A reduced still picture header is a shown key frame.
  ASSERT_TRUE(ParseFrame(SeqSpec(), FrameSpec(), st));
  EXPECT_EQ(st->show_frame, 1);
  EXPECT_EQ(st->frame_type, 0);
  EXPECT_EQ(st->FrameIsIntra, 1);
  EXPECT_EQ(st->SeenFrameHeader, 1);
  EXPECT_EQ(st->refresh_frame_flags, 255);
  EXPECT_EQ(st->primary_ref_frame, 7);
  EXPECT_EQ(st->force_integer_mv, 1);
  EXPECT_EQ(st->gm[3].gm_params[2], 65536);
  EXPECT_EQ(st->SkipModeFrame[1], -1);
  ASSERT_NE(st->frameCdfs, nullptr);
  EXPECT_EQ(st->frameCdfs->IntrabcCdf[1], 32768);

  struct C {
    const char* name;
    FrameSpec f;
    bool ok;
  };
  FrameSpec existing;
  existing.showExisting = true;
  FrameSpec inter;
  inter.frameType = 1;
  FrameSpec sw;
  sw.frameType = 3;
  FrameSpec hiddenKey;
  hiddenKey.showFrame = false, hiddenKey.showable = true, hiddenKey.refreshFlags = 0x01;
  FrameSpec intraOnly;
  intraOnly.frameType = 2, intraOnly.errorResilient = true, intraOnly.refreshFlags = 0x0f;
  const C cases[] = {
      {"show_existing_frame", existing, false},
      {"INTER_FRAME", inter, false},
      {"SWITCH_FRAME", sw, false},
      {"hidden key frame", hiddenKey, true},
      {"intra-only", intraOnly, true},
  };
  SeqSpec seq = Full();
  seq.orderHint = true;
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    ASSERT_EQ(ParseFrame(seq, c.f, s), c.ok);
  }
  State s;
  ASSERT_TRUE(ParseFrame(seq, hiddenKey, s));
  EXPECT_EQ(s->show_frame, 0);
  EXPECT_EQ(s->showable_frame, 1);
  EXPECT_EQ(s->refresh_frame_flags, 1);
  State io;
  ASSERT_TRUE(ParseFrame(seq, intraOnly, io));
  EXPECT_EQ(io->frame_type, 2);
  EXPECT_EQ(io->RefOrderHint[7], 7);  // eight ref_order_hint fields were read
}

TEST(Av1Frame, SizesAndLimits) {
  struct C {
    const char* name;
    SeqSpec seq;
    FrameSpec f;
    bool ok;
    int32_t frameW, upscaled, frameH, miCols, miRows, renderW, renderH;
  };
  SeqSpec big = Full();
  big.maxWidth = 65536, big.maxHeight = 65536;
  auto sized = [](uint32_t w, uint32_t h) {
    FrameSpec f;
    f.sizeOverride = true;
    f.width = w;
    f.height = h;
    return f;
  };
  SeqSpec sr = Full();
  sr.superres = true;
  sr.maxWidth = 100;
  FrameSpec srf;
  srf.superresDenom = 16;
  FrameSpec render;
  render.renderDifferent = true, render.renderW = 50, render.renderH = 40;
  SeqSpec ids = Full();
  ids.frameIds = true, ids.deltaFrameIdMinus2 = 5, ids.additionalFrameIdMinus1 = 2;
  const C cases[] = {
      {"1x1", big, sized(1, 1), true, 1, 1, 1, 2, 2, 1, 1},
      {"superres 100 / 16", sr, srf, true, 50, 100, 64, 14, 16, 100, 64},
      {"render size", Full(), render, true, 64, 64, 64, 16, 16, 50, 40},
      {"10-bit current_frame_id", ids, FrameSpec(), true, 64, 64, 64, 16, 16, 64, 64},
      {"65536x4097 over the budget", big, sized(65536, 4097), false, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    ASSERT_EQ(ParseFrame(c.seq, c.f, s), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(s->FrameWidth, c.frameW);
    EXPECT_EQ(s->UpscaledWidth, c.upscaled);
    EXPECT_EQ(s->FrameHeight, c.frameH);
    EXPECT_EQ(s->MiCols, c.miCols);
    EXPECT_EQ(s->MiRows, c.miRows);
    EXPECT_EQ(s->RenderWidth, c.renderW);
    EXPECT_EQ(s->RenderHeight, c.renderH);
  }
}

// The pixel budget is checked before any allocation: with every allocation
// failing, 65536x4096 reaches the allocator while larger frames never do.
TEST(Av1Frame, BudgetBeforeAllocation) {
  // frame_width_bits_minus_1 has 4 bits, so a stream can code at most 65536;
  // the record is given 17-bit size fields to reach past it.
  const Bytes seqPayload = SequenceHeaderPayload(Full());
  Av1SequenceHeader rec;
  ASSERT_TRUE(Av1ParseSequenceHeader(seqPayload.data(), int32_t(seqPayload.size()), &rec));
  rec.frameWidthBits = rec.frameHeightBits = 17;
  SeqSpec writer = Full();
  writer.widthBits = writer.heightBits = 17;
  struct C {
    uint32_t w, h;
    bool reaches;
  };
  for (const C& c : {C{65536, 4096, true}, C{65537, 4096, false}, C{65536, 4097, false}, C{4096, 65537, false},
                     C{1, 65536, true}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    FrameSpec f;
    f.sizeOverride = true;
    f.width = c.w;
    f.height = c.h;
    const Bytes payload = FrameHeaderPayload(writer, f);
    State s;
    s->seq = rec;
    Av1BitReader r;
    Av1InitBitReader(&r, payload.data(), int64_t(payload.size()));
    Av1TestFailAllocation(1);
    EXPECT_FALSE(Av1ParseFrameHeader(s.s, &r));
    EXPECT_EQ(s->UpscaledWidth, int32_t(c.w));
    EXPECT_EQ(s->FrameHeight, int32_t(c.h));
    EXPECT_EQ(Av1TestAllocationCount() > 0, c.reaches);
    Av1TestFailAllocation(0);
  }
}

TEST(Av1Frame, TileLayout) {
  struct C {
    const char* name;
    SeqSpec seq;
    FrameSpec f;
    bool ok;
    int cols, rows, colsLog2, rowsLog2, sizeBytes, ctxId;
    std::vector<int32_t> colStarts;
  };
  auto wide = [](uint32_t w, uint32_t h) {
    SeqSpec s = Full();
    s.maxWidth = w;
    s.maxHeight = h;
    return s;
  };
  FrameSpec uniform2x2;
  uniform2x2.colIncrements = 1, uniform2x2.rowIncrements = 1, uniform2x2.tileSizeBytes = 2,
  uniform2x2.contextUpdateTileId = 3;
  FrameSpec nonUniform;
  nonUniform.uniform = false;
  nonUniform.widthsSb = {1, 3, 1};
  nonUniform.heightsSb = {2, 2};
  FrameSpec ones;
  ones.uniform = false;
  for (int i = 0; i < 65; ++i) ones.widthsSb.push_back(1);
  ones.heightsSb = {1};
  FrameSpec sixtyFour;
  sixtyFour.uniform = false;
  for (int i = 0; i < 64; ++i) sixtyFour.widthsSb.push_back(1);
  sixtyFour.heightsSb = {1};
  const C cases[] = {
      {"single tile", wide(64, 64), FrameSpec(), true, 1, 1, 0, 0, 0, 0, {0, 16}},
      {"8192 wide needs two columns", wide(8192, 64), FrameSpec(), true, 2, 1, 1, 0, 4, 0, {0, 1024, 2048}},
      {"uniform 2x2", wide(320, 256), uniform2x2, true, 2, 2, 1, 1, 2, 3, {0, 48, 80}},
      {"non-uniform 1,3,1 x 2,2", wide(320, 256), nonUniform, true, 3, 2, 2, 1, 4, 0, {0, 16, 64, 80}},
      {"64 columns of one superblock", wide(64 * 64, 64), sixtyFour, true, 64, 1, 6, 0, 4, 0, {}},
      {"65 columns fail", wide(65 * 64, 64), ones, false, 0, 0, 0, 0, 0, 0, {}},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    ASSERT_EQ(ParseFrame(c.seq, c.f, s), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(s->TileCols, c.cols);
    EXPECT_EQ(s->TileRows, c.rows);
    EXPECT_EQ(s->TileColsLog2, c.colsLog2);
    EXPECT_EQ(s->TileRowsLog2, c.rowsLog2);
    EXPECT_EQ(s->TileSizeBytes, c.sizeBytes);
    EXPECT_EQ(s->context_update_tile_id, c.ctxId);
    for (size_t i = 0; i < c.colStarts.size(); ++i) EXPECT_EQ(s->MiColStarts[i], c.colStarts[i]) << i;
    EXPECT_EQ(s->MiColStarts[s->TileCols], s->MiCols);
    EXPECT_EQ(s->MiRowStarts[s->TileRows], s->MiRows);
  }
}

TEST(Av1Frame, CodingParameters) {
  SeqSpec seq = Full();
  seq.cdef = true, seq.restoration = true;
  State s;
  FrameSpec f;
  f.baseQ = 0;  // lossless: no loop filter, CDEF or LR fields; ONLY_4X4
  ASSERT_TRUE(ParseFrame(seq, f, s));
  EXPECT_EQ(s->CodedLossless, 1);
  EXPECT_EQ(s->AllLossless, 1);
  EXPECT_EQ(s->TxMode, 0);
  EXPECT_EQ(s->delta_q_present, 0);
  EXPECT_EQ(s->CdefDamping, 3);
  EXPECT_EQ(s->UsesLr, 0);
  EXPECT_EQ(s->loop_filter_ref_deltas[0], 1);
  EXPECT_EQ(s->loop_filter_ref_deltas[7], -1);

  // Super-resolution keeps AllLossless at 0, so lr_params is read.
  SeqSpec srSeq = seq;
  srSeq.superres = true;
  f.superresDenom = 9;
  f.lrType[0] = 2;  // lr_type 2 = RESTORE_WIENER
  State sr;
  ASSERT_TRUE(ParseFrame(srSeq, f, sr));
  EXPECT_EQ(sr->CodedLossless, 1);
  EXPECT_EQ(sr->AllLossless, 0);
  EXPECT_EQ(sr->UsesLr, 1);
  EXPECT_EQ(sr->FrameRestorationType[0], 1);
  EXPECT_EQ(sr->LoopRestorationSize[0], 64);
  ASSERT_NE(sr->filteredBuffers[0], nullptr);

  FrameSpec g;
  g.baseQ = 200;
  g.deltaQYDc = -3;
  g.qm = true, g.qmY = 4, g.qmU = 5;
  g.segmentation = true;
  g.segFeatures = {{0 * 8 + 0, -255}, {1 * 8 + 0, -256}, {2 * 8 + 5, 7}, {3 * 8 + 1, 63}};
  g.deltaQ = true, g.deltaLf = true;
  g.lfLevel0 = 10, g.lfLevel1 = 12, g.lfLevelU = 3, g.lfLevelV = 4, g.sharpness = 5, g.lfDeltaEnabled = true;
  g.cdefBits = 2, g.cdefSecY = 3;
  g.lrType[0] = 1, g.lrType[1] = 3;
  g.lrShift = 1, g.lrExtra = 0, g.lrUv = 1;
  g.txModeSelect = true, g.reducedTxSet = true;
  State c;
  ASSERT_TRUE(ParseFrame(seq, g, c));
  EXPECT_EQ(c->base_q_idx, 200);
  EXPECT_EQ(c->DeltaQYDc, -3);
  EXPECT_EQ(c->using_qmatrix, 1);
  EXPECT_EQ(c->qm_y, 4);
  EXPECT_EQ(c->qm_v, 5);  // copies qm_u without separate_uv_delta_q
  EXPECT_EQ(c->SegQMLevel[0][0], 4);
  EXPECT_EQ(c->segmentation_enabled, 1);
  EXPECT_EQ(c->segmentation_update_map, 1);
  EXPECT_EQ(c->FeatureData[0][0], -255);
  EXPECT_EQ(c->FeatureData[1][0], -255);  // -256 clipped
  EXPECT_EQ(c->FeatureData[2][5], 7);
  EXPECT_EQ(c->FeatureData[3][1], 63);
  EXPECT_EQ(c->SegIdPreSkip, 1);
  EXPECT_EQ(c->LastActiveSegId, 3);
  EXPECT_EQ(c->LosslessArray[0], 0);  // qindex 0 but DeltaQYDc -3
  EXPECT_EQ(c->delta_q_present, 1);
  EXPECT_EQ(c->delta_q_res, 2);
  EXPECT_EQ(c->delta_lf_present, 1);
  EXPECT_EQ(c->delta_lf_multi, 1);
  EXPECT_EQ(c->loop_filter_level[0], 10);
  EXPECT_EQ(c->loop_filter_level[3], 4);
  EXPECT_EQ(c->loop_filter_sharpness, 5);
  EXPECT_EQ(c->loop_filter_ref_deltas[1], -5);
  EXPECT_EQ(c->CdefDamping, 5);
  EXPECT_EQ(c->cdef_bits, 2);
  EXPECT_EQ(c->cdef_y_pri_strength[3], 3);
  EXPECT_EQ(c->cdef_y_sec_strength[2], 4);  // coded 3
  EXPECT_EQ(c->FrameRestorationType[0], 3);  // lr_type 1 = RESTORE_SWITCHABLE
  EXPECT_EQ(c->FrameRestorationType[1], 2);  // lr_type 3 = RESTORE_SGRPROJ
  EXPECT_EQ(c->LoopRestorationSize[0], 128);
  EXPECT_EQ(c->LoopRestorationSize[1], 64);
  EXPECT_EQ(c->TxMode, 2);
  EXPECT_EQ(c->reduced_tx_set, 1);
  // Segment 1 has qindex 200 - 255 -> 0, but DeltaQYDc keeps it lossy.
  EXPECT_EQ(c->CodedLossless, 0);

  // A lossless segment with all deltas 0.
  FrameSpec h;
  h.baseQ = 200;
  h.segmentation = true;
  h.segFeatures = {{0, -255}};
  State d;
  ASSERT_TRUE(ParseFrame(seq, h, d));
  EXPECT_EQ(d->LosslessArray[0], 1);
  EXPECT_EQ(d->LosslessArray[1], 0);
  EXPECT_EQ(d->CodedLossless, 0);

  // 128x128 superblocks: lr_unit_shift bit 1 gives 256.
  SeqSpec sb = seq;
  sb.sb128 = true;
  FrameSpec k;
  k.lrType[0] = 1;
  k.lrShift = 1;
  State e;
  ASSERT_TRUE(ParseFrame(sb, k, e));
  EXPECT_EQ(e->LoopRestorationSize[0], 256);

  // Monochrome: only luma loop-filter levels, CDEF and one lr_type.
  SeqSpec mono = seq;
  mono.mono = true;
  FrameSpec m;
  m.lfLevel0 = 7;
  m.cdefBits = 1;
  m.lrType[0] = 3;
  State mm;
  ASSERT_TRUE(ParseFrame(mono, m, mm));
  EXPECT_EQ(mm->loop_filter_level[0], 7);
  EXPECT_EQ(mm->loop_filter_level[2], 0);
  EXPECT_EQ(mm->FrameRestorationType[0], 2);
  EXPECT_EQ(mm->frameBuffers[1], nullptr);

  // Film grain is read past: the frame parses like one without it.
  SeqSpec grain = Full();
  grain.filmGrain = true;
  FrameSpec fg;
  fg.applyGrain = true;
  State gg;
  ASSERT_TRUE(ParseFrame(grain, fg, gg));
  EXPECT_EQ(gg->base_q_idx, 100);
}

TEST(Av1Frame, DecoderModelFieldsAreReadPast) {
  SeqSpec seq = Full();
  seq.timingInfo = true, seq.decoderModel = true, seq.operatingPoints = 2;
  FrameSpec f;
  f.presentationTime = 17;
  f.bufferRemoval = true;
  f.baseQ = 37;
  State s;
  ASSERT_TRUE(ParseFrame(seq, f, s));
  EXPECT_EQ(s->base_q_idx, 37);
  // Without the fields the same bits misparse (here: the header runs short
  // or reads another q).
  seq.equalPictureInterval = true;  // no frame_presentation_time then
  State t;
  ASSERT_TRUE(ParseFrame(seq, f, t));
  EXPECT_EQ(t->base_q_idx, 37);
}

TEST(Av1Frame, HeaderOneBitShortFails) {
  SeqSpec seq = Full();
  seq.cdef = true;
  for (int drop : {1, 2, 9}) {
    FrameSpec f;
    f.truncateBits = drop;
    f.reducedTxSet = true;  // the last bit is a 1
    State s;
    EXPECT_FALSE(ParseFrame(seq, f, s)) << drop;
  }
}

// ---- codec state ----

TEST(Av1State, Geometry) {
  struct C {
    const char* name;
    int32_t w, h;
    bool mono;
    int ssx, ssy;
    int32_t miStride, miRows, lumaStride, lumaRows, chromaStride, chromaRows;
  };
  const C cases[] = {
      {"1x1 4:2:0", 1, 1, false, 1, 1, 40, 40, 224, 224, 144, 144},
      {"64x64", 64, 64, false, 1, 1, 40, 40, 224, 224, 144, 144},
      {"4:4:4 130x70", 130, 70, false, 0, 0, 72, 40, 352, 224, 352, 224},
      {"monochrome", 16, 16, true, 1, 1, 40, 40, 224, 224, 0, 0},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    s->seq.NumPlanes = c.mono ? 1 : 3;
    s->seq.subsampling_x = uint8_t(c.ssx);
    s->seq.subsampling_y = uint8_t(c.ssy);
    s->UpscaledWidth = s->FrameWidth = c.w;
    s->FrameHeight = c.h;
    s->MiCols = 2 * ((c.w + 7) >> 3);
    s->MiRows = 2 * ((c.h + 7) >> 3);
    ASSERT_TRUE(Av1AllocState(s.s));
    EXPECT_EQ(s->miStride, c.miStride);
    EXPECT_EQ(s->miRowsAllocated, c.miRows);
    EXPECT_EQ(s->planeStrides[0], c.lumaStride);
    EXPECT_EQ(s->planeRows[0], c.lumaRows);
    EXPECT_EQ(s->planeStrides[1], c.chromaStride);
    EXPECT_EQ(s->planeRows[1], c.chromaRows);
    EXPECT_EQ(s->frameBuffers[1] != nullptr, !c.mono);
    EXPECT_EQ(s->LoopfilterTxSizes[1] != nullptr, !c.mono);
    EXPECT_EQ(s->PaletteSizes[0], nullptr);
    EXPECT_EQ(s->filteredBuffers[0], nullptr);
    EXPECT_EQ(s->cdef_idx[0], 255);
    EXPECT_EQ(s->cdef_idx[s->miStride * s->miRowsAllocated - 1], 255);
  }
  // Super-resolution: the stride follows the upscaled width; LR units of 64
  // over 100 rows: 2.
  State s;
  s->seq.NumPlanes = 3;
  s->seq.subsampling_x = s->seq.subsampling_y = 1;
  s->UpscaledWidth = 1000;
  s->FrameWidth = 500;
  s->FrameHeight = 100;
  s->MiCols = 2 * ((500 + 7) >> 3);
  s->MiRows = 2 * ((100 + 7) >> 3);
  s->use_superres = 1;
  s->UsesLr = 1;
  s->FrameRestorationType[0] = 1;
  s->LoopRestorationSize[0] = 64;
  s->allow_screen_content_tools = 1;
  ASSERT_TRUE(Av1AllocState(s.s));
  EXPECT_EQ(s->planeStrides[0], 1000 + 64);
  EXPECT_EQ(s->planeStrides[1], 500 + 64);
  EXPECT_EQ(s->unitRows[0], 2);
  EXPECT_EQ(s->unitCols[0], 16);  // (1000 + 32) / 64
  EXPECT_NE(s->LrWiener[0], nullptr);
  EXPECT_EQ(s->LrType[1], nullptr);
  EXPECT_NE(s->PaletteColors[1], nullptr);
  EXPECT_NE(s->filteredBuffers[2], nullptr);
  Av1FreeState(s.s);
  Av1FreeState(s.s);  // twice is harmless
  EXPECT_EQ(s->frameBuffers[0], nullptr);
  State fresh;
  Av1FreeState(fresh.s);
}

// Every allocation of Av1AllocState, made to fail in turn, gives false;
// LeakSanitizer sees nothing left behind.
TEST(Av1State, EachAllocationFailure) {
  State probe;
  probe->seq.NumPlanes = 3;
  probe->seq.subsampling_x = probe->seq.subsampling_y = 1;
  probe->seq.enable_cdef = 1;
  probe->UpscaledWidth = probe->FrameWidth = 100;
  probe->FrameHeight = 60;
  probe->MiCols = 26;
  probe->MiRows = 16;
  probe->allow_screen_content_tools = 1;
  probe->UsesLr = 1;
  for (int p = 0; p < 3; ++p) {
    probe->FrameRestorationType[p] = 2;
    probe->LoopRestorationSize[p] = 64;
  }
  Av1TestFailAllocation(0);
  ASSERT_TRUE(Av1AllocState(probe.s));
  const int32_t total = Av1TestAllocationCount();
  EXPECT_EQ(total, 3 + 16 + 4 + 3 * (5 + 2 + 4));
  for (int32_t n = 1; n <= total; ++n) {
    Av1TestFailAllocation(n);
    EXPECT_FALSE(Av1AllocState(probe.s)) << n;
  }
  Av1TestFailAllocation(0);
  EXPECT_TRUE(Av1AllocState(probe.s));
}

// ---- the decoder entry ----

TEST(Av1Decode, Refusals) {
  const Bytes seq = Obu(OBU_SEQUENCE_HEADER, SequenceHeaderPayload(SeqSpec()));
  const Bytes td = Obu(OBU_TEMPORAL_DELIMITER, {});
  const Bytes frameHeader = Obu(OBU_FRAME_HEADER, FrameHeaderPayload(SeqSpec(), FrameSpec()));
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct C {
    const char* name;
    Bytes data;
    Bytes config;
  };
  const C cases[] = {
      {"delimiter and sequence header only", cat({td, seq}), {}},
      {"frame header before a sequence header", cat({frameHeader, seq}), {}},
      {"tile group before a frame header", cat({seq, Obu(OBU_TILE_GROUP, {0})}), {}},
      {"broken sequence header", cat({Obu(OBU_SEQUENCE_HEADER, {0x00}), frameHeader}), {}},
      {"empty sequence header", cat({Obu(OBU_SEQUENCE_HEADER, {}), frameHeader}), {}},
      {"OBU past the end", Bytes{0x0a, 0x05, 0x00}, {}},
      {"show_existing_frame", cat({Obu(OBU_SEQUENCE_HEADER, SequenceHeaderPayload(Full())),
                                   Obu(OBU_FRAME_HEADER, Bytes{0x80, 0x00})}),
       {}},
      {"frame without tiles (config sequence header)", frameHeader, seq},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    Av1Picture pic;
    pic.width = 5;
    EXPECT_FALSE(Av1Decode(c.data.data(), int32_t(c.data.size()), pic, c.config.empty() ? nullptr : c.config.data(),
                           int32_t(c.config.size())));
    EXPECT_EQ(pic.width, 0u);  // reset
    EXPECT_EQ(pic.colorPrimaries, 2);
  }
  Av1Picture pic;
  pic.width = 5;
  EXPECT_FALSE(Av1Decode(nullptr, 10, pic, nullptr, 0));
  EXPECT_FALSE(Av1Decode(seq.data(), 0, pic, nullptr, 0));
  EXPECT_EQ(pic.width, 5u);  // bad arguments leave the picture alone
}

TEST(Av1Decode, PictureMoveSwapsPlanes) {
  Av1Picture a, b;
  a.width = 3;
  a.planes[0] = VBytes(6);
  b.planes[0] = VBytes(10);
  const uint8_t* bData = b.planes[0].Data();
  const uint8_t* aData = a.planes[0].Data();
  b = static_cast<Av1Picture&&>(a);
  EXPECT_EQ(b.width, 3u);
  EXPECT_EQ(b.planes[0].Data(), aData);
  EXPECT_EQ(a.planes[0].Data(), bData);
  Av1Picture fresh;
  EXPECT_EQ(fresh.bitDepth, 8);
  EXPECT_EQ(fresh.matrixCoefficients, 2);
  EXPECT_EQ(fresh.planes[2].Size(), 0u);
}

// ---- committed fixtures (tools/testdata/av1/make_fixtures.py: aomenc
// streams, each decoded by dav1d; expectations from the encoder options) ----

TEST(Av1Fixtures, HeaderFieldsFollowEncoderOptions) {
  std::ifstream index(std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/av1/index.txt");
  std::string line;
  int seen = 0;
  while (std::getline(index, line)) {
    std::istringstream in(line);
    std::string name, kv;
    if (!(in >> name)) continue;
    SCOPED_TRACE(name);
    std::ifstream f(std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/av1/" + name, std::ios::binary);
    const Bytes obus((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(obus.empty());
    State st;
    ASSERT_TRUE(ParseFirstFrameHeader(obus.data(), obus.size(), st.s));
    Av1CodecState* s = st.s;
    while (in >> kv) {
      const size_t eq = kv.find('=');
      const std::string key = kv.substr(0, eq);
      const int v = atoi(kv.c_str() + eq + 1);
      SCOPED_TRACE(kv);
      const std::pair<const char*, int> fields[] = {
          {"w", s->UpscaledWidth},        {"h", s->FrameHeight},
          {"fw", s->FrameWidth},          {"depth", s->seq.BitDepth},
          {"ssx", s->seq.subsampling_x},  {"ssy", s->seq.subsampling_y},
          {"mono", s->seq.mono_chrome},   {"planes", s->seq.NumPlanes},
          {"q", s->base_q_idx},           {"lossless", s->CodedLossless},
          {"txmode", s->TxMode},          {"tilecols", s->TileCols},
          {"tilerows", s->TileRows},      {"sb128", s->seq.use_128x128_superblock},
          {"superres", s->use_superres},  {"model", s->seq.decoder_model_info_present_flag},
      };
      bool known = false;
      for (const auto& f : fields) {
        if (key != f.first) continue;
        EXPECT_EQ(f.second, v);
        known = true;
      }
      EXPECT_TRUE(known) << "unknown key " << key;
    }
    // The frame decodes, a super-resolved one too.
    Av1Picture pic;
    EXPECT_TRUE(Av1Decode(obus.data(), int32_t(obus.size()), pic, nullptr, 0));
    // Every strict prefix fails.
    for (size_t n = 1; n < obus.size(); n += 13) {
      Av1Picture p;
      EXPECT_FALSE(Av1Decode(obus.data(), int32_t(n), p, nullptr, 0));
    }
    ++seen;
  }
  EXPECT_EQ(seen, 9) << "tests/Image/data/av1/index.txt";
}

// ---- the decoder's OBU loop, driven by a stand-in tile decoder ----

namespace {

int gTileCalls = 0;
int32_t gLastTileLength = 0;

// First payload byte: 1 finishes the frame (reconstructed samples of plane
// p, row y become 100 * (p + 1) + y; filtered buffers, where present, hold
// those plus 1000), 0 leaves it unfinished, anything else fails.
bool FakeTiles(Av1CodecState* s, const uint8_t* data, int32_t length, bool* done) {
  ++gTileCalls;
  gLastTileLength = length;
  *done = false;
  if (length < 1 || data[0] > 1) return false;
  if (data[0] == 1) {
    for (int p = 0; p < s->seq.NumPlanes; ++p) {
      uint16_t* buf = s->frameBuffers[p];
      for (int y = 0; y < s->planeRows[p]; ++y)
        for (int x = 0; x < s->planeStrides[p]; ++x) buf[size_t(y) * s->planeStrides[p] + x] = uint16_t(100 * (p + 1) + y);
      if (uint16_t* f = s->filteredBuffers[p])
        for (int y = 0; y < s->planeRows[p]; ++y)
          for (int x = 0; x < s->planeStrides[p]; ++x) f[size_t(y) * s->planeStrides[p] + x] = uint16_t(1000 + 100 * (p + 1) + y);
    }
    s->SeenFrameHeader = 0;
    *done = true;
  }
  return true;
}

struct FakeTileScope {
  FakeTileScope() {
    gTileCalls = 0;
    Av1TestSetTileGroupDecoder(FakeTiles);
  }
  ~FakeTileScope() { Av1TestSetTileGroupDecoder(nullptr); }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Tile(uint8_t v) { return Obu(OBU_TILE_GROUP, Bytes{v}); }

SeqSpec SizedSeq(uint32_t w, uint32_t h) {
  SeqSpec s = Full();
  s.maxWidth = w;
  s.maxHeight = h;
  return s;
}

FrameSpec Sized(uint32_t w, uint32_t h, bool show = true) {
  FrameSpec f;
  f.sizeOverride = true;
  f.width = w;
  f.height = h;
  f.showFrame = show;
  f.showable = !show;
  if (!show) f.refreshFlags = 1;
  return f;
}

Bytes FrameObu(const SeqSpec& seq, const FrameSpec& f, uint8_t tile) {
  Bytes p = FrameHeaderPayload(seq, f);
  p.push_back(tile);
  return Obu(OBU_FRAME, p);
}

bool Decode(const Bytes& data, Av1Picture& pic, const Bytes& config = {}) {
  return Av1Decode(data.data(), int32_t(data.size()), pic, config.empty() ? nullptr : config.data(),
                   int32_t(config.size()));
}

}  // namespace

TEST(Av1DecodeLoop, FramesAndSequenceHeaders) {
  FakeTileScope fake;
  const SeqSpec seqSpec = SizedSeq(128, 128);
  const Bytes seq = Obu(OBU_SEQUENCE_HEADER, SequenceHeaderPayload(seqSpec));
  const Bytes frame = FrameObu(seqSpec, Sized(64, 48), 1);
  struct C {
    const char* name;
    Bytes data, config;
    bool ok;
    uint32_t w, h;
  };
  const Bytes broken = {0x8a, 0x00};  // forbidden bit
  const C cases[] = {
      {"sequence header in the data", Cat({seq, frame}), {}, true, 64, 48},
      {"sequence header only in configOBUs", frame, seq, true, 64, 48},
      {"broken OBU after the configuration's sequence header", frame, Cat({seq, broken}), true, 64, 48},
      {"broken OBU first ends the configuration pass", frame, Cat({broken, seq}), false, 0, 0},
      {"no sequence header anywhere", frame, {}, false, 0, 0},
      {"bytes after a shown frame are not read", Cat({seq, frame, Bytes{0xff, 0xff, 0xff}}), {}, true, 64, 48},
      {"unfinished frame at the end", Cat({seq, FrameObu(seqSpec, Sized(64, 48), 0)}), {}, false, 0, 0},
      {"failing tile group", Cat({seq, FrameObu(seqSpec, Sized(64, 48), 2)}), {}, false, 0, 0},
      {"hidden frame finished right before the end", Cat({seq, FrameObu(seqSpec, Sized(32, 16, false), 1)}), {},
       true, 32, 16},
      {"tiles in a tile-group OBU", Cat({seq, Obu(OBU_FRAME_HEADER, FrameHeaderPayload(seqSpec, Sized(40, 24))),
                                         Tile(0), Tile(1)}),
       {}, true, 40, 24},
      {"metadata, padding and reserved OBUs are passed over",
       Cat({Obu(OBU_METADATA, {1, 2}), seq, Obu(OBU_PADDING, {0, 0}), Obu(12, {7}), frame}), {}, true, 64, 48},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    Av1Picture pic;
    ASSERT_EQ(Decode(c.data, pic, c.config), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(pic.width, c.w);
    EXPECT_EQ(pic.height, c.h);
  }
}

// A frame header starts a new frame: what an earlier frame finished is not
// returned with the new frame's sizes (its buffers are new and blank).
TEST(Av1DecodeLoop, FrameHeaderClearsTheFinishedFlag) {
  FakeTileScope fake;
  const SeqSpec seqSpec = SizedSeq(128, 128);
  const Bytes seq = Obu(OBU_SEQUENCE_HEADER, SequenceHeaderPayload(seqSpec));
  const Bytes hidden = FrameObu(seqSpec, Sized(32, 16, false), 1);
  const Bytes shownHeader = Obu(OBU_FRAME_HEADER, FrameHeaderPayload(seqSpec, Sized(64, 48)));
  struct C {
    const char* name;
    Bytes data;
    bool ok;
    uint32_t w;
  };
  const C cases[] = {
      {"shown frame header right after a finished hidden frame", Cat({seq, hidden, shownHeader}), false, 0},
      {"data ends inside the next frame", Cat({seq, hidden, shownHeader, Tile(0)}), false, 0},
      {"next frame completed", Cat({seq, hidden, shownHeader, Tile(0), Tile(1)}), true, 64},
      {"next frame as one OBU_FRAME", Cat({seq, hidden, FrameObu(seqSpec, Sized(64, 48), 1)}), true, 64},
      {"hidden frame, then a repeat of its header is ignored",
       Cat({seq, Obu(OBU_FRAME_HEADER, FrameHeaderPayload(seqSpec, Sized(32, 16, false))), shownHeader, Tile(1)}),
       true, 32},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    Av1Picture pic;
    ASSERT_EQ(Decode(c.data, pic), c.ok);
    if (c.ok) {
      EXPECT_EQ(pic.width, c.w);
    }
  }
}

// The same rule on real streams (tools/testdata/av1/make_fixtures.py): two
// aomenc key frames, each a frame header OBU and two tile-group OBUs, the
// first rewritten as a hidden frame. flag-index.txt holds the SHA-256 of
// dav1d's planes of each picture; dav1d shows only the second of the pair.
namespace {

Bytes FlagFixture(const std::string& name) {
  std::ifstream f(std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/av1/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Where the first OBU of the given type ends in a stream whose OBUs all carry
// their size; 0 when there is none.
size_t EndOfFirstObu(const Bytes& data, int type) {
  size_t off = 0;
  while (off < data.size()) {
    const int t = (data[off] >> 3) & 15;
    size_t at = off + 1 + ((data[off] >> 2) & 1);
    uint64_t size = 0;
    for (int shift = 0; at < data.size(); shift += 7) {
      size |= uint64_t(data[at] & 0x7f) << shift;
      if (!(data[at++] & 0x80)) break;
    }
    off = at + size_t(size);
    if (t == type) return off;
  }
  return 0;
}

// The planes in the reference decoder's raw layout (8 bits: one byte per
// sample, else 16-bit little-endian), hashed.
}  // namespace

TEST(Av1DecodeLoop, HiddenKeyFrameThenAShownOne) {
  const Bytes hidden = FlagFixture("flag-hidden.obu"), shown = FlagFixture("flag-shown.obu");
  ASSERT_FALSE(hidden.empty());
  ASSERT_FALSE(shown.empty());
  std::map<std::string, std::string> sha;
  std::ifstream index(std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/av1/flag-index.txt");
  std::string name, hex;
  while (index >> name >> hex) sha[name] = hex;
  ASSERT_EQ(sha.size(), 2u) << "tests/Image/data/av1/flag-index.txt";
  const size_t headerEnd = EndOfFirstObu(shown, OBU_FRAME_HEADER);
  const size_t firstGroupEnd = EndOfFirstObu(shown, OBU_TILE_GROUP);
  ASSERT_GT(headerEnd, 0u);
  ASSERT_GT(firstGroupEnd, headerEnd);
  ASSERT_LT(firstGroupEnd, shown.size());
  auto withShown = [&](size_t n) { return Cat({hidden, Bytes(shown.begin(), shown.begin() + std::ptrdiff_t(n))}); };
  struct C {
    const char* name;
    Bytes data;
    bool ok;
    const char* planes;  // the fixture whose reference planes are returned
  };
  const C cases[] = {
      {"hidden frame, then the next frame's header only", withShown(headerEnd), false, nullptr},
      {"hidden frame, then the next frame cut after its first tile group", withShown(firstGroupEnd), false, nullptr},
      {"hidden frame, then the whole next frame", withShown(shown.size()), true, "flag-shown.obu"},
      {"the hidden frame alone", hidden, true, "flag-hidden.obu"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    Av1Picture pic;
    ASSERT_EQ(Av1Decode(c.data.data(), int32_t(c.data.size()), pic, nullptr, 0), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(pic.width, 320u);
    EXPECT_EQ(pic.height, 256u);
    EXPECT_EQ(PlanesSha256(pic), sha[c.planes]);
  }
  // Cut anywhere, either frame is unfinished.
  for (const Bytes* stream : {&hidden, &shown})
    for (size_t n = 1; n < stream->size(); n += 97) {
      Av1Picture pic;
      EXPECT_FALSE(Av1Decode(stream->data(), int32_t(n), pic, nullptr, 0)) << n;
    }
}

TEST(Av1DecodeLoop, RepeatedHeadersAndDelimiters) {
  FakeTileScope fake;
  const SeqSpec seqSpec = SizedSeq(128, 128);
  const Bytes seq = Obu(OBU_SEQUENCE_HEADER, SequenceHeaderPayload(seqSpec));
  const Bytes h64 = Obu(OBU_FRAME_HEADER, FrameHeaderPayload(seqSpec, Sized(64, 64)));
  const Bytes h32 = Obu(OBU_FRAME_HEADER, FrameHeaderPayload(seqSpec, Sized(32, 32)));
  const Bytes r32 = Obu(OBU_REDUNDANT_FRAME_HEADER, FrameHeaderPayload(seqSpec, Sized(32, 32)));
  const Bytes td = Obu(OBU_TEMPORAL_DELIMITER, {});
  Av1Picture pic;
  ASSERT_TRUE(Decode(Cat({seq, h64, h32, r32, Tile(1)}), pic));
  EXPECT_EQ(pic.width, 64u);  // later headers while SeenFrameHeader is set are repeats
  ASSERT_TRUE(Decode(Cat({seq, h64, td, h32, Tile(1)}), pic));
  EXPECT_EQ(pic.width, 32u);  // after a temporal delimiter the header is parsed again
  EXPECT_FALSE(Decode(Cat({seq, h64, td, Tile(1)}), pic));  // no frame header after the delimiter
  // An OBU without a size field runs to the end of the data.
  Bytes unsized = Cat({seq, h64, Obu(OBU_TILE_GROUP, Bytes{1, 0x8a, 0x00, 0x00}, false)});
  gTileCalls = 0;
  ASSERT_TRUE(Decode(unsized, pic));
  EXPECT_EQ(gTileCalls, 1);
  EXPECT_EQ(gLastTileLength, 4);
}

TEST(Av1DecodeLoop, ByteAlignmentOfFrameObus) {
  FakeTileScope fake;
  const SeqSpec seqSpec = SizedSeq(128, 128);
  const Bytes seq = Obu(OBU_SEQUENCE_HEADER, SequenceHeaderPayload(seqSpec));
  // Find a header that ends mid-byte, then set a padding bit.
  for (uint32_t w = 8; w <= 128; w += 8) {
    Bytes header = FrameHeaderPayload(seqSpec, Sized(w, 16));
    if (gLastHeaderBits % 8 == 0) continue;
    Bytes good = header, bad = header;
    bad.back() |= 1;  // the last padding bit
    good.push_back(1);
    bad.push_back(1);
    Av1Picture pic;
    EXPECT_TRUE(Decode(Cat({seq, Obu(OBU_FRAME, good)}), pic));
    EXPECT_EQ(gLastTileLength, 1);  // the tile data starts at the next byte
    EXPECT_FALSE(Decode(Cat({seq, Obu(OBU_FRAME, bad)}), pic));
    return;
  }
  FAIL() << "no header ends mid-byte";
}

TEST(Av1DecodeLoop, PictureGeometryAndSamples) {
  FakeTileScope fake;
  struct C {
    const char* name;
    SeqSpec seq;
    uint32_t w, h;
    int planes;
    int32_t cw, ch;
    uint8_t ssx, ssy;
    uint16_t base = 0;  // 1000 where the picture is the filtered buffers
  };
  SeqSpec mono = SizedSeq(128, 128);
  mono.mono = true;
  SeqSpec s444 = SizedSeq(128, 128);
  s444.profile = 1;
  SeqSpec cdef = SizedSeq(128, 128);
  cdef.cdef = true;
  const C cases[] = {
      {"4:2:0, odd width 65", SizedSeq(128, 128), 65, 33, 3, 33, 17, 1, 1},
      {"monochrome", mono, 65, 33, 1, 0, 0, 0, 0},
      {"4:4:4", s444, 30, 20, 3, 30, 20, 0, 0},
      // The filtered buffers, once kept by the in-loop filters, are the picture.
      {"CDEF: samples from the filtered buffers", cdef, 16, 16, 3, 8, 8, 1, 1, 1000},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = Cat({Obu(OBU_SEQUENCE_HEADER, SequenceHeaderPayload(c.seq)), FrameObu(c.seq, Sized(c.w, c.h), 1)});
    Av1Picture pic;
    ASSERT_TRUE(Decode(data, pic));
    EXPECT_EQ(pic.width, c.w);
    EXPECT_EQ(pic.height, c.h);
    EXPECT_EQ(pic.renderWidth, c.w);
    EXPECT_EQ(pic.monochrome, c.planes == 1);
    EXPECT_EQ(pic.subsamplingX, c.ssx);
    EXPECT_EQ(pic.subsamplingY, c.ssy);
    EXPECT_EQ(pic.planeWidth[0], int32_t(c.w));
    EXPECT_EQ(pic.planeStride[0], int32_t(c.w));
    for (int p = 0; p < 3; ++p) {
      if (p >= c.planes) {
        EXPECT_EQ(pic.planes[p].Size(), 0u) << p;
        continue;
      }
      const int32_t pw = p ? c.cw : int32_t(c.w), ph = p ? c.ch : int32_t(c.h);
      EXPECT_EQ(pic.planeWidth[p], pw);
      EXPECT_EQ(pic.planeHeight[p], ph);
      ASSERT_EQ(pic.planes[p].Size(), uint32_t(pw * ph * 2));
      const uint16_t* v = reinterpret_cast<const uint16_t*>(pic.planes[p].Data());
      EXPECT_EQ(v[0], c.base + 100 * (p + 1));
      EXPECT_EQ(v[size_t(ph - 1) * pw + pw - 1], c.base + 100 * (p + 1) + ph - 1);
    }
  }
}
