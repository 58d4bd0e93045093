// Set-Cookie values and cookie dates. The input is split at newlines: the
// first line is a date for ParseCookieDate, every later line a Set-Cookie
// value stored from one of four origins (plain, TLS, localhost, an IPv4
// host) at a clock that moves forward; a Cookie header is built after each.
// Checks: no crash, at most 400 cookies, a parsed date within the years
// 1601 to 9999, no header line breaks.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "VCookieJar.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  size_t nl = text.find('\n');
  std::string date = text.substr(0, nl);
  int64_t t = 0;
  if (ParseCookieDate(date.c_str(), int(date.size()), &t)) {
    if (t < -11644473600LL || t > 253402300799LL) abort();
  }
  if (nl == std::string::npos) return 0;
  pos = nl + 1;
  VCookieJar jar;
  static const char* const kHosts[] = {"www.example.com", "example.com", "localhost", "10.0.0.1"};
  int64_t now = 1700000000;
  int k = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    const char* host = kHosts[k & 3];
    (void)jar.SetCookie(line.c_str(), host, k & 4 ? "/a/b?c" : "/", (k & 8) != 0, now);
    if (jar.count < 0 || jar.count > VCookieJar::kMaxCookies) abort();
    VString header;
    jar.CookieHeader(header, kHosts[(k + 1) & 3], "/a/b/c", (k & 16) != 0, now);
    for (int i = 0; i < header.Length(); ++i)
      if (header.Data()[i] == '\r' || header.Data()[i] == '\n') abort();
    now += 7;
    ++k;
    pos = end + 1;
  }
  return 0;
}
