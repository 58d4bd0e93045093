// The decoders on hostile input: the first byte picks raw, zlib, gzip, the
// continuing stream (the rest split into segments) or the decoder with a
// history; the slow and fast paths must agree, a raw stream decoded in
// pieces (VInflateStream over split input into a small window) must give
// what the whole-buffer decoder gives, and a zlib stream that decodes must
// re-encode and decode to the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "VInflate.h"
#include "VZlib.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  uint8_t mode = data[0];
  const uint8_t* p = data + 1;
  int n = (int)size - 1;
  const int64_t cap = 4 << 20;
  switch (mode % 5) {
    case 0: {
      bool okFast = false, okSlow = false;
      InflateStatus a, b;
      VBytes fast = InflateCoreDetailed(p, n, cap, nullptr, 0, mode & 8, &okFast, &a, false);
      VBytes slow = InflateCoreDetailed(p, n, cap, nullptr, 0, mode & 8, &okSlow, &b, true);
      if (okFast != okSlow || a != b || fast.Size() != slow.Size() ||
          memcmp(fast.Data(), slow.Data(), fast.Size()) != 0)
        abort();
      if (!(mode & 8)) {
        // The same stream from pieces of 1..300 bytes into a window of just
        // over the history and the room, slid as a PNG decoder slides it.
        std::vector<InflateSegment> pieces;
        for (int at = 0, i = 0; at < n; i++) {
          int len = 1 + (i * 131 + mode * 7) % 300;
          if (len > n - at) len = n - at;
          pieces.push_back(InflateSegment{p + at, len});
          at += len;
        }
        const int64_t capacity = VInflateStream::kHistory + VInflateStream::kRoom + 1 + (mode >> 4) * 97;
        std::vector<uint8_t> window((size_t)capacity), all;
        VInflateStream stream;
        stream.Start(pieces.data(), (int)pieces.size(), cap);
        int64_t pos = 0;
        InflateStep step;
        for (;;) {
          int64_t before = pos;
          step = stream.Decode(window.data(), capacity, &pos);
          all.insert(all.end(), window.begin() + before, window.begin() + pos);
          if (step != InflateStep_Paused) break;
          int64_t keep = pos - VInflateStream::kHistory;
          if (keep > 0) {
            memmove(window.data(), window.data() + keep, (size_t)(pos - keep));
            pos -= keep;
          }
        }
        if ((step == InflateStep_Done) != okFast) abort();
        if (okFast && (all.size() != fast.Size() || memcmp(all.data(), fast.Data(), all.size()) != 0)) abort();
      }
      if (okFast && fast.Size() > 0) {
        VBytes again = DeflateRaw(fast.Data(), (int)fast.Size(), 1 + mode % 9);
        VBytes back = InflateRaw(again.Data(), (int)again.Size(), 0);
        if (back.Size() != fast.Size() || memcmp(back.Data(), fast.Data(), back.Size()) != 0) abort();
      }
      break;
    }
    case 1:
      (void)ZlibDecompress(p, n, cap);
      break;
    case 2:
      (void)GzipDecompress(p, n, cap);
      break;
    case 3: {
      // Segments separated at every 0xFF 0xFF pair boundary or every 97 bytes.
      VZlibStream s;
      int start = 0;
      for (int i = 0; i <= n; i++) {
        bool cut = i == n || i - start >= 97 || (i >= 2 && p[i - 1] == 0xff && p[i - 2] == 0xff);
        if (!cut || i == start) continue;
        VBytes out;
        (void)s.Inflate(p + start, i - start, out, cap);
        start = i;
      }
      break;
    }
    default: {
      int h = n > 0 ? p[0] * 64 : 0;
      if (h > n - 1) h = n > 0 ? n - 1 : 0;
      bool ok1 = false, ok2 = false;
      InflateStatus a, b;
      if (n - 1 - h <= 0) break;
      VBytes x = InflateCoreDetailed(p + 1 + h, n - 1 - h, cap, p + 1, h, true, &ok1, &a, false);
      VBytes y = InflateCoreDetailed(p + 1 + h, n - 1 - h, cap, p + 1, h, true, &ok2, &b, true);
      if (ok1 != ok2 || x.Size() != y.Size() || memcmp(x.Data(), y.Data(), x.Size()) != 0) abort();
      break;
    }
  }
  return 0;
}
