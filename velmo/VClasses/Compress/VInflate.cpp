// DEFLATE decoder (RFC 1951).
//
// Bits are read least significant first through a 64-bit buffer. Each
// Huffman code has a direct lookup table for codes of up to 11 bits (as
// wide as its longest code when that is shorter) and a
// canonical (first code / count per length) route for the rest and for the
// last few bits of the input. A table entry carries, besides the symbol and
// its code length, the base value and extra-bit count of a length or
// distance symbol (RFC 1951 3.2.5), so the fast loop resolves a symbol and
// its extra bits from one load. Huffman blocks run that loop while at least
// 16 input bytes and kFastRoom bytes of output room remain; it refills the
// bit buffer to 56 bits or more once per step, which covers up to four
// literals (15 + 3 x 11 bits) or one length and distance (20 + 28 bits),
// never grows the output, and hands back to the symbol-by-symbol loop near
// either end.
#include "VInflate.h"
#include "VDeflateTables.h"
#include "VPrefixCode.h"
#include <new>
#include "VRuntime.h"

namespace velmo {

using namespace deflate_detail;

namespace {

constexpr int kFastBits = 11;
constexpr int kFastSize = 1 << kFastBits;
constexpr int kMaxSymbols = 320;
constexpr int64_t kMaxArray = 0x7fffffff;
// Output room the fast loop keeps: the longest match (258) plus the 16 bytes
// a wide copy may write past its end; those bytes are overwritten later.
constexpr int64_t kFastRoom = 258 + 16;

// What the symbols of a code stand for; picks the base and extra bits stored
// in its table entries.
enum HuffmanKind { Huffman_Plain, Huffman_LiteralLength, Huffman_Distance };

// A table entry: code length in bits 0-3, extra-bit count in bits 4-7, the
// symbol in bits 8-16 and the base value of a length or distance symbol in
// bits 17-31 (distance bases reach 24577). A literal's entry is below
// 0x10000; 0 marks bits that begin no code of 11 bits or less.
inline uint32_t MakeEntry(int sym, int length, HuffmanKind kind) {
  uint32_t ex = 0, base = 0;
  if (kind == Huffman_LiteralLength && sym >= 257 && sym <= 285) {
    ex = kTables.lengthExtra[sym - 257];
    base = kTables.lengthBase[sym - 257];
  } else if (kind == Huffman_Distance && sym < 30) {
    ex = kTables.distExtra[sym];
    base = kTables.distBase[sym];
  }
  return (uint32_t)length | ex << 4 | (uint32_t)sym << 8 | base << 17;
}

inline int EntrySymbol(uint32_t e) { return (int)((e >> 8) & 511); }

struct HuffmanDecoder {
  uint16_t counts[16];
  int32_t firstCode[16];
  int32_t firstIndex[16];
  uint16_t symbols[kMaxSymbols];
  int maxLength;
  HuffmanKind kind;
  // The table's index width: the longest code, at most 11 bits (a short
  // code such as the code-length code's fills a small table), and its mask.
  int tableBits;
  uint32_t tableMask;
  // The entry of every code of length <= tableBits, indexed by the next
  // tableBits input bits; 0 where no such code begins with those bits.
  uint32_t fast[kFastSize];
};

// DEFLATE takes incomplete codes, a code of no symbols (a distance code of
// zeros) and a lone symbol at its stated length; unused patterns fail when
// read (RFC 1951 3.2.7).
constexpr PrefixCodeRules kDeflateCodeRules{true, true, false};

// Returns InflateStatus_Ok or the rule the lengths break.
[[nodiscard]] InflateStatus BuildHuffmanDecoder(HuffmanDecoder& d, const uint8_t* lengths, int count,
                                                HuffmanKind kind) {
  if (count < 1 || count > kMaxSymbols) return InflateStatus_BadArgument;
  d.kind = kind;
  PrefixCodeShape shape;
  if (PrefixCodeCount(lengths, count, kDeflateCodeRules, d.counts, shape) != PrefixCode_Ok)
    return InflateStatus_OversubscribedCode;  // a length above 15 or too many codes
  PrefixCodeFirsts(d.counts, d.firstCode, d.firstIndex);
  d.maxLength = shape.maxLength;
  PrefixCodeSortSymbols(lengths, count, d.counts, d.symbols);
  const int top = d.maxLength < kFastBits ? d.maxLength : kFastBits;
  d.tableBits = top > 0 ? top : 1;
  d.tableMask = (1u << d.tableBits) - 1;
  PrefixCodeFillRoot(lengths, count, d.counts, d.tableBits, d.fast,
                     [kind](int sym, int length) { return MakeEntry(sym, length, kind); });
  return InflateStatus_Ok;
}

// Canonical decode when at least maxLength bits are known to be buffered.
inline int DecodeCanonicalBuffered(const HuffmanDecoder& d, uint64_t& bits, unsigned& count) {
  int code = 0;
  for (int n = 1; n <= d.maxLength; n++) {
    code = code * 2 + (int)(bits & 1);
    bits >>= 1;
    count--;
    int offset = code - d.firstCode[n];
    if (offset < d.counts[n]) return d.symbols[d.firstIndex[n] + offset];
  }
  return -1;
}

// The entry of a code longer than the table covers, with its bits already
// consumed (code length 0); false when no code matches.
inline bool DecodeLongEntry(const HuffmanDecoder& d, uint64_t& bits, unsigned& count, uint32_t* e) {
  int sym = DecodeCanonicalBuffered(d, bits, count);
  if (sym < 0) return false;
  *e = MakeEntry(sym, 0, d.kind);
  return true;
}

// Where a resumable decode stands between calls.
enum InflatePhase { Phase_Header, Phase_Stored, Phase_Huffman, Phase_Done };

// BlockData and Run results: failure, end of the block (or of the stream),
// paused for room (streaming only).
enum { Step_Fail = 0, Step_End = 1, Step_Paused = 3 };

struct Inflater {
  // input: the current segment, then segmentsLeft more at nextSegment
  // holding restBytes bytes together
  const uint8_t* in;
  int64_t inLength;
  int64_t inPos;
  const InflateSegment* nextSegment;
  int segmentsLeft;
  int64_t restBytes;
  uint64_t bits;
  unsigned count;
  // output: the array, its capacity (at most its size), write position and limit
  VBytes out;
  uint8_t* outData;
  int64_t capacity;
  int64_t outPos;
  int64_t limit;
  bool slowOnly;
  // Streaming: the output array is the caller's window, never grown; a
  // block pauses when less than kFastRoom bytes of room remain, unless
  // the window holds the rest of the output up to the limit.
  bool streaming;
  bool windowLimited;
  InflateStatus status;
  InflatePhase phase;
  bool finalBlock;
  bool fixedBlock;
  uint32_t storedLeft;

