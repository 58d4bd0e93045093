// VHttpClient: the framework's HTTP/1.1 and HTTP/2 client. One object belongs to one
// VEventLoop and is used from coroutines on that loop; every network wait
// suspends the calling coroutine, never the thread.
//
// Plain HTTP runs over VTcpStream (RFC 9112 framing, directly, through an
// HTTP proxy, SOCKS5 or SOCKS4); HTTPS runs HTTP/1.1 over VTlsClient
// (directly, through a proxy tunnel or a connect-to rule), and plain-HTTP
// requests may go to a proxy reached over TLS. HSTS (RFC 6797) upgrades
// http URLs of known hosts before every request and redirect hop. With
// http2Mode, HTTPS offers "h2" by ALPN and runs HTTP/2 (VHttp2Driver.cpp):
// fibers of one client share one connection to an origin. The cookie jar
// (cookiesEnabled) and the Alt-Svc cache (altSvcEnabled) are off until
// switched on. DecodeBody applies the Content-Encoding chain
// (VContentCoding.h) to a body read whole when autoDecompress is on.
//
// Error codes in lastError (TransferError_*): UnsupportedProtocol refused
// (https-only, conflicting Content-Length), Connect connect failed / TLS
// proxy cannot carry the request, PartialBody body shorter than announced,
// OutOfMemory, TimedOut, EmptyReply closed before answering, SendFailed,
// ReceiveFailed; when connecting fails, the stream's own code.
#pragma once
#include <stdint.h>

#include "VAltSvc.h"
#include "VBytes.h"
#include "VCookieJar.h"
#include "VEventLoop.h"
#include "VHsts.h"
#include "VString.h"
#include "VTcpStream.h"

