// The viewer's RFB session as a hostile server drives it: the handshake of a
// fixed server (RFB 3.8, security None, a 160x120 ServerInit) followed by
// fuzzer bytes, read by VNCSession::ReceiveLoop through the test build's
// in-memory stand-in for the socket. Every message type and encoding of the
// receive loop is reachable. The first byte picks the session's pixel format
// (bit 0: RGB565, else 32-bit true colour).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "VNCSession.h"

using namespace tavrix;

namespace {

// What the server sends before the receive loop: version, one security type
// (None), SecurityResult OK, ServerInit (160x120, 32-bit true colour, name
// "fuzz").
const uint8_t kServerPrefix[] = {
    'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n',  // ProtocolVersion
    1, 1,                                                         // one type: None
    0, 0, 0, 0,                                                   // SecurityResult OK
    0, 160, 0, 120,                                               // framebuffer size
    32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0,      // PIXEL_FORMAT
    0, 0, 0, 4, 'f', 'u', 'z', 'z',                               // name
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (4u << 20)) return 0;
  std::vector<uint8_t> stream(kServerPrefix, kServerPrefix + sizeof(kServerPrefix));
  stream.insert(stream.end(), data + 1, data + size);
  VNCConnectRequest request;
  request.host = "127.0.0.1";
  request.colorDepth = (data[0] & 1) ? 16 : 32;
  VNCSession session;
  session.RunOverBytesForTest(request, stream.data(), stream.size());
  VNCSessionStatus st;
  session.GetStatus(st);
  // The loop always ends (the bytes run out); the session never stays
  // connected, and the image always matches its size.
  if (st.state != Session_Idle && st.state != Session_Failed) abort();
  if (st.bytesReceived < 0 || uint64_t(st.bytesReceived) > stream.size()) abort();
  VBytes px;
  int32_t w = 0, h = 0;
  if (session.CopyFramebufferIfChanged(px, w, h, nullptr) && px.Size() != uint32_t(w) * uint32_t(h) * 4) abort();
  return 0;
}
