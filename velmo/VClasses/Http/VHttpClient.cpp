// The client object, the request entry points with the redirect loop, the
// speed limits, the connection pool and the decoding of coded bodies.
#include "VHttpClient.h"

#include <stdlib.h>
#include <string.h>

#include "VContentCoding.h"
#include "VOsLayer.h"
#include "VScheduler.h"
#include "VTlsClient.h"
#include "VTlsClientKey.h"
#include "VTlsTicketCache.h"
#include "VUrl.h"

namespace velmo {

namespace {

bool HasControl(const char* text) {
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
    if ((*p < 0x20 && *p != '\t') || *p == 0x7F) return true;
  }
  return false;
}

constexpr uint32_t kMaxThrottleSleepMs = 60000;

}  // namespace

// The whole-request deadline. A coroutine that already waits under a
// VCancelToken keeps it: the request's token is its child (so it counts as
// cancelled with it) and a hook on the outer token passes a cancellation on
// to the waits of the request. A coroutine with a cancellation test of
// another kind is left alone (no deadline beyond the per-read time-outs).
VHttpRequestDeadline::VHttpRequestDeadline(VEventLoop* loop, int timeoutMs)
    : m_loop(loop), m_co(VCoroutine::Current()), m_token(OuterToken(m_co)) {
  if (!m_loop || !m_co || timeoutMs <= 0) return;
  if (m_co->cancelCheck && m_co->cancelCheck != &VCancelToken::IsCancelled) return;
  m_timer = m_loop->AddTimer(uint32_t(timeoutMs), &Fire, this);
  if (!m_timer) return;
  VCancelToken* outer = m_token.parent;
  if (outer) {
    m_link.callback = &PassOn;
    m_link.user = this;
    m_linked = VCancelToken::AddHook(outer, &m_link);
  }
  m_savedToken = m_co->cancelToken;
  m_savedCheck = m_co->cancelCheck;
  m_savedRelease = m_co->cancelRelease;
  m_co->cancelToken = &m_token;
  m_co->cancelCheck = &VCancelToken::IsCancelled;
  m_co->cancelRelease = nullptr;
  m_active = true;
}

VHttpRequestDeadline::~VHttpRequestDeadline() {
  if (!m_active) {
    if (m_timer) m_loop->CancelTimer(m_timer);
    return;
  }
  if (!m_fired) m_loop->CancelTimer(m_timer);
  if (m_linked) VCancelToken::RemoveHook(m_token.parent, &m_link);
  m_co->cancelToken = m_savedToken;
  m_co->cancelCheck = m_savedCheck;
  m_co->cancelRelease = m_savedRelease;
}

VCancelToken* VHttpRequestDeadline::OuterToken(VCoroutine* co) {
  if (!co || co->cancelCheck != &VCancelToken::IsCancelled) return nullptr;
  return static_cast<VCancelToken*>(co->cancelToken);
}

void VHttpRequestDeadline::Fire(void* self) {
  auto* d = static_cast<VHttpRequestDeadline*>(self);
  d->m_fired = true;
  d->m_token.Cancel();
}

void VHttpRequestDeadline::PassOn(void* self) { static_cast<VHttpRequestDeadline*>(self)->m_token.Cancel(); }

VHttpClient::VHttpClient(VEventLoop* l) : loop(l), userAgent("Velmo/1.0") {}

VHttpClient::~VHttpClient() {
  ClosePlainConnection();
  CloseTlsConnection();
  ClosePooledConnections();
  delete pool;
  pool = nullptr;
  DestroyHttp2AndStores();
  delete ticketCache;
  ticketCache = nullptr;
  ClearClientCertificate();
  pinnedKeys.Wipe();
  headerLines.Wipe();
  proxyAuthorization.Wipe();
  socks5Password.Wipe();
}

void VHttpClient::SetUserAgent(const char* text) {
  if (!text || !*text || HasControl(text)) return;
  userAgent = text;
}

bool VHttpClient::AddHeader(const char* line) {
  if (!line || !*line || HasControl(line)) return false;
  headerLines.Append(line);
  headerLines.Append("\r\n");
  return true;
}