namespace velmo {

class VHttp2Connection;
class VHttp2Session;
struct VHttp2Queue;
struct VHttp2Event;
struct VHttp2Stream;
class VTlsClient;
class VTlsClientKey;
class VTlsTicketCache;

// A reader's view of a connection: the response reader is written once over
// this, for plain streams and for TLS connections.
class VHttpByteSource {
 public:
  virtual ~VHttpByteSource() = default;
  // Bytes read (> 0), 0 at a clean end of the connection, or a negative
  // NetError (NetError_TimedOut, NetError_Cancelled) or kTlsProtocolFailure.
  [[nodiscard]] virtual int Read(char* buffer, uint32_t length, uint32_t timeoutMs) = 0;
  // TLS connections report read failures as codes 56 / 28 and get the
  // second scan of the header lines.
  virtual bool IsTls() const = 0;
};

// The byte source over a plain VTcpStream.
class VHttpStreamSource : public VHttpByteSource {
 public:
  explicit VHttpStreamSource(VTcpStream* s) : stream(s) {}
  [[nodiscard]] int Read(char* buffer, uint32_t length, uint32_t timeoutMs) override {
    return stream->Read(buffer, length, timeoutMs);
  }
  bool IsTls() const override { return false; }
  VTcpStream* stream;
};

struct VHttpResponse {
  int status = -1;
  VString contentType;
  VString setCookie;
  int64_t contentLength = -1;
  VString location;
  VString contentRange;
  VString etag;
  VString lastModified;
  VString contentEncoding;
  VString server;
  VString rawHeaders;
  int connectMs = 0;
  int resolveMs = 0;
  int tlsMs = 0;
  int requestMs = 0;
  int redirectMs = 0;
  int firstByteMs = 0;
  int serverWaitMs = 0;
  int totalMs = 0;
  bool chunked = false;
  bool connectionClose = false;
  bool keepAlive = false;
  int redirectCount = 0;
  int64_t hstsMaxAge = -1;
  bool hstsIncludeSubDomains = false;
  VBytes body;
  VString httpVersion;
  int newConnections = 0;
  int tlsVerifyResult = 0;
  bool truncated = false;
};

// Idle keep-alive connections to origins other than the current one.
struct VHttpPoolSlot {
  VTcpStream* stream = nullptr;
  VTlsClient* tls = nullptr;
  VString host;
  uint16_t port = 0;
  int64_t lastUsedMs = 0;
};

struct VHttpConnectionPool {
  static constexpr int kSlots = 8;
  VHttpPoolSlot slots[kSlots];
  int maxOpen = 6;
  int idleLimitMs = 90000;  // 0: no limit
  bool bypass = false;
};

typedef bool (*VHttpHeaderCallback)(const VHttpResponse* response, void* user);
typedef bool (*VHttpBodyCallback)(const uint8_t* data, uint32_t length, void* user);
typedef void (*VHttpTraceCallback)(int kind, const uint8_t* data, uint32_t length, void* user);
typedef void (*VHttpProgressCallback)(int64_t soFar, int64_t total, void* user);
// Fills buffer with the next part of a streamed request body: bytes, 0 at
// the end, negative on failure.
typedef int (*VHttpBodySource)(uint8_t* buffer, uint32_t capacity, void* user);

// A growable byte buffer: starts at 1024 bytes, doubles; past 2^30 it grows
// to exactly what is needed; never past 2^31 - 1 bytes.
struct VHttpByteBuffer {
  uint8_t* data = nullptr;
  int size = 0;
  int capacity = 0;
  ~VHttpByteBuffer();
};
bool ByteBufferReserve(VHttpByteBuffer& b, int64_t need);
bool ByteBufferAppend(VHttpByteBuffer& b, const void* data, int length);

// A response body read whole: one block laid out as a VBytes block (the
// VBytesHeader, then the data, from velmo::malloc like every VBytes block),
// grown in place with velmo::realloc (on Linux a large block moves by
// remapping its pages, not by copying them) and handed to the response
// without a copy. Never past VBytes::kMaxSize bytes.
struct VHttpBodyBuffer {
  uint8_t* block = nullptr;
  int64_t size = 0;
  int64_t capacity = 0;
  VHttpBodyBuffer() = default;
  VHttpBodyBuffer(const VHttpBodyBuffer&) = delete;
  VHttpBodyBuffer& operator=(const VHttpBodyBuffer&) = delete;
  ~VHttpBodyBuffer();
  uint8_t* Data() { return block + sizeof(VBytesHeader); }
  // Capacity for exactly need bytes when it has less.
  bool Reserve(int64_t need);
  bool Append(const void* data, int64_t length);
  // The bytes as a VBytes; the buffer is empty afterwards.
  VBytes Take();
};

// A whole-request deadline for the calling coroutine, from construction
// until destruction: a cancellation token of the request's own, cancelled by
// a loop timer after timeoutMs, so every wait of the request (resolving,
// connecting, the TLS handshake, reads, writes, sleeps, a parked HTTP/2
// wait) ends at once with -3. A token the coroutine already waits under
// stays in force. Nothing happens for timeoutMs 0 or less, outside a
// coroutine, or for a coroutine with a cancellation test of another kind.
class VHttpRequestDeadline {
 public:
  VHttpRequestDeadline(VEventLoop* loop, int timeoutMs);
  ~VHttpRequestDeadline();
  VHttpRequestDeadline(const VHttpRequestDeadline&) = delete;
  VHttpRequestDeadline& operator=(const VHttpRequestDeadline&) = delete;
  // The deadline has passed (the request's waits were ended).
  bool Expired() const { return m_fired; }

 private:
  static VCancelToken* OuterToken(VCoroutine* co);
  static void Fire(void* self);
  static void PassOn(void* self);
  VEventLoop* m_loop;
  VCoroutine* m_co;
  VCancelToken m_token;
  VCancelHook m_link = {nullptr, nullptr, nullptr, nullptr};
  uint64_t m_timer = 0;
  void* m_savedToken = nullptr;
  bool (*m_savedCheck)(void*) = nullptr;
  void (*m_savedRelease)(void*) = nullptr;
  bool m_linked = false;
  bool m_active = false;
  bool m_fired = false;
};

class VHttpClient {
 public:
  explicit VHttpClient(VEventLoop* loop);
  ~VHttpClient();
  VHttpClient(const VHttpClient&) = delete;
  VHttpClient& operator=(const VHttpClient&) = delete;

  // Refuses (keeps the old value) null, empty, or text with a control
  // character other than tab, or 0x7F.
  void SetUserAgent(const char* text);
  // Appends line + CR LF to the custom header lines; false for null, empty
  // or a control character other than tab, or 0x7F.
  [[nodiscard]] bool AddHeader(const char* line);

  // timeoutMs (0: none) bounds the whole request of Get, Post, PostSecure
  // and Request: connections, TLS handshakes, interim heads and redirects
  // included; running out of it fails with 28.
  [[nodiscard]] bool Get(const char* url, VHttpResponse& response, int timeoutMs);
  [[nodiscard]] bool Post(const char* url, const void* body, int length, const char* contentType, VHttpResponse& response,
            int timeoutMs);
  [[nodiscard]] bool PostSecure(const char* url, const void* body, int length, const char* contentType,
                  VHttpResponse& response, int timeoutMs);
  // True when a response arrived (whatever its status). Follows up to
  // maxRedirects redirects.
  [[nodiscard]] bool Request(const char* method, const char* url, const void* body, int length, VHttpBodySource bodySource,
               void* sourceUser, int64_t uploadLength, const char* contentType, VHttpResponse& response,
               int timeoutMs);

