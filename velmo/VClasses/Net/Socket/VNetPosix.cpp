// The socket layer over BSD sockets. Handles are file descriptors held in
// 64-bit SOCKET values; poll() stands in for select() (which cannot take
// descriptors above 1023); the thread's last error is kept here the way
// Winsock keeps its own, from errno and from getaddrinfo's EAI_ codes.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "VNet.h"
#include "VNetInternal.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

namespace {

// The calling thread's last socket error (an errno value, or one of the
// resolver codes below).
__thread int tNetLastError __attribute__((tls_model("initial-exec")));

// Resolver failures keep Winsock's numbers (WSAHOST_NOT_FOUND .. WSANO_DATA)
// so that both builds report them alike.
constexpr int kResolverHostNotFound = 11001;
constexpr int kResolverTryAgain = 11002;
constexpr int kResolverNoRecovery = 11003;
constexpr int kResolverNoData = 11004;
constexpr int kResolverOther = 11000;

void SetError(int code) { tNetLastError = code; }
void SaveErrno() { tNetLastError = errno; }

bool ValidFd(SOCKET s) { return s != kInvalidSocket && s <= 0x7fffffff; }
int Fd(SOCKET s) { return (int)s; }

bool IsNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl != -1 && (fl & O_NONBLOCK) != 0;
}

// Elapsed milliseconds since start; a clock that went backwards counts as 0.
uint64_t ElapsedSince(uint64_t start) {
  uint64_t now = OsMonotonicMs();
  return now >= start ? now - start : 0;
}

bool FlagSet(const uint8_t* flag) { return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0; }

union AnySockaddr {
  sockaddr sa;
  sockaddr_in v4;
  sockaddr_in6 v6;
  sockaddr_un un;
  sockaddr_storage storage;
};

// The sockaddr of a record; 0 when the record cannot be given to the system.
socklen_t BuildSockaddr(const VNetAddress* addr, AnySockaddr* out) {
  velmo::memset(out, 0, sizeof(*out));
  if (!addr) return 0;
  if (addr->family == 1) {
    size_t len = strnlen(addr->path, sizeof(addr->path));
    // No abstract names, and room for the terminating NUL.
    if (len == 0 || len > 107 || addr->path[0] == '@') return 0;
    out->un.sun_family = AF_UNIX;
    velmo::memcpy(out->un.sun_path, addr->path, len);
    out->un.sun_path[len] = 0;
    return 110;
  }
  return (socklen_t)addr->ToSockaddr(&out->v4, &out->v6);
}

// Fills rec from an IPv4 or IPv6 sockaddr; false for other families.
bool FromSockaddr(const AnySockaddr& sa, VNetAddress* rec) {
  if (sa.sa.sa_family == AF_INET) {
    rec->Clear();
    rec->family = 4;
    rec->port = ntohs(sa.v4.sin_port);
    velmo::memcpy(rec->address, &sa.v4.sin_addr, 4);
    return true;
  }
  if (sa.sa.sa_family == AF_INET6) {
    rec->Clear();
    rec->family = 6;
    rec->port = ntohs(sa.v6.sin6_port);
    velmo::memcpy(rec->address, &sa.v6.sin6_addr, 16);
    return true;
  }
  return false;
}

// Closes with a reset instead of the orderly close (SO_LINGER {1, 0}).
void CloseAbortive(int fd) {
  linger l;
  l.l_onoff = 1;
  l.l_linger = 0;
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(fd);
}

}  // namespace

bool NetPtonIpv4(const char* text, uint8_t out[4]) { return inet_pton(AF_INET, text, out) == 1; }
bool NetPtonIpv6(const char* text, uint8_t out[16]) { return inet_pton(AF_INET6, text, out) == 1; }

int VNetAddress::ToSockaddr(sockaddr_in* v4, sockaddr_in6* v6) const {
  if (family == 4 && v4) {
    velmo::memset(v4, 0, sizeof(*v4));
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    velmo::memcpy(&v4->sin_addr, address, 4);
    return 16;
  }
  if (family == 6 && v6) {
    velmo::memset(v6, 0, sizeof(*v6));
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    velmo::memcpy(&v6->sin6_addr, address, 16);
    return 28;
  }
  return 0;
}

// Nothing to start on this system.
bool NetStartup() { return true; }

