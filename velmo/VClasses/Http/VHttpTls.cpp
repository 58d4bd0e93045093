// HTTPS: one HTTP/1.1 request over a VTlsClient (RFC 9112 over RFC 8446),
// the plain-HTTP request through a TLS proxy, the kept and pooled TLS
// connections, the ticket cache and the HSTS entry points of the client.
//
// With http2Mode on, ALPN offers "h2" and an h2 connection is handed to the
// HTTP/2 driver (VHttp2Driver.cpp); fibers of one client asking for the same
// origin meet at the client's HTTP/2 queue, which is also the connect gate:
// one connects, the others wait and then share its session.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VHttp2Driver.h"
#include "VHttp2Session.h"
#include "VHttpClient.h"
#include "VOsLayer.h"
#include "VScheduler.h"
#include "VTcpStream.h"
#include "VTlsClient.h"
#include "VTlsClientKey.h"
#include "VTlsTicketCache.h"
#include "VUrl.h"

namespace velmo {

namespace {

constexpr int kTlsHeadCapacity = 8192;
constexpr uint32_t kChunkedSourceBuffer = 8192;
constexpr uint32_t kLengthSourceBuffer = 16384;
constexpr int kSendBlock = 16384;
// RecordHsts caps max-age at 100 years of 365 days.
constexpr int64_t kMaxHstsAge = 3153600000LL;

int ElapsedMs(int64_t since) { return int(int64_t(OsMonotonicMs()) - since); }

// The request head of an HTTPS exchange; zeroed on every way out because it
// may hold credentials and cookies.
struct TlsHead {
  char data[kTlsHeadCapacity];
  int length = 0;
  ~TlsHead() {
    volatile char* p = data;
    for (int i = 0; i < kTlsHeadCapacity; ++i) p[i] = 0;
  }
  // Appends when the head stays below the capacity with `reserve` more bytes.
  bool Append(const char* text, int n, int reserve) {
    if (n < 0 || int64_t(length) + n + reserve >= kTlsHeadCapacity) return false;
    memcpy(data + length, text, size_t(n));
    length += n;
    return true;
  }
};

// The reader's view of a TLS connection: reads go through ReadTls so that
// TLS failures and time-outs land in lastError.
class TlsSource : public VHttpByteSource {
 public:
  TlsSource(VHttpClient* c, VTlsClient* t) : client(c), tls(t) {}
  int Read(char* buffer, uint32_t length, uint32_t timeoutMs) override {
    return client->ReadTls(tls, buffer, length, timeoutMs);
  }
  bool IsTls() const override { return true; }
  VHttpClient* client;
  VTlsClient* tls;
};

// The HTTP/2 driver's view of a TLS connection.
class TlsH2Connection : public VHttp2Connection {
 public:
  TlsH2Connection(VHttpClient* c, VTlsClient* t) : client(c), tls(t) {}
  int Read(char* buffer, uint32_t length, uint32_t timeoutMs) override {
    return client->ReadTls(tls, buffer, length, timeoutMs);
  }
  int Write(const uint8_t* data, uint32_t length) override { return tls->Write(data, int(length)); }
  VHttpClient* client;
  VTlsClient* tls;
};

// Fibers are active on the queue: one drives the shared session or streams
// are queued on it.
bool QueueActive(const VHttp2Queue* q) { return q && (q->driving || q->head); }

const char* const kAlpnH2[] = {"h2", "http/1.1"};

bool WriteAllTls(VTlsClient* t, const void* data, int n) { return n <= 0 || t->Write(data, n) == n; }

void DestroyTls(VTlsClient* t) { delete t; }

// ---- TLS through a proxy ----
//
// The TLS client's own proxy connects (RFC 9110 section 9.3.6 CONNECT, SOCKS4,
// SOCKS5) are not part of this build, so the tunnel is made here on a
// VTcpStream that the TLS client then takes over for its TLS 1.3 handshake
// with the target as server name (no TLS 1.2 fallback through a proxy).
// Codes: the stream's on a failed connect (a SOCKS refusal leaves 0),
// TransferError_Connect for a CONNECT refused or malformed,
// TransferError_TimedOut for a time-out, TransferError_HandshakeFailed for a
// failed handshake unless it was CertificateRejected, PinMismatch or
// StrictStatus.

enum ProxyKind { kProxySocks5, kProxySocks4, kProxyHttp };

void DropStream(VTcpStream*& s) {
  if (!s) return;
  s->Close();
  s->Destroy();
  delete s;
  s = nullptr;
}

bool PrintableHost(const char* host) {
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(host); *p; ++p)
    if (*p <= 0x20 || *p == 0x7F) return false;
  return *host != 0;
}

bool PrintableValue(const char* value) {
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(value); *p; ++p)
    if ((*p < 0x20 && *p != '\t') || *p == 0x7F) return false;
  return true;
}

