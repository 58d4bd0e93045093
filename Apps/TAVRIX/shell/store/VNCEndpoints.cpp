// Web addresses of the viewer, with the optional endpoints file.
#include "VNCEndpoints.h"

#include "VBytes.h"
#include "VFile.h"
#include "VJson.h"
#include "VLog.h"
#include "VNCBookmarks.h"
#include "VRuntime.h"
#include "VUrl.h"

namespace tavrix {

using velmo::VJsonValue;

namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

VString LowerCopy(const char* text, int length) {
  VString out(text, length);
  out.MakeLower();
  return out;
}

struct AppEndpointsHolder {
  Endpoints endpoints;
  bool loaded = false;
};

VELMO_GLOBAL(AppEndpointsHolder, gAppEndpoints, velmo::kGlobalOrder_App);

}  // namespace

bool IsValidHostName(const char* text, int length) {
  if (!text || length < 1 || length > 253) return false;
  int labelStart = 0;
  for (int i = 0; i <= length; ++i) {
    if (i == length || text[i] == '.') {
      int labelLength = i - labelStart;
      if (labelLength < 1 || labelLength > 63) return false;
      if (text[labelStart] == '-' || text[i - 1] == '-') return false;
      labelStart = i + 1;
      continue;
    }
    if (!IsAlnum(text[i]) && text[i] != '-') return false;
  }
  return true;
}

bool IsValidHttpsOrigin(const char* text, int length, VString* normalised) {
  static constexpr char kScheme[] = "https://";
  constexpr int kSchemeLength = int(sizeof kScheme) - 1;
  if (!text || length <= kSchemeLength) return false;
  if (velmo::HttpSchemeLength(text, true) != kSchemeLength) return false;
  int end = length;
  if (text[end - 1] == '/') --end;
  const char* host = text + kSchemeLength;
  int rest = end - kSchemeLength;
  int hostLength = rest;
  for (int i = 0; i < rest; ++i) {
    if (host[i] == ':') {
      hostLength = i;
      break;
    }
  }
  if (!IsValidHostName(host, hostLength)) return false;
  if (hostLength < rest) {
    const char* port = host + hostLength + 1;
    int portLength = rest - hostLength - 1;
    if (portLength < 1 || portLength > 5 || port[0] == '0') return false;
    int value = 0;
    for (int i = 0; i < portLength; ++i) {
      if (port[i] < '0' || port[i] > '9') return false;
      value = value * 10 + (port[i] - '0');
    }
    if (value > 65535) return false;
  }
  if (normalised) {
    VString out(kScheme);
    out.Append(LowerCopy(host, rest));
    *normalised = out;
  }
  return true;
}

void Endpoints::SetDefaults() {
  siteOrigin = kDefaultSiteOrigin;
  updateOrigin = kDefaultUpdateOrigin;
  appDomain = kDefaultAppDomain;
  for (int i = 0; i < kMaxDownloadDomains; ++i) downloadDomains[i].Release();
  // Downloads may come from the maker's site and from the product's site.
  downloadDomains[0] = kDefaultSiteOrigin + 8;
  downloadDomains[1] = kDefaultAppDomain;
  downloadDomainCount = 2;
}

VString Endpoints::SiteUrl() const {
  VString out(siteOrigin);
  out.Append('/');
  out.Append(kAppId);
  return out;
}

VString Endpoints::AppSiteUrl() const {
  VString out("https://");
  out.Append(kAppId);
  out.Append('.');
  out.Append(appDomain);
  return out;
}

bool Endpoints::IsDownloadHost(const VString& host) const {
  if (!IsValidHostName(host.Data(), host.Length())) return false;
  VString lower(host);
  lower.MakeLower();
  for (int i = 0; i < downloadDomainCount; ++i) {
    const VString& domain = downloadDomains[i];
    if (lower == domain) return true;
    int n = lower.Length();
    int m = domain.Length();
    if (n > m + 1 && lower.Data()[n - m - 1] == '.' && velmo::memcmp(lower.Data() + n - m, domain.Data(), size_t(m)) == 0)
      return true;
  }
  return false;
}

