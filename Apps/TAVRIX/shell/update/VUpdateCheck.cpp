// The update check: links, the check URL, the override file, one GET
// through the updater transport and the reply's interpretation.
#include "VUpdateCheck.h"

#include <stdio.h>
#include <string.h>

#include "VBytes.h"
#include "VFile.h"
#include "VJson.h"
#include "VOsLayer.h"
#include "VUpdateHttpClient.h"
#include "VUrl.h"

namespace velmo {

namespace {

constexpr const char kFallbackAppId[] = "corvane";
constexpr const char kMakerWord[] = "Corvane";
constexpr const char kDefaultVersion[] = "1.0.0";
constexpr int64_t kDefaultBuild = 10000;
constexpr int kRequestTimeoutMs = 4500;
constexpr int64_t kMaxReply = 65536;
constexpr int kMaxOverride = 65536;
constexpr int kMaxAgent = 128;
constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

bool Given(const char* text) { return text && *text; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A version without its leading "v" or "V"; "v" alone is "1.0.0".
VString StripV(const char* text) {
  if (text[0] == 'v' || text[0] == 'V') {
    if (text[1] == 0) return VString(kDefaultVersion);
    return VString(text + 1);
  }
  return VString(text);
}

// Reads decimal digits at *p; no cap (the Part's arithmetic is unbounded in
// b and c, so the sum wraps like unsigned arithmetic would).
uint64_t ReadDigits(const char*& p) {
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + uint64_t(*p++ - '0');
  return v;
}

bool HasBadByte(const char* p, const char* end) {
  for (; p < end; ++p) {
    uint8_t c = uint8_t(*p);
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The folder of the override file in a special folder, joined with parts.
VString JoinFolder(const VString& base, const char* a, const char* b = nullptr) {
  if (base.IsEmpty()) return VString();
  VString out = PathJoin(base, VString(a));
  if (b) out = PathJoin(out, VString(b));
  return out;
}

}  // namespace

bool IsUpdateIdentifier(const char* text) {
  if (!text) return false;
  int n = 0;
  for (const char* p = text; *p; ++p, ++n) {
    char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || n >= 64) return false;
  }
  return n >= 1;
}

int64_t VersionToBuild(const char* text) {
  if (!Given(text)) return 0;
  const char* p = text;
  if (*p == 'v' || *p == 'V') ++p;
  uint64_t a = ReadDigits(p), b = 0, c = 0;
  if (*p == '.') {
    ++p;
    b = ReadDigits(p);
    if (*p == '.') {
      ++p;
      c = ReadDigits(p);
    }
  }
  return int64_t((a * 100 + b) * 100 + c);
}

VString PercentEncode(const char* text) {
  VString out;
  if (!text) return out;
  static const char kHex[] = "0123456789ABCDEF";
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
    uint8_t c = *p;
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out.Append(char(c));
    } else {
      out.Append('%');
      out.Append(kHex[c >> 4]);
      out.Append(kHex[c & 15]);
    }
  }
  return out;
}

bool IsValidHttpsUrl(const char* url) {
  if (!Given(url) || HttpSchemeLength(url, false) != 8) return false;
  const int hostEnd = AuthorityEnd(url, 8);
  if (hostEnd == 8) return false;  // no host
  const char* end = url + strlen(url);
  if (HasBadByte(url, end)) return false;
  for (const char* p = url + 8; p < url + hostEnd; ++p) {
    if (*p == '@' || *p == '\\') return false;
  }
  return true;
}

bool IsHttpsOrLoopbackUrl(const char* url) {
  if (IsValidHttpsUrl(url)) return true;
  if (!url || HttpSchemeLength(url, false) != 7) return false;
  const char* a = url + 7;
  const char* e = url + AuthorityEnd(url, 7);
  for (const char* p = a; p < e; ++p) {
    uint8_t c = uint8_t(*p);
    if (c <= 0x20 || c == 0x7F || c == '@' || c == '\\') return false;
  }
  static const char kLoopback[] = "127.0.0.1";
  const int n = int(sizeof kLoopback) - 1;
  if (e - a < n || memcmp(a, kLoopback, size_t(n)) != 0) return false;
  const char* p = a + n;
  if (p == e) return true;
  if (*p != ':') return false;
  ++p;
  int digits = int(e - p);
  if (digits < 1 || digits > 5) return false;
  uint32_t port = 0;
  for (; p < e; ++p) {
    if (*p < '0' || *p > '9') return false;
    port = port * 10 + uint32_t(*p - '0');
  }
  return port >= 1 && port <= 65535;
}

bool IsAllowedDownloadUrl(const char* url, const char* const* domains, int domainCount) {
  if (!url || HttpSchemeLength(url, false) != 8) return false;
  const char* h = url + 8;
  const char* e = url + AuthorityEnd(url, 8);
  int n = int(e - h);
  if (n < 1 || n > 253) return false;
  for (const char* p = h; p < e; ++p) {
    uint8_t c = uint8_t(*p);
    if (c <= 0x20 || c == 0x7F || c == ':' || c == '@' || c == '\\') return false;
  }
  if (HasBadByte(e, e + strlen(e))) return false;
  char host[254];
  for (int i = 0; i < n; ++i) host[i] = LowerAscii(h[i]);
  host[n] = 0;
  for (int i = 0; domains && i < domainCount; ++i) {
    const char* d = domains[i];
    if (!Given(d)) continue;
    int m = int(strlen(d));
    if (n == m && memcmp(host, d, size_t(m)) == 0) return true;
    if (n > m + 1 && host[n - m - 1] == '.' && memcmp(host + n - m, d, size_t(m)) == 0) return true;
  }
  return false;
}

VString UpdateOverridePath(const char* name) {
  if (!Given(name)) return VString();
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return VString();
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(name); *p; ++p) {
    if (*p < 0x20 || *p == '/' || *p == ':' || *p == '\\' || *p == 0x7F) return VString();
  }
  VString base = GetAppDataDir();
  if (base.IsEmpty()) base = GetExecutableDir();
  if (base.IsEmpty()) base = ".";
  return PathJoin(base, VString(name));
}

