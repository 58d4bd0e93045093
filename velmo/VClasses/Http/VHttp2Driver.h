// The HTTP/2 request driver's records: one VHttp2Stream per request, the
// shared stream queue (also the connect gate of the HTTPS path) on which the
// coroutines of one client multiplex a connection, and the connection view
// the driver reads and writes.
#pragma once
#include <stdint.h>

#include "VHttp2Session.h"
#include "VString.h"

namespace velmo {

struct VHttpResponse;
struct VTaskWaiter;

// The byte connection under a session: a TLS connection that negotiated
// "h2" (or a plain stream speaking HTTP/2 with prior knowledge).
class VHttp2Connection {
 public:
  virtual ~VHttp2Connection() = default;
  // Bytes read (> 0), 0 when the peer closed, or a negative NetError (-2 time-out).
  [[nodiscard]] virtual int Read(char* buffer, uint32_t length, uint32_t timeoutMs) = 0;
  // Bytes written; 0 or less on failure.
  [[nodiscard]] virtual int Write(const uint8_t* data, uint32_t length) = 0;
};

struct VHttp2WaitGroup {
  VTaskWaiter* waiter = nullptr;  // the parked caller, or none
  int remaining = 0;              // the call's streams not yet finished
};

// A growable byte buffer: 1024 bytes first, doubling.
struct VHttp2Buffer {
  uint8_t* data = nullptr;
  int length = 0;
  int capacity = 0;
};

struct VHttp2Stream {
  VString method;
  VString host;
  uint16_t port = 0;
  VString path;
  const uint8_t* body = nullptr;  // borrowed from the caller
  int bodyLength = 0;
  VString contentType;
  VString userAgent;
  VString extraHeaders;
  VString cookie;
  VHttpResponse* response = nullptr;
  int64_t startMs = 0;
  int64_t sentMs = 0;
  VHttp2WaitGroup* group = nullptr;
  int32_t streamId = 0;
  int bodyOffset = 0;
  bool requestSent = false;
  VHttp2Buffer headerText;
  VHttp2Buffer bodyBuffer;
  int64_t received = 0;
  int status = -1;
  int interimHeads = 0;  // 1xx HEADERS blocks dropped so far
  bool headersDone = false;
  bool streaming = false;
  bool bodyRejected = false;
  bool endStreamSeen = false;
  bool done = false;
  bool ok = false;
  int error = 0;
  VHttp2Stream* next = nullptr;

  VHttp2Stream() = default;
  ~VHttp2Stream();
  VHttp2Stream(const VHttp2Stream&) = delete;
  VHttp2Stream& operator=(const VHttp2Stream&) = delete;
};

// A fiber waiting for the queue's connect gate, on the waiter's own stack.
struct VHttp2GateWaiter {
  VTaskWaiter* waiter = nullptr;
  VHttp2GateWaiter* next = nullptr;
};

struct VHttp2Queue {
  bool busy = false;      // a fiber is connecting to host:port
  bool driving = false;   // a fiber is reading the shared session
  bool flushing = false;  // a fiber is writing the session's output
  VString host;
  uint16_t port = 0;
  VHttp2GateWaiter* waiters = nullptr;
  VHttp2Stream* head = nullptr;
  VHttp2Stream* tail = nullptr;
};

// Builds a stream's request head (pseudo-headers, user agent, accept,
// content type and length, cookie, custom lines) and submits it.
[[nodiscard]] int32_t SubmitHttp2Request(VHttp2Session* session, VHttp2Stream* stream);

}  // namespace velmo
