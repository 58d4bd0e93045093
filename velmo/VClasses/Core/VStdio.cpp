// Front ends of formatted output and number parsing: snprintf over the printf
// engine, strtod and its variants over the number parser, atoi.
#include <stdarg.h>
#include "VFormat.h"
#include "VNumberParse.h"
#include "VRuntime.h"

namespace velmo {

int snprintf(char* buffer, int size, const char* format, ...) {
  FormatContext ctx;
  va_list args;
  va_start(args, format);
  FormatContext* run = format ? FormatContextInit(&ctx, format, args) : nullptr;
  va_end(args);
  if (!run) {
    if (buffer && size > 0) buffer[0] = '\0';
    return -1;
  }
  int total = run->total;
  if (!buffer || size <= 0) {
    FormatCopyTruncated(run, nullptr, 0);  // %n targets are still written
  } else if (total < size) {
    FormatCopy(run, buffer, uint32_t(total));
    buffer[total] = '\0';
  } else {
    FormatCopyTruncated(run, buffer, uint32_t(size - 1));
    buffer[size - 1] = '\0';
  }
  FormatFree(run);
  return total;
}

namespace {

inline bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool MatchesFolded(const char* s, const char* word) {
  for (; *word; s++, word++)
    if (Lower(*s) != *word) return false;
  return true;
}

}  // namespace

double StrToDoubleEx(const char* s, char** end, bool asFloat) {
  if (!s) {
    if (end) *end = nullptr;
    return 0.0;
  }
  const char* p = s;
  while (IsSpace(*p)) p++;
  const char* q = p;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (*q == '\0' || IsSpace(*q)) {
    if (end) *end = const_cast<char*>(s);
    return 0.0;
  }
  char* parsedEnd = nullptr;
  double value = asFloat ? double(ParseFloat(p, &parsedEnd)) : ParseDouble(p, &parsedEnd);
  if (!parsedEnd || parsedEnd == p) {
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
      if (end) *end = const_cast<char*>(q + 1);
      return negative ? -0.0 : 0.0;
    }
    if (end) *end = const_cast<char*>(s);
    return 0.0;
  }
  const char* e = parsedEnd;
  while (e > p && IsSpace(e[-1])) e--;
  if (e - q == 3 && MatchesFolded(q, "inf") && MatchesFolded(e, "inity")) {
    e += 5;
  } else if (e - q == 3 && MatchesFolded(q, "nan") && *e == '(') {
    const char* r = e + 1;
    while ((*r >= 'a' && *r <= 'z') || (*r >= 'A' && *r <= 'Z') || (*r >= '0' && *r <= '9') || *r == '_') r++;
    if (*r == ')') e = r + 1;
  }
  if (end) *end = const_cast<char*>(e);
  return value;
}

double strtod(const char* s, char** end) { return StrToDoubleEx(s, end, false); }

double StrToDoubleN(const char* s, int maxChars, char** end) {
  if (!s || maxChars <= 0) {
    if (end) *end = const_cast<char*>(s);
    return 0.0;
  }
  size_t n = velmo::strnlen(s, size_t(maxChars));
  char local[256];
  char* copy = local;
  if (n >= sizeof local) {
    copy = static_cast<char*>(velmo::malloc(n + 1));
    if (!copy) {
      if (end) *end = const_cast<char*>(s);
      return 0.0;
    }
  }
  velmo::memcpy(copy, s, n);
  copy[n] = '\0';
  char* copyEnd = nullptr;
  double value = StrToDoubleEx(copy, &copyEnd, false);
  if (end) *end = const_cast<char*>(s + (copyEnd ? copyEnd - copy : 0));
  if (copy != local) velmo::free(copy);
  return value;
}

int atoi(const char* s) { return s ? ParseInt32(s, nullptr) : 0; }

}  // namespace velmo
