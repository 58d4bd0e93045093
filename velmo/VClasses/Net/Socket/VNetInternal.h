// Pieces of the socket layer that each platform file provides to the
// portable code.
#pragma once
#include <stdint.h>

namespace velmo {

// The system's numeric text to address bytes (inet_pton).
[[nodiscard]] bool NetPtonIpv4(const char* text, uint8_t out[4]);
[[nodiscard]] bool NetPtonIpv6(const char* text, uint8_t out[16]);

}  // namespace velmo

namespace velmo {

struct VNetAddress;
struct VNetAddressNode;

// Builds ResolveHostList's answer in the resolver's order; the platform file
// adds each IPv4 (4 bytes) or IPv6 (16 bytes) address it gets. Nodes not
// taken by Finish are freed with the builder.
struct VNetAddressListBuilder {
  VNetAddressNode* head = nullptr;
  VNetAddressNode* tail = nullptr;
  bool failed = false;  // a node could not be allocated

  VNetAddressListBuilder() = default;
  VNetAddressListBuilder(const VNetAddressListBuilder&) = delete;
  VNetAddressListBuilder& operator=(const VNetAddressListBuilder&) = delete;
  ~VNetAddressListBuilder();
  // Appends a family 4 or 6 address with port (other families are skipped);
  // false once an allocation failed.
  bool Add(int family, const uint8_t* address, uint16_t port);
  // The list; null when nothing was added or an allocation failed.
  VNetAddressNode* Finish();
};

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
