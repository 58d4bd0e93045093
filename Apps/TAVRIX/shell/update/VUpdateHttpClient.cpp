// The updater transport: every call runs one fiber on a private event loop
// of the calling thread (see the header).
#include "VUpdateHttpClient.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VEventLoop.h"
#include "VHttpClient.h"
#include "VOsLayer.h"
#include "VScheduler.h"

namespace velmo {

namespace {

constexpr const char kDefaultAgent[] = "Velmo-Updater/1.0";
constexpr uint32_t kFiberStack = 262144;
constexpr int kWriteBuffer = 262144;

// The token a running request's fiber waits under, so that Cancel from
// another thread ends every wait with -3.
void AdoptToken(VCancelToken* token) {
  VCoroutine* co = VCoroutine::Current();
  if (!co || !token) return;
  co->cancelToken = token;
  co->cancelCheck = &VCancelToken::IsCancelled;
  co->cancelRelease = nullptr;
}

// Runs entry(record) as a fiber on a private loop until the entry stops the
// loop. False when the fiber could not be spawned.
bool RunOnPrivateLoop(void (*entry)(void*), void* record, VEventLoop** loopSlot) {
  VEventLoop loop;
  VScheduler scheduler(&loop);
  *loopSlot = &loop;
  if (!scheduler.Spawn(entry, record, kFiberStack)) {
    *loopSlot = nullptr;
    return false;
  }
  loop.Run();
  // The entry stops the loop as its last act; let the fiber finish.
  while (scheduler.GetAliveCount() > 0) loop.RunOnce(10, true);
  *loopSlot = nullptr;
  return true;
}

// ---- JSON requests ----

struct UpdateJsonRequest {
  VUpdateHttpClient* client = nullptr;
  VEventLoop* loop = nullptr;
  const char* url = nullptr;
  bool isPost = false;
  VString body;
  VString out;
  int status = -1;
  VString error;
  int timeoutMs = 0;
  int64_t maxResponse = 0;
  VString userAgent;
  bool allowPlainHttp = false;
  VString extraHeader;
  VCancelToken* token = nullptr;
};

void JsonRequestTask(void* arg) {
  auto* q = static_cast<UpdateJsonRequest*>(arg);
  AdoptToken(q->token);
  q->status = -1;
  {
    VHttpClient http(q->loop);
    http.SetUserAgent(q->userAgent.IsEmpty() ? kDefaultAgent : q->userAgent.Data());
    http.maxBodySize = q->maxResponse < 0 ? 0 : q->maxResponse;
    if (!q->allowPlainHttp) http.httpsOnly = true;
    (void)http.AddHeader("Accept: application/json");  // a fixed, valid line
    // An extra header that cannot be sent (a control character) fails the
    // request rather than letting it go out without the header.
    const bool headerOk = q->extraHeader.IsEmpty() || http.AddHeader(q->extraHeader.Data());
    VHttpResponse response;
    bool ok = headerOk && (q->isPost ? http.Post(q->url, q->body.Data(), q->body.Length(), "application/json",
                                                 response, q->timeoutMs)
                                     : http.Get(q->url, response, q->timeoutMs));
    if (ok && !response.truncated) {
      q->status = response.status;
      if (response.body.Size() > 0) {
        q->out = VString(reinterpret_cast<const char*>(response.body.Data()), int(response.body.Size()));
      } else {
        q->out.Clear();
      }
    } else if (ok) {
      q->error = "truncated response";
    } else {
      q->status = response.status > 0 ? response.status : -1;
      q->error = response.truncated ? "truncated response" : "transport failure";
    }
  }
  q->loop->Stop();
}

// ---- Downloads ----

struct UpdateDownloadState {
  VEventLoop* loop = nullptr;
  const char* url = nullptr;
  const char* destPath = nullptr;
  int64_t resumeFrom = 0;
  int64_t maxBytes = 0;
  VString ifRangeValidator;
  VString validator;
  int64_t totalSize = -1;
  VUpdateProgressCallback progress = nullptr;
  void* user = nullptr;
  int timeoutMs = 0;
  VString userAgent;
  bool allowPlainHttp = false;
  int status = -1;
  int file = -1;
  int64_t written = 0;
  bool isResume = false;
  bool headersSeen = false;
  bool failed = false;
  uint8_t* buffer = nullptr;
  int buffered = 0;
  VString error;
  VCancelToken* token = nullptr;
};

bool DownloadFlush(UpdateDownloadState* s) {
  int done = 0;
  while (done < s->buffered) {
    int n = OsWriteAt(s->file, s->buffer + done, s->buffered - done, s->written + done);
    if (n <= 0) {
      s->failed = true;
      return false;
    }
    done += n;
  }
  s->written += s->buffered;
  s->buffered = 0;
  return true;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The complete length of a Content-Range value for a resumed request
// (RFC 9110 section 14.4): "bytes <resumeFrom>-<last>/<complete or *>".
// -2 for an invalid value, -1 for "*".
int64_t ResumedCompleteLength(const VString& header, int64_t resumeFrom) {
  VString value(header);
  value.Trim();
  char prefix[48];
  int n = snprintf(prefix, sizeof prefix, "bytes %lld-", (long long)resumeFrom);
  if (value.Length() <= n || !StartsWithNoCase(value.Data(), value.Length(), prefix)) return -2;
  if (!IsAsciiDigit(value.Data()[n])) return -2;
  int slash = value.LastIndexOf('/');
  if (slash < n) return -2;
  VString complete(value.Data() + slash + 1);
  complete.Trim();
  if (complete.Compare("*") == 0) return -1;
  if (complete.IsEmpty()) return -2;
  int64_t total = 0;
  for (int i = 0; i < complete.Length(); ++i) {
    char c = complete.Data()[i];
    if (!IsAsciiDigit(c) || total > (INT64_MAX - 9) / 10) return -2;
    total = total * 10 + (c - '0');
  }
  return total;
}

bool OpenDestination(UpdateDownloadState* s, bool resume) {
  s->isResume = resume;
  uint32_t flags = OsOpen_Write | OsOpen_Create;
  if (!resume) flags |= OsOpen_Truncate;
  s->file = OsOpen(s->destPath, flags);
  if (s->file < 0 || s->file == 0) {
    s->file = -1;
    s->error = "cannot open destination";
    s->failed = true;
    return false;
  }
  s->written = resume ? s->resumeFrom : 0;
  return true;
}

bool DownloadHeaderCheck(const VHttpResponse* r, void* user) {
  auto* s = static_cast<UpdateDownloadState*>(user);
  s->status = r->status;
  s->validator = r->etag;
  s->headersSeen = true;
  if (r->status == 200) {
    if (r->contentLength >= 0) s->totalSize = r->contentLength;
    if (s->maxBytes > 0 && r->contentLength > s->maxBytes) {
      s->error = "download exceeded max size";
      s->failed = true;
      return false;
    }
    return OpenDestination(s, false);
  }
  if (r->status == 206) {
    if (s->resumeFrom < 1) {
      s->error = "unexpected 206 response";
      s->failed = true;
      return false;
    }
    int64_t total = ResumedCompleteLength(r->contentRange, s->resumeFrom);
    if (total == -2) {
      s->error = "invalid Content-Range";
      s->failed = true;
      return false;
    }
    s->totalSize = total;
    if (s->maxBytes > 0 && ((s->totalSize >= 0 && s->totalSize > s->maxBytes) ||
                            (r->contentLength >= 0 && r->contentLength > s->maxBytes - s->resumeFrom))) {
      s->error = "download exceeded max size";
      s->failed = true;
      return false;
    }
    return OpenDestination(s, true);
  }
  return false;
}

bool DownloadBodySink(const uint8_t* data, uint32_t length, void* user) {
  auto* s = static_cast<UpdateDownloadState*>(user);
  if (s->file < 0) return false;
  if (length == 0) return true;
  if (s->maxBytes > 0 && s->maxBytes - s->written - s->buffered < int64_t(length)) {
    s->failed = true;
    s->error = "download exceeded max size";
    return false;
  }
  uint32_t done = 0;
  while (done < length) {
    uint32_t room = uint32_t(kWriteBuffer - s->buffered);
    uint32_t take = length - done < room ? length - done : room;
    memcpy(s->buffer + s->buffered, data + done, take);
    s->buffered += int(take);
    done += take;
    if (s->buffered == kWriteBuffer && !DownloadFlush(s)) return false;
  }
  if (s->progress) s->progress(s->written + s->buffered, s->totalSize, s->user);
  return true;
}

void DownloadTask(void* arg) {
  auto* s = static_cast<UpdateDownloadState*>(arg);
  AdoptToken(s->token);
  bool ok;
  bool truncated;
  {
    VHttpClient http(s->loop);
    http.SetUserAgent(s->userAgent.IsEmpty() ? kDefaultAgent : s->userAgent.Data());
    if (!s->allowPlainHttp) http.httpsOnly = true;
    http.headerCallback = &DownloadHeaderCheck;
    http.bodyCallback = &DownloadBodySink;
    http.callbackUser = s;
    // A resume whose Range or If-Range cannot be sent (a validator with a
    // control character) is not attempted: without If-Range a changed file
    // would be spliced onto the part already on disk.
    bool headersOk = true;
    if (s->resumeFrom > 0) {
      char line[64];
      snprintf(line, sizeof line, "Range: bytes=%lld-", (long long)s->resumeFrom);
      headersOk = http.AddHeader(line);
      if (!s->ifRangeValidator.IsEmpty()) {
        VString ifRange("If-Range: ");
        ifRange.Append(s->ifRangeValidator);
        headersOk = headersOk && http.AddHeader(ifRange.Data());
      }
    }
    VHttpResponse response;
    ok = headersOk && http.Get(s->url, response, s->timeoutMs);
    truncated = response.truncated;
  }
  if (s->file >= 0) {
    DownloadFlush(s);
    if (!OsFlush(s->file)) s->failed = true;
    OsClose(s->file);
    s->file = -1;
  }
  if (s->failed) {
    s->status = -1;
    if (s->error.IsEmpty()) s->error = "write failed";
  } else if (!ok && !s->headersSeen) {
    s->status = -1;
    s->error = "transport failure";
  } else if (!ok || truncated) {
    if (s->status == 200 || s->status == 206) {
      s->status = -1;
      s->error = "truncated response";
    }
  }
  s->loop->Stop();
}

}  // namespace

bool IsHttpsUrl(const char* url) {
  if (!url) return false;
  return StartsWithNoCase(url, int(strlen(url)), "https://") && url[8] != 0;
}

VUpdateHttpClient::VUpdateHttpClient() : userAgent(kDefaultAgent) {}

VUpdateHttpClient::~VUpdateHttpClient() {}

void VUpdateHttpClient::Cancel() {
  VMutexLocker lock(&m_lock);
  m_cancelled = true;
  // The token lives on the requesting thread's stack while it is published.
  if (m_active) m_active->Cancel();
}

bool VUpdateHttpClient::IsCancelled() const {
  VMutexLocker lock(&m_lock);
  return m_cancelled;
}

bool VUpdateHttpClient::BeginRequest(VCancelToken* token) {
  VMutexLocker lock(&m_lock);
  if (m_cancelled) return false;
  m_active = token;
  return true;
}

void VUpdateHttpClient::EndRequest() {
  VMutexLocker lock(&m_lock);
  m_active = nullptr;
}

namespace {

int RunJsonRequest(VUpdateHttpClient* c, UpdateJsonRequest* q) {
  VCancelToken token;
  q->token = &token;
  if (!c->BeginRequest(&token)) {
    c->lastError = "cancelled";
    return -1;
  }
  bool spawned = RunOnPrivateLoop(&JsonRequestTask, q, &q->loop);
  c->EndRequest();
  if (!spawned) {
    c->lastError = "spawn failed";
    return -1;
  }
  if (VCancelToken::IsCancelled(&token)) {
    q->out.Clear();
    c->lastError = "cancelled";
    return -1;
  }
  c->lastError = q->error;
  return q->status;
}

// One GET (body null) or POST with the client's settings: the status, -1 with
// lastError set on failure; responseBody gets the response body.
int JsonExchange(VUpdateHttpClient* c, const char* url, const VString* body, const char* extraHeader,
                 VString& responseBody) {
  c->lastError.Clear();
  responseBody.Clear();
  if (!url || !*url) return -1;
  if (!c->allowPlainHttp && !IsHttpsUrl(url)) {
    c->lastError = "https required";
    return -1;
  }
  UpdateJsonRequest q;
  q.client = c;
  q.url = url;
  q.isPost = body != nullptr;
  if (body) q.body = *body;
  q.timeoutMs = c->requestTimeoutMs;
  q.maxResponse = c->maxResponse;
  q.userAgent = c->userAgent;
  q.allowPlainHttp = c->allowPlainHttp;
  if (extraHeader) q.extraHeader = extraHeader;
  int status = RunJsonRequest(c, &q);
  responseBody = q.out;
  return status;
}

}  // namespace

int VUpdateHttpClient::GetJson(const char* url, VString& responseBody) {
  return JsonExchange(this, url, nullptr, nullptr, responseBody);
}

int VUpdateHttpClient::PostJson(const char* url, const VString& body, VString& responseBody,
                                const char* extraHeader) {
  return JsonExchange(this, url, &body, extraHeader, responseBody);
}

int VUpdateHttpClient::Download(const char* url, const char* destPath, int64_t resumeFrom,
                                const char* ifRangeValidator, VString& validator, int64_t* totalSize,
                                VUpdateProgressCallback progress, void* user) {
  return DownloadLimited(url, destPath, resumeFrom, ifRangeValidator, -1, validator, totalSize, progress, user);
}

int VUpdateHttpClient::DownloadLimited(const char* url, const char* destPath, int64_t resumeFrom,
                                       const char* ifRangeValidator, int64_t maxBytes, VString& validator,
                                       int64_t* totalSize, VUpdateProgressCallback progress, void* user) {
  lastError.Clear();
  validator.Clear();
  if (totalSize) *totalSize = -1;
  if (!url || !*url || !destPath || !*destPath) return -1;
  if (!allowPlainHttp && !IsHttpsUrl(url)) {
    lastError = "https required";
    return -1;
  }
  UpdateDownloadState s;
  s.url = url;
  s.destPath = destPath;
  s.resumeFrom = resumeFrom < 0 ? 0 : resumeFrom;
  s.maxBytes = maxBytes;
  if (ifRangeValidator) s.ifRangeValidator = ifRangeValidator;
  s.progress = progress;
  s.user = user;
  s.timeoutMs = downloadTimeoutMs;
  s.userAgent = userAgent;
  s.allowPlainHttp = allowPlainHttp;
  s.buffer = static_cast<uint8_t*>(malloc(kWriteBuffer));
  if (!s.buffer) return -1;
  VCancelToken token;
  s.token = &token;
  int status;
  if (!BeginRequest(&token)) {
    lastError = "cancelled";
    status = -1;
  } else {
    bool spawned = RunOnPrivateLoop(&DownloadTask, &s, &s.loop);
    EndRequest();
    if (!spawned) {
      lastError = "spawn failed";
      status = -1;
    } else if (VCancelToken::IsCancelled(&token)) {
      lastError = "cancelled";
      status = -1;
    } else {
      validator = s.validator;
      if (totalSize) *totalSize = s.totalSize;
      lastError = s.error;
      status = s.status;
    }
  }
  free(s.buffer);
  return status;
}

}  // namespace velmo
