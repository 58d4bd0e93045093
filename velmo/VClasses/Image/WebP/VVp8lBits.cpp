// VP8L entropy layer: bit readers, canonical prefix codes and their tables,
// the reading of a prefix code from the stream, LZ77 prefix values and the
// neighbourhood distance map (RFC 9649 sections 3.6 and 3.7).
#include "VVp8lDecoder.h"
#include "VPrefixCode.h"
#include "VRuntime.h"

namespace velmo {

namespace {

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t LoadLe64(const uint8_t* p) { return uint64_t(LoadLe32(p)) | uint64_t(LoadLe32(p + 4)) << 32; }

// The neighbourhood of RFC 9649 3.6.2.2 ordered by its rule: squared length
// ascending, then the larger dy first, then dx >= 0 before dx < 0. Built at
// compile time, so no thread ever sees it half-made.
struct DistanceMap {
  uint8_t v[120];
};

constexpr bool DistanceBefore(int ax, int ay, int bx, int by) {
  const int la = ax * ax + ay * ay, lb = bx * bx + by * by;
  if (la != lb) return la < lb;
  if (ay != by) return ay > by;
  return ax >= 0 && bx < 0;
}

constexpr DistanceMap MakeDistanceMap() {
  int dx[120] = {}, dy[120] = {};
  int n = 0;
  for (int x = 1; x <= 8; x++) dx[n] = x, dy[n] = 0, n++;
  for (int y = 1; y <= 7; y++)
    for (int x = -7; x <= 8; x++) dx[n] = x, dy[n] = y, n++;
  for (int i = 1; i < n; i++) {
    const int x = dx[i], y = dy[i];
    int j = i;
    while (j > 0 && DistanceBefore(x, y, dx[j - 1], dy[j - 1])) {
      dx[j] = dx[j - 1];
      dy[j] = dy[j - 1];
      j--;
    }
    dx[j] = x;
    dy[j] = y;
  }
  DistanceMap m{};
  for (int i = 0; i < 120; i++) m.v[i] = uint8_t((dy[i] << 4) | (8 - dx[i]));
  return m;
}

constexpr DistanceMap kDistanceMap = MakeDistanceMap();
// The RFC's list starts (0,1), (1,0), (1,1), (-1,1), (0,2), (2,0) and ends (8,7).
static_assert(kDistanceMap.v[0] == 0x18 && kDistanceMap.v[1] == 0x07 && kDistanceMap.v[2] == 0x17 &&
                  kDistanceMap.v[3] == 0x19 && kDistanceMap.v[4] == 0x28 && kDistanceMap.v[5] == 0x06 &&
                  kDistanceMap.v[119] == 0x70,
              "distance map order");

// RFC 9649 3.7.2.1.2: the order in which code-length code lengths are sent.
constexpr uint8_t kCodeLengthCodeOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

constexpr int kMaxAlphabet = 256 + 24 + (1 << 11);

}  // namespace

// ---- generic bit reader ----

void Vp8lClearBitReader(Vp8lBitReader* br) { velmo::memset(br, 0, sizeof(*br)); }

void Vp8lInitBitReader(Vp8lBitReader* br, const uint8_t* data, int32_t size) {
  Vp8lClearBitReader(br);
  if (!data || size <= 0) return;
  br->data = data;
  br->size = size;
}

void Vp8lFillBits(Vp8lBitReader* br) {
  if (!br->data || br->bitCount > 56 || br->pos >= br->size) return;
  if (br->size - br->pos < 8) {
    while (br->bitCount <= 56 && br->pos < br->size) {
      br->bits |= uint64_t(br->data[br->pos++]) << br->bitCount;
      br->bitCount += 8;
    }
    return;
  }
  const uint64_t v = LoadLe64(br->data + br->pos);
  const int nbytes = (64 - br->bitCount) >> 3;
  if (nbytes == 8) {
    br->bits = v;
  } else {
    br->bits |= (v & ((uint64_t(1) << (nbytes * 8)) - 1)) << br->bitCount;
  }
  br->pos += nbytes;
  br->bitCount += nbytes * 8;
}

uint32_t Vp8lReadBits(Vp8lBitReader* br, int n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  if (br->bitCount < n) Vp8lFillBits(br);
  if (br->bitCount < n) {
    const uint32_t v = uint32_t(br->bits);  // fewer than n bits held: the rest read as 0
    br->eos = 1;
    br->bits = 0;
    br->bitCount = 0;
    return v;
  }
  const uint32_t v = uint32_t(br->bits & ((uint64_t(1) << n) - 1));
  br->bits >>= n;
  br->bitCount -= n;
  return v;
}

uint64_t Vp8lBitsLeft(const Vp8lBitReader* br) {
  if (!br->data) return uint64_t(br->bitCount);
  return uint64_t(br->size - br->pos) * 8 + uint64_t(br->bitCount);
}

// ---- fast reader ----

void Vp8lInitFastReader(Vp8lFastReader* fr, const Vp8lBitReader* br) {
  fr->bits = 0;
  fr->bitCount = 0;
  fr->eos = br->eos;
  if (!br->data) {
    fr->cur = fr->end = nullptr;
    return;
  }
  int64_t consumed = int64_t(br->pos) * 8 - br->bitCount;
  if (consumed < 0) consumed = 0;
  int64_t at = consumed >> 3;
  if (at > br->size) at = br->size;
  fr->cur = br->data + at;
  fr->end = br->data + br->size;
  if (fr->end - fr->cur >= 4) {
    fr->bits = LoadLe32(fr->cur);
    fr->cur += 4;
    fr->bitCount = 32;
  } else {
    while (fr->bitCount <= 56 && fr->cur < fr->end) {
      fr->bits |= uint64_t(*fr->cur++) << fr->bitCount;
      fr->bitCount += 8;
    }
  }
  const int drop = int(consumed & 7);
  if (fr->bitCount >= drop) {
    fr->bits >>= drop;
    fr->bitCount -= drop;
  } else {
    fr->bits = 0;
    fr->bitCount = 0;
  }
}

// ---- prefix-code tables ----

void Vp8lFreeLookupTable(Vp8lLookupTable* t) {
  if (t->sortedSymbols) velmo::free(t->sortedSymbols);
  t->sortedSymbols = nullptr;
}

// RFC 9649 3.7.2.1: a lone used symbol takes no bits; incomplete codes are
// taken (an unused pattern fails when read), empty ones are not.
constexpr PrefixCodeRules kVp8lCodeRules{false, true, true};

bool Vp8lBuildLookupTable(Vp8lLookupTable* t, const int32_t* lengths, int count) {
  // The 4 KiB lookup table is cleared only when some of its entries stay
  // unwritten, not for every code of every group.
  velmo::memset(t->counts, 0, sizeof(t->counts));
  t->sortedSymbols = nullptr;
  t->isSingle = 0;
  t->singleSymbol = 0;
  if (count <= 0 || !lengths) return false;
  PrefixCodeShape shape;
  if (PrefixCodeCount(lengths, count, kVp8lCodeRules, t->counts, shape) != PrefixCode_Ok) {
    velmo::memset(t->table, 0, sizeof(t->table));
    return false;
  }
  if (shape.single >= 0) {
    // A code of one symbol takes no bits.
    velmo::memset(t->table, 0, sizeof(t->table));
    t->isSingle = 1;
    t->singleSymbol = shape.single;
    return true;
  }
  int32_t* sorted = static_cast<int32_t*>(velmo::malloc(size_t(shape.used) * sizeof(int32_t)));
  if (!sorted) {
    velmo::memset(t->table, 0, sizeof(t->table));
    return false;
  }
  PrefixCodeSortSymbols(lengths, count, t->counts, sorted);
  t->sortedSymbols = sorted;
  // Entries of codes longer than 10 bits and of unused patterns read as 0.
  PrefixCodeFillRoot(lengths, count, t->counts, 10, t->table,
                     [](int symbol, int length) { return PrefixCodeEntry(symbol, length); });
  return true;
}

namespace {

// Canonical decoding one bit at a time, for codes longer than 10 bits and
// for bit patterns that belong to no code. `next` yields the next bit, or
// -1 when the reader gives up.
template <class NextBit>
int DecodeSlow(const Vp8lLookupTable* t, NextBit next) {
  int code = 0, first = 0, index = 0;
  for (int l = 1; l <= 15; l++) {
    const int bit = next();
    if (bit < 0) return -1;
    code |= bit;
    const int count = t->counts[l];
    if (code - first < count) return t->sortedSymbols[index + code - first];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

}  // namespace

int Vp8lReadSymbol(const Vp8lLookupTable* t, Vp8lBitReader* br) {
  if (t->isSingle) return t->singleSymbol;
  if (br->bitCount < 10) Vp8lFillBits(br);
  const uint32_t entry = t->table[br->bits & 1023];
  if (entry) {
    const int l = int(entry >> 16);
    if (l > br->bitCount) {
      br->eos = 1;
      br->bits = 0;
      br->bitCount = 0;
    } else {
      br->bits >>= l;
      br->bitCount -= l;
    }
    return int(entry & 0xFFFF);
  }
  if (!t->sortedSymbols) return -1;
  return DecodeSlow(t, [br]() { return int(Vp8lReadBits(br, 1)); });
}

int Vp8lReadSymbolFastSlow(Vp8lFastReader* fr, const Vp8lLookupTable* t) {
  if (!t->sortedSymbols) return -1;
  return DecodeSlow(t, [fr]() {
    if (fr->bitCount == 0) Vp8lFastFill(fr);
    if (fr->bitCount == 0) {
      fr->eos = 1;
      return -1;
    }
    const int bit = int(fr->bits & 1);
    fr->bits >>= 1;
    fr->bitCount--;
    return bit;
  });
}

bool Vp8lReadPrefixCode(Vp8lLookupTable* t, int alphabetSize, Vp8lBitReader* br) {
  velmo::memset(t->counts, 0, sizeof(t->counts));
  t->sortedSymbols = nullptr;
  t->isSingle = 0;
  t->singleSymbol = 0;
  if (alphabetSize <= 0 || alphabetSize > kMaxAlphabet) return false;
  int32_t lengths[kMaxAlphabet];
  velmo::memset(lengths, 0, size_t(alphabetSize) * sizeof(int32_t));
  if (Vp8lReadBits(br, 1)) {
    // Simple code: one or two symbols, each of length 1.
    const int numSymbols = 1 + int(Vp8lReadBits(br, 1));
    const int first8 = int(Vp8lReadBits(br, 1));
    const int s0 = int(Vp8lReadBits(br, first8 ? 8 : 1));
    if (s0 >= alphabetSize) return false;
    lengths[s0] = 1;
    if (numSymbols == 2) {
      const int s1 = int(Vp8lReadBits(br, 8));
      if (s1 >= alphabetSize) return false;
      lengths[s1] = 1;
    }
    return Vp8lBuildLookupTable(t, lengths, alphabetSize);
  }
  int32_t clLengths[19] = {};
  const int numCodeLengths = 4 + int(Vp8lReadBits(br, 4));
  for (int i = 0; i < numCodeLengths; i++) clLengths[kCodeLengthCodeOrder[i]] = int32_t(Vp8lReadBits(br, 3));
  Vp8lLookupTable cl;
  if (!Vp8lBuildLookupTable(&cl, clLengths, 19)) {
    Vp8lFreeLookupTable(&cl);
    return false;
  }
  int maxSymbol = alphabetSize;
  if (Vp8lReadBits(br, 1)) {
    const int lengthBits = 2 + 2 * int(Vp8lReadBits(br, 3));
    maxSymbol = 2 + int(Vp8lReadBits(br, lengthBits));
  }
  int prev = 8;
  int i = 0;
  bool ok = true;
  while (i < alphabetSize) {
    if (maxSymbol-- == 0) break;
    const int sym = Vp8lReadSymbol(&cl, br);
    if (sym < 0) {
      ok = false;
      break;
    }
    if (sym < 16) {
      lengths[i++] = sym;
      if (sym) prev = sym;
      continue;
    }
    int repeat, value = 0;
    if (sym == 16) {
      repeat = 3 + int(Vp8lReadBits(br, 2));
      value = prev;
    } else if (sym == 17) {
      repeat = 3 + int(Vp8lReadBits(br, 3));
    } else {
      repeat = 11 + int(Vp8lReadBits(br, 7));
    }
    if (i + repeat > alphabetSize) {
      ok = false;
      break;
    }
    for (int k = 0; k < repeat; k++) lengths[i++] = value;
  }
  Vp8lFreeLookupTable(&cl);
  if (!ok) return false;
  return Vp8lBuildLookupTable(t, lengths, alphabetSize);
}

uint32_t Vp8lReadLz77Value(Vp8lFastReader* fr, int prefixSymbol) {
  if (prefixSymbol < 4) return uint32_t(prefixSymbol) + 1;
  const int extra = (prefixSymbol - 2) >> 1;
  const uint32_t offset = uint32_t(2 + (prefixSymbol & 1)) << extra;
  if (fr->bitCount < extra) Vp8lFastFill(fr);
  uint32_t v;
  if (fr->bitCount < extra) {
    v = uint32_t(fr->bits);
    fr->eos = 1;
    fr->bits = 0;
    fr->bitCount = 0;
  } else {
    v = uint32_t(fr->bits & ((uint64_t(1) << extra) - 1));
    fr->bits >>= extra;
    fr->bitCount -= extra;
  }
  return offset + v + 1;
}

// ---- distance map ----

void Vp8lInitTables(uint8_t out[120]) { velmo::memcpy(out, kDistanceMap.v, 120); }

int Vp8lPlaneCodeToDistance(int code, int width) {
  if (code > 120) return code - 120;
  if (code < 1) return 1;
  const int entry = kDistanceMap.v[code - 1];
  const int dy = entry >> 4, dx = 8 - (entry & 15);
  const int64_t dist = int64_t(dy) * width + dx;
  return dist < 1 ? 1 : (dist > INT32_MAX ? INT32_MAX : int(dist));
}

}  // namespace velmo
