// The update check: is there a build newer than the running one, and where
// can the user get it. One synchronous HTTPS GET through the updater
// transport, or a local override file when the request asks for it; the
// JSON reply is interpreted into an UpdateCheckResult. No state is kept
// between calls.
//
// This file holds no host names: the maker's update server, web site,
// application web domain and download domains come in the request (the
// application's deployment values).
#pragma once
#include <stdint.h>

#include "VString.h"

namespace velmo {

struct VJsonValue;
class VUpdateHttpClient;

// Texts are borrowed C strings; null or empty counts as not given.
struct UpdateCheckRequest {
  const char* appId = nullptr;           // IsUpdateIdentifier, else "corvane"
  const char* productName = nullptr;     // User-Agent and an override folder name
  const char* version = nullptr;         // "1.0.0" when not given
  int64_t build = 0;                     // 0: derived from the version
  const char* overrideDirName = nullptr; // first folder searched for the override
  const char* siteUrl = nullptr;         // maker-site page of the application
  const char* appSiteUrl = nullptr;      // the application's own site
  bool useAppSite = false;
  bool strictDownloadHosts = false;
  bool allowOverrideFile = false;
  // Deployment values. updateOrigin and siteOrigin are "https://host[:port]"
  // without a path; appDomain and the download domains are host names.
  const char* updateOrigin = nullptr;
  const char* siteOrigin = nullptr;
  const char* appDomain = nullptr;
  const char* const* downloadDomains = nullptr;
  int downloadDomainCount = 0;
  // Optional: the transport the call publishes while its request runs, so
  // that another thread can cancel it (VUpdateHttpClient::Cancel).
  void (*publishTransport)(VUpdateHttpClient* transport, void* user) = nullptr;
  void* publishUser = nullptr;
};

struct UpdateCheckResult {
  bool replyOk = false;
  bool updateAvailable = false;
  int httpStatus = 0;
  VString appId;
  VString currentVersion;
  int64_t currentBuild = 0;
  VString latestVersion;
  int64_t latestBuild = 0;
  VString downloadUrl;
  VString pageUrl;
  VString siteUrl;
  VString appSiteUrl;
  VString checkUrl;
  VString notes;
};

// Fills result; never fails as a call.
void CheckForUpdate(UpdateCheckResult& result, const UpdateCheckRequest& request);

// Steps 10 to 16 of the check: interprets a reply (status 200 and a
// non-empty text) into result, whose links and versions are already set.
void ApplyUpdateReply(UpdateCheckResult& result, const UpdateCheckRequest& request, const VString& reply);

// 1 to 64 characters of A-Z, a-z, 0-9, "-" and "_".
bool IsUpdateIdentifier(const char* text);
// "1.0.14" -> 10014: (a x 100 + b) x 100 + c, an optional leading v or V.
[[nodiscard]] int64_t VersionToBuild(const char* text);
// RFC 3986 unreserved characters stay; every other byte becomes %XX.
VString PercentEncode(const char* text);
bool IsValidHttpsUrl(const char* url);
bool IsHttpsOrLoopbackUrl(const char* url);
// https, a host (no port, no user information) equal to one of the domains
// or below one of them, no control characters.
bool IsAllowedDownloadUrl(const char* url, const char* const* domains, int domainCount);
// The override file's folder for a name (empty for an unsafe name).
VString UpdateOverridePath(const char* name);
// update_override.json in the folder as text of 1 to 65536 bytes, else empty.
[[nodiscard]] VString ReadUpdateOverride(const VString& folder);
double JsonMemberNumber(const VJsonValue* object, const char* key, double fallback);
VString JsonMemberString(const VJsonValue* object, const char* key, const char* fallback = "");

}  // namespace velmo