SOCKET SocketOpen(int family, int type, int protocol) {
  int fd = socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    SaveErrno();
    return kInvalidSocket;
  }
  return (SOCKET)fd;
}

SOCKET SocketCreate(bool isIpv6, int kind) {
  NetStartup();
  int family = isIpv6 ? AF_INET6 : AF_INET;
  if (kind == 2) return SocketOpen(family, SOCK_DGRAM, IPPROTO_UDP);
  if (kind == 3) return SocketOpen(family, SOCK_RAW, 1);
  return SocketOpen(family, SOCK_STREAM, IPPROTO_TCP);
}

int SocketCloseHandle(SOCKET s) {
  if (!ValidFd(s)) {
    SetError(EBADF);
    return -1;
  }
  int r = close(Fd(s));
  if (r != 0) SaveErrno();
  return r;
}

int SocketLastError() { return tNetLastError; }

bool SocketBind(SOCKET s, const VNetAddress* addr) {
  AnySockaddr sa;
  socklen_t len = BuildSockaddr(addr, &sa);
  if (!len) {
    SetError(EINVAL);
    return false;
  }
  if (!ValidFd(s)) {
    SetError(EBADF);
    return false;
  }
  if (bind(Fd(s), &sa.sa, len) != 0) {
    SaveErrno();
    return false;
  }
  return true;
}

bool SocketConnect(SOCKET s, const VNetAddress* addr) {
  AnySockaddr sa;
  socklen_t len = BuildSockaddr(addr, &sa);
  if (!len) {
    SetError(EINVAL);
    return false;
  }
  if (!ValidFd(s)) {
    SetError(EBADF);
    return false;
  }
  if (connect(Fd(s), &sa.sa, len) != 0) {
    if (errno != EINTR) {
      SaveErrno();
      return false;
    }
    // An interrupted blocking connect goes on in the background; wait for
    // its outcome.
    pollfd p = {Fd(s), POLLOUT, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    int err = SocketGetError(s);
    if (err != 0) {
      SetError(err < 0 ? EBADF : err);
      return false;
    }
  }
  return true;
}

bool SocketConnectTimeout(SOCKET s, const VNetAddress* addr, uint32_t timeoutMs,
                          const uint8_t* cancelFlag) {
  if (s == kInvalidSocket) {
    SetError(EBADF);
    return false;
  }
  if (FlagSet(cancelFlag)) {
    SetError(ECANCELED);
    return false;
  }
  if ((timeoutMs == 0 && !cancelFlag) || (addr && addr->family == 1)) return SocketConnect(s, addr);
  if (!SocketSetNonBlocking(s, true)) return SocketConnect(s, addr);
  AnySockaddr sa;
  socklen_t len = BuildSockaddr(addr, &sa);
  if (!len) {
    SocketSetNonBlocking(s, false);
    SetError(EINVAL);
    return false;
  }
  if (connect(Fd(s), &sa.sa, len) == 0) {
    SocketSetNonBlocking(s, false);
    return true;
  }
  int err = errno;
  if (err != EINPROGRESS && err != EAGAIN && err != EINTR) {
    SocketSetNonBlocking(s, false);
    SetError(err);
    return false;
  }
  uint32_t limit = timeoutMs ? timeoutMs : 15000;
  uint64_t start = OsMonotonicMs();
  for (;;) {
    if (FlagSet(cancelFlag)) {
      SocketSetNonBlocking(s, false);
      SetError(ECANCELED);
      return false;
    }
    uint64_t elapsed = ElapsedSince(start);
    if (elapsed >= limit) {
      SocketSetNonBlocking(s, false);
      SetError(ETIMEDOUT);
      return false;
    }
    uint64_t slice = limit - elapsed;
    if (slice > 20) slice = 20;
    if (slice < 1) slice = 1;
    pollfd p = {Fd(s), POLLOUT, 0};
    int r = poll(&p, 1, (int)slice);
    if (r < 0) {
      if (errno == EINTR) continue;
      SaveErrno();
      SocketSetNonBlocking(s, false);
      return false;
    }
    if (r == 0) continue;
    int soError = 0;
    socklen_t optLen = sizeof(soError);
    if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &soError, &optLen) != 0) {
      SaveErrno();
      SocketSetNonBlocking(s, false);
      return false;
    }
    SocketSetNonBlocking(s, false);
    bool writable = (p.revents & POLLOUT) != 0;
    if (soError == 0 && writable) return true;
    SetError(soError ? soError : ECONNREFUSED);
    return false;
  }
}

