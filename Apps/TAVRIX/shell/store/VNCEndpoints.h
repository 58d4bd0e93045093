// The web addresses the viewer uses: the maker's web site, the update
// server, the product's own site and the hosts downloads may come from.
//
// Defaults are built in; an optional tavrix_endpoints.json in the
// configuration folder replaces any of them:
//   { "siteOrigin": "https://corvane.example",
//     "updateOrigin": "https://corvane.example",
//     "appDomain": "tavrix.example",
//     "downloadDomains": ["corvane.example", "tavrix.example"] }
// The origins are "https://" followed by a host name and an optional port,
// nothing else; the domains are bare host names. A missing file, a file that
// does not parse, a key of the wrong type or an invalid value leaves that
// value at its default. The viewer never writes the file.
#pragma once
#include "VGlobals.h"
#include "VString.h"

namespace tavrix {

using velmo::VString;

inline constexpr const char kEndpointsFileName[] = "tavrix_endpoints.json";
inline constexpr const char kDefaultSiteOrigin[] = "https://corvane.example";
inline constexpr const char kDefaultUpdateOrigin[] = "https://corvane.example";
inline constexpr const char kDefaultAppDomain[] = "tavrix.example";
// The application id: names the product page on the maker's site and the
// first label of the product's own site.
inline constexpr const char kAppId[] = "taremote";
// A larger file is not read.
inline constexpr int kMaxEndpointsFileSize = 65536;

struct Endpoints {
  static constexpr int kMaxDownloadDomains = 8;

  VString siteOrigin;    // "https://host[:port]", no trailing slash
  VString updateOrigin;  // the same form
  VString appDomain;     // host name
  VString downloadDomains[kMaxDownloadDomains];
  int downloadDomainCount = 0;

  // The built-in values.
  void SetDefaults();
  // The maker's product page: siteOrigin, "/" and the app id.
  VString SiteUrl() const;
  // The product's own site: "https://", the app id, "." and appDomain.
  VString AppSiteUrl() const;
  // A URL's host is one of downloadDomains or below one of them.
  bool IsDownloadHost(const VString& host) const;
};

// A host name: 1..253 bytes of dot-separated labels, each 1..63 bytes of
// ASCII letters, digits and inner hyphens; no trailing dot. Lower case is
// not required (callers compare without case).
bool IsValidHostName(const char* text, int length);
// "https://" followed by a valid host name and an optional ":port" (1..65535
// in decimal without a leading zero). A single trailing "/" is accepted and
// dropped from normalised (optional). Nothing else: no user, path, query or
// fragment.
[[nodiscard]] bool IsValidHttpsOrigin(const char* text, int length, VString* normalised);

// Applies the JSON text's valid values over out (which the caller set to the
// defaults). False when the text is not a JSON object (out unchanged).
[[nodiscard]] bool ParseEndpointsJson(const char* text, Endpoints& out);

// Reads configDir/tavrix_endpoints.json into out (defaults first). False
// when there is no usable file (out then holds the defaults).
[[nodiscard]] bool LoadEndpointsFile(const VString& configDir, Endpoints& out);

// The application's endpoints: loaded from the saved-host store's
// configuration folder on first use.
const Endpoints& AppEndpoints();
// Loads them now from the given folder (start-up and tests).
void ReloadAppEndpoints(const VString& configDir);

}  // namespace tavrix
