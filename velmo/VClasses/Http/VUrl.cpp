#include "VUrl.h"

#include <string.h>

#include "VByteReader.h"
#include "VHostName.h"

namespace velmo {

namespace {

constexpr int kMaxHostLength = 253;

bool IsPathStart(uint8_t c) { return c == '/' || c == '?' || c == '#'; }

// Reads the decimal port after ':' at the reader's cursor: 1 to 65535 (leading
// zeros allowed), followed by the end or the start of the path.
bool ReadPort(VByteReader& r, uint16_t& port) {
  uint32_t value = 0;
  int digits = 0;
  while (!r.AtEnd() && r.PeekU8() >= '0' && r.PeekU8() <= '9') {
    value = value * 10 + uint32_t(r.U8() - '0');
    if (value > 65535) return false;
    ++digits;
  }
  if (digits == 0 || value == 0) return false;
  if (!r.AtEnd() && !IsPathStart(r.PeekU8())) return false;
  port = uint16_t(value);
  return true;
}

bool ParseRequestUrl(const char* url, bool allowHttps, bool& isHttps, VString& host, uint16_t& port,
                     VString& target) {
  if (!url) return false;
  const size_t length = strlen(url);
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = uint8_t(url[i]);
    if (c < 0x21 || c == 0x7F) return false;
  }
  size_t prefix;
  if (allowHttps && strncmp(url, "https://", 8) == 0) {
    isHttps = true;
    port = 443;
    prefix = 8;
  } else if (strncmp(url, "http://", 7) == 0) {
    isHttps = false;
    port = 80;
    prefix = 7;
  } else {
    return false;
  }
  const char* rest = url + prefix;
  VString parsedHost;
  bool hasPort = false;
  int pathStart = -1;
  if (!ParseAuthority(rest, parsedHost, hasPort, port, pathStart)) return false;
  host = parsedHost;
  target.Clear();
  if (pathStart >= 0) {
    const char* t = rest + pathStart;
    const char* hash = strchr(t, '#');
    int n = hash ? int(hash - t) : int(strlen(t));
    if (n > 0 && t[0] == '?') target.Append('/');
    target.Append(t, n);
  }
  if (target.IsEmpty()) target = "/";
  return true;
}

}  // namespace

VString AsciiHost(const VString& host) {
  if (host.IsEmpty()) return host;
  return HostToAscii(host.Data());
}

bool ParseAuthority(const char* text, VString& host, bool& hasPort, uint16_t& port, int& pathStart) {
  if (!text) return false;
  VByteReader r(text, strlen(text));
  hasPort = false;
  pathStart = -1;
  size_t hostStart;
  size_t hostEnd;
  if (r.PeekU8() == '[') {
    r.Skip(1);
    hostStart = r.Offset();
    while (!r.AtEnd() && r.PeekU8() != ']') r.Skip(1);
    if (r.AtEnd()) return false;
    hostEnd = r.Offset();
    r.Skip(1);
    if (!r.AtEnd() && r.PeekU8() != ':' && !IsPathStart(r.PeekU8())) return false;
  } else {
    hostStart = 0;
    // No user information: "@" (and a backslash, which some parsers read as
    // a path separator) may not appear in the authority.
    size_t colon = SIZE_MAX;
    size_t i = 0;
    VByteView all = r.Peek(r.Remaining());
    for (; i < all.size && !IsPathStart(all.data[i]); ++i) {
      if (all.data[i] == '@' || all.data[i] == '\\') return false;
      if (all.data[i] == ':' && colon == SIZE_MAX) colon = i;
    }
    hostEnd = colon != SIZE_MAX ? colon : i;
    r.Skip(hostEnd);
  }
  const size_t hostLength = hostEnd - hostStart;
  if (hostLength < 1 || hostLength > size_t(kMaxHostLength)) return false;
  VString parsedHost(text + hostStart, int(hostLength));
  bool nonAscii = false;
  for (size_t i = hostStart; i < hostEnd; ++i) {
    if (uint8_t(text[i]) >= 0x80) nonAscii = true;
  }
  if (nonAscii) {
    parsedHost = AsciiHost(parsedHost);
    if (parsedHost.IsEmpty()) return false;
  }
  if (r.PeekU8() == ':') {
    r.Skip(1);
    uint16_t parsedPort = 0;
    if (!ReadPort(r, parsedPort)) return false;
    port = parsedPort;
    hasPort = true;
  }
  if (!r.AtEnd()) pathStart = int(r.Offset());
  host = parsedHost;
  return true;
}