bool SocketListen(SOCKET s, int backlog) {
  if (!ValidFd(s)) {
    SetError(EBADF);
    return false;
  }
  if (listen(Fd(s), backlog) != 0) {
    SaveErrno();
    return false;
  }
  return true;
}

SOCKET SocketAccept(SOCKET s, VNetAddress* peer) {
  if (!ValidFd(s)) {
    SetError(EBADF);
    return kInvalidSocket;
  }
  AnySockaddr sa;
  velmo::memset(&sa, 0, sizeof(sa));
  socklen_t len = sizeof(sa);
  int fd;
  do {
    fd = accept4(Fd(s), &sa.sa, &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SaveErrno();
    return kInvalidSocket;
  }
  if (peer) FromSockaddr(sa, peer);
  return (SOCKET)fd;
}

bool SocketGetLocalAddress(SOCKET s, VNetAddress* out) {
  if (!ValidFd(s) || !out) {
    SetError(ValidFd(s) ? EINVAL : EBADF);
    return false;
  }
  AnySockaddr sa;
  velmo::memset(&sa, 0, sizeof(sa));
  socklen_t len = sizeof(sa);
  if (getsockname(Fd(s), &sa.sa, &len) != 0) {
    SaveErrno();
    return false;
  }
  return FromSockaddr(sa, out);
}

int SocketGetError(SOCKET s) {
  if (!ValidFd(s)) return -1;
  int v = 0;
  socklen_t len = sizeof(v);
  if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &v, &len) != 0) {
    SaveErrno();
    return -1;
  }
  return v;
}

int SocketRecv(SOCKET s, void* buffer, uint32_t length) {
  if (!ValidFd(s)) {
    SetError(EBADF);
    return -1;
  }
  if (length > 0x7fffffffu) length = 0x7fffffffu;
  ssize_t r;
  do {
    r = recv(Fd(s), buffer, length, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int err = errno;
    // A blocking socket whose receive time-out ran out says EAGAIN here;
    // that is a time-out, as Winsock reports it.
    if ((err == EAGAIN || err == EWOULDBLOCK) && !IsNonBlocking(Fd(s))) err = ETIMEDOUT;
    SetError(err);
    return -1;
  }
  return (int)r;
}

int SocketSend(SOCKET s, const void* buffer, uint32_t length) {
  if (!ValidFd(s)) {
    SetError(EBADF);
    return -1;
  }
  if (length > 0x7fffffffu) length = 0x7fffffffu;
  ssize_t r;
  do {
    // MSG_NOSIGNAL: a closed peer is an error, never SIGPIPE.
    r = send(Fd(s), buffer, length, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int err = errno;
    if ((err == EAGAIN || err == EWOULDBLOCK) && !IsNonBlocking(Fd(s))) err = ETIMEDOUT;
    SetError(err);
    return -1;
  }
  return (int)r;
}

bool SocketSetNonBlocking(SOCKET s, bool on) {
  if (!ValidFd(s)) {
    SetError(EBADF);
    return false;
  }
  int fl = fcntl(Fd(s), F_GETFL);
  if (fl == -1) {
    SaveErrno();
    return false;
  }
  int want = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  if (want != fl && fcntl(Fd(s), F_SETFL, want) != 0) {
    SaveErrno();
    return false;
  }
  return true;
}

namespace {

bool SetIntOption(SOCKET s, int level, int name, int value) {
  if (!ValidFd(s)) {
    SetError(EBADF);
    return false;
  }
  if (setsockopt(Fd(s), level, name, &value, sizeof(value)) != 0) {
    SaveErrno();
    return false;
  }
  return true;
}

bool SetTimeOption(SOCKET s, int name, int ms) {
  if (!ValidFd(s)) {
    SetError(EBADF);
    return false;
  }
  timeval tv;
  if (ms < 0) ms = 0;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (setsockopt(Fd(s), SOL_SOCKET, name, &tv, sizeof(tv)) != 0) {
    SaveErrno();
    return false;
  }
  return true;
}

}  // namespace

bool SocketSetRecvBufferSize(SOCKET s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }
bool SocketSetReuseAddress(SOCKET s, bool on) { return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
bool SocketSetNoDelay(SOCKET s, bool on) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

bool SocketSetTimeouts(SOCKET s, int ms) {
  if (!SetTimeOption(s, SO_RCVTIMEO, ms)) return false;
  return SetTimeOption(s, SO_SNDTIMEO, ms);
}

bool SocketSetDeadPeerTimeout(SOCKET s, int ms) {
  if (ms < 1000) ms = 1000;
  // Keep-alive probes start half-way and repeat every tenth; the user
  // timeout (Linux, RFC 5482's meaning) then also decides when unanswered
  // probes end the connection, so both cases end about ms after the peer
  // fell silent.
  const int idleSeconds = ms / 2000 > 0 ? ms / 2000 : 1;
  const int intervalSeconds = ms / 10000 > 0 ? ms / 10000 : 1;
  bool ok = SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
  ok = SetIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds) && ok;
  ok = SetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds) && ok;
  ok = SetIntOption(s, IPPROTO_TCP, TCP_KEEPCNT, ms / 1000 / intervalSeconds + 1) && ok;
#ifdef TCP_USER_TIMEOUT
  ok = SetIntOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT, ms) && ok;
#else
  SetError(ENOPROTOOPT);
  ok = false;
#endif
  return ok;
}

