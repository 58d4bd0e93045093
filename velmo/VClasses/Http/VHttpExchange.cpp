// One plain-HTTP request and its answer on a TCP connection (RFC 9112):
// route, connection, head, body, 100-continue, response, keep or close.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VHttpClient.h"
#include "VOsLayer.h"
#include "VUrl.h"

namespace velmo {

namespace {

constexpr int kHeadCapacity = 4096;
constexpr uint32_t kChunkedSourceBuffer = 4096;
constexpr uint32_t kLengthSourceBuffer = 16384;
constexpr int kSendBlock = 16384;

int ElapsedMs(int64_t since) { return int(int64_t(OsMonotonicMs()) - since); }

// Zeroes the head buffer on every way out: it may hold credentials.
struct HeadBuffer {
  char data[kHeadCapacity];
  int length = 0;
  ~HeadBuffer() {
    volatile char* p = data;
    for (int i = 0; i < kHeadCapacity; ++i) p[i] = 0;
  }
  // Appends when the result stays below the capacity with `reserve` bytes
  // still free.
  bool Append(const char* text, int n, int reserve) {
    if (length + n + reserve >= kHeadCapacity) return false;
    memcpy(data + length, text, size_t(n));
    length += n;
    return true;
  }
};

bool WriteAll(VTcpStream* s, const void* data, int n) {
  return n <= 0 || s->Write(static_cast<const char*>(data), uint32_t(n)) == n;
}

}  // namespace

bool VHttpClient::MapConnectTo(const char* host, uint16_t port, VString& newHost, uint16_t& newPort) const {
  if (!host || connectTo.IsEmpty()) return false;
  const char* p = connectTo.Data();
  while (*p) {
    const char* end = strchr(p, '\n');
    int n = end ? int(end - p) : int(strlen(p));
    // Four TAB-separated fields: host, port, new host, new port.
    const char* f[4];
    int fl[4];
    int count = 0;
    int start = 0;
    for (int i = 0; i <= n && count < 4; ++i) {
      if (i == n || p[i] == '\t') {
        f[count] = p + start;
        fl[count] = i - start;
        ++count;
        start = i + 1;
      }
    }
    if (count == 4) {
      // A trailing CR of a CR LF line belongs to no field.
      if (fl[3] > 0 && f[3][fl[3] - 1] == '\r') --fl[3];
      uint32_t rulePort = uint32_t(atoi(VString(f[1], fl[1]).Data()));
      uint32_t ruleNewPort = uint32_t(atoi(VString(f[3], fl[3]).Data()));
      bool hostMatch = fl[0] == 0 || (int(strlen(host)) == fl[0] && StartsWithNoCase(host, fl[0], VString(f[0], fl[0]).Data()));
      if (hostMatch && (rulePort == 0 || rulePort == port)) {
        newHost = fl[2] > 0 ? VString(f[2], fl[2]) : VString(host);
        newPort = ruleNewPort == 0 || ruleNewPort > 65535 ? port : uint16_t(ruleNewPort);
        return true;
      }
    }
    if (!end) break;
    p = end + 1;
  }
  return false;
}

int VHttpClient::WaitForContinue(VHttpByteSource* source, int waitMs) {
  pendingCount = 0;
  if (!source) return -1;
  const int64_t wait = waitMs > 0 ? waitMs : 1000;
  const int64_t start = int64_t(OsMonotonicMs());
  char chunk[2048];
  for (;;) {
    int64_t left = wait - (int64_t(OsMonotonicMs()) - start);
    if (left <= 0) return 0;
    int n = source->Read(chunk, sizeof chunk, uint32_t(left));
    if (n == NetError_TimedOut) return 0;
    if (n == 0) return -1;
    if (n < 0) return n;
    uint32_t need = uint32_t(pendingCount) + uint32_t(n);
    if (pending.Size() < need && !pending.Resize(need * 2)) return -1;
    memcpy(pending.Data() + pendingCount, chunk, size_t(n));
    pendingCount += n;
    bytesReceived += uint64_t(n);
    byteReceived = true;
    int headEnd = FindHeadEnd(pending.Data(), pendingCount);
    if (headEnd >= 0) {
      int lineEnd = 0;
      while (lineEnd < headEnd && pending.Data()[lineEnd] != '\r') ++lineEnd;
      return ParseStatusCode(reinterpret_cast<const char*>(pending.Data()), lineEnd);
    }
    if (pendingCount > maxHeaderSize) return -1;
  }
}

bool VHttpClient::SendAll(VTcpStream* s, const uint8_t* data, int64_t length) {
  if (!data || length <= 0) return true;
  if (!s) return false;
  const int64_t start = int64_t(OsMonotonicMs());
  int64_t sent = 0;
  while (sent < length) {
    int block = int(length - sent > kSendBlock ? kSendBlock : length - sent);
    int n = s->Write(reinterpret_cast<const char*>(data + sent), uint32_t(block));
    if (n <= 0) return false;
    sent += n;
    if (maxSendSpeed > 0) ThrottleSend(sent, start);
  }
  return true;
}

bool VHttpClient::RequestHttp(const char* method, const char* url, const void* body, int length,
                              VHttpBodySource bodySource, void* sourceUser, const char* contentType,
                              VHttpResponse& response, int timeoutMs) {
  if (httpsOnly) {
    lastError = 1;
    return false;
  }
  connectionReused = false;
  byteReceived = false;
  firstByteTime = 0;
  bool ok = Exchange(method, url, body, length, bodySource, sourceUser, contentType, response, timeoutMs);
  if (!ok && connectionReused && !byteReceived && !bodySource) {
    // A kept connection the server had closed meanwhile: once more on a new
    // connection.
    DropPooled(m_exchangeHost.Data(), m_exchangePort);
    ClosePlainConnection();
    if (EnsurePool()) pool->bypass = true;
    response = VHttpResponse();
    connectionReused = false;
    byteReceived = false;
    ok = Exchange(method, url, body, length, bodySource, sourceUser, contentType, response, timeoutMs);
    if (pool) pool->bypass = false;
  }
  return ok;
}

bool VHttpClient::Exchange(const char* method, const char* url, const void* body, int length,
                           VHttpBodySource bodySource, void* sourceUser, const char* contentType,
                           VHttpResponse& response, int timeoutMs) {
  if (!loop || !method || !url) return false;
  if (httpsOnly) {
    lastError = 1;
    return false;
  }
  if (!IsValidRequest(method, contentType)) return false;
  lastError = 0;
  pendingCount = 0;
  const int64_t start = int64_t(OsMonotonicMs());

  VString host, target;
  uint16_t port = 80;
  if (!ParsePlainHttpUrl(url, host, port, target)) return false;

  // Route: SOCKS5, then SOCKS4, then the HTTP proxy, then direct (where a
  // connect-to rule may redirect the connection, not the Host header).
  enum Route { kDirect, kSocks5, kSocks4, kProxy } route = kDirect;
  VString connectHost = host;
  uint16_t connectPort = port;
  if (!socks5Host.IsEmpty()) {
    route = kSocks5;
  } else if (!socks4Host.IsEmpty()) {
    route = kSocks4;
  } else if (!proxyHost.IsEmpty()) {
    route = kProxy;
    connectHost = proxyHost;
    connectPort = proxyPort ? proxyPort : 80;
  } else {
    VString mappedHost;
    uint16_t mappedPort = 0;
    if (MapConnectTo(host.Data(), port, mappedHost, mappedPort)) {
      connectHost = mappedHost;
      connectPort = mappedPort;
    }
  }
  // The kept connection's origin: the target for SOCKS, else where we connect.
  VString originHost = (route == kSocks5 || route == kSocks4) ? host : connectHost;
  uint16_t originPort = (route == kSocks5 || route == kSocks4) ? port : connectPort;
  m_exchangeHost = originHost;
  m_exchangePort = originPort;

  int connectTimeout = connectTimeoutMs > 0 ? connectTimeoutMs : timeoutMs / 2;
  int readTimeout = connectTimeout < timeoutMs ? timeoutMs - connectTimeout : timeoutMs;
  if (timeoutMs <= 0) readTimeout = 0;
  if (connectTimeout < 0) connectTimeout = 0;

  VTcpStream* conn = nullptr;
  bool owned = false;
  if (keepAlive) {
    UsePlainConnection(originHost.Data(), originPort);
    conn = stream;
  } else {
    ClosePlainConnection();
  }
  connectionReused = conn != nullptr;
  if (!conn) {
    conn = new VTcpStream();
    if (!conn) return false;
    conn->Init(loop);
    conn->localInterface = localInterface;
    conn->localPort = localPort;
    if (addressFamily == 4 || addressFamily == 6) conn->preferredFamily = addressFamily;
    const int64_t connectStart = int64_t(OsMonotonicMs());
    bool connected;
    if (route == kSocks5) {
      connected = conn->ConnectSocks5(host.Data(), port, socks5Host.Data(), socks5Port,
                                      socks5User.IsEmpty() ? nullptr : socks5User.Data(),
                                      socks5Password.IsEmpty() ? nullptr : socks5Password.Data(),
                                      uint32_t(connectTimeout));
    } else if (route == kSocks4) {
      connected = conn->ConnectSocks4(host.Data(), port, socks4Host.Data(), socks4Port, socks4UserId.Data(),
                                      socks4RemoteDns, uint32_t(connectTimeout));
    } else {
      connected = conn->Connect(connectHost.Data(), connectPort, uint32_t(connectTimeout));
    }
    if (!connected) {
      lastError = conn->errorKind != 0 ? conn->errorKind : 7;
      conn->Destroy();
      delete conn;
      return false;
    }
    response.newConnections = 1;
    response.resolveMs = conn->resolveMs;
    response.connectMs = ElapsedMs(connectStart);
    if (tcpNoDelay) conn->SetNoDelay(true);
    if (keepAlive) {
      stream = conn;
      streamHost = originHost;
      streamPort = originPort;
    } else {
      owned = true;
    }
  }
  // Any failure from here on closes the connection.
  auto fail = [&]() {
    if (owned) {
      conn->Destroy();
      delete conn;
    } else {
      ClosePlainConnection();
    }
    return false;
  };

  // Head.
  HeadBuffer head;
  char hostHeader[300];
  FormatHostHeader(hostHeader, sizeof hostHeader, host.Data(), port, 80);
  const char* requestTarget = route == kProxy ? url : target.Data();
  const char* accept = HeaderLinesContain(headerLines.Data(), "accept:") ? "" : "Accept: */*\r\n";
  const char* connection = keepAlive ? "keep-alive" : "close";
  const char* type = contentType && *contentType ? contentType : "application/octet-stream";
  const bool hasBody = bodySource || (body && length > 0);
  int n;
  if (bodySource && uploadLength < 0) {
    n = snprintf(head.data, kHeadCapacity,
                 "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nTransfer-Encoding: "
                 "chunked\r\nConnection: %s\r\n",
                 method, requestTarget, hostHeader, userAgent.Data(), accept, type, connection);
  } else if (bodySource) {
    n = snprintf(head.data, kHeadCapacity,
                 "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nContent-Length: "
                 "%lld\r\nConnection: %s\r\n",
                 method, requestTarget, hostHeader, userAgent.Data(), accept, type, (long long)uploadLength,
                 connection);
  } else if (body && length > 0) {
    n = snprintf(head.data, kHeadCapacity,
                 "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nContent-Length: "
                 "%d\r\nConnection: %s\r\n",
                 method, requestTarget, hostHeader, userAgent.Data(), accept, type, length, connection);
  } else {
    n = snprintf(head.data, kHeadCapacity, "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sConnection: %s\r\n",
                 method, requestTarget, hostHeader, userAgent.Data(), accept, connection);
  }
  if (n < 1 || n > kHeadCapacity - 1) return fail();
  head.length = n;
  if (!head.Append(headerLines.Data(), headerLines.Length(), 2)) return fail();
  VString cookie;
  if (BuildCookieHeader(host.Data(), target.Data(), false, cookie) && !cookie.IsEmpty()) {
    bool fits = head.Append("Cookie: ", 8, cookie.Length() + 4) && head.Append(cookie.Data(), cookie.Length(), 4) &&
                head.Append("\r\n", 2, 2);
    cookie.Wipe();
    if (!fits) return fail();
  }
  const bool sendExpect = expectContinue && hasBody && !HeaderLinesContain(headerLines.Data(), "expect:");
  if (sendExpect && !head.Append("Expect: 100-continue\r\n", 22, 2)) return fail();
  if (!head.Append("\r\n", 2, 0)) return fail();

  response.requestMs = ElapsedMs(start);
  if (traceCallback) traceCallback(1, reinterpret_cast<const uint8_t*>(head.data), uint32_t(head.length), traceUser);
  if (!WriteAll(conn, head.data, head.length)) return fail();
  bytesSent += uint64_t(head.length);
  const int64_t requestEnd = int64_t(OsMonotonicMs());

  VHttpStreamSource source(conn);
  bool sendBody = hasBody;
  if (sendExpect) {
    int answer = WaitForContinue(&source, continueWaitMs);
    if (answer < 0) return fail();
    if (answer > 199) sendBody = false;
  }
  if (sendBody) {
    if (bodySource && uploadLength < 0) {
      uint8_t chunk[kChunkedSourceBuffer];
      for (;;) {
        int got = bodySource(chunk, sizeof chunk, sourceUser);
        if (got < 0) return fail();
        if (got == 0) break;
        if (got > int(sizeof chunk)) got = int(sizeof chunk);
        char line[16];
        int ln = snprintf(line, sizeof line, "%x\r\n", unsigned(got));
        if (!WriteAll(conn, line, ln) || !WriteAll(conn, chunk, got) || !WriteAll(conn, "\r\n", 2)) return fail();
        bytesSent += uint64_t(ln + got + 2);
      }
      if (!WriteAll(conn, "0\r\n\r\n", 5)) return fail();
      bytesSent += 5;
    } else if (bodySource) {
      uint8_t* chunk = static_cast<uint8_t*>(malloc(kLengthSourceBuffer));
      if (!chunk) return fail();
      int64_t sent = 0;
      const int64_t sendStart = int64_t(OsMonotonicMs());
      bool good = true;
      while (sent < uploadLength) {
        int64_t ask = uploadLength - sent;
        if (ask > kLengthSourceBuffer) ask = kLengthSourceBuffer;
        int got = bodySource(chunk, uint32_t(ask), sourceUser);
        if (got < 1) {
          good = false;
          break;
        }
        int64_t m = got < ask ? got : ask;
        if (!WriteAll(conn, chunk, int(m))) {
          good = false;
          break;
        }
        sent += m;
        bytesSent += uint64_t(m);
        ThrottleSend(sent, sendStart);
      }
      free(chunk);
      if (!good) return fail();
    } else {
      if (traceCallback) traceCallback(0, static_cast<const uint8_t*>(body), uint32_t(length), traceUser);
      if (!SendAll(conn, static_cast<const uint8_t*>(body), length)) return fail();
      bytesSent += uint64_t(length);
    }
  }

  bool mustClose = false;
  bool read = ReadResponse(&source, response, readTimeout, &mustClose, method);
  if (firstByteTime != 0) {
    response.firstByteMs = int(firstByteTime - start);
    response.serverWaitMs = int(firstByteTime - requestEnd);
  }
  response.totalMs = ElapsedMs(start);
  if (!read) {
    if (response.truncated && lastError == 0) lastError = 18;
    return fail();
  }
  ++requestCount;
  bytesReceived += response.body.Size();
  StoreCookies(response, host.Data(), target.Data(), false);
  // ReadResponse has applied the Content-Encoding chain already.

  const bool http10 = response.httpVersion.Compare("1.0") == 0;
  const bool delimitedByClose = !response.chunked && response.contentLength < 0 && !(method && strcmp(method, "HEAD") == 0) &&
                                response.status != 204 && response.status != 304 &&
                                !(response.status >= 100 && response.status <= 199);
  const bool keep = keepAlive && !owned && !response.connectionClose && !(http10 && !response.keepAlive) &&
                    !mustClose && !response.truncated && !delimitedByClose;
  if (owned) {
    conn->Destroy();
    delete conn;
  } else if (!keep) {
    ClosePlainConnection();
  }
  if (response.truncated) {
    if (lastError == 0) lastError = 18;
    return false;
  }
  return true;
}

}  // namespace velmo
