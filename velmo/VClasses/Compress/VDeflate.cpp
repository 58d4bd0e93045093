// DEFLATE encoder (RFC 1951).
//
// DeflateBlocks: hash-chain LZ77 (15-bit hash of three bytes, chains over
// the last 32 KiB), optional lazy matching, blocks of up to 32768 symbols
// each written with the fixed or a dynamic code, whichever is smaller.
// DeflateWithHistory: greedy LZ77 into one fixed-code block, for segments of
// a continuing stream.
#include "VDeflate.h"
#include "VDeflateTables.h"
#include "VPrefixCode.h"
#include "VRuntime.h"

namespace velmo {

using namespace deflate_detail;

namespace {

constexpr int kWindow = 32768;
constexpr int kHashSize = 32768;
constexpr int kBlockSymbols = 32768;
constexpr int kMaxMatch = 258;
constexpr int64_t kMaxOutput = 0x7fffffff;

// ---------------------------------------------------------------- bit writer

struct DeflateBitWriter {
  uint8_t* data = nullptr;
  int64_t length = 0;
  int64_t capacity = 0;
  uint64_t bits = 0;
  unsigned count = 0;
  bool failed = false;

  ~DeflateBitWriter() { velmo::free(data); }

  bool Reserve(int64_t extra) {
    if (failed) return false;
    int64_t need = length + extra;
    if (need <= capacity) return true;
    int64_t grown = capacity == 0 ? 4096 : capacity * 2;
    if (grown < need) grown = length + 4097;
    if (grown > kMaxOutput) {
      failed = true;
      return false;
    }
    uint8_t* p = (uint8_t*)velmo::realloc(data, (size_t)grown);
    if (!p) {
      failed = true;
      return false;
    }
    data = p;
    capacity = grown;
    return true;
  }

  // Appends n <= 32 bits, least significant first.
  inline void Put(uint32_t value, unsigned n) {
    bits |= (uint64_t)value << count;
    count += n;
    if (count >= 32) {
      if (length + 4 <= capacity || Reserve(4)) {
        StoreU32Le(data + length, (uint32_t)bits);
        length += 4;
      }
      bits >>= 32;
      count -= 32;
    }
  }

  // Moves whole buffered bytes out.
  void FlushBits() {
    while (count >= 8) {
      if (Reserve(1)) data[length++] = (uint8_t)bits;
      bits >>= 8;
      count -= 8;
    }
  }

  // Pads the last partial byte with zero bits.
  void AlignToByte() {
    FlushBits();
    if (count) {
      if (Reserve(1)) data[length++] = (uint8_t)bits;
      bits = 0;
      count = 0;
    }
  }

  void PutByte(uint8_t b) {
    if (Reserve(1)) data[length++] = b;
  }

