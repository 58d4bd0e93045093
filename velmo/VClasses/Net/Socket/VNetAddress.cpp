// VNetAddress and the text forms of addresses: RFC 5952 IPv6 text, IPv4
// dotted quads, and the bracketed "[v6%zone]" literal.
#include "VNet.h"
#include "VNetInternal.h"
#include "VRuntime.h"

namespace velmo {

void VNetAddress::Clear() {
  family = 0;
  port = 0;
  memset(address, 0, sizeof(address));
  path[0] = 0;
}

bool VNetAddress::Equals(const VNetAddress& other) const {
  if (family == 0 || family != other.family) return false;
  switch (family) {
    case 1: return strcmp(path, other.path) == 0;
    case 4: return memcmp(address, other.address, 4) == 0;
    case 6: return memcmp(address, other.address, 16) == 0;
    default: return false;
  }
}

VNetAddress VNetAddress::Parse(const char* text, uint16_t port) {
  VNetAddress out;
  out.Clear();
  if (!text) return out;
  NetStartup();
  const char* p = text;
  bool bracketed = false;
  if (*p == '[') {
    bracketed = true;
    p++;
  }
  char buf[64];
  int n = 0;
  while (*p && *p != ']' && *p != '%') {
    if (n >= 63) return out;
    buf[n++] = *p++;
  }
  buf[n] = 0;
  if (*p == '%') {
    // The IPv6 zone ("%eth0") names an interface; it is not kept.
    while (*p && *p != ']') p++;
  }
  if (bracketed) {
    if (p[0] != ']' || p[1] != 0) return out;
  } else if (*p != 0) {
    return out;
  }
  if (n == 0) return out;
  uint8_t bytes[16] = {};
  if (NetPtonIpv4(buf, bytes)) {
    out.family = 4;
    out.port = port;
    memcpy(out.address, bytes, 4);
  } else if (NetPtonIpv6(buf, bytes)) {
    out.family = 6;
    out.port = port;
    memcpy(out.address, bytes, 16);
  }
  return out;
}

void VNetAddress::SetAny(bool isIpv6, uint16_t p) {
  Clear();
  family = isIpv6 ? 6 : 4;
  port = p;
}

void VNetAddress::SetIpv4(uint32_t hostOrder, uint16_t p) {
  Clear();
  family = 4;
  port = p;
  address[0] = (uint8_t)(hostOrder >> 24);
  address[1] = (uint8_t)(hostOrder >> 16);
  address[2] = (uint8_t)(hostOrder >> 8);
  address[3] = (uint8_t)hostOrder;
}

uint32_t VNetAddress::ToIpv4Uint() const {
  if (family != 4) return 0;
  return ((uint32_t)address[0] << 24) | ((uint32_t)address[1] << 16) |
         ((uint32_t)address[2] << 8) | address[3];
}

const uint8_t* VNetAddress::Ipv6Bytes() const { return family == 6 ? address : nullptr; }

VString VNetAddress::ToString() const {
  char buf[80];
  switch (family) {
    case 1:
      return VString(path);
    case 4:
      snprintf(buf, sizeof(buf), "%u.%u.%u.%u:%u", address[0], address[1], address[2], address[3],
               (unsigned)port);
      return VString(buf);
    case 6: {
      char text[64];
      FormatIpv6(address, text, sizeof(text));
      snprintf(buf, sizeof(buf), "[%s]:%u", text, (unsigned)port);
      return VString(buf);
    }
    default:
      return VString("<invalid>");
  }
}

VNetAddressNode::~VNetAddressNode() {
  VNetAddressNode* n = next;
  next = nullptr;
  while (n) {
    VNetAddressNode* after = n->next;
    n->next = nullptr;
    delete n;
    n = after;
  }
}

void VNetAddressNode::DeletingDestructor(uint32_t flags) {
  if (flags & 1) {
    delete this;
  } else {
    this->~VNetAddressNode();
  }
}

void FreeNetAddressList(VNetAddressNode* head) {
  if (head) head->~VNetAddressNode();
}

namespace {

// Appends text to buf[*len], stopping at size-1 characters.
void Put(char* buf, int size, int* len, const char* text) {
  while (*text && *len < size - 1) buf[(*len)++] = *text++;
  buf[*len] = 0;
}

}  // namespace

void FormatIpv6(const uint8_t bytes[16], char* buf, int size) {
  if (!bytes || !buf || size <= 0) return;
  uint32_t g[8];
  for (int i = 0; i < 8; i++) g[i] = ((uint32_t)bytes[2 * i] << 8) | bytes[2 * i + 1];
  int len = 0;
  buf[0] = 0;
  char part[24];
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff) {
    // RFC 5952 section 5: IPv4-mapped addresses end in a dotted quad.
    snprintf(part, sizeof(part), "::ffff:%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
    Put(buf, size, &len, part);
    return;
  }
  // Section 4.2: the longest run of zero groups (the first of equal runs),
  // and only when it spans two groups or more.
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      i++;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) j++;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  if (bestLen < 2) bestStart = -1;
  bool afterGap = false;
  for (int i = 0; i < 8; i++) {
    if (i == bestStart) {
      Put(buf, size, &len, "::");
      i += bestLen - 1;
      afterGap = true;
      continue;
    }
    if (i > 0 && !afterGap) Put(buf, size, &len, ":");
    afterGap = false;
    snprintf(part, sizeof(part), "%x", (unsigned)g[i]);
    Put(buf, size, &len, part);
  }
}