  HuffmanDecoder lit;
  HuffmanDecoder dist;
  HuffmanDecoder clen;
  // lit and dist hold the fixed codes (RFC 1951 3.2.6), kept from one
  // fixed block to the next until a dynamic block replaces them.
  bool fixedLoaded;

  bool Fail(InflateStatus s) {
    status = s;
    return false;
  }

  // Moves to the next non-empty segment; false when none is left.
  bool NextSegment() {
    while (segmentsLeft > 0) {
      in = nextSegment->data;
      inLength = nextSegment->length > 0 ? nextSegment->length : 0;
      inPos = 0;
      ++nextSegment;
      --segmentsLeft;
      restBytes -= inLength;
      if (inLength > 0) return true;
    }
    return false;
  }

  bool InputExhausted() const { return inPos >= inLength && restBytes == 0; }

  void Refill() {
    if (count >= 56) return;
    if (inLength - inPos >= 8) {
      bits |= LoadU64Le(in + inPos) << count;
      inPos += (63 - count) >> 3;
      count |= 56;
    } else {
      while (count <= 56) {
        if (inPos >= inLength && !NextSegment()) break;
        bits |= (uint64_t)in[inPos++] << count;
        count += 8;
      }
    }
  }

  // Makes n bits available; false when the input has fewer.
  bool Need(unsigned n) {
    if (count < n) Refill();
    return count >= n;
  }

