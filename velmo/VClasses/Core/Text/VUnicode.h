// UTF-8 / UTF-16 conversion, single code point decoding and encoding, and
// extended grapheme cluster boundaries (UAX #29). Malformed input never fails
// a conversion: it becomes U+FFFD.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VString.h"

namespace velmo {

inline constexpr uint32_t kReplacementChar = 0xFFFD;

// Decodes one character. Null or length <= 0: 0 with 0 stored. A well-formed
// sequence: its length. Anything else: U+FFFD and 1.
[[nodiscard]] int Utf8Decode(const char* bytes, int length, uint32_t* codePoint);
// Writes 1-4 bytes. A surrogate or a value above U+10FFFF writes one 0 byte
// and returns 0; a null output returns 0.
[[nodiscard]] int Utf8Encode(uint32_t codePoint, char* out);
// Length (1-4) of the well-formed sequence at the start, 0 when it is
// ill-formed, cut off or empty.
[[nodiscard]] int Utf8SequenceLength(const char* bytes, int length);
// A well-formed sequence gives its code point and length; otherwise U+FFFD
// and the length of the maximal ill-formed subpart.
[[nodiscard]] int Utf8DecodeReplacing(const char* bytes, int length, uint32_t* codePoint);
// True when every sequence up to the length or the first zero byte is
// well-formed; false for a null pointer.
[[nodiscard]] bool Utf8Validate(const char* bytes, int64_t length);

// Stops at the first zero byte; null, empty or above 0x7ffffffe bytes gives
// the null string.
[[nodiscard]] VWString Utf8ToUtf16(const char* bytes, int64_t length);
// The length is in bytes (two per unit); stops at the first zero unit.
[[nodiscard]] VString Utf16ToUtf8(const VWChar* units, int64_t byteLength);

// ---- text segmentation ----

enum GraphemeBreak : uint8_t {
  GraphemeBreak_Other = 0,
  GraphemeBreak_CR = 1,
  GraphemeBreak_LF = 2,
  GraphemeBreak_Control = 3,
  GraphemeBreak_Extend = 4,
  GraphemeBreak_ZWJ = 5,
  GraphemeBreak_RegionalIndicator = 6,
  GraphemeBreak_Prepend = 7,
  GraphemeBreak_SpacingMark = 8,
  GraphemeBreak_L = 9,
  GraphemeBreak_V = 10,
  GraphemeBreak_T = 11,
  GraphemeBreak_LV = 12,
  GraphemeBreak_LVT = 13,
};

struct VCombiningClassPair {
  uint32_t codePoint;
  uint32_t combiningClass;
};

// Canonical combining class (Unicode 16.0); 0 when absent.
uint8_t UnicodeCombiningClass(uint32_t codePoint);
// The table behind it: every non-zero pair, sorted by code point.
const VCombiningClassPair* UnicodeCombiningClassTable(int* count);
GraphemeBreak GraphemeBreakProperty(uint32_t codePoint);
bool IsExtendedPictographic(uint32_t codePoint);
// Extended grapheme cluster boundaries (UAX #29) in UTF-8 text; an ill-formed
// byte is a cluster of its own. Next: the first boundary after pos (len at
// the end). Prev: the last boundary before pos (0 when there is none).
int Utf8NextGraphemeBoundary(const char* text, int pos, int length);
int Utf8PrevGraphemeBoundary(const char* text, int pos, int length);

}  // namespace velmo