namespace {

// Reads a dotted quad into low-first order; false when the text is not
// exactly four parts of 1 to 3 digits, each at most 255.
bool ReadDottedQuad(const char* text, uint32_t* out) {
  if (!text) return false;
  const char* p = text;
  uint32_t value = 0;
  for (int part = 0; part < 4; part++) {
    if (part > 0) {
      if (*p != '.') return false;
      p++;
    }
    int digits = 0;
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 3) return false;
      v = v * 10 + (uint32_t)(*p - '0');
      p++;
    }
    if (digits == 0 || v > 255) return false;
    value |= v << (8 * part);
  }
  if (*p != 0) return false;
  *out = value;
  return true;
}

}  // namespace

bool IsIpv4Literal(const char* text) {
  uint32_t v;
  return ReadDottedQuad(text, &v);
}

uint32_t ParseIpv4Literal(const char* text) {
  uint32_t v;
  return ReadDottedQuad(text, &v) ? v : 0;
}

void FormatIpv4(VString& out, uint32_t v) {
  out.Format("%d.%d.%d.%d", (int)(v & 0xff), (int)((v >> 8) & 0xff), (int)((v >> 16) & 0xff),
             (int)(v >> 24));
}

uint32_t NetToHost32(uint32_t v) { return ByteSwap32(v); }

int SocketErrorToNetError(int code) { return code > 0 ? SystemErrorToNetError((uint32_t)code) : -1; }

VNetAddressNode* ResolveHost(const char* host, uint16_t port) { return ResolveHostList(host, port, 0); }

bool SocketShutdownBoth(SOCKET s) { return SocketShutdown(s, 2); }

}  // namespace velmo

namespace velmo {

namespace {
#ifdef VELMO_TEST_HOOKS
constinit VNetAddress gRouteProbeOverride = {};
constinit bool gRouteProbeOverridden = false;
#endif
}  // namespace

#ifdef VELMO_TEST_HOOKS
void SetIpv6RouteProbeTargetForTest(const VNetAddress* target) {
  gRouteProbeOverridden = target != nullptr;
  if (target) gRouteProbeOverride = *target;
}
#endif

void Ipv6RouteProbeTarget(VNetAddress* out) {
#ifdef VELMO_TEST_HOOKS
  if (gRouteProbeOverridden) {
    *out = gRouteProbeOverride;
    return;
  }
#endif
  *out = VNetAddress::Parse("2001:4860:4860::8888", 53);
}

void SortArpEntries(VArpEntry* e, int n) {
  for (int i = 1; i < n; i++) {
    VArpEntry key = e[i];
    uint32_t k = ByteSwap32(key.ipv4);
    int j = i - 1;
    while (j >= 0) {
      uint32_t kj = ByteSwap32(e[j].ipv4);
      if (kj < k || (kj == k && e[j].interfaceIndex <= key.interfaceIndex)) break;
      e[j + 1] = e[j];
      j--;
    }
    e[j + 1] = key;
  }
}

void SortLocalIpv4Addresses(VLocalIpv4Address* e, int n) {
  for (int i = 1; i < n; i++) {
    VLocalIpv4Address key = e[i];
    uint32_t k = ByteSwap32(key.address);
    int j = i - 1;
    while (j >= 0) {
      uint32_t kj = ByteSwap32(e[j].address);
      if (kj < k || (kj == k && e[j].interfaceIndex <= key.interfaceIndex)) break;
      e[j + 1] = e[j];
      j--;
    }
    e[j + 1] = key;
  }
}

}  // namespace velmo