bool ParsePlainHttpUrl(const char* url, VString& host, uint16_t& port, VString& target) {
  bool isHttps = false;
  return ParseRequestUrl(url, false, isHttps, host, port, target);
}

bool ParseHttpUrl(const char* url, bool& isHttps, VString& host, uint16_t& port, VString& target) {
  return ParseRequestUrl(url, true, isHttps, host, port, target);
}

int HttpSchemeLength(const char* url, bool anyCase) {
  static const char* const kSchemes[] = {"https://", "http://"};
  if (!url) return 0;
  for (const char* scheme : kSchemes) {
    int i = 0;
    for (; scheme[i]; ++i) {
      char c = url[i];
      if (anyCase && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != scheme[i]) break;
    }
    if (!scheme[i]) return i;
  }
  return 0;
}

int AuthorityEnd(const char* text, int from) {
  int i = from;
  while (text[i] && !IsPathStart(uint8_t(text[i]))) ++i;
  return i;
}

VString UrlWithoutScheme(const VString& url) {
  const int at = url.IndexOf("://");
  return at < 0 ? url : url.Right(at + 3);
}

bool ParseUrlParts(const char* url, VUrlParts& parts) {
  if (!url) return false;
  parts = VUrlParts();
  const size_t length = strlen(url);
  size_t pos = 0;
  // Scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":".
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (length >= 2 && isAlpha(url[0])) {
    size_t i = 1;
    while (i < length && (isAlpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                          url[i] == '-' || url[i] == '.'))
      ++i;
    if (i < length && url[i] == ':') {
      parts.scheme = VString(url, int(i));
      pos = i + 1;
    }
  }
  if (length - pos >= 2 && url[pos] == '/' && url[pos + 1] == '/') {
    pos += 2;
    size_t end = pos;
    while (end < length && url[end] != '/' && url[end] != '?' && url[end] != '#') ++end;
    parts.authority = VString(url + pos, int(end - pos));
    parts.hasAuthority = true;
    pos = end;
  }
  size_t end = pos;
  while (end < length && url[end] != '?' && url[end] != '#') ++end;
  parts.path = VString(url + pos, int(end - pos));
  pos = end;
  if (pos < length && url[pos] == '?') {
    ++pos;
    end = pos;
    while (end < length && url[end] != '#') ++end;
    parts.query = VString(url + pos, int(end - pos));
    parts.hasQuery = true;
    pos = end;
  }
  if (pos < length && url[pos] == '#') {
    ++pos;
    parts.fragment = VString(url + pos, int(length - pos));
    parts.hasFragment = true;
  }
  return true;
}

void ComposeUrl(VString& out, const VUrlParts& parts) {
  VString s;
  if (!parts.scheme.IsEmpty()) {
    s.Append(parts.scheme);
    s.Append(':');
  }
  if (parts.hasAuthority) {
    s.Append("//");
    s.Append(parts.authority);
  }
  s.Append(parts.path);
  if (parts.hasQuery) {
    s.Append('?');
    s.Append(parts.query);
  }
  if (parts.hasFragment) {
    s.Append('#');
    s.Append(parts.fragment);
  }
  out = s;
}

