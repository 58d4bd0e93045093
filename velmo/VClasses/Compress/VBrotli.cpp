// Brotli decoder (RFC 7932), whole stream in one call.
//
// Limits beyond the RFC: the output never passes maxOut or 2^31 - 2 bytes
// (checked before every literal run, copy, dictionary word and uncompressed
// block); a copy or dictionary word longer than what is left of the
// meta-block fails; a dictionary reference whose transformed word is empty
// fails; fill bits before uncompressed data and metadata may be non-zero; a
// 5- or 6-nibble MLEN whose last nibble is 0 is accepted; the large-window
// WBITS escape is refused. Running out of input anywhere fails the stream.
// Bytes after the last meta-block are ignored.
#include "VBrotli.h"

#include "VByteReader.h"
#include "VDecodeOutput.h"
#include "VPrefixCode.h"
#include "VRuntime.h"

namespace velmo {
namespace {

#include "VBrotliTables.inc"

constexpr int kDictionarySize = 122784;
constexpr int kNumTransforms = 121;
// A category with one block type never switches (RFC 7932 section 6).
constexpr uint32_t kNoSwitch = 16777216;

// ------------------------------------------------------------ bit reader

// Bits are taken from each byte's least significant end (RFC 7932 1.5.1).
// Whole bytes are loaded until more than 56 bits are held or the input
// ends; a read that still lacks bits sets overrun and yields zeros, and the
// stream then fails however the rest of the decoding goes.
struct BrotliBitReader {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t pos = 0;
  uint64_t bits = 0;
  int32_t bitCount = 0;
  bool overrun = false;

