// VSocket / VTcpSocket: a blocking TCP socket that owns one handle, with
// optional kernel time-outs and a connect that a time-out and another
// thread's cancel flag can bound. Not safe for concurrent use.
#pragma once
#include <stdint.h>
#include "VBytes.h"
#include "VNet.h"
#include "VString.h"

namespace velmo {

class VVariantMap;

class VSocket {
 public:
  VSocket() : m_handle(kInvalidSocket), m_isIpv6(false), m_unresolved(false) {}
  // Adopts an accepted handle; its family is not looked up (see Attach).
  explicit VSocket(SOCKET handle) : m_handle(handle), m_isIpv6(false), m_unresolved(false) {}
  virtual ~VSocket();
  VSocket(const VSocket&) = delete;
  VSocket& operator=(const VSocket&) = delete;

  // Keeps an open handle of the same family; replaces one of the other.
  [[nodiscard]] bool Create(bool isIpv6);
  // Adopts handle (closing a different open one) and reads its family.
  void Attach(SOCKET handle);
  void Close();
  bool IsOpen() const { return m_handle != kInvalidSocket; }
  SOCKET GetHandle() const { return m_handle; }
  bool IsIpv6() const { return m_isIpv6; }

  // host must be a numeric address; a closed socket is created first.
  [[nodiscard]] bool Bind(const char* host, uint16_t port);
  [[nodiscard]] bool Listen(int backlog);
  SOCKET Accept(VNetAddress* peer);
  // Tries the numeric address, or each resolved address in order. With a
  // time-out the kernel time-outs stay set to it after success. A failure
  // leaves the socket closed.
  [[nodiscard]] bool Connect(const VString& host, uint16_t port, uint32_t timeoutMs, const uint8_t* cancelFlag);
  // The last Connect failed because the host name gave no address (a name
  // that does not exist, or no answer from the resolver); false after any
  // other outcome.
  bool HostNotResolved() const { return m_unresolved; }

  [[nodiscard]] bool ReadExact(void* buffer, uint32_t length);
  [[nodiscard]] int ReadSome(void* buffer, int length);
  [[nodiscard]] bool WriteAll(const void* data, int length);
  // As WriteAll, but the write ends (false) once *cancelFlag is set, also
  // on a link that has stopped moving: the bytes go in pieces of at most
  // 16 KiB, each once the socket can take more, the flag looked at every
  // 100 ms meanwhile. Waiting stallMs (0: without limit) with no piece
  // taken fails the write, as the socket's own send time-out would.
  [[nodiscard]] bool WriteAll(const void* data, int length, const uint8_t* cancelFlag, uint32_t stallMs);
  [[nodiscard]] bool WriteBytes(const VBytes& bytes);

  bool SetNoDelay(bool on);
  bool SetRecvBufferSize(int bytes);
  bool SetReuseAddress(bool on);
  bool SetTimeout(int ms);
  // SocketSetDeadPeerTimeout: a peer that stops answering ends the
  // connection after about ms.
  bool SetDeadPeerTimeout(int ms);
  bool ShutdownBoth();
  // Key 0: the address text, key 1: the port; null when closed or unknown.
  VVariantMap* GetLocalAddressMap();

 protected:
  SOCKET m_handle;
  bool m_isIpv6;
  bool m_unresolved;
};

class VTcpSocket : public VSocket {
 public:
  // Opens an IPv4 TCP socket at once (stays closed when that fails).
  VTcpSocket();
  ~VTcpSocket() override;
};

// A new map (reference count 1): key 0 the address text (the dotted quad
// without the port for IPv4, ToString otherwise), key 1 the port.
VVariantMap* NetAddressToVariantMap(const VNetAddress* addr);

}  // namespace velmo
