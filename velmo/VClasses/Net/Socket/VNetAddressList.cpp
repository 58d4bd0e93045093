// The address list a name resolution returns, built in the resolver's order.
// Both platform files walk their system's answer and hand each IPv4 or IPv6
// address to the builder; the list itself is portable.
#include "VNet.h"
#include "VNetInternal.h"
#include "VRuntime.h"

namespace velmo {

bool VNetAddressListBuilder::Add(int family, const uint8_t* address, uint16_t port) {
  if (failed) return false;
  if ((family != 4 && family != 6) || !address) return true;  // not an address the list holds
  VNetAddressNode* node = new VNetAddressNode;
  if (!node) {
    failed = true;
    return false;
  }
  node->next = nullptr;
  node->Clear();
  node->family = uint8_t(family);
  node->port = port;
  velmo::memcpy(node->address, address, family == 4 ? 4 : 16);
  if (tail) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
  return true;
}

VNetAddressNode* VNetAddressListBuilder::Finish() {
  VNetAddressNode* list = head;
  head = tail = nullptr;
  if (failed && list) {
    list->DeletingDestructor(1);
    list = nullptr;
  }
  return list;
}

VNetAddressListBuilder::~VNetAddressListBuilder() {
  if (head) head->DeletingDestructor(1);
}

}  // namespace velmo