  uint32_t Take(unsigned n) {
    uint32_t v = (uint32_t)(bits & ((1ull << n) - 1));
    bits >>= n;
    count -= n;
    return v;
  }

  bool EnsureOutput(int64_t n) {
    if (limit >= 0 && n > limit) return Fail(InflateStatus_OutputLimit);
    if (n <= capacity) return true;
    if (streaming) return Fail(InflateStatus_OutputLimit);
    int64_t grown = capacity * 2 > n ? capacity * 2 : n;
    if (grown > kMaxArray) grown = kMaxArray;
    if (limit >= 0 && grown > limit) grown = limit;
    if (grown < n) return Fail(InflateStatus_OutputLimit);
    VBytes bigger((uint32_t)grown, false);
    if ((int64_t)bigger.Size() != grown) return Fail(InflateStatus_OutOfMemory);
    uint8_t* p = (uint8_t*)bigger.Data();
    if (outPos) velmo::memcpy(p, outData, (size_t)outPos);
    out = static_cast<VBytes&&>(bigger);
    outData = p;
    capacity = grown;
    return true;
  }

  // One symbol: the fast table when its index bits are buffered, else bit by bit.
  // -1: input exhausted, -2: no code matches.
  int DecodeSymbol(const HuffmanDecoder& d) {
    if (count <= 10) Refill();
    if (count >= (unsigned)d.tableBits) {
      uint32_t e = d.fast[bits & d.tableMask];
      if (e) {
        unsigned n = e & 15;
        bits >>= n;
        count -= n;
        return EntrySymbol(e);
      }
    }
    int code = 0;
    for (int n = 1; n <= d.maxLength; n++) {
      if (count == 0) {
        Refill();
        if (count == 0) return -1;
      }
      code = code * 2 + (int)(bits & 1);
      bits >>= 1;
      count--;
      int offset = code - d.firstCode[n];
      if (offset < d.counts[n]) return d.symbols[d.firstIndex[n] + offset];
    }
    return -2;
  }

  // The header of a stored block: the partial byte is padding, then LEN and
  // NLEN; the whole bytes still buffered are the first bytes after them.
  bool StoredHeader() {
    unsigned pad = count & 7;
    bits >>= pad;
    count -= pad;
    if (!Need(32)) return Fail(InflateStatus_Truncated);
    uint32_t len = Take(16);
    uint32_t nlen = Take(16);
    if ((len ^ 0xffff) != nlen) return Fail(InflateStatus_StoredLengthMismatch);
    if ((int64_t)(count >> 3) + (inLength - inPos) + restBytes < (int64_t)len)
      return Fail(InflateStatus_Truncated);
    if ((!streaming || windowLimited) && !EnsureOutput(outPos + len)) return false;
    storedLeft = len;
    return true;
  }

  // Copies the rest of a stored block: the bytes buffered first, then the
  // input, segment by segment; pauses when a window has no room left.
  int StoredData() {
    while (storedLeft) {
      int64_t n = storedLeft;
      if (streaming && !windowLimited) {
        if (capacity - outPos < n) n = capacity - outPos;
        if (n == 0) return Step_Paused;
      } else if (streaming && outPos + n > limit) {
        return Fail(InflateStatus_OutputLimit);  // a block begun before the cap came in sight
      }
      storedLeft -= (uint32_t)n;
      while (n && count >= 8) {
        outData[outPos++] = (uint8_t)bits;
        bits >>= 8;
        count -= 8;
        --n;
      }
      // The buffer is empty now; bits an 8-byte refill put above its count
      // belong to bytes copied below and must not stay.
      if (n) bits = 0;
      while (n) {
        if (inPos >= inLength && !NextSegment()) return Fail(InflateStatus_Truncated);
        int64_t k = inLength - inPos < n ? inLength - inPos : n;
        velmo::memcpy(outData + outPos, in + inPos, (size_t)k);
        outPos += k;
        inPos += k;
        n -= k;
      }
    }
    return Step_End;
  }