// The CONNECT exchange on a connected stream; leftover bytes after the blank
// line are TLS data and go to the client's record buffer.
bool HttpConnectTunnel(VTcpStream* s, VTlsClient* t, const char* host, uint16_t port, const char* authorization,
                       uint32_t timeoutMs) {
  char request[1024];
  int n = authorization && *authorization
              ? snprintf(request, sizeof request,
                         "CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\nProxy-Authorization: %s\r\n\r\n", host,
                         unsigned(port), host, unsigned(port), authorization)
              : snprintf(request, sizeof request, "CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\n\r\n", host,
                         unsigned(port), host, unsigned(port));
  bool sent = n >= 1 && n <= int(sizeof request) - 1 && s->Write(request, uint32_t(n)) == n;
  volatile char* wipe = request;
  for (size_t i = 0; i < sizeof request; ++i) wipe[i] = 0;
  if (!sent) {
    t->errorCode = TransferError_Connect;
    return false;
  }
  char reply[1024];
  int fill = 0;
  int end = -1;
  while (end < 0) {
    int room = int(sizeof reply) - fill;
    if (room <= 0) {
      t->errorCode = TransferError_Connect;
      return false;
    }
    int r = s->Read(reply + fill, uint32_t(room < 256 ? room : 256), timeoutMs);
    if (r <= 0) {
      t->errorCode = r == NetError_TimedOut ? TransferError_TimedOut : TransferError_Connect;
      return false;
    }
    fill += r;
    end = FindHeadEnd(reinterpret_cast<const uint8_t*>(reply), fill);
  }
  int lineEnd = 0;
  while (lineEnd < end && !(reply[lineEnd] == '\r' && reply[lineEnd + 1] == '\n')) ++lineEnd;
  // "HTTP/1.0" or "HTTP/1.1", a space, then 200 ending the line or followed
  // by a space or a tab.
  bool ok = lineEnd >= 12 && memcmp(reply, "HTTP/1.", 7) == 0 && (reply[7] == '0' || reply[7] == '1') &&
            reply[8] == ' ';
  if (ok) {
    int i = 9;
    while (i < lineEnd && reply[i] == ' ') ++i;
    ok = i + 3 <= lineEnd && memcmp(reply + i, "200", 3) == 0 &&
         (i + 3 == lineEnd || reply[i + 3] == ' ' || reply[i + 3] == '\t');
  }
  if (!ok) {
    t->errorCode = TransferError_Connect;
    return false;
  }
  int extra = fill - (end + 4);
  if (extra > 0) {
    if (!t->recordBuffer.Resize(uint32_t(extra > 4096 ? extra : 4096))) {
      t->errorCode = TransferError_HandshakeFailed;
      return false;
    }
    memcpy(t->recordBuffer.Data(), reply + end + 4, size_t(extra));
    t->recordFill = extra;
  }
  return true;
}