  void Fill() {
    if (size - pos >= 8) {
      uint64_t v = 0;
      __builtin_memcpy(&v, data + pos, 8);  // one unaligned load; little-endian hosts only (x86-64)
      bits |= v << bitCount;
      int take = (63 - bitCount) >> 3;
      pos += take;
      bitCount += take * 8;
      return;
    }
    while (bitCount <= 56 && pos < size) {
      bits |= uint64_t(data[pos++]) << bitCount;
      bitCount += 8;
    }
  }
  // The next n bits (n <= 32) without consuming them; missing bits read 0.
  uint32_t PeekBits(int n) {
    if (bitCount < n) Fill();
    return uint32_t(bits & ((uint64_t(1) << n) - 1));
  }
  void DropBits(int n) {
    if (bitCount < n) {
      overrun = true;
      bits = 0;
      bitCount = 0;
      return;
    }
    bits >>= n;
    bitCount -= n;
  }
  uint32_t ReadBits(int n) {
    uint32_t v = PeekBits(n);
    DropBits(n);
    return overrun ? 0 : v;
  }
  // Drops the bits up to the next byte boundary, whatever their values.
  void AlignToByte() { DropBits(bitCount & 7); }
  // Hands out n whole bytes after AlignToByte: first those already in the
  // bit buffer, then straight from the input. False when they are not all
  // there.
  bool TakeBytes(uint8_t* dst, int64_t n) {
    while (n > 0 && bitCount >= 8) {
      if (dst) *dst++ = uint8_t(bits);
      bits >>= 8;
      bitCount -= 8;
      --n;
    }
    // The buffer is empty now unless n ran out first; the bits above an
    // empty buffer are copies of input bytes that are about to be skipped.
    if (bitCount == 0) bits = 0;
    if (n > int64_t(size - pos)) {
      overrun = true;
      return false;
    }
    if (dst && n) velmo::memcpy(dst, data + pos, size_t(n));
    pos += int32_t(n);
    return true;
  }
};

// ------------------------------------------------------------ prefix codes

// A table has 2^bits entries (PrefixCodeEntry: symbol in the low 16 bits,
// code length above) indexed by the next `bits` input bits (the first bit
// read is bit 0 of the index).

// The tables of one meta-block live in one growing arena and are referred
// to by offset, so growing it never leaves a dangling pointer.
struct PrefixArena {
  uint32_t* data = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  ~PrefixArena() { velmo::free(data); }
  // Offset of n new entries, or SIZE_MAX when memory runs out.
  size_t Allocate(size_t n) {
    if (capacity - used < n) {
      size_t cap = capacity ? capacity * 2 : 65536;
      while (cap - used < n) cap *= 2;
      uint32_t* p = static_cast<uint32_t*>(velmo::realloc(data, cap * sizeof(uint32_t)));
      if (!p) return SIZE_MAX;
      data = p;
      capacity = cap;
    }
    size_t at = used;
    used += n;
    return at;
  }
};

struct BrotliPrefixTable {
  size_t offset = 0;
  int bits = 0;
};

inline uint32_t ReadSymbol(BrotliBitReader& br, const uint32_t* arena, const BrotliPrefixTable& t) {
  uint32_t e = arena[t.offset + br.PeekBits(t.bits)];
  br.DropBits(int(e >> 16));
  return e & 0xFFFF;
}

// RFC 7932 3.2: codes are complete, and a code of one used symbol takes no
// bits. The readers check completeness before building; the rule here
// keeps the builder from ever taking anything else.
constexpr PrefixCodeRules kBrotliCodeRules{false, false, true};

// Builds the canonical code (RFC 7932 section 3.2) of lengths[0..count-1]
// as a single-level table as wide as its longest code. A code with exactly
// one used symbol gets one entry of length 0.
[[nodiscard]] bool BrotliBuildPrefixTable(const uint8_t* lengths, int count, PrefixArena& arena,
                                          BrotliPrefixTable& out) {
  uint16_t counts[16];
  PrefixCodeShape shape;
  if (PrefixCodeCount(lengths, count, kBrotliCodeRules, counts, shape) != PrefixCode_Ok) return false;
  if (shape.single >= 0) {
    size_t at = arena.Allocate(1);
    if (at == SIZE_MAX) return false;
    arena.data[at] = PrefixCodeEntry(shape.single, 0);
    out.offset = at;
    out.bits = 0;
    return true;
  }
  size_t size = size_t(1) << shape.maxLength;
  size_t at = arena.Allocate(size);
  if (at == SIZE_MAX) return false;
  PrefixCodeFillRoot(lengths, count, counts, shape.maxLength, arena.data + at,
                     [](int symbol, int length) { return PrefixCodeEntry(symbol, length); });
  out.offset = at;
  out.bits = shape.maxLength;
  return true;
}

// Simple prefix codes (RFC 7932 section 3.4): 1 to 4 distinct symbols
// below the alphabet size, with the lengths the RFC fixes for each count.
bool BrotliBuildSimplePrefixTable(const uint16_t* symbols, int count, bool treeSelect, int alphabet,
                                  PrefixArena& arena, BrotliPrefixTable& out) {
  uint8_t lengths[704];
  velmo::memset(lengths, 0, size_t(alphabet));
  static const uint8_t kLengths[5][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 2, 0}, {2, 2, 2, 2}};
  static const uint8_t kTreeSelect[4] = {1, 2, 3, 3};
  for (int i = 0; i < count; ++i) {
    lengths[symbols[i]] = (count == 4 && treeSelect) ? kTreeSelect[i] : kLengths[count][i];
  }
  return BrotliBuildPrefixTable(lengths, alphabet, arena, out);
}

// Reads one prefix code. widthSize fixes the symbol width of simple codes,
// limit the number of symbols that may have a length (RFC 7932 3.3-3.5).
bool BrotliReadPrefixCode(BrotliBitReader& br, int widthSize, int limit, PrefixArena& arena,
                          BrotliPrefixTable& out) {
  uint32_t hskip = br.ReadBits(2);
  if (hskip == 1) {
    int width = 0;
    while ((1 << width) < widthSize) ++width;
    int count = int(br.ReadBits(2)) + 1;
    uint16_t symbols[4];
    for (int i = 0; i < count; ++i) {
      uint32_t s = br.ReadBits(width);
      if (int(s) >= limit) return false;
      for (int j = 0; j < i; ++j)
        if (symbols[j] == s) return false;
      symbols[i] = uint16_t(s);
    }
    bool treeSelect = count == 4 && br.ReadBits(1);
    if (br.overrun) return false;
    return BrotliBuildSimplePrefixTable(symbols, count, treeSelect, limit, arena, out);
  }

  // Complex code: first the code-length code lengths with the fixed code.
  uint8_t clLengths[18] = {0};
  int space = 32, nonZero = 0;
  for (int i = int(hskip); i < 18 && space > 0; ++i) {
    uint32_t peek = br.PeekBits(4);
    uint8_t v = kBrotliCodeLengthPeekSymbol[peek];
    br.DropBits(kBrotliCodeLengthPeekBits[peek]);
    clLengths[kBrotliCodeLengthOrder[i]] = v;
    if (v) {
      space -= 32 >> v;
      ++nonZero;
    }
  }
  if (br.overrun || nonZero == 0 || (nonZero != 1 && space != 0)) return false;
  // The code-length code is transient: built at the arena's end, dropped after.
  size_t mark = arena.used;
  BrotliPrefixTable clTable;
  if (!BrotliBuildPrefixTable(clLengths, 18, arena, clTable)) return false;

  uint8_t lengths[704];
  velmo::memset(lengths, 0, size_t(limit));
  int symbol = 0;
  int previous = 8;  // the length code 16 repeats before any non-zero length
  int repeat = 0, repeatLength = 0;
  int32_t kraft = 32768;
  while (symbol < limit && kraft > 0) {
    uint32_t code = ReadSymbol(br, arena.data, clTable);
    if (br.overrun) return false;
    if (code < 16) {
      lengths[symbol++] = uint8_t(code);
      repeat = 0;
      if (code) {
        previous = int(code);
        kraft -= 32768 >> code;
      }
      continue;
    }
    int extra = code == 16 ? 2 : 3;
    int newLength = code == 16 ? previous : 0;
    if (repeatLength != newLength) {
      repeat = 0;
      repeatLength = newLength;
    }
    int old = repeat;
    if (repeat > 0) repeat = (repeat - 2) << extra;
    repeat += int(br.ReadBits(extra)) + 3;
    int delta = repeat - old;
    if (delta > limit - symbol) return false;
    for (int k = 0; k < delta; ++k) lengths[symbol++] = uint8_t(repeatLength);
    if (repeatLength) kraft -= delta * (32768 >> repeatLength);
  }
  arena.used = mark;
  if (br.overrun || kraft != 0) return false;
  return BrotliBuildPrefixTable(lengths, limit, arena, out);
}

// NBLTYPES, NTREES: 1 to 11 bits for a value 0..255 (RFC 7932 9.2).
uint32_t BrotliReadVarUint8(BrotliBitReader& br) {
  if (!br.ReadBits(1)) return 0;
  uint32_t n = br.ReadBits(3);
  if (n == 0) return 1;
  return (1u << n) + br.ReadBits(int(n));
}

uint32_t BrotliReadBlockCount(BrotliBitReader& br, const uint32_t* arena, const BrotliPrefixTable& t) {
  uint32_t code = ReadSymbol(br, arena, t);
  return kBrotliBlockBase[code] + br.ReadBits(kBrotliBlockExtra[code]);
}

// Context map (RFC 7932 section 7.3); map has size entries.
bool BrotliReadContextMap(BrotliBitReader& br, int size, int& trees, uint8_t* map, PrefixArena& arena) {
  trees = int(BrotliReadVarUint8(br)) + 1;
  if (trees < 2) {
    velmo::memset(map, 0, size_t(size));
    return !br.overrun;
  }
  int rleMax = br.ReadBits(1) ? int(br.ReadBits(4)) + 1 : 0;
  size_t mark = arena.used;
  BrotliPrefixTable code;
  if (!BrotliReadPrefixCode(br, trees + rleMax, trees + rleMax, arena, code)) return false;
  int i = 0;
  while (i < size) {
    uint32_t s = ReadSymbol(br, arena.data, code);
    if (br.overrun) return false;
    if (s == 0) {
      map[i++] = 0;
    } else if (int(s) <= rleMax) {
      int run = (1 << s) + int(br.ReadBits(int(s)));
      if (run > size - i) return false;
      velmo::memset(map + i, 0, size_t(run));
      i += run;
    } else {
      map[i++] = uint8_t(s - uint32_t(rleMax));
    }
  }
  if (br.ReadBits(1)) {
    uint8_t mtf[256];
    for (int k = 0; k < 256; ++k) mtf[k] = uint8_t(k);
    for (int k = 0; k < size; ++k) {
      uint8_t index = map[k];
      uint8_t value = mtf[index];
      map[k] = value;
      for (; index; --index) mtf[index] = mtf[index - 1];
      mtf[0] = value;
    }
  }
  arena.used = mark;
  for (int k = 0; k < size; ++k)
    if (map[k] >= trees) return false;
  return !br.overrun;
}

// ------------------------------------------------------------ dictionary

// RFC 7932 section 8 / Appendix B: prefix + T(word) + suffix into out
// (at least 38 bytes); returns the length written.
int Ferment(uint8_t* word, int length, int pos) {
  if (word[pos] < 192) {
    if (word[pos] >= 'a' && word[pos] <= 'z') word[pos] ^= 32;
    return 1;
  }
  if (word[pos] < 224) {
    if (pos + 1 < length) word[pos + 1] ^= 32;
    return 2;
  }
  if (pos + 2 < length) word[pos + 2] ^= 5;
  return 3;
}

int BrotliTransformWord(uint8_t* out, const uint8_t* word, int length, int transform) {
  int n = 0;
  for (const uint8_t* p = kBrotliTransformData + kBrotliTransformPrefix[transform]; *p; ++p) out[n++] = *p;
  int kind = kBrotliTransformKind[transform];
  int skip = 0, cut = 0;
  if (kind >= 3 && kind <= 11) skip = kind - 2;
  if (kind >= 12 && kind <= 20) cut = kind - 11;
  int keep = length - skip - cut;
  if (keep < 0) keep = 0;
  uint8_t* body = out + n;
  if (keep) velmo::memcpy(body, word + skip, size_t(keep));
  if (kind == 1 && keep > 0) {
    Ferment(body, keep, 0);
  } else if (kind == 2) {
    for (int i = 0; i < keep;) i += Ferment(body, keep, i);
  }
  n += keep;
  for (const uint8_t* p = kBrotliTransformData + kBrotliTransformSuffix[transform]; *p; ++p) out[n++] = *p;
  return n;
}

// ------------------------------------------------------------ decoding

struct BlockCategory {
  uint32_t types = 1;
  uint32_t current = 0;
  uint32_t previous = 1;
  uint32_t count = kNoSwitch;
  BrotliPrefixTable typeCode;
  BrotliPrefixTable countCode;
};

void SwitchBlock(BrotliBitReader& br, const uint32_t* arena, BlockCategory& c) {
  uint32_t s = ReadSymbol(br, arena, c.typeCode);
  uint32_t next;
  if (s == 0) {
    next = c.previous;
  } else if (s == 1) {
    next = c.current + 1 == c.types ? 0 : c.current + 1;
  } else {
    next = s - 2;
  }
  c.previous = c.current;
  c.current = next;
  c.count = BrotliReadBlockCount(br, arena, c.countCode);
}

inline uint32_t LiteralContext(int mode, uint8_t p1, uint8_t p2) {
  switch (mode) {
    case 0: return p1 & 0x3F;
    case 1: return p1 >> 2;
    case 2: return kBrotliLut0[p1] | kBrotliLut1[p2];
    default: return uint32_t(kBrotliLut2[p1] << 3) | kBrotliLut2[p2];
  }
}

struct MetaBlockTables {
  uint8_t* literalMap = nullptr;   // 64 per literal block type
  uint8_t distanceMap[4 * 256];    // 4 per distance block type
  uint8_t modes[256];
  BrotliPrefixTable literal[256];
  BrotliPrefixTable command[256];
  BrotliPrefixTable distance[256];
};

bool DecodeCompressedMetaBlock(BrotliBitReader& br, VDecodeOutput& out, int64_t mlen, int64_t maxBackward,
                               uint32_t* ring) {
  PrefixArena arena;
  BlockCategory cat[3];
  for (int i = 0; i < 3; ++i) {
    cat[i].types = BrotliReadVarUint8(br) + 1;
    if (cat[i].types > 1) {
      int size = int(cat[i].types) + 2;
      if (!BrotliReadPrefixCode(br, size, size, arena, cat[i].typeCode)) return false;
      if (!BrotliReadPrefixCode(br, 26, 26, arena, cat[i].countCode)) return false;
      cat[i].count = BrotliReadBlockCount(br, arena.data, cat[i].countCode);
    }
  }
  uint32_t npostfix = br.ReadBits(2);
  uint32_t ndirect = br.ReadBits(4) << npostfix;
  MetaBlockTables* t = static_cast<MetaBlockTables*>(velmo::malloc(sizeof(MetaBlockTables)));
  if (!t) return false;
  t->literalMap = nullptr;
  struct Free {
    MetaBlockTables* t;
    ~Free() {
      velmo::free(t->literalMap);
      velmo::free(t);
    }
  } freeTables{t};
  for (uint32_t i = 0; i < cat[0].types; ++i) t->modes[i] = uint8_t(br.ReadBits(2));
  t->literalMap = static_cast<uint8_t*>(velmo::malloc(64 * size_t(cat[0].types)));
  if (!t->literalMap) return false;
  int literalTrees = 0, distanceTrees = 0;
  if (!BrotliReadContextMap(br, int(64 * cat[0].types), literalTrees, t->literalMap, arena)) return false;
  if (!BrotliReadContextMap(br, int(4 * cat[2].types), distanceTrees, t->distanceMap, arena)) return false;
  for (int i = 0; i < literalTrees; ++i)
    if (!BrotliReadPrefixCode(br, 256, 256, arena, t->literal[i])) return false;
  for (uint32_t i = 0; i < cat[1].types; ++i)
    if (!BrotliReadPrefixCode(br, 704, 704, arena, t->command[i])) return false;
  int distanceAlphabet = int(16 + ndirect + (48u << npostfix));
  for (int i = 0; i < distanceTrees; ++i)
    if (!BrotliReadPrefixCode(br, distanceAlphabet, distanceAlphabet, arena, t->distance[i])) return false;
  if (br.overrun) return false;

  const uint32_t* tables = arena.data;
  const uint32_t postfixMask = (1u << npostfix) - 1;
  int64_t remaining = mlen;
  const uint8_t* literalMap = t->literalMap + 64 * cat[0].current;
  int mode = t->modes[cat[0].current];
  while (remaining > 0) {
    if (br.overrun) return false;
    if (cat[1].count == 0) SwitchBlock(br, tables, cat[1]);
    cat[1].count--;
    uint32_t cmd = ReadSymbol(br, tables, t->command[cat[1].current]);
    uint32_t cell = cmd >> 6;
    uint32_t insertCode = kBrotliCellInsert[cell] + ((cmd >> 3) & 7);
    uint32_t copyCode = kBrotliCellCopy[cell] + (cmd & 7);
    int64_t insertLength = kBrotliInsertBase[insertCode] + br.ReadBits(kBrotliInsertExtra[insertCode]);
    int64_t copyLength = kBrotliCopyBase[copyCode] + br.ReadBits(kBrotliCopyExtra[copyCode]);
    bool implicitZero = cmd < 128;

    // Literals; the meta-block may end inside them (the copy is then unused).
    int64_t literals = insertLength < remaining ? insertLength : remaining;
    if (literals > 0) {
      if (!out.Reserve(literals)) return false;
      uint8_t* o = out.End();
      int64_t size = out.Size();
      uint8_t p1 = size > 0 ? o[-1] : 0;
      uint8_t p2 = size > 1 ? o[-2] : 0;
      for (int64_t k = 0; k < literals; ++k) {
        if (cat[0].count == 0) {
          SwitchBlock(br, tables, cat[0]);
          literalMap = t->literalMap + 64 * cat[0].current;
          mode = t->modes[cat[0].current];
        }
        cat[0].count--;
        uint32_t tree = literalMap[LiteralContext(mode, p1, p2)];
        uint8_t lit = uint8_t(ReadSymbol(br, tables, t->literal[tree]));
        o[k] = lit;
        p2 = p1;
        p1 = lit;
      }
      out.Advance(literals);
      remaining -= literals;
      if (br.overrun) return false;
    }
    if (remaining == 0) break;

    // Distance (RFC 7932 section 4).
    int64_t distance;
    bool pushDistance = true;
    uint32_t dcode = 0;
    if (!implicitZero) {
      if (cat[2].count == 0) SwitchBlock(br, tables, cat[2]);
      cat[2].count--;
      uint32_t dctx = copyLength > 4 ? 3 : uint32_t(copyLength - 2);
      dcode = ReadSymbol(br, tables, t->distance[t->distanceMap[4 * cat[2].current + dctx]]);
    }
    if (dcode < 16) {
      static const int8_t kDelta[16] = {0, 0, 0, 0, -1, 1, -2, 2, -3, 3, -1, 1, -2, 2, -3, 3};
      int base = dcode < 4 ? int(dcode) : (dcode < 10 ? 0 : 1);
      distance = int64_t(ring[base]) + kDelta[dcode];
      if (distance <= 0) return false;
      pushDistance = dcode != 0;
    } else if (dcode < 16 + ndirect) {
      distance = dcode - 15;
    } else {
      uint32_t d = dcode - ndirect - 16;
      int nbits = 1 + int(d >> (npostfix + 1));
      uint32_t hcode = d >> npostfix;
      uint32_t lcode = d & postfixMask;
      int64_t offset = (int64_t(2 + (hcode & 1)) << nbits) - 4;
      distance = ((offset + br.ReadBits(nbits)) << npostfix) + lcode + ndirect + 1;
    }
    if (br.overrun) return false;

    int64_t produced = out.Size();
    int64_t maxDistance = produced < maxBackward ? produced : maxBackward;
    if (distance > maxDistance) {
      // Static dictionary reference (RFC 7932 section 8).
      if (copyLength < 4 || copyLength > 24) return false;
      int nbits = kBrotliNdBits[copyLength];
      if (nbits == 0) return false;
      int64_t wordId = distance - maxDistance - 1;
      int64_t index = wordId & ((int64_t(1) << nbits) - 1);
      int64_t transform = wordId >> nbits;
      if (transform >= kNumTransforms) return false;
      int64_t offset = int64_t(kBrotliDOffset[copyLength]) + index * copyLength;
      if (offset + copyLength > kDictionarySize) return false;
      uint8_t word[40];
      int n = BrotliTransformWord(word, kBrotliDictionary + offset, int(copyLength), int(transform));
      if (n == 0 || n > remaining) return false;
      if (!out.Reserve(n)) return false;
      velmo::memcpy(out.End(), word, size_t(n));
      out.Advance(n);
      remaining -= n;
      continue;
    }
    if (pushDistance) {
      ring[3] = ring[2];
      ring[2] = ring[1];
      ring[1] = ring[0];
      ring[0] = uint32_t(distance);
    }
    if (copyLength > remaining) return false;
    if (!out.Reserve(copyLength)) return false;
    bool wide = out.ReserveSpare(copyLength + 16);  // room for 16-byte steps, when the limit allows
    out.CopyBack(distance, copyLength, wide);
    remaining -= copyLength;
  }
  return !br.overrun;
}

bool BrotliDecodeStream(const uint8_t* data, int32_t length, VDecodeOutput& out) {
  BrotliBitReader br;
  br.data = data;
  br.size = length;
  // Stream header: WBITS (RFC 7932 section 9.1).
  int wbits;
  if (!br.ReadBits(1)) {
    wbits = 16;
  } else {
    uint32_t n = br.ReadBits(3);
    if (n) {
      wbits = 17 + int(n);
    } else {
      uint32_t m = br.ReadBits(3);
      if (m == 1) return false;  // 0010001: the large-window escape, not part of RFC 7932
      wbits = m ? 8 + int(m) : 17;
    }
  }
  if (br.overrun) return false;
  const int64_t maxBackward = (int64_t(1) << wbits) - 16;
  uint32_t ring[4] = {4, 11, 15, 16};  // newest first (section 4)

  for (;;) {
    bool last = br.ReadBits(1);
    if (last && br.ReadBits(1)) break;  // ISLASTEMPTY
    uint32_t nibbles = br.ReadBits(2);
    if (nibbles == 3) {
      // Metadata: skipped, not part of the output or the history.
      if (br.ReadBits(1)) return false;  // reserved
      int skipBytes = int(br.ReadBits(2));
      int64_t skip = 0;
      if (skipBytes) {
        uint32_t v = br.ReadBits(8 * skipBytes);
        if (skipBytes > 1 && (v >> (8 * (skipBytes - 1))) == 0) return false;
        skip = int64_t(v) + 1;
      }
      if (br.overrun) return false;
      br.AlignToByte();
      if (!br.TakeBytes(nullptr, skip)) return false;
      if (last) break;
      continue;
    }
    int64_t mlen = int64_t(br.ReadBits(4 * int(4 + nibbles))) + 1;
    bool uncompressed = !last && br.ReadBits(1);
    if (br.overrun) return false;
    if (uncompressed) {
      br.AlignToByte();
      if (!out.Reserve(mlen)) return false;
      if (!br.TakeBytes(out.End(), mlen)) return false;
      out.Advance(mlen);
      continue;
    }
    if (!DecodeCompressedMetaBlock(br, out, mlen, maxBackward, ring)) return false;
    if (last) break;
  }
  // The bits after the last meta-block, up to the byte boundary, must be
  // zero (RFC 7932 9.2, 9.3); whole bytes after it are ignored.
  int pad = br.bitCount & 7;
  if (pad && (br.bits & ((uint64_t(1) << pad) - 1))) return false;
  return !br.overrun;
}

}  // namespace

VBytes BrotliDecompress(const VBytes& input, int64_t maxOut, bool* ok, bool* overLimit) {
  if (ok) *ok = false;
  if (overLimit) *overLimit = false;
  if (maxOut < 0 || input.Size() == 0 || input.Size() > 0x7FFFFFFFu) return VBytes();
  VByteReader reader(input.Data(), input.Size());
  VByteView all = reader.Rest();
  VDecodeOutput out(maxOut);
  if (!BrotliDecodeStream(all.data, int32_t(all.size), out)) {
    if (overLimit) *overLimit = out.OverLimit();
    return VBytes();
  }
  if (ok) *ok = true;
  return out.Take();
}

}  // namespace velmo