bool VHttpClient::Get(const char* url, VHttpResponse& response, int timeoutMs) {
  return Request("GET", url, nullptr, 0, nullptr, nullptr, -1, nullptr, response, timeoutMs);
}

bool VHttpClient::PostSecure(const char* url, const void* body, int length, const char* contentType,
                             VHttpResponse& response, int timeoutMs) {
  VHttpRequestDeadline deadline(loop, timeoutMs);
  bool ok = RequestHttps("POST", url, body, length < 0 ? 0 : length, nullptr, nullptr, contentType, response,
                         timeoutMs);
  return FinishTimed(deadline, ok);
}

bool VHttpClient::FinishTimed(const VHttpRequestDeadline& deadline, bool ok) {
  if (!ok && deadline.Expired()) lastError = 28;
  return ok;
}

bool VHttpClient::Post(const char* url, const void* body, int length, const char* contentType,
                       VHttpResponse& response, int timeoutMs) {
  bool https = false;
  VString host, target;
  uint16_t port = 0;
  if (ParseHttpUrl(url, https, host, port, target)) {
    if (https) return PostSecure(url, body, length, contentType, response, timeoutMs);
    if (IsHstsHost(host.Data())) {
      VString upgraded = UpgradeToHttps(url);
      return PostSecure(upgraded.Data(), body, length, contentType, response, timeoutMs);
    }
  }
  response = VHttpResponse();
  VHttpRequestDeadline deadline(loop, timeoutMs);
  bool ok = RequestHttp("POST", url, body, length, nullptr, nullptr, contentType, response, timeoutMs);
  return FinishTimed(deadline, ok);
}

bool VHttpClient::RedirectAllowed(const char* from, const char* to) {
  bool fromHttps = false, toHttps = false;
  VString fromHost, toHost, target;
  uint16_t fromPort = 0, toPort = 0;
  if (!ParseHttpUrl(from, fromHttps, fromHost, fromPort, target)) return false;
  if (!ParseHttpUrl(to, toHttps, toHost, toPort, target)) return false;
  if (fromHttps && !toHttps) return false;
  bool sameOrigin = fromHttps == toHttps && fromPort == toPort && fromHost.CompareNoCase(toHost.Data()) == 0;
  if (!sameOrigin && !keepCredentialsOnRedirect) {
    // Credentials meant for one origin are not handed to another.
    VString kept;
    const char* p = headerLines.Data();
    while (*p) {
      const char* end = strchr(p, '\n');
      int n = end ? int(end - p) + 1 : int(strlen(p));
      if (!StartsWithNoCase(p, n, "authorization:") && !StartsWithNoCase(p, n, "cookie:") &&
          !StartsWithNoCase(p, n, "proxy-authorization:")) {
        kept.Append(p, n);
      }
      p += n;
    }
    headerLines.Wipe();
    headerLines = kept;
  }
  return true;
}

bool VHttpClient::Request(const char* method, const char* url, const void* body, int length,
                          VHttpBodySource bodySource, void* sourceUser, int64_t upload, const char* contentType,
                          VHttpResponse& response, int timeoutMs) {
  if (!loop || !method || !url || (body && length < 0)) return false;
  // timeoutMs bounds the whole request, redirects, connections and TLS
  // handshakes included; the per-read time-outs run inside it.
  VHttpRequestDeadline deadline(loop, timeoutMs);
  VString savedLines = headerLines;
  VString current(url);
  VString curMethod(method);
  int redirects = 0;
  int redirectMs = 0;
  bool result = false;
  while (maxRedirects >= 0) {
    response = VHttpResponse();
    bool https = false;
    VString host, target;
    uint16_t port = 0;
    bool parsed = ParseHttpUrl(current.Data(), https, host, port, target);
    if (parsed && !https && IsHstsHost(host.Data())) {
      // RFC 6797 section 8.3: a Known HSTS Host is reached over https only.
      current = UpgradeToHttps(current.Data());
      parsed = ParseHttpUrl(current.Data(), https, host, port, target);
    }
    if (httpsOnly && (!parsed || !https)) {
      lastError = 1;
      break;
    }
    bool ok;
    if (proxyIsTls && !proxyHost.IsEmpty() && socks5Host.IsEmpty()) {
      // A TLS proxy carries plain-HTTP requests with a buffered body only.
      if (https || bodySource) {
        lastError = 7;
        ok = false;
      } else {
        ok = RequestViaProxy(curMethod.Data(), current.Data(), body, length, contentType, response, timeoutMs);
      }
    } else {
      uploadLength = upload;
      ok = https ? RequestHttps(curMethod.Data(), current.Data(), body, length, bodySource, sourceUser,
                                contentType, response, timeoutMs)
                 : RequestHttp(curMethod.Data(), current.Data(), body, length, bodySource, sourceUser,
                               contentType, response, timeoutMs);
      uploadLength = -1;
    }
    if (!ok) {
      result = false;  // a later hop that fails fails the request
      break;
    }
    response.redirectCount = redirects;
    response.redirectMs = redirectMs;
    int s = response.status;
    result = true;
    if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) break;
    if (response.location.IsEmpty() || redirects >= maxRedirects) break;
    if (s <= 303) {
      curMethod = "GET";
      body = nullptr;
      length = 0;
      bodySource = nullptr;
      upload = -1;
      contentType = nullptr;
    } else if (bodySource) {
      break;
    }
    VString next;
    ResolveLocation(next, current.Data(), response.location.Data());
    if (next.IsEmpty()) break;
    bool nextHttps = false;
    VString nh, nt;
    uint16_t np = 0;
    // The hop is upgraded before the https-only and downgrade checks judge it.
    if (ParseHttpUrl(next.Data(), nextHttps, nh, np, nt) && !nextHttps && IsHstsHost(nh.Data()))
      next = UpgradeToHttps(next.Data());
    if (httpsOnly && !(ParseHttpUrl(next.Data(), nextHttps, nh, np, nt) && nextHttps)) {
      lastError = 1;
      result = false;
      break;
    }
    if (!RedirectAllowed(current.Data(), next.Data())) break;
    current = next;
    ++redirects;
    redirectMs += response.totalMs;
  }
  headerLines.Wipe();
  headerLines = savedLines;
  savedLines.Wipe();
  return FinishTimed(deadline, result);
}

void SleepOnEventLoop(VEventLoop* loop, uint32_t ms) {
  if (!loop || ms == 0 || !VCoroutine::Current()) return;
  VTaskWaiter w;
  // The timer's result (0) and any other wake-up race through one
  // compare-and-swap inside the wait protocol; the timer is cancelled when
  // it did not fire.
  if (TaskWaitBegin(&w, loop, ms, 0) < 0) return;
  (void)TaskWaitSuspend(&w);  // the time is up or the task is cancelled: either ends the sleep
}

namespace {

void Throttle(VEventLoop* loop, int64_t limit, int64_t bytes, int64_t startMs) {
  if (limit <= 0 || bytes <= 0) return;
  int64_t should = bytes * 1000 / limit;
  int64_t elapsed = int64_t(OsMonotonicMs()) - startMs;
  if (elapsed >= should) return;
  int64_t wait = should - elapsed;
  SleepOnEventLoop(loop, uint32_t(wait > kMaxThrottleSleepMs ? kMaxThrottleSleepMs : wait));
}

}  // namespace

void VHttpClient::ThrottleReceive(int64_t bytes, int64_t startMs) { Throttle(loop, maxRecvSpeed, bytes, startMs); }
void VHttpClient::ThrottleSend(int64_t bytes, int64_t startMs) { Throttle(loop, maxSendSpeed, bytes, startMs); }

void VHttpClient::ReportProgress(int64_t soFar, int64_t total) {
  if (progressCallback) progressCallback(soFar, total, progressUser);
}

// ---- Connection pool ----

namespace {

void DestroyStream(VTcpStream* s) {
  if (!s) return;
  s->Destroy();
  delete s;
}

void CloseSlot(VHttpPoolSlot& slot) {
  DestroyStream(slot.stream);
  slot.stream = nullptr;
  delete slot.tls;
  slot.tls = nullptr;
  slot.host = VString();
  slot.port = 0;
  slot.lastUsedMs = 0;
}

}  // namespace

bool VHttpClient::EnsurePool() {
  if (pool) return true;
  pool = new VHttpConnectionPool();
  return pool != nullptr;
}

int VHttpClient::ReservePoolSlot() {
  if (!EnsurePool() || pool->maxOpen <= 0) return -1;
  int n = pool->maxOpen < VHttpConnectionPool::kSlots ? pool->maxOpen : VHttpConnectionPool::kSlots;
  for (int i = 0; i < n; ++i) {
    if (!pool->slots[i].stream && !pool->slots[i].tls) return i;
  }
  int oldest = 0;
  for (int i = 1; i < n; ++i) {
    if (pool->slots[i].lastUsedMs < pool->slots[oldest].lastUsedMs) oldest = i;
  }
  CloseSlot(pool->slots[oldest]);
  return oldest;
}

void VHttpClient::PoolPlainConnection() {
  if (!stream) return;
  int i = ReservePoolSlot();
  if (i < 0) {
    ClosePlainConnection();
    return;
  }
  VHttpPoolSlot& slot = pool->slots[i];
  slot.stream = stream;
  slot.tls = nullptr;
  slot.host = streamHost;
  slot.port = streamPort;
  slot.lastUsedMs = int64_t(OsMonotonicMs());
  stream = nullptr;
  streamHost = VString();
  streamPort = 0;
}

bool VHttpClient::TakePooledPlain(const char* host, uint16_t port) {
  if (!pool || !host || !*host || pool->maxOpen <= 0 || pool->bypass) return false;
  int n = pool->maxOpen < VHttpConnectionPool::kSlots ? pool->maxOpen : VHttpConnectionPool::kSlots;
  for (int i = 0; i < n; ++i) {
    VHttpPoolSlot& slot = pool->slots[i];
    if (!slot.stream || slot.port != port || slot.host.Compare(host) != 0) continue;
    if (pool->idleLimitMs != 0 && int64_t(OsMonotonicMs()) - slot.lastUsedMs > pool->idleLimitMs) {
      CloseSlot(slot);
      continue;
    }
    stream = slot.stream;
    streamHost = slot.host;
    streamPort = slot.port;
    slot.stream = nullptr;
    CloseSlot(slot);
    return true;
  }
  return false;
}

void VHttpClient::UsePlainConnection(const char* host, uint16_t port) {
  if (stream && (streamPort != port || streamHost.Compare(host) != 0)) PoolPlainConnection();
  if (!stream) TakePooledPlain(host, port);
}

void VHttpClient::DropPooled(const char* host, uint16_t port) {
  if (!pool || !host) return;
  for (VHttpPoolSlot& slot : pool->slots) {
    if ((slot.stream || slot.tls) && slot.port == port && slot.host.Compare(host) == 0) CloseSlot(slot);
  }
}

void VHttpClient::ClosePooledConnections() {
  if (!pool) return;
  for (VHttpPoolSlot& slot : pool->slots) CloseSlot(slot);
}

void VHttpClient::ClosePlainConnection() {
  DestroyStream(stream);
  stream = nullptr;
  streamHost = VString();
  streamPort = 0;
}

// A failure never fails the request: the body keeps what the steps before
// it made (the received bytes when the first failed), and contentEncoding
// keeps its text, which tells the caller the body is not plain. The one
// exception is a body whose decoding passes the default limit that stands
// in for a maxBodySize of 0: the caller asked for no limit and would take
// the coded bytes for the body, so the request fails instead (tooLarge,
// the body emptied).
bool VHttpClient::DecodeBody(VHttpResponse& response, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  if (!autoDecompress || response.contentEncoding.IsEmpty() || response.body.Size() == 0) return true;
  const bool defaultLimit = maxBodySize == 0;
  const int64_t limit = defaultLimit ? DefaultDecodedBodyLimit(response.body.Size()) : maxBodySize;
  bool ok = false;
  bool over = false;
  VBytes decoded = DecodeContentCodings(response.contentEncoding.Data(), response.body, limit, ok, &over);
  if (!ok && over && defaultLimit) {
    response.body = VBytes();
    if (tooLarge) *tooLarge = true;
    return false;
  }
  response.body = decoded;
  if (ok) response.contentEncoding = VString();
  return ok;
}

}  // namespace velmo
