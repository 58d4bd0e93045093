// Canonical combining classes, grapheme cluster break classes and extended
// grapheme cluster boundaries (UAX #29, without the Indic conjunct rule).
#include "VUnicode.h"

namespace velmo {

namespace {

#include "VCombiningClass.inc"

struct Range {
  uint32_t first, last;
};

template <size_t N>
bool InRanges(const Range (&ranges)[N], uint32_t cp) {
  // Small sorted lists: binary search on the first code point.
  size_t lo = 0, hi = N;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (cp < ranges[mid].first) {
      hi = mid;
    } else if (cp > ranges[mid].last) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

constexpr Range kControlA[] = {{0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E},
                               {0x200B, 0x200B}, {0x200E, 0x200F}, {0x2028, 0x202E}};
constexpr Range kPrepend[] = {{0x0600, 0x0605},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
                              {0x08E2, 0x08E2},   {0x0D4E, 0x0D4E},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
                              {0x111C2, 0x111C3}, {0x1193F, 0x1193F}, {0x11941, 0x11941}, {0x11A3A, 0x11A3A},
                              {0x11A84, 0x11A89}, {0x11D46, 0x11D46}, {0x11F02, 0x11F02}};
constexpr Range kControlB[] = {{0x2060, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x1BCA0, 0x1BCA3},
                               {0x1D173, 0x1D17A}, {0xE0000, 0xE001F}, {0xE0080, 0xE00FF}};
constexpr Range kExtend[] = {
    {0x034F, 0x034F},   {0x0488, 0x0489},   {0x07A6, 0x07B0},   {0x0900, 0x0902}, {0x093A, 0x093A},
    {0x0941, 0x0948},   {0x0955, 0x0957},   {0x0962, 0x0963},   {0x0981, 0x0981}, {0x09BE, 0x09BE},
    {0x09C1, 0x09C4},   {0x09D7, 0x09D7},   {0x09E2, 0x09E3},   {0x0E31, 0x0E31}, {0x0E34, 0x0E37},
    {0x0E47, 0x0E47},   {0x0E4C, 0x0E4E},   {0x0EB1, 0x0EB1},   {0x0EB4, 0x0EB7}, {0x0EBB, 0x0EBC},
    {0x0ECC, 0x0ECE},   {0x180B, 0x180D},   {0x180F, 0x180F},   {0x1ABE, 0x1ABE}, {0x200C, 0x200C},
    {0x20DD, 0x20E0},   {0x20E2, 0x20E4},   {0x20F1, 0x20FF},   {0xA670, 0xA673}, {0xFE00, 0xFE0F},
    {0xFF9E, 0xFF9F},   {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}};
constexpr Range kSpacingMark[] = {{0x0903, 0x0903}, {0x093B, 0x093B}, {0x093E, 0x0940}, {0x0949, 0x094C},
                                  {0x094E, 0x094F}, {0x0982, 0x0983}, {0x09BF, 0x09C0}, {0x09C7, 0x09C8},
                                  {0x09CB, 0x09CC}, {0x0E33, 0x0E33}, {0x0EB3, 0x0EB3}};
constexpr Range kPictographic[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049}, {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x231A, 0x231B}, {0x2328, 0x2328},
    {0x23CF, 0x23CF},   {0x23E9, 0x23F3},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2}, {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FE},   {0x2600, 0x27BF}, {0x2934, 0x2935},
    {0x2B05, 0x2B07},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55}, {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F000, 0x1F1E5}, {0x1F200, 0x1F3FA},
    {0x1F400, 0x1FAFF}};

inline bool IsHangulClass(GraphemeBreak c) { return c >= GraphemeBreak_L && c <= GraphemeBreak_LVT; }

// Class and length of the well-formed character at i, or length 0.
struct Char {
  uint32_t cp;
  int len;
  GraphemeBreak cls;
};

inline Char CharAt(const char* text, int i, int length) {
  Char c{0, 0, GraphemeBreak_Other};
  c.len = Utf8SequenceLength(text + i, length - i);
  if (!c.len) return c;
  (void)Utf8Decode(text + i, c.len, &c.cp);  // well-formed: it returns c.len
  c.cls = GraphemeBreakProperty(c.cp);
  return c;
}

