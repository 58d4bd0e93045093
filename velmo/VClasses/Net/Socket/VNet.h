// The socket layer: a thin, stateless layer over the system's sockets
// (Winsock 2 on Windows, BSD sockets elsewhere). Addresses travel as
// VNetAddress records, failures as negative NetError codes.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VString.h"

struct sockaddr_in;
struct sockaddr_in6;

namespace velmo {

// A socket handle, 64 bits wide; -1 is the invalid handle.
typedef uint64_t SOCKET;
constexpr SOCKET kInvalidSocket = ~(SOCKET)0;

enum NetError : int {
  NetError_Ok = 0,
  NetError_Other = -1,
  NetError_TimedOut = -2,
  NetError_Cancelled = -3,
  NetError_Refused = -4,
  NetError_Reset = -5,
  NetError_Aborted = -6,
  NetError_HostUnreachable = -7,
  NetError_NetUnreachable = -8,
  NetError_NetDown = -9,
  NetError_NotConnected = -10,
  NetError_AlreadyConnected = -11,
  NetError_InProgress = -12,
  NetError_ShutDown = -13,
  NetError_PipeClosed = -14,
  NetError_AddressInUse = -15,
  NetError_AddressUnavailable = -16,
  NetError_FamilyUnsupported = -17,
  NetError_NotSocket = -18,
  NetError_MessageTooLong = -19,
  NetError_WouldBlock = -20,
  NetError_Interrupted = -21,
  NetError_InvalidArgument = -22,
  NetError_AccessDenied = -23,
  NetError_NotPermitted = -24,
  NetError_NotFound = -25,
  NetError_Exists = -26,
  NetError_NotDirectory = -28,
  NetError_DirectoryNotEmpty = -29,
  NetError_TooManyFiles = -30,
  NetError_OutOfMemory = -31,
  NetError_NoSpace = -32,
  NetError_ReadOnly = -33,
  NetError_Busy = -34,
  NetError_NameTooLong = -35,
  NetError_LinkLoop = -36,
  NetError_CrossDevice = -37,
  NetError_Io = -39,
  NetError_BadHandle = -40,
  NetError_BufferTooSmall = -41,
  NetError_HostNotFound = -50,
  NetError_EndOfFile = -54,
};

// A socket address, copied by value. family: 0 none, 1 local-socket path,
// 4 IPv4, 6 IPv6. The port is in host order; the address bytes are in
// network order (IPv4 in bytes 0-3, the rest zero).
struct VNetAddress {
  uint8_t family;
  uint16_t port;
  uint8_t address[16];
  char path[108];