  bool DynamicHeader() {
    if (!Need(14)) return Fail(InflateStatus_Truncated);
    int hlit = (int)Take(5) + 257;
    int hdist = (int)Take(5) + 1;
    int hclen = (int)Take(4) + 4;
    if (hlit > 286 || hdist > 30) return Fail(InflateStatus_TooManyCodes);
    uint8_t clLengths[19] = {};
    for (int i = 0; i < hclen; i++) {
      if (!Need(3)) return Fail(InflateStatus_Truncated);
      clLengths[kCodeLengthOrder[i]] = (uint8_t)Take(3);
    }
    InflateStatus s = BuildHuffmanDecoder(clen, clLengths, 19, Huffman_Plain);
    if (s != InflateStatus_Ok) return Fail(s);
    uint8_t lengths[286 + 30];
    int total = hlit + hdist;
    int i = 0;
    int previous = -1;
    while (i < total) {
      int sym = DecodeSymbol(clen);
      if (sym == -1) return Fail(InflateStatus_Truncated);
      if (sym < 0) return Fail(InflateStatus_BadCodeLengthSymbol);
      if (sym < 16) {
        lengths[i++] = (uint8_t)sym;
        previous = sym;
        continue;
      }
      int repeat;
      int value;
      if (sym == 16) {
        if (previous < 0) return Fail(InflateStatus_RepeatWithoutPrevious);
        if (!Need(2)) return Fail(InflateStatus_Truncated);
        repeat = 3 + (int)Take(2);
        value = previous;
      } else if (sym == 17) {
        if (!Need(3)) return Fail(InflateStatus_Truncated);
        repeat = 3 + (int)Take(3);
        value = 0;
        previous = 0;
      } else {
        if (!Need(7)) return Fail(InflateStatus_Truncated);
        repeat = 11 + (int)Take(7);
        value = 0;
        previous = 0;
      }
      if (i + repeat > total) return Fail(InflateStatus_RepeatOverrun);
      for (int k = 0; k < repeat; k++) lengths[i++] = (uint8_t)value;
    }
    s = BuildHuffmanDecoder(lit, lengths, hlit, Huffman_LiteralLength);
    if (s != InflateStatus_Ok) return Fail(s);
    s = BuildHuffmanDecoder(dist, lengths + hlit, hdist, Huffman_Distance);
    if (s != InflateStatus_Ok) return Fail(s);
    return true;
  }

  // Copies a match whose room has been reserved, byte by byte where the
  // ranges overlap.
  void CopyMatchSlow(int64_t distance, int length) {
    uint8_t* dst = outData + outPos;
    const uint8_t* src = dst - distance;
    if (distance >= length) {
      velmo::memcpy(dst, src, (size_t)length);
    } else {
      for (int k = 0; k < length; k++) dst[k] = src[k];
    }
    outPos += length;
  }