  // One plain request, retried once on a new connection when a kept one was
  // stale (never after a response byte, never with a body source).
  [[nodiscard]] bool RequestHttp(const char* method, const char* url, const void* body, int length, VHttpBodySource bodySource,
                   void* sourceUser, const char* contentType, VHttpResponse& response, int timeoutMs);
  [[nodiscard]] bool Exchange(const char* method, const char* url, const void* body, int length, VHttpBodySource bodySource,
                void* sourceUser, const char* contentType, VHttpResponse& response, int timeoutMs);
  // One HTTPS request (HTTP/1.1 over TLS), retried once on a new connection
  // when a kept one was stale.
  [[nodiscard]] bool RequestHttps(const char* method, const char* url, const void* body, int length,
                    VHttpBodySource bodySource, void* sourceUser, const char* contentType,
                    VHttpResponse& response, int timeoutMs);
  // A plain-HTTP request through a proxy reached over TLS (proxyIsTls): the
  // whole URL in the request line, "Connection: close".
  [[nodiscard]] bool RequestViaProxy(const char* method, const char* url, const void* body, int length,
                       const char* contentType, VHttpResponse& response, int timeoutMs);
  // VTlsClient::Read; kTlsProtocolFailure sets lastError
  // TransferError_ReceiveFailed and NetError_TimedOut sets
  // TransferError_TimedOut; the result is returned unchanged.
  [[nodiscard]] int ReadTls(VTlsClient* tls, char* buffer, uint32_t length, uint32_t timeoutMs);
  // The ticket cache new connections get: none when ticketCacheEnabled is
  // off, else sharedTicketCache, else the own cache (made on first use).
  VTlsTicketCache* GetTicketCache();

  bool MapConnectTo(const char* host, uint16_t port, VString& newHost, uint16_t& newPort) const;
  // 0: send the body now; a status code of a head that arrived; < 0 failure.
  [[nodiscard]] int WaitForContinue(VHttpByteSource* source, int waitMs);
  [[nodiscard]] bool SendAll(VTcpStream* stream, const uint8_t* data, int64_t length);
  [[nodiscard]] bool SendAll(VTlsClient* tls, const uint8_t* data, int64_t length);

  // Reads one response from the connection (see VHttpResponseReader.cpp).
  [[nodiscard]] bool ReadResponse(VHttpByteSource* connection, VHttpResponse& response, int timeoutMs, bool* mustClose,
                    const char* method);
  static void ParseResponseHeaders(const char* block, int length, VHttpResponse& response, bool* conflict);

  // HSTS: preload table (with hstsPreload), then the store.
  bool IsHstsHost(const char* host) const;
  // Feeds one response's policy into the store (maxAge > 0 only, capped at
  // 100 years).
  void RecordHsts(const char* host, int64_t maxAge, bool includeSubDomains);

  // The cookie jar (while cookiesEnabled): the Cookie value for a request.
  bool BuildCookieHeader(const char* host, const char* target, bool secure, VString& value);
  // Stores the response's Set-Cookie lines (no-op while cookiesEnabled is
  // off); target gives the default cookie path.
  void StoreCookies(const VHttpResponse& response, const char* host, const char* target, bool secure);
  void StoreCookies(const VHttpResponse& response, const char* host, bool secure) {
    StoreCookies(response, host, nullptr, secure);
  }

  // Alt-Svc (while altSvcEnabled): the cache (created on first use; null
  // without memory), the h2 alternative the HTTPS path may connect to, and
  // the recording of one Alt-Svc header value of a TLS response.
  VAltSvcCache* GetAltSvcCache();
  bool FindAltSvcH2(const char* host, uint16_t port, VString& altHost, uint16_t& altPort);
  void RecordAltSvc(const char* value, const char* host, uint16_t port);