bool ParseEndpointsJson(const char* text, Endpoints& out) {
  if (!text) return false;
  VJsonValue root;
  root.type = velmo::Json_Null;
  if (VJsonValue::Parse(&root, text) != velmo::JsonError_None) return false;
  if (VJsonValue::Type(&root) != velmo::Json_Object) {
    VJsonValue::Free(&root);
    return false;
  }
  auto stringOf = [](const VJsonValue* v, const char** s, int* n) -> bool {
    if (!v || VJsonValue::Type(v) != velmo::Json_String) return false;
    int64_t length = VJsonValue::StringLength(v);
    if (length <= 0 || length > 1024) return false;
    *s = VJsonValue::String(v);
    *n = int(length);
    return true;
  };
  const char* s = nullptr;
  int n = 0;
  VString origin;
  if (stringOf(VJsonValue::Find(&root, "siteOrigin"), &s, &n) && IsValidHttpsOrigin(s, n, &origin))
    out.siteOrigin = origin;
  if (stringOf(VJsonValue::Find(&root, "updateOrigin"), &s, &n) && IsValidHttpsOrigin(s, n, &origin))
    out.updateOrigin = origin;
  if (stringOf(VJsonValue::Find(&root, "appDomain"), &s, &n) && IsValidHostName(s, n))
    out.appDomain = LowerCopy(s, n);
  const VJsonValue* list = VJsonValue::Find(&root, "downloadDomains");
  if (list && VJsonValue::Type(list) == velmo::Json_Array) {
    // The list replaces the default one only when it holds at least one
    // valid name; invalid entries are skipped.
    VString names[Endpoints::kMaxDownloadDomains];
    int count = 0;
    int64_t elements = VJsonValue::ElementCount(list);
    for (int64_t i = 0; i < elements && count < Endpoints::kMaxDownloadDomains; ++i) {
      if (!stringOf(VJsonValue::Element(list, i), &s, &n) || !IsValidHostName(s, n)) continue;
      names[count++] = LowerCopy(s, n);
    }
    if (count > 0) {
      for (int i = 0; i < Endpoints::kMaxDownloadDomains; ++i) out.downloadDomains[i] = names[i];
      out.downloadDomainCount = count;
    }
  }
  VJsonValue::Free(&root);
  return true;
}

bool LoadEndpointsFile(const VString& configDir, Endpoints& out) {
  out.SetDefaults();
  if (configDir.IsEmpty()) return false;
  VString path = velmo::PathJoin(configDir, VString(kEndpointsFileName));
  if (!velmo::PathExists(path)) return false;
  velmo::VBytes bytes = velmo::ReadFileAll(path);
  if (bytes.Size() == 0 || bytes.Size() > uint32_t(kMaxEndpointsFileSize)) {
    VLOG(velmo::Log_Warn, "Endpoints", "%s ignored: empty, unreadable or larger than %d bytes", kEndpointsFileName,
           kMaxEndpointsFileSize);
    return false;
  }
  VString text(reinterpret_cast<const char*>(bytes.Data()), int(bytes.Size()));
  if (int(velmo::strlen(text.Data())) != text.Length() || !ParseEndpointsJson(text.Data(), out)) {
    VLOG(velmo::Log_Warn, "Endpoints", "%s ignored: not a JSON object", kEndpointsFileName);
    return false;
  }
  return true;
}

const Endpoints& AppEndpoints() {
  AppEndpointsHolder* holder = gAppEndpoints.Get();
  if (!holder->loaded) {
    holder->loaded = true;
    // Without a usable file the defaults stand.
    (void)LoadEndpointsFile(gBookmarks.IsConstructed() ? gBookmarks->configDir : VString(), holder->endpoints);
  }
  return holder->endpoints;
}

void ReloadAppEndpoints(const VString& configDir) {
  AppEndpointsHolder* holder = gAppEndpoints.Get();
  holder->loaded = true;
  (void)LoadEndpointsFile(configDir, holder->endpoints);  // else the defaults
}

}  // namespace tavrix