  // Result: 1 end of block, 0 failure, 2 hand over to the slow loop. Fails
  // with the same rule the slow loop would for the same bits.
  int FastLoop(const HuffmanDecoder& litCode, const HuffmanDecoder& distCode) {
    // The loop runs while 16 input bytes and kFastRoom bytes of room remain;
    // with less than that from the start it does not run at all.
    if (inLength - inPos < 16 || capacity - outPos < kFastRoom) return 2;
    uint64_t bb = bits;
    unsigned cnt = count;
    const uint8_t* ip = in + inPos;
    const uint8_t* inSafe = in + inLength - 16;
    uint8_t* const base = outData;
    uint8_t* op = outData + outPos;
    uint8_t* const outSafe = outData + capacity - kFastRoom;
    int result = 2;
    const uint32_t* litFast = litCode.fast;
    const uint32_t* distFast = distCode.fast;
    const uint64_t litMask = litCode.tableMask, distMask = distCode.tableMask;
    // Each step starts with at least 56 bits buffered and the entry of the
    // next literal/length code looked up: the refill and that lookup end the
    // step before, so the lookup overlaps a match's copy. A refill needs 8
    // input bytes; the loop runs only while 16 are left.
#define VELMO_REFILL()         \
  do {                         \
    bb |= LoadU64Le(ip) << cnt;   \
    ip += (63 - cnt) >> 3;     \
    cnt |= 56;                 \
  } while (0)
    VELMO_REFILL();
    uint32_t e = litFast[bb & litMask];
    while (ip <= inSafe && op <= outSafe) {
      if (!e && !DecodeLongEntry(litCode, bb, cnt, &e)) {
        status = InflateStatus_BadCode;
        result = 0;
        break;
      }
      bb >>= e & 15;
      cnt -= e & 15;
      int sym = EntrySymbol(e);
      if (sym < 256) {
        // Up to three more literals while their codes are in the table: a
        // literal's entry lies in 1..0xffff. An entry that is not a
        // literal is the next step's: at least 19 bits remain when it is
        // looked up, so the refill leaves its 11 bits as they are.
        *op++ = (uint8_t)sym;
        int32_t more = 0;
        for (; more < 3; ++more) {
          e = litFast[bb & litMask];
          if (e - 1u >= 0xffffu) break;  // kept for the next step
          bb >>= e & 15;
          cnt -= e & 15;
          *op++ = (uint8_t)(e >> 8);
        }
        VELMO_REFILL();
        if (more == 3) e = litFast[bb & litMask];
        continue;
      }
      if (sym == 256) {
        result = 1;
        break;
      }
      if (sym > 285) {
        status = InflateStatus_BadLiteralLength;
        result = 0;
        break;
      }
      unsigned ex = (e >> 4) & 15;
      int length = (int)(e >> 17) + (int)(bb & ((1u << ex) - 1));
      bb >>= ex;
      cnt -= ex;
      e = distFast[bb & distMask];
      if (!e && !DecodeLongEntry(distCode, bb, cnt, &e)) {
        status = InflateStatus_BadCode;
        result = 0;
        break;
      }
      bb >>= e & 15;
      cnt -= e & 15;
      if (EntrySymbol(e) >= 30) {
        status = InflateStatus_BadDistanceCode;
        result = 0;
        break;
      }
      ex = (e >> 4) & 15;
      int64_t distance = (int64_t)(e >> 17) + (int64_t)(bb & ((1u << ex) - 1));
      bb >>= ex;
      cnt -= ex;
      if (distance > op - base) {
        status = InflateStatus_DistanceTooFar;
        result = 0;
        break;
      }
      VELMO_REFILL();
      e = litFast[bb & litMask];
      // Copies write whole words and may run up to 15 bytes past the match
      // (inside kFastRoom); a later symbol overwrites them.
      const uint8_t* src = op - distance;
      uint8_t* end = op + length;
      if (distance >= 16) {
        do {
          uint64_t a = LoadU64Le(src), b = LoadU64Le(src + 8);
          StoreU64Le(op, a);
          StoreU64Le(op + 8, b);
          op += 16;
          src += 16;
        } while (op < end);
      } else if (distance >= 8) {
        do {
          StoreU64Le(op, LoadU64Le(src));
          op += 8;
          src += 8;
        } while (op < end);
      } else if (distance == 1) {
        uint64_t v = 0x0101010101010101ull * src[0];
        do {
          StoreU64Le(op, v);
          StoreU64Le(op + 8, v);
          op += 16;
        } while (op < end);
      } else {
        // A period of 2..7 bytes: its bytes repeated across one word (the
        // word load reaches past them into the output, which the mask
        // drops), stored again at every multiple of the period up to 8.
        static constexpr uint8_t kStep[8] = {0, 0, 8, 6, 8, 5, 6, 7};
        static constexpr uint64_t kSpread[8] = {0,
                                                0,
                                                0x0001000100010001ull,
                                                0x0001000001000001ull,
                                                0x0000000100000001ull,
                                                0x0000010000000001ull,
                                                0x0001000000000001ull,
                                                0x0100000000000001ull};
        const uint64_t v = (LoadU64Le(src) & ((1ull << (8 * distance)) - 1)) * kSpread[distance];
        const int step = kStep[distance];
        do {
          StoreU64Le(op, v);
          op += step;
        } while (op < end);
      }
      op = end;
    }
#undef VELMO_REFILL
    bits = bb;
    count = cnt;
    inPos = ip - in;
    outPos = op - base;
    return result;
  }

