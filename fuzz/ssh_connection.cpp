// SSH connection-layer parsers and the channel dispatcher on hostile bytes:
// the input is a sequence of messages (u16 length, payload), fed to every
// parser and then, in order, to DispatchMessage of a client whose channel
// is open. The window must never grow past 2 MiB, buffered data must come
// out exactly as much as was accepted.
#include <stdint.h>
#include <stdlib.h>

#include "VByteReader.h"
#include "VSshClient.h"
#include "VSshConnection.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  VSshClient client(nullptr);
  client.OpenChannelForTest(7, 0, 32768);
  VByteReader r(data, size);
  uint64_t accepted = 0;
  while (!r.AtEnd()) {
    const uint16_t n = r.U16Be();
    VByteView m = r.Bytes(n);
    if (r.Failed()) break;
    const int len = int(m.size);
    SshChannelOpenConfirmation c;
    (void)SshParseChannelOpenConfirmation(m.data, len, &c);
    uint32_t a = 0, b = 0;
    (void)SshParseWindowAdjust(m.data, len, &a, &b);
    const uint8_t* p = nullptr;
    if (SshParseChannelData(m.data, len, &a, &p, &b) && (p < m.data || p + b > m.data + len)) abort();
    uint8_t id = 0;
    (void)SshParseChannelMessage(m.data, len, &id, &a);
    SshChannelRequest q;
    (void)SshParseChannelRequest(m.data, len, &q);
    if (len < 1) continue;
    const uint32_t before = client.GetLocalWindow();
    const int result = client.DispatchMessage(m.data, len);
    if (client.GetLocalWindow() > 2097152u) abort();
    if (result == 1) accepted += before - client.GetLocalWindow();
    if (result < 0) break;
  }
  uint8_t out[4096];
  uint64_t drained = 0;
  for (int got; (got = client.ReadBuffered(out, sizeof out)) > 0;) drained += uint64_t(got);
  if (drained != accepted) abort();
  return 0;
}