VString ReadUpdateOverride(const VString& folder) {
  if (folder.IsEmpty()) return VString();
  VString path = PathJoin(folder, VString("update_override.json"));
  VFileStat st;
  if (!OsStat(path.Data(), &st) || !st.isFile || st.size < 1 || st.size > uint64_t(kMaxOverride)) return VString();
  VBytes bytes = ReadFileAll(path);
  if (bytes.Size() < 1 || bytes.Size() > uint32_t(kMaxOverride)) return VString();
  const char* text = reinterpret_cast<const char*>(bytes.Data());
  int length = 0;
  while (length < int(bytes.Size()) && text[length] != 0) ++length;
  return VString(text, length);
}

double JsonMemberNumber(const VJsonValue* object, const char* key, double fallback) {
  const VJsonValue* v = object ? VJsonValue::Find(object, key) : nullptr;
  if (!v) return fallback;
  int32_t t = VJsonValue::Type(v);
  if (t != Json_Number && t != Json_Number2) return fallback;
  return VJsonValue::Number(v);
}

VString JsonMemberString(const VJsonValue* object, const char* key, const char* fallback) {
  const VJsonValue* v = object ? VJsonValue::Find(object, key) : nullptr;
  if (!v || VJsonValue::Type(v) != Json_String) return VString(fallback ? fallback : "");
  int64_t n = VJsonValue::StringLength(v);
  if (n < 0 || n > 0x7FFFFFFE) return VString(fallback ? fallback : "");
  return VString(VJsonValue::String(v), int(n));
}

namespace {

// A positive integral build number of at most 2^53, else 0.
int64_t BuildMember(const VJsonValue* object, const char* key) {
  double d = JsonMemberNumber(object, key, 0.0);
  if (!(d > 0.0) || d > kMaxExactInteger) return 0;
  int64_t i = int64_t(d);
  return double(i) == d ? i : 0;
}

}  // namespace

void ApplyUpdateReply(UpdateCheckResult& r, const UpdateCheckRequest& q, const VString& reply) {
  r.replyOk = false;
  if (r.httpStatus != 200 || reply.IsEmpty()) return;
  const char* text = reply.Data();
  size_t length = size_t(reply.Length());
  if (length >= 3 && uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF) {
    text += 3;
    length -= 3;
  }
  VJsonValue root;
  root.type = Json_Null;
  if (VJsonValue::Parse(&root, text, length) != JsonError_None) return;
  if (VJsonValue::Type(&root) != Json_Object) {
    VJsonValue::Free(&root);
    return;
  }
  r.replyOk = true;
  VString v = JsonMemberString(&root, "version");
  if (v.IsEmpty()) v = JsonMemberString(&root, "latest_version");
  if (!v.IsEmpty()) v = StripV(v.Data());
  int64_t b = BuildMember(&root, "build");
  if (b == 0) b = BuildMember(&root, "latest_build");
  if (b < 1) b = VersionToBuild(v.Data());
  VString url = JsonMemberString(&root, "download_url");
  if (url.IsEmpty()) url = JsonMemberString(&root, "url");
  bool accepted = q.strictDownloadHosts ? IsAllowedDownloadUrl(url.Data(), q.downloadDomains, q.downloadDomainCount)
                                        : IsValidHttpsUrl(url.Data());
  if (accepted) r.downloadUrl = url;
  r.notes = JsonMemberString(&root, "notes");
  if (r.notes.IsEmpty()) r.notes = JsonMemberString(&root, "changelog");
  if (b > r.currentBuild) {
    r.updateAvailable = true;
    r.latestBuild = b;
    if (!v.IsEmpty()) r.latestVersion = v;
  } else if (!v.IsEmpty()) {
    r.latestVersion = v;
    if (b != 0) r.latestBuild = b;
  }
  VJsonValue::Free(&root);
}

