// The poller's Linux layer: a level-triggered epoll set stands in for the
// AFD device poller, poll() serves list mode, and the wake pair is the same
// two loopback UDP sockets as on Windows.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VEnvSignal.h"
#include "VIoBackend.h"
#include "VIoBackendInternal.h"
#include "VRuntime.h"

namespace velmo {

static_assert(sizeof(VIoPollEntry) == sizeof(pollfd), "poll entry layout");
static_assert(IoPoll_Pri == POLLPRI && IoPoll_Err == POLLERR && IoPoll_Hup == POLLHUP && IoPoll_Nval == POLLNVAL &&
                  IoPoll_RdNorm == POLLRDNORM && IoPoll_RdBand == POLLRDBAND && IoPoll_WrNorm == POLLWRNORM,
              "poll bits");

// Interest to epoll events and back, as the AFD tables do it: a peer's
// shutdown (RDHUP) is always asked for, like AFD_POLL_DISCONNECT.
uint32_t EpollInterestMask(uint32_t interest) {
  uint32_t m = EPOLLRDHUP;
  if (interest & IoEvent_Read) m |= EPOLLIN;
  if (interest & IoEvent_Write) m |= EPOLLOUT;
  return m;
}

uint32_t EpollEventsToIoEvents(uint32_t ev, uint32_t interest) {
  uint32_t r = 0;
  if (ev & EPOLLIN) r |= IoEvent_Read;
  if (ev & (EPOLLRDHUP | EPOLLHUP)) r |= IoEvent_Read | IoEvent_HangUp;
  if (ev & EPOLLOUT) r |= IoEvent_Write;
  if (ev & EPOLLERR) r |= IoEvent_Write | IoEvent_Error;
  return r & (interest | IoEvent_Error | IoEvent_HangUp);
}

namespace {

struct EpollSocket {
  int socket;
  uint32_t interest;
  void* user;
};

// At most this many events per epoll_wait, as the AFD poller takes at most
// 64 completions per call.
constexpr int kMaxBatch = 64;

}  // namespace

// Records indexed by descriptor (descriptors are small and dense).
struct VDevicePoller {
  int epfd;
  int count;
  EpollSocket** table;
  int tableSize;
};

int IoReadBackendChoice(char out[16]) {
  out[0] = 0;
  const char* v = getenv("VELMO_IO_BACKEND");
  if (!v) return 0;
  size_t len = strnlen(v, 16);
  if (len < 1 || len > 15) return 0;
  memcpy(out, v, len);
  out[len] = 0;
  return (int)len;
}

// Descriptor 0 is a real socket when standard input was closed.
bool IoSocketAcceptable(int socket) { return socket != -1; }

VDevicePoller* DevicePollerCreate() {
  auto* p = static_cast<VDevicePoller*>(calloc(1, sizeof(VDevicePoller)));
  if (!p) return nullptr;
  p->epfd = epoll_create1(EPOLL_CLOEXEC);
  if (p->epfd < 0) {
    free(p);
    return nullptr;
  }
  return p;
}

void DevicePollerDestroy(VDevicePoller* p) {
  if (!p) return;
  for (int i = 0; i < p->tableSize; i++) free(p->table[i]);
  free(p->table);
  close(p->epfd);
  free(p);
}

namespace {

EpollSocket* Find(const VDevicePoller* p, int socket) {
  if (socket < 0 || socket >= p->tableSize) return nullptr;
  return p->table[socket];
}

}  // namespace

bool DevicePollerAdd(VDevicePoller* p, int socket, uint32_t events, void* user) {
  if (socket < 0 || Find(p, socket)) return false;
  if (socket >= p->tableSize) {
    int size = p->tableSize ? p->tableSize : 64;
    while (size <= socket) {
      if (size > (1 << 28)) return false;
      size *= 2;
    }
    auto* t = static_cast<EpollSocket**>(realloc(p->table, sizeof(EpollSocket*) * (size_t)size));
    if (!t) return false;
    memset(t + p->tableSize, 0, sizeof(EpollSocket*) * (size_t)(size - p->tableSize));
    p->table = t;
    p->tableSize = size;
  }
  auto* r = static_cast<EpollSocket*>(malloc(sizeof(EpollSocket)));
  if (!r) return false;
  r->socket = socket;
  r->interest = events;
  r->user = user;
  epoll_event ev;
  ev.events = EpollInterestMask(events);
  ev.data.ptr = r;
  if (epoll_ctl(p->epfd, EPOLL_CTL_ADD, socket, &ev) != 0) {
    free(r);
    return false;
  }
  p->table[socket] = r;
  p->count++;
  return true;
}

bool DevicePollerModify(VDevicePoller* p, int socket, uint32_t events, void* user) {
  EpollSocket* r = Find(p, socket);
  if (!r) return false;
  r->interest = events;
  r->user = user;
  epoll_event ev;
  ev.events = EpollInterestMask(events);
  ev.data.ptr = r;
  return epoll_ctl(p->epfd, EPOLL_CTL_MOD, socket, &ev) == 0;
}

bool DevicePollerRemove(VDevicePoller* p, int socket) {
  EpollSocket* r = Find(p, socket);
  if (!r) return false;
  // A descriptor closed before its removal has already left the set.
  epoll_ctl(p->epfd, EPOLL_CTL_DEL, socket, nullptr);
  p->table[socket] = nullptr;
  p->count--;
  free(r);
  return true;
}

int DevicePollerWait(VDevicePoller* p, VIoReadyEvent* out, int max, int timeoutMs) {
  epoll_event evs[kMaxBatch];
  int want = max < kMaxBatch ? max : kMaxBatch;
  int n = epoll_wait(p->epfd, evs, want, timeoutMs < 0 ? -1 : timeoutMs);
  if (n < 0) return errno == EINTR ? 0 : -1;
  int got = 0;
  for (int i = 0; i < n; i++) {
    auto* r = static_cast<EpollSocket*>(evs[i].data.ptr);
    uint32_t io = EpollEventsToIoEvents(evs[i].events, r->interest);
    if (!io) continue;
    out[got].reserved = -1;
    out[got].events = (int)io;
    out[got].user = r->user;
    got++;
  }
  return got;
}

int DevicePollerCount(const VDevicePoller* p) { return p ? p->count : 0; }

int IoPollEntries(VIoPollEntry* entries, int n, int timeoutMs, void** scratch, int* scratchCapacity) {
  int r = poll(reinterpret_cast<pollfd*>(entries), (nfds_t)n, timeoutMs < 0 ? -1 : timeoutMs);
  if (r < 0) return errno == EINTR ? 0 : -1;
  return r;
}

void IoPollFreeScratch(void* scratch) { free(scratch); }

bool EnsureWinsockStarted() { return true; }

namespace {

int OpenBoundUdp(sockaddr_in* bound) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(bound), &len) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool SetNonBlocking(int s) {
  int fl = fcntl(s, F_GETFL);
  return fl != -1 && fcntl(s, F_SETFL, fl | O_NONBLOCK) == 0;
}

}  // namespace