  VBytes Take() {
    if (failed) return VBytes();
    VBytes out(data, (uint32_t)length);
    if ((int64_t)out.Size() != length) return VBytes();
    return out;
  }
};

// --------------------------------------------------------------- code tables

struct FixedCode {
  uint16_t litCode[288];  // reversed
  uint8_t litLength[288];
  uint8_t distCode[30];  // reversed 5-bit codes
};

constexpr uint32_t ReverseConst(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; i++) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// RFC 1951 3.2.6.
constexpr FixedCode MakeFixedCode() {
  FixedCode f{};
  for (int s = 0; s < 288; s++) {
    uint32_t code;
    int len;
    if (s < 144) {
      code = 0x30 + s;
      len = 8;
    } else if (s < 256) {
      code = 0x190 + (s - 144);
      len = 9;
    } else if (s < 280) {
      code = s - 256;
      len = 7;
    } else {
      code = 0xc0 + (s - 280);
      len = 8;
    }
    f.litCode[s] = (uint16_t)ReverseConst(code, len);
    f.litLength[s] = (uint8_t)len;
  }
  for (int d = 0; d < 30; d++) f.distCode[d] = (uint8_t)ReverseConst(d, 5);
  return f;
}

constexpr FixedCode kFixed = MakeFixedCode();

constexpr int LengthCodeConst(int length) {
  int code = 28;
  while (code > 0 && kTables.lengthBase[code] > length) code--;
  return code;
}

struct LengthCodeTable {
  uint8_t code[259];
};
constexpr LengthCodeTable MakeLengthCodeTable() {
  LengthCodeTable t{};
  for (int l = 3; l <= 258; l++) t.code[l] = (uint8_t)LengthCodeConst(l);
  return t;
}
constexpr LengthCodeTable kLengthCodes = MakeLengthCodeTable();

inline int DistanceCode(int distance) {
  int d = distance - 1;
  if (d < 4) return d;
  int hb = 31 - __builtin_clz((unsigned)d);
  return 2 * hb + ((d >> (hb - 1)) & 1);
}

inline void PutFixedSymbol(DeflateBitWriter& w, int symbol) {
  w.Put(kFixed.litCode[symbol], kFixed.litLength[symbol]);
}

// Writes a match with the fixed code: length symbol, extra bits, 5-bit
// distance code, extra bits.
inline void PutFixedMatch(DeflateBitWriter& w, int length, int distance) {
  int lc = kLengthCodes.code[length];
  PutFixedSymbol(w, lc + 257);
  unsigned lex = kTables.lengthExtra[lc];
  if (lex) w.Put((uint32_t)(length - kTables.lengthBase[lc]), lex);
  int dc = DistanceCode(distance);
  w.Put(kFixed.distCode[dc], 5);
  unsigned dex = kTables.distExtra[dc];
  if (dex) w.Put((uint32_t)(distance - kTables.distBase[dc]), dex);
}

inline int MatchLength(const uint8_t* a, const uint8_t* b, int max) {
  int n = 0;
  while (n + 8 <= max) {
    uint64_t x = LoadU64Le(a + n) ^ LoadU64Le(b + n);
    if (x) return n + (__builtin_ctzll(x) >> 3);
    n += 8;
  }
  while (n < max && a[n] == b[n]) n++;
  return n;
}

inline uint32_t Hash3(const uint8_t* p) {
  return (((uint32_t)p[0] << 10) ^ ((uint32_t)p[1] << 5) ^ p[2]) & (kHashSize - 1);
}

}  // namespace

// ------------------------------------------------------------ code lengths

void BuildCodeLengths(const uint32_t* frequencies, int count, int maxLength, uint8_t* lengths) {
  // A lone symbol gets a partner so that every code is complete; lengths
  // over the limit are repaired from the rarest symbol up.
  constexpr PrefixLimitRules kDeflateLimit{PrefixLimit_LengthenRarest, true};
  // At most 286 symbols: the builder's work area is on the stack, so it
  // cannot fail.
  const bool built = PrefixCodeLimitedLengths(frequencies, count, maxLength, kDeflateLimit, lengths);
  (void)built;
}

namespace {

struct Lz77Symbol {
  uint16_t symbol;    // literal byte, or length symbol 257..285
  uint16_t distance;  // 0 for a literal (32768 stored as 32768 fits u16)
  uint16_t length;
};
static_assert(sizeof(Lz77Symbol) == 6);

void WriteDeflateBlock(DeflateBitWriter& w, const Lz77Symbol* symbols, int count, bool final) {
  uint32_t litFreq[286] = {};
  uint32_t distFreq[30] = {};
  int64_t fixedCost = 3;
  for (int i = 0; i < count; i++) {
    const Lz77Symbol& s = symbols[i];
    litFreq[s.symbol]++;
    if (s.distance == 0) {
      fixedCost += s.symbol < 144 ? 8 : 9;
    } else {
      int dc = DistanceCode(s.distance);
      distFreq[dc]++;
      fixedCost += (s.symbol < 280 ? 7 : 8) + 5 + kTables.lengthExtra[s.symbol - 257] +
                   kTables.distExtra[dc];
    }
  }
  litFreq[256] = 1;

  bool dynamic = false;
  uint8_t litLen[286], distLen[30], clLen[19];
  uint16_t litCode[286], distCode[30], clCode[19];
  uint8_t rlSym[286 + 30];
  uint8_t rlExtra[286 + 30];
  int rlCount = 0, hlit = 257, hdist = 1, hclen = 19;
  if (count >= 48) {
    fixedCost += 7;
    BuildCodeLengths(litFreq, 286, 15, litLen);
    BuildCodeLengths(distFreq, 30, 15, distLen);
    hlit = 286;
    while (hlit > 257 && litLen[hlit - 1] == 0) hlit--;
    hdist = 30;
    while (hdist > 1 && distLen[hdist - 1] == 0) hdist--;
    uint8_t seq[286 + 30];
    int total = hlit + hdist;
    for (int i = 0; i < hlit; i++) seq[i] = litLen[i];
    for (int i = 0; i < hdist; i++) seq[hlit + i] = distLen[i];
    uint32_t clFreq[19] = {};
    for (int i = 0; i < total;) {
      int v = seq[i];
      int run = 1;
      while (i + run < total && seq[i + run] == v) run++;
      i += run;
      if (v != 0) {
        rlSym[rlCount] = (uint8_t)v;
        rlExtra[rlCount++] = 0;
        int rem = run - 1;
        while (rem > 2) {
          int n = rem < 6 ? rem : 6;
          rlSym[rlCount] = 16;
          rlExtra[rlCount++] = (uint8_t)(n - 3);
          rem -= n;
        }
        while (rem-- > 0) {
          rlSym[rlCount] = (uint8_t)v;
          rlExtra[rlCount++] = 0;
        }
      } else {
        int rem = run;
        while (rem > 10) {
          int n = rem < 138 ? rem : 138;
          rlSym[rlCount] = 18;
          rlExtra[rlCount++] = (uint8_t)(n - 11);
          rem -= n;
        }
        if (rem >= 3) {
          rlSym[rlCount] = 17;
          rlExtra[rlCount++] = (uint8_t)(rem - 3);
        } else {
          while (rem-- > 0) {
            rlSym[rlCount] = 0;
            rlExtra[rlCount++] = 0;
          }
        }
      }
    }
    for (int i = 0; i < rlCount; i++) clFreq[rlSym[i]]++;
    BuildCodeLengths(clFreq, 19, 7, clLen);
    hclen = 19;
    while (hclen > 4 && clLen[kCodeLengthOrder[hclen - 1]] == 0) hclen--;
    int64_t cost = 17 + 3 * hclen;
    for (int i = 0; i < rlCount; i++) {
      int s = rlSym[i];
      cost += clLen[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
    }
    for (int i = 0; i < 286; i++)
      if (litFreq[i]) cost += (int64_t)litFreq[i] * (litLen[i] + (i >= 257 ? kTables.lengthExtra[i - 257] : 0));
    for (int i = 0; i < 30; i++)
      if (distFreq[i]) cost += (int64_t)distFreq[i] * (distLen[i] + kTables.distExtra[i]);
    dynamic = cost < fixedCost;
  }

  if (!dynamic) {
    w.Put((final ? 1u : 0u) | (1u << 1), 3);
    for (int i = 0; i < count; i++) {
      const Lz77Symbol& s = symbols[i];
      if (s.distance == 0)
        PutFixedSymbol(w, s.symbol);
      else
        PutFixedMatch(w, s.length, s.distance);
    }
    PutFixedSymbol(w, 256);
    return;
  }

  PrefixCodeCanonicalCodes(litLen, 286, litCode);
  PrefixCodeCanonicalCodes(distLen, 30, distCode);
  PrefixCodeCanonicalCodes(clLen, 19, clCode);
  w.Put((final ? 1u : 0u) | (2u << 1), 3);
  w.Put((uint32_t)(hlit - 257), 5);
  w.Put((uint32_t)(hdist - 1), 5);
  w.Put((uint32_t)(hclen - 4), 4);
  for (int i = 0; i < hclen; i++) w.Put(clLen[kCodeLengthOrder[i]], 3);
  for (int i = 0; i < rlCount; i++) {
    int s = rlSym[i];
    w.Put(clCode[s], clLen[s]);
    if (s == 16)
      w.Put(rlExtra[i], 2);
    else if (s == 17)
      w.Put(rlExtra[i], 3);
    else if (s == 18)
      w.Put(rlExtra[i], 7);
  }
  for (int i = 0; i < count; i++) {
    const Lz77Symbol& s = symbols[i];
    if (s.distance == 0) {
      w.Put(litCode[s.symbol], litLen[s.symbol]);
    } else {
      int lc = s.symbol - 257;
      unsigned lex = kTables.lengthExtra[lc];
      uint32_t value = litCode[s.symbol];
      unsigned n = litLen[s.symbol];
      if (lex) {
        value |= (uint32_t)(s.length - kTables.lengthBase[lc]) << n;
        n += lex;
      }
      w.Put(value, n);
      int dc = DistanceCode(s.distance);
      unsigned dex = kTables.distExtra[dc];
      value = distCode[dc];
      n = distLen[dc];
      if (dex) {
        value |= (uint32_t)(s.distance - kTables.distBase[dc]) << n;
        n += dex;
      }
      w.Put(value, n);
    }
  }
  w.Put(litCode[256], litLen[256]);
}

struct LevelParams {
  int chainLimit;
  bool lazy;
  int lazyBelow;
  int niceLength;
};

constexpr LevelParams kLevels[10] = {
    {0, false, 0, 0},       {4, false, 0, 16},      {8, false, 0, 32},     {16, false, 0, 32},
    {24, true, 16, 64},     {48, true, 32, 128},    {96, true, 32, 128},   {192, true, 258, 258},
    {384, true, 258, 258},  {768, true, 258, 258},
};

struct Lz77Context {
  const uint8_t* data;
  int len;
  int32_t* head;
  int32_t* prev;
  int niceLength;

  inline void Insert(int p) {
    uint32_t h = Hash3(data + p);
    prev[p & (kWindow - 1)] = head[h];
    head[h] = p;
  }
};

// Longest match at p that beats bestLength, walking at most chainLimit
// candidates; 0 when none beats it.
inline int Lz77FindMatch(const Lz77Context& c, int p, int bestLength, int chainLimit,
                         int* outDistance) {
  int remaining = c.len - p;
  if (remaining < 3) return 0;
  int candidate = c.head[Hash3(c.data + p)];
  if (candidate < 0) return 0;
  int maxLen = remaining < kMaxMatch ? remaining : kMaxMatch;
  int start = bestLength;
  if (bestLength >= maxLen) return 0;  // nothing can beat it
  const uint8_t* s = c.data + p;
  int limit = chainLimit;
  while (limit > 0) {
    int distance = p - candidate;
    if (distance < 1 || distance > kWindow) break;
    const uint8_t* m = c.data + candidate;
    // Only a candidate that agrees on the first bytes and on the bytes up
    // to bestLength can beat the held match; these filters skip no other.
    bool worth;
    if (bestLength >= 3)
      worth = LoadU32Le(m + bestLength - 3) == LoadU32Le(s + bestLength - 3) && LoadU32Le(m) == LoadU32Le(s);
    else
      worth = m[bestLength] == s[bestLength] && m[0] == s[0];
    if (worth) {
      int l = MatchLength(s, m, maxLen);
      if (l > bestLength) {
        bestLength = l;
        *outDistance = distance;
        if (l >= c.niceLength || l >= maxLen) break;
      }
    }
    if (distance == kWindow) break;
    candidate = c.prev[candidate & (kWindow - 1)];
    limit--;
    if (candidate < 0) break;
  }
  return bestLength > start ? bestLength : 0;
}

}  // namespace

VBytes DeflateStored(const uint8_t* data, int len);  // zlib framing file

VBytes DeflateBlocks(const uint8_t* data, int len, int level) {
  if ((!data && len > 0) || len < 0 || len > 0x3fffffff) return VBytes();
  if (level <= 0) return DeflateStored(data, len);
  if (level > 9) level = 9;
  DeflateBitWriter w;
  if (len == 0) {
    w.Put(1u | (1u << 1), 3);
    PutFixedSymbol(w, 256);
    w.AlignToByte();
    return w.Take();
  }
  const LevelParams& lp = kLevels[level];
  int32_t* head = (int32_t*)velmo::malloc(sizeof(int32_t) * kHashSize);
  int32_t* prev = (int32_t*)velmo::malloc(sizeof(int32_t) * kWindow);
  Lz77Symbol* syms = (Lz77Symbol*)velmo::malloc(sizeof(Lz77Symbol) * kBlockSymbols);
  if (!head || !prev || !syms) {
    velmo::free(head);
    velmo::free(prev);
    velmo::free(syms);
    return VBytes();
  }
  velmo::memset(head, 0xff, sizeof(int32_t) * kHashSize);
  velmo::memset(prev, 0xff, sizeof(int32_t) * kWindow);
  Lz77Context c{data, len, head, prev, lp.niceLength};
  w.Reserve(len / 4 + 64);
  int n = 0;
  int p = 0;
  while (p < len) {
    int distance = 0;
    int l = Lz77FindMatch(c, p, 2, lp.chainLimit, &distance);
    if (p + 3 <= len) c.Insert(p);
    bool literal = l < 3;
    if (!literal && lp.lazy && l < lp.lazyBelow && p + 1 < len) {
      int d2 = 0;
      int l2 = Lz77FindMatch(c, p + 1, l, lp.chainLimit / 2, &d2);
      if (l2 > l + 1) literal = true;
    }
    if (literal) {
      syms[n].symbol = data[p];
      syms[n].distance = 0;
      syms[n].length = 0;
      n++;
      p++;
    } else {
      syms[n].symbol = (uint16_t)(kLengthCodes.code[l] + 257);
      syms[n].distance = (uint16_t)distance;
      syms[n].length = (uint16_t)l;
      n++;
      if (level <= 2 && l >= 16) {
        int last = p + l - 1;
        if (last + 3 <= len) c.Insert(last);
      } else {
        int end = p + l;
        int stop = end < len - 2 ? end : len - 2;  // positions with 3 bytes inside
        for (int q = p + 1; q < stop; q++) c.Insert(q);
      }
      p += l;
    }
    if (n == kBlockSymbols && p < len) {
      WriteDeflateBlock(w, syms, n, false);
      n = 0;
    }
  }
  WriteDeflateBlock(w, syms, n, true);
  w.AlignToByte();
  velmo::free(head);
  velmo::free(prev);
  velmo::free(syms);
  return w.Take();
}

VBytes DeflateWithHistory(const uint8_t* history, int historyLen, const uint8_t* input,
                          int inputLen) {
  if ((!input && inputLen > 0) || (!history && historyLen > 0) || inputLen < 0 ||
      historyLen < 0 || (int64_t)historyLen + inputLen > 0x3fffffff)
    return VBytes();
  int total = historyLen + inputLen;
  const uint8_t* data = input;
  uint8_t* joined = nullptr;
  if (historyLen > 0) {
    joined = (uint8_t*)velmo::malloc((size_t)total);
    if (!joined) return VBytes();
    velmo::memcpy(joined, history, (size_t)historyLen);
    if (inputLen) velmo::memcpy(joined + historyLen, input, (size_t)inputLen);
    data = joined;
  }
  int32_t* head = (int32_t*)velmo::malloc(sizeof(int32_t) * kHashSize);
  int32_t* prev = (int32_t*)velmo::malloc(sizeof(int32_t) * (size_t)(total > 0 ? total : 1));
  if (!head || !prev) {
    velmo::free(joined);
    velmo::free(head);
    velmo::free(prev);
    return VBytes();
  }
  velmo::memset(head, 0xff, sizeof(int32_t) * kHashSize);
  auto insert = [&](int p) {
    uint32_t h = Hash3(data + p);
    prev[p] = head[h];
    head[h] = p;
  };
  for (int p = 0; p < historyLen && p + 3 <= total; p++) insert(p);

  DeflateBitWriter w;
  w.Reserve(inputLen / 2 + 64);
  w.Put(0u | (1u << 1), 3);
  int p = historyLen;
  while (p < total) {
    int remaining = total - p;
    int best = 0, bestDistance = 0;
    if (remaining >= 3) {
      int maxLen = remaining < kMaxMatch ? remaining : kMaxMatch;
      int candidate = head[Hash3(data + p)];
      for (int tries = 0; tries < 64 && candidate >= 0 && p - candidate <= kWindow; tries++) {
        int l = MatchLength(data + p, data + candidate, maxLen);
        if (l > best) {
          best = l;
          bestDistance = p - candidate;
          if (l >= maxLen) break;
        }
        candidate = prev[candidate];
      }
      insert(p);
    }
    if (best >= 3) {
      PutFixedMatch(w, best, bestDistance);
      int end = p + best;
      for (int q = p + 1; q < end && q + 3 <= total; q++) insert(q);
      p = end;
    } else {
      PutFixedSymbol(w, data[p]);
      p++;
    }
  }
  PutFixedSymbol(w, 256);
  w.Put(0, 3);  // empty non-final stored block: header, then LEN/NLEN
  w.AlignToByte();
  w.PutByte(0x00);
  w.PutByte(0x00);
  w.PutByte(0xff);
  w.PutByte(0xff);
  velmo::free(joined);
  velmo::free(head);
  velmo::free(prev);
  return w.Take();
}

}  // namespace velmo
