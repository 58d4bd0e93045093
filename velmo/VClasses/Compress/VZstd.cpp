// Zstandard decoder (RFC 8878), all frames of a buffer in one call.
//
// Limits and differences from RFC 8878: the output never passes maxOut or
// 2^31 - 2 bytes (checked before every raw or RLE block, literal copy and
// match); frames with a dictionary ID are refused; window logs up to 31 are
// accepted (the whole output stays in memory, so the window only bounds
// offsets); block and literal sizes are bounded by their header fields, not
// by the 128 KiB block maximum; the Huffman-weight FSE table may have an
// accuracy log of 7; of the four literal streams only the total size must
// match; no byte may follow the last frame unless it begins another frame.
#include "VZstd.h"

#include "VByteReader.h"
#include "VDecodeOutput.h"
#include "VRuntime.h"

namespace velmo {
namespace {

#include "VZstdTables.inc"

constexpr uint32_t kFrameMagic = 0xFD2FB528u;
constexpr uint32_t kSkippableMagic = 0x184D2A50u;  // .. 0x184D2A5F
enum SeqKind { Seq_LiteralLength = 0, Seq_Offset = 1, Seq_MatchLength = 2 };
// Largest accuracy logs of FSE-compressed tables and largest codes
// (RFC 8878 3.1.1.3.2.2), per SeqKind.
constexpr int kSeqMaxLog[3] = {9, 8, 9};
constexpr int kSeqMaxCode[3] = {35, 31, 52};
constexpr int kHuffmanMaxBits = 11;
constexpr int kLiteralSlack = 32;

inline int HighestBitIndex(uint64_t v) { return v ? 63 - __builtin_clzll(v) : -1; }

// n bits (0..57) of data[0..size) starting at bit offset `bit`, least
// significant first; bits past the end read as 0.
inline uint64_t ReadBitsLE(const uint8_t* data, size_t size, int n, int64_t bit) {
  if (n == 0) return 0;
  size_t byte = size_t(bit >> 3);
  uint64_t v;
  if (byte + 8 <= size) {
    v = LoadU64Le(data + byte);
  } else {
    v = 0;
    for (size_t i = 0; i < 8 && byte + i < size; ++i) v |= uint64_t(data[byte + i]) << (8 * i);
  }
  return (v >> (bit & 7)) & ((uint64_t(1) << n) - 1);
}

// A bitstream read backwards (RFC 8878 section 4.1): from the last byte,
// whose highest set bit marks the start, down to bit 0 of the first byte.
// pos counts the bits not yet read; it goes negative when a read wants more
// than is left (the missing bits read as 0), which is an overflow.
struct BackwardBits {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int64_t pos = 0;