bool ConnectTlsThroughProxy(VTlsClient* t, ProxyKind kind, const char* host, uint16_t port, const VHttpClient& c,
                            uint32_t timeoutMs) {
  t->host.Set(host);
  t->port = port;
  if (!host || !t->loop || t->connected || t->stream || t->closed) return false;
  if (kind == kProxyHttp && (!PrintableHost(host) || !PrintableValue(c.proxyAuthorization.Data()))) return false;
  t->errorCode = TransferError_None;
  const uint64_t start = OsMonotonicMs();
  VTcpStream* s = new VTcpStream();
  if (!s) return false;
  s->Init(t->loop);
  s->localInterface = t->localInterface;
  s->localPort = t->localPort;
  bool up;
  if (kind == kProxySocks5) {
    up = s->ConnectSocks5(host, port, c.socks5Host.Data(), c.socks5Port,
                          c.socks5User.IsEmpty() ? nullptr : c.socks5User.Data(),
                          c.socks5Password.IsEmpty() ? nullptr : c.socks5Password.Data(), timeoutMs);
  } else if (kind == kProxySocks4) {
    up = s->ConnectSocks4(host, port, c.socks4Host.Data(), c.socks4Port, c.socks4UserId.Data(), c.socks4RemoteDns,
                          timeoutMs);
  } else {
    up = s->Connect(c.proxyHost.Data(), c.proxyPort ? c.proxyPort : 80, timeoutMs);
  }
  if (!up) {
    t->errorCode = s->errorKind;
    DropStream(s);
    return false;
  }
  const uint64_t used = OsMonotonicMs() - start;
  const uint32_t left = timeoutMs == 0 ? 0 : (used >= timeoutMs ? 1 : uint32_t(timeoutMs - used));
  if (kind == kProxyHttp && !HttpConnectTunnel(s, t, host, port, c.proxyAuthorization.Data(), left)) {
    DropStream(s);
    t->ResetHandshake();
    return false;
  }
  t->stream = s;
  const uint64_t used2 = OsMonotonicMs() - start;
  const uint32_t left2 = timeoutMs == 0 ? 0 : (used2 >= timeoutMs ? 1 : uint32_t(timeoutMs - used2));
  if (t->Handshake(host, left2)) {
    t->connected = true;
    return true;
  }
  int code = t->errorCode;
  if (code != TransferError_CertificateRejected && code != TransferError_PinMismatch &&
      code != TransferError_StrictStatus)
    t->errorCode = TransferError_HandshakeFailed;
  DropStream(t->stream);
  t->ResetHandshake();
  return false;
}

bool FramedBody(const VHttpResponse& r, const char* method) {
  if (r.chunked || r.contentLength >= 0) return true;
  if (method && strcmp(method, "HEAD") == 0) return true;
  return r.status == 204 || r.status == 304 || (r.status >= 100 && r.status <= 199);
}

}  // namespace

// ---- HSTS, Alt-Svc and cookie hooks ----

bool VHttpClient::IsHstsHost(const char* host) const {
  if (!host || !*host) return false;
  if (hstsPreload && IsHstsPreloaded(host)) return true;
  return hsts.IsKnown(host, uint64_t(VTime::Now()));
}

void VHttpClient::RecordHsts(const char* host, int64_t maxAge, bool includeSubDomains) {
  if (!host || !*host || maxAge <= 0) return;
  hsts.Add(host, maxAge > kMaxHstsAge ? kMaxHstsAge : maxAge, includeSubDomains, uint64_t(VTime::Now()));
}


// ---- TLS connections ----

int VHttpClient::ReadTls(VTlsClient* t, char* buffer, uint32_t length, uint32_t timeoutMs) {
  if (!t) return -1;
  int n = t->Read(buffer, int(length > 0x7FFFFFFFu ? 0x7FFFFFFFu : length), timeoutMs);
  if (n == kTlsProtocolFailure) lastError = TransferError_ReceiveFailed;
  if (n == NetError_TimedOut) lastError = TransferError_TimedOut;
  return n;
}

VTlsTicketCache* VHttpClient::GetTicketCache() {
  if (!ticketCacheEnabled) return nullptr;
  if (sharedTicketCache) return sharedTicketCache;
  if (!ticketCache) ticketCache = new VTlsTicketCache();
  return ticketCache;
}

bool VHttpClient::SendAll(VTlsClient* t, const uint8_t* data, int64_t length) {
  if (!data || length <= 0) return true;
  if (!t) return false;
  const int64_t start = int64_t(OsMonotonicMs());
  int64_t sent = 0;
  while (sent < length) {
    int block = int(length - sent > kSendBlock ? kSendBlock : length - sent);
    int n = t->Write(data + sent, block);
    if (n != block) return false;
    sent += n;
    if (maxSendSpeed > 0) ThrottleSend(sent, start);
  }
  return true;
}

void VHttpClient::CloseTlsConnection() {
  delete h2Session;
  h2Session = nullptr;
  DestroyTls(tls);
  tls = nullptr;
  tlsHost = VString();
  tlsPort = 0;
}

void VHttpClient::PoolTlsConnection() {
  if (!tls) return;
  if (h2Session) {
    // An HTTP/2 connection is not parked: its session state lives with it.
    CloseTlsConnection();
    return;
  }
  int i = ReservePoolSlot();
  if (i < 0) {
    CloseTlsConnection();
    return;
  }
  VHttpPoolSlot& slot = pool->slots[i];
  slot.stream = nullptr;
  slot.tls = tls;
  slot.host = tlsHost;
  slot.port = tlsPort;
  slot.lastUsedMs = int64_t(OsMonotonicMs());
  tls = nullptr;
  tlsHost = VString();
  tlsPort = 0;
}