// Start of the well-formed character that ends at end, or end - 1 when the
// byte before end does not end one (it stands for itself).
inline int CharStartBefore(const char* text, int end, int length) {
  for (int k = 1; k <= 4 && end - k >= 0; k++) {
    uint8_t b = uint8_t(text[end - k]);
    if ((b & 0xC0) == 0x80) continue;
    if (Utf8SequenceLength(text + end - k, length - (end - k)) == k) return end - k;
    break;
  }
  return end - 1;
}

}  // namespace

uint8_t UnicodeCombiningClass(uint32_t cp) {
  if (cp < 0x300 || cp > 0x1E94A || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  int lo = 0, hi = kCombiningClassCount;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    uint32_t c = kCombiningClassTable[mid].codePoint;
    if (c == cp) return uint8_t(kCombiningClassTable[mid].combiningClass);
    if (c < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return 0;
}

const VCombiningClassPair* UnicodeCombiningClassTable(int* count) {
  if (count) *count = kCombiningClassCount;
  return kCombiningClassTable;
}

bool IsExtendedPictographic(uint32_t cp) { return InRanges(kPictographic, cp); }

GraphemeBreak GraphemeBreakProperty(uint32_t cp) {
  if (cp < 0x7F) {
    if (cp == 0x0A) return GraphemeBreak_LF;
    if (cp == 0x0D) return GraphemeBreak_CR;
    return cp < 0x20 ? GraphemeBreak_Control : GraphemeBreak_Other;
  }
  if (cp <= 0x9F) return GraphemeBreak_Control;
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0xA960 && cp <= 0xA97C)) return GraphemeBreak_L;
  if (cp == 0x200D) return GraphemeBreak_ZWJ;
  if (cp >= 0x1F1E6 && cp <= 0x1F1FF) return GraphemeBreak_RegionalIndicator;
  if ((cp >= 0x1160 && cp <= 0x11A7) || (cp >= 0xD7B0 && cp <= 0xD7C6)) return GraphemeBreak_V;
  if ((cp >= 0x11A8 && cp <= 0x11FF) || (cp >= 0xD7CB && cp <= 0xD7FB)) return GraphemeBreak_T;
  if (cp >= 0xAC00 && cp <= 0xD7A3) return (cp - 0xAC00) % 28 == 0 ? GraphemeBreak_LV : GraphemeBreak_LVT;
  if (InRanges(kControlA, cp)) return GraphemeBreak_Control;
  if (InRanges(kPrepend, cp)) return GraphemeBreak_Prepend;
  if (InRanges(kControlB, cp)) return GraphemeBreak_Control;
  if (UnicodeCombiningClass(cp) != 0 || InRanges(kExtend, cp)) return GraphemeBreak_Extend;
  if (InRanges(kSpacingMark, cp)) return GraphemeBreak_SpacingMark;
  return GraphemeBreak_Other;
}

