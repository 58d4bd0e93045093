// The proxy connect operations of VTlsClient: an HTTP CONNECT tunnel
// (RFC 9110 §9.3.6) and SOCKS4/4a or SOCKS5 through VTcpStream, each
// followed by the TLS 1.3 handshake with the target host as server name.
// None of them falls back to TLS 1.2: through a proxy a failed TLS 1.3
// attempt says nothing about the server.
#include <new>
#include <stdio.h>

#include "VCryptoCore.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VTcpStream.h"
#include "VTlsClient.h"

namespace velmo {

namespace {

constexpr int kProxyBuffer = 1024;
constexpr int kProxyReadChunk = 256;

uint32_t LeftOf(uint64_t deadline, uint32_t timeoutMs) {
  if (timeoutMs == 0) return 0;
  uint64_t now = OsMonotonicMs();
  if (now >= deadline) return 1;  // the next read times out at once
  return uint32_t(deadline - now);
}

// RFC 9110 §9.3.6: the request target is host ":" port, an IPv6 literal
// inside brackets (RFC 3986 §3.2.2).
bool NeedsBrackets(const char* host) {
  if (host[0] == '[') return false;
  for (const char* p = host; *p; p++)
    if (*p == ':') return true;
  return false;
}

// "HTTP/1.0 200" or "HTTP/1.1 200", the code followed by the end of the
// line, a space or a tab.
bool IsConnectEstablished(const char* line, int len) {
  if (len < 12 || memcmp(line, "HTTP/1.", 7) != 0 || (line[7] != '0' && line[7] != '1') || line[8] != ' ')
    return false;
  int i = 9;
  while (i < len && line[i] == ' ') i++;
  if (len - i < 3 || memcmp(line + i, "200", 3) != 0) return false;
  i += 3;
  return i == len || line[i] == ' ' || line[i] == '\t';
}

int FindBlankLine(const char* p, int len) {
  for (int i = 0; i + 4 <= len; i++)
    if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') return i;
  return -1;
}

}  // namespace

bool VTlsClient::BeginProxyConnect(const char* proxyHost, uint16_t proxyPort, uint32_t timeoutMs) {
  stream = new (std::nothrow) VTcpStream();
  if (!stream) return false;
  stream->Init(loop);
  stream->localInterface = localInterface;
  stream->localPort = localPort;
  if (proxyHost && !stream->Connect(proxyHost, proxyPort, timeoutMs)) {
    errorCode = stream->errorKind;
    DestroyStream();
    return false;
  }
  return true;
}

bool VTlsClient::FinishProxyConnect(uint32_t timeoutMs) {
  if (Handshake(host.Data(), timeoutMs)) {
    connected = true;
    return true;
  }
  int c = errorCode;
  if (c != TransferError_CertificateRejected && c != TransferError_PinMismatch && c != TransferError_StrictStatus)
    errorCode = TransferError_HandshakeFailed;
  negotiatedSuite = 0;
  DestroyStream();
  ResetHandshake();
  return false;
}

bool VTlsClient::ConnectViaHttpProxy(const char* targetHost, uint16_t targetPort, const char* proxyHost,
                                     uint16_t proxyPort, uint32_t timeoutMs, const char* proxyAuthorization) {
  if (targetHost) host.Set(targetHost);
  port = targetPort;
  if (!targetHost || !*targetHost || !proxyHost || !loop || connected || stream || closed) return false;
  // Nothing from the caller may end a line or the request: the host has no
  // space or control byte, the credentials no control byte but a tab.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(targetHost); *p; p++)
    if (*p <= 0x20 || *p == 0x7F) return false;
  bool withAuth = proxyAuthorization && *proxyAuthorization;
  if (withAuth) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(proxyAuthorization); *p; p++)
      if ((*p < 0x20 && *p != '\t') || *p == 0x7F) return false;
  }
  uint64_t deadline = OsMonotonicMs() + timeoutMs;
  if (!BeginProxyConnect(proxyHost, proxyPort, timeoutMs)) return false;

  char request[kProxyBuffer];
  const char* open = NeedsBrackets(targetHost) ? "[" : "";
  const char* close = *open ? "]" : "";
  int n = withAuth ? snprintf(request, sizeof request,
                              "CONNECT %s%s%s:%u HTTP/1.1\r\nHost: %s%s%s:%u\r\nProxy-Authorization: %s\r\n\r\n",
                              open, targetHost, close, unsigned(targetPort), open, targetHost, close,
                              unsigned(targetPort), proxyAuthorization)
                   : snprintf(request, sizeof request, "CONNECT %s%s%s:%u HTTP/1.1\r\nHost: %s%s%s:%u\r\n\r\n", open,
                              targetHost, close, unsigned(targetPort), open, targetHost, close, unsigned(targetPort));
  bool sent = n >= 1 && n <= kProxyBuffer - 1 && stream->Write(request, uint32_t(n)) == n;
  SecureZero(request, sizeof request);  // it may carry credentials
  if (!sent) {
    errorCode = TransferError_Connect;
    DestroyStream();
    return false;
  }

  char reply[kProxyBuffer];
  int have = 0, blank = -1;
  while (blank < 0) {
    if (have == kProxyBuffer) {
      errorCode = TransferError_Connect;
      DestroyStream();
      return false;
    }
    int want = kProxyBuffer - have < kProxyReadChunk ? kProxyBuffer - have : kProxyReadChunk;
    int r = stream->Read(reply + have, uint32_t(want), LeftOf(deadline, timeoutMs));
    if (r <= 0) {
      errorCode = r == -2 ? TransferError_TimedOut : TransferError_Connect;
      DestroyStream();
      return false;
    }
    have += r;
    blank = FindBlankLine(reply, have);
  }
  int lineEnd = blank;
  for (int i = 0; i + 1 < blank; i++) {
    if (reply[i] == '\r' && reply[i + 1] == '\n') {
      lineEnd = i;
      break;
    }
  }
  if (!IsConnectEstablished(reply, lineEnd)) {
    errorCode = TransferError_Connect;
    DestroyStream();
    return false;
  }
  // Whatever followed the blank line is the server's first TLS bytes.
  int extra = have - (blank + 4);
  if (extra > 0) {
    uint32_t cap = extra > 4096 ? uint32_t(extra) : 4096u;
    VBytes b(cap, false);
    if (b.Size() != cap) {
      errorCode = TransferError_HandshakeFailed;
      DestroyStream();
      return false;
    }
    CopyBytes(b.Data(), reply + blank + 4, size_t(extra));
    recordBuffer.Wipe();
    recordBuffer.Swap(b);
    recordFill = extra;
  }
  return FinishProxyConnect(LeftOf(deadline, timeoutMs));
}

