// The update check's reply rules (the BOM, the JSON object, version, build,
// download URL and notes) on arbitrary bytes, with strict and lax download
// hosts. Checks what the viewer relies on: an accepted download URL is an
// https URL on a download domain (strict) or a valid https URL (lax), else
// the page URL; an update is announced only for a build above the running
// one.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VUpdateCheck.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kDomains[] = {"corvane.example", "tavrix.example"};
  if (size > 70000) return 0;
  VString reply(reinterpret_cast<const char*>(data), int(size));
  for (int strict = 0; strict < 2; ++strict) {
    UpdateCheckRequest q;
    q.strictDownloadHosts = strict != 0;
    q.downloadDomains = kDomains;
    q.downloadDomainCount = 2;
    UpdateCheckResult r;
    r.httpStatus = 200;
    r.currentVersion = "1.0.14";
    r.currentBuild = 10014;
    r.latestVersion = r.currentVersion;
    r.latestBuild = r.currentBuild;
    r.pageUrl = "https://corvane.example/taremote";
    r.downloadUrl = r.pageUrl;
    ApplyUpdateReply(r, q, reply);
    if (!r.replyOk && (r.updateAvailable || r.latestBuild != 10014)) abort();
    if (r.updateAvailable && r.latestBuild <= 10014) abort();
    if (r.downloadUrl.Compare(r.pageUrl.Data()) != 0) {
      bool ok = strict ? IsAllowedDownloadUrl(r.downloadUrl.Data(), kDomains, 2) : IsValidHttpsUrl(r.downloadUrl.Data());
      if (!ok) abort();
    }
  }
  return 0;
}