int Utf8NextGraphemeBoundary(const char* text, int pos, int length) {
  if (!text || length < 1) return 0;
  if (pos < 0) pos = 0;
  if (pos >= length) return length;
  Char first = CharAt(text, pos, length);
  if (!first.len) return pos + 1;
  if (first.cls == GraphemeBreak_CR)
    return (pos + 1 < length && text[pos + 1] == '\n') ? pos + 2 : pos + 1;
  if (first.cls == GraphemeBreak_LF || first.cls == GraphemeBreak_Control) return pos + first.len;

  GraphemeBreak prev = first.cls;
  bool pictographic = first.cls != GraphemeBreak_Extend && IsExtendedPictographic(first.cp);
  bool zwjAfterPictographic = false;
  int riCount = 0;
  if (first.cls == GraphemeBreak_RegionalIndicator) {
    riCount = 1;
    for (int at = pos; at > 0;) {
      int s = CharStartBefore(text, at, length);
      Char c = CharAt(text, s, length);
      if (!c.len || s + c.len != at || c.cls != GraphemeBreak_RegionalIndicator) break;
      riCount++;
      at = s;
    }
  }
  int i = pos + first.len;
  while (i < length) {
    Char c = CharAt(text, i, length);
    if (!c.len) break;  // an ill-formed byte starts a cluster of its own
    const GraphemeBreak cur = c.cls;
    bool join;
    if (prev == GraphemeBreak_CR || prev == GraphemeBreak_LF || prev == GraphemeBreak_Control ||
        cur == GraphemeBreak_CR || cur == GraphemeBreak_LF || cur == GraphemeBreak_Control) {
      join = false;  // GB4, GB5
    } else if (prev == GraphemeBreak_L && (cur == GraphemeBreak_L || cur == GraphemeBreak_V ||
                                           cur == GraphemeBreak_LV || cur == GraphemeBreak_LVT)) {
      join = true;  // GB6
    } else if ((prev == GraphemeBreak_V || prev == GraphemeBreak_LV) &&
               (cur == GraphemeBreak_V || cur == GraphemeBreak_T)) {
      join = true;  // GB7
    } else if ((prev == GraphemeBreak_T || prev == GraphemeBreak_LVT) && cur == GraphemeBreak_T) {
      join = true;  // GB8
    } else if (cur == GraphemeBreak_Extend || cur == GraphemeBreak_ZWJ || cur == GraphemeBreak_SpacingMark) {
      join = true;  // GB9, GB9a
    } else if (prev == GraphemeBreak_Prepend) {
      join = true;  // GB9b
    } else if (zwjAfterPictographic && IsExtendedPictographic(c.cp)) {
      join = true;  // GB11
    } else if (prev == GraphemeBreak_RegionalIndicator && cur == GraphemeBreak_RegionalIndicator &&
               (riCount & 1)) {
      join = true;  // GB12, GB13
    } else {
      join = false;  // GB999
    }
    if (!join) return i;
    zwjAfterPictographic = cur == GraphemeBreak_ZWJ && pictographic;
    if (cur != GraphemeBreak_Extend) pictographic = IsExtendedPictographic(c.cp);
    riCount = cur == GraphemeBreak_RegionalIndicator ? riCount + 1 : 0;
    prev = cur;
    i += c.len;
  }
  return i < length ? i : length;
}

int Utf8PrevGraphemeBoundary(const char* text, int pos, int length) {
  if (!text || pos <= 0 || length <= 0) return 0;
  if (pos > length) pos = length;
  // Inside a well-formed multi-byte character: its lead byte.
  for (int k = 1; k <= 3 && pos - k >= 0; k++) {
    uint8_t b = uint8_t(text[pos - k]);
    if ((b & 0xC0) == 0x80) continue;
    if (b >= 0xC2 && Utf8SequenceLength(text + pos - k, length - (pos - k)) > k) return pos - k;
    break;
  }
  // Step back from the character that ends at pos while the one before it
  // cannot start a cluster; then walk forward to the last boundary below pos.
  int at = CharStartBefore(text, pos, length);
  while (at > 0) {
    Char a = CharAt(text, at, length);
    if (!a.len || a.cls == GraphemeBreak_Control) break;
    int bStart = CharStartBefore(text, at, length);
    Char b = CharAt(text, bStart, length);
    if (!b.len || bStart + b.len != at) break;
    if (b.cls == GraphemeBreak_LF || b.cls == GraphemeBreak_Control) break;
    if (b.cls == GraphemeBreak_Other && !IsExtendedPictographic(b.cp) &&
        (a.cls == GraphemeBreak_Other || a.cls == GraphemeBreak_CR || a.cls == GraphemeBreak_Control ||
         a.cls == GraphemeBreak_RegionalIndicator || a.cls == GraphemeBreak_Prepend || IsHangulClass(a.cls)))
      break;
    at = bStart;
  }
  int boundary = at;
  for (;;) {
    int next = Utf8NextGraphemeBoundary(text, boundary, length);
    if (next >= pos || next <= boundary) break;
    boundary = next;
  }
  return boundary;
}

}  // namespace velmo
