// Splitting a command line into arguments and quoting one argument, both by
// the rules of the Windows command line (argv[0] follows the simpler rules of
// the program name).
#include "VRuntime.h"

namespace velmo {

namespace {

struct Emitter {
  char* out;  // null while only counting
  int64_t bytes;
  void Put(char c) {
    if (out) *out++ = c;
    bytes++;
  }
  void Repeat(char c, int64_t n) {
    for (int64_t i = 0; i < n; i++) Put(c);
  }
};

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int CommandLineToArgvUtf8(const char* text, char** argv, char* strings, int64_t* outBytes) {
  bool write = argv && strings;
  const char* p = text ? text : "";
  Emitter e = {write ? strings : nullptr, 0};

  // The program name: taken literally up to a blank outside quotes; quotes
  // only toggle, backslashes are ordinary.
  if (write) argv[0] = e.out;
  bool inQuotes = false;
  for (; *p && (inQuotes || !IsBlank(*p)); p++) {
    if (*p == '"') inQuotes = !inQuotes;
    else e.Put(*p);
  }
  e.Put('\0');
  int argc = 1;

  for (;;) {
    while (IsBlank(*p)) p++;
    if (!*p) break;
    if (write) argv[argc] = e.out;
    argc++;
    inQuotes = false;
    while (*p && (inQuotes || !IsBlank(*p))) {
      if (*p != '\\' && *p != '"') {
        e.Put(*p++);
        continue;
      }
      int64_t n = 0;
      while (p[n] == '\\') n++;
      const char* q = p + n;
      if (*q != '"') {
        e.Repeat('\\', n);  // backslashes not before a quote are literal
        p = q;
        continue;
      }
      e.Repeat('\\', n / 2);
      if (n % 2 == 1) {
        e.Put('"');  // escaped quote
        p = q + 1;
      } else if (inQuotes && q[1] == '"') {
        e.Put('"');  // "" inside quotes: a literal quote, still in quotes
        p = q + 2;
      } else {
        inQuotes = !inQuotes;
        p = q + 1;
      }
    }
    e.Put('\0');
  }
  if (write) argv[argc] = nullptr;
  if (outBytes) *outBytes = e.bytes;
  return argc;
}

size_t QuoteArgumentBytes(const char* arg, size_t length, char* out) {
  bool plain = length > 0;
  for (size_t i = 0; i < length && plain; i++) {
    char c = arg[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '"') plain = false;
  }
  if (plain) {
    if (out) velmo::memcpy(out, arg, length);
    return length;
  }
  size_t n = 0;
  auto put = [&](char c) {
    if (out) out[n] = c;
    n++;
  };
  put('"');
  size_t backslashes = 0;
  for (size_t i = 0; i < length; i++) {
    char c = arg[i];
    if (c == '\\') {
      backslashes++;
      continue;
    }
    if (c == '"') {
      for (size_t k = 0; k < backslashes * 2 + 1; k++) put('\\');
    } else {
      for (size_t k = 0; k < backslashes; k++) put('\\');
    }
    backslashes = 0;
    put(c);
  }
  for (size_t k = 0; k < backslashes * 2; k++) put('\\');
  put('"');
  return n;
}

}  // namespace velmo