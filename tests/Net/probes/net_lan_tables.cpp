// Prints the LAN tables, one row a line, for tests that run it in a
// separate network namespace.
#include <stdio.h>

#include "VNet.h"

using namespace velmo;

namespace tavrix {

int main(int, char**) {
  static VLocalIpv4Address addrs[256];
  static VArpEntry arp[1024];
  int n = GetLocalIpv4Addresses(addrs, 256);
  for (int i = 0; i < n; i++) {
    const uint8_t* a = (const uint8_t*)&addrs[i].address;
    const uint8_t* m = (const uint8_t*)&addrs[i].mask;
    printf("addr %u.%u.%u.%u %u.%u.%u.%u if=%u loop=%d\n", a[0], a[1], a[2], a[3], m[0], m[1], m[2],
           m[3], addrs[i].interfaceIndex, addrs[i].isLoopback ? 1 : 0);
  }
  int k = GetArpTable(arp, 1024);
  for (int i = 0; i < k; i++) {
    const uint8_t* a = (const uint8_t*)&arp[i].ipv4;
    const uint8_t* mac = arp[i].mac;
    printf("arp %u.%u.%u.%u %02x:%02x:%02x:%02x:%02x:%02x if=%u type=%u flag=%u\n", a[0], a[1], a[2],
           a[3], mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], arp[i].interfaceIndex, arp[i].type,
           arp[i].flag);
  }
  return 0;
}

}  // namespace tavrix