  bool Init(const uint8_t* d, size_t n) {
    if (n == 0 || d[n - 1] == 0) return false;
    data = d;
    size = n;
    pos = int64_t(n - 1) * 8 + HighestBitIndex(d[n - 1]);
    return true;
  }
  uint64_t Read(int n) {
    if (pos >= n) {
      pos -= n;
      return ReadBitsLE(data, size, n, pos);
    }
    uint64_t v = pos > 0 ? ReadBitsLE(data, size, int(pos), 0) << (n - pos) : 0;
    pos -= n;
    return v;
  }
  uint64_t Peek(int n) const {
    if (pos >= n) return ReadBitsLE(data, size, n, pos - n);
    return pos > 0 ? ReadBitsLE(data, size, int(pos), 0) << (n - pos) : 0;
  }
  bool Overflow() const { return pos < 0; }
  bool Done() const { return pos == 0; }
};

// A forward bit reader for FSE table descriptions (least significant bit
// first), over a view the byte reader handed out.
struct ForwardBits {
  const uint8_t* data;
  size_t size;
  int64_t bit = 0;
  uint32_t Read(int n) {
    uint32_t v = uint32_t(ReadBitsLE(data, size, n, bit));
    bit += n;
    return v;
  }
  bool Overrun() const { return bit > int64_t(size) * 8; }
  size_t BytesUsed() const { return size_t((bit + 7) >> 3); }
};

// ---------------------------------------------------------------- tables

struct FseTable {
  ZstdFseEntry entries[512];  // up to accuracy log 9
  int log = 0;
  bool valid = false;
};

struct HuffmanTable {
  uint8_t symbol[1 << kHuffmanMaxBits];
  uint8_t length[1 << kHuffmanMaxBits];
  int maxBits = 0;
  bool valid = false;
};

// FSE table description (RFC 8878 section 4.1.1); reader moves past it.
bool ZstdReadFseTable(int16_t* counts, int& symbols, int& log, VByteReader& reader, int maxLog, int maxSymbol) {
  VByteView rest = reader.Peek(reader.Remaining());
  if (rest.size == 0) return false;
  ForwardBits in{rest.data, rest.size};
  log = int(in.Read(4)) + 5;
  if (log > maxLog) return false;
  int remaining = (1 << log) + 1;
  int threshold = 1 << log;
  int nbBits = log + 1;
  int symbol = 0;
  while (remaining > 1) {
    if (symbol > maxSymbol) return false;
    int max = 2 * threshold - 1 - remaining;
    int count;
    uint32_t low = uint32_t(ReadBitsLE(in.data, in.size, nbBits - 1, in.bit));
    if (int(low) < max) {
      count = int(low);
      in.bit += nbBits - 1;
    } else {
      count = int(ReadBitsLE(in.data, in.size, nbBits, in.bit));
      if (count >= threshold) count -= max;
      in.bit += nbBits;
    }
    count--;  // probability = value - 1; -1 is "less than 1"
    remaining -= count < 0 ? -count : count;
    counts[symbol++] = int16_t(count);
    if (count == 0) {
      // Repeat flags: 2 bits each, another follows a 3.
      for (;;) {
        uint32_t r = in.Read(2);
        if (symbol + int(r) > maxSymbol + 1) return false;
        for (uint32_t k = 0; k < r; ++k) counts[symbol++] = 0;
        if (r != 3) break;
        if (in.Overrun()) return false;
      }
    }
    while (remaining < threshold && threshold > 1) {
      nbBits--;
      threshold >>= 1;
    }
    if (in.Overrun()) return false;
  }
  if (remaining != 1 || in.Overrun()) return false;
  symbols = symbol;
  return reader.Skip(in.BytesUsed());
}

}  // namespace

bool ZstdBuildFseTable(ZstdFseEntry* table, const int16_t* counts, int symbols, int accuracyLog) {
  if (accuracyLog < 0 || accuracyLog > 9 || symbols <= 0 || symbols > 256) return false;
  const int size = 1 << accuracyLog;
  uint16_t next[256];
  int high = size - 1;
  int total = 0;
  for (int s = 0; s < symbols; ++s) {
    if (counts[s] == -1) {
      if (high < 0) return false;
      table[high--].symbol = uint8_t(s);
      next[s] = 1;
      total += 1;
    } else {
      if (counts[s] < 0) return false;
      next[s] = uint16_t(counts[s]);
      total += counts[s];
    }
  }
  if (total != size) return false;
  // Spread the other symbols (RFC 8878 4.1.1, "from normalized distribution
  // to decoding tables").
  const int step = (size >> 1) + (size >> 3) + 3;
  const int mask = size - 1;
  int position = 0;
  for (int s = 0; s < symbols; ++s) {
    for (int k = 0; k < counts[s]; ++k) {
      table[position].symbol = uint8_t(s);
      do {
        position = (position + step) & mask;
      } while (position > high);
    }
  }
  if (position != 0) return false;
  for (int u = 0; u < size; ++u) {
    int s = table[u].symbol;
    uint32_t state = next[s]++;
    int bits = accuracyLog - HighestBitIndex(state);
    table[u].bits = uint8_t(bits);
    table[u].base = uint16_t((state << bits) - uint32_t(size));
  }
  return true;
}

namespace {

// A table of one symbol that costs no bits (RLE mode).
void ZstdRleTable(FseTable& t, uint8_t symbol) {
  t.log = 0;
  t.entries[0] = ZstdFseEntry{0, 0, symbol};
  t.valid = true;
}

// Builds a sequence table by its mode (RFC 8878 3.1.1.3.2.2).
bool ZstdReadSequenceTable(FseTable& t, VByteReader& reader, int kind, int mode) {
  switch (mode) {
    case 0: {  // predefined
      const int16_t* counts = kind == Seq_LiteralLength ? kZstdDefaultLiteralLengths
                              : kind == Seq_Offset       ? kZstdDefaultOffsets
                                                         : kZstdDefaultMatchLengths;
      int symbols = kind == Seq_LiteralLength ? 36 : kind == Seq_Offset ? 29 : 53;
      int log = kind == Seq_LiteralLength ? kZstdDefaultLiteralLengthsLog
                : kind == Seq_Offset       ? kZstdDefaultOffsetsLog
                                           : kZstdDefaultMatchLengthsLog;
      t.log = log;
      t.valid = ZstdBuildFseTable(t.entries, counts, symbols, log);
      return t.valid;
    }
    case 1: {  // RLE
      uint8_t symbol = reader.U8();
      if (reader.Failed() || symbol > kSeqMaxCode[kind]) return false;
      ZstdRleTable(t, symbol);
      return true;
    }
    case 2: {  // FSE-compressed
      int16_t counts[64];
      int symbols = 0, log = 0;
      if (!ZstdReadFseTable(counts, symbols, log, reader, kSeqMaxLog[kind], kSeqMaxCode[kind])) return false;
      t.log = log;
      t.valid = ZstdBuildFseTable(t.entries, counts, symbols, log);
      return t.valid;
    }
    default:  // repeat: the frame's previous table
      return t.valid;
  }
}

// Weights to code lengths and the decoding table (RFC 8878 4.2.1-4.2.2).
bool ZstdBuildHuffmanTable(HuffmanTable& t, const uint8_t* weights, int count) {
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    if (weights[i] > kHuffmanMaxBits) return false;
    if (weights[i]) sum += uint32_t(1) << (weights[i] - 1);
  }
  if (sum == 0) return false;
  int maxBits = HighestBitIndex(sum) + 1;
  if (maxBits > kHuffmanMaxBits) return false;
  uint32_t rest = (uint32_t(1) << maxBits) - sum;
  if (rest == 0 || (rest & (rest - 1))) return false;  // the implied last weight
  uint8_t all[256];
  if (count + 1 > 256) return false;
  velmo::memcpy(all, weights, size_t(count));
  all[count] = uint8_t(HighestBitIndex(rest) + 1);
  int symbols = count + 1;
  // Lowest weight first, natural order within a weight: consecutive runs.
  int position = 0;
  for (int w = 1; w <= maxBits; ++w) {
    int span = 1 << (w - 1);
    uint8_t length = uint8_t(maxBits + 1 - w);
    for (int s = 0; s < symbols; ++s) {
      if (all[s] != w) continue;
      if (position + span > (1 << maxBits)) return false;
      velmo::memset(t.symbol + position, s, size_t(span));
      velmo::memset(t.length + position, length, size_t(span));
      position += span;
    }
  }
  if (position != (1 << maxBits)) return false;
  t.maxBits = maxBits;
  t.valid = true;
  return true;
}

// FSE-compressed weights: two interleaved states over one table.
bool ZstdDecodeHuffmanWeights(const uint8_t* data, size_t size, uint8_t* weights, int& count) {
  VByteReader reader(data, size);
  int16_t counts[256];
  int symbols = 0, log = 0;
  // The Huffman-weight table may have an accuracy log up to 7 (RFC 8878
  // says 6); weights are 0..11 but the table may describe up to 255.
  if (!ZstdReadFseTable(counts, symbols, log, reader, 7, 255)) return false;
  static_assert(sizeof(FseTable::entries) / sizeof(ZstdFseEntry) >= 128, "table room");
  ZstdFseEntry table[128];
  if (!ZstdBuildFseTable(table, counts, symbols, log)) return false;
  VByteView stream = reader.Rest();
  BackwardBits in;
  if (!in.Init(stream.data, stream.size)) return false;
  uint32_t s1 = uint32_t(in.Read(log));
  uint32_t s2 = uint32_t(in.Read(log));
  if (in.Overflow()) return false;
  int n = 0;
  // At most 255 weights are described; the last symbol's is implied.
  for (;;) {
    if (n >= 255) return false;
    weights[n++] = table[s1].symbol;
    s1 = table[s1].base + uint32_t(in.Read(table[s1].bits));
    if (in.Overflow()) {
      if (n >= 255) return false;
      weights[n++] = table[s2].symbol;
      break;
    }
    if (n >= 255) return false;
    weights[n++] = table[s2].symbol;
    s2 = table[s2].base + uint32_t(in.Read(table[s2].bits));
    if (in.Overflow()) {
      if (n >= 255) return false;
      weights[n++] = table[s1].symbol;
      break;
    }
  }
  count = n;
  return true;
}

bool ZstdReadHuffmanTree(HuffmanTable& t, VByteReader& reader) {
  uint8_t header = reader.U8();
  if (reader.Failed()) return false;
  uint8_t weights[256];
  int count = 0;
  if (header >= 128) {
    count = header - 127;
    VByteView packed = reader.Bytes((uint64_t(count) + 1) / 2);
    if (reader.Failed()) return false;
    for (int i = 0; i < count; ++i) {
      uint8_t b = packed.data[i / 2];
      weights[i] = (i & 1) ? (b & 15) : (b >> 4);
    }
  } else {
    VByteView compressed = reader.Bytes(header);
    if (reader.Failed() || header == 0) return false;
    if (!ZstdDecodeHuffmanWeights(compressed.data, compressed.size, weights, count)) return false;
  }
  t.valid = false;
  return ZstdBuildHuffmanTable(t, weights, count);
}

// One Huffman stream, decoded until its bits are used up exactly, into
// out[0..capacity); returns the number of symbols or -1.
// One Huffman stream being decoded into its own area.
struct HuffmanStreamState {
  BackwardBits in;
  uint8_t* out = nullptr;
  int64_t n = 0;
  int64_t capacity = 0;
};

// Four symbols from one 64-bit load; the caller has checked pos >= 56 and
// room for four.
inline void ZstdDecodeFourSymbols(const HuffmanTable& t, HuffmanStreamState& st, uint64_t mask) {
  const int maxBits = t.maxBits;
  int64_t byte = (st.in.pos - 56) >> 3;
  uint64_t v = LoadU64Le(st.in.data + byte);
  int off = int(st.in.pos - byte * 8);
  for (int k = 0; k < 4; ++k) {
    uint32_t idx = uint32_t((v >> (off - maxBits)) & mask);
    st.out[st.n++] = t.symbol[idx];
    off -= t.length[idx];
  }
  st.in.pos = byte * 8 + off;
}

// Decodes the rest of a stream until its bits are used up exactly; false
// when they run past its start or the area is full first.
bool ZstdFinishHuffmanStream(const HuffmanTable& t, HuffmanStreamState& st) {
  const uint64_t mask = (uint64_t(1) << t.maxBits) - 1;
  while (st.in.pos >= 56 && st.capacity - st.n >= 4) ZstdDecodeFourSymbols(t, st, mask);
  while (st.in.pos > 0) {
    if (st.n >= st.capacity) return false;
    uint32_t idx = uint32_t(st.in.Peek(t.maxBits));
    st.out[st.n++] = t.symbol[idx];
    st.in.pos -= t.length[idx];
  }
  return st.in.Done();
}

// One Huffman stream, decoded until its bits are used up exactly, into
// out[0..capacity); returns the number of symbols or -1.
int64_t ZstdDecodeHuffmanStream(const HuffmanTable& t, const uint8_t* data, size_t size, uint8_t* out,
                                int64_t capacity) {
  HuffmanStreamState st;
  if (!st.in.Init(data, size)) return -1;
  st.out = out;
  st.capacity = capacity;
  return ZstdFinishHuffmanStream(t, st) ? st.n : -1;
}

// Four streams (RFC 8878 3.1.1.3.1.6), each decoded until its bits are used
// up, their symbols placed one stream after another; only the total must be
// the regenerated size. The streams are decoded side by side into four
// areas of `regenerated` bytes each (area i at out + i * regenerated) and
// then closed up; out has room for 4 * regenerated bytes.
int64_t ZstdDecodeFourStreams(const HuffmanTable& t, const VByteView* streams, uint8_t* out, int64_t regenerated) {
  HuffmanStreamState st[4];
  for (int i = 0; i < 4; ++i) {
    if (!st[i].in.Init(streams[i].data, streams[i].size)) return -1;
    st[i].out = out + i * regenerated;
    st[i].capacity = regenerated;
  }
  const uint64_t mask = (uint64_t(1) << t.maxBits) - 1;
  for (;;) {
    bool all = true;
    for (int i = 0; i < 4; ++i) all = all && st[i].in.pos >= 56 && st[i].capacity - st[i].n >= 4;
    if (!all) break;
    ZstdDecodeFourSymbols(t, st[0], mask);
    ZstdDecodeFourSymbols(t, st[1], mask);
    ZstdDecodeFourSymbols(t, st[2], mask);
    ZstdDecodeFourSymbols(t, st[3], mask);
  }
  int64_t total = 0;
  for (int i = 0; i < 4; ++i) {
    if (!ZstdFinishHuffmanStream(t, st[i])) return -1;
    if (st[i].n > regenerated - total) return -1;
    if (i > 0) velmo::memmove(out + total, st[i].out, size_t(st[i].n));
    total += st[i].n;
  }
  return total;
}

// ---------------------------------------------------------------- decoder

struct ZstdDecoderState {
  FseTable tables[3];
  HuffmanTable huffman;
  uint32_t repeat[3];
  int64_t windowSize = 0;
  int64_t frameStart = 0;
  VDecodeOutput* out = nullptr;
  uint8_t* literals = nullptr;  // literal buffer, with slack for wide copies
  int64_t literalCapacity = 0;
  ~ZstdDecoderState() { velmo::free(literals); }

