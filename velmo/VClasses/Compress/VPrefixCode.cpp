// Canonical prefix codes: length checks, canonical order, length-limited
// Huffman code lengths and canonical codes (see VPrefixCode.h).
#include "VPrefixCode.h"
#include "VRuntime.h"

namespace velmo {

template <class Length>
PrefixCodeStatus PrefixCodeCount(const Length* lengths, int count, PrefixCodeRules rules, uint16_t counts[16],
                                 PrefixCodeShape& shape) {
  for (int l = 0; l < 16; l++) counts[l] = 0;
  int used = 0, last = 0, longest = 0;
  for (int s = 0; s < count; s++) {
    const int64_t l = int64_t(lengths[s]);
    if (l < 0 || l > kPrefixCodeMaxLength) return PrefixCode_BadLength;
    if (l) {
      counts[l]++;
      used++;
      last = s;
      if (l > longest) longest = int(l);
    }
  }
  counts[0] = 0;
  shape.maxLength = longest;
  shape.used = used;
  shape.single = -1;
  if (used == 0) return rules.acceptEmpty ? PrefixCode_Ok : PrefixCode_Empty;
  if (used == 1 && rules.singleTakesNoBits) {
    shape.maxLength = 0;
    shape.single = last;
    return PrefixCode_Ok;
  }
  int64_t left = 1;
  for (int l = 1; l <= kPrefixCodeMaxLength; l++) {
    left = 2 * left - counts[l];
    if (left < 0) return PrefixCode_Oversubscribed;
  }
  if (left != 0 && !rules.acceptIncomplete) return PrefixCode_Incomplete;
  return PrefixCode_Ok;
}

template PrefixCodeStatus PrefixCodeCount<uint8_t>(const uint8_t*, int, PrefixCodeRules, uint16_t[16],
                                                   PrefixCodeShape&);
template PrefixCodeStatus PrefixCodeCount<int32_t>(const int32_t*, int, PrefixCodeRules, uint16_t[16],
                                                   PrefixCodeShape&);

void PrefixCodeFirsts(const uint16_t counts[16], int32_t firstCode[16], int32_t firstIndex[16]) {
  firstCode[0] = 0;
  firstIndex[0] = 0;
  firstCode[1] = 0;
  firstIndex[1] = 0;
  for (int l = 2; l < 16; l++) {
    firstCode[l] = (firstCode[l - 1] + counts[l - 1]) * 2;
    firstIndex[l] = firstIndex[l - 1] + counts[l - 1];
  }
}

template <class Length, class Symbol>
void PrefixCodeSortSymbols(const Length* lengths, int count, const uint16_t counts[16], Symbol* sorted) {
  int next[16];
  next[0] = 0;
  next[1] = 0;
  for (int l = 2; l < 16; l++) next[l] = next[l - 1] + counts[l - 1];
  for (int s = 0; s < count; s++)
    if (lengths[s]) sorted[next[lengths[s]]++] = Symbol(s);
}

template void PrefixCodeSortSymbols<uint8_t, uint16_t>(const uint8_t*, int, const uint16_t[16], uint16_t*);
template void PrefixCodeSortSymbols<int32_t, int32_t>(const int32_t*, int, const uint16_t[16], int32_t*);

// ---- encoding

namespace {

constexpr int kStackSymbols = 320;

// Repairs depths above the limit (PrefixLimit_LengthenRarest): len[i] is
// the length of the i-th rarest used symbol.
void LengthenRarest(int32_t* len, int used, int maxLength) {
  bool cut = false;
  for (int i = 0; i < used; i++) {
    if (len[i] > maxLength) {
      len[i] = maxLength;
      cut = true;
    }
  }
  if (!cut) return;
  const int64_t target = int64_t(1) << maxLength;
  int64_t k = 0;
  for (int i = 0; i < used; i++) k += int64_t(1) << (maxLength - len[i]);
  // Lengthen from the rarest up until the Kraft sum fits.
  while (k > target) {
    for (int i = 0; i < used && k > target; i++) {
      if (len[i] < maxLength) {
        len[i]++;
        k -= int64_t(1) << (maxLength - len[i]);
      }
    }
  }
  // Then give back unused code space to the most frequent symbols.
  for (int round = 0; round < maxLength && k < target; round++) {
    for (int i = used - 1; i >= 0 && k < target; i--) {
      if (len[i] > 1) {
        const int64_t gain = int64_t(1) << (maxLength - len[i]);
        if (k + gain <= target) {
          len[i]--;
          k += gain;
        }
      }
    }
  }
}

// PrefixLimit_RebalanceCounts: the depths become counts per length, a leaf
// at the limit moves under the deepest shorter leaf until the Kraft sum
// fits, and the shortest lengths go to the most frequent symbols.
void RebalanceCounts(int32_t* len, int used, int maxLength) {
  int32_t perLength[16] = {};
  int64_t kraft = 0;
  for (int i = 0; i < used; i++) {
    const int l = len[i] > maxLength ? maxLength : len[i];
    perLength[l]++;
    kraft += int64_t(1) << (maxLength - l);
  }
  const int64_t full = int64_t(1) << maxLength;
  while (kraft > full) {
    int at = 1;
    for (int l = maxLength - 1; l >= 2; l--) {
      if (perLength[l] > 0) {
        at = l;
        break;
      }
    }
    perLength[at]--;
    perLength[at + 1] += 2;
    perLength[maxLength]--;
    kraft--;
  }
  int idx = used - 1;
  for (int l = 1; l <= maxLength; l++)
    for (int k = 0; k < perLength[l]; k++) len[idx--] = l;
}

}  // namespace

template <class Frequency, class Length>
bool PrefixCodeLimitedLengths(const Frequency* frequencies, int count, int maxLength, PrefixLimitRules rules,
                              Length* lengths) {
  for (int i = 0; i < count; i++) lengths[i] = 0;
  if (count <= 0) return true;
  // Work area, 44 bytes a symbol: sort keys, node weights, parents, depths
  // (leaves and inner nodes) and the leaves' lengths.
  constexpr size_t kBytesPerSymbol = 44;
  alignas(8) uint8_t stackWork[kStackSymbols * kBytesPerSymbol];
  uint8_t* work = stackWork;
  if (count > kStackSymbols) {
    work = static_cast<uint8_t*>(velmo::malloc(size_t(count) * kBytesPerSymbol));
    if (!work) return false;
  }
  const size_t n = size_t(count);
  uint64_t* keys = reinterpret_cast<uint64_t*>(work);             // n
  uint64_t* weight = reinterpret_cast<uint64_t*>(work + 8 * n);   // 2n
  int32_t* parent = reinterpret_cast<int32_t*>(work + 24 * n);    // 2n
  int32_t* depth = reinterpret_cast<int32_t*>(work + 32 * n);     // 2n
  int32_t* len = reinterpret_cast<int32_t*>(work + 40 * n);       // n

  // Used symbols sorted by (frequency, symbol).
  int used = 0;
  for (int i = 0; i < count; i++)
    if (frequencies[i] > 0) keys[used++] = (uint64_t(frequencies[i]) << 16) | uint64_t(i);
  if (used <= 1) {
    const int s = used == 1 ? int(keys[0] & 0xffff) : 0;
    lengths[s] = 1;
    if (rules.pairLoneSymbol && count > 1) lengths[s == 0 ? 1 : 0] = 1;
    if (work != stackWork) velmo::free(work);
    return true;
  }
  for (int i = 1; i < used; i++) {
    const uint64_t k = keys[i];
    int j = i - 1;
    while (j >= 0 && keys[j] > k) {
      keys[j + 1] = keys[j];
      j--;
    }
    keys[j + 1] = k;
  }
  // Two queues: leaves 0..used-1 in sorted order, inner nodes after them in
  // creation order. An inner node goes first only when strictly lighter.
  for (int i = 0; i < used; i++) weight[i] = keys[i] >> 16;
  int leaf = 0, inner = used, created = used;
  for (int step = 0; step < used - 1; step++) {
    int pick[2];
    for (int k = 0; k < 2; k++) {
      if (inner < created && (leaf >= used || weight[inner] < weight[leaf]))
        pick[k] = inner++;
      else
        pick[k] = leaf++;
    }
    weight[created] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = created;
    parent[pick[1]] = created;
    created++;
  }
  const int root = created - 1;
  depth[root] = 0;
  for (int i = root - 1; i >= 0; i--) depth[i] = depth[parent[i]] + 1;
  for (int i = 0; i < used; i++) len[i] = depth[i];
  if (rules.repair == PrefixLimit_LengthenRarest)
    LengthenRarest(len, used, maxLength);
  else
    RebalanceCounts(len, used, maxLength);
  for (int i = 0; i < used; i++) lengths[keys[i] & 0xffff] = Length(len[i]);
  if (work != stackWork) velmo::free(work);
  return true;
}

template bool PrefixCodeLimitedLengths<uint32_t, uint8_t>(const uint32_t*, int, int, PrefixLimitRules, uint8_t*);
template bool PrefixCodeLimitedLengths<int32_t, int32_t>(const int32_t*, int, int, PrefixLimitRules, int32_t*);

template <class Length>
void PrefixCodeCanonicalCodes(const Length* lengths, int count, uint16_t* codes) {
  int perLength[16] = {};
  for (int i = 0; i < count; i++) perLength[lengths[i]]++;
  perLength[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int l = 1; l < 16; l++) {
    code = (code + uint32_t(perLength[l - 1])) << 1;
    next[l] = code;
  }
  for (int i = 0; i < count; i++) {
    const int l = int(lengths[i]);
    codes[i] = l ? uint16_t(PrefixCodeReverse(next[l]++, l)) : 0;
  }
}

template void PrefixCodeCanonicalCodes<uint8_t>(const uint8_t*, int, uint16_t*);
template void PrefixCodeCanonicalCodes<int32_t>(const int32_t*, int, uint16_t*);

}  // namespace velmo