  // HTTP/2 (VHttp2Driver.cpp). session and queue: the kept connection's
  // shared ones, or null for a session and queue of this call alone.
  [[nodiscard]] bool RequestHttp2(VHttp2Connection* connection, VHttp2Session* session, VHttp2Queue* queue, const char* method,
                    const char* host, uint16_t port, const char* path, const void* body, int bodyLength,
                    const char* contentType, VHttpResponse& response, int timeoutMs);
  [[nodiscard]] bool RunHttp2Streams(VHttp2Connection* connection, VHttp2Session* session, VHttp2Queue* queue,
                       VHttp2Stream** streams, int count, int timeoutMs);
  void SubmitPendingStreams(VHttp2Session* session, VHttp2Queue* queue);
  void CompleteStream(VHttp2Queue* queue, VHttp2Stream* stream, bool ok, int error);
  [[nodiscard]] bool FlushHttp2Output(VHttp2Connection* connection, VHttp2Session* session, VHttp2Queue* queue);
  void FailQueuedStreams(VHttp2Queue* queue, int code, bool received);
  // One session event for the streams of queue; single: the call drives one stream.
  void HandleHttp2Event(VHttp2Session* session, VHttp2Queue* queue, VHttp2Event* event, bool single);
  VHttp2Queue* GetH2Queue();
  // Frees the Alt-Svc cache and the HTTP/2 queue (from the destructor).
  void DestroyHttp2AndStores();
  void WakeH2QueueWaiters(VHttp2Queue* queue);
  // Content decoding: with autoDecompress, a body read whole is decoded by
  // its Content-Encoding (up to maxBodySize bytes; with maxBodySize 0 up to
  // DefaultDecodedBodyLimit of the coded size); contentEncoding is emptied
  // when every coding was undone. A failure leaves the body as the steps
  // before it made it and the header text set; the result says whether it
  // decoded. tooLarge is set (the body emptied) when the decoded body passes
  // the default limit: the response paths then fail the request with 56.
  [[nodiscard]] bool DecodeBody(VHttpResponse& response, bool* tooLarge = nullptr);

  // Speed limits and timed waits on the loop.
  void ThrottleReceive(int64_t bytes, int64_t startMs);
  void ThrottleSend(int64_t bytes, int64_t startMs);
  void ReportProgress(int64_t soFar, int64_t total);

  // Connections.
  bool EnsurePool();
  int ReservePoolSlot();
  void PoolPlainConnection();
  bool TakePooledPlain(const char* host, uint16_t port);
  void UsePlainConnection(const char* host, uint16_t port);
  void DropPooled(const char* host, uint16_t port);
  void ClosePooledConnections();
  void ClosePlainConnection();
  void PoolTlsConnection();
  bool TakePooledTls(const char* host, uint16_t port);
  void UseTlsConnection(const char* host, uint16_t port);
  void CloseTlsConnection();
  // Wipes and frees clientKey and empties the chain; when a certificate was
  // set, also closes the kept and pooled connections.
  void ClearClientCertificate();

  bool RedirectAllowed(const char* from, const char* to);

  // Configuration (options may be set between requests).
  VEventLoop* loop;
  VTlsClient* tls = nullptr;
  VString tlsHost;
  uint16_t tlsPort = 0;
  VHttp2Session* h2Session = nullptr;  // HTTP/2 session on the kept TLS connection
  bool keepAlive = false;
  bool autoDecompress = false;
  int maxRedirects = 5;
  VHttpConnectionPool* pool = nullptr;
  VTcpStream* stream = nullptr;
  VString streamHost;
  uint16_t streamPort = 0;
  VString headerLines;
  VString userAgent;
  bool cookiesEnabled = false;
  VString proxyHost;
  uint16_t proxyPort = 0;
  VString proxyAuthorization;
  VString socks5Host;
  uint16_t socks5Port = 0;
  VString socks5User;
  VString socks5Password;
  VString socks4Host;
  uint16_t socks4Port = 0;
  VString socks4UserId;
  bool socks4RemoteDns = true;
  VString connectTo;
  int connectTimeoutMs = 0;
  int64_t maxBodySize = 0;
  int maxHeaderSize = 65536;
  bool proxyIsTls = false;
  bool proxyNoVerify = false;  // the application leaves it off
  // 0: HTTP/1.1 only (no ALPN); 1: offer "h2" and "http/1.1" by ALPN;
  // 2: HTTP/2 even without ALPN agreement. Body-source requests always use HTTP/1.1.
  int http2Mode = 0;
  VHttpHeaderCallback headerCallback = nullptr;
  VHttpBodyCallback bodyCallback = nullptr;
  void* callbackUser = nullptr;
  bool tcpNoDelay = false;
  VHttpTraceCallback traceCallback = nullptr;
  void* traceUser = nullptr;
  bool noVerify = false;  // the application leaves it off
  bool strictTls = false;
  VString pinnedKeys;
  VHstsStore hsts;
  bool altSvcEnabled = false;
  VTlsTicketCache* ticketCache = nullptr;  // own, made on first use
  VTlsTicketCache* sharedTicketCache = nullptr;
  bool ticketCacheEnabled = true;
  bool hstsPreload = true;
  uint64_t requestCount = 0;
  uint64_t bytesReceived = 0;
  uint64_t bytesSent = 0;
  int lastError = 0;
  VString localInterface;
  uint16_t localPort = 0;
  int64_t maxRecvSpeed = 0;
  int64_t uploadLength = -1;
  int64_t maxSendSpeed = 0;
  bool hybridKeyShare = true;
  uint16_t cipherSuites[3] = {0, 0, 0};
  int cipherSuiteCount = 0;
  bool expectContinue = false;
  int continueWaitMs = 1000;
  VBytes pending;
  int pendingCount = 0;
  VHttpProgressCallback progressCallback = nullptr;
  void* progressUser = nullptr;
  bool hasClientCertificate = false;
  VBytes clientCertificate;
  static constexpr int kMaxTrustAnchors = 8;
  VBytes trustAnchors[kMaxTrustAnchors];
  int trustAnchorCount = 0;
  VTlsClientKey* clientKey = nullptr;  // owned; wiped and freed with the client
  int addressFamily = 0;
  bool h2ShareOnlyWithKeepAlive = false;
  bool keepCredentialsOnRedirect = false;
  VHttp2Queue* h2Queue = nullptr;
  VCookieJar cookieJar;
  VAltSvcCache* altSvcCache = nullptr;
  bool httpsOnly = false;
  bool connectionReused = false;
  bool byteReceived = false;
  int64_t firstByteTime = 0;

