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
#include <vector>
#include "AVIF/VAv1Decoder.h"
#include "AVIF/VAv1FrameHeader.h"
#include "AVIF/VAv1ModeInfo.h"
#include "AVIF/VAv1Partition.h"
#include "AVIF/VAv1TileGroup.h"
#include "Av1TestUtil.h"

using namespace velmo;
using namespace av1_test;

namespace {

// A 320x256 4:2:0 picture of uniform grey 128, from aomenc 3.6
// (--passes=1 --limit=1 --ivf --end-usage=q --cq-level=30 --cpu-used=6
// --threads=1): the temporal unit's OBUs. DC prediction of an edge block
// already gives 128, so every block is skipped and the tile holds only
// partitions and modes.
const Bytes kFlatGrey = {0x12, 0x00, 0x0a, 0x07, 0x18, 0x21, 0xe7, 0xff, 0xed, 0x00, 0x40, 0x32, 0x0f, 0x11,
                         0xe0, 0x00, 0x00, 0x12, 0x00, 0x00, 0x2e, 0x98, 0x9e, 0x9a, 0xe9, 0xfa, 0x27, 0x44};

Bytes Fixture(const char* name) {
  std::ifstream f(std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/av1/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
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

TEST(Av1TileGroup, HeaderAndTileSizeFailures) {
  // The two-tile fixture's frame header sets up the state; the tile group
  // payloads are built here.
  const Bytes stream = Fixture("tiles.obu");
  ASSERT_FALSE(stream.empty());
  struct C {
    const char* name;
    Bytes payload;
    bool ok;
    int tiles;  // tiles decoded (logged)
  };
  State probe;
  ASSERT_TRUE(ParseFirstFrameHeader(stream.data(), stream.size(), probe.s));
  ASSERT_EQ(probe->TileCols * probe->TileRows, 2);
  const int sizeBytes = probe->TileSizeBytes;
  auto sized = [&](uint32_t v, size_t rest) {
    Bytes p = {0x00};  // no start/end, then the alignment
    for (int j = 0; j < sizeBytes; ++j) p.push_back(uint8_t(v >> (8 * j)));
    p.resize(p.size() + rest, 0x55);
    return p;
  };
  const C cases[] = {
      {"no bytes", {}, false, 0},
      {"a 1 among the alignment bits", {0x01, 0x00, 0x55}, false, 0},
      {"tg_end before tg_start", {0xc0, 0x55}, false, 0},
      {"size field cut short", Bytes(size_t(sizeBytes), 0x00), false, 0},
      {"tile_size_minus_1 equals the bytes left", sized(8, 8), false, 0},
      {"tile_size_minus_1 one less: empty last tile", sized(7, 8), false, 1},
      {"tile_size_minus_1 two less: a one-byte last tile", sized(6, 8), false, 2},
  };
  for (const C& c : cases) {
    State st;
    ASSERT_TRUE(ParseFirstFrameHeader(stream.data(), stream.size(), st.s));
    LogScope log;
    bool done = true;
    EXPECT_EQ(Av1DecodeTileGroup(st.s, c.payload.data(), int32_t(c.payload.size()), &done), c.ok) << c.name;
    EXPECT_FALSE(done) << c.name;
    EXPECT_EQ(log->tileCount, c.tiles) << c.name;
    if (c.tiles == 2) {
      EXPECT_EQ(log->tiles[1].size, 1) << c.name;
    }
  }
  {
    // tg_end at or past NumTiles: three tile columns need 2 bits each.
    State st;
    ASSERT_TRUE(ParseFirstFrameHeader(stream.data(), stream.size(), st.s));
    st->TileCols = 3;
    st->TileColsLog2 = 2;
    const Bytes payload = {0x86, 0x55};  // flag 1, tg_start 0, tg_end 3
    bool done = true;
    EXPECT_FALSE(Av1DecodeTileGroup(st.s, payload.data(), int32_t(payload.size()), &done));
  }
  {
    // Without a frame header no group is taken.
    State st;
    ASSERT_TRUE(ParseFirstFrameHeader(stream.data(), stream.size(), st.s));
    st->SeenFrameHeader = 0;
    const Bytes payload = sized(2, 8);
    bool done = true;
    EXPECT_FALSE(Av1DecodeTileGroup(st.s, payload.data(), int32_t(payload.size()), &done));
  }
}