VWakeSocketPair* VWakeSocketPair::Create() {
  EnsureWinsockStarted();
  sockaddr_in a, b;
  int s1 = OpenBoundUdp(&a);
  if (s1 < 0) return nullptr;
  int s2 = OpenBoundUdp(&b);
  if (s2 < 0) {
    close(s1);
    return nullptr;
  }
  auto* pair = static_cast<VWakeSocketPair*>(malloc(sizeof(VWakeSocketPair)));
  if (!pair || connect(s1, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0 ||
      connect(s2, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !SetNonBlocking(s1) || !SetNonBlocking(s2)) {
    free(pair);
    close(s1);
    close(s2);
    return nullptr;
  }
  pair->readEnd = s1;
  pair->writeEnd = s2;
  return pair;
}

void VWakeSocketPair::Destroy(VWakeSocketPair* pair) {
  if (!pair) return;
  if (pair->readEnd != 0 && pair->readEnd != -1) close(pair->readEnd);
  if (pair->writeEnd != 0 && pair->writeEnd != -1) close(pair->writeEnd);
  free(pair);
}

void VWakeSocketPair::Signal() {
  const uint8_t one = 1;
  ssize_t r = send(writeEnd, &one, 1, MSG_NOSIGNAL);
  (void)r;
}

void VWakeSocketPair::Drain() {
  uint8_t buf[64];
  while (recv(readEnd, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace velmo