  // Kept out of Run, so that the fast loop is compiled on its own.
  __attribute__((noinline)) int BlockData(bool fixed) {
    const HuffmanDecoder& litCode = lit;
    const HuffmanDecoder& distCode = dist;
    for (;;) {
      if (!slowOnly) {
        int r = FastLoop(litCode, distCode);
        if (r == 1) return Step_End;
        if (r == 0) return Step_Fail;
      }
      // A window keeps room for the longest match: every symbol below fits.
      if (streaming && !windowLimited && capacity - outPos < kFastRoom) return Step_Paused;
      int sym = DecodeSymbol(litCode);
      if (sym == -1) return Fail(InflateStatus_Truncated);
      if (sym < 0) return Fail(InflateStatus_BadCode);
      if (sym < 256) {
        if (outPos >= capacity && !EnsureOutput(outPos + 1)) return Step_Fail;
        outData[outPos++] = (uint8_t)sym;
        continue;
      }
      if (sym == 256) return Step_End;
      if (sym > 285) return Fail(InflateStatus_BadLiteralLength);
      unsigned ex = kTables.lengthExtra[sym - 257];
      if (!Need(ex)) return Fail(InflateStatus_Truncated);
      int length = kTables.lengthBase[sym - 257] + (int)Take(ex);
      int dsym;
      if (fixed) {
        if (!Need(5)) return Fail(InflateStatus_Truncated);
        dsym = (int)ReverseBits(Take(5), 5);
      } else {
        dsym = DecodeSymbol(dist);
        if (dsym == -1) return Fail(InflateStatus_Truncated);
        if (dsym < 0) return Fail(InflateStatus_BadCode);
      }
      if (dsym >= 30) return Fail(InflateStatus_BadDistanceCode);
      ex = kTables.distExtra[dsym];
      if (!Need(ex)) return Fail(InflateStatus_Truncated);
      int64_t distance = kTables.distBase[dsym] + (int64_t)Take(ex);
      if (distance > outPos) return Fail(InflateStatus_DistanceTooFar);
      if (!EnsureOutput(outPos + length)) return Step_Fail;
      CopyMatchSlow(distance, length);
    }
  }