bool VHttpClient::TakePooledTls(const char* host, uint16_t port) {
  if (!pool || !host || !*host || pool->maxOpen <= 0 || pool->bypass) return false;
  int n = pool->maxOpen < VHttpConnectionPool::kSlots ? pool->maxOpen : VHttpConnectionPool::kSlots;
  for (int i = 0; i < n; ++i) {
    VHttpPoolSlot& slot = pool->slots[i];
    if (!slot.tls || slot.port != port || slot.host.Compare(host) != 0) continue;
    if (pool->idleLimitMs != 0 && int64_t(OsMonotonicMs()) - slot.lastUsedMs > pool->idleLimitMs) {
      DestroyTls(slot.tls);
      slot.tls = nullptr;
      slot.host = VString();
      slot.port = 0;
      slot.lastUsedMs = 0;
      continue;
    }
    tls = slot.tls;
    tlsHost = slot.host;
    tlsPort = slot.port;
    slot.tls = nullptr;
    slot.host = VString();
    slot.port = 0;
    slot.lastUsedMs = 0;
    return true;
  }
  return false;
}

void VHttpClient::UseTlsConnection(const char* host, uint16_t port) {
  if (tls && (tlsPort != port || tlsHost.Compare(host) != 0)) PoolTlsConnection();
  if (!tls) TakePooledTls(host, port);
}

void VHttpClient::ClearClientCertificate() {
  if (clientKey) {
    VTlsClientKey::Wipe(clientKey);
    delete clientKey;
    clientKey = nullptr;
  }
  clientCertificate.Wipe();
  clientCertificate.Clear();
  if (hasClientCertificate) {
    hasClientCertificate = false;
    // Connections made with the certificate must not serve later requests.
    CloseTlsConnection();
    ClosePooledConnections();
  }
}

// ---- HTTPS request ----