bool SocketShutdown(SOCKET s, int how) {
  if (how < 0 || how > 2) {
    SetError(EINVAL);
    return false;
  }
  if (!ValidFd(s)) {
    SetError(EBADF);
    return false;
  }
  static_assert(SHUT_RD == 0 && SHUT_WR == 1 && SHUT_RDWR == 2, "shutdown numbering");
  if (shutdown(Fd(s), how) != 0) {
    SaveErrno();
    return false;
  }
  return true;
}

int SocketsWaitReadable(const SOCKET* socks, int n, uint8_t* ready, uint32_t timeoutMs) {
  NetStartup();
  if (!socks || !ready || n < 1 || n > 65536) {
    SetError(EINVAL);
    return -1;
  }
  for (int i = 0; i < n; i++) {
    if (!ValidFd(socks[i])) {
      SetError(socks[i] == kInvalidSocket ? EINVAL : EBADF);
      return -1;
    }
  }
  velmo::memset(ready, 0, (size_t)n);
  pollfd local[64];
  pollfd* fds = local;
  if (n > 64) {
    fds = (pollfd*)malloc(sizeof(pollfd) * (size_t)n);
    if (!fds) {
      SetError(ENOMEM);
      return -1;
    }
  }
  for (int i = 0; i < n; i++) {
    fds[i].fd = Fd(socks[i]);
    fds[i].events = POLLIN;
    fds[i].revents = 0;
  }
  bool infinite = timeoutMs == 0xffffffffu;
  uint64_t start = OsMonotonicMs();
  int r;
  for (;;) {
    int wait = -1;
    if (!infinite) {
      uint64_t elapsed = ElapsedSince(start);
      uint64_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
      wait = left > 0x7fffffff ? 0x7fffffff : (int)left;
    }
    r = poll(fds, (nfds_t)n, wait);
    if (r >= 0 || errno != EINTR) break;
  }
  int count = 0;
  int err = errno;
  if (r > 0) {
    // Readable in select()'s sense: data, end of stream or a pending error.
    for (int i = 0; i < n; i++) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        ready[i] = 1;
        count++;
      }
    }
  }
  if (fds != local) free(fds);
  if (r < 0) {
    SetError(err);
    return -1;
  }
  return count;
}

int SocketWaitWritable(SOCKET s, uint32_t timeoutMs) {
  if (!ValidFd(s)) {
    SetError(s == kInvalidSocket ? EINVAL : EBADF);
    return -1;
  }
  pollfd fd;
  fd.fd = Fd(s);
  fd.events = POLLOUT;
  fd.revents = 0;
  const uint64_t start = OsMonotonicMs();
  int r;
  for (;;) {
    const uint64_t elapsed = ElapsedSince(start);
    const uint64_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
    r = poll(&fd, 1, left > 0x7fffffff ? 0x7fffffff : (int)left);
    if (r >= 0 || errno != EINTR) break;
  }
  if (r < 0) {
    SaveErrno();
    return -1;
  }
  return r > 0 && (fd.revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) ? 1 : 0;
}

