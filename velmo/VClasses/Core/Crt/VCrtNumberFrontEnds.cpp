// snprintf, strtod and its variants, atoi: the C-library front ends over the
// printf engine and the number parser.
#include "VFormat.h"
#include "VNumberParse.h"
#include "VRuntime.h"

namespace velmo {

namespace {

inline bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

int snprintf(char* buffer, int size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = FormatV(buffer, size, format, ap);
  va_end(ap);
  return r;
}

double StrToDoubleEx(const char* s, char** end, bool asFloat) {
  if (!s) {
    if (end) *end = nullptr;
    return 0.0;
  }
  const char* p = s;
  while (IsSpace(*p)) p++;
  const char* signPos = p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* q = p;
  if (*q == 0 || IsSpace(*q)) {
    if (end) *end = const_cast<char*>(s);
    return 0.0;
  }
  char* parsedEnd = nullptr;
  double value = asFloat ? double(ParseFloat(signPos, &parsedEnd)) : ParseDouble(signPos, &parsedEnd);
  const char* e = parsedEnd;
  if (!e || e == signPos) {
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
      if (end) *end = const_cast<char*>(q + 1);
      return negative ? -0.0 : 0.0;
    }
    if (end) *end = const_cast<char*>(s);
    return 0.0;
  }
  while (e > signPos && IsSpace(e[-1])) e--;
  if (e - q == 3 && Lower(q[0]) == 'i' && Lower(q[1]) == 'n' && Lower(q[2]) == 'f') {
    static constexpr char kRest[] = "inity";
    int i = 0;
    while (i < 5 && Lower(e[i]) == kRest[i]) i++;
    if (i == 5) e += 5;
  } else if (e - q == 3 && Lower(q[0]) == 'n' && Lower(q[1]) == 'a' && Lower(q[2]) == 'n' &&
             *e == '(') {
    const char* r = e + 1;
    while (IsWordChar(*r)) r++;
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
  char stackCopy[256];
  char* copy = stackCopy;
  if (n >= sizeof stackCopy) {
    copy = static_cast<char*>(velmo::malloc(n + 1));
    if (!copy) {
      if (end) *end = const_cast<char*>(s);
      return 0.0;
    }
  }
  velmo::memcpy(copy, s, n);
  copy[n] = 0;
  char* copyEnd = nullptr;
  double v = StrToDoubleEx(copy, &copyEnd, false);
  if (end) *end = const_cast<char*>(s + (copyEnd ? copyEnd - copy : 0));
  if (copy != stackCopy) velmo::free(copy);
  return v;
}

int atoi(const char* s) { return ParseInt32(s, nullptr); }

}  // namespace velmo
