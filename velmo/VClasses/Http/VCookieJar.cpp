// The cookie jar: Set-Cookie parsing, the storage rules and the Cookie header.
#include "VCookieJar.h"

#include <new>
#include <string.h>

namespace velmo {

// Country second-level suffixes that sites commonly sit under, and two
// hosting platforms of the Public Suffix List's private section whose
// customers' sites must not share cookies.
const char* const kCookiePublicSuffixes[24] = {
    "co.uk",  "org.uk", "ac.uk",  "gov.uk", "com.cn", "net.cn", "org.cn", "gov.cn",
    "com.au", "net.au", "org.au", "co.jp",  "ne.jp",  "or.jp",  "go.jp",  "com.br",
    "com.hk", "com.tw", "co.kr",  "com.sg", "co.in",  "co.nz",  "github.io", "herokuapp.com",
};

namespace {

const char* const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

VString Trimmed(const char* p, int n) {
  while (n > 0 && IsSpace(*p)) {
    ++p;
    --n;
  }
  while (n > 0 && IsSpace(p[n - 1])) --n;
  return VString(p, n);
}

VString Lowered(const VString& s) {
  VString out(s);
  out.MakeLower();
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// 1 or 2 digits then end or a non-digit; returns digits used (0 none).
int ReadDigits(const char* p, int n, int minDigits, int maxDigits, int* value) {
  int i = 0;
  int v = 0;
  while (i < n && IsDigit(p[i])) {
    if (i >= maxDigits) return 0;
    v = v * 10 + (p[i] - '0');
    ++i;
  }
  if (i < minDigits) return 0;
  *value = v;
  return i;
}

bool ParseTimeToken(const char* p, int n, int* h, int* m, int* s) {
  int used = ReadDigits(p, n, 1, 2, h);
  if (!used || used >= n || p[used] != ':') return false;
  p += used + 1;
  n -= used + 1;
  used = ReadDigits(p, n, 1, 2, m);
  if (!used || used >= n || p[used] != ':') return false;
  p += used + 1;
  n -= used + 1;
  used = ReadDigits(p, n, 1, 2, s);
  return used != 0;  // anything may follow the seconds
}

int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsIpv4Text(const VString& host) {
  int dots = 0;
  for (int i = 0; i < host.Length(); ++i) {
    char c = host.Data()[i];
    if (c == '.')
      ++dots;
    else if (!IsDigit(c))
      return false;
  }
  return dots == 3;
}

}  // namespace

bool ParseCookieDate(const char* text, int length, int64_t* unixSeconds) {
  if (!text || length < 0) return false;
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  int i = 0;
  while (i < length) {
    while (i < length && IsDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    int start = i;
    while (i < length && !IsDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    int n = i - start;
    if (n == 0) continue;
    const char* t = text + start;
    int v = 0;
    int used = 0;
    if (!haveTime && ParseTimeToken(t, n, &hour, &minute, &second)) {
      haveTime = true;
    } else if (!haveDay && (used = ReadDigits(t, n, 1, 2, &v)) != 0) {
      haveDay = true;
      day = v;
    } else if (!haveMonth && n >= 3 && [&] {
                 for (int k = 0; k < 12; ++k) {
                   bool eq = true;
                   for (int c = 0; c < 3; ++c) {
                     char ch = t[c];
                     if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
                     if (ch != kMonths[k][c]) eq = false;
                   }
                   if (eq) {
                     month = k + 1;
                     return true;
                   }
                 }
                 return false;
               }()) {
      haveMonth = true;
    } else if (!haveYear && (used = ReadDigits(t, n, 2, 4, &v)) != 0) {
      haveYear = true;
      year = v;
    }
  }
  if (!haveTime || !haveDay || !haveMonth || !haveYear) return false;
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (year < 1601 || hour > 23 || minute > 59 || second > 59) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int maxDay = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > maxDay) return false;
  if (unixSeconds) *unixSeconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

bool CookieDomainMatch(const VString& host, const VString& domain) {
  if (host == domain) return true;
  int h = host.Length();
  int d = domain.Length();
  if (d == 0 || d >= h) return false;
  if (memcmp(host.Data() + (h - d), domain.Data(), size_t(d)) != 0) return false;
  if (host.Data()[h - d - 1] != '.') return false;
  if (host.IndexOf(':') >= 0 || IsIpv4Text(host)) return false;
  return true;
}

bool CookiePathMatch(const VString& requestPath, const VString& cookiePath) {
  int c = cookiePath.Length();
  int r = requestPath.Length();
  if (c == 0 || c > r) return false;
  if (memcmp(requestPath.Data(), cookiePath.Data(), size_t(c)) != 0) return false;
  if (c == r) return true;
  if (cookiePath.Data()[c - 1] == '/') return true;
  return requestPath.Data()[c] == '/';
}

VString CookieRequestPath(const char* target) {
  if (!target) return VString("/");
  int n = 0;
  while (target[n] && target[n] != '?' && target[n] != '#') ++n;
  if (n == 0) return VString("/");
  return VString(target, n);
}

bool IsSecureCookieContext(bool secureRequest, const VString& host) {
  if (secureRequest) return true;
  VString h = Lowered(host);
  return h == VString("localhost") || h == VString("127.0.0.1") || h == VString("::1") || h == VString("[::1]");
}

bool IsValidCookiePair(const VString& name, const VString& value) {
  for (int i = 0; i < name.Length(); ++i) {
    unsigned char c = static_cast<unsigned char>(name.Data()[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F || c == ';' || c == '=') return false;
  }
  for (int i = 0; i < value.Length(); ++i) {
    unsigned char c = static_cast<unsigned char>(value.Data()[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F || c == ';') return false;
  }
  return true;
}

bool IsCookiePublicSuffix(const VString& domain) {
  for (const char* s : kCookiePublicSuffixes)
    if (domain.Compare(s) == 0) return true;
  return false;
}

// ---- The jar ----

VCookieJar::~VCookieJar() { delete[] items; }

int VCookieJar::AllocateSlot() {
  if (!items) {
    items = new (std::nothrow) VCookie[kMaxCookies];
    if (!items) return -1;
  }
  int index;
  if (count < kMaxCookies) {
    index = count++;
  } else {
    index = 0;
    for (int i = 1; i < count; ++i)
      if (items[i].creation < items[index].creation) index = i;
  }
  items[index] = VCookie();
  return index;
}

void VCookieJar::RemoveAt(int index) {
  if (index < 0 || index >= count) return;
  for (int i = index; i + 1 < count; ++i) {
    items[i].name.Swap(items[i + 1].name);
    items[i].value.Swap(items[i + 1].value);
    items[i].domain.Swap(items[i + 1].domain);
    items[i].path.Swap(items[i + 1].path);
    items[i].expiry = items[i + 1].expiry;
    items[i].creation = items[i + 1].creation;
    items[i].hostOnly = items[i + 1].hostOnly;
    items[i].secure = items[i + 1].secure;
    items[i].httpOnly = items[i + 1].httpOnly;
  }
  --count;
  items[count] = VCookie();
}

void VCookieJar::SweepExpired(int64_t now) {
  for (int i = count - 1; i >= 0; --i)
    if (items[i].expiry != 0 && now >= items[i].expiry) RemoveAt(i);
}

int VCookieJar::Find(const VString& name, const VString& domain, const VString& path) const {
  for (int i = 0; i < count; ++i)
    if (items[i].name == name && items[i].domain == domain && items[i].path == path) return i;
  return -1;
}

bool VCookieJar::SetCookie(const char* text, const char* requestHost, const char* requestTarget, bool secureRequest,
                           int64_t now) {
  if (!text || !requestHost || !*requestHost) return false;
  // 1. The name-value pair.
  int len = int(strlen(text));
  int semi = 0;
  while (semi < len && text[semi] != ';') ++semi;
  int eq = 0;
  while (eq < semi && text[eq] != '=') ++eq;
  if (eq >= semi) return false;
  VString name = Trimmed(text, eq);
  VString value = Trimmed(text + eq + 1, semi - eq - 1);
  if (name.IsEmpty() || !IsValidCookiePair(name, value)) return false;

  // 2. Attributes.
  bool haveMaxAge = false, haveExpires = false, haveDomain = false, secure = false, httpOnly = false;
  int64_t maxAge = 0, expires = 0;
  VString domain, path;
  int pos = semi;
  while (pos < len) {
    int start = pos + 1;
    int end = start;
    while (end < len && text[end] != ';') ++end;
    int aeq = start;
    while (aeq < end && text[aeq] != '=') ++aeq;
    VString aname = Trimmed(text + start, aeq - start);
    aname.MakeLower();
    VString avalue = aeq < end ? Trimmed(text + aeq + 1, end - aeq - 1) : VString();
    if (aname == VString("expires")) {
      int64_t t = 0;
      if (ParseCookieDate(avalue.Data(), avalue.Length(), &t)) {
        haveExpires = true;
        expires = t;
      }
    } else if (aname == VString("max-age")) {
      const char* p = avalue.Data();
      int n = avalue.Length();
      bool negative = n > 0 && p[0] == '-';
      int k = negative ? 1 : 0;
      bool ok = k < n;
      int64_t v = 0;
      for (; ok && k < n; ++k) {
        if (!IsDigit(p[k])) ok = false;
        else if (v < 100000000000LL) v = v * 10 + (p[k] - '0');
      }
      if (ok) {
        haveMaxAge = true;
        maxAge = negative ? -v : v;
      }
    } else if (aname == VString("domain")) {
      VString d = avalue;
      if (d.Length() > 0 && d.Data()[0] == '.') d = d.Mid(1, d.Length() - 1);
      d.MakeLower();
      if (!d.IsEmpty()) {
        haveDomain = true;
        domain = d;
      }
    } else if (aname == VString("path")) {
      if (avalue.Length() > 0 && avalue.Data()[0] == '/') path = avalue;
    } else if (aname == VString("secure")) {
      secure = true;
    } else if (aname == VString("httponly")) {
      httpOnly = true;
    }
    pos = end;
  }

  // 3. Expiry.
  bool remove = false;
  int64_t expiry = 0;
  if (haveMaxAge) {
    if (maxAge > 0)
      expiry = now > INT64_MAX - maxAge ? INT64_MAX : now + maxAge;
    else
      remove = true;
  } else if (haveExpires) {
    if (expires > now)
      expiry = expires;
    else
      remove = true;
  }

  // 4. Domain.
  VString host(requestHost);
  host.MakeLower();
  if (!haveDomain) {
    domain = host;
  } else {
    int n = domain.Length();
    const char* d = domain.Data();
    if (d[0] == '.' || d[n - 1] == '.') return false;
    bool innerDot = false;
    for (int k = 1; k + 1 < n; ++k)
      if (d[k] == '.') innerDot = true;
    if (!innerDot || IsCookiePublicSuffix(domain) || !CookieDomainMatch(host, domain)) return false;
  }

  // 5. Path.
  if (path.IsEmpty()) {
    VString rp = CookieRequestPath(requestTarget);
    int last = rp.LastIndexOf('/');
    if (rp.Length() > 0 && rp.Data()[0] == '/' && last > 0)
      path = rp.Left(last);
    else
      path = VString("/");
  }

  // 6. Secure context and prefixes.
  bool secureContext = IsSecureCookieContext(secureRequest, host);
  if (secure && !secureContext) return false;
  if (name.Length() >= 9 && Lowered(name.Left(9)) == VString("__secure-") && (!secure || !secureContext))
    return false;
  if (name.Length() >= 7 && Lowered(name.Left(7)) == VString("__host-") &&
      (!secure || !secureContext || haveDomain || path != VString("/")))
    return false;

  // 7. An insecure origin does not shadow a live secure cookie.
  if (!secureContext) {
    for (int i = 0; i < count; ++i) {
      const VCookie& c = items[i];
      if (!c.secure || c.name != name || (c.expiry != 0 && now >= c.expiry)) continue;
      if ((CookieDomainMatch(c.domain, domain) || CookieDomainMatch(domain, c.domain)) && CookiePathMatch(path, c.path))
        return false;
    }
  }

  // 8-10. Replace, delete or store.
  SweepExpired(now);
  int match = Find(name, domain, path);
  if (remove) {
    if (match < 0) return false;
    RemoveAt(match);
    return true;
  }
  int index = match;
  int64_t creation = 0;
  if (index >= 0) {
    creation = items[index].creation;
  } else {
    index = AllocateSlot();
    if (index < 0) return false;
    creation = ++nextCreation;
  }
  VCookie& c = items[index];
  c.name = name;
  c.value = value;
  c.domain = domain;
  c.path = path;
  c.expiry = expiry;
  c.creation = creation;
  c.hostOnly = !haveDomain;
  c.secure = secure;
  c.httpOnly = httpOnly;
  return true;
}

void VCookieJar::CookieHeader(VString& out, const char* requestHost, const char* requestTarget, bool secureRequest,
                              int64_t now) {
  out.Clear();
  if (!count || !requestHost) return;
  SweepExpired(now);
  VString host(requestHost);
  host.MakeLower();
  VString path = CookieRequestPath(requestTarget);
  bool secureContext = IsSecureCookieContext(secureRequest, host);
  int picked[kMaxCookies];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const VCookie& c = items[i];
    bool domainOk = c.hostOnly ? c.domain == host : CookieDomainMatch(host, c.domain);
    if (!domainOk || !CookiePathMatch(path, c.path) || (c.secure && !secureContext)) continue;
    // Insertion in order: longer paths first, then earlier creation (RFC 6265 section 5.4).
    int k = n++;
    while (k > 0) {
      const VCookie& p = items[picked[k - 1]];
      bool before = c.path.Length() > p.path.Length() ||
                    (c.path.Length() == p.path.Length() && c.creation < p.creation);
      if (!before) break;
      picked[k] = picked[k - 1];
      --k;
    }
    picked[k] = i;
  }
  for (int k = 0; k < n; ++k) {
    if (k) out.Append("; ");
    out.Append(items[picked[k]].name);
    out.Append('=');
    out.Append(items[picked[k]].value);
  }
}

}  // namespace velmo