bool VHttpClient::RequestHttps(const char* method, const char* url, const void* body, int length,
                               VHttpBodySource bodySource, void* sourceUser, const char* contentType,
                               VHttpResponse& response, int timeoutMs) {
  response = VHttpResponse();
  lastError = TransferError_None;
  if (!loop || !method || !url || !IsValidRequest(method, contentType)) return false;
  const int64_t start = int64_t(OsMonotonicMs());
  ++requestCount;
  pendingCount = 0;
  if (pool) pool->bypass = false;
  byteReceived = false;
  firstByteTime = 0;
  bool https = false;
  VString host, target;
  uint16_t port = 443;
  if (!ParseHttpUrl(url, https, host, port, target) || !https) return false;

  const bool reuse = keepAlive && !bodySource;
  const bool share = http2Mode != 0 && !bodySource && (keepAlive || !h2ShareOnlyWithKeepAlive);
  VHttp2Queue* q = http2Mode != 0 && !bodySource ? GetH2Queue() : nullptr;
  const char* connection = reuse ? "keep-alive" : "close";
  const bool hasBody = bodySource || (body && length > 0);
  bool retried = false;
  const uint32_t wait = timeoutMs > 0 ? uint32_t(timeoutMs) : 0;

  for (;;) {
    connectionReused = false;
    byteReceived = false;
    firstByteTime = 0;
    // Connect gate: another fiber is connecting to this origin.
    while (q && q->busy && q->port == port && q->host.Compare(host.Data()) == 0) {
      VTaskWaiter w;
      if (TaskWaitBegin(&w, loop, 0, NetError_TimedOut) < 0) return false;
      VHttp2GateWaiter gate;
      gate.waiter = &w;
      gate.next = q->waiters;
      q->waiters = &gate;
      (void)TaskWaitSuspend(&w);  // woken by the gate or a cancel: the caller looks again
      for (VHttp2GateWaiter** p = &q->waiters; *p; p = &(*p)->next) {
        if (*p == &gate) {
          *p = gate.next;
          break;
        }
      }
    }
    if (h2Session && h2Session->closed && !QueueActive(q)) CloseTlsConnection();
    VTlsClient* conn = nullptr;
    bool kept = false;  // conn is the client's kept connection (tls)
    bool holdsGate = false;
    if (reuse || share) {
      if (!QueueActive(q)) UseTlsConnection(host.Data(), port);
      if (tls && tlsPort == port && tlsHost.Compare(host.Data()) == 0 && (reuse || h2Session)) {
        conn = tls;
        kept = true;
        connectionReused = true;
      }
    }
    if (!conn) {
      if (q && !q->busy && !QueueActive(q)) {
        q->busy = true;
        q->host = host;
        q->port = port;
        holdsGate = true;
      }
      if (!QueueActive(q)) CloseTlsConnection();
      conn = new VTlsClient(loop);
      if (!conn) {
        if (holdsGate) WakeH2QueueWaiters(q);
        return false;
      }
      conn->hybridKeyShare = hybridKeyShare;
      conn->ticketCache = GetTicketCache();
      if (cipherSuiteCount > 0) conn->SetCipherSuites(cipherSuites, cipherSuiteCount > 3 ? 3 : cipherSuiteCount);
      conn->SetNoVerify(noVerify);
      if (!pinnedKeys.IsEmpty()) conn->SetPinnedKeys(pinnedKeys.Data());
      if (strictTls) conn->strict = true;
      conn->localInterface = localInterface;
      conn->localPort = localPort;
      // A certificate or anchor the TLS client refuses fails the request:
      // a connection without it is not the one asked for.
      bool configured =
          !hasClientCertificate ||
          conn->SetClientCertificate(clientCertificate.Data(), int(clientCertificate.Size()), clientKey);
      conn->SetUseSystemTrust(!noVerify);
      for (int i = 0; configured && i < trustAnchorCount && i < kMaxTrustAnchors; ++i)
        configured = conn->AddTrustAnchor(trustAnchors[i].Data(), int(trustAnchors[i].Size()));
      if (!configured) {
        lastError = TransferError_HandshakeFailed;
        DestroyTls(conn);
        if (holdsGate) WakeH2QueueWaiters(q);
        return false;
      }
      if (http2Mode != 0) conn->SetAlpnProtocols(kAlpnH2, 2);
      const int previousFamily = SetThreadAddressFamily(addressFamily);
      const int64_t connectStart = int64_t(OsMonotonicMs());
      VString mappedHost, altHost;
      uint16_t mappedPort = 0, altPort = 0;
      bool connected;
      if (!socks5Host.IsEmpty()) {
        connected = ConnectTlsThroughProxy(conn, kProxySocks5, host.Data(), port, *this, wait);
      } else if (!socks4Host.IsEmpty()) {
        connected = ConnectTlsThroughProxy(conn, kProxySocks4, host.Data(), port, *this, wait);
      } else if (!proxyHost.IsEmpty()) {
        connected = ConnectTlsThroughProxy(conn, kProxyHttp, host.Data(), port, *this, wait);
      } else if (MapConnectTo(host.Data(), port, mappedHost, mappedPort)) {
        connected = conn->ConnectTo(mappedHost.Data(), mappedPort, host.Data(), wait);
      } else if (FindAltSvcH2(host.Data(), port, altHost, altPort)) {
        connected = conn->ConnectTo(altHost.Data(), altPort, host.Data(), wait);
      } else {
        connected = conn->Connect(host.Data(), port, wait);
      }
      SetThreadAddressFamily(previousFamily);
      if (!connected) {
        // A SOCKS proxy that refused leaves the TLS client's code at 0: it
        // is reported as a failed connect.
        lastError = conn->errorCode != 0 ? conn->errorCode : TransferError_Connect;
        if (lastError == TransferError_CertificateRejected)
          response.tlsVerifyResult = TransferError_CertificateRejected;
        DestroyTls(conn);
        if (holdsGate) WakeH2QueueWaiters(q);
        return false;
      }
      response.newConnections = 1;
      response.resolveMs = int(conn->resolveMs);
      response.connectMs = int(conn->connectMs);
      response.tlsMs = ElapsedMs(connectStart);
      if (holdsGate && (http2Mode == 0 || (http2Mode == 1 && conn->GetAlpnProtocol().Compare("h2") != 0))) {
        WakeH2QueueWaiters(q);  // not HTTP/2: nothing to share
        holdsGate = false;
      }
    }

    // HTTP/2 when asked for and agreed (or forced with http2Mode 2).
    if (http2Mode != 0 && !bodySource &&
        (http2Mode == 2 || (kept && h2Session) || conn->GetAlpnProtocol().Compare("h2") == 0)) {
      if (!kept && (share || (q && q->waiters)) && !tls) {
        tls = conn;
        tlsHost = host;
        tlsPort = port;
        kept = true;
      }
      if (kept && !h2Session) {
        h2Session = new VHttp2Session;
        if (!h2Session) {
          if (holdsGate) WakeH2QueueWaiters(q);
          CloseTlsConnection();
          lastError = TransferError_OutOfMemory;
          return false;
        }
        h2Session->StartClient();
      }
      if (holdsGate) {
        WakeH2QueueWaiters(q);
        holdsGate = false;
      }
      // Many small frames of several streams share the connection: Nagle's
      // algorithm would hold each behind the peer's delayed ACK.
      if (!connectionReused && conn->stream) conn->stream->SetNoDelay(true);
      TlsH2Connection h2c(this, conn);
      bool ok = RequestHttp2(&h2c, kept ? h2Session : nullptr, kept ? q : nullptr, method, host.Data(), port,
                             target.Data(), body, length, contentType, response, timeoutMs);
      response.httpVersion = "2";
      response.totalMs = ElapsedMs(start);
      if (ok && share && kept && h2Session && !h2Session->closed) return true;
      if (!ok && kept && connectionReused && !retried && !byteReceived && !QueueActive(q) && (reuse || share)) {
        DropPooled(host.Data(), port);
        if (EnsurePool()) pool->bypass = true;
        CloseTlsConnection();
        lastError = TransferError_None;
        response = VHttpResponse();
        retried = true;
        continue;
      }
      if (kept) {
        if (!QueueActive(q)) CloseTlsConnection();
      } else {
        DestroyTls(conn);
      }
      return ok;
    }

    // Closes the connection of this round: the kept one through the client,
    // a new one directly.
    auto drop = [&]() {
      if (kept) {
        CloseTlsConnection();
      } else {
        DestroyTls(conn);
      }
      conn = nullptr;
    };
    auto retryOrFail = [&](bool canRetry, int code) -> bool {
      if (canRetry) {
        drop();
        DropPooled(host.Data(), port);
        if (EnsurePool()) pool->bypass = true;
        CloseTlsConnection();
        lastError = TransferError_None;
        response = VHttpResponse();
        pendingCount = 0;
        retried = true;
        return true;
      }
      if (lastError == TransferError_None) lastError = code;
      drop();
      return false;
    };

    // HTTP/1.1 over TLS. Head.
    TlsHead head;
    char hostHeader[300];
    FormatHostHeader(hostHeader, sizeof hostHeader, host.Data(), port, 443);
    const char* accept = HeaderLinesContain(headerLines.Data(), "accept:") ? "" : "Accept: */*\r\n";
    const char* type = contentType && *contentType ? contentType : "application/octet-stream";
    int n;
    if (bodySource && uploadLength < 0) {
      n = snprintf(head.data, kTlsHeadCapacity,
                   "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nTransfer-Encoding: "
                   "chunked\r\nConnection: %s\r\n",
                   method, target.Data(), hostHeader, userAgent.Data(), accept, type, connection);
    } else if (bodySource) {
      n = snprintf(head.data, kTlsHeadCapacity,
                   "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nContent-Length: "
                   "%lld\r\nConnection: %s\r\n",
                   method, target.Data(), hostHeader, userAgent.Data(), accept, type, (long long)uploadLength,
                   connection);
    } else if (body && length > 0) {
      n = snprintf(head.data, kTlsHeadCapacity,
                   "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Length: %d\r\nContent-Type: "
                   "%s\r\nConnection: %s\r\n",
                   method, target.Data(), hostHeader, userAgent.Data(), accept, length, type, connection);
    } else {
      n = snprintf(head.data, kTlsHeadCapacity,
                   "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sConnection: %s\r\n", method, target.Data(),
                   hostHeader, userAgent.Data(), accept, connection);
    }
    if (n < 1 || n > kTlsHeadCapacity - 1) return retryOrFail(false, 56);
    head.length = n;
    VString cookie;
    if (BuildCookieHeader(host.Data(), target.Data(), true, cookie) && !cookie.IsEmpty()) {
      // A cookie line that does not fit is left out; the request goes on.
      if (int64_t(head.length) + cookie.Length() + 12 < kTlsHeadCapacity) {
        head.Append("Cookie: ", 8, 0);
        head.Append(cookie.Data(), cookie.Length(), 0);
        head.Append("\r\n", 2, 0);
      }
      cookie.Wipe();
    }
    if (!head.Append(headerLines.Data(), headerLines.Length(), 2)) return retryOrFail(false, 56);
    const bool sendExpect = expectContinue && hasBody && !HeaderLinesContain(headerLines.Data(), "expect:");
    if (sendExpect && !head.Append("Expect: 100-continue\r\n", 22, 2)) return retryOrFail(false, 56);
    if (!head.Append("\r\n", 2, 0)) return retryOrFail(false, 56);

    response.requestMs = ElapsedMs(start);
    if (traceCallback) traceCallback(1, reinterpret_cast<const uint8_t*>(head.data), uint32_t(head.length), traceUser);
    const bool headSent = WriteAllTls(conn, head.data, head.length);
    if (headSent) bytesSent += uint64_t(head.length);
    {
      volatile char* p = head.data;
      for (int i = 0; i < head.length; ++i) p[i] = 0;
    }
    if (!headSent) {
      if (retryOrFail(kept && connectionReused && !retried && reuse, 55)) continue;
      return false;
    }

    TlsSource source(this, conn);
    bool sendBody = hasBody;
    if (sendExpect) {
      int answer = WaitForContinue(&source, continueWaitMs);
      if (answer < 0) return retryOrFail(false, 56);
      if (answer > 199) sendBody = false;
    }
    if (sendBody) {
      if (bodySource && uploadLength < 0) {
        uint8_t* chunk = static_cast<uint8_t*>(malloc(kChunkedSourceBuffer));
        if (!chunk) return retryOrFail(false, 55);
        bool good = true;
        for (;;) {
          int got = bodySource(chunk, kChunkedSourceBuffer, sourceUser);
          if (got < 0) {
            good = false;
            break;
          }
          if (got == 0) break;
          if (got > int(kChunkedSourceBuffer)) got = int(kChunkedSourceBuffer);
          char line[16];
          int ln = snprintf(line, sizeof line, "%x\r\n", unsigned(got));
          if (!WriteAllTls(conn, line, ln) || !WriteAllTls(conn, chunk, got) || !WriteAllTls(conn, "\r\n", 2)) {
            good = false;
            break;
          }
          bytesSent += uint64_t(ln + got + 2);
        }
        free(chunk);
        if (!good || !WriteAllTls(conn, "0\r\n\r\n", 5)) return retryOrFail(false, 55);
        bytesSent += 5;
      } else if (bodySource) {
        uint8_t* chunk = static_cast<uint8_t*>(malloc(kLengthSourceBuffer));
        if (!chunk) return retryOrFail(false, 55);
        int64_t sent = 0;
        const int64_t sendStart = int64_t(OsMonotonicMs());
        int code = 0;
        while (sent < uploadLength) {
          int64_t ask = uploadLength - sent;
          if (ask > kLengthSourceBuffer) ask = kLengthSourceBuffer;
          int got = bodySource(chunk, uint32_t(ask), sourceUser);
          if (got < 1) {
            code = TransferError_ReceiveFailed;
            break;
          }
          int64_t m = got < ask ? got : ask;
          if (!WriteAllTls(conn, chunk, int(m))) {
            code = TransferError_SendFailed;
            break;
          }
          sent += m;
          bytesSent += uint64_t(m);
          ThrottleSend(sent, sendStart);
        }
        free(chunk);
        if (code != 0) return retryOrFail(false, code);
      } else {
        if (traceCallback) traceCallback(0, static_cast<const uint8_t*>(body), uint32_t(length), traceUser);
        if (!SendAll(conn, static_cast<const uint8_t*>(body), length)) return retryOrFail(false, 55);
        bytesSent += uint64_t(length);
      }
    }

    bool mustClose = false;
    bool read = ReadResponse(&source, response, timeoutMs, &mustClose, method);
    if (!read) {
      bool canRetry = kept && connectionReused && !retried && reuse && !bodySource && !byteReceived;
      if (retryOrFail(canRetry, 56)) continue;
      return false;
    }
    if (firstByteTime != 0) response.firstByteMs = int(firstByteTime - start);

    const bool http10 = response.httpVersion.Compare("1.0") == 0;
    const bool keep = reuse && FramedBody(response, method) && !mustClose && !response.connectionClose &&
                      !(http10 && !response.keepAlive) && !response.truncated;
    if (keep) {
      if (!kept) {
        // UseTlsConnection parked any other kept connection before this one
        // was made.
        CloseTlsConnection();
        tls = conn;
        tlsHost = host;
        tlsPort = port;
      }
    } else {
      drop();
    }
    response.totalMs = ElapsedMs(start);
    if (response.hstsMaxAge > 0) RecordHsts(host.Data(), response.hstsMaxAge, response.hstsIncludeSubDomains);
    if (altSvcEnabled) {
      VString altSvc = GetHeaderValue(response, "Alt-Svc");
      if (!altSvc.IsEmpty()) RecordAltSvc(altSvc.Data(), host.Data(), port);
    }
    StoreCookies(response, host.Data(), target.Data(), true);
    return true;
  }
}

