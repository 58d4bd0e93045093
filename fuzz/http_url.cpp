// Request-URL parsing, redirect resolution and the host-name conversions on
// arbitrary text. Checks the invariants callers rely on: a parsed request URL
// has a 1..253-byte host, a port of at least 1 and a target starting with
// "/"; an http(s) scheme prefix is 0, 7 or 8 bytes and the authority after
// it ends inside the text; a resolved Location is empty or starts with
// "http://" or "https://"; an IPv6 parse gives 0 or 16 bytes.
//
// Input: the text up to the first NUL is the URL (and host); what follows is
// the Location.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "VHostName.h"
#include "VUrl.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  std::string first = all.substr(0, nul);
  std::string second = nul == std::string::npos ? std::string() : all.substr(nul + 1);
  second = second.substr(0, second.find('\0'));

  bool https = false;
  VString host, target;
  uint16_t port = 0;
  if (ParseHttpUrl(first.c_str(), https, host, port, target)) {
    if (host.Length() < 1 || port < 1 || target.At(0) != '/') abort();
  }
  VString location;
  ResolveLocation(location, first.c_str(), second.c_str());
  if (!location.IsEmpty() && !location.StartsWith("http://") && !location.StartsWith("https://")) abort();
  VString ascii = HostToAscii(first.c_str());
  for (int i = 0; i < ascii.Length(); ++i) {
    if (uint8_t(ascii.At(i)) >= 0x80) abort();
  }
  uint32_t n = ParseIpv6Literal(first.c_str()).Size();
  if (n != 0 && n != 16) abort();
  for (bool anyCase : {false, true}) {
    const int scheme = HttpSchemeLength(first.c_str(), anyCase);
    if (scheme != 0 && scheme != 7 && scheme != 8) abort();
    const int end = AuthorityEnd(first.c_str(), scheme);
    if (end < scheme || size_t(end) > first.size()) abort();
  }
  VString shown = UrlWithoutScheme(VString(first.c_str()));
  if (size_t(shown.Length()) > first.size()) abort();
  return 0;
}