 private:
  // A body over maxBodySize: marked truncated (the client stopped reading
  // it), TransferError_ReceiveFailed; false.
  bool BodyTooLarge(VHttpResponse& response);
  // The result of a request under deadline: a failure after the deadline
  // passed is the time-out (28).
  bool FinishTimed(const VHttpRequestDeadline& deadline, bool ok);
  [[nodiscard]] bool ReadHead(VHttpByteSource* c, VHttpByteBuffer& buf, int& headEnd, uint32_t timeoutMs);
  [[nodiscard]] bool ReadChunkedBody(VHttpByteSource* c, VHttpByteBuffer& buf, int pos, VHttpResponse& r, bool streaming,
                       uint32_t timeoutMs, bool* mustClose);
  [[nodiscard]] bool ReadLengthBody(VHttpByteSource* c, VHttpByteBuffer& buf, int pos, VHttpResponse& r, bool streaming,
                      uint32_t timeoutMs, bool* mustClose);
  [[nodiscard]] bool ReadUntilClose(VHttpByteSource* c, VHttpByteBuffer& buf, int pos, VHttpResponse& r, bool streaming,
                      uint32_t timeoutMs, bool* mustClose);
  [[nodiscard]] int ReadFrom(VHttpByteSource* c, char* buffer, uint32_t length, uint32_t timeoutMs);
  int64_t m_bodyStartMs = 0;
  // Origin of the connection the last exchange used (for the stale retry).
  VString m_exchangeHost;
  uint16_t m_exchangePort = 0;
};

// Utilities shared by the request and response paths.
bool IsValidRequest(const char* method, const char* contentType);
bool StartsWithNoCase(const char* text, int length, const char* prefix);
bool HeaderLinesContain(const char* lines, const char* lowerPrefix);
bool HasHeaderToken(const char* text, int length, const char* token);
bool EqualsLowerName(const char* text, int length, const char* name);
VString GetHeaderValue(const VHttpResponse& response, const char* name);
[[nodiscard]] int FindHeadEnd(const uint8_t* buffer, int length);
bool IsInterimStatus(const char* head, int length);
void ParseHttpVersion(VHttpResponse& response, const char* line, int length);
[[nodiscard]] bool ParseChunkSize(const char* text, int length, int64_t& size);
[[nodiscard]] int ParseStatusCode(const char* line, int length);
[[nodiscard]] int64_t ParseContentLength(const char* text, int length);
void FormatHostHeader(char* buffer, int size, const char* host, uint16_t port, uint16_t defaultPort);
// Sleeps the running coroutine for ms on a loop timer; returns at once
// outside a coroutine, without a loop or for 0 ms.
void SleepOnEventLoop(VEventLoop* loop, uint32_t ms);

}  // namespace velmo