  bool ReserveLiterals(int64_t n) {
    if (n + kLiteralSlack <= literalCapacity) return true;
    int64_t cap = n + kLiteralSlack;
    uint8_t* p = static_cast<uint8_t*>(velmo::realloc(literals, size_t(cap)));
    if (!p) return false;
    literals = p;
    literalCapacity = cap;
    return true;
  }
};

// Literals section (RFC 8878 3.1.1.3.1): leaves the regenerated literals in
// s.literals and their count in count.
bool ZstdReadLiterals(ZstdDecoderState& s, VByteReader& reader, int64_t& count) {
  uint8_t b0 = reader.U8();
  if (reader.Failed()) return false;
  int type = b0 & 3;
  int format = (b0 >> 2) & 3;
  if (type <= 1) {  // raw, RLE
    uint32_t size;
    if (format == 0 || format == 2) {
      size = b0 >> 3;
    } else if (format == 1) {
      size = (b0 >> 4) | (uint32_t(reader.U8()) << 4);
    } else {
      uint32_t b1 = reader.U8(), b2 = reader.U8();
      size = (b0 >> 4) | (b1 << 4) | (b2 << 12);
    }
    if (reader.Failed() || !s.ReserveLiterals(size)) return false;
    if (type == 0) {
      if (!reader.CopyTo(s.literals, size)) return false;
    } else {
      uint8_t v = reader.U8();
      if (reader.Failed()) return false;
      velmo::memset(s.literals, v, size);
    }
    count = size;
    return true;
  }
  // Compressed (2) or treeless (3).
  uint32_t regenerated, compressed;
  int streams = format == 0 ? 1 : 4;
  if (format <= 1) {
    uint32_t v = b0 | (uint32_t(reader.U8()) << 8) | (uint32_t(reader.U8()) << 16);
    regenerated = (v >> 4) & 0x3FF;
    compressed = (v >> 14) & 0x3FF;
  } else if (format == 2) {
    uint32_t v = b0 | (uint32_t(reader.U8()) << 8) | (uint32_t(reader.U8()) << 16) | (uint32_t(reader.U8()) << 24);
    regenerated = (v >> 4) & 0x3FFF;
    compressed = v >> 18;
  } else {
    uint64_t v = b0 | (uint64_t(reader.U8()) << 8) | (uint64_t(reader.U8()) << 16) | (uint64_t(reader.U8()) << 24) |
                 (uint64_t(reader.U8()) << 32);
    regenerated = uint32_t((v >> 4) & 0x3FFFF);
    compressed = uint32_t((v >> 22) & 0x3FFFF);
  }
  VByteReader body = reader.Sub(compressed);
  if (reader.Failed()) return false;
  if (type == 2) {
    if (!ZstdReadHuffmanTree(s.huffman, body)) return false;
  } else if (!s.huffman.valid) {
    return false;  // treeless literals need an earlier tree of this frame
  }
  if (!s.ReserveLiterals(regenerated)) return false;
  int64_t total = 0;
  if (streams == 1) {
    VByteView v = body.Rest();
    total = ZstdDecodeHuffmanStream(s.huffman, v.data, v.size, s.literals, regenerated);
    if (total < 0) return false;
  } else {
    uint32_t sizes[4];
    sizes[0] = body.U16Le();
    sizes[1] = body.U16Le();
    sizes[2] = body.U16Le();
    if (body.Failed()) return false;
    uint64_t first3 = uint64_t(sizes[0]) + sizes[1] + sizes[2];
    if (first3 > body.Remaining()) return false;
    sizes[3] = uint32_t(body.Remaining() - first3);
    VByteView views[4];
    for (int i = 0; i < 4; ++i) {
      views[i] = body.Bytes(sizes[i]);
      if (body.Failed()) return false;
    }
    if (!s.ReserveLiterals(4 * int64_t(regenerated))) return false;
    total = ZstdDecodeFourStreams(s.huffman, views, s.literals, regenerated);
    if (total < 0) return false;
  }
  if (total != regenerated) return false;
  count = regenerated;
  return true;
}

bool ZstdDecodeSequences(ZstdDecoderState& s, VByteReader& reader, int64_t literalCount) {
  VDecodeOutput& out = *s.out;
  uint8_t b0 = reader.U8();
  if (reader.Failed()) return false;
  uint32_t count;
  if (b0 < 128) {
    count = b0;
  } else if (b0 < 255) {
    count = (uint32_t(b0 - 128) << 8) | reader.U8();
  } else {
    count = reader.U16Le() + 0x7F00u;
  }
  if (reader.Failed()) return false;
  if (count == 0) {
    // No sequences (whatever the form of the count): the literals are the block.
    if (!reader.AtEnd()) return false;
    if (!out.Reserve(literalCount)) return false;
    velmo::memcpy(out.End(), s.literals, size_t(literalCount));
    out.Advance(literalCount);
    return true;
  }
  uint8_t modes = reader.U8();
  if (reader.Failed() || (modes & 3)) return false;
  if (!ZstdReadSequenceTable(s.tables[Seq_LiteralLength], reader, Seq_LiteralLength, modes >> 6)) return false;
  if (!ZstdReadSequenceTable(s.tables[Seq_Offset], reader, Seq_Offset, (modes >> 4) & 3)) return false;
  if (!ZstdReadSequenceTable(s.tables[Seq_MatchLength], reader, Seq_MatchLength, (modes >> 2) & 3)) return false;
  VByteView stream = reader.Rest();
  BackwardBits in;
  if (!in.Init(stream.data, stream.size)) return false;
  const ZstdFseEntry* ll = s.tables[Seq_LiteralLength].entries;
  const ZstdFseEntry* of = s.tables[Seq_Offset].entries;
  const ZstdFseEntry* ml = s.tables[Seq_MatchLength].entries;
  uint32_t llState = uint32_t(in.Read(s.tables[Seq_LiteralLength].log));
  uint32_t ofState = uint32_t(in.Read(s.tables[Seq_Offset].log));
  uint32_t mlState = uint32_t(in.Read(s.tables[Seq_MatchLength].log));
  const uint8_t* lit = s.literals;
  int64_t litLeft = literalCount;
  uint32_t* rep = s.repeat;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t ofCode = of[ofState].symbol;
    uint32_t mlCode = ml[mlState].symbol;
    uint32_t llCode = ll[llState].symbol;
    if (ofCode > 31 || mlCode > 52 || llCode > 35) return false;
    uint64_t offsetValue = (uint64_t(1) << ofCode) + in.Read(int(ofCode));
    int64_t matchLength = kZstdMatchLengthBase[mlCode] + int64_t(in.Read(kZstdMatchLengthBits[mlCode]));
    int64_t literalLength = kZstdLiteralLengthBase[llCode] + int64_t(in.Read(kZstdLiteralLengthBits[llCode]));
    if (i + 1 < count) {
      llState = ll[llState].base + uint32_t(in.Read(ll[llState].bits));
      mlState = ml[mlState].base + uint32_t(in.Read(ml[mlState].bits));
      ofState = of[ofState].base + uint32_t(in.Read(of[ofState].bits));
    }
    if (in.Overflow()) return false;
    // Repeat offsets (RFC 8878 3.1.1.5).
    uint64_t offset;
    if (offsetValue > 3) {
      offset = offsetValue - 3;
      rep[2] = rep[1];
      rep[1] = rep[0];
      rep[0] = uint32_t(offset);
    } else {
      uint32_t index = uint32_t(offsetValue) - 1 + (literalLength == 0 ? 1 : 0);
      if (index == 0) {
        offset = rep[0];
      } else if (index == 3) {
        offset = uint64_t(rep[0]) - 1;
        if (offset == 0) return false;
        rep[2] = rep[1];
        rep[1] = rep[0];
        rep[0] = uint32_t(offset);
      } else {
        offset = rep[index];
        if (index == 2) rep[2] = rep[1];
        rep[1] = rep[0];
        rep[0] = uint32_t(offset);
      }
    }
    if (offset == 0) return false;
    if (literalLength > litLeft) return false;
    int64_t need = literalLength + matchLength;
    if (!out.Reserve(need)) return false;
    // Room for 16-byte steps past the literals and the match when the limit
    // allows it (the literal buffer has kLiteralSlack bytes past its end).
    bool wide = out.ReserveSpare(need + 32);
    uint8_t* dst = out.End();
    // Literals, then the match.
    if (wide) {
      for (int64_t k = 0; k < literalLength; k += 16) __builtin_memcpy(dst + k, lit + k, 16);
    } else {
      velmo::memcpy(dst, lit, size_t(literalLength));
    }
    lit += literalLength;
    litLeft -= literalLength;
    out.Advance(literalLength);
    int64_t produced = out.Size() - s.frameStart;
    if (offset > uint64_t(produced) || int64_t(offset) > s.windowSize) return false;
    out.CopyBack(int64_t(offset), matchLength, wide);
  }
  if (!in.Done()) return false;
  if (litLeft > 0) {
    if (!out.Reserve(litLeft)) return false;
    velmo::memcpy(out.End(), lit, size_t(litLeft));
    out.Advance(litLeft);
  }
  return true;
}