void CheckForUpdate(UpdateCheckResult& r, const UpdateCheckRequest& q) {
  r = UpdateCheckResult();
  r.appId = IsUpdateIdentifier(q.appId) ? q.appId : kFallbackAppId;
  r.currentVersion = Given(q.version) ? StripV(q.version) : VString(kDefaultVersion);
  r.currentBuild = q.build;
  if (r.currentBuild == 0) r.currentBuild = VersionToBuild(r.currentVersion.Data());
  if (r.currentBuild == 0) r.currentBuild = kDefaultBuild;

  // Default links from the deployment values (none given: no default).
  VString defaultSite, defaultAppSite;
  if (Given(q.siteOrigin)) {
    defaultSite = q.siteOrigin;
    defaultSite.Append('/');
    defaultSite.Append(r.appId);
  }
  if (Given(q.appDomain)) {
    defaultAppSite = "https://";
    defaultAppSite.Append(r.appId);
    defaultAppSite.Append('.');
    defaultAppSite.Append(q.appDomain);
  }
  VString site = Given(q.siteUrl) ? VString(q.siteUrl) : defaultSite;
  r.siteUrl = IsHttpsOrLoopbackUrl(site.Data()) ? site : defaultSite;
  VString appSite = Given(q.appSiteUrl) ? VString(q.appSiteUrl) : defaultAppSite;
  r.appSiteUrl = IsHttpsOrLoopbackUrl(appSite.Data()) ? appSite : defaultAppSite;
  r.pageUrl = q.useAppSite ? r.appSiteUrl : r.siteUrl;
  r.downloadUrl = r.pageUrl;
  r.latestVersion = r.currentVersion;
  r.latestBuild = r.currentBuild;

  VString base;
  if (q.useAppSite) {
    base = r.appSiteUrl;
    const int scheme = HttpSchemeLength(base.Data(), false);
    int slash = scheme > 0 ? base.IndexOf("/", scheme) : -1;
    if (slash >= 0) base = base.Left(slash);
  } else if (Given(q.updateOrigin)) {
    base = q.updateOrigin;
  }
  char build[32];
  snprintf(build, sizeof build, "%llu", (unsigned long long)r.currentBuild);
  r.checkUrl = base;
  r.checkUrl.Append("/api/v1/update/check?app=");
  r.checkUrl.Append(PercentEncode(r.appId.Data()));
  r.checkUrl.Append("&version=");
  r.checkUrl.Append(PercentEncode(r.currentVersion.Data()));
  r.checkUrl.Append("&build=");
  r.checkUrl.Append(build);

  VString reply;
  if (q.allowOverrideFile) {
    VString local = GetLocalAppDataDir();
    VString folders[7];
    int count = 0;
    if (IsUpdateIdentifier(q.overrideDirName)) {
      folders[count++] = UpdateOverridePath(q.overrideDirName);
      folders[count++] = JoinFolder(local, q.overrideDirName);
      folders[count++] = JoinFolder(local, kMakerWord, q.overrideDirName);
    }
    if (IsUpdateIdentifier(q.productName)) {
      folders[count++] = UpdateOverridePath(q.productName);
      folders[count++] = JoinFolder(local, kMakerWord, q.productName);
    }
    folders[count++] = UpdateOverridePath(r.appId.Data());
    folders[count++] = JoinFolder(local, r.appId.Data());
    for (int i = 0; i < count && reply.IsEmpty(); ++i) reply = ReadUpdateOverride(folders[i]);
  }
  if (!reply.IsEmpty()) {
    r.httpStatus = 200;
  } else {
    VUpdateHttpClient transport;
    transport.requestTimeoutMs = kRequestTimeoutMs;
    transport.maxResponse = kMaxReply;
    VString agent;
    const char* name = Given(q.productName) ? q.productName : r.appId.Data();
    VString full(name);
    full.Append('/');
    full.Append(r.currentVersion);
    for (int i = 0; i < full.Length() && agent.Length() < kMaxAgent; ++i) {
      uint8_t c = uint8_t(full.Data()[i]);
      if (c >= 0x20 && c <= 0x7E) agent.Append(char(c));
    }
    transport.userAgent = agent;
    if (q.publishTransport) q.publishTransport(&transport, q.publishUser);
    r.httpStatus = transport.GetJson(r.checkUrl.Data(), reply);
    if (q.publishTransport) q.publishTransport(nullptr, q.publishUser);
  }
  ApplyUpdateReply(r, q, reply);
}

}  // namespace velmo
