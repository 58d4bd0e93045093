// The printf engine: a parse phase that measures the output of a format and
// its arguments into a context, and a copy phase into a caller's buffer.
// (Declared as far as snprintf needs it; the formatting unit owns the layout.)
#pragma once
#include <stdarg.h>
#include <stdint.h>

namespace velmo {

struct FormatSegment {
  int kind;
  const char* text;
  int length;
  uint32_t flags;
  int width;
  int precision;
  uint64_t value;
  FormatSegment* next;
};

struct FormatContext {
  int kindTag;
  FormatSegment* tail;
  int total;              // length of the whole output, at most 0x7FFFFFFE
  uint32_t ownership;     // bit 30: caller's storage; bit 31: heap context
  int inlineUsed;
  int arenaUsed;
  FormatSegment inlineSegments[16];
  char arena[512];
  FormatSegment* head;
};

// Initialises ctx in place and runs the parse phase; null when ctx or fmt is
// null or the run fails (the context is then already freed).
FormatContext* FormatContextInit(FormatContext* ctx, const char* fmt, va_list args);
// Copies the whole output (len >= total); no terminator.
bool FormatCopy(FormatContext* ctx, char* buf, uint32_t len);
// Copies the first n bytes of the output; buf may be null when n is 0.
bool FormatCopyTruncated(FormatContext* ctx, char* buf, uint32_t n);
// Frees what the context owns (and the context unless it is caller storage).
void FormatFree(FormatContext* ctx);

}  // namespace velmo
