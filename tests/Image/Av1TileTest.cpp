// The AV1 tile parser: the tile group header and tile sizes on hostile
// input, the small derivations of the block syntax against hand-worked
// cases from the standard's text, and aomenc streams read to their exact end
// (the tile log's exit_symbol checks).
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include "TestPaths.h"
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1Bits.h"
#include "AV1/VAv1FrameHeader.h"
#include "AV1/VAv1ModeInfo.h"
#include "AV1/VAv1Partition.h"
#include "AV1/VAv1SequenceHeader.h"
#include "AV1/VAv1TileGroup.h"
#include "VWorkerPool.h"
#include "AV1/VAv1Cdf.h"
#include "AV1/VAv1Coeffs.h"
#include "Av1CoeffWriter.h"
#include "Av1TestUtil.h"

using namespace velmo;
using namespace av1_test;
using av1_coeff_writer::RangeWriter;

namespace {

// A 320x256 4:2:0 picture of uniform grey 128, from aomenc 3.6
// (--passes=1 --limit=1 --ivf --end-usage=q --cq-level=30 --cpu-used=6
// --threads=1): the temporal unit's OBUs. DC prediction of an edge block
// already gives 128, so every superblock is one block whose transform
// blocks are all zero.
const Bytes kFlatGrey = {0x12, 0x00, 0x0a, 0x07, 0x18, 0x21, 0xe7, 0xff, 0xed, 0x00, 0x40, 0x32, 0x0f, 0x11,
                         0xe0, 0x00, 0x00, 0x12, 0x00, 0x00, 0x2e, 0x98, 0x9e, 0x9a, 0xe9, 0xfa, 0x27, 0x44};

Bytes Fixture(const char* name) {
  std::ifstream f(std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/av1/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The tile-group payload of the stream's OBU_FRAME, with state set up by
// its frame header; empty when there is none.
Bytes TileGroupOf(const Bytes& stream, Av1CodecState* state) {
  Av1SequenceHeader seq;
  Av1DefaultSequenceHeader(&seq);
  size_t off = 0;
  while (off < stream.size()) {
    Av1ObuHeader h;
    if (!Av1ReadObuHeader(stream.data() + off, int32_t(stream.size() - off), &h)) return {};
    const size_t size = h.obu_has_size_field ? size_t(h.obu_size) : stream.size() - off - h.headerSize;
    const uint8_t* payload = stream.data() + off + h.headerSize;
    if (h.obu_type == OBU_SEQUENCE_HEADER && !Av1ParseSequenceHeader(payload, int32_t(size), &seq)) return {};
    if (h.obu_type == OBU_FRAME) {
      state->seq = seq;
      Av1BitReader r;
      Av1InitBitReader(&r, payload, int64_t(size));
      if (!Av1ParseFrameHeader(state, &r)) return {};
      const size_t headerBytes = size_t((r.bitPos + 7) >> 3);
      return Bytes(payload + headerBytes, payload + size);
    }
    off += h.headerSize + size;
  }
  return {};
}

struct LogScope {
  Av1TestParseLog* log = static_cast<Av1TestParseLog*>(calloc(1, sizeof(Av1TestParseLog)));
  LogScope() { Av1TestSetParseLog(log); }
  ~LogScope() {
    Av1TestSetParseLog(nullptr);
    free(log);
  }
  Av1TestParseLog* operator->() { return log; }
};

}  // namespace

TEST(Av1TileSyntax, NegDeinterleave) {
  struct C {
    int32_t diff, ref, max, want;
  } cases[] = {
      {6, 0, 4, 6},  // pred 0 takes the symbol as it is, even above LastActiveSegId
      {0, 3, 4, 3}, {1, 3, 4, 2}, {3, 3, 4, 0},  // ref >= max - 1 counts down from max - 1
      {0, 2, 8, 2}, {1, 2, 8, 3}, {2, 2, 8, 1}, {3, 2, 8, 4}, {4, 2, 8, 0}, {5, 2, 8, 5}, {7, 2, 8, 7},
      {0, 5, 8, 5}, {1, 5, 8, 6}, {2, 5, 8, 4}, {4, 5, 8, 3}, {5, 5, 8, 2}, {6, 5, 8, 1}, {7, 5, 8, 0},
  };
  for (const C& c : cases)
    EXPECT_EQ(Av1NegDeinterleave(c.diff, c.ref, c.max), c.want) << c.diff << " " << c.ref << " " << c.max;
}

TEST(Av1TileSyntax, PaletteCacheMergesAboveAndLeft) {
  State st;
  Av1CodecState* s = st.s;
  s->miStride = 40;
  std::vector<uint8_t> sizes(40 * 40);
  std::vector<uint16_t> colors(40 * 40 * 8);
  s->PaletteSizes[0] = sizes.data();
  s->PaletteColors[0] = colors.data();
  auto put = [&](int row, int col, std::vector<uint16_t> c) {
    sizes[size_t(row) * 40 + size_t(col)] = uint8_t(c.size());
    for (size_t i = 0; i < c.size(); ++i) colors[(size_t(row) * 40 + size_t(col)) * 8 + i] = c[i];
  };
  struct C {
    const char* name;
    int row;
    bool availL;
    std::vector<uint16_t> above, left, want;
  } cases[] = {
      {"merge with a shared colour", 2, true, {10, 20, 30}, {20, 25}, {10, 20, 25, 30}},
      {"left unavailable", 2, false, {10, 20, 30}, {20, 25}, {10, 20, 30}},
      {"top of a 64-row band ignores the block above", 16, true, {10, 20, 30}, {5, 7}, {5, 7}},
      {"repeats inside one list collapse", 3, true, {4, 4, 9}, {4, 9, 9}, {4, 9}},
      {"left before above", 5, true, {100, 200}, {1, 2, 300}, {1, 2, 100, 200, 300}},
  };
  for (const C& c : cases) {
    std::fill(sizes.begin(), sizes.end(), 0);
    put(c.row - 1, 8, c.above);
    put(c.row, 7, c.left);
    s->block.MiRow = c.row;
    s->block.MiCol = 8;
    s->block.AvailL = c.availL;
    s->block.AvailU = 1;
    uint16_t cache[16];
    const int32_t n = Av1GetPaletteCache(s, 0, cache);
    EXPECT_EQ(std::vector<uint16_t>(cache, cache + n), c.want) << c.name;
  }
  s->PaletteSizes[0] = nullptr;
  s->PaletteColors[0] = nullptr;
}

TEST(Av1TileSyntax, PaletteColorContext) {
  // Neighbours: left scores 2, above 2, above-left 1; the three best move
  // to the front (first on ties) and hash to the context.
  struct C {
    int left, aboveLeft, above;  // -1: outside the map
    int n;
    int want;
    std::vector<uint8_t> order;
  } cases[] = {
      {-1, -1, -1, 3, 0, {0, 1, 2}},   // hash 0 (first sample): context table gives -1, read as 0
      {1, -1, -1, 3, 0, {1, 0, 2}},    // scores {2}: hash 2 -> 0
      {2, 2, 2, 4, 4, {2, 0, 1, 3}},   // scores {5}: hash 5 -> 4
      {1, 0, 1, 3, 3, {1, 0, 2}},      // {4, 1}: hash 6 -> 3
      {0, 2, 1, 3, 1, {0, 1, 2}},      // {2, 2, 1}: hash 8 -> 1
      {3, 3, 0, 4, 2, {3, 0, 1, 2}},   // {3, 2}: hash 7 -> 2
  };
  for (const C& c : cases) {
    uint8_t map[64 * 64] = {};
    int row = 0, col = 0;
    if (c.above >= 0) row = 1;
    if (c.left >= 0) col = 1;
    if (c.left >= 0) map[row * 64 + col - 1] = uint8_t(c.left);
    if (c.above >= 0) map[(row - 1) * 64 + col] = uint8_t(c.above);
    if (c.aboveLeft >= 0 && row > 0 && col > 0) map[(row - 1) * 64 + col - 1] = uint8_t(c.aboveLeft);
    uint8_t order[8];
    EXPECT_EQ(Av1GetPaletteColorContext(map, row, col, c.n, order), c.want) << c.left << c.aboveLeft << c.above;
    EXPECT_EQ(std::vector<uint8_t>(order, order + c.n), c.order) << c.left << c.aboveLeft << c.above;
  }
}

TEST(Av1TileSyntax, PaletteColorContextFromNeighboursEqualsTheScoreSort) {
  // The colour-map reading takes the context and the symbol's colour from
  // the three neighbours directly: for every palette size, every position
  // class (first row, first column, inside) and every neighbour colour
  // below the size, the context and every symbol's colour equal those of
  // the score sort above.
  int32_t checked = 0;
  for (int n = 2; n <= 8; ++n)
    for (int where = 0; where < 3; ++where)
      for (int left = 0; left < n; ++left)
        for (int aboveLeft = 0; aboveLeft < n; ++aboveLeft)
          for (int above = 0; above < n; ++above) {
            uint8_t map[64 * 64] = {};
            const int row = where == 0 ? 0 : 1, col = where == 1 ? 0 : 1;
            if (col > 0) map[row * 64 + col - 1] = uint8_t(left);
            if (row > 0) map[(row - 1) * 64 + col] = uint8_t(above);
            if (row > 0 && col > 0) map[(row - 1) * 64 + col - 1] = uint8_t(aboveLeft);
            uint8_t order[8];
            const int32_t want = Av1GetPaletteColorContext(map, row, col, n, order);
            uint8_t top[3];
            int32_t topCount = -1;
            SCOPED_TRACE(testing::Message() << "n " << n << " at " << row << "," << col << " neighbours " << left
                                            << aboveLeft << above);
            EXPECT_EQ(Av1GetPaletteColorContextTop(map, row, col, top, &topCount), want);
            for (int symbol = 0; symbol < n; ++symbol)
              EXPECT_EQ(Av1PaletteOrderAt(top, topCount, symbol), order[symbol]) << "symbol " << symbol;
            ++checked;
          }
  EXPECT_GT(checked, 3000);
}

TEST(Av1TileSyntax, BlockDecodedFlagsAtTheFrameEdge) {
  State st;
  Av1CodecState* s = st.s;
  s->seq.NumPlanes = 3;
  s->seq.subsampling_x = 1;
  s->seq.subsampling_y = 1;
  // A 64x64 superblock with 5 columns and 16 rows of 4x4 units left in the tile.
  s->MiRowStart = 0;
  s->MiRowEnd = 16;
  s->MiColStart = 0;
  s->MiColEnd = 5;
  Av1ClearBlockDecodedFlags(s, 0, 0, 16);
  auto at = [&](int p, int y, int x) { return int(s->BlockDecoded[p][y + 1][x + 1]); };
  EXPECT_EQ(at(0, -1, 4), 1);  // above row, inside the tile's width
  EXPECT_EQ(at(0, -1, 5), 0);
  EXPECT_EQ(at(0, 15, -1), 1);  // left column down to the tile's height
  EXPECT_EQ(at(0, 16, -1), 0);  // the corner below is cleared
  EXPECT_EQ(at(0, 0, 0), 0);
  EXPECT_EQ(at(1, -1, 1), 1);  // chroma: 5 >> 1 = 2 columns
  EXPECT_EQ(at(1, -1, 2), 0);
  EXPECT_EQ(at(1, 7, -1), 1);
  EXPECT_EQ(at(1, 8, -1), 0);
}

TEST(Av1TileGroup, FlatStreamParsesToTheTileEnd) {
  LogScope log;
  Av1Picture pic;
  EXPECT_TRUE(Av1Decode(kFlatGrey.data(), int32_t(kFlatGrey.size()), pic, nullptr, 0));
  ASSERT_EQ(log->tileCount, 1);
  EXPECT_GE(log->tiles[0].symbolMaxBits, -14);
  EXPECT_TRUE(log->tiles[0].paddingOk) << log->tiles[0].symbolMaxBits;
  EXPECT_EQ(log->tiles[0].size, 8);
  // 5 x 4 superblocks of 64x64, none split.
  EXPECT_EQ(log->blocks, 20);
  EXPECT_EQ(log->blockSizes[12], 20);
}

TEST(Av1TileGroup, TwoTileFixtureAndItsDamage) {
  // The committed two-tile fixture (aomenc --tile-columns=1) whole, then
  // its tile group payload cut and altered.
  const Bytes stream = Fixture("tiles.obu");
  ASSERT_FALSE(stream.empty());
  Bytes tg;
  int sizeBytes = 0;
  {
    State st;
    tg = TileGroupOf(stream, st.s);
    ASSERT_FALSE(tg.empty());
    ASSERT_EQ(st->TileCols * st->TileRows, 2);
    sizeBytes = st->TileSizeBytes;
    LogScope log;
    bool done = false;
    EXPECT_TRUE(Av1DecodeTileGroup(st.s, tg.data(), int32_t(tg.size()), &done));
    EXPECT_TRUE(done);
    ASSERT_EQ(log->tileCount, 2);
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(log->tiles[t].tileNum, t);
      EXPECT_GE(log->tiles[t].symbolMaxBits, -14);
      EXPECT_TRUE(log->tiles[t].paddingOk) << t;
    }
    EXPECT_EQ(st->SeenFrameHeader, 0);
  }
  ASSERT_EQ(tg[0], 0x00);  // no start and end, then the alignment
  auto run = [&](const Bytes& payload, int* tiles, int64_t* lastSize, int mutateCols = 0) {
    State st;
    TileGroupOf(stream, st.s);
    if (mutateCols) {
      st->TileCols = mutateCols;
      st->TileColsLog2 = 2;
    }
    LogScope log;
    bool done = true;
    const bool ok = Av1DecodeTileGroup(st.s, payload.data(), int32_t(payload.size()), &done);
    if (!ok) {
      EXPECT_FALSE(done);
    }
    if (tiles) *tiles = log->tileCount;
    if (lastSize && log->tileCount > 0) *lastSize = log->tiles[log->tileCount - 1].size;
    return ok;
  };
  for (size_t n = 0; n < tg.size(); ++n)
    EXPECT_FALSE(run(Bytes(tg.begin(), tg.begin() + long(n)), nullptr, nullptr)) << "cut to " << n << " bytes";

  uint32_t tile0 = 0;
  for (int j = 0; j < sizeBytes; ++j) tile0 |= uint32_t(tg[1 + size_t(j)]) << (8 * j);
  const uint32_t left = uint32_t(tg.size()) - 1 - uint32_t(sizeBytes);  // bytes after the size field
  auto withSize = [&](uint32_t v) {
    Bytes p = tg;
    for (int j = 0; j < sizeBytes; ++j) p[1 + size_t(j)] = uint8_t(v >> (8 * j));
    return p;
  };
  int tiles = -1;
  int64_t lastSize = -1;
  EXPECT_FALSE(run(withSize(left), &tiles, nullptr));  // the tile would end past the group
  EXPECT_EQ(tiles, 0);
  EXPECT_FALSE(run(withSize(left - 1), &tiles, nullptr));  // no byte for the last tile
  EXPECT_EQ(tiles, 1);
  run(withSize(left - 2), &tiles, &lastSize);  // a one-byte last tile is decoded
  EXPECT_EQ(tiles, 2);
  EXPECT_EQ(lastSize, 1);
  EXPECT_GT(left, tile0 + 2);

  Bytes aligned = tg;
  aligned[0] = 0x01;  // a 1 among the alignment bits
  EXPECT_FALSE(run(aligned, &tiles, nullptr));
  Bytes reversed = tg;
  reversed[0] = 0xc0;  // flag 1, tg_start 1, tg_end 0
  EXPECT_FALSE(run(reversed, &tiles, nullptr));
  EXPECT_EQ(tiles, 0);
  Bytes past = tg;
  past[0] = 0x86;  // three tile columns: flag 1, tg_start 0, tg_end 3
  EXPECT_FALSE(run(past, &tiles, nullptr, 3));
  EXPECT_EQ(tiles, 0);
  {
    // The first tile alone as a group that does not end the frame.
    Bytes first = {0x80};  // flag 1, tg_start 0, tg_end 0
    first.insert(first.end(), tg.begin() + 1 + sizeBytes, tg.begin() + 1 + sizeBytes + long(tile0) + 1);
    State st;
    TileGroupOf(stream, st.s);
    LogScope log;
    bool done = true;
    EXPECT_TRUE(Av1DecodeTileGroup(st.s, first.data(), int32_t(first.size()), &done));
    EXPECT_FALSE(done);
    EXPECT_EQ(st->SeenFrameHeader, 1);
    EXPECT_EQ(log->tileCount, 1);
    EXPECT_TRUE(log->tiles[0].paddingOk);
    // Then the second tile as the group that ends it.
    Bytes second = {0xe0};  // flag 1, tg_start 1, tg_end 1
    second.insert(second.end(), tg.begin() + 1 + sizeBytes + long(tile0) + 1, tg.end());
    EXPECT_TRUE(Av1DecodeTileGroup(st.s, second.data(), int32_t(second.size()), &done));
    EXPECT_TRUE(done);
    EXPECT_EQ(st->SeenFrameHeader, 0);
    // A further group for the finished frame is refused.
    EXPECT_FALSE(Av1DecodeTileGroup(st.s, second.data(), int32_t(second.size()), &done));
    // The second tile's group without the first: refused, or the frame
    // would finish with the first tile's area never decoded.
    State gap;
    TileGroupOf(stream, gap.s);
    done = true;
    EXPECT_FALSE(Av1DecodeTileGroup(gap.s, second.data(), int32_t(second.size()), &done));
    EXPECT_FALSE(done);
  }
}

TEST(Av1TileGroup, ByteFlipsInsideTilesFailOrParseCleanly) {
  // Every byte of the tile data flipped in turn: the parse either fails or
  // ends cleanly; the sanitizers watch every read and write.
  const Bytes stream = Fixture("tiles.obu");
  State probe;
  const Bytes tg = TileGroupOf(stream, probe.s);
  ASSERT_FALSE(tg.empty());
  for (size_t i = 1; i < tg.size(); ++i) {
    Bytes p = tg;
    p[i] ^= uint8_t(0x5a + i);
    State st;
    TileGroupOf(stream, st.s);
    bool done = false;
    if (Av1DecodeTileGroup(st.s, p.data(), int32_t(p.size()), &done)) {
      EXPECT_TRUE(done) << i;
    }
  }
}

TEST(Av1TileGroup, ParallelPathGivesTheSequentialFrame) {
  // The two-tile fixture decoded on a state with a worker pool (each tile on
  // a private copy of the state) and without: the same maps, the same
  // coefficient contexts untouched on the shared state, the same frame CDFs.
  if (VWorkerPool::ThreadCount() < 2) GTEST_SKIP() << "one processor: the parallel path is not taken";
  const Bytes stream = Fixture("tiles.obu");
  State seq, par;
  const Bytes tg = TileGroupOf(stream, seq.s);
  ASSERT_EQ(TileGroupOf(stream, par.s), tg);
  ASSERT_FALSE(tg.empty());
  ASSERT_EQ(par->UsesLr, 0);
  VWorkerPool pool;
  par->workerPool = &pool;
  // The frame-end update from the second tile, whatever the encoder chose.
  for (Av1CodecState* s : {seq.s, par.s}) {
    s->disable_frame_end_update_cdf = 0;
    s->context_update_tile_id = 1;
  }
  bool done = false;
  ASSERT_TRUE(Av1DecodeTileGroup(seq.s, tg.data(), int32_t(tg.size()), &done));
  ASSERT_TRUE(done);
  {
    LogScope log;
    ASSERT_TRUE(Av1DecodeTileGroup(par.s, tg.data(), int32_t(tg.size()), &done));
    ASSERT_TRUE(done);
    EXPECT_EQ(log->tileCount, 2);
  }
  const size_t n = size_t(seq->miStride) * size_t(seq->miRowsAllocated);
  const std::pair<const char*, std::pair<uint8_t*, uint8_t*>> maps[] = {
      {"MiSizes", {seq->MiSizes, par->MiSizes}},       {"YModes", {seq->YModes, par->YModes}},
      {"UVModes", {seq->UVModes, par->UVModes}},       {"Skips", {seq->Skips, par->Skips}},
      {"SegmentIds", {seq->SegmentIds, par->SegmentIds}}, {"InterTxSizes", {seq->InterTxSizes, par->InterTxSizes}},
      {"TxTypes", {seq->TxTypes, par->TxTypes}},       {"cdef_idx", {seq->cdef_idx, par->cdef_idx}},
  };
  for (const auto& m : maps) EXPECT_EQ(memcmp(m.second.first, m.second.second, n), 0) << m.first;
  EXPECT_EQ(memcmp(seq->frameCdfs, par->frameCdfs, sizeof(Av1CdfContext)), 0);
  // The frame CDFs are those the context_update_tile_id tile ended with,
  // not the defaults it started from.
  Av1CdfContext defaults;
  Av1InitDefaultCdfs(&defaults, par->base_q_idx);
  EXPECT_NE(memcmp(&defaults, par->frameCdfs, sizeof(Av1CdfContext)), 0);
}

TEST(Av1TileGroup, CommittedFixturesParseToEveryTileEnd) {
  // The aomenc fixtures of tools/testdata/av1/make_fixtures.py: as many
  // tiles as the header says, each ending within exit_symbol's bound with
  // its padding in place.
  const char* names[] = {"key-96x64.obu", "q40.obu",      "lossless.obu", "mono.obu", "d10.obu",
                         "d12-444.obu",   "superres.obu", "tiles.obu",    "model.obu"};
  for (const char* name : names) {
    const Bytes stream = Fixture(name);
    ASSERT_FALSE(stream.empty()) << name;
    State header;
    ASSERT_TRUE(ParseFirstFrameHeader(stream.data(), stream.size(), header.s)) << name;
    LogScope log;
    Av1Picture pic;
    // The log holds the parse; the samples (and the verdict) are the
    // reconstruction tests' concern.
    (void)Av1Decode(stream.data(), int32_t(stream.size()), pic, nullptr, 0);
    EXPECT_EQ(log->tileCount, header->TileCols * header->TileRows) << name;
    for (int t = 0; t < log->tileCount && t < 256; ++t) {
      EXPECT_GE(log->tiles[t].symbolMaxBits, -14) << name << " tile " << t;
      EXPECT_TRUE(log->tiles[t].paddingOk) << name << " tile " << t;
    }
    EXPECT_GT(log->blocks, 0) << name;
    if (std::string(name) == "lossless.obu") {
      EXPECT_EQ(log->losslessBlocks, log->blocks);
    }
  }
}

namespace {

// A state with maps and CDFs for a 64x64 frame, and a writer whose CDFs
// start equal to the reader's, so symbols written here read back through
// the decoder's own syntax functions.
struct SyntaxBench {
  State st;
  std::vector<uint16_t> writeCdfs = std::vector<uint16_t>(sizeof(Av1CdfContext) / 2);
  RangeWriter w;
  SyntaxBench(bool lr = false, int32_t chromaLr = 0) {
    Av1CodecState* s = st.s;
    s->seq.NumPlanes = 3;
    s->seq.subsampling_x = s->seq.subsampling_y = 1;
    s->seq.BitDepth = 8;
    s->MiCols = s->MiRows = 16;
    s->FrameWidth = s->UpscaledWidth = s->FrameHeight = 64;
    if (lr) {
      s->UsesLr = 1;
      s->FrameRestorationType[0] = RESTORE_SWITCHABLE;
      s->FrameRestorationType[1] = chromaLr;
      s->FrameRestorationType[2] = chromaLr;
      for (int p = 0; p < 3; ++p) s->LoopRestorationSize[p] = 64;
    }
    EXPECT_TRUE(Av1AllocState(s));
    Av1InitDefaultCdfs(s->tileCdfs, 100);
    memcpy(writeCdfs.data(), s->tileCdfs, sizeof(Av1CdfContext));
    for (int p = 0; p < 3; ++p)
      for (int pass = 0; pass < 2; ++pass) {
        s->RefSgrXqd[p][pass] = pass ? 31 : -32;
        const int32_t mid[3] = {3, -7, 15};
        for (int i = 0; i < 3; ++i) s->RefLrWiener[p][pass][i] = mid[i];
      }
  }
  Av1CdfContext* wc() { return reinterpret_cast<Av1CdfContext*>(writeCdfs.data()); }
  // A subexp-coded value equal to its reference: "more" 0, then k zero bits.
  void SameAsReference(int k) {
    w.Bool(0);
    w.Literal(0, k);
  }
  // Ends the writing with a sentinel byte and starts a decoder on the result.
  Av1SymbolDecoder Reader() {
    w.Literal(0xa5, 8);
    bytes = w.Finish();
    bytes.push_back(0x80);
    Av1SymbolDecoder d;
    Av1InitSymbolDecoder(&d, bytes.data(), int64_t(bytes.size()), 0);
    return d;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace

TEST(Av1TileSyntax, DeltaQIndexReads) {
  struct C {
    const char* name;
    int32_t miSize;
    uint8_t skip, readDeltas;
    int symbol, rem, bits, sign;  // symbol -1: nothing written
    int32_t res, q0, want;
  } cases[] = {
      {"small value", BLOCK_16X16, 0, 1, 2, 0, 0, 0, 0, 100, 102},
      {"escape with rem bits 0 reads one more bit", BLOCK_16X16, 0, 1, 3, 0, 1, 1, 0, 100, 96},
      {"escape with rem bits 7 reads eight", BLOCK_16X16, 0, 1, 3, 7, 255, 0, 0, 100, 255},
      {"scaled by delta_q_res and clamped at 1", BLOCK_16X16, 0, 1, 2, 0, 0, 1, 3, 10, 1},
      {"zero reads no sign", BLOCK_16X16, 0, 1, 0, 0, 0, -1, 0, 100, 100},
      {"a skipped whole superblock reads nothing", BLOCK_64X64, 1, 1, -1, 0, 0, 0, 0, 100, 100},
      {"after the superblock's first block nothing", BLOCK_16X16, 0, 0, -1, 0, 0, 0, 0, 100, 100},
  };
  for (const C& c : cases) {
    SyntaxBench t;
    Av1CodecState* s = t.st.s;
    s->block.MiSize = c.miSize;
    s->block.skip = c.skip;
    s->ReadDeltas = c.readDeltas;
    s->delta_q_res = c.res;
    s->CurrentQIndex = c.q0;
    if (c.symbol >= 0) {
      t.w.Symbol(c.symbol, t.wc()->DeltaQCdf, 4);
      if (c.symbol == 3) {
        t.w.Literal(uint32_t(c.rem), 3);
        t.w.Literal(uint32_t(c.bits), c.rem + 1);
      }
      if (c.sign >= 0) t.w.Literal(uint32_t(c.sign), 1);
    }
    Av1SymbolDecoder d = t.Reader();
    Av1ReadDeltaQIndex(s, &d);
    EXPECT_EQ(s->CurrentQIndex, c.want) << c.name;
    EXPECT_EQ(Av1ReadLiteral(&d, 8), 0xa5u) << c.name;
  }
}

TEST(Av1TileSyntax, LoopRestorationUnitReads) {
  {
    // A chroma Wiener unit: coefficient 0 of each pass is not coded.
    SyntaxBench t(true, RESTORE_WIENER);
    Av1CodecState* s = t.st.s;
    t.w.Symbol(1, t.wc()->UseWienerCdf, 2);
    for (int pass = 0; pass < 2; ++pass)
      for (int k : {2, 3}) t.SameAsReference(k);
    Av1SymbolDecoder d = t.Reader();
    Av1ReadLrUnit(s, &d, 1, 0, 0);
    EXPECT_EQ(s->LrType[1][0], RESTORE_WIENER);
    const int8_t* c = reinterpret_cast<const int8_t*>(s->LrWiener[1]);
    EXPECT_EQ(std::vector<int>(c, c + 6), (std::vector<int>{0, -7, 15, 0, -7, 15}));
    EXPECT_EQ(Av1ReadLiteral(&d, 8), 0xa5u);
  }
  {
    // A luma unit of a switchable frame: type 1, three coefficients per pass.
    SyntaxBench t(true, RESTORE_NONE);
    Av1CodecState* s = t.st.s;
    t.w.Symbol(1, t.wc()->RestorationTypeCdf, 3);
    for (int pass = 0; pass < 2; ++pass)
      for (int k : {1, 2, 3}) t.SameAsReference(k);
    Av1SymbolDecoder d = t.Reader();
    Av1ReadLrUnit(s, &d, 0, 0, 0);
    EXPECT_EQ(s->LrType[0][0], RESTORE_WIENER);
    const int8_t* c = reinterpret_cast<const int8_t*>(s->LrWiener[0]);
    EXPECT_EQ(std::vector<int>(c, c + 6), (std::vector<int>{3, -7, 15, 3, -7, 15}));
    EXPECT_EQ(Av1ReadLiteral(&d, 8), 0xa5u);
  }
  struct C {
    int set;
    bool first, second;  // which projection values are coded
    int want0, want1;
  } sgr[] = {
      {14, true, false, -32, 95},  // r1 = 0: the second is clamp(128 - first, -32, 95)
      {10, false, true, 0, 31},    // r0 = 0: the first is 0
      {3, true, true, -32, 31},
  };
  for (const C& c : sgr) {
    SyntaxBench t(true, RESTORE_SGRPROJ);
    Av1CodecState* s = t.st.s;
    t.w.Symbol(1, t.wc()->UseSgrprojCdf, 2);
    t.w.Literal(uint32_t(c.set), 4);
    if (c.first) t.SameAsReference(4);
    if (c.second) t.SameAsReference(4);
    Av1SymbolDecoder d = t.Reader();
    Av1ReadLrUnit(s, &d, 2, 0, 0);
    EXPECT_EQ(s->LrType[2][0], RESTORE_SGRPROJ) << c.set;
    EXPECT_EQ(s->LrSgrSet[2][0], c.set);
    EXPECT_EQ(int8_t(s->LrSgrXqd[2][0]), c.want0) << c.set;
    EXPECT_EQ(int8_t(s->LrSgrXqd[2][1]), c.want1) << c.set;
    EXPECT_EQ(s->RefSgrXqd[2][1], c.want1) << c.set;
    EXPECT_EQ(Av1ReadLiteral(&d, 8), 0xa5u) << c.set;
  }
}

TEST(Av1TileSyntax, SkippedBlocksTakeThePredictedSegment) {
  // prevUL = prevU = 5, prevL = 2: pred is prevU; a skipped block reads
  // nothing, an unskipped one maps its symbol around pred.
  for (int skip : {1, 0}) {
    SyntaxBench t;
    Av1CodecState* s = t.st.s;
    s->MiRowStart = s->MiColStart = 0;
    s->MiRowEnd = s->MiColEnd = 16;
    s->LastActiveSegId = 7;
    s->block.MiRow = s->block.MiCol = 4;
    s->block.AvailU = s->block.AvailL = 1;
    s->block.skip = uint8_t(skip);
    s->SegmentIds[3 * s->miStride + 3] = 5;
    s->SegmentIds[3 * s->miStride + 4] = 5;
    s->SegmentIds[4 * s->miStride + 3] = 2;
    if (!skip) t.w.Symbol(1, t.wc()->SegmentIdCdf[1], 8);  // two of three equal: context 1
    Av1SymbolDecoder d = t.Reader();
    Av1ReadSegmentId(s, &d);
    EXPECT_EQ(s->block.segment_id, skip ? 5 : 6) << skip;
    EXPECT_EQ(Av1ReadLiteral(&d, 8), 0xa5u) << skip;
  }
}

TEST(Av1TileSyntax, CdefIndexCoversTheBlocksQuarters) {
  // A 128x64 block reads one index for its left 64x64 area and stores it in
  // the right one too; the quarters below keep "not read".
  SyntaxBench t;
  Av1CodecState* s = t.st.s;
  s->seq.enable_cdef = 1;
  s->cdef_bits = 2;
  s->block.MiSize = BLOCK_128X64;
  s->block.MiRow = s->block.MiCol = 0;
  s->block.skip = 0;
  t.w.Literal(2, 2);
  Av1SymbolDecoder d = t.Reader();
  Av1ReadCdef(s, &d);
  const int32_t st = s->miStride;
  EXPECT_EQ(s->cdef_idx[0], 2);
  EXPECT_EQ(s->cdef_idx[16], 2);
  EXPECT_EQ(s->cdef_idx[16 * st], 255);
  // A second block of the same area reads nothing.
  s->block.MiSize = BLOCK_8X8;
  s->block.MiCol = 20;
  Av1ReadCdef(s, &d);
  EXPECT_EQ(Av1ReadLiteral(&d, 8), 0xa5u);
}

TEST(Av1TileSyntax, VarTxSplitsStopAtDepthTwo) {
  // An inter 64x64 block with TX_MODE_SELECT: one split flag for TX_64X64,
  // one per TX_32X32 quarter, and none for the TX_16X16 leaves at depth 2.
  // The quarters' contexts: 3 for being below the block's largest square,
  // plus 1 for each neighbour inside the block already split to 16 samples
  // (the first quarter's neighbours lie outside the tile: 64 samples).
  SyntaxBench t;
  Av1CodecState* s = t.st.s;
  s->MiRowStart = s->MiColStart = 0;
  s->MiRowEnd = s->MiColEnd = 16;
  s->TxMode = TX_MODE_SELECT;
  Av1BlockInfo& b = s->block;
  b.MiSize = BLOCK_64X64;
  b.MiRow = b.MiCol = 0;
  b.is_inter = 1;
  b.skip = 0;
  b.Lossless = 0;
  b.AvailU = b.AvailL = 0;
  t.w.Symbol(1, t.wc()->TxfmSplitCdf[0], 2);
  for (int ctx : {3, 4, 4, 5}) t.w.Symbol(1, t.wc()->TxfmSplitCdf[ctx], 2);
  Av1SymbolDecoder d = t.Reader();
  Av1ReadBlockTxSize(s, &d);
  EXPECT_EQ(b.TxSize, TX_16X16);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) ASSERT_EQ(s->InterTxSizes[r * s->miStride + c], TX_16X16) << r << "," << c;
  EXPECT_EQ(Av1ReadLiteral(&d, 8), 0xa5u);
}

TEST(Av1TileSyntax, PaletteColoursAndIndexMap) {
  // A 16x16 block at the frame's right edge (8 samples on screen) with a
  // 3-colour luma palette: colour 0 from the one-entry cache, colour 1 a
  // literal, colour 2 colour 1 plus a delta plus 1; then its index map.
  SyntaxBench t;
  Av1CodecState* s = t.st.s;
  s->allow_screen_content_tools = 1;
  ASSERT_TRUE(Av1AllocState(s));  // again, now with the palette maps
  Av1InitDefaultCdfs(s->tileCdfs, 100);
  memcpy(t.writeCdfs.data(), s->tileCdfs, sizeof(Av1CdfContext));
  s->MiCols = 14;  // the block at column 12 has 2 units (8 samples) on screen
  s->MiRowStart = s->MiColStart = 0;
  s->MiRowEnd = s->MiColEnd = 16;
  Av1BlockInfo& b = s->block;
  b.MiSize = BLOCK_16X16;
  b.MiRow = 4;
  b.MiCol = 12;
  b.AvailU = b.AvailL = 1;
  b.HasChroma = 1;
  b.YMode = DC_PRED;
  b.UVMode = V_PRED;  // no chroma palette
  b.PaletteSizeY = b.PaletteSizeUV = 0;
  // The left neighbour holds a palette {40, 90}: the cache is {40, 90}.
  const size_t left = size_t(4) * size_t(s->miStride) + 11;
  s->PaletteSizes[0][left] = 2;
  s->PaletteColors[0][8 * left] = 40;
  s->PaletteColors[0][8 * left + 1] = 90;
  const int bsizeCtx = 2;  // Mi_Width_Log2 + Mi_Height_Log2 - 2 for 16x16
  t.w.Symbol(1, t.wc()->PaletteYModeCdf[bsizeCtx][1], 2);  // left has a palette: context 1
  t.w.Symbol(1, t.wc()->PaletteYSizeCdf[bsizeCtx], 7);      // 3 colours
  t.w.Bool(1);                                               // cache entry 40 taken
  t.w.Bool(0);                                               // 90 not
  t.w.Literal(100, 8);                                       // colour 1
  t.w.Literal(1, 2);                                         // paletteBits = 8 - 3 + 1 = 6
  t.w.Literal(20, 6);                                        // colour 2 = 100 + 20 + 1
  // The map: NS(3) for the first index (a first bool 1 is at least m = 1,
  // so a second bool follows: 1, 1 give 2), then each
  // on-screen sample in wavefront order takes symbol 0, its neighbours'
  // favourite colour, so the whole block becomes index 2. Columns 8..15 are
  // copies: reading them would eat the sentinel.
  t.w.Bool(1);
  t.w.Bool(1);
  uint8_t map[64 * 64] = {};
  map[0] = 2;
  const int w = 8, h = 16;
  for (int i = 1; i < h + w - 1; ++i)
    for (int j = (i < w - 1 ? i : w - 1); j >= (i - h + 1 > 0 ? i - h + 1 : 0); --j) {
      uint8_t order[8];
      const int ctx = Av1GetPaletteColorContext(map, i - j, j, 3, order);
      t.w.Symbol(0, t.wc()->PaletteSize3YColorCdf[ctx], 3);
      map[(i - j) * 64 + j] = order[0];
    }
  Av1SymbolDecoder d = t.Reader();
  Av1ReadPaletteModeInfo(s, &d);
  ASSERT_EQ(b.PaletteSizeY, 3);
  EXPECT_EQ(b.PaletteSizeUV, 0);
  EXPECT_EQ(std::vector<int>(b.palette_colors_y, b.palette_colors_y + 3), (std::vector<int>{40, 100, 121}));
  Av1ReadPaletteTokens(s, &d);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) ASSERT_EQ(b.ColorMapY[r * 64 + c], 2) << r << "," << c;
  EXPECT_EQ(Av1ReadLiteral(&d, 8), 0xa5u);
}

TEST(Av1TileSyntax, SplitBoolKeepsBothAnswersPossible) {
  // A 64x64 partition whose lower half is below the frame reads
  // split_or_horz from the partition CDF. With every probability on types
  // that mean "split", the derived first value would be 0 and HORZ could
  // never be coded; the decoder keeps it at 1, so a coded 0 still gives HORZ
  // (a single 64x32 block, no nested partition).
  LogScope log;
  SyntaxBench t;
  Av1CodecState* s = t.st.s;
  s->MiRows = 8;
  s->MiRowStart = s->MiColStart = 0;
  s->MiRowEnd = 8;
  s->MiColEnd = 16;
  s->FrameIsIntra = 1;
  uint16_t* cdf = s->tileCdfs->PartitionW64Cdf[0];
  const uint16_t allSplit[11] = {0, 0, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 0};
  memcpy(cdf, allSplit, sizeof allSplit);
  uint16_t bool2[3] = {1, 32768, 0};
  t.w.Symbol(0, bool2, 2, false);
  Av1SymbolDecoder d = t.Reader();
  Av1DecodePartition(s, &d, 0, 0, BLOCK_64X64);
  EXPECT_EQ(log->partitions[PARTITION_HORZ], 1);
  EXPECT_EQ(log->blocks, 1);
  EXPECT_EQ(log->blockSizes[BLOCK_64X32], 1);
  EXPECT_EQ(memcmp(cdf, allSplit, sizeof allSplit), 0);  // the partition CDF is not adapted
}
