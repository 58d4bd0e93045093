// The client's cookie and Alt-Svc hooks: what the request paths call to add
// a Cookie header, store Set-Cookie lines, and record and use Alt-Svc
// alternatives. All of it is off until cookiesEnabled / altSvcEnabled.
#include <new>
#include <string.h>

#include "VHttp2Driver.h"
#include "VHttpClient.h"
#include "VOsLayer.h"

namespace velmo {

bool VHttpClient::BuildCookieHeader(const char* host, const char* target, bool secure, VString& value) {
  value.Clear();
  if (!cookiesEnabled || !host) return false;
  cookieJar.CookieHeader(value, host, target, secure, VTime::Now());
  return !value.IsEmpty();
}

void VHttpClient::StoreCookies(const VHttpResponse& response, const char* host, const char* target, bool secure) {
  if (!cookiesEnabled || !host) return;
  const char* p = response.rawHeaders.Data();
  int n = response.rawHeaders.Length();
  int64_t now = VTime::Now();
  int i = 0;
  while (i < n) {
    int end = i;
    while (end < n && !(p[end] == '\r' && end + 1 < n && p[end + 1] == '\n')) ++end;
    if (end - i > 11 && StartsWithNoCase(p + i, end - i, "set-cookie:")) {
      int v = i + 11;
      while (v < end && (p[v] == ' ' || p[v] == '\t')) ++v;
      VString value(p + v, end - v);
      (void)cookieJar.SetCookie(value.Data(), host, target, secure, now);  // a refused cookie is dropped (RFC 6265 §5.3)
    }
    i = end + 2;
  }
}

VAltSvcCache* VHttpClient::GetAltSvcCache() {
  if (!altSvcCache) altSvcCache = new (std::nothrow) VAltSvcCache;
  return altSvcCache;
}

void VHttpClient::RecordAltSvc(const char* value, const char* host, uint16_t port) {
  if (!altSvcEnabled || !host || !value || !*value) return;
  VAltSvcCache* cache = GetAltSvcCache();
  if (cache) cache->Update(host, port, value, uint64_t(VTime::Now()));
}

bool VHttpClient::FindAltSvcH2(const char* host, uint16_t port, VString& altHost, uint16_t& altPort) {
  if (!altSvcEnabled || !host || !altSvcCache || http2Mode == 0) return false;
  VString protocol, h;
  uint16_t p = 0;
  if (!altSvcCache->Lookup(host, port, "h2", &protocol, &h, &p, uint64_t(VTime::Now()))) return false;
  if (protocol.Compare("h2") != 0 || h.IsEmpty() || p == 0) return false;
  if (p == port && h.Compare(host) == 0) return false;  // the origin itself is no alternative
  altHost = h;
  altPort = p;
  return true;
}

void VHttpClient::DestroyHttp2AndStores() {
  delete altSvcCache;
  altSvcCache = nullptr;
  delete h2Queue;
  h2Queue = nullptr;
}

}  // namespace velmo