bool VTlsClient::ConnectViaSocks4(const char* targetHost, uint16_t targetPort, const char* proxyHost,
                                  uint16_t proxyPort, const char* userId, bool remoteDns, uint32_t timeoutMs) {
  if (targetHost) host.Set(targetHost);
  port = targetPort;
  if (!targetHost || !proxyHost || !loop || connected || stream || closed) return false;
  uint64_t deadline = OsMonotonicMs() + timeoutMs;
  if (!BeginProxyConnect(nullptr, 0, timeoutMs)) return false;
  if (!stream->ConnectSocks4(targetHost, targetPort, proxyHost, proxyPort, userId, remoteDns, timeoutMs)) {
    errorCode = stream->errorKind;
    DestroyStream();
    return false;
  }
  return FinishProxyConnect(LeftOf(deadline, timeoutMs));
}

bool VTlsClient::ConnectViaSocks5(const char* targetHost, uint16_t targetPort, const char* proxyHost,
                                  uint16_t proxyPort, const char* user, const char* password, uint32_t timeoutMs) {
  if (targetHost) host.Set(targetHost);
  port = targetPort;
  if (!targetHost || !proxyHost || !loop || connected || stream || closed) return false;
  uint64_t deadline = OsMonotonicMs() + timeoutMs;
  if (!BeginProxyConnect(nullptr, 0, timeoutMs)) return false;
  if (!stream->ConnectSocks5(targetHost, targetPort, proxyHost, proxyPort, user, password, timeoutMs)) {
    errorCode = stream->errorKind;
    DestroyStream();
    return false;
  }
  return FinishProxyConnect(LeftOf(deadline, timeoutMs));
}

}  // namespace velmo