  // Decodes blocks from where the last call stopped: Step_End after the
  // final block (or at the input's end with stopAtInputEnd), Step_Paused
  // when a window is full, Step_Fail with the status set.
  int Run(bool stopAtInputEnd) {
    for (;;) {
      if (phase == Phase_Done) return Step_End;
      if (phase != Phase_Header) {
        int r = phase == Phase_Stored ? StoredData() : BlockData(fixedBlock);
        if (r != Step_End) return r;
        phase = finalBlock ? Phase_Done : Phase_Header;
        continue;
      }
      if (stopAtInputEnd && InputExhausted()) {
        if (count == 0) return Step_End;
        if (count < 8 && (bits & ((1ull << count) - 1)) == 0) return Step_End;
      }
      if (!Need(3)) return Fail(InflateStatus_Truncated);
      finalBlock = Take(1) != 0;
      uint32_t type = Take(2);
      if (type == 0) {
        if (!StoredHeader()) return Step_Fail;
        phase = Phase_Stored;
      } else if (type == 1) {
        if (!fixedLoaded) {
          // The distance code has all 32 five-bit codes so that 30 and 31
          // decode and fail as bad distance codes.
          uint8_t fixedLengths[288];
          for (int i = 0; i < 288; i++)
            fixedLengths[i] = (uint8_t)(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
          InflateStatus s = BuildHuffmanDecoder(lit, fixedLengths, 288, Huffman_LiteralLength);
          if (s != InflateStatus_Ok) return Fail(s);
          for (int i = 0; i < 32; i++) fixedLengths[i] = 5;
          s = BuildHuffmanDecoder(dist, fixedLengths, 32, Huffman_Distance);
          if (s != InflateStatus_Ok) return Fail(s);
          fixedLoaded = true;
        }
        fixedBlock = true;
        phase = Phase_Huffman;
      } else if (type == 2) {
        fixedLoaded = false;
        if (!DynamicHeader()) return Step_Fail;
        fixedBlock = false;
        phase = Phase_Huffman;
      } else {
        return Fail(InflateStatus_BadBlockType);
      }
    }
  }
};

}  // namespace

namespace {

// The decoder's input, limit and options; returns the output's first
// capacity (history included), or -1 when the history alone passes the limit.
int64_t StartInflater(Inflater& s, const uint8_t* data, int length, int64_t maxOut, int historyLength,
                      bool slowPathOnly) {
  s.in = data;
  s.inLength = length;
  s.inPos = 0;
  s.nextSegment = nullptr;
  s.segmentsLeft = 0;
  s.restBytes = 0;
  s.bits = 0;
  s.count = 0;
  s.slowOnly = slowPathOnly;
  s.streaming = false;
  s.windowLimited = false;
  s.fixedLoaded = false;
  s.status = InflateStatus_Ok;
  s.phase = Phase_Header;
  s.finalBlock = false;
  s.fixedBlock = false;
  s.storedLeft = 0;
  s.limit = -1;
  if (maxOut >= 0) {
    s.limit = maxOut + historyLength;
    if (maxOut > kMaxArray || s.limit > kMaxArray) s.limit = kMaxArray;
  }
  int64_t initial = (int64_t)length * 4;
  if (initial < 256) initial = 256;
  initial += historyLength;
  if (initial > kMaxArray) initial = kMaxArray;
  if (s.limit >= 0 && initial > s.limit) initial = s.limit;
  if (initial < historyLength) {
    s.status = InflateStatus_OutputLimit;
    return -1;
  }
  return initial;
}

}  // namespace

VBytes InflateCoreDetailed(const uint8_t* data, int length, int64_t maxOut,
                           const uint8_t* history, int historyLength, bool stopAtInputEnd,
                           bool* ok, InflateStatus* status, bool slowPathOnly) {
  if (ok) *ok = false;
  if (status) *status = InflateStatus_BadArgument;
  if (!data || length <= 0 || historyLength < 0 || (historyLength > 0 && !history)) return VBytes();

  Inflater s;  // the three decoders live here, on the stack (about 27 KB)
  const int64_t initial = StartInflater(s, data, length, maxOut, historyLength, slowPathOnly);

  VBytes result;
  bool success = false;
  if (initial >= 0) {
    if (initial > 0) {
      VBytes first((uint32_t)initial, false);
      if ((int64_t)first.Size() == initial) s.out = static_cast<VBytes&&>(first);
    }
    if ((int64_t)s.out.Size() != initial) {
      s.status = InflateStatus_OutOfMemory;
    } else {
      s.outData = (uint8_t*)s.out.Data();
      s.capacity = initial;
      if (historyLength) velmo::memcpy(s.outData, history, (size_t)historyLength);
      s.outPos = historyLength;
      success = s.Run(stopAtInputEnd) == Step_End;
    }
  }
  if (success) {
    if (historyLength == 0) {
      s.out.Truncate((uint32_t)s.outPos);
      result = static_cast<VBytes&&>(s.out);
    } else if (s.outPos > historyLength) {
      uint32_t produced = (uint32_t)(s.outPos - historyLength);
      VBytes copy(s.outData + historyLength, produced);
      if (copy.Size() == produced)
        result = static_cast<VBytes&&>(copy);
      else {
        success = false;
        s.status = InflateStatus_OutOfMemory;
      }
    }
  }
  if (status) *status = success ? InflateStatus_Ok : s.status;
  if (ok) *ok = success;
  return result;
}

bool InflateIntoBuffer(const uint8_t* data, int length, int64_t maxOut, VBytes& buffer, int historyLength,
                       bool stopAtInputEnd, int64_t* end, InflateStatus* status) {
  if (end) *end = historyLength > 0 ? historyLength : 0;
  if (status) *status = InflateStatus_BadArgument;
  if (!data || length <= 0 || historyLength < 0 || int64_t(buffer.Size()) < historyLength) return false;

  Inflater s;
  const int64_t initial = StartInflater(s, data, length, maxOut, historyLength, false);
  bool success = false;
  if (initial >= 0) {
    // The kept block is written in place when this handle owns it alone;
    // a smaller one is replaced by a first capacity holding the history.
    if (!buffer.Unshare()) {
      s.status = InflateStatus_OutOfMemory;
    } else if (int64_t(buffer.Size()) < initial) {
      VBytes bigger((uint32_t)initial, false);
      if ((int64_t)bigger.Size() != initial) {
        s.status = InflateStatus_OutOfMemory;
      } else {
        if (historyLength) velmo::memcpy(bigger.Data(), buffer.Data(), (size_t)historyLength);
        buffer = static_cast<VBytes&&>(bigger);
      }
    }
    if (s.status == InflateStatus_Ok) {
      s.out = static_cast<VBytes&&>(buffer);
      s.outData = s.out.Data();
      // The limit caps the room the fast loop sees as well, so a large kept
      // block never lets the output pass maxOut.
      s.capacity = int64_t(s.out.Size());
      if (s.limit >= 0 && s.capacity > s.limit) s.capacity = s.limit;
      s.outPos = historyLength;
      success = s.Run(stopAtInputEnd) == Step_End;
      buffer = static_cast<VBytes&&>(s.out);
    }
  }
  if (success && end) *end = s.outPos;
  if (status) *status = success ? InflateStatus_Ok : s.status;
  return success;
}

static_assert(VInflateStream::kRoom == kFastRoom, "a window keeps the fast loop's room");

static_assert(sizeof(Inflater) <= VInflateStream::kStateSize, "the stream holds its decoder");
static_assert(alignof(Inflater) <= 16, "the stream's storage is 16-byte aligned");

VInflateStream::VInflateStream() : status(InflateStatus_BadArgument), produced(0), maxOut(-1) {
  new (state) Inflater;
}

VInflateStream::~VInflateStream() { reinterpret_cast<Inflater*>(state)->~Inflater(); }

void VInflateStream::Start(const InflateSegment* segments, int count, int64_t cap) {
  Inflater& s = *reinterpret_cast<Inflater*>(state);
  StartInflater(s, nullptr, 0, -1, 0, false);
  s.streaming = true;
  s.nextSegment = segments;
  s.segmentsLeft = count > 0 && segments ? count : 0;
  for (int i = 0; i < s.segmentsLeft; i++) s.restBytes += segments[i].length > 0 ? segments[i].length : 0;
  produced = 0;
  maxOut = cap;
  status = InflateStatus_Ok;
}

InflateStep VInflateStream::Decode(uint8_t* window, int64_t capacity, int64_t* pos) {
  if (status != InflateStatus_Ok) return InflateStep_Failed;
  Inflater& s = *reinterpret_cast<Inflater*>(state);
  if (!window || !pos || *pos < 0 || capacity < *pos) {
    status = InflateStatus_BadArgument;
    return InflateStep_Failed;
  }
  const int64_t start = *pos;
  s.outData = window;
  s.outPos = start;
  s.capacity = capacity;
  s.limit = -1;
  s.windowLimited = false;
  if (maxOut >= 0 && maxOut - produced <= capacity - start) {
    // The rest of the stream fits: decode up to the cap, never past it.
    s.limit = start + (maxOut - produced);
    s.capacity = s.limit;
    s.windowLimited = true;
  }
  int r = s.Run(false);
  *pos = s.outPos;
  produced += s.outPos - start;
  if (r == Step_End) return InflateStep_Done;
  if (r == Step_Paused) return InflateStep_Paused;
  status = s.status == InflateStatus_Ok ? InflateStatus_BadArgument : s.status;
  return InflateStep_Failed;
}

VBytes InflateCore(const uint8_t* data, int length, int64_t maxOut, const uint8_t* history,
                   int historyLength, bool stopAtInputEnd, bool* ok) {
  return InflateCoreDetailed(data, length, maxOut, history, historyLength, stopAtInputEnd, ok,
                             nullptr, false);
}

}  // namespace velmo
