// Interim forwarding implementation; replaced by the runtime's own allocators
// and byte-string functions.
#include "VRuntime.h"
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace velmo {

void* malloc(size_t size) { return ::malloc(size ? size : 1); }
void* calloc(int64_t count, size_t size) {
  if (count <= 0 || size == 0) return nullptr;
  return ::calloc((size_t)count, size);
}
void* realloc(void* p, size_t size) {
  if (!size) { ::free(p); return nullptr; }
  return ::realloc(p, size);
}
void free(void* p) { ::free(p); }
void* memcpy(void* d, const void* s, size_t n) { return ::memcpy(d, s, n); }
void* CopyBytes(void* d, const void* s, size_t n) { return ::memcpy(d, s, n); }
void* memmove(void* d, const void* s, size_t n) { return ::memmove(d, s, n); }
void* memset(void* d, int b, size_t n) { return ::memset(d, b, n); }
void* FillBytes(void* d, int b, size_t n) { return ::memset(d, b, n); }
int memcmp(const void* a, const void* b, size_t n) {
  int r = ::memcmp(a, b, n);
  return r < 0 ? -1 : r > 0;
}
const void* memchr(const void* p, int b, size_t n) { return p ? ::memchr(p, b, n) : nullptr; }
size_t strlen(const char* s) { return s ? ::strlen(s) : 0; }
size_t strnlen(const char* s, size_t m) { return s ? ::strnlen(s, m) : 0; }
int strcmp(const char* a, const char* b) { int r = ::strcmp(a, b); return r < 0 ? -1 : r > 0; }
int strncmp(const char* a, const char* b, size_t n) { int r = ::strncmp(a, b, n); return r < 0 ? -1 : r > 0; }
int strcasecmp(const char* a, const char* b) {
  for (;; a++, b++) {
    int x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y || !x) return x - y;
  }
}
const char* strchr(const char* s, int c) { return s ? ::strchr(s, c) : nullptr; }
const char* strrchr(const char* s, int c) { return s ? ::strrchr(s, c) : nullptr; }
const char* strpbrk(const char* s, const char* set) { return ::strpbrk(s, set); }
char* strncpy(char* d, const char* s, size_t n) { return ::strncpy(d, s, n); }
const char* strstr(const char* h, const char* n) { return h && n ? ::strstr(h, n) : nullptr; }
const void* MemSearch(const void* h, size_t n, const void* nd, size_t m) {
  if (!h || !nd || n < m) return nullptr;
  const unsigned char* p = (const unsigned char*)h;
  for (size_t i = 0; i + m <= n; i++)
    if (::memcmp(p + i, nd, m) == 0) return p + i;
  return nullptr;
}
int wcscmp(const VWChar* a, const VWChar* b) {
  for (;; a++, b++) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}
size_t wcslen(const VWChar* s) { size_t n = 0; if (s) while (s[n]) n++; return n; }
uint32_t ByteSwap32(uint32_t x) { return __builtin_bswap32(x); }
int abs(int x) { return x < 0 ? -x : x; }
void StrToLowerAscii(char* s) {
  for (; s && *s; s++)
    if (*s >= 'A' && *s <= 'Z') *s += 32;
}
char* FormatUInt64Backward(char* end, uint64_t v, int* len) {
  char* p = end;
  do { *--p = char('0' + v % 10); v /= 10; } while (v);
  if (len) *len = int(end - p);
  return p;
}

}  // namespace velmo
