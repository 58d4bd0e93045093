// UTF-8 / UTF-16 conversion and grapheme boundaries on arbitrary bytes: no
// overrun, boundaries strictly advance, conversions round-trip valid text.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include "VUnicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmo;
  if (size > (1u << 20)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int len = int(size);
  VWString w = Utf8ToUtf16(text, len);
  VString back = w.ToUtf8();
  const void* zero = memchr(data, 0, size);
  const int64_t textLen = zero ? static_cast<const uint8_t*>(zero) - data : int64_t(size);
  if (Utf8Validate(text, len) && textLen > 0) {
    if (back.Length() != textLen || memcmp(back.Data(), text, size_t(textLen)) != 0) __builtin_trap();
  }
  // Raw bytes as UTF-16 units (lone surrogates included).
  VString fromUnits = Utf16ToUtf8(reinterpret_cast<const VWChar*>(data), int64_t(size & ~size_t(1)));
  if (!Utf8Validate(fromUnits.Data(), fromUnits.Length())) __builtin_trap();
  for (int pos = 0; pos < len;) {
    int next = Utf8NextGraphemeBoundary(text, pos, len);
    if (next <= pos || next > len) __builtin_trap();
    int prev = Utf8PrevGraphemeBoundary(text, next, len);
    if (prev < 0 || prev >= next) __builtin_trap();
    pos = next;
  }
  for (int pos = 0; pos < len && pos < 4096; pos++) {
    uint32_t cp;
    int n = Utf8DecodeReplacing(text + pos, len - pos, &cp);
    if (n < 1 || n > 4 || n > len - pos) __builtin_trap();
  }
  return 0;
}
