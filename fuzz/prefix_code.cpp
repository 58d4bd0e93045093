// The prefix-code kit on arbitrary lengths and frequencies. Byte 0 picks
// the rules, the root width and the kind of run; the rest are code lengths
// (taken as signed bytes, so lengths above 15 and below 0 occur) or
// frequencies.
// Decoding side: what PrefixCodeCount accepts must obey the rules it was
// given, and every root-table entry must be what decoding its index bit by
// bit through the canonical first-code tables gives (0 where that finds no
// code within the root width).
// Encoding side: limited lengths must stay within the limit, give every used
// symbol a code, form a complete code (or the lone-symbol forms), and their
// canonical codes must decode back through a root table of full width.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "VPrefixCode.h"

using namespace velmo;

namespace {

void CheckDecodeSide(uint8_t mode, const uint8_t* p, int n) {
  const PrefixCodeRules rules{(mode & 1) != 0, (mode & 2) != 0, (mode & 4) != 0};
  const int root = 1 + (mode >> 4) % 15;
  std::vector<int32_t> lengths(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) lengths[i] = (mode & 8) ? int32_t(p[i] & 15) : int32_t(int8_t(p[i]));
  uint16_t counts[16];
  PrefixCodeShape shape;
  const PrefixCodeStatus st = PrefixCodeCount(lengths.data(), n, rules, counts, shape);
  int used = 0;
  bool bad = false;
  int64_t kraft = 0;
  for (int32_t l : lengths) {
    if (l < 0 || l > 15) bad = true;
    if (l > 0 && l <= 15) {
      used++;
      kraft += int64_t(1) << (15 - l);
    }
  }
  if (bad) {
    if (st != PrefixCode_BadLength) abort();
    return;
  }
  if (st == PrefixCode_BadLength) abort();
  if (st != PrefixCode_Ok) {
    if (st == PrefixCode_Empty && (used != 0 || rules.acceptEmpty)) abort();
    if (st == PrefixCode_Oversubscribed && kraft <= (int64_t(1) << 15)) abort();
    if (st == PrefixCode_Incomplete && (kraft >= (int64_t(1) << 15) || rules.acceptIncomplete)) abort();
    return;
  }
  if (shape.used != used) abort();
  if (used == 0) {
    if (!rules.acceptEmpty) abort();
    return;
  }
  if (shape.single >= 0) {
    if (used != 1 || !rules.singleTakesNoBits || lengths[shape.single] == 0) abort();
    return;
  }
  if (kraft > (int64_t(1) << 15)) abort();
  if (!rules.acceptIncomplete && kraft != (int64_t(1) << 15)) abort();
  int32_t firstCode[16], firstIndex[16];
  PrefixCodeFirsts(counts, firstCode, firstIndex);
  std::vector<int32_t> sorted(static_cast<size_t>(used));
  PrefixCodeSortSymbols(lengths.data(), n, counts, sorted.data());
  std::vector<uint32_t> table(size_t(1) << root, 0x5A5A5A5A);
  PrefixCodeFillRoot(lengths.data(), n, counts, root, table.data(),
                     [](int symbol, int length) { return uint32_t(length) << 16 | uint32_t(symbol) | 0x80000000u; });
  for (uint32_t i = 0; i < table.size(); i++) {
    uint32_t want = 0;
    int code = 0;
    for (int l = 1; l <= root; l++) {
      code = code * 2 + int((i >> (l - 1)) & 1);
      const int offset = code - firstCode[l];
      if (offset >= 0 && offset < counts[l]) {
        const int s = sorted[size_t(firstIndex[l] + offset)];
        if (lengths[s] != l) abort();
        want = uint32_t(l) << 16 | uint32_t(s) | 0x80000000u;
        break;
      }
    }
    if (table[i] != want) abort();
  }
}

void CheckEncodeSide(uint8_t mode, const uint8_t* p, int n) {
  const int maxLength = 1 + (mode >> 4) % 15;
  const PrefixLimitRules rules{(mode & 2) ? PrefixLimit_RebalanceCounts : PrefixLimit_LengthenRarest, (mode & 4) != 0};
  // Two bytes a frequency; the count may exceed the stack work area.
  int count = n / 2;
  if (mode & 8) count *= 4;
  if (count < 1 || count > 4096) return;
  std::vector<uint32_t> freq(static_cast<size_t>(count));
  int used = 0;
  for (int i = 0; i < count; i++) {
    const int at = (2 * i) % (n - 1);
    freq[i] = uint32_t(p[at]) << (p[at + 1] & 15);
    if (p[at + 1] & 0x80) freq[i] = 0;
    used += freq[i] > 0;
  }
  if (used > (1 << maxLength)) return;  // no code of that limit holds them
  std::vector<uint8_t> lengths(static_cast<size_t>(count));
  if (!PrefixCodeLimitedLengths(freq.data(), count, maxLength, rules, lengths.data())) abort();
  int64_t kraft = 0;
  int coded = 0;
  for (int i = 0; i < count; i++) {
    if (lengths[i] > maxLength) abort();
    if (freq[i] > 0 && lengths[i] == 0) abort();
    if (lengths[i]) {
      kraft += int64_t(1) << (15 - lengths[i]);
      coded++;
    }
  }
  if (used >= 2 && kraft != (int64_t(1) << 15)) abort();
  if (used < 2 && lengths[0] == 0 && used == 0) abort();
  if (coded < 2) return;
  uint16_t counts[16];
  PrefixCodeShape shape;
  if (PrefixCodeCount(lengths.data(), count, PrefixCodeRules{false, false, true}, counts, shape) != PrefixCode_Ok)
    abort();
  std::vector<uint16_t> codes(static_cast<size_t>(count));
  PrefixCodeCanonicalCodes(lengths.data(), count, codes.data());
  std::vector<uint32_t> table(size_t(1) << shape.maxLength);
  PrefixCodeFillRoot(lengths.data(), count, counts, shape.maxLength, table.data(),
                     [](int symbol, int length) { return uint32_t(length) << 16 | uint32_t(symbol); });
  for (int s = 0; s < count; s++)
    if (lengths[s] && table[codes[s]] != (uint32_t(lengths[s]) << 16 | uint32_t(s))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const uint8_t mode = data[0];
  const uint8_t* p = data + 2;
  const int n = int(size) - 2;
  if (n < 1) return 0;
  if (data[1] & 1)
    CheckEncodeSide(mode, p, n);
  else
    CheckDecodeSide(mode, p, n);
  return 0;
}
