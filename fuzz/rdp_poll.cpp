// VRdpClient::Poll over a hostile server's PDUs on a raw-mode client (no
// TLS): the fast-path walk with fragment reassembly, the slow-path Share
// Control walk with Demand Active and its capability sets, Set Error Info,
// the licensing test before activation, and the bitmap decoders behind
// them, read directly or kept and decoded after the read as the session
// runner does. The first byte picks whether the client starts activated and the
// framebuffer's size; the client's own replies land unread in the pair.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "RdpFuzzChannel.h"
#include "VRdpClient.h"
#include "VRemoteFramebuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  velmo::VRdpClient client;
  velmo::VRemoteFramebuffer fb;
  if (!fb.Reset(1 + data[1] % 128, 1 + data[2] % 128)) return 0;
  int peer = -1;
  if (!rdpfuzz::Feed(client, data + 3, size - 3, &peer)) return 0;
  client.connected = true;
  client.shareId = (data[0] & 1) ? 0x10001 : 0;
  // A bounded number of PDUs: each may make the client answer (licensing,
  // Confirm Active), and those answers must fit the pair's buffer.
  // Bit 1 of the first byte: read as the session runner does, keeping the
  // bitmaps and decoding them after each PDU.
  const bool keep = (data[0] & 2) != 0;
  for (int i = 0; i < 64; ++i) {
    int r = keep ? client.PollKeepingBitmaps(&fb, 0) : client.Poll(&fb, 0);
    if (keep && client.HasKeptBitmaps()) r = client.DrawKeptBitmaps(&fb, nullptr);
    if (client.keptLength > velmo::VRdpClient::kMaxFragmentBytes) abort();
    if (r < 0) break;
    if (r == velmo::RdpPoll_Idle) break;
    if (fb.width < 1 || fb.height < 1 || fb.pixels.Size() != uint32_t(fb.width) * uint32_t(fb.height) * 4) abort();
    if (client.fragmentLength > velmo::VRdpClient::kMaxFragmentBytes) abort();
  }
  client.Close();
  close(peer);
  return 0;
}
