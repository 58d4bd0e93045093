// DEFLATE decoder (RFC 1951).
//
// Bits are read least significant first through a 64-bit buffer. Each
// Huffman code has an 11-bit direct lookup table for short codes and a
// canonical (first code / count per length) route for the rest and for the
// last few bits of the input. Dynamic blocks run a fast loop while at least
// 16 input bytes and 266 bytes of output room remain; it never grows the
// output and hands back to the symbol-by-symbol loop near either end.
#include "VInflate.h"
#include "VDeflateTables.h"
#include "VRuntime.h"

namespace velmo {

using namespace deflate_detail;

namespace {

constexpr int kFastBits = 11;
constexpr int kFastSize = 1 << kFastBits;
constexpr int kMaxSymbols = 320;
constexpr int64_t kMaxArray = 0x7fffffff;

struct HuffmanDecoder {
  uint16_t counts[16];
  int32_t firstCode[16];
  int32_t firstIndex[16];
  uint16_t symbols[kMaxSymbols];
  int maxLength;
  // symbol | length << 11 for every code of length <= 11, indexed by the
  // next 11 input bits; 0 where no such code begins with those bits.
  uint16_t fast[kFastSize];
};

// Returns InflateStatus_Ok or the rule the lengths break.
InflateStatus BuildHuffmanDecoder(HuffmanDecoder& d, const uint8_t* lengths, int count) {
  if (count < 1 || count > kMaxSymbols) return InflateStatus_BadArgument;
  for (int n = 0; n < 16; n++) d.counts[n] = 0;
  for (int i = 0; i < count; i++) {
    if (lengths[i] > 15) return InflateStatus_OversubscribedCode;
    d.counts[lengths[i]]++;
  }
  d.counts[0] = 0;
  d.firstCode[0] = 0;
  d.firstIndex[0] = 0;
  d.maxLength = 0;
  for (int n = 1; n < 16; n++) {
    if (n == 1) {
      d.firstCode[1] = 0;
      d.firstIndex[1] = 0;
    } else {
      d.firstCode[n] = (d.firstCode[n - 1] + d.counts[n - 1]) * 2;
      d.firstIndex[n] = d.firstIndex[n - 1] + d.counts[n - 1];
    }
    if (d.counts[n]) {
      if (d.firstCode[n] + d.counts[n] - 1 >= (1 << n)) return InflateStatus_OversubscribedCode;
      d.maxLength = n;
    }
  }
  int next[16];
  for (int n = 0; n < 16; n++) next[n] = d.firstIndex[n];
  for (int i = 0; i < count; i++)
    if (lengths[i]) d.symbols[next[lengths[i]]++] = (uint16_t)i;
  velmo::memset(d.fast, 0, sizeof d.fast);
  int top = d.maxLength < kFastBits ? d.maxLength : kFastBits;
  for (int n = 1; n <= top; n++) {
    for (int k = 0; k < d.counts[n]; k++) {
      uint32_t rev = ReverseBits((uint32_t)(d.firstCode[n] + k), n);
      uint16_t entry = (uint16_t)(d.symbols[d.firstIndex[n] + k] | (n << kFastBits));
      for (uint32_t idx = rev; idx < (uint32_t)kFastSize; idx += 1u << n) d.fast[idx] = entry;
    }
  }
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

struct Inflater {
  // input
  const uint8_t* in;
  int64_t inLength;
  int64_t inPos;
  uint64_t bits;
  unsigned count;
  // output: the array, its capacity (at most its size), write position and limit
  VBytes out;
  uint8_t* outData;
  int64_t capacity;
  int64_t outPos;
  int64_t limit;
  bool slowOnly;
  InflateStatus status;

  HuffmanDecoder lit;
  HuffmanDecoder dist;
  HuffmanDecoder clen;

  bool Fail(InflateStatus s) {
    status = s;
    return false;
  }

  void Refill() {
    if (count >= 56) return;
    if (inLength - inPos >= 8) {
      bits |= Load64(in + inPos) << count;
      inPos += (63 - count) >> 3;
      count |= 56;
    } else {
      while (count <= 56 && inPos < inLength) {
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

  // One symbol: the fast table when 11 bits are buffered, else bit by bit.
  // -1: input exhausted, -2: no code matches.
  int DecodeSymbol(const HuffmanDecoder& d) {
    if (count <= 10) Refill();
    if (count >= (unsigned)kFastBits) {
      uint16_t e = d.fast[bits & (kFastSize - 1)];
      if (e) {
        unsigned n = e >> kFastBits;
        bits >>= n;
        count -= n;
        return e & (kFastSize - 1);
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

  bool StoredBlock() {
    // Whole bytes still buffered go back to the input; the partial byte is padding.
    inPos -= count >> 3;
    bits = 0;
    count = 0;
    if (inLength - inPos < 4) return Fail(InflateStatus_Truncated);
    uint32_t len = in[inPos] | (uint32_t)in[inPos + 1] << 8;
    uint32_t nlen = in[inPos + 2] | (uint32_t)in[inPos + 3] << 8;
    inPos += 4;
    if ((len ^ 0xffff) != nlen) return Fail(InflateStatus_StoredLengthMismatch);
    if (inLength - inPos < (int64_t)len) return Fail(InflateStatus_Truncated);
    if (!EnsureOutput(outPos + len)) return false;
    if (len) velmo::memcpy(outData + outPos, in + inPos, len);
    outPos += len;
    inPos += len;
    return true;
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
    InflateStatus s = BuildHuffmanDecoder(clen, clLengths, 19);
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
    s = BuildHuffmanDecoder(lit, lengths, hlit);
    if (s != InflateStatus_Ok) return Fail(s);
    s = BuildHuffmanDecoder(dist, lengths + hlit, hdist);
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

  // Result: 1 end of block, 0 failure, 2 hand over to the slow loop.
  int FastLoop() {
    uint64_t bb = bits;
    unsigned cnt = count;
    const uint8_t* ip = in + inPos;
    // The loop runs while 16 input bytes and 266 bytes of room remain; with
    // less than that from the start it does not run at all.
    if (inLength - inPos < 16 || capacity - outPos < 266) return 2;
    const uint8_t* inSafe = in + inLength - 16;
    uint8_t* const base = outData;
    uint8_t* op = outData + outPos;
    uint8_t* const outSafe = outData + capacity - 266;
    int result = 2;
    const uint16_t* litFast = lit.fast;
    const uint16_t* distFast = dist.fast;
#define VELMO_REFILL()                          \
  do {                                          \
    bb |= Load64(ip) << cnt;                    \
    ip += (63 - cnt) >> 3;                      \
    cnt |= 56;                                  \
  } while (0)
    while (ip <= inSafe && op <= outSafe) {
      if (cnt < 32) VELMO_REFILL();
      uint32_t e = litFast[bb & (kFastSize - 1)];
      int sym;
      if (e) {
        unsigned n = e >> kFastBits;
        bb >>= n;
        cnt -= n;
        sym = (int)(e & (kFastSize - 1));
      } else {
        sym = DecodeCanonicalBuffered(lit, bb, cnt);
        if (sym < 0) {
          status = InflateStatus_BadCode;
          result = 0;
          break;
        }
      }
      if (sym < 256) {
        *op++ = (uint8_t)sym;
        e = litFast[bb & (kFastSize - 1)];
        if (e && (e & (kFastSize - 1)) < 256) {
          unsigned n = e >> kFastBits;
          bb >>= n;
          cnt -= n;
          *op++ = (uint8_t)e;
        }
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
      unsigned ex = kTables.lengthExtra[sym - 257];
      int length = kTables.lengthBase[sym - 257] + (int)(bb & ((1u << ex) - 1));
      bb >>= ex;
      cnt -= ex;
      if (cnt < 28) VELMO_REFILL();
      e = distFast[bb & (kFastSize - 1)];
      int dsym;
      if (e) {
        unsigned n = e >> kFastBits;
        bb >>= n;
        cnt -= n;
        dsym = (int)(e & (kFastSize - 1));
      } else {
        dsym = DecodeCanonicalBuffered(dist, bb, cnt);
        if (dsym < 0) {
          status = InflateStatus_BadCode;
          result = 0;
          break;
        }
      }
      if (dsym >= 30) {
        status = InflateStatus_BadDistanceCode;
        result = 0;
        break;
      }
      ex = kTables.distExtra[dsym];
      int64_t distance = kTables.distBase[dsym] + (int64_t)(bb & ((1u << ex) - 1));
      bb >>= ex;
      cnt -= ex;
      if (distance > op - base) {
        status = InflateStatus_DistanceTooFar;
        result = 0;
        break;
      }
      const uint8_t* src = op - distance;
      uint8_t* end = op + length;
      if (distance >= 8) {
        do {
          Store64(op, Load64(src));
          op += 8;
          src += 8;
        } while (op < end);
      } else if (distance == 1) {
        uint64_t v = 0x0101010101010101ull * src[0];
        do {
          Store64(op, v);
          op += 8;
        } while (op < end);
      } else if (distance == 4) {
        uint64_t v = Load32(src);
        v |= v << 32;
        do {
          Store64(op, v);
          op += 8;
        } while (op < end);
      } else {
        do {
          *op = *src;
          op++;
          src++;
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

  bool BlockData(bool fixed) {
    for (;;) {
      if (!fixed && !slowOnly) {
        int r = FastLoop();
        if (r == 1) return true;
        if (r == 0) return false;
      }
      int sym = DecodeSymbol(lit);
      if (sym == -1) return Fail(InflateStatus_Truncated);
      if (sym < 0) return Fail(InflateStatus_BadCode);
      if (sym < 256) {
        if (outPos >= capacity && !EnsureOutput(outPos + 1)) return false;
        outData[outPos++] = (uint8_t)sym;
        continue;
      }
      if (sym == 256) return true;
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
      if (!EnsureOutput(outPos + length)) return false;
      CopyMatchSlow(distance, length);
    }
  }

  bool Run(bool stopAtInputEnd) {
    for (;;) {
      if (stopAtInputEnd && inPos >= inLength) {
        if (count == 0) return true;
        if (count < 8 && (bits & ((1ull << count) - 1)) == 0) return true;
      }
      if (!Need(3)) return Fail(InflateStatus_Truncated);
      uint32_t final = Take(1);
      uint32_t type = Take(2);
      if (type == 0) {
        if (!StoredBlock()) return false;
      } else if (type == 1) {
        uint8_t fixedLengths[288];
        for (int i = 0; i < 288; i++)
          fixedLengths[i] = (uint8_t)(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
        InflateStatus s = BuildHuffmanDecoder(lit, fixedLengths, 288);
        if (s != InflateStatus_Ok) return Fail(s);
        if (!BlockData(true)) return false;
      } else if (type == 2) {
        if (!DynamicHeader()) return false;
        if (!BlockData(false)) return false;
      } else {
        return Fail(InflateStatus_BadBlockType);
      }
      if (final) return true;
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
  s.bits = 0;
  s.count = 0;
  s.slowOnly = slowPathOnly;
  s.status = InflateStatus_Ok;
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

  Inflater s;  // the three decoders live here, on the stack (about 15 KB)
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
      success = s.Run(stopAtInputEnd);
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
      success = s.Run(stopAtInputEnd);
      buffer = static_cast<VBytes&&>(s.out);
    }
  }
  if (success && end) *end = s.outPos;
  if (status) *status = success ? InflateStatus_Ok : s.status;
  return success;
}

VBytes InflateCore(const uint8_t* data, int length, int64_t maxOut, const uint8_t* history,
                   int historyLength, bool stopAtInputEnd, bool* ok) {
  return InflateCoreDetailed(data, length, maxOut, history, historyLength, stopAtInputEnd, ok,
                             nullptr, false);
}

}  // namespace velmo
