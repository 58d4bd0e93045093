// The update check of the viewer: the command starts one thread that runs
// CheckForUpdate; the per-frame sync shows its result and opens the
// download page. At most one check runs at a time.
//
// The viewer downloads and runs nothing: a newer version is announced and
// only an https page on one of the maker's download domains (else the
// product page) is opened in the browser. Certificates are checked against
// the system trust, the reply is capped at 64 KiB and no override file is
// read.
#include "VGlobals.h"
#include "VLanguage.h"
#include "VNCAppCommandsInternal.h"
#include "VNCAppState.h"
#include "VNCEndpoints.h"
#include "VRedraw.h"
#include "VRuntime.h"
#include "VThread.h"
#include "VUpdateCheck.h"
#include "VUpdateHttpClient.h"

namespace tavrix {

using velmo::Tr;
using velmo::UpdateCheckRequest;
using velmo::UpdateCheckResult;
using velmo::VMutexLocker;
using velmo::VRedraw;

namespace {

constexpr const char kProductName[] = "TAVRIX";
constexpr const char kVersion[] = "1.0.14";
constexpr int64_t kBuild = 10014;
constexpr uint32_t kRestartJoinMs = 100;

struct UpdateCheckState {
  velmo::VMutex updateLock;
  // Settings written by OnCheckUpdate, copied by the thread (under the lock).
  VString appId;
  VString productName;
  VString version;
  int64_t build = 0;
  VString overrideDirName;
  VString siteUrl;
  VString appSiteUrl;
  bool useAppSite = false;
  bool strictDownloadHosts = true;
  bool allowOverrideFile = false;
  VString updateOrigin;
  VString siteOrigin;
  VString appDomain;
  VString downloadDomains[Endpoints::kMaxDownloadDomains];
  int downloadDomainCount = 0;
  // Read by the UI thread without the lock; the thread clears it after it
  // released the lock (atomic accesses).
  int updateBusy = 0;
  uint32_t updateThreadId = 0;
  bool resultReady = false;
  UpdateCheckResult result;
  // The running check's transport (under the lock), so that shutdown can
  // cancel it; stopping makes every later transport cancelled at birth.
  velmo::VUpdateHttpClient* transport = nullptr;
  bool stopping = false;
};

VELMO_GLOBAL(UpdateCheckState, gUpdateCheck, velmo::kGlobalOrder_App);

void PublishTransport(velmo::VUpdateHttpClient* transport, void* user) {
  auto* state = static_cast<UpdateCheckState*>(user);
  VMutexLocker lock(&state->updateLock);
  state->transport = transport;
  if (transport && state->stopping) transport->Cancel();
}

const char* TextOrNull(const VString& s) { return s.IsEmpty() ? nullptr : s.Data(); }

bool Busy(const UpdateCheckState& s) { return __atomic_load_n(&s.updateBusy, __ATOMIC_ACQUIRE) != 0; }
void SetBusy(UpdateCheckState& s, bool on) { __atomic_store_n(&s.updateBusy, on ? 1 : 0, __ATOMIC_RELEASE); }

}  // namespace

int64_t UpdateCheckThreadProc(void*) {
  UpdateCheckState& state = *gUpdateCheck;
  // The request borrows the copies' texts for the duration of the call.
  VString appId, productName, version, overrideDirName, siteUrl, appSiteUrl, updateOrigin, siteOrigin, appDomain;
  VString domains[Endpoints::kMaxDownloadDomains];
  const char* domainTexts[Endpoints::kMaxDownloadDomains] = {};
  UpdateCheckRequest request;
  {
    VMutexLocker lock(&state.updateLock);
    appId = state.appId;
    productName = state.productName;
    version = state.version;
    overrideDirName = state.overrideDirName;
    siteUrl = state.siteUrl;
    appSiteUrl = state.appSiteUrl;
    updateOrigin = state.updateOrigin;
    siteOrigin = state.siteOrigin;
    appDomain = state.appDomain;
    request.build = state.build;
    request.useAppSite = state.useAppSite;
    request.strictDownloadHosts = state.strictDownloadHosts;
    request.allowOverrideFile = state.allowOverrideFile;
    request.downloadDomainCount = state.downloadDomainCount;
    for (int i = 0; i < state.downloadDomainCount; ++i) {
      domains[i] = state.downloadDomains[i];
      domainTexts[i] = domains[i].Data();
    }
  }
  request.appId = TextOrNull(appId);
  request.productName = TextOrNull(productName);
  request.version = TextOrNull(version);
  request.overrideDirName = TextOrNull(overrideDirName);
  request.siteUrl = TextOrNull(siteUrl);
  request.appSiteUrl = TextOrNull(appSiteUrl);
  request.updateOrigin = TextOrNull(updateOrigin);
  request.siteOrigin = TextOrNull(siteOrigin);
  request.appDomain = TextOrNull(appDomain);
  request.downloadDomains = domainTexts;
  request.publishTransport = &PublishTransport;
  request.publishUser = &state;

  UpdateCheckResult result;
  velmo::CheckForUpdate(result, request);
  {
    VMutexLocker lock(&state.updateLock);
    state.result = result;
    state.resultReady = true;
  }
  // The redraw scheduler belongs to the UI thread: the main loop polls while
  // a check runs or its result waits (UpdateCheckNeedsSync), and the sync
  // that shows the result asks for the repaint.
  SetBusy(state, false);
  return 0;
}

void OnCheckUpdate() {
  if (!AppReady() || !gUpdateCheck.IsConstructed()) return;
  CloseControlMenu();
  UpdateCheckState& state = *gUpdateCheck;
  if (Busy(state)) {
    SetAppStatusLine(Tr("正在检查更新..."));
    VRedraw::Invalidate();
    return;
  }
  if (state.updateThreadId != 0) {
    // Not busy: the thread is done and the join only reaps it; a record a
    // time-out leaves behind goes at ShutdownRegistry.
    (void)velmo::VThread::Join(state.updateThreadId, kRestartJoinMs);
    state.updateThreadId = 0;
  }
  const Endpoints& endpoints = AppEndpoints();
  {
    VMutexLocker lock(&state.updateLock);
    state.appId = kAppId;
    state.productName = kProductName;
    state.version = kVersion;
    state.build = kBuild;
    state.overrideDirName = kProductName;
    state.siteUrl = endpoints.SiteUrl();
    state.appSiteUrl = endpoints.AppSiteUrl();
    state.useAppSite = velmo::GetEffectiveLanguage() == velmo::Language_English;
    state.strictDownloadHosts = true;
    state.allowOverrideFile = false;
    state.updateOrigin = endpoints.updateOrigin;
    state.siteOrigin = endpoints.siteOrigin;
    state.appDomain = endpoints.appDomain;
    state.downloadDomainCount = endpoints.downloadDomainCount;
    for (int i = 0; i < Endpoints::kMaxDownloadDomains; ++i) state.downloadDomains[i] = endpoints.downloadDomains[i];
    state.resultReady = false;
  }
  SetBusy(state, true);
  SetAppStatusLine(Tr("正在检查更新..."));
  uint32_t id = 0;
  if (!velmo::VThread::Start(&UpdateCheckThreadProc, nullptr, &id)) {
    SetBusy(state, false);
    SetAppStatusLine(Tr("检查更新失败，请检查网络或访问官网"));
  } else {
    state.updateThreadId = id;
  }
  VRedraw::Invalidate();
}

void StopUpdateCheck() {
  if (!gUpdateCheck.IsConstructed()) return;
  UpdateCheckState& state = *gUpdateCheck;
  {
    // A running request ends at once; one about to start is cancelled as
    // soon as it publishes its transport.
    VMutexLocker lock(&state.updateLock);
    state.stopping = true;
    if (state.transport) state.transport->Cancel();
  }
  if (state.updateThreadId != 0) {
    // An endless join fails only for an id without a record: nothing to wait for.
    (void)velmo::VThread::Join(state.updateThreadId, velmo::kWaitInfinite);
    state.updateThreadId = 0;
  }
  SetBusy(state, false);
  VMutexLocker lock(&state.updateLock);
  state.stopping = false;
}

bool TakeUpdateResult(UpdateCheckResult& out) {
  if (!gUpdateCheck.IsConstructed()) return false;
  UpdateCheckState& state = *gUpdateCheck;
  VMutexLocker lock(&state.updateLock);
  if (!state.resultReady) return false;
  out = state.result;
  state.resultReady = false;
  return true;
}

bool IsUpdateCheckBusy() { return gUpdateCheck.IsConstructed() && Busy(*gUpdateCheck); }

bool UpdateCheckNeedsSync() {
  if (!gUpdateCheck.IsConstructed()) return false;
  UpdateCheckState& state = *gUpdateCheck;
  if (Busy(state)) return true;
  VMutexLocker lock(&state.updateLock);
  return state.resultReady;
}

void ShowUpdateResult(const UpdateCheckResult& result) {
  const Endpoints& endpoints = AppEndpoints();
  VString line;
  if (result.updateAvailable) {
    line = Tr("发现新版本");
    line.Append(" v");
    line.Append(result.latestVersion);
    line.Append(" (");
    line.Append(kAppVersionText);
    line.Append(")");
    SetAppStatusLine(line.Data());
    if (!result.downloadUrl.IsEmpty()) {
      // Only a page on one of the maker's download domains, else the
      // product page: nothing a reply names is fetched or run.
      const char* domains[Endpoints::kMaxDownloadDomains] = {};
      for (int i = 0; i < endpoints.downloadDomainCount; ++i) domains[i] = endpoints.downloadDomains[i].Data();
      if (velmo::IsAllowedDownloadUrl(result.downloadUrl.Data(), domains, endpoints.downloadDomainCount)) {
        (void)OpenUrl(result.downloadUrl.Data());  // a failure is logged there
      } else if (!result.pageUrl.IsEmpty()) {
        (void)OpenUrl(result.pageUrl.Data());  // a failure is logged there
      }
    }
  } else if (result.replyOk) {
    line = "✓ ";
    line.Append(Tr("当前已是最新版本"));
    line.Append(" (");
    line.Append(kAppVersionText);
    line.Append(")");
    SetAppStatusLine(line.Data());
  } else {
    SetAppStatusLine(Tr("检查更新失败，请检查网络或访问官网"));
  }
  VRedraw::Invalidate();
}

}  // namespace tavrix