  void Clear();
  // Equal when both have the same non-zero family and the same address
  // (path for family 1); the port is not compared.
  bool Equals(const VNetAddress& other) const;
  // A numeric IPv4 or IPv6 address ("1.2.3.4", "::1", "[fe80::1%eth0]");
  // family 0 for anything else. Host names are never resolved.
  [[nodiscard]] static VNetAddress Parse(const char* text, uint16_t port);
  void SetAny(bool isIpv6, uint16_t port);
  // hostOrder has the first octet in the high byte.
  void SetIpv4(uint32_t hostOrder, uint16_t port);
  uint32_t ToIpv4Uint() const;
  const uint8_t* Ipv6Bytes() const;
  // 16 (fills v4), 28 (fills v6) or 0 for other families.
  [[nodiscard]] int ToSockaddr(sockaddr_in* v4, sockaddr_in6* v6) const;
  // "a.b.c.d:port", "[v6]:port", the path, or "<invalid>".
  VString ToString() const;
};

struct VNetAddressNode : VNetAddress {
  VNetAddressNode* next;
  // Frees the nodes after this one.
  ~VNetAddressNode();
  // Frees the nodes after this one and, when bit 0 of flags is set, this one.
  void DeletingDestructor(uint32_t flags);
};

// Frees every node after head; the caller deletes head.
void FreeNetAddressList(VNetAddressNode* head);

struct VArpEntry {
  uint32_t ipv4;            // network order
  uint32_t interfaceIndex;
  uint8_t mac[6];
  uint32_t type;            // the system's entry type: 2 invalid, 3 dynamic, 4 static
  uint8_t flag;
};

struct VLocalIpv4Address {
  uint32_t address;         // network order
  uint32_t mask;
  uint32_t broadcast;
  uint32_t interfaceIndex;
  bool isLoopback;
};

bool NetStartup();
[[nodiscard]] SOCKET SocketOpen(int family, int type, int protocol);
// kind 2 UDP, 3 raw ICMP, anything else TCP.
[[nodiscard]] SOCKET SocketCreate(bool isIpv6, int kind);
int SocketCloseHandle(SOCKET s);
int SocketLastError();
[[nodiscard]] bool SocketBind(SOCKET s, const VNetAddress* addr);
[[nodiscard]] bool SocketConnect(SOCKET s, const VNetAddress* addr);
// Connect bounded by timeoutMs (15000 when 0 and a flag is given) and by a
// cancel flag that another thread may set (polled every 20 ms at least).
// The socket is left blocking and is never closed here.
[[nodiscard]] bool SocketConnectTimeout(SOCKET s, const VNetAddress* addr, uint32_t timeoutMs,
                          const uint8_t* cancelFlag);
[[nodiscard]] bool SocketListen(SOCKET s, int backlog);
SOCKET SocketAccept(SOCKET s, VNetAddress* peer);
[[nodiscard]] bool SocketGetLocalAddress(SOCKET s, VNetAddress* out);
[[nodiscard]] int SocketGetError(SOCKET s);
[[nodiscard]] int SocketRecv(SOCKET s, void* buffer, uint32_t length);
[[nodiscard]] int SocketSend(SOCKET s, const void* buffer, uint32_t length);
bool SocketSetNonBlocking(SOCKET s, bool on);
bool SocketSetRecvBufferSize(SOCKET s, int bytes);
bool SocketSetReuseAddress(SOCKET s, bool on);
bool SocketSetNoDelay(SOCKET s, bool on);
bool SocketSetTimeouts(SOCKET s, int ms);
// Ends a TCP connection whose peer stops answering: data sent and left
// unacknowledged for ms, or keep-alive probes of an otherwise silent
// connection left unanswered until about ms after the last segment received,
// make the next read or write fail as a dropped connection does. A peer that
// acknowledges but sends nothing keeps the connection. Where the system
// counts in seconds, ms is rounded up to whole seconds. False when one of
// the settings was refused (the others stay).
bool SocketSetDeadPeerTimeout(SOCKET s, int ms);
bool SocketShutdown(SOCKET s, int how);
bool SocketShutdownBoth(SOCKET s);
// ready[i] = 1 for each readable socks[i]; the count, 0 on time-out, -1 on
// failure. timeoutMs 0xFFFFFFFF waits without limit.
[[nodiscard]] int SocketsWaitReadable(const SOCKET* socks, int n, uint8_t* ready, uint32_t timeoutMs);
// 1 once a send on s can take more bytes (or s has failed, which the send
// then tells), 0 after timeoutMs, -1 on failure.
[[nodiscard]] int SocketWaitWritable(SOCKET s, uint32_t timeoutMs);
// results[i] = 1 for each address that accepted a TCP connection; 32
// connects at a time, each batch bounded by timeoutMs (180 when 0).
[[nodiscard]] int ProbeTcpPorts(const VNetAddress* addrs, int n, uint8_t* results, uint32_t timeoutMs,
                  const uint8_t* cancelFlag);
// family 0 any, 4 or 6.
[[nodiscard]] VNetAddressNode* ResolveHostList(const char* host, uint16_t port, int family);
[[nodiscard]] VNetAddressNode* ResolveHost(const char* host, uint16_t port);
// flags bit 0: a name is required; bit 1: numeric service; bit 2: datagram.
[[nodiscard]] bool ReverseLookup(const VNetAddress* addr, char* buf, int size, uint32_t flags);
bool HasIpv6Route();
[[nodiscard]] int GetArpTable(VArpEntry* entries, int max);
[[nodiscard]] int GetLocalIpv4Addresses(VLocalIpv4Address* entries, int max);

void FormatIpv6(const uint8_t bytes[16], char* buf, int size);
bool IsIpv4Literal(const char* text);
// First octet in the low byte; 0 when not a literal.
[[nodiscard]] uint32_t ParseIpv4Literal(const char* text);
void FormatIpv4(VString& out, uint32_t lowFirst);
uint32_t NetToHost32(uint32_t v);

int LastNetError();
int SocketErrorToNetError(int code);
int SystemErrorToNetError(uint32_t code);

#ifdef VELMO_TEST_HOOKS
// Test builds only: the address HasIpv6Route connects to (null restores the
// built-in public resolver).
void SetIpv6RouteProbeTargetForTest(const VNetAddress* target);
#endif

}  // namespace velmo