bool ZstdDecodeCompressedBlock(ZstdDecoderState& s, VByteReader block) {
  int64_t literalCount = 0;
  if (!ZstdReadLiterals(s, block, literalCount)) return false;
  return ZstdDecodeSequences(s, block, literalCount);
}

bool ZstdDecodeFrame(ZstdDecoderState& s, VByteReader& reader) {
  VDecodeOutput& out = *s.out;
  uint8_t descriptor = reader.U8();
  if (reader.Failed() || (descriptor & 0x08)) return false;  // reserved bit
  int fcsFlag = descriptor >> 6;
  bool singleSegment = descriptor & 0x20;
  bool checksum = descriptor & 0x04;
  int didFlag = descriptor & 3;
  int64_t windowSize = 0;
  if (!singleSegment) {
    uint8_t wd = reader.U8();
    int windowLog = 10 + (wd >> 3);
    if (windowLog > 31) return false;
    int64_t base = int64_t(1) << windowLog;
    windowSize = base + (base / 8) * (wd & 7);
  }
  static const int kDidBytes[4] = {0, 1, 2, 4};
  uint32_t dictionaryId = 0;
  for (int i = 0; i < kDidBytes[didFlag]; ++i) dictionaryId |= uint32_t(reader.U8()) << (8 * i);
  if (dictionaryId != 0) return false;  // dictionaries are not supported
  int fcsBytes = fcsFlag == 0 ? (singleSegment ? 1 : 0) : (1 << fcsFlag);
  int64_t contentSize = -1;
  if (fcsBytes) {
    uint64_t v = 0;
    for (int i = 0; i < fcsBytes; ++i) v |= uint64_t(reader.U8()) << (8 * i);
    if (fcsBytes == 2) v += 256;
    if (v > uint64_t(VBytes::kMaxSize)) return false;  // could never fit the output
    contentSize = int64_t(v);
  }
  if (reader.Failed()) return false;
  if (singleSegment) windowSize = contentSize;

  // Each frame starts afresh.
  s.repeat[0] = 1;
  s.repeat[1] = 4;
  s.repeat[2] = 8;
  for (FseTable& t : s.tables) t.valid = false;
  s.huffman.valid = false;
  s.windowSize = windowSize;
  s.frameStart = out.Size();

  for (;;) {
    uint32_t header = reader.U24Le();
    if (reader.Failed()) return false;
    bool last = header & 1;
    int type = (header >> 1) & 3;
    uint32_t size = header >> 3;
    if (type == 0) {  // raw
      if (!out.Reserve(size)) return false;
      if (!reader.CopyTo(out.End(), size)) return false;
      out.Advance(size);
    } else if (type == 1) {  // RLE
      uint8_t v = reader.U8();
      if (reader.Failed() || !out.Reserve(size)) return false;
      velmo::memset(out.End(), v, size);
      out.Advance(size);
    } else if (type == 2) {
      VByteReader block = reader.Sub(size);
      if (reader.Failed()) return false;
      if (!ZstdDecodeCompressedBlock(s, block)) return false;
    } else {
      return false;  // reserved block type
    }
    if (contentSize >= 0 && out.Size() - s.frameStart > contentSize) return false;
    if (last) break;
  }
  int64_t produced = out.Size() - s.frameStart;
  if (contentSize >= 0 && produced != contentSize) return false;
  if (checksum) {
    uint32_t want = reader.U32Le();
    if (reader.Failed()) return false;
    uint64_t h = Xxh64(out.Data() + s.frameStart, size_t(produced), 0);
    if (uint32_t(h) != want) return false;
  }
  return true;
}