// ---- Plain HTTP through a TLS proxy ----

bool VHttpClient::RequestViaProxy(const char* method, const char* url, const void* body, int length,
                                  const char* contentType, VHttpResponse& response, int timeoutMs) {
  response = VHttpResponse();
  lastError = TransferError_None;
  if (httpsOnly) {
    lastError = TransferError_UnsupportedProtocol;
    return false;
  }
  ++requestCount;
  if (!loop || !method || !url || !IsValidRequest(method, contentType)) return false;
  VString host, target;
  uint16_t port = 80;
  if (!ParsePlainHttpUrl(url, host, port, target)) return false;
  if (body && length < 0) return false;
  const int64_t start = int64_t(OsMonotonicMs());
  int connectTimeout = connectTimeoutMs > 0 ? connectTimeoutMs : timeoutMs / 2;
  int readTimeout = connectTimeout < timeoutMs ? timeoutMs - connectTimeout : timeoutMs;
  if (timeoutMs <= 0) readTimeout = 0;
  if (connectTimeout < 0) connectTimeout = 0;

  VTlsClient* conn = new VTlsClient(loop);
  if (!conn) return false;
  conn->hybridKeyShare = hybridKeyShare;
  if (cipherSuiteCount > 0) conn->SetCipherSuites(cipherSuites, cipherSuiteCount > 3 ? 3 : cipherSuiteCount);
  conn->SetNoVerify(proxyNoVerify);
  conn->SetUseSystemTrust(!proxyNoVerify);
  conn->localInterface = localInterface;
  conn->localPort = localPort;
  const int previousFamily = SetThreadAddressFamily(addressFamily);
  bool connected = conn->Connect(proxyHost.Data(), proxyPort ? proxyPort : 443, uint32_t(connectTimeout));
  SetThreadAddressFamily(previousFamily);
  if (!connected) {
    lastError = conn->errorCode;
    if (lastError == TransferError_CertificateRejected) response.tlsVerifyResult = TransferError_CertificateRejected;
    DestroyTls(conn);
    return false;
  }
  response.newConnections = 1;
  response.connectMs = ElapsedMs(start);

  TlsHead head;
  char hostHeader[300];
  FormatHostHeader(hostHeader, sizeof hostHeader, host.Data(), port, 80);
  const char* accept = HeaderLinesContain(headerLines.Data(), "accept:") ? "" : "Accept: */*\r\n";
  int n;
  if (body && length >= 1) {
    n = snprintf(head.data, kTlsHeadCapacity,
                 "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Length: %d\r\nContent-Type: "
                 "%s\r\nConnection: close\r\n",
                 method, url, hostHeader, userAgent.Data(), accept, length,
                 contentType && *contentType ? contentType : "application/octet-stream");
  } else {
    n = snprintf(head.data, kTlsHeadCapacity, "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sConnection: close\r\n",
                 method, url, hostHeader, userAgent.Data(), accept);
  }
  bool ok = n >= 1 && n <= kTlsHeadCapacity - 1;
  if (ok) {
    head.length = n;
    VString cookie;
    if (BuildCookieHeader(host.Data(), target.Data(), false, cookie) && !cookie.IsEmpty()) {
      if (int64_t(head.length) + cookie.Length() + 12 < kTlsHeadCapacity) {
        head.Append("Cookie: ", 8, 0);
        head.Append(cookie.Data(), cookie.Length(), 0);
        head.Append("\r\n", 2, 0);
      }
      cookie.Wipe();
    }
    ok = head.Append(headerLines.Data(), headerLines.Length(), 2) && head.Append("\r\n", 2, 0);
  }
  if (ok) {
    ok = WriteAllTls(conn, head.data, head.length);
    if (ok) bytesSent += uint64_t(head.length);
  }
  if (ok && body && length > 0) {
    ok = SendAll(conn, static_cast<const uint8_t*>(body), length);
    if (ok) bytesSent += uint64_t(length);
  }
  if (ok) {
    TlsSource source(this, conn);
    bool mustClose = false;
    ok = ReadResponse(&source, response, readTimeout, &mustClose, method);
    if (ok) {
      response.totalMs = ElapsedMs(start);
      bytesReceived += response.body.Size();
      StoreCookies(response, host.Data(), target.Data(), false);
    }
  }
  DestroyTls(conn);
  return ok;
}

}  // namespace velmo
