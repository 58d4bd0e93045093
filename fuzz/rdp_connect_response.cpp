// The MCS Connect-Response walk on hostile input: never reads outside the
// PDU and never reports more channels than fit.
#include <cstdint>

#include "VRdpConnect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  velmo::VRdpConnectResponse r;
  (void)velmo::RdpParseMcsConnectResponse(data, int(size), &r);  // r is checked either way
  if (r.channelCount < 0 || r.channelCount > 16) __builtin_trap();
  return 0;
}
