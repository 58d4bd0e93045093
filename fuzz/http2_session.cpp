// The HTTP/2 session as a client with two requests (one with a body), fed the
// fuzzed bytes as server frames in pieces whose sizes the first byte picks.
// Events and output are drained between pieces, as the request driver does.
// Checks: no crash, the output queue never holds more than 1024 frames,
// buffered input stays within 32 MiB, at most 16 streams are active, and a
// header event carries at most 64 fields that pass the field check.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VHttp2Session.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t step = size_t(data[0]) * 7 + 1;
  ++data;
  --size;
  VHttp2Session s;
  s.StartClient();
  const VHttp2Field get[] = {{":method", "GET", false}, {":scheme", "https", false}, {":path", "/", false},
                             {":authority", "example.com", false}};
  const VHttp2Field post[] = {{":method", "POST", false}, {":scheme", "https", false}, {":path", "/up", false},
                              {":authority", "example.com", false}, {"cookie", "a=b", false}};
  int32_t first = s.SubmitRequest(get, 4, true);
  int32_t second = s.SubmitRequest(post, 5, false);
  static uint8_t body[70000];
  int64_t sent = 0;
  VHttp2Event* e = new VHttp2Event;
  size_t pos = 0;
  while (pos < size) {
    size_t n = size - pos < step ? size - pos : step;
    bool ok = s.Feed(data + pos, n);
    pos += n;
    if (s.QueuedOutputCount() > kHttp2MaxQueuedFrames) abort();
    if (s.BufferedInput() > kHttp2MaxInput) abort();
    if (s.ActiveStreamCount() > kHttp2StreamSlots) abort();
    while (s.PopEvent(*e)) {
      if (e->headerCount < 0 || e->headerCount > kHttp2MaxFields) abort();
      bool regular = false;
      for (int i = 0; i < e->headerCount; ++i)
        if (!ValidateHttp2Field(e->headers[i].name.Data(), e->headers[i].name.Length(), e->headers[i].value.Data(),
                                e->headers[i].value.Length(), regular))
          abort();
      if (e->kind == Http2Event_Headers && e->streamId == first && (pos & 1)) s.SendRstStream(first, Http2Error_Cancel);
    }
    if (second > 0 && sent < int64_t(sizeof body)) sent += s.SendData(second, body + sent, int64_t(sizeof body) - sent, true);
    while (!s.TakeOutput().IsEmpty()) {
    }
    if (!ok) break;
  }
  delete e;
  return 0;
}