int ProbeTcpPorts(const VNetAddress* addrs, int n, uint8_t* results, uint32_t timeoutMs,
                  const uint8_t* cancelFlag) {
  NetStartup();
  if (!addrs || !results || n <= 0) return 0;
  velmo::memset(results, 0, (size_t)n);
  if (FlagSet(cancelFlag)) return 0;
  uint32_t limit = timeoutMs ? timeoutMs : 180;
  int total = 0;
  for (int base = 0; base < n; base += 32) {
    int count = n - base < 32 ? n - base : 32;
    int fds[32];
    for (int k = 0; k < count; k++) {
      fds[k] = -1;
      const VNetAddress* a = &addrs[base + k];
      if (a->family != 4 && a->family != 6) continue;
      int fd = socket(a->family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      IPPROTO_TCP);
      if (fd < 0) continue;
      AnySockaddr sa;
      socklen_t len = BuildSockaddr(a, &sa);
      if (connect(fd, &sa.sa, len) == 0) {
        results[base + k] = 1;
        total++;
        CloseAbortive(fd);
      } else if (errno == EINPROGRESS || errno == EAGAIN) {
        fds[k] = fd;
      } else {
        close(fd);
      }
    }
    uint64_t start = OsMonotonicMs();
    for (;;) {
      if (FlagSet(cancelFlag)) break;
      uint64_t elapsed = ElapsedSince(start);
      if (elapsed >= limit) break;
      pollfd p[32];
      int idx[32];
      int m = 0;
      for (int k = 0; k < count; k++) {
        if (fds[k] < 0) continue;
        p[m].fd = fds[k];
        p[m].events = POLLOUT;
        p[m].revents = 0;
        idx[m++] = k;
      }
      if (m == 0) break;
      uint64_t slice = limit - elapsed;
      if (slice > 20) slice = 20;
      if (slice < 1) slice = 1;
      int r = poll(p, (nfds_t)m, (int)slice);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int j = 0; r > 0 && j < m; j++) {
        if (!p[j].revents) continue;
        int k = idx[j];
        int soError = 0;
        socklen_t optLen = sizeof(soError);
        bool open = (p[j].revents & POLLOUT) &&
                    getsockopt(fds[k], SOL_SOCKET, SO_ERROR, &soError, &optLen) == 0 && soError == 0;
        if (open) {
          results[base + k] = 1;
          total++;
        }
        CloseAbortive(fds[k]);
        fds[k] = -1;
      }
    }
    for (int k = 0; k < count; k++) {
      if (fds[k] >= 0) CloseAbortive(fds[k]);
    }
    if (FlagSet(cancelFlag)) break;
  }
  return total;
}

namespace {

void SetResolverError(int eai) {
  switch (eai) {
    case EAI_NONAME: SetError(kResolverHostNotFound); break;
    case EAI_AGAIN: SetError(kResolverTryAgain); break;
    case EAI_FAIL: SetError(kResolverNoRecovery); break;
#ifdef EAI_NODATA
    case EAI_NODATA: SetError(kResolverNoData); break;
#endif
    case EAI_MEMORY: SetError(ENOMEM); break;
    case EAI_SYSTEM: SaveErrno(); break;
    default: SetError(kResolverOther); break;
  }
}

}  // namespace

VNetAddressNode* ResolveHostList(const char* host, uint16_t port, int family) {
  NetStartup();
  if (!host) {
    SetError(EINVAL);
    return nullptr;
  }
  addrinfo hints;
  velmo::memset(&hints, 0, sizeof(hints));
  hints.ai_family = family == 4 ? AF_INET : family == 6 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &res);
  if (rc != 0) {
    SetResolverError(rc);
    return nullptr;
  }
  VNetAddressListBuilder list;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (!ai->ai_addr) continue;
    AnySockaddr sa;
    velmo::memset(&sa, 0, sizeof(sa));
    bool added = true;
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      velmo::memcpy(&sa.v4, ai->ai_addr, sizeof(sockaddr_in));
      added = list.Add(4, reinterpret_cast<const uint8_t*>(&sa.v4.sin_addr), port);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      velmo::memcpy(&sa.v6, ai->ai_addr, sizeof(sockaddr_in6));
      added = list.Add(6, reinterpret_cast<const uint8_t*>(&sa.v6.sin6_addr), port);
    }
    if (!added) break;
  }
  freeaddrinfo(res);
  VNetAddressNode* head = list.Finish();
  if (!head) SetError(list.failed ? ENOMEM : kResolverNoData);
  return head;
}

