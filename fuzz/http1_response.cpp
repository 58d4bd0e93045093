// The HTTP/1.1 response reader over an in-memory connection, in both modes
// (plain stream and TLS), with and without a streaming body callback. The
// first byte picks the mode, the read size and the limits (with the body
// limit also content decoding); the rest is what the server sends. Checks: no
// crash, no hang, a body within maxBodySize.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VHttpClient.h"

using namespace velmo;

namespace {

class BufferSource : public VHttpByteSource {
 public:
  BufferSource(const uint8_t* d, size_t n, bool tls, size_t step, int end)
      : m_data(d), m_size(n), m_tls(tls), m_step(step), m_end(end) {}
  int Read(char* buffer, uint32_t length, uint32_t) override {
    if (m_pos >= m_size) return m_end;
    size_t n = m_size - m_pos;
    if (n > length) n = length;
    if (m_step && n > m_step) n = m_step;
    memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return int(n);
  }
  bool IsTls() const override { return m_tls; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  bool m_tls;
  size_t m_step;
  int m_end;
  size_t m_pos = 0;
};

bool Sink(const uint8_t*, uint32_t, void* user) {
  uint64_t* total = static_cast<uint64_t*>(user);
  return ++*total < 1000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const int ends[4] = {0, -5, -2, -51};
  BufferSource source(data + 1, size - 1, (mode & 1) != 0, (mode & 2) ? 7 : 0, ends[(mode >> 2) & 3]);
  VHttpClient client(nullptr);
  client.maxHeaderSize = (mode & 16) ? 256 : 65536;
  client.maxBodySize = (mode & 32) ? 64 : 0;
  // Content decoding under the 64-byte limit (a body over it fails the
  // read only without one, which would let one input decode megabytes).
  client.autoDecompress = (mode & 32) != 0;
  uint64_t calls = 0;
  if (mode & 64) {
    client.bodyCallback = Sink;
    client.callbackUser = &calls;
  }
  VHttpResponse response;
  bool mustClose = false;
  bool ok = client.ReadResponse(&source, response, 1000, &mustClose, (mode & 128) ? "HEAD" : "GET");
  if (ok && client.maxBodySize > 0 && int64_t(response.body.Size()) > client.maxBodySize) abort();
  return 0;
}
