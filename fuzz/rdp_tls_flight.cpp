// The RDP client's TLS 1.2 handshake against a hostile server flight: the
// message collector (records, alerts, reassembly, the message order), the
// certificate list and the ServerKeyExchange check, first through the whole
// handshake over a byte-source channel, then on the bytes directly. The
// handshake must fail without keys (no signature verifies) and never
// activate TLS.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "RdpFuzzChannel.h"
#include "VRdpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    velmo::VRdpClient client;
    int peer = -1;
    if (!rdpfuzz::Feed(client, data, size, &peer)) return 0;
    velmo::VString error;
    if (client.TlsHandshake("localhost", 0, &error) || client.tlsActive) abort();
    client.Close();
    close(peer);
  }
  const uint8_t* certs[velmo::kRdpMaxServerCertificates];
  int lens[velmo::kRdpMaxServerCertificates];
  int count = 0;
  if (velmo::RdpParseCertificateList(data, int(size), certs, lens, &count)) {
    if (count < 1 || count > velmo::kRdpMaxServerCertificates) abort();
    for (int i = 0; i < count; ++i)
      if (lens[i] < 1 || certs[i] < data || certs[i] + lens[i] > data + size) abort();
  }
  static const uint8_t kRandom[32] = {7};
  uint16_t curve = 0;
  uint8_t point[97];
  int pointLen = 0;
  // The input serves as both the certificate and the message: the signature
  // check reads the key from whatever certificate parses.
  if (velmo::RdpCheckServerKeyExchange(data, int(size), size & 1, data, int(size), kRandom, kRandom, &curve, point,
                                       &pointLen) &&
      (pointLen < 1 || pointLen > 97))
    abort();
  return 0;
}
