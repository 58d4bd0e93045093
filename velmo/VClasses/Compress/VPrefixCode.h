// Canonical prefix codes (RFC 1951 3.2.2; the same construction in RFC 7932
// 3.2 and RFC 9649 3.7.2): the decoding side (code lengths checked against
// a format's rules, a direct lookup table of a chosen root width, the
// symbols in canonical order for the codes the table leaves out) and the
// encoding side (length-limited Huffman code lengths and their canonical
// codes). Codes are at most 15 bits; a code's first bit is the stream's
// first bit, so table indices and written codes are bit-reversed.
//
// Each format keeps its own decode loop and table entry; the builder takes
// the entry as a function of (symbol, length).
#pragma once
#include <stdint.h>

namespace velmo {

constexpr int kPrefixCodeMaxLength = 15;

enum PrefixCodeStatus {
  PrefixCode_Ok,
  PrefixCode_BadLength,       // a length outside 0..15
  PrefixCode_Empty,           // no symbol has a length
  PrefixCode_Oversubscribed,  // the lengths ask for more codes than exist (Kraft sum above 1)
  PrefixCode_Incomplete,      // some bit patterns begin no code (Kraft sum below 1)
};

// What a format accepts besides a complete code of two or more symbols.
// An over-subscribed code and a length above 15 are always refused.
struct PrefixCodeRules {
  bool acceptEmpty;        // no used symbol (DEFLATE: a distance code of zeros)
  bool acceptIncomplete;   // unused bit patterns fail only when read (DEFLATE, VP8L)
  bool singleTakesNoBits;  // one used symbol is read from no bits whatever its length
                           // (VP8L, Brotli); otherwise it is a code of its stated length
};

struct PrefixCodeShape {
  int maxLength;  // the longest code; 0 for none or for a zero-bit code
  int used;       // symbols with a non-zero length
  int single;     // the symbol of a zero-bit code, else -1
};

// Counts the codes of each length (counts[0] is 0) and checks the lengths
// against the rules. counts and shape are filled on success.
template <class Length>
[[nodiscard]] PrefixCodeStatus PrefixCodeCount(const Length* lengths, int count, PrefixCodeRules rules,
                                               uint16_t counts[16], PrefixCodeShape& shape);

// The first code of each length and its position among the symbols in
// canonical order, for lengths 1..15 (entry 0 is 0).
void PrefixCodeFirsts(const uint16_t counts[16], int32_t firstCode[16], int32_t firstIndex[16]);

// The used symbols in canonical order: by length, then by symbol.
template <class Length, class Symbol>
void PrefixCodeSortSymbols(const Length* lengths, int count, const uint16_t counts[16], Symbol* sorted);

inline uint32_t PrefixCodeReverse(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; i++) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// The direct table of a code that PrefixCodeCount accepted: 2^rootBits
// entries indexed by the next rootBits input bits; every code of at most
// rootBits bits fills the entries that begin with it with
// makeEntry(symbol, length). Entries no such code reaches are 0 (the table
// is cleared only when some are left). rootBits is 1..15.
template <class Length, class MakeEntry>
void PrefixCodeFillRoot(const Length* lengths, int count, const uint16_t counts[16], int rootBits,
                        uint32_t* table, MakeEntry makeEntry) {
  const uint32_t size = uint32_t(1) << rootBits;
  uint32_t next[16];
  uint32_t code = 0, covered = 0;
  next[0] = 0;
  for (int l = 1; l <= kPrefixCodeMaxLength; l++) {
    code = (code + (l > 1 ? counts[l - 1] : 0u)) << 1;
    next[l] = code;
    if (l <= rootBits) covered += uint32_t(counts[l]) << (rootBits - l);
  }
  if (covered != size) {
    for (uint32_t i = 0; i < size; i++) table[i] = 0;
  }
  for (int s = 0; s < count; s++) {
    const int l = int(lengths[s]);
    if (l == 0 || l > rootBits) continue;
    const uint32_t rev = PrefixCodeReverse(next[l]++, l);
    const uint32_t entry = makeEntry(s, l);
    for (uint32_t k = rev; k < size; k += uint32_t(1) << l) table[k] = entry;
  }
}

// The plain table entry VP8L and Brotli read: the code length above the
// 16-bit symbol (a length of 0 for a zero-bit code).
inline uint32_t PrefixCodeEntry(int symbol, int length) { return uint32_t(length) << 16 | uint32_t(symbol); }

// ---- encoding

// How code lengths above the limit are repaired; each writer keeps its
// own, so its output stays what it has always been.
enum PrefixLimitRepair {
  // Cut at the limit, lengthen from the rarest symbol up until the Kraft
  // sum fits, then shorten the most frequent while room is left (DEFLATE).
  PrefixLimit_LengthenRarest,
  // Rebalance the counts per length (a leaf at the limit moves under the
  // deepest shorter one), then deal the lengths out by frequency (VP8L).
  PrefixLimit_RebalanceCounts,
};

struct PrefixLimitRules {
  PrefixLimitRepair repair;
  // With fewer than two used symbols, a second symbol (0 or 1) gets length 1
  // too, so the code is complete (DEFLATE); otherwise only the used symbol
  // (or symbol 0 when none is used) gets length 1.
  bool pairLoneSymbol;
};

// Huffman code lengths of at most maxLength (1..15) bits for count symbols
// (1..2^16); a symbol is used when its frequency is above 0. Ties go to the
// lower symbol and a leaf is merged before an inner node of equal weight.
// False only when the work area for more than 320 symbols cannot be had.
template <class Frequency, class Length>
[[nodiscard]] bool PrefixCodeLimitedLengths(const Frequency* frequencies, int count, int maxLength,
                                            PrefixLimitRules rules, Length* lengths);

// Canonical codes for the lengths, each stored bit-reversed so that a
// least-significant-bit-first writer sends its first bit first; 0 for an
// unused symbol.
template <class Length>
void PrefixCodeCanonicalCodes(const Length* lengths, int count, uint16_t* codes);

}  // namespace velmo
