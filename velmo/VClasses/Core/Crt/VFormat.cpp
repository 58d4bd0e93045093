// The printf engine: parse phase into segments, copy phase into the caller's
// destination.
#include "VFormat.h"
#include "VDoubleToText.h"
#include "VRuntime.h"
#include VELMO_PLATFORM_DEFS
#include <bit>

namespace velmo {

namespace {

// ---- storage ---------------------------------------------------------------

FormatSegment* NewSegment(FormatContext* ctx, int kind, uint32_t flags, int width, int precision) {
  FormatSegment* seg;
  uint32_t storage = 0;
  if (ctx->inlineUsed < kFormatInlineSegments) {
    seg = &ctx->inlineSegments[ctx->inlineUsed++];
    storage = FormatFlag_InlineRecord;
  } else {
    seg = static_cast<FormatSegment*>(velmo::malloc(sizeof(FormatSegment)));
    if (!seg) return nullptr;
  }
  seg->kind = kind;
  seg->text = nullptr;
  seg->length = 0;
  seg->flags = (flags & ~(FormatFlag_InArena | FormatFlag_InlineRecord)) | storage;
  seg->width = width;
  seg->precision = precision;
  seg->value = 0;
  seg->next = nullptr;
  return seg;
}

bool OwnsText(const FormatSegment* seg) {
  return seg->kind != FormatKind_Literal && seg->kind != FormatKind_Percent &&
         seg->kind != FormatKind_Count;
}

void FreeSegment(FormatSegment* seg) {
  if (OwnsText(seg) && seg->text && !(seg->flags & FormatFlag_InArena)) {
    velmo::free(const_cast<char*>(seg->text));
  }
  seg->text = nullptr;
  if (!(seg->flags & FormatFlag_InlineRecord)) velmo::free(seg);
}

// Text space of n bytes (at least 1) from the arena while it has room, else the heap.
char* AllocText(FormatContext* ctx, FormatSegment* seg, int64_t n) {
  if (n < 1) n = 1;
  if (n > kFormatMaxTotal) return nullptr;
  if (ctx->arenaUsed + n <= kFormatArenaBytes) {
    char* p = ctx->arena + ctx->arenaUsed;
    ctx->arenaUsed += int(n);
    seg->flags |= FormatFlag_InArena;
    seg->text = p;
    return p;
  }
  char* p = static_cast<char*>(velmo::malloc(size_t(n)));
  if (!p) return nullptr;
  seg->flags &= ~FormatFlag_InArena;
  seg->text = p;
  return p;
}

bool AppendSegment(FormatContext* ctx, FormatSegment* seg) {
  if (seg->length < 0 || int64_t(ctx->total) + seg->length > kFormatMaxTotal) {
    FreeSegment(seg);
    return false;
  }
  if (ctx->tail) {
    ctx->tail->next = seg;
  } else {
    ctx->head = seg;
  }
  ctx->tail = seg;
  ctx->total += seg->length;
  return true;
}

// ---- output pieces -----------------------------------------------------------

struct Writer {
  char* p;
  void Put(const char* s, int64_t n) {
    for (int64_t i = 0; i < n; i++) *p++ = s[i];
  }
  void Repeat(char c, int64_t n) {
    for (int64_t i = 0; i < n; i++) *p++ = c;
  }
};

// Builds a segment of: [spaces] prefix [zeros] body [spaces], where `zeros`
// covers both precision zeros and zero padding.
bool EmitPadded(FormatContext* ctx, int kind, uint32_t flags, int width, int precision,
                const char* prefix, int prefixLen, int64_t zeros, const char* body,
                int64_t bodyLen, bool zeroPad, char padChar = ' ') {
  FormatSegment* seg = NewSegment(ctx, kind, flags, width, precision);
  if (!seg) return false;
  int64_t content = prefixLen + zeros + bodyLen;
  int64_t pad = width > content ? width - content : 0;
  int64_t total = content + pad;
  if (total > kFormatMaxTotal) {
    FreeSegment(seg);
    return false;
  }
  char* text = AllocText(ctx, seg, total);
  if (!text) {
    FreeSegment(seg);
    return false;
  }
  Writer w{text};
  bool left = flags & FormatFlag_Left;
  if (!left && !zeroPad) w.Repeat(padChar, pad);
  w.Put(prefix, prefixLen);
  if (!left && zeroPad) w.Repeat('0', pad);
  w.Repeat('0', zeros);
  w.Put(body, bodyLen);
  if (left) w.Repeat(' ', pad);
  seg->length = int(total);
  return AppendSegment(ctx, seg);
}

int ClampWidth(int64_t v) {
  if (v > kFormatMaxWidth) return kFormatMaxWidth;
  if (v < -kFormatMaxWidth) return -kFormatMaxWidth;
  return int(v);
}

// ---- integers ----------------------------------------------------------------

bool ConvertInteger(FormatContext* ctx, char conv, uint32_t flags, int width, int precision,
                    va_list* ap) {
  bool isSigned = conv == 'd' || conv == 'i';
  uint64_t magnitude;
  bool negative = false;
  if (flags & FormatFlag_Int64) {
    int64_t v = va_arg(*ap, int64_t);
    if (isSigned) {
      negative = v < 0;
      magnitude = negative ? 0 - uint64_t(v) : uint64_t(v);
    } else {
      magnitude = uint64_t(v);
    }
  } else {
    int v = va_arg(*ap, int);
    if (flags & FormatFlag_Char) {
      v = isSigned ? int(int8_t(v)) : int(uint8_t(v));
    } else if (flags & FormatFlag_Short) {
      v = isSigned ? int(int16_t(v)) : int(uint16_t(v));
    }
    if (isSigned) {
      negative = v < 0;
      magnitude = negative ? 0 - uint64_t(int64_t(v)) : uint64_t(v);
    } else {
      magnitude = uint64_t(uint32_t(v));
    }
  }
  int base = 10;
  int kind = isSigned ? FormatKind_Signed : FormatKind_Unsigned;
  if (conv == 'o') {
    base = 8;
    kind = FormatKind_Octal;
  } else if (conv == 'x' || conv == 'X') {
    base = 16;
    kind = FormatKind_Hex;
  } else if (conv == 'b' || conv == 'B') {
    base = 2;
    kind = FormatKind_Binary;
  }
  const char* alphabet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[72];
  char* end = digits + sizeof digits;
  char* q = end;
  if (magnitude != 0 || precision != 0) {
    do {
      *--q = alphabet[magnitude % unsigned(base)];
      magnitude /= unsigned(base);
    } while (magnitude);
  }
  int64_t nd = end - q;
  bool nonZero = nd > 0 && !(nd == 1 && *q == '0');
  int64_t m = precision > nd ? precision : nd;
  if (conv == 'o' && (flags & FormatFlag_Alt)) {
    if (!(precision > nd) && !(nd > 0 && *q == '0')) m = nd + 1;
  }
  char prefix[3];
  int prefixLen = 0;
  if (isSigned) {
    if (negative) prefix[prefixLen++] = '-';
    else if (flags & FormatFlag_Plus) prefix[prefixLen++] = '+';
    else if (flags & FormatFlag_Space) prefix[prefixLen++] = ' ';
  }
  if ((flags & FormatFlag_Alt) && nonZero) {
    if (base == 16) {
      prefix[prefixLen++] = '0';
      prefix[prefixLen++] = conv == 'X' ? 'X' : 'x';
    } else if (base == 2) {
      prefix[prefixLen++] = '0';
      prefix[prefixLen++] = 'b';
    }
  }
  bool zeroPad = (flags & FormatFlag_Zero) && !(flags & FormatFlag_Left) && precision < 0;
  if (!EmitPadded(ctx, kind, flags, width, precision, prefix, prefixLen, m - nd, q, nd, zeroPad))
    return false;
  if (conv == 'B') {
    FormatSegment* seg = ctx->tail;
    char* t = const_cast<char*>(seg->text);
    for (int i = 0; i < seg->length; i++)
      if (t[i] >= 'a' && t[i] <= 'z') t[i] = char(t[i] - 32);
  }
  return true;
}

// ---- characters and strings -------------------------------------------------

int Utf8OfUnit(uint32_t unit, char* out) {
  if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
  if (unit < 0x80) {
    out[0] = char(unit);
    return 1;
  }
  if (unit < 0x800) {
    out[0] = char(0xC0 | (unit >> 6));
    out[1] = char(0x80 | (unit & 0x3F));
    return 2;
  }
  out[0] = char(0xE0 | (unit >> 12));
  out[1] = char(0x80 | ((unit >> 6) & 0x3F));
  out[2] = char(0x80 | (unit & 0x3F));
  return 3;
}

// UTF-16 to UTF-8 over exactly `units` units; valid pairs give 4 bytes, an
// unpaired surrogate U+FFFD. Returns the byte count; writes when out is set.
int64_t Utf16ToUtf8Bounded(const VWChar* s, int64_t units, char* out) {
  int64_t n = 0;
  for (int64_t i = 0; i < units; i++) {
    uint32_t u = uint16_t(s[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && uint16_t(s[i + 1]) >= 0xDC00 &&
        uint16_t(s[i + 1]) <= 0xDFFF) {
      uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (uint16_t(s[i + 1]) - 0xDC00);
      if (out) {
        out[n] = char(0xF0 | (cp >> 18));
        out[n + 1] = char(0x80 | ((cp >> 12) & 0x3F));
        out[n + 2] = char(0x80 | ((cp >> 6) & 0x3F));
        out[n + 3] = char(0x80 | (cp & 0x3F));
      }
      n += 4;
      i++;
      continue;
    }
    char tmp[3];
    int k = Utf8OfUnit(u, tmp);
    if (out)
      for (int j = 0; j < k; j++) out[n + j] = tmp[j];
    n += k;
  }
  return n;
}

bool ConvertChar(FormatContext* ctx, bool wide, uint32_t flags, int width, int precision,
                 va_list* ap) {
  int v = va_arg(*ap, int);
  int w = width < 1 ? 1 : width;
  bool zero = (flags & FormatFlag_Zero) && !(flags & FormatFlag_Left);
  if (!wide) {
    char c = char(v);
    // Pad with zeros when asked: the character stands at the end after them.
    return EmitPadded(ctx, FormatKind_Char, flags, w, precision, "", 0, 0, &c, 1, false,
                      zero ? '0' : ' ');
  }
  char utf8[3];
  int n = Utf8OfUnit(uint16_t(v), utf8);
  FormatSegment* seg = NewSegment(ctx, FormatKind_WideChar, flags, width, precision);
  if (!seg) return false;
  int pad = w - 1;
  char* text = AllocText(ctx, seg, pad + n);
  if (!text) {
    FreeSegment(seg);
    return false;
  }
  Writer out{text};
  if (flags & FormatFlag_Left) {
    out.Put(utf8, n);
    out.Repeat(' ', pad);
  } else {
    out.Repeat(zero ? '0' : ' ', pad);
    out.Put(utf8, n);
  }
  seg->length = pad + n;
  return AppendSegment(ctx, seg);
}

bool ConvertString(FormatContext* ctx, uint32_t flags, int width, int precision, va_list* ap) {
  const char* s = va_arg(*ap, const char*);
  if (!s) s = "(null)";
  size_t n = precision >= 0 ? velmo::strnlen(s, size_t(precision)) : velmo::strlen(s);
  if (n > size_t(kFormatMaxTotal)) return false;
  return EmitPadded(ctx, FormatKind_String, flags, width, precision, "", 0, 0, s, int64_t(n), false);
}

bool ConvertWideString(FormatContext* ctx, uint32_t flags, int width, int precision, va_list* ap) {
  static constexpr VWChar kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
  const VWChar* s = va_arg(*ap, const VWChar*);
  if (!s) s = kNull;
  int64_t units = 0;
  while ((precision < 0 || units < precision) && s[units]) {
    units++;
    if (units > kFormatMaxTotal) return false;
  }
  int64_t bytes = Utf16ToUtf8Bounded(s, units, nullptr);
  int64_t pad = width > units ? width - units : 0;
  int64_t total = bytes + pad;
  if (total > kFormatMaxTotal) return false;
  FormatSegment* seg = NewSegment(ctx, FormatKind_WideString, flags, width, precision);
  if (!seg) return false;
  char* text = AllocText(ctx, seg, total);
  if (!text) {
    FreeSegment(seg);
    return false;
  }
  Writer out{text};
  bool left = flags & FormatFlag_Left;
  if (!left) out.Repeat(' ', pad);
  Utf16ToUtf8Bounded(s, units, out.p);
  out.p += bytes;
  if (left) out.Repeat(' ', pad);
  seg->length = int(total);
  return AppendSegment(ctx, seg);
}

bool ConvertPointer(FormatContext* ctx, uint32_t flags, int width, int precision, va_list* ap) {
  uint64_t v = uint64_t(uintptr_t(va_arg(*ap, void*)));
  char digits[16];
  for (int i = 15; i >= 0; i--) {
    digits[i] = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  }
  return EmitPadded(ctx, FormatKind_Pointer, flags & ~FormatFlag_Zero, width, precision, "", 0, 0,
                    digits, 16, false);
}

// ---- floating point ------------------------------------------------------------

bool ConvertFloat(FormatContext* ctx, char conv, uint32_t flags, int width, int precision,
                  va_list* ap) {
  double x = va_arg(*ap, double);
  uint64_t bits = std::bit_cast<uint64_t>(x);
  bool signBit = (bits >> 63) != 0;
  bool special = (bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL;
  char lower = char(conv | 0x20);
  bool upper = conv == 'F' || conv == 'E';
  int p = precision < 0 ? 6 : (precision > kFormatMaxWidth ? kFormatMaxWidth : precision);
  int kind = lower == 'f' ? FormatKind_Fixed : lower == 'e' ? FormatKind_Exponential
                                                            : FormatKind_Shortest;
  char stackBuffer[512];
  char* buffer = stackBuffer;
  int capacity = sizeof stackBuffer;
  char* heap = nullptr;
  int len = 0;
  bool finish = lower != 'g';
  if (lower != 'g' && special) {
    char* t = buffer;
    if (signBit) *t++ = '-';
    const char* word = (bits & 0xFFFFFFFFFFFFFULL) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    for (int i = 0; i < 3; i++) *t++ = word[i];
    len = int(t - buffer);
    finish = false;
  } else if (lower == 'g') {
    VTextBuilder tb;
    tb.Init(buffer, 64);
    if (conv == 'G') {
      VDoubleFormat fmt = DoubleFormatExponential(true);
      fmt.ToShortest(x, &tb);
    } else {
      VDoubleFormat::EcmaScript.ToShortest(x, &tb);
    }
    len = tb.Finish();
  } else {
    if (lower == 'f') {
      if (p > 100) capacity = p + 320;
    } else {
      capacity = p > 100 ? p + 16 : 256;
    }
    if (capacity > int(sizeof stackBuffer)) {
      heap = static_cast<char*>(velmo::malloc(size_t(capacity) + 2));
      if (!heap) return false;
      buffer = heap;
    }
    VTextBuilder tb;
    tb.Init(buffer, capacity);
    bool ok;
    if (lower == 'f') {
      ok = VDoubleFormat::EcmaScript.ToFixed(x, p, &tb);
    } else {
      VDoubleFormat fmt = DoubleFormatExponential(upper);
      ok = fmt.ToExponential(x, p, &tb);
    }
    len = tb.Finish();
    if (!ok) len = 0;
  }
  if (len <= 0) {
    velmo::free(heap);
    return false;
  }
  // Finishing: the sign of negative zero, and '#' with no fraction digits.
  // buffer has two spare bytes past `capacity` only when on the heap; the
  // stack buffer is never full here.
  if (finish) {
    if (signBit && buffer[0] != '-') {
      for (int i = len; i > 0; i--) buffer[i] = buffer[i - 1];
      buffer[0] = '-';
      len++;
    }
    if ((flags & FormatFlag_Alt) && p == 0) {
      int at = len;
      for (int i = 0; i < len; i++) {
        if (buffer[i] == 'e' || buffer[i] == 'E') {
          at = i;
          break;
        }
      }
      for (int i = len; i > at; i--) buffer[i] = buffer[i - 1];
      buffer[at] = '.';
      len++;
    }
  }
  if (conv == 'F') {
    for (int i = 0; i < len; i++)
      if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = char(buffer[i] - 32);
  }
  // Padding.
  char sign[1];
  int signLen = 0;
  const char* body = buffer;
  int64_t bodyLen = len;
  if (buffer[0] == '-') {
    sign[signLen++] = '-';
    body++;
    bodyLen--;
  } else if (flags & FormatFlag_Plus) {
    sign[signLen++] = '+';
  } else if (flags & FormatFlag_Space) {
    sign[signLen++] = ' ';
  }
  bool zeroPad = (flags & FormatFlag_Zero) && !(flags & FormatFlag_Left) && bodyLen > 0 &&
                 body[0] >= '0' && body[0] <= '9';
  bool ok = EmitPadded(ctx, kind, flags, width, precision, sign, signLen, 0, body, bodyLen, zeroPad);
  velmo::free(heap);
  return ok;
}

// ---- the parse phase -------------------------------------------------------------

bool AppendLiteral(FormatContext* ctx, const char* text, int64_t n) {
  if (n > kFormatMaxTotal) return false;
  FormatSegment* seg = NewSegment(ctx, FormatKind_Literal, 0, 0, -1);
  if (!seg) return false;
  seg->text = text;
  seg->length = int(n);
  seg->value = uint64_t(uintptr_t(text));
  return AppendSegment(ctx, seg);
}

bool RunList(FormatContext* ctx, const char* fmt, va_list* ap) {
  const char* p = fmt;
  for (;;) {
    const char* percent = velmo::strchr(p, '%');
    if (!percent) return AppendLiteral(ctx, p, int64_t(velmo::strlen(p)));
    if (percent > p && !AppendLiteral(ctx, p, percent - p)) return false;
    p = percent + 1;
    uint32_t flags = 0;
    for (;; p++) {
      if (*p == '-') flags |= FormatFlag_Left;
      else if (*p == '+') flags |= FormatFlag_Plus;
      else if (*p == ' ') flags |= FormatFlag_Space;
      else if (*p == '#') flags |= FormatFlag_Alt;
      else if (*p == '0') flags |= FormatFlag_Zero;
      else break;
    }
    int width = 0;
    if (*p == '*') {
      width = ClampWidth(va_arg(*ap, int));
      if (width < 0) {
        flags |= FormatFlag_Left;
        width = -width;
      }
      p++;
    } else {
      while (*p >= '0' && *p <= '9') {
        width = width * 10 + (*p++ - '0');
        if (width > kFormatMaxWidth) width = kFormatMaxWidth;
      }
    }
    int precision = -1;
    if (*p == '.') {
      p++;
      if (*p == '*') {
        int v = va_arg(*ap, int);
        precision = v < 0 ? -1 : ClampWidth(v);
        p++;
      } else {
        precision = 0;
        while (*p >= '0' && *p <= '9') {
          precision = precision * 10 + (*p++ - '0');
          if (precision > kFormatMaxWidth) precision = kFormatMaxWidth;
        }
      }
    }
    if (p[0] == 'h' && p[1] == 'h') {
      flags |= FormatFlag_Char;
      p += 2;
    } else if (p[0] == 'h') {
      flags |= FormatFlag_Short;
      p++;
    } else if (p[0] == 'l' && p[1] == 'l') {
      flags |= FormatFlag_Int64;
      p += 2;
    } else if (p[0] == 'l') {
      flags |= FormatFlag_Long;
      p++;
    } else if (p[0] == 'j' || p[0] == 'z' || p[0] == 't') {
      flags |= FormatFlag_Int64;
      p++;
    } else if (p[0] == 'L') {
      flags |= FormatFlag_Int64 | FormatFlag_LongDouble;
      p++;
    } else if (p[0] == 'I') {
      if (p[1] == '6' && p[2] == '4') {
        flags |= FormatFlag_Int64;
        p += 3;
      } else if (p[1] == '3' && p[2] == '2') {
        p += 3;
      } else {
        flags |= FormatFlag_Int64;
        p++;
      }
    }
    char conv = *p;
    FormatSegment* before = ctx->tail;
    bool ok;
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'b':
      case 'B':
        ok = ConvertInteger(ctx, conv, flags, width, precision, ap);
        break;
      case 'c':
        ok = ConvertChar(ctx, (flags & FormatFlag_Long) != 0, flags, width, precision, ap);
        break;
      case 'C':
        ok = ConvertChar(ctx, true, flags, width, precision, ap);
        break;
      case 's':
        ok = (flags & FormatFlag_Long) ? ConvertWideString(ctx, flags, width, precision, ap)
                                       : ConvertString(ctx, flags, width, precision, ap);
        break;
      case 'S':
        ok = ConvertWideString(ctx, flags, width, precision, ap);
        break;
      case 'p':
        ok = ConvertPointer(ctx, flags, width, precision, ap);
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        ok = ConvertFloat(ctx, conv, flags, width, precision, ap);
        break;
      case 'n': {
        FormatSegment* seg = NewSegment(ctx, FormatKind_Count, flags, width, precision);
        ok = seg != nullptr;
        if (seg) {
          seg->value = uint64_t(uintptr_t(va_arg(*ap, void*)));
          ok = AppendSegment(ctx, seg);
        }
        break;
      }
      default: {
        FormatSegment* seg = NewSegment(ctx, FormatKind_Percent, flags, width, precision);
        ok = seg != nullptr;
        if (seg) {
          seg->text = "%";
          seg->length = 1;
          ok = AppendSegment(ctx, seg);
        }
        break;
      }
    }
    if (!ok || ctx->tail == before) return false;
    if (*p) p++;
  }
}

void StoreCount(const FormatSegment* seg, int64_t count) {
  void* target = reinterpret_cast<void*>(uintptr_t(seg->value));
  if (!target) return;
  if (seg->flags & FormatFlag_Char) {
    *static_cast<int8_t*>(target) = int8_t(count);
  } else if (seg->flags & FormatFlag_Short) {
    *static_cast<int16_t*>(target) = int16_t(count);
  } else if (seg->flags & FormatFlag_Int64) {
    *static_cast<int64_t*>(target) = count;
  } else {
    *static_cast<int32_t*>(target) = int32_t(count);
  }
}

void InitContext(FormatContext* ctx, uint32_t ownership) {
  ctx->kindTag = kFormatContextTag;
  ctx->tail = nullptr;
  ctx->total = 0;
  ctx->ownership = ownership;
  ctx->inlineUsed = 0;
  ctx->arenaUsed = 0;
  ctx->head = nullptr;
}

}  // namespace

FormatContext* FormatRun(FormatContext* ctx, const char* fmt, va_list args) {
  if (!ctx) return nullptr;
  if (!fmt) {
    FormatFree(ctx);
    return nullptr;
  }
  va_list ap;
  va_copy(ap, args);
  bool ok = RunList(ctx, fmt, &ap);
  va_end(ap);
  if (!ok) {
    FormatFree(ctx);
    return nullptr;
  }
  return ctx;
}

FormatContext* FormatContextInit(FormatContext* ctx, const char* fmt, va_list args) {
  if (!ctx || !fmt) return nullptr;
  InitContext(ctx, FormatOwner_Caller);
  return FormatRun(ctx, fmt, args);
}

FormatContext* FormatParse(const char* fmt, va_list args) {
  if (!fmt) return nullptr;
  FormatContext* ctx = static_cast<FormatContext*>(velmo::malloc(sizeof(FormatContext)));
  if (!ctx) return nullptr;
  InitContext(ctx, FormatOwner_Heap);
  return FormatRun(ctx, fmt, args);
}

bool FormatCopy(FormatContext* ctx, char* buf, uint32_t len) {
  if (!ctx || !buf || ctx->total < 0 || len < uint32_t(ctx->total)) return false;
  uint64_t sum = 0;
  for (FormatSegment* s = ctx->head; s; s = s->next) {
    if (s->length < 0) return false;
    if (s->length > 0 && !s->text && s->kind != FormatKind_Count) return false;
    sum += uint64_t(s->length);
    if (sum > len) return false;
  }
  uint64_t done = 0;
  for (FormatSegment* s = ctx->head; s; s = s->next) {
    if (s->kind == FormatKind_Count) {
      StoreCount(s, int64_t(done));
      continue;
    }
    velmo::memcpy(buf + done, s->text, size_t(s->length));
    done += uint64_t(s->length);
  }
  return true;
}

bool FormatCopyTruncated(FormatContext* ctx, char* buf, uint32_t n) {
  if (!ctx || ctx->total < 0 || (!buf && n > 0)) return false;
  uint64_t sum = 0;
  for (FormatSegment* s = ctx->head; s; s = s->next) {
    if (s->length < 0) return false;
    if (s->length > 0 && !s->text && s->kind != FormatKind_Count) return false;
    sum += uint64_t(s->length);
    if (sum > 0x7FFFFFFFu) return false;
  }
  uint64_t full = 0, copied = 0;
  for (FormatSegment* s = ctx->head; s; s = s->next) {
    if (s->kind == FormatKind_Count) {
      StoreCount(s, int64_t(full));
      continue;
    }
    uint64_t room = n - copied;
    uint64_t k = uint64_t(s->length) < room ? uint64_t(s->length) : room;
    if (k) velmo::memcpy(buf + copied, s->text, size_t(k));
    copied += k;
    full += uint64_t(s->length);
  }
  return true;
}

void FormatFree(FormatContext* ctx) {
  if (!ctx) return;
  FormatSegment* s = ctx->head;
  while (s) {
    FormatSegment* next = s->next;
    FreeSegment(s);
    s = next;
  }
  ctx->head = nullptr;
  ctx->tail = nullptr;
  ctx->total = 0;
  ctx->inlineUsed = 0;
  ctx->arenaUsed = 0;
  if (!(ctx->ownership & FormatOwner_Caller)) velmo::free(ctx);
}

int FormatV(char* buf, int size, const char* fmt, va_list args) {
  FormatContext ctx;
  if (!FormatContextInit(&ctx, fmt, args)) {
    if (buf && size > 0) buf[0] = 0;
    return -1;
  }
  int total = ctx.total;
  if (!buf || size <= 0) {
    FormatCopyTruncated(&ctx, nullptr, 0);
  } else if (total < size) {
    FormatCopy(&ctx, buf, uint32_t(size));
    buf[total] = 0;
  } else {
    FormatCopyTruncated(&ctx, buf, uint32_t(size - 1));
    buf[size - 1] = 0;
  }
  FormatFree(&ctx);
  return total;
}

}  // namespace velmo