void RemoveDotSegments(VString& out, const char* path) {
  VString result;
  const char* in = path ? path : "";
  size_t n = strlen(in);
  auto starts = [&](const char* p) { return strncmp(in, p, strlen(p)) == 0; };
  auto dropLastSegment = [&result]() {
    int slash = result.LastIndexOf('/');
    result = slash < 0 ? VString() : result.Left(slash);
  };
  while (n > 0) {
    if (starts("../")) {  // A
      in += 3;
    } else if (starts("./")) {
      in += 2;
    } else if (starts("/./")) {  // B
      in += 2;
    } else if (n == 2 && starts("/.")) {
      in += 1;
      // "/." at the end becomes "/": keep the slash, drop the dot.
      result.Append('/');
      in += 1;
    } else if (starts("/../")) {  // C
      in += 3;
      dropLastSegment();
    } else if (n == 3 && starts("/..")) {
      in += 3;
      dropLastSegment();
      result.Append('/');
    } else if ((n == 1 && in[0] == '.') || (n == 2 && starts(".."))) {  // D
      in += n;
    } else {  // E: the first segment with its leading "/"
      const char* seg = in;
      const char* p = in + (in[0] == '/' ? 1 : 0);
      while (*p && *p != '/') ++p;
      result.Append(seg, int(p - seg));
      in = p;
    }
    n = strlen(in);
  }
  out = result;
}

void ResolveUrlReference(VString& out, const char* base, const char* reference) {
  if (!reference) {
    out = base ? VString(base) : VString();
    return;
  }
  if (!base) {
    out = VString(reference);
    return;
  }
  VUrlParts b;
  VUrlParts r;
  // Both non-null: ParseUrlParts fails only for a null pointer.
  (void)ParseUrlParts(base, b);
  (void)ParseUrlParts(reference, r);
  VUrlParts t;
  if (!r.scheme.IsEmpty()) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.hasAuthority = r.hasAuthority;
    RemoveDotSegments(t.path, r.path.Data());
    t.query = r.query;
    t.hasQuery = r.hasQuery;
  } else {
    if (r.hasAuthority) {
      t.authority = r.authority;
      t.hasAuthority = true;
      RemoveDotSegments(t.path, r.path.Data());
      t.query = r.query;
      t.hasQuery = r.hasQuery;
    } else {
      if (r.path.IsEmpty()) {
        t.path = b.path;
        if (r.hasQuery) {
          t.query = r.query;
          t.hasQuery = true;
        } else {
          t.query = b.query;
          t.hasQuery = b.hasQuery;
        }
      } else {
        if (r.path.At(0) == '/') {
          RemoveDotSegments(t.path, r.path.Data());
        } else {
          // RFC 3986 section 5.2.3 merge.
          VString merged;
          if (b.hasAuthority && b.path.IsEmpty()) {
            merged = "/";
          } else {
            int slash = b.path.LastIndexOf('/');
            if (slash >= 0) merged = b.path.Left(slash + 1);
          }
          merged.Append(r.path);
          RemoveDotSegments(t.path, merged.Data());
        }
        t.query = r.query;
        t.hasQuery = r.hasQuery;
      }
      t.authority = b.authority;
      t.hasAuthority = b.hasAuthority;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;
  t.hasFragment = r.hasFragment;
  ComposeUrl(out, t);
}

void ResolveLocation(VString& out, const char* requestUrl, const char* location) {
  out = VString();
  if (!requestUrl || !location) return;
  VString resolved;
  ResolveUrlReference(resolved, requestUrl, location);
  VUrlParts parts;
  (void)ParseUrlParts(resolved.Data(), parts);  // fails only for a null pointer
  if (parts.scheme.CompareNoCase("https") != 0 && parts.scheme.CompareNoCase("http") != 0) return;
  parts.scheme.MakeLower();
  if (!parts.hasAuthority || parts.authority.IsEmpty()) return;
  if (parts.path.IsEmpty()) parts.path = "/";
  parts.fragment = VString();
  parts.hasFragment = false;
  ComposeUrl(out, parts);
}

}  // namespace velmo
