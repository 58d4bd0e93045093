// Request URLs and redirect targets.
//
// Request URLs are split by two strict parsers into scheme flag, host, port
// and request target. Redirect targets are resolved against the request URL
// with the reference parser and resolver of RFC 3986 (Appendix B, sections
// 5.2.2 to 5.2.4 and 5.3). Nothing here percent-encodes, percent-decodes or
// changes letter case, except the scheme of a redirect target.
#pragma once
#include <stdint.h>
#include "VString.h"

namespace velmo {

// The five components of RFC 3986 with presence flags. The scheme is present
// when not empty; the path is always present (possibly empty).
struct VUrlParts {
  VString scheme;
  VString authority;
  VString path;
  VString query;
  VString fragment;
  bool hasAuthority = false;
  bool hasQuery = false;
  bool hasFragment = false;
};

// A request URL that begins (case-sensitively) with "https://" (port 443) or
// "http://" (port 80). Refuses controls, space and 0x7F anywhere, user
// information, bad ports; the fragment is dropped from the target, and an
// empty target becomes "/".
[[nodiscard]] bool ParseHttpUrl(const char* url, bool& isHttps, VString& host, uint16_t& port, VString& target);
// The same for URLs that must begin with "http://".
[[nodiscard]] bool ParsePlainHttpUrl(const char* url, VString& host, uint16_t& port, VString& target);

// The authority at the start of text. `port` is written only for an explicit
// port (the caller presets the default); `pathStart` is the offset of the
// first "/", "?" or "#" after the authority, -1 when the text ends first.
// A host with bytes of 0x80 and above is replaced by its ASCII form.
[[nodiscard]] bool ParseAuthority(const char* text, VString& host, bool& hasPort, uint16_t& port, int& pathStart);

// The length of the "https://" or "http://" a URL begins with: 8, 7, or 0
// for neither and for a null URL. anyCase takes the letters in either case
// (RFC 3986 section 3.1); otherwise they must be lower case.
[[nodiscard]] int HttpSchemeLength(const char* url, bool anyCase);
// The offset of the first "/", "?" or "#" at or after offset `from` of a
// NUL-terminated text, or of its end: where an authority that starts at
// `from` ends (RFC 3986 section 3.2).
[[nodiscard]] int AuthorityEnd(const char* text, int from);
// The text after the first "://" of url (an address as it is shown), or all
// of it when it has none.
[[nodiscard]] VString UrlWithoutScheme(const VString& url);

// A copy of an empty host, otherwise HostToAscii of it.
VString AsciiHost(const VString& host);

// RFC 3986 Appendix B without validating the components; false only for a
// missing URL.
[[nodiscard]] bool ParseUrlParts(const char* url, VUrlParts& parts);
// RFC 3986 section 5.3.
void ComposeUrl(VString& out, const VUrlParts& parts);
// RFC 3986 section 5.2.4.
void RemoveDotSegments(VString& out, const char* path);
// The target URI of RFC 3986 section 5.2.2 (strict). A missing reference gives
// the base, a missing base the reference.
void ResolveUrlReference(VString& out, const char* base, const char* reference);
// The absolute http or https URL a redirect's Location leads to (scheme in
// lower case, fragment dropped, empty path made "/"), or an empty string when
// the Location cannot be followed.
void ResolveLocation(VString& out, const char* requestUrl, const char* location);

}  // namespace velmo
