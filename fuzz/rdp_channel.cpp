// The RDP client's reading of a hostile server before and after TLS: the
// X.224 Connection Confirm rules on the bytes themselves, then ReadPdu over
// the raw channel until the bytes run out, then the record layer (a client
// whose TLS is up with fixed keys) through PeekByte and ReadExact. Every PDU
// handed out matches the length its header announced.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "RdpFuzzChannel.h"
#include "VRdpClient.h"
#include "VRdpFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  velmo::VRdpConnectionConfirm cc;
  if (velmo::RdpParseConnectionConfirm(data, int(size), &cc) != cc.valid) abort();
  if (!cc.valid && (cc.failureCode != 0 || !cc.negotiationFailed)) abort();

  const bool tls = data[0] & 1;
  velmo::VRdpClient client;
  int peer = -1;
  if (!rdpfuzz::Feed(client, data + 1, size - 1, &peer)) return 0;
  if (tls) {
    for (int i = 0; i < 32; ++i) client.serverWriteKey[i] = uint8_t(i);
    client.tlsKeyLength = (data[0] & 2) ? 32 : 16;
    client.tlsActive = true;
  }
  for (int pdus = 0; pdus < 1000; ++pdus) {
    velmo::VBytes pdu;
    bool fast = false;
    if (!client.ReadPdu(pdu, &fast, 0)) break;
    const uint8_t* p = pdu.Data();
    const uint32_t n = pdu.Size();
    uint32_t announced = fast ? ((p[1] & 0x80) ? (uint32_t(p[1] & 0x7F) << 8) | p[2] : p[1])
                              : (uint32_t(p[2]) << 8) | p[3];
    if (n < 2 || announced != n) abort();
  }
  client.Close();
  close(peer);
  return 0;
}
