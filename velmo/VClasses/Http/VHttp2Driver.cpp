// The HTTP/2 request driver: requests as streams of one VHttp2Session,
// several coroutines of one client multiplexed on one connection (one reads
// while the others are parked), session events turned into VHttpResponse
// records, and each stream finished with the HTTP/1.1 bookkeeping (length
// check, Alt-Svc, cookies, content decoding).
#include "VHttp2Driver.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VCryptoCore.h"
#include "VHttpClient.h"
#include "VOsLayer.h"
#include "VScheduler.h"
#include "VTcpStream.h"

#ifdef Yield
#undef Yield
#endif

namespace velmo {

namespace {

constexpr uint32_t kReadBuffer = 16384;
constexpr uint32_t kWriteBlock = 16384;
constexpr int kMaxRequestFields = 24;
constexpr int kMaxCustomLines = 16;
// Interim (1xx) HEADERS blocks accepted per stream before the final one.
constexpr int kMaxInterimHeads = 32;

void WipeBuffer(VHttp2Buffer& b) {
  if (b.data) {
    SecureZero(b.data, uint64_t(b.length));  // the bytes past length were never written
    free(b.data);
  }
  b.data = nullptr;
  b.length = b.capacity = 0;
}

bool BufferAppend(VHttp2Buffer& b, const void* data, int n) {
  if (n <= 0) return n == 0;
  int64_t need = int64_t(b.length) + n;
  if (need > 0x7FFFFFFF) return false;
  if (need > b.capacity) {
    int64_t cap = b.capacity ? b.capacity : 1024;
    while (cap < need) cap *= 2;
    if (cap > 0x7FFFFFFF) cap = 0x7FFFFFFF;
    // Grown by copying, so the old bytes (response fields may carry
    // cookies) are wiped, not left behind in freed memory.
    uint8_t* grown = static_cast<uint8_t*>(malloc(size_t(cap)));
    if (!grown) return false;
    if (b.length) memcpy(grown, b.data, size_t(b.length));
    if (b.data) {
      SecureZero(b.data, uint64_t(b.length));
      free(b.data);
    }
    b.data = grown;
    b.capacity = int(cap);
  }
  memcpy(b.data + b.length, data, size_t(n));
  b.length += n;
  return true;
}

int64_t NowMs() { return int64_t(OsMonotonicMs()); }

bool HasBody(const VHttp2Stream* s) { return s->body && s->bodyLength > 0; }

void Unlink(VHttp2Queue* q, VHttp2Stream* s) {
  VHttp2Stream** p = &q->head;
  VHttp2Stream* prev = nullptr;
  while (*p && *p != s) {
    prev = *p;
    p = &(*p)->next;
  }
  if (!*p) return;
  *p = s->next;
  if (q->tail == s) q->tail = prev;
  s->next = nullptr;
}

VHttp2Stream* FindStream(VHttp2Queue* q, int32_t id) {
  for (VHttp2Stream* s = q->head; s; s = s->next)
    if (s->streamId == id && id != 0) return s;
  return nullptr;
}

// The parked caller of a group is resumed once: the compare-and-swap of the
// waiter's done word decides, and the resume is posted to its loop.
void WakeGroup(VHttp2WaitGroup* g) {
  if (!g || !g->waiter) return;
  VTaskWaiter* w = g->waiter;
  g->waiter = nullptr;
  if (TaskWaitClaim(w) && w->loop) w->loop->Post(VTcpStream::ResumeWaiter, w);
}

bool EqualsNoCase(const char* a, int n, const char* lower) {
  if (int(strlen(lower)) != n) return false;
  for (int i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

VHttp2Stream::~VHttp2Stream() {
  WipeBuffer(headerText);
  WipeBuffer(bodyBuffer);
  cookie.Wipe();
  extraHeaders.Wipe();
}

// ---- The request head (RFC 9113 section 8.3.1) ----

int32_t SubmitHttp2Request(VHttp2Session* session, VHttp2Stream* s) {
  if (!session || !s) return 0;
  VHttp2Field fields[kMaxRequestFields];
  int n = 0;
  char authority[300];
  FormatHostHeader(authority, sizeof authority, s->host.Data(), s->port, 443);
  char lengthText[24];
  fields[n++] = {":method", s->method.IsEmpty() ? "GET" : s->method.Data(), false};
  fields[n++] = {":scheme", "https", false};
  fields[n++] = {":authority", authority, false};
  fields[n++] = {":path", s->path.IsEmpty() ? "/" : s->path.Data(), false};
  fields[n++] = {"user-agent", s->userAgent.Data(), false};
  if (!HeaderLinesContain(s->extraHeaders.Data(), "accept:")) fields[n++] = {"accept", "*/*", false};
  const bool body = HasBody(s);
  if (body) {
    fields[n++] = {"content-type", s->contentType.IsEmpty() ? "application/octet-stream" : s->contentType.Data(), false};
    snprintf(lengthText, sizeof lengthText, "%d", s->bodyLength);
    fields[n++] = {"content-length", lengthText, false};
  }
  if (!s->cookie.IsEmpty()) fields[n++] = {"cookie", s->cookie.Data(), true};
  // Custom lines: "Name: value" split at LF, names lower-cased, the
  // connection-specific ones dropped (RFC 9113 section 8.2.2).
  VString names[kMaxCustomLines];
  VString values[kMaxCustomLines];
  int taken = 0;
  const char* lines = s->extraHeaders.Data();
  int total = s->extraHeaders.Length();
  int i = 0;
  while (i < total && taken < kMaxCustomLines) {
    int end = i;
    while (end < total && lines[end] != '\n') ++end;
    int colon = i;
    while (colon < end && lines[colon] != ':') ++colon;
    int nameLength = colon - i;
    if (colon < end && nameLength >= 1 && nameLength <= 63) {
      int v = colon + 1;
      while (v < end && (lines[v] == ' ' || lines[v] == '\t')) ++v;
      int ve = end;
      if (ve > v && lines[ve - 1] == '\r') --ve;
      VString name(lines + i, nameLength);
      name.MakeLower();
      const char* nm = name.Data();
      if (!EqualsNoCase(nm, nameLength, "connection") && !EqualsNoCase(nm, nameLength, "host") &&
          !EqualsNoCase(nm, nameLength, "keep-alive") && !EqualsNoCase(nm, nameLength, "transfer-encoding") &&
          !EqualsNoCase(nm, nameLength, "upgrade") && !EqualsNoCase(nm, nameLength, "proxy-connection")) {
        names[taken] = name;
        values[taken] = VString(lines + v, ve - v);
        if (n < kMaxRequestFields) {
          bool sensitive = EqualsNoCase(nm, nameLength, "authorization") ||
                           EqualsNoCase(nm, nameLength, "proxy-authorization") ||
                           EqualsNoCase(nm, nameLength, "cookie");
          fields[n++] = {names[taken].Data(), values[taken].Data(), sensitive};
        }
        ++taken;
      }
    }
    i = end + 1;
  }
  int32_t id = session->SubmitRequest(fields, n, !body);
  for (int k = 0; k < taken; ++k) values[k].Wipe();
  return id;
}

// ---- Queue and gate ----

VHttp2Queue* VHttpClient::GetH2Queue() {
  if (!h2Queue) h2Queue = new (std::nothrow) VHttp2Queue;
  return h2Queue;
}

void VHttpClient::WakeH2QueueWaiters(VHttp2Queue* q) {
  if (!q) return;
  q->busy = false;
  VHttp2GateWaiter* list = q->waiters;
  q->waiters = nullptr;
  while (list) {
    VHttp2GateWaiter* next = list->next;
    VTaskWaiter* w = list->waiter;
    list->next = nullptr;
    if (w && TaskWaitClaim(w) && w->loop) w->loop->Post(VTcpStream::ResumeWaiter, w);
    list = next;
  }
}

void VHttpClient::FailQueuedStreams(VHttp2Queue* q, int code, bool received) {
  if (!q) return;
  while (q->head) {
    VHttp2Stream* s = q->head;
    int c = code;
    if (c == 0) c = (!received && !s->headersDone) ? 52 : 56;
    CompleteStream(q, s, false, c);
  }
}

void VHttpClient::SubmitPendingStreams(VHttp2Session* session, VHttp2Queue* q) {
  for (VHttp2Stream* s = q->head; s; s = s->next) {
    if (s->done) continue;
    if (s->streamId == 0) {
      if (session->closed) return;
      int limit = 1;
      if (session->settingsReceived) limit = session->peerMaxStreams < 16 ? session->peerMaxStreams : 16;
      if (session->ActiveStreamCount() >= limit) continue;
      s->streamId = SubmitHttp2Request(session, s);
      if (s->streamId == 0) continue;
      if (!HasBody(s)) {
        s->requestSent = true;
        s->sentMs = NowMs();
      }
    }
    if (s->streamId && HasBody(s) && !s->requestSent && s->bodyOffset < s->bodyLength) {
      int64_t queued =
          session->SendData(s->streamId, s->body + s->bodyOffset, s->bodyLength - s->bodyOffset, true);
      s->bodyOffset += int(queued);
      bytesSent += uint64_t(queued);
      if (s->bodyOffset >= s->bodyLength) {
        s->requestSent = true;
        s->sentMs = NowMs();
      }
    }
  }
}

bool VHttpClient::FlushHttp2Output(VHttp2Connection* c, VHttp2Session* session, VHttp2Queue* q) {
  if (q->flushing) return true;
  q->flushing = true;
  // Frames are gathered into writes of at most 16384 bytes.
  uint8_t* block = static_cast<uint8_t*>(malloc(kWriteBlock));
  if (!block) {
    q->flushing = false;
    return false;
  }
  bool ok = true;
  for (;;) {
    SubmitPendingStreams(session, q);
    if (!session->QueuedOutputCount()) break;
    uint32_t used = 0;
    while (ok && session->QueuedOutputCount()) {
      VBytes frame = session->TakeOutput();
      const uint8_t* p = frame.Data();
      uint32_t n = frame.Size();
      while (ok && n) {
        uint32_t room = kWriteBlock - used;
        uint32_t k = n < room ? n : room;
        memcpy(block + used, p, k);
        used += k;
        p += k;
        n -= k;
        if (used == kWriteBlock) {
          ok = c->Write(block, used) > 0;
          used = 0;
        }
      }
    }
    if (ok && used) ok = c->Write(block, used) > 0;
    if (!ok) break;
  }
  free(block);
  q->flushing = false;
  return ok;
}

// ---- Finishing a stream ----

void VHttpClient::CompleteStream(VHttp2Queue* q, VHttp2Stream* s, bool ok, int error) {
  if (!s || s->done) return;
  Unlink(q, s);
  s->done = true;
  s->ok = ok;
  s->error = error;
  if (VHttpResponse* r = s->response) {
    r->httpVersion = "2";
    if (s->ok) {
      r->rawHeaders = VString(reinterpret_cast<const char*>(s->headerText.data), s->headerText.length);
      if (!s->streaming) {
        r->body = VBytes(s->bodyBuffer.data, uint32_t(s->bodyBuffer.length));
        if (int64_t(r->body.Size()) < s->bodyBuffer.length) {
          s->ok = false;
          if (!s->error) s->error = 27;
        }
      }
      bool noBody = s->method.Compare("HEAD") == 0 || (s->status >= 100 && s->status <= 199) || s->status == 204 ||
                    s->status == 304 || s->bodyRejected;
      if (s->ok && !noBody && r->contentLength >= 0 && r->contentLength != s->received) {
        r->truncated = true;
        s->ok = false;
        if (!s->error) s->error = 18;
      }
      bytesReceived += uint64_t(s->received);
      if (r->hstsMaxAge > 0) RecordHsts(s->host.Data(), r->hstsMaxAge, r->hstsIncludeSubDomains);
      if (altSvcEnabled) {
        VString altSvc = GetHeaderValue(*r, "Alt-Svc");
        if (!altSvc.IsEmpty()) RecordAltSvc(altSvc.Data(), s->host.Data(), s->port);
      }
      StoreCookies(*r, s->host.Data(), s->path.Data(), true);
      bool tooLarge = false;
      // A body that does not decode keeps its contentEncoding (see DecodeBody).
      if (!s->streaming) (void)DecodeBody(*r, &tooLarge);
      if (tooLarge) {
        s->ok = false;
        if (!s->error) s->error = 56;
      }
      if (s->startMs && s->sentMs >= s->startMs) r->requestMs = int(s->sentMs - s->startMs);
    }
    if (s->startMs) r->totalMs = int(NowMs() - s->startMs);
  }
  if (VHttp2WaitGroup* g = s->group) {
    if (g->remaining > 0) --g->remaining;
    if (g->remaining == 0) WakeGroup(g);
  }
}

// ---- Driving ----

bool VHttpClient::RequestHttp2(VHttp2Connection* connection, VHttp2Session* session, VHttp2Queue* queue,
                               const char* method, const char* host, uint16_t port, const char* path,
                               const void* body, int bodyLength, const char* contentType, VHttpResponse& response,
                               int timeoutMs) {
  VHttp2Session* own = nullptr;
  if (!session) {
    own = new (std::nothrow) VHttp2Session;
    if (!own) {
      if (!lastError) lastError = 27;
      return false;
    }
    own->StartClient();
    session = own;
  }
  VHttp2Stream* s = new (std::nothrow) VHttp2Stream;
  if (!s) {
    delete own;
    if (!lastError) lastError = 27;
    return false;
  }
  s->method = method && *method ? method : "GET";
  s->host = host ? host : "";
  s->port = port;
  s->path = path && *path ? path : "/";
  s->body = static_cast<const uint8_t*>(body);
  s->bodyLength = body ? bodyLength : 0;
  s->contentType = contentType ? contentType : "";
  s->userAgent = userAgent;
  s->extraHeaders = headerLines;
  BuildCookieHeader(s->host.Data(), s->path.Data(), true, s->cookie);
  s->response = &response;
  s->startMs = NowMs();
  VHttp2Stream* list[1] = {s};
  bool ok = RunHttp2Streams(connection, session, queue, list, 1, timeoutMs);
  delete s;
  delete own;
  return ok;
}

bool VHttpClient::RunHttp2Streams(VHttp2Connection* c, VHttp2Session* session, VHttp2Queue* sharedQueue,
                                  VHttp2Stream** streams, int count, int timeoutMs) {
  VHttp2Queue callQueue;
  VHttp2Queue* q = sharedQueue ? sharedQueue : &callQueue;
  VHttp2WaitGroup group;
  group.remaining = count;
  for (int i = 0; i < count; ++i) {
    VHttp2Stream* s = streams[i];
    s->group = &group;
    s->next = nullptr;
    if (q->tail)
      q->tail->next = s;
    else
      q->head = s;
    q->tail = s;
  }
  uint32_t timeout = timeoutMs > 0 ? uint32_t(timeoutMs) : 0;

  if (!FlushHttp2Output(c, session, q)) {
    session->SendGoAway(Http2Error_Internal, nullptr);
    FailQueuedStreams(q, 55, byteReceived);
    if (!lastError) lastError = 55;
    return false;
  }
  // This call's streams leave the queue (reset when submitted): its wait
  // was cancelled, while the connection stays with the other calls.
  auto abandon = [&](int code) {
    for (int i = 0; i < count; ++i) {
      VHttp2Stream* s = streams[i];
      if (s->done) continue;
      if (s->streamId) session->SendRstStream(s->streamId, Http2Error_Cancel);
      CompleteStream(q, s, false, code);
    }
  };
  bool cancelled = false;
  while (group.remaining > 0 && !cancelled) {
    if (q->driving) {
      // Another call reads the connection: wait until it hands over or our
      // last stream finishes.
      VTaskWaiter w;
      int r = TaskWaitBegin(&w, loop, 0, NetError_TimedOut);
      if (r >= 0) {
        group.waiter = &w;
        r = TaskWaitSuspend(&w);
        if (group.waiter == &w) group.waiter = nullptr;
      }
      if (r == NetError_Cancelled) {
        abandon(28);
        break;
      }
      if (r < 0) {
        FailQueuedStreams(q, 56, byteReceived);
        break;
      }
      continue;
    }
    q->driving = true;
    char* buffer = static_cast<char*>(malloc(kReadBuffer));
    if (!buffer) {
      FailQueuedStreams(q, 27, byteReceived);
      q->driving = false;
      if (!lastError) lastError = 27;
      return false;
    }
    VHttp2Event* e = new (std::nothrow) VHttp2Event;
    while (e && group.remaining > 0 && q->head) {
      int n = c->Read(buffer, kReadBuffer, timeout);
      if (n == NetError_Cancelled) {
        // The record layer keeps what it had read: another call may go on
        // reading the connection.
        cancelled = true;
        break;
      }
      if (n < 1) {
        session->SendGoAway(Http2Error_Internal, nullptr);
        (void)FlushHttp2Output(c, session, q);  // best effort: the connection fails either way
        FailQueuedStreams(q, n == NetError_TimedOut ? 28 : (n == 0 ? 0 : 56), byteReceived);
        break;
      }
      byteReceived = true;
      if (!session->Feed(reinterpret_cast<const uint8_t*>(buffer), uint32_t(n))) {
        // The session's own GOAWAY (with its reason) goes out first, if any.
        session->SendGoAway(Http2Error_Protocol, nullptr);
        (void)FlushHttp2Output(c, session, q);  // best effort, as above
        FailQueuedStreams(q, 56, byteReceived);
        break;
      }
      while (session->PopEvent(*e)) HandleHttp2Event(session, q, e, count == 1);
      if (!FlushHttp2Output(c, session, q)) {
        bool sending = false;
        for (VHttp2Stream* s = q->head; s; s = s->next)
          if (!s->requestSent) sending = true;
        if (sending) {
          session->SendGoAway(Http2Error_Internal, nullptr);
          FailQueuedStreams(q, 55, byteReceived);
          break;
        }
      }
    }
    if (!e) FailQueuedStreams(q, 27, byteReceived);
    delete e;
    free(buffer);
    q->driving = false;
    if (cancelled) abandon(28);
    for (VHttp2Stream* s = q->head; s; s = s->next) {
      if (s->group && s->group->waiter) {
        WakeGroup(s->group);
        break;
      }
    }
  }
  bool all = true;
  int firstError = 0;
  for (int i = 0; i < count; ++i) {
    if (!streams[i]->ok) {
      if (all) firstError = streams[i]->error;
      all = false;
    }
  }
  if (!all && !lastError) lastError = firstError ? firstError : 56;
  return all;
}

void VHttpClient::HandleHttp2Event(VHttp2Session* session, VHttp2Queue* q, VHttp2Event* e, bool single) {
  if (e->kind == Http2Event_GoAway) {
    if (e->code != 0) {
      FailQueuedStreams(q, 56, byteReceived);
      return;
    }
    // A graceful GOAWAY still fails what has not finished on this connection.
    VHttp2Stream* s = q->head;
    while (s) {
      VHttp2Stream* next = s->next;
      if (s->streamId == 0 || s->streamId > e->streamId || !s->endStreamSeen) CompleteStream(q, s, false, 56);
      s = next;
    }
    return;
  }
  VHttp2Stream* s = FindStream(q, e->streamId);
  if (!s) return;
  bool end = e->endStream;
  if (e->kind == Http2Event_Headers) {
    int status = -1;
    for (int i = 0; i < e->headerCount && !s->done; ++i) {
      const VHpackField& f = e->headers[i];
      if (f.name.Compare(":status") == 0) {
        int v = 0;
        bool digits = f.value.Length() > 0 && f.value.Length() <= 3;
        for (int k = 0; digits && k < f.value.Length(); ++k) {
          char ch = f.value.Data()[k];
          if (ch < '0' || ch > '9') digits = false;
          v = v * 10 + (ch - '0');
        }
        status = digits ? v : -1;
        if (!s->headersDone) s->status = status;
        continue;
      }
      if (f.name.Length() > 0 && f.name.Data()[0] == ':') continue;
      if (!BufferAppend(s->headerText, f.name.Data(), f.name.Length()) || !BufferAppend(s->headerText, ": ", 2) ||
          !BufferAppend(s->headerText, f.value.Data(), f.value.Length()) || !BufferAppend(s->headerText, "\r\n", 2)) {
        session->SendRstStream(s->streamId, Http2Error_Cancel);
        CompleteStream(q, s, false, 27);
      }
    }
    if (s->done) return;
    if (!s->headersDone && s->status >= 100 && s->status <= 199 && !end) {
      if (++s->interimHeads > kMaxInterimHeads) {
        session->SendRstStream(s->streamId, Http2Error_Protocol);
        CompleteStream(q, s, false, 56);
        return;
      }
      s->headerText.length = 0;  // interim response (RFC 9113 section 8.1)
      s->status = -1;
      return;
    }
    if (!s->headersDone) {
      VHttpResponse* r = s->response;
      bool conflict = false;
      if (r) {
        r->status = s->status;
        ParseResponseHeaders(reinterpret_cast<const char*>(s->headerText.data), s->headerText.length, *r, &conflict);
      }
      if (conflict) {
        if (!end) session->SendRstStream(s->streamId, Http2Error_Protocol);
        CompleteStream(q, s, false, 1);
        return;
      }
      if (r) r->firstByteMs = int(NowMs() - s->startMs);
      s->headersDone = true;
      bool redirect = s->status >= 300 && s->status <= 399 && r && !r->location.IsEmpty() && maxRedirects > 0;
      s->streaming = bodyCallback && !redirect && single;
      if (s->streaming && headerCallback && r && !headerCallback(r, callbackUser)) {
        s->bodyRejected = true;
        if (!end) session->SendRstStream(s->streamId, Http2Error_Cancel);
      }
    }
  } else if (e->kind == Http2Event_Data) {
    uint32_t n = e->data.Size();
    if (n && !s->bodyRejected) {
      if (s->streaming) {
        if (maxBodySize > 0 && s->received + n > maxBodySize) {
          session->SendRstStream(s->streamId, Http2Error_Cancel);
          CompleteStream(q, s, false, 56);
          return;
        }
        s->received += n;
        if (!bodyCallback(e->data.Data(), n, callbackUser)) {
          s->bodyRejected = true;
          if (!end) session->SendRstStream(s->streamId, Http2Error_Cancel);
        }
      } else {
        const bool tooLarge = maxBodySize > 0 && s->bodyBuffer.length + int64_t(n) > maxBodySize;
        if (tooLarge || !BufferAppend(s->bodyBuffer, e->data.Data(), int(n))) {
          // Over maxBodySize the client stops reading: the body counts as cut short.
          if (tooLarge && s->response) s->response->truncated = true;
          session->SendRstStream(s->streamId, Http2Error_Cancel);
          CompleteStream(q, s, false, 56);
          return;
        }
        s->received += n;
      }
    }
  } else if (e->kind == Http2Event_StreamClosed) {
    if (e->code == 0) {
      s->endStreamSeen = true;
      CompleteStream(q, s, s->headersDone && s->status >= 0, s->headersDone && s->status >= 0 ? 0 : 56);
    } else {
      CompleteStream(q, s, false, 56);
    }
    return;
  } else {
    return;  // PUSH_PROMISE: pushed streams are never read
  }
  if (end) s->endStreamSeen = true;
  if (s->headersDone && (s->endStreamSeen || s->bodyRejected)) CompleteStream(q, s, true, 0);
}

}  // namespace velmo