bool ZstdDecodeFrames(const uint8_t* data, size_t length, VDecodeOutput& out) {
  VByteReader reader(data, length);
  ZstdDecoderState state;
  ZstdDecoderState* s = &state;
  s->out = &out;
  bool ok = true;
  while (ok && reader.Remaining() >= 4) {
    uint32_t magic = reader.U32Le();
    if (magic == kFrameMagic) {
      ok = ZstdDecodeFrame(*s, reader);
    } else if ((magic & 0xFFFFFFF0u) == kSkippableMagic) {
      uint32_t size = reader.U32Le();
      ok = !reader.Failed() && reader.Skip(size);
    } else {
      ok = false;
    }
  }
  // 1 to 3 bytes after the last frame are no frame.
  if (ok && !reader.Finished()) ok = false;
  return ok;
}

}  // namespace

// XXH64 (the xxHash 64-bit algorithm, as RFC 8878 references it).
uint64_t Xxh64(const void* data, size_t length, uint64_t seed) {
  const uint64_t P1 = 0x9E3779B185EBCA87ull, P2 = 0xC2B2AE3D27D4EB4Full, P3 = 0x165667B19E3779F9ull,
                 P4 = 0x85EBCA77C2B2AE63ull, P5 = 0x27D4EB2F165667C5ull;
  auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  auto round = [&](uint64_t acc, uint64_t lane) { return rotl(acc + lane * P2, 31) * P1; };
  auto merge = [&](uint64_t h, uint64_t v) { return (h ^ round(0, v)) * P1 + P4; };
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint8_t* end = p + length;
  uint64_t h;
  if (length >= 32) {
    uint64_t v1 = seed + P1 + P2, v2 = seed + P2, v3 = seed, v4 = seed - P1;
    const uint8_t* limit = end - 32;
    do {
      v1 = round(v1, LoadU64Le(p));
      v2 = round(v2, LoadU64Le(p + 8));
      v3 = round(v3, LoadU64Le(p + 16));
      v4 = round(v4, LoadU64Le(p + 24));
      p += 32;
    } while (p <= limit);
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
    h = merge(h, v1);
    h = merge(h, v2);
    h = merge(h, v3);
    h = merge(h, v4);
  } else {
    h = seed + P5;
  }
  h += uint64_t(length);
  while (end - p >= 8) {
    h ^= round(0, LoadU64Le(p));
    h = rotl(h, 27) * P1 + P4;
    p += 8;
  }
  if (end - p >= 4) {
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
    h ^= uint64_t(w) * P1;
    h = rotl(h, 23) * P2 + P3;
    p += 4;
  }
  while (p < end) {
    h ^= uint64_t(*p++) * P5;
    h = rotl(h, 11) * P1;
  }
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return h;
}

VBytes ZstdDecompress(const VBytes& input, int64_t maxOut, bool* ok, bool* overLimit) {
  if (ok) *ok = false;
  if (overLimit) *overLimit = false;
  if (maxOut < 0 || input.Size() < 4 || input.Size() > 0x7FFFFFFFu) return VBytes();
  VDecodeOutput out(maxOut);
  if (!ZstdDecodeFrames(input.Data(), input.Size(), out)) {
    if (overLimit) *overLimit = out.OverLimit();
    return VBytes();
  }
  if (ok) *ok = true;
  return out.Take();
}

}  // namespace velmo
