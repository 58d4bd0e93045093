#include "VSocket.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VVariantMap.h"

namespace velmo {

VSocket::~VSocket() { Close(); }

VTcpSocket::VTcpSocket() { m_handle = SocketCreate(false, 1); }

VTcpSocket::~VTcpSocket() {}

bool VSocket::Create(bool isIpv6) {
  if (m_handle != kInvalidSocket) {
    if (m_isIpv6 == isIpv6) return true;
    Close();
  }
  m_handle = SocketCreate(isIpv6, 1);
  if (m_handle == kInvalidSocket) return false;
  m_isIpv6 = isIpv6;
  return true;
}

void VSocket::Attach(SOCKET handle) {
  if (m_handle != kInvalidSocket && m_handle != handle) Close();
  m_handle = handle;
  m_isIpv6 = false;
  VNetAddress local;
  if (handle != kInvalidSocket && SocketGetLocalAddress(handle, &local)) m_isIpv6 = local.family == 6;
}

void VSocket::Close() {
  if (m_handle != kInvalidSocket) SocketCloseHandle(m_handle);
  m_handle = kInvalidSocket;
  m_isIpv6 = false;
}

bool VSocket::Bind(const char* host, uint16_t port) {
  VNetAddress addr = VNetAddress::Parse(host, port);
  if (addr.family != 4 && addr.family != 6) return false;
  if (m_handle == kInvalidSocket && !Create(addr.family == 6)) return false;
  return SocketBind(m_handle, &addr);
}

bool VSocket::Listen(int backlog) { return m_handle != kInvalidSocket && SocketListen(m_handle, backlog); }

SOCKET VSocket::Accept(VNetAddress* peer) {
  return m_handle == kInvalidSocket ? kInvalidSocket : SocketAccept(m_handle, peer);
}

namespace {

bool FlagSet(const uint8_t* flag) { return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0; }

}  // namespace

bool VSocket::Connect(const VString& host, uint16_t port, uint32_t timeoutMs, const uint8_t* cancelFlag) {
  m_unresolved = false;
  if (FlagSet(cancelFlag)) return false;
  NetStartup();
  VNetAddressNode single;
  single.next = nullptr;
  VNetAddressNode* list = nullptr;
  VNetAddress literal = VNetAddress::Parse(host.Data(), port);
  if (literal.family == 4 || literal.family == 6) {
    *static_cast<VNetAddress*>(&single) = literal;
  } else {
    list = ResolveHost(host.Data(), port);
    if (!list) {
      m_unresolved = !FlagSet(cancelFlag);
      Close();
      return false;
    }
  }
  bool connected = false;
  for (VNetAddressNode* a = list ? list : &single; a; a = a->next) {
    if (list && FlagSet(cancelFlag)) break;
    bool v6 = a->family == 6;
    if (m_handle != kInvalidSocket && m_isIpv6 != v6) Close();
    if (m_handle == kInvalidSocket && !Create(v6)) continue;
    bool ok;
    if (timeoutMs) {
      ok = SocketSetTimeouts(m_handle, (int)(timeoutMs > 0x7fffffffu ? 0x7fffffffu : timeoutMs)) &&
           SocketConnectTimeout(m_handle, a, timeoutMs, cancelFlag);
    } else if (cancelFlag) {
      ok = SocketConnectTimeout(m_handle, a, 0, cancelFlag);
    } else {
      ok = SocketConnect(m_handle, a);
    }
    if (ok) {
      connected = true;
      break;
    }
    // A failed attempt never leaves a half-connected handle behind.
    Close();
  }
  if (list) delete list;
  if (!connected) Close();
  return connected;
}

bool VSocket::ReadExact(void* buffer, uint32_t length) {
  if (m_handle == kInvalidSocket || !buffer || length == 0) return false;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < length) {
    int r = SocketRecv(m_handle, p + got, length - got);
    if (r <= 0) return false;
    got += (uint32_t)r;
  }
  return true;
}

int VSocket::ReadSome(void* buffer, int length) {
  if (m_handle == kInvalidSocket || !buffer || length <= 0) return -1;
  return SocketRecv(m_handle, buffer, (uint32_t)length);
}

bool VSocket::WriteAll(const void* data, int length) {
  if (m_handle == kInvalidSocket || !data || length <= 0) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int left = length;
  while (left > 0) {
    int r = SocketSend(m_handle, p, (uint32_t)left);
    if (r < 1) return false;
    p += r;
    left -= r;
  }
  return true;
}

bool VSocket::WriteAll(const void* data, int length, const uint8_t* cancelFlag, uint32_t stallMs) {
  if (!cancelFlag) return WriteAll(data, length);
  if (m_handle == kInvalidSocket || !data || length <= 0) return false;
  constexpr int kPiece = 16384;
  constexpr uint32_t kSliceMs = 100;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int left = length;
  uint64_t sinceMs = OsMonotonicMs();
  while (left > 0) {
    for (;;) {
      if (FlagSet(cancelFlag)) return false;
      const int w = SocketWaitWritable(m_handle, kSliceMs);
      if (w < 0) return false;
      if (w > 0) break;
      if (stallMs && OsMonotonicMs() - sinceMs >= stallMs) return false;
    }
    const int r = SocketSend(m_handle, p, (uint32_t)(left < kPiece ? left : kPiece));
    if (r < 1) return false;
    p += r;
    left -= r;
    sinceMs = OsMonotonicMs();
  }
  return true;
}

bool VSocket::WriteBytes(const VBytes& bytes) {
  if (bytes.Size() == 0 || bytes.Size() > 0x7fffffffu) return false;
  return WriteAll(bytes.Data(), (int)bytes.Size());
}

bool VSocket::SetNoDelay(bool on) { return m_handle != kInvalidSocket && SocketSetNoDelay(m_handle, on); }
bool VSocket::SetRecvBufferSize(int bytes) {
  return m_handle != kInvalidSocket && SocketSetRecvBufferSize(m_handle, bytes);
}
bool VSocket::SetReuseAddress(bool on) {
  return m_handle != kInvalidSocket && SocketSetReuseAddress(m_handle, on);
}
bool VSocket::SetTimeout(int ms) { return m_handle != kInvalidSocket && SocketSetTimeouts(m_handle, ms); }
bool VSocket::SetDeadPeerTimeout(int ms) {
  return m_handle != kInvalidSocket && SocketSetDeadPeerTimeout(m_handle, ms);
}
bool VSocket::ShutdownBoth() { return m_handle != kInvalidSocket && SocketShutdownBoth(m_handle); }

VVariantMap* VSocket::GetLocalAddressMap() {
  if (m_handle == kInvalidSocket) return nullptr;
  VNetAddress local;
  if (!SocketGetLocalAddress(m_handle, &local)) return nullptr;
  return NetAddressToVariantMap(&local);
}

VVariantMap* NetAddressToVariantMap(const VNetAddress* addr) {
  if (!addr) return nullptr;
  VVariantMap* map = VVariantMap::Create(5);
  if (!map) return nullptr;
  VString text;
  if (addr->family == 4) {
    FormatIpv4(text, ByteSwap32(addr->ToIpv4Uint()));
  } else {
    text = addr->ToString();
  }
  map->SetString(0, text);
  map->SetU16(1, addr->port);
  return map;
}

}  // namespace velmo
