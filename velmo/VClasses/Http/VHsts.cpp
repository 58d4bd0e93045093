// The HSTS store, the preload table and the URL upgrade (RFC 6797 sections
// 8.1 to 8.3).
#include "VHsts.h"

#include <string.h>

#include "VHostName.h"
#include "VNet.h"

namespace velmo {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The lowered copy of a host that may enter the store, or false: empty
// hosts, hosts with a port or brackets, and IP literals (section 8.1.1).
bool StoreHost(const char* host, VString& lowered) {
  if (!host || !*host) return false;
  lowered = host;
  lowered.MakeLower();
  const char* p = lowered.Data();
  if (strchr(p, ':') || strchr(p, '[') || strchr(p, ']')) return false;
  if (IsIpv4Literal(p) || IsIpv6Literal(p)) return false;
  return true;
}

// host ends in "." followed by domain, with at least one character before
// the dot (section 8.2: superdomain match).
bool IsSubdomainOf(const char* host, int hostLength, const char* domain, int domainLength) {
  if (hostLength < domainLength + 2) return false;
  if (host[hostLength - domainLength - 1] != '.') return false;
  return memcmp(host + hostLength - domainLength, domain, size_t(domainLength)) == 0;
}

}  // namespace

void VHstsStore::Add(const char* host, int64_t maxAge, bool includeSubDomains, uint64_t now) {
  VString lowered;
  if (!StoreHost(host, lowered)) return;
  int found = -1;
  for (int i = 0; i < count; ++i) {
    if (entries[i].host.Compare(lowered.Data()) == 0) {
      found = i;
      break;
    }
  }
  if (maxAge <= 0) {
    // Section 8.1: max-age=0 makes the host no longer a Known HSTS Host.
    if (found >= 0) RemoveAt(found);
    return;
  }
  // Times are signed 64-bit seconds elsewhere: a sum past 2^63-1 means
  // "never" (all ones), as does any true overflow.
  uint64_t add = uint64_t(maxAge);
  const uint64_t kSignedMax = uint64_t(INT64_MAX);
  uint64_t expiry = (now > kSignedMax || add > kSignedMax - now) ? ~uint64_t(0) : now + add;
  if (found >= 0) {
    entries[found].expiry = expiry;
    entries[found].includeSubDomains = includeSubDomains;
    return;
  }
  if (count >= kCapacity) {
    int soonest = 0;
    for (int i = 1; i < count; ++i) {
      if (entries[i].expiry < entries[soonest].expiry) soonest = i;
    }
    RemoveAt(soonest);
  }
  VHstsEntry& e = entries[count++];
  e.host = lowered;
  e.expiry = expiry;
  e.includeSubDomains = includeSubDomains;
}

bool VHstsStore::IsKnown(const char* host, uint64_t now) const {
  VString lowered;
  if (!StoreHost(host, lowered)) return false;
  const char* h = lowered.Data();
  int n = lowered.Length();
  for (int i = 0; i < count; ++i) {
    const VHstsEntry& e = entries[i];
    if (e.expiry <= now) continue;
    if (e.host.Compare(h) == 0) return true;
    if (e.includeSubDomains && IsSubdomainOf(h, n, e.host.Data(), e.host.Length())) return true;
  }
  return false;
}

void VHstsStore::RemoveAt(int index) {
  if (index < 0 || index >= count) return;
  int last = count - 1;
  if (index != last) {
    entries[index].host = entries[last].host;
    entries[index].expiry = entries[last].expiry;
    entries[index].includeSubDomains = entries[last].includeSubDomains;
  }
  entries[last].host = VString();
  entries[last].expiry = 0;
  entries[last].includeSubDomains = false;
  count = last;
}

bool IsHstsPreloaded(const char* host) {
  if (!host || !*host) return false;
  int n = int(strlen(host));
  for (const VHstsPreloadRow& row : kHstsPreload) {
    int m = int(strlen(row.host));
    bool sub = (row.flags & 1) != 0;
    int offset;
    if (n == m) {
      offset = 0;
    } else if (sub && n >= m + 2 && host[n - m - 1] == '.') {
      offset = n - m;
    } else {
      continue;
    }
    bool equal = true;
    for (int i = 0; i < m && equal; ++i) equal = LowerAscii(host[offset + i]) == row.host[i];
    if (equal) return true;
  }
  return false;
}

VString UpgradeToHttps(const char* url) {
  if (!url) return VString();
  const char* p = url;
  static const char kHttp[] = "http://";
  bool scheme = true;
  for (int i = 0; i < 7 && scheme; ++i) scheme = p[i] && LowerAscii(p[i]) == kHttp[i];
  if (scheme) p += 7;
  int authority = 0;
  while (p[authority] && p[authority] != '/' && p[authority] != '?' && p[authority] != '#') ++authority;
  int keep = authority;
  // Port 80 is the http default; on https it would name the wrong port.
  if (authority > 3 && memcmp(p + authority - 3, ":80", 3) == 0) keep -= 3;
  VString out("https://");
  out.Append(VString(p, keep));
  out.Append(p + authority);
  return out;
}

}  // namespace velmo
