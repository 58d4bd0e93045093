// Pieces of the socket layer that each platform file provides to the
// portable code.
#pragma once
#include <stdint.h>

namespace velmo {

// The system's numeric text to address bytes (inet_pton).
bool NetPtonIpv4(const char* text, uint8_t out[4]);
bool NetPtonIpv6(const char* text, uint8_t out[16]);

}  // namespace velmo

namespace velmo {

struct VNetAddress;
// The address HasIpv6Route asks a route for: a public resolver's
// global-unicast address, port 53 (a datagram connect sends nothing).
void Ipv6RouteProbeTarget(VNetAddress* out);

// Sorts the LAN tables by address (host order of the network-order value),
// then interface index, as the system's sorted tables come.
struct VArpEntry;
struct VLocalIpv4Address;
void SortArpEntries(VArpEntry* e, int n);
void SortLocalIpv4Addresses(VLocalIpv4Address* e, int n);

}  // namespace velmo