bool ReverseLookup(const VNetAddress* addr, char* buf, int size, uint32_t flags) {
  if (!buf || size <= 0) return false;
  buf[0] = 0;
  NetStartup();
  if (!addr || (addr->family != 4 && addr->family != 6)) {
    SetError(EAFNOSUPPORT);
    return false;
  }
  AnySockaddr sa;
  socklen_t len = BuildSockaddr(addr, &sa);
  int ni = 0;
  if (flags & 1) ni |= NI_NAMEREQD;
  if (flags & 2) ni |= NI_NUMERICSERV;
  if (flags & 4) ni |= NI_DGRAM;
  char host[1025];
  host[0] = 0;
  int rc = getnameinfo(&sa.sa, len, host, sizeof(host), nullptr, 0, ni);
  if (rc != 0) {
    SetResolverError(rc);
    return false;
  }
  size_t n = strnlen(host, sizeof(host) - 1);
  if (n > (size_t)(size - 1)) n = (size_t)(size - 1);
  velmo::memcpy(buf, host, n);
  buf[n] = 0;
  return n > 0;
}

bool HasIpv6Route() {
  NetStartup();
  SOCKET s = SocketOpen(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (s == kInvalidSocket) return false;
  VNetAddress target;
  Ipv6RouteProbeTarget(&target);
  bool ok = SocketConnect(s, &target);
  int err = tNetLastError;
  SocketCloseHandle(s);
  if (!ok) SetError(err);
  return ok;
}

namespace {

// Reads a whole small system file (the kernel's /proc tables) into a
// malloc'd, NUL-terminated buffer; null on failure.
char* ReadProcFile(const char* path, size_t* outLen) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  size_t cap = 4096, len = 0;
  char* buf = (char*)malloc(cap);
  while (buf) {
    if (len + 1 >= cap) {
      if (cap >= (64u << 20)) break;  // far beyond any real table
      char* bigger = (char*)realloc(buf, cap * 2);
      if (!bigger) {
        free(buf);
        buf = nullptr;
        break;
      }
      buf = bigger;
      cap *= 2;
    }
    ssize_t r = read(fd, buf + len, cap - 1 - len);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    len += (size_t)r;
  }
  close(fd);
  if (buf) {
    buf[len] = 0;
    *outLen = len;
  }
  return buf;
}

// The next whitespace-separated field of the line [*p, end) into out
// (truncated to size-1); false at the end of the line.
bool NextField(const char** p, const char* end, char* out, size_t size) {
  const char* q = *p;
  while (q < end && (*q == ' ' || *q == '\t')) q++;
  if (q >= end) return false;
  size_t n = 0;
  while (q < end && *q != ' ' && *q != '\t') {
    if (n + 1 < size) out[n++] = *q;
    q++;
  }
  out[n] = 0;
  *p = q;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexNumber(const char* s, uint32_t* out) {
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  if (!*s) return false;
  uint32_t v = 0;
  for (int i = 0; s[i]; i++) {
    int d = HexDigit(s[i]);
    if (d < 0 || i >= 8) return false;
    v = (v << 4) | (uint32_t)d;
  }
  *out = v;
  return true;
}

}  // namespace

int GetArpTable(VArpEntry* entries, int max) {
  if (!entries || max <= 0) return 0;
  size_t len = 0;
  char* text = ReadProcFile("/proc/net/arp", &len);
  if (!text) {
    SaveErrno();
    return 0;
  }
  int count = 0;
  const char* p = text;
  const char* end = text + len;
  bool header = true;
  while (p < end && count < max) {
    const char* eol = p;
    while (eol < end && *eol != '\n') eol++;
    const char* q = p;
    p = eol < end ? eol + 1 : end;
    if (header) {
      header = false;
      continue;
    }
    // IP address, HW type, Flags, HW address, Mask, Device.
    char ip[48], hwType[16], flags[16], mac[64], mask[48], dev[IF_NAMESIZE + 1];
    if (!NextField(&q, eol, ip, sizeof(ip)) || !NextField(&q, eol, hwType, sizeof(hwType)) ||
        !NextField(&q, eol, flags, sizeof(flags)) || !NextField(&q, eol, mac, sizeof(mac)) ||
        !NextField(&q, eol, mask, sizeof(mask)) || !NextField(&q, eol, dev, sizeof(dev)))
      continue;
    uint8_t addr[4];
    uint32_t fl = 0;
    if (inet_pton(AF_INET, ip, addr) != 1 || !ParseHexNumber(flags, &fl)) continue;
    VArpEntry& e = entries[count];
    velmo::memset(&e, 0, sizeof(e));
    velmo::memcpy(&e.ipv4, addr, 4);
    e.interfaceIndex = if_nametoindex(dev);
    // Colon-separated hex bytes; the first six are kept.
    const char* m = mac;
    for (int b = 0; b < 6 && *m; b++) {
      int hi = HexDigit(m[0]);
      int lo = hi >= 0 ? HexDigit(m[1]) : -1;
      if (hi < 0 || lo < 0) break;
      e.mac[b] = (uint8_t)(hi * 16 + lo);
      m += 2;
      if (*m != ':') break;
      m++;
    }
    e.type = (fl & ATF_PERM) ? 4 : (fl & ATF_COM) ? 3 : 2;
    e.flag = 0;
    count++;
  }
  free(text);
  SortArpEntries(entries, count);
  return count;
}

int GetLocalIpv4Addresses(VLocalIpv4Address* entries, int max) {
  if (!entries || max <= 0) return 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    SaveErrno();
    return 0;
  }
  int count = 0;
  for (ifaddrs* ifa = list; ifa && count < max; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    VLocalIpv4Address& e = entries[count];
    velmo::memset(&e, 0, sizeof(e));
    velmo::memcpy(&e.address, &((const sockaddr_in*)ifa->ifa_addr)->sin_addr, 4);
    if (ifa->ifa_netmask && ifa->ifa_netmask->sa_family == AF_INET)
      velmo::memcpy(&e.mask, &((const sockaddr_in*)ifa->ifa_netmask)->sin_addr, 4);
    if ((ifa->ifa_flags & IFF_BROADCAST) && ifa->ifa_broadaddr &&
        ifa->ifa_broadaddr->sa_family == AF_INET)
      velmo::memcpy(&e.broadcast, &((const sockaddr_in*)ifa->ifa_broadaddr)->sin_addr, 4);
    e.interfaceIndex = ifa->ifa_name ? if_nametoindex(ifa->ifa_name) : 0;
    e.isLoopback = (e.address & 0xff) == 127;
    count++;
  }
  freeifaddrs(list);
  SortLocalIpv4Addresses(entries, count);
  return count;
}

