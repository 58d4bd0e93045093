// VCookieJar: the HTTP client's in-memory cookie store (RFC 6265: dates
// 5.1.1, domain matching 5.1.3, paths 5.1.4, storage 5.3, the Cookie header
// 5.4), with the "__Secure-" and "__Host-" name prefixes and the rule that
// an insecure origin cannot overwrite or shadow a secure cookie. At most 400
// cookies; the oldest is replaced when full. Nothing is saved to disk.
#pragma once
#include <stdint.h>

#include "VString.h"

namespace velmo {

struct VCookie {
  VString name;
  VString value;
  VString domain;
  VString path;
  int64_t expiry = 0;    // Unix seconds; 0 for a session cookie
  int64_t creation = 0;  // sequence number
  bool hostOnly = false;
  bool secure = false;
  bool httpOnly = false;
};

class VCookieJar {
 public:
  static constexpr int kMaxCookies = 400;

  VCookieJar() = default;
  ~VCookieJar();
  VCookieJar(const VCookieJar&) = delete;
  VCookieJar& operator=(const VCookieJar&) = delete;

  // True when a cookie was stored or an existing one deleted.
  [[nodiscard]] bool SetCookie(const char* setCookieValue, const char* requestHost, const char* requestTarget, bool secureRequest,
                 int64_t now);
  // The Cookie header value for a request; empty when nothing applies.
  void CookieHeader(VString& out, const char* requestHost, const char* requestTarget, bool secureRequest,
                    int64_t now);

  int AllocateSlot();
  void SweepExpired(int64_t now);
  void RemoveAt(int index);
  int Find(const VString& name, const VString& domain, const VString& path) const;

  VCookie* items = nullptr;  // room for kMaxCookies, allocated at the first store
  int count = 0;
  int64_t nextCreation = 0;
};

// RFC 6265 section 5.1.1. Years 70-99 are 19xx, 0-69 20xx; before 1601 fails.
[[nodiscard]] bool ParseCookieDate(const char* text, int length, int64_t* unixSeconds);
bool CookieDomainMatch(const VString& host, const VString& domain);
bool CookiePathMatch(const VString& requestPath, const VString& cookiePath);
// The path part of a request target ("/" when empty or missing).
VString CookieRequestPath(const char* target);
// Secure requests and the loopback names count as secure contexts.
bool IsSecureCookieContext(bool secureRequest, const VString& host);
bool IsValidCookiePair(const VString& name, const VString& value);
// The Domain attributes refused as public suffixes.
bool IsCookiePublicSuffix(const VString& domain);
extern const char* const kCookiePublicSuffixes[24];

}  // namespace velmo
