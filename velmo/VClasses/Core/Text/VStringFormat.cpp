// VString::Format over the two-phase format engine.
#include "VFormat.h"
#include "VRuntime.h"
#include "VString.h"

namespace velmo {

int VString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatV(format, args);
  va_end(args);
  return n;
}

int VString::FormatV(const char* format, va_list args) {
  FormatContext* ctx = FormatParse(format, args);
  if (!ctx) return -1;
  const int len = ctx->total;
  // Pin the current block: literal segments may point into it (the format
  // may be this string's own text), so it must outlive the copy.
  char* old = m_chars;
  VStringHeader* oh = HeaderOf(old);
  bool pinned = false, wasUnshareable = false;
  if (old != EmptyChars()) {
    if (__atomic_load_n(&oh->refCount, __ATOMIC_ACQUIRE) > 0) {
      __atomic_fetch_add(&oh->refCount, 1, __ATOMIC_RELAXED);
    } else {
      oh->refCount = 2;
      wasUnshareable = true;
    }
    pinned = true;
  }
  char* buf = GetBuffer(len);
  if (!buf) {
    if (pinned) {
      if (wasUnshareable) {
        oh->refCount = -1;
      } else {
        __atomic_fetch_sub(&oh->refCount, 1, __ATOMIC_ACQ_REL);
      }
    }
    FormatFree(ctx);
    return -1;
  }
  if (buf == EmptyChars()) {  // null string and empty output: stays null
    FormatFree(ctx);
    return 0;
  }
  FormatCopy(ctx, buf, uint32_t(len));
  buf[len] = 0;
  if (pinned) {
    // The pin is the last reference unless another handle still shares it.
    if (__atomic_fetch_sub(&oh->refCount, 1, __ATOMIC_ACQ_REL) <= 1) free(oh);
  }
  FormatFree(ctx);
  VStringHeader* h = HeaderOf(buf);
  h->length = len;
  if (wasUnshareable) h->refCount = -1;
  return len;
}

}  // namespace velmo