int LastNetError() { return SystemErrorToNetError((uint32_t)tNetLastError); }

int SystemErrorToNetError(uint32_t code) {
  switch ((int)code) {
    case ETIMEDOUT: return -2;
    case ECANCELED: return -3;
    case ECONNREFUSED: return -4;
    case ECONNRESET: case ENETRESET: return -5;
    case ECONNABORTED: return -6;
    case EHOSTUNREACH: return -7;
    case ENETUNREACH: return -8;
    case ENETDOWN: return -9;
    case ENOTCONN: return -10;
    case EISCONN: return -11;
    case EINPROGRESS: case EALREADY: return -12;
    case ESHUTDOWN: return -13;
    case EPIPE: return -14;
    case EADDRINUSE: return -15;
    case EADDRNOTAVAIL: return -16;
    case EAFNOSUPPORT: return -17;
    case ENOTSOCK: return -18;
    case EMSGSIZE: return -19;
    case EAGAIN: return -20;
    case EINTR: return -21;
    case EINVAL: return -22;
    case EACCES: return -23;
    case EPERM: return -24;
    case ENOENT: return -25;
    case EEXIST: return -26;
    case ENOTDIR: return -28;
    case ENOTEMPTY: return -29;
    case EMFILE: case ENFILE: return -30;
    case ENOMEM: case ENOBUFS: return -31;
    case ENOSPC: return -32;
    case EROFS: return -33;
    case EBUSY: return -34;
    case ENAMETOOLONG: return -35;
    case ELOOP: return -36;
    case EXDEV: return -37;
    case EIO: return -39;
    case EBADF: return -40;
    case kResolverHostNotFound: case kResolverTryAgain: case kResolverNoRecovery:
    case kResolverNoData: return -50;
    default: return -1;
  }
}

}  // namespace velmo
