// Stand-ins for engines that other units of the runtime provide. Each stand-in
// fails cleanly or does the minimum the runtime's own start-up needs; each
// block is deleted when its owner's unit lands:
//   - number parser (ParseDouble, ParseFloat, ParseInt32): the number
//     conversion unit (helper "numbers");
//   - printf engine (FormatContextInit, FormatCopy, FormatCopyTruncated,
//     FormatFree): the formatting unit (helper "numbers"). Until then a small
//     interim engine handles %d %i %u %x %X %o %c %s %p %% with flags, width,
//     precision and the hh h l ll z j t length modifiers (no floating point:
//     %f %e %g print "?");
//   - thread registry (VThread::InitRegistry, RegisterCurrent,
//     ShutdownRegistry, DestroyRegistry): the threads unit (helper "strings");
//   - logger life cycle (LogInit, LogCloseFile, LogShutdown): the logging unit
//     (helper "bytes").
#include "VFormat.h"
#include "VLog.h"
#include "VNumberParse.h"
#include "VRuntime.h"
#include "VThread.h"

namespace velmo {

// ---- number parser: junk for every input -----------------------------------

double ParseDouble(const char* text, char** end) {
  if (end) *end = const_cast<char*>(text);
  return __builtin_nan("");
}

float ParseFloat(const char* text, char** end) {
  if (end) *end = const_cast<char*>(text);
  return __builtin_nanf("");
}

int32_t ParseInt32(const char* text, char** end) {
  const char* p = text;
  if (!p) {
    if (end) *end = nullptr;
    return 0;
  }
  while (*p == ' ' || (*p >= 9 && *p <= 13)) p++;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint64_t value = 0;
  bool any = false;
  for (; *p >= '0' && *p <= '9'; p++) {
    any = true;
    if (value < 0x80000000u) value = value * 10 + uint64_t(*p - '0');
  }
  if (!any) {
    if (end) *end = const_cast<char*>(text);
    return 0;
  }
  if (end) *end = const_cast<char*>(p);
  if (value >= 0x80000000u) return negative ? int32_t(-2147483647 - 1) : 2147483647;
  return negative ? -int32_t(value) : int32_t(value);  // value < 2^31 here
}

// ---- interim printf engine ---------------------------------------------------
// The whole output is built as one segment whose text lies in the context's
// arena while it fits and on the heap beyond that.

namespace {

struct OutBuffer {
  FormatContext* ctx;
  char* heap;
  int64_t length;
  int64_t capacity;
  bool failed;
};

char* OutData(OutBuffer* out) { return out->heap ? out->heap : out->ctx->arena; }

void OutPut(OutBuffer* out, const char* s, int64_t n) {
  if (out->failed || n <= 0) return;
  if (out->length + n > 0x7FFFFFFE) {
    out->failed = true;
    return;
  }
  if (out->length + n > out->capacity) {
    int64_t cap = out->capacity * 2;
    while (cap < out->length + n) cap *= 2;
    char* grown = static_cast<char*>(velmo::malloc(size_t(cap)));
    if (!grown) {
      out->failed = true;
      return;
    }
    velmo::memcpy(grown, OutData(out), size_t(out->length));
    velmo::free(out->heap);
    out->heap = grown;
    out->capacity = cap;
  }
  velmo::memcpy(OutData(out) + out->length, s, size_t(n));
  out->length += n;
}

void OutRepeat(OutBuffer* out, char c, int64_t n) {
  char chunk[32];
  for (int i = 0; i < 32; i++) chunk[i] = c;
  while (n > 0) {
    int64_t k = n < 32 ? n : 32;
    OutPut(out, chunk, k);
    n -= k;
  }
}

void OutPadded(OutBuffer* out, const char* prefix, int prefixLen, const char* body, int64_t bodyLen,
               int zeros, int width, bool left, bool zeroPad) {
  int64_t len = prefixLen + zeros + bodyLen;
  int64_t pad = width > len ? width - len : 0;
  if (!left && !zeroPad) OutRepeat(out, ' ', pad);
  OutPut(out, prefix, prefixLen);
  if (!left && zeroPad) OutRepeat(out, '0', pad);
  OutRepeat(out, '0', zeros);
  OutPut(out, body, bodyLen);
  if (left) OutRepeat(out, ' ', pad);
}

}  // namespace

FormatContext* FormatContextInit(FormatContext* ctx, const char* fmt, va_list args) {
  if (!ctx || !fmt) return nullptr;
  ctx->kindTag = 19;
  ctx->tail = nullptr;
  ctx->total = 0;
  ctx->ownership = 1u << 30;
  ctx->inlineUsed = 0;
  ctx->arenaUsed = 0;
  ctx->head = nullptr;
  OutBuffer out = {ctx, nullptr, 0, int64_t(sizeof ctx->arena), false};
  for (const char* p = fmt; *p && !out.failed;) {
    if (*p != '%') {
      const char* start = p;
      while (*p && *p != '%') p++;
      OutPut(&out, start, p - start);
      continue;
    }
    const char* convStart = p++;
    bool left = false, plus = false, space = false, alt = false, zero = false;
    for (;; p++) {
      if (*p == '-') left = true;
      else if (*p == '+') plus = true;
      else if (*p == ' ') space = true;
      else if (*p == '#') alt = true;
      else if (*p == '0') zero = true;
      else break;
    }
    int width = 0;
    if (*p == '*') {
      width = va_arg(args, int);
      if (width < 0) {
        left = true;
        width = width == -2147483647 - 1 ? 2147483647 : -width;
      }
      p++;
    } else {
      while (*p >= '0' && *p <= '9') width = width < 100000000 ? width * 10 + (*p++ - '0') : (p++, width);
    }
    int precision = -1;
    if (*p == '.') {
      p++;
      precision = 0;
      if (*p == '*') {
        precision = va_arg(args, int);
        p++;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision < 100000000 ? precision * 10 + (*p++ - '0') : (p++, precision);
      }
    }
    int size = 0;  // 0 int, 1 short, 2 char, 3 64-bit
    if (p[0] == 'h' && p[1] == 'h') size = 2, p += 2;
    else if (*p == 'h') size = 1, p++;
    else if (p[0] == 'l' && p[1] == 'l') size = 3, p += 2;
    else if (*p == 'l') p++;
    else if (*p == 'z' || *p == 'j' || *p == 't' || *p == 'L') size = 3, p++;
    char conv = *p;
    if (!conv) {
      OutPut(&out, convStart, p - convStart);
      break;
    }
    p++;
    char digits[72];
    char* end = digits + sizeof digits;
    switch (conv) {
      case '%':
        OutPut(&out, "%", 1);
        break;
      case 'c': {
        char c = char(va_arg(args, int));
        OutPadded(&out, "", 0, &c, 1, 0, width, left, false);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        int64_t n = precision >= 0 ? int64_t(velmo::strnlen(s, size_t(precision))) : int64_t(velmo::strlen(s));
        OutPadded(&out, "", 0, s, n, 0, width, left, false);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'p': {
        bool isSigned = conv == 'd' || conv == 'i';
        uint64_t magnitude;
        bool negative = false;
        if (conv == 'p') {
          magnitude = uint64_t(uintptr_t(va_arg(args, void*)));
          alt = true;
        } else if (size == 3) {
          uint64_t v = va_arg(args, uint64_t);
          negative = isSigned && int64_t(v) < 0;
          magnitude = negative ? 0 - v : v;
        } else {
          uint32_t v = va_arg(args, uint32_t);
          if (size == 1) v = isSigned ? uint32_t(int32_t(int16_t(v))) : uint32_t(uint16_t(v));
          if (size == 2) v = isSigned ? uint32_t(int32_t(int8_t(v))) : uint32_t(uint8_t(v));
          negative = isSigned && int32_t(v) < 0;
          magnitude = negative ? uint64_t(uint32_t(0 - v)) : uint64_t(v);
        }
        unsigned base = (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : conv == 'o' ? 8 : 10;
        const char* alphabet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char* q = end;
        while (magnitude) {
          *--q = alphabet[magnitude % base];
          magnitude /= base;
        }
        if (q == end && precision != 0) *--q = '0';
        int64_t n = end - q;
        int zeros = precision > n ? int(precision - n) : 0;
        char prefix[3];
        int prefixLen = 0;
        if (negative) prefix[prefixLen++] = '-';
        else if (isSigned && plus) prefix[prefixLen++] = '+';
        else if (isSigned && space) prefix[prefixLen++] = ' ';
        if (alt && base == 16 && (conv == 'p' || !(q == end - 1 && *q == '0'))) {
          prefix[prefixLen++] = '0';
          prefix[prefixLen++] = conv == 'X' ? 'X' : 'x';
        }
        if (alt && base == 8 && zeros == 0 && *q != '0') zeros = 1;
        OutPadded(&out, prefix, prefixLen, q, n, zeros, width, left, zero && precision < 0);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        (void)va_arg(args, double);
        OutPut(&out, "?", 1);
        break;
      case 'n':
        (void)va_arg(args, void*);  // not supported by the interim engine
        break;
      default:
        OutPut(&out, convStart, p - convStart);
        break;
    }
  }
  if (out.failed) {
    velmo::free(out.heap);
    return nullptr;
  }
  FormatSegment* seg = &ctx->inlineSegments[0];
  ctx->inlineUsed = 1;
  seg->kind = 0;
  seg->text = OutData(&out);
  seg->length = int(out.length);
  seg->flags = out.heap ? 0u : (1u << 28);
  seg->flags |= 1u << 29;
  seg->width = 0;
  seg->precision = 0;
  seg->value = 0;
  seg->next = nullptr;
  ctx->head = seg;
  ctx->tail = seg;
  ctx->total = int(out.length);
  ctx->arenaUsed = out.heap ? 0 : int(out.length);
  return ctx;
}

bool FormatCopy(FormatContext* ctx, char* buf, uint32_t len) {
  if (!ctx || (!buf && ctx->total > 0) || len < uint32_t(ctx->total)) return false;
  for (FormatSegment* s = ctx->head; s; s = s->next) {
    velmo::memcpy(buf, s->text, size_t(s->length));
    buf += s->length;
  }
  return true;
}

bool FormatCopyTruncated(FormatContext* ctx, char* buf, uint32_t n) {
  if (!ctx || (!buf && n > 0)) return false;
  for (FormatSegment* s = ctx->head; s && n > 0; s = s->next) {
    uint32_t k = uint32_t(s->length) < n ? uint32_t(s->length) : n;
    velmo::memcpy(buf, s->text, k);
    buf += k;
    n -= k;
  }
  return true;
}

void FormatFree(FormatContext* ctx) {
  if (!ctx) return;
  for (FormatSegment* s = ctx->head; s; s = s->next)
    if (!(s->flags & (1u << 28))) velmo::free(const_cast<char*>(s->text));
  ctx->head = nullptr;
  ctx->tail = nullptr;
  ctx->total = 0;
  ctx->inlineUsed = 0;
  ctx->arenaUsed = 0;
  if (!(ctx->ownership & (1u << 30))) velmo::free(ctx);
}

// ---- thread registry ----------------------------------------------------------

void VThread::InitRegistry() {}
bool VThread::RegisterCurrent() { return false; }
void VThread::ShutdownRegistry() {}
void VThread::DestroyRegistry() {}

// ---- logger life cycle --------------------------------------------------------

void LogInit() {}
void LogCloseFile() {}
void LogShutdown() {}

}  // namespace velmo
