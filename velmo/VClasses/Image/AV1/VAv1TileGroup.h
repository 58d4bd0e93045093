// The tile-group decoder (the AV1 standard's tile_group_obu and decode_tile):
// the tile group header, the tile sizes, one symbol decoder and one set of
// working CDFs per tile, the superblock loop, and the frame-end CDF update.
// Av1Decode calls Av1DecodeTileGroup for OBU_TILE_GROUP and for the tile data
// of OBU_FRAME.
#pragma once
#include <stdint.h>
#include "VAv1State.h"
#include "VAv1Symbol.h"

namespace velmo {

class VWorkerPool;

// Decodes the tile group of data[0, length) into state; frameDone is set
// when the frame's last tile was decoded and the frame finished (which also
// clears SeenFrameHeader). False on any failure: no data, no frame header,
// no tiles, a 1 among the alignment bits, a header overrun, tg_start or
// tg_end out of range, a tile size that does not fit or a tile of no bytes,
// a tile whose decoding read more than 14 bits past its data, or (on the
// parallel path) a failed allocation.
[[nodiscard]] bool Av1DecodeTileGroup(Av1CodecState* state, const uint8_t* data, int32_t length, bool* frameDone);

// decode_tile: the superblocks of the tile whose bounds, CurrentQIndex and
// working CDFs are already set in the state, read through d.
void Av1DecodeTile(Av1CodecState* state, Av1SymbolDecoder* d);

// The start of a tile, shared with the encoder: the tile's bounds from the
// frame's tile starts, CurrentQIndex = base_q_idx, working CDFs = the frame's.
void Av1BeginTile(Av1CodecState* state, int32_t tileRow, int32_t tileCol);

// The clearing steps of decode_tile; the encoder's tile loop calls them too.
void Av1ClearAboveContext(Av1CodecState* state);
void Av1ClearLeftContext(Av1CodecState* state);
void Av1ClearBlockDecodedFlags(Av1CodecState* state, int32_t miRow, int32_t miCol, int32_t sbSize4);

// read_lr_unit for one loop-restoration unit of a plane.
void Av1ReadLrUnit(Av1CodecState* state, Av1SymbolDecoder* d, int32_t plane, int32_t unitRow, int32_t unitCol);

// ---- the parallel path: each tile on its own copy of the state ----

// One tile of a group, found before any tile is decoded.
struct Av1TileEntry {
  int32_t tileNum;
  int32_t tileRow;  // tileNum / TileCols
  int32_t tileCol;  // tileNum % TileCols
  const uint8_t* data;
  int64_t size;
};

constexpr int32_t kAv1MaxParallelTiles = 64;

struct Av1TileGroupJob {
  Av1CodecState* state;  // the shared state: read, and its maps and frame written in each tile's area
  const Av1TileEntry* tiles;
  int32_t ok;  // 1 at the start; a failing tile writes 0
};

// The chunk function given to VWorkerPool::ParallelFor (user is the job).
void Av1TileRangeJob(void* job, int32_t begin, int32_t end);
// Decodes entries [begin, end) of the job's tiles, each on a private copy of
// the state with its own CDFs and coefficient contexts.
void Av1DecodeTileRange(Av1TileGroupJob* job, int32_t begin, int32_t end);

#ifdef VELMO_TEST_HOOKS
// Test builds only: what the tile parser saw, for tests that cannot yet look
// at decoded samples. Counters add up over every block decoded while a log
// is attached; tests clear the record between decodes.
struct Av1TestTileRecord {
  int32_t tileNum;
  int64_t size;
  int64_t symbolMaxBits;  // after the tile's last superblock
  // exit_symbol's padding: the bit at 8 x size - 15 - symbolMaxBits is 1 and
  // every later bit of the tile is 0.
  uint8_t paddingOk;
};

// A question about one sample, for reports of a mismatch: a test sets
// active, plane and x, y (samples of that plane) before a decode; every
// transform block written over the sample fills in the rest, so the last
// one (the block that made the sample) is left.
struct Av1TestBlockProbe {
  uint8_t active;
  int32_t plane, x, y;
  int32_t found;  // transform blocks that covered the sample
  int32_t MiRow, MiCol, MiSize;
  int32_t YMode, UVMode;
  int32_t AngleDeltaY, AngleDeltaUV, CflAlphaU, CflAlphaV;
  int32_t PaletteSize;  // the probed plane's (luma or chroma) palette
  int32_t segment_id;
  uint8_t skip, Lossless, use_filter_intra, use_intrabc;
  int32_t TxSize;  // the transform block's, in the probed plane
  int32_t TxType;  // the plane's transform type; -1 when it had no coefficients
};

struct Av1TestParseLog {
  int32_t tileCount;
  Av1TestTileRecord tiles[256];  // the first 256 tiles to end (in tile order unless on a pool)
  int64_t blocks;
  int64_t blockSizes[22];
  int64_t partitions[10];
  int64_t paletteY, paletteUV;
  int64_t cfl;
  int64_t filterIntra;
  int64_t angleDeltas;  // non-zero AngleDeltaY or AngleDeltaUV
  int64_t segmentIds[8];
  int64_t skips;
  int64_t deltaQReads, deltaLfReads;
  int64_t cdefReads;
  int64_t lrUnits[3][3];  // [plane][RESTORE_NONE, WIENER, SGRPROJ]
  int64_t txSizes[19];    // per block, the size TxSize ends with
  int64_t txTypes[16];    // luma transform types read
  int64_t losslessBlocks;
  int64_t intrabcBlocks;
  // Where loop_filter_params() began in the last frame header payload
  // parsed (bits from its start; -1 when the frame reads none). Tests patch
  // the loop filter fields of encoder streams in place with it.
  int64_t loopFilterBitPos;
  Av1TestBlockProbe probe;
};

// Attaches a log (null detaches it).
void Av1TestSetParseLog(Av1TestParseLog* log);
// The attached log or null; the parser's readers add to it.
Av1TestParseLog* Av1TestParseLogNow();
// Adds one to a counter of the attached log. Tiles decoded on a worker pool
// count at the same time, so every counter is added to atomically.
template <typename T>
inline void Av1TestCount(T& counter) {
  __atomic_fetch_add(&counter, T(1), __ATOMIC_RELAXED);
}
#endif

}  // namespace velmo
