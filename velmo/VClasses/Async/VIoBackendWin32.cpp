// The poller's Windows layer: the AFD poll interface of the socket driver
// with an I/O completion port (VAfdBackend, the device poller), WSAPoll for
// list mode, the loopback UDP wake pair and the loop layer's Winsock start.
//
// Each registered socket keeps one IOCTL_AFD_POLL request pending in the
// driver on one of 32 AFD device handles; completions arrive through the
// port, with the socket's record as the overlapped pointer. A socket is
// re-armed at the start of the next wait, after the loop has run its
// callbacks, so readiness that persists is reported again (level style).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>
#include <winternl.h>

#include "VIoBackend.h"
#include "VIoBackendInternal.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr ULONG kIoctlAfdPoll = 0x12024;
constexpr NTSTATUS kStatusPending = 0x103;
constexpr NTSTATUS kStatusCancelled = (NTSTATUS)0xC0000120;
constexpr ULONG kFileOpen = 1;
constexpr int kAfdHandles = 32;
constexpr int kBuckets = 256;
constexpr int kMaxCompletions = 64;
constexpr int kListStackEntries = 32;

typedef NTSTATUS(NTAPI* NtCreateFileFn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef NTSTATUS(NTAPI* NtDeviceIoControlFileFn)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, ULONG, PVOID,
                                                 ULONG, PVOID, ULONG);

struct AfdPollHandleInfo {
  HANDLE handle;
  ULONG events;
  NTSTATUS status;
};

struct AfdPollInfo {
  LARGE_INTEGER timeout;
  ULONG numberOfHandles;
  ULONG exclusive;
  AfdPollHandleInfo handles[1];
};
static_assert(sizeof(AfdPollInfo) == 32, "AFD_POLL_INFO layout");

}  // namespace

// One registered socket. The status block and the poll request come first
// and stay in place while a poll is pending.
struct VAfdSocket {
  IO_STATUS_BLOCK iosb;
  AfdPollInfo info;
  VAfdSocket* nextInBucket;
  VAfdSocket* nextRearm;
  VAfdSocket* nextCancelled;
  HANDLE afd;
  int socket;
  HANDLE base;
  uint32_t interest;
  void* user;
  bool pollPending;
  bool needsRearm;
  bool rearmQueued;
  bool cancelled;
};

// VAfdBackend.
struct VDevicePoller {
  HANDLE port;
  HANDLE afd[kAfdHandles];
  VAfdSocket* buckets[kBuckets];
  VAfdSocket* rearm;
  VAfdSocket* cancelledList;
  int count;
  NtCreateFileFn ntCreateFile;
  NtDeviceIoControlFileFn ntDeviceIoControlFile;
};

namespace {

constinit volatile LONG gLoopWinsock = 0;  // 0 none, 1 starting, 2 done

uint32_t BucketOf(int s) {
  uint32_t u = (uint32_t)s;
  return (((u ^ (u >> 8)) * 3635633u) >> 16) & (kBuckets - 1);
}

::SOCKET H(int s) { return (::SOCKET)(uintptr_t)(uint32_t)s; }

VAfdSocket* FindSocket(VDevicePoller* p, int s) {
  for (VAfdSocket* r = p->buckets[BucketOf(s)]; r; r = r->nextInBucket)
    if (r->socket == s) return r;
  return nullptr;
}

void UnlinkBucket(VDevicePoller* p, VAfdSocket* r) {
  for (VAfdSocket** link = &p->buckets[BucketOf(r->socket)]; *link; link = &(*link)->nextInBucket) {
    if (*link == r) {
      *link = r->nextInBucket;
      return;
    }
  }
}

void UnlinkRearm(VDevicePoller* p, VAfdSocket* r) {
  if (!r->rearmQueued) return;
  for (VAfdSocket** link = &p->rearm; *link; link = &(*link)->nextRearm) {
    if (*link == r) {
      *link = r->nextRearm;
      break;
    }
  }
  r->rearmQueued = false;
}

void QueueRearm(VDevicePoller* p, VAfdSocket* r) {
  if (r->rearmQueued) return;
  r->nextRearm = p->rearm;
  p->rearm = r;
  r->rearmQueued = true;
}

bool UnlinkCancelled(VDevicePoller* p, VAfdSocket* r) {
  for (VAfdSocket** link = &p->cancelledList; *link; link = &(*link)->nextCancelled) {
    if (*link == r) {
      *link = r->nextCancelled;
      return true;
    }
  }
  return false;
}

HANDLE OpenAfdHandle(VDevicePoller* p) {
  static const wchar_t kName[] = L"\\Device\\Afd\\Velmo";
  UNICODE_STRING name;
  name.Buffer = const_cast<wchar_t*>(kName);
  name.Length = (USHORT)(sizeof(kName) - sizeof(wchar_t));
  name.MaximumLength = (USHORT)sizeof(kName);
  OBJECT_ATTRIBUTES attr;
  velmo::memset(&attr, 0, sizeof attr);
  attr.Length = sizeof attr;
  attr.ObjectName = &name;
  IO_STATUS_BLOCK iosb;
  HANDLE h = nullptr;
  NTSTATUS st = p->ntCreateFile(&h, SYNCHRONIZE, &attr, &iosb, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                kFileOpen, 0, nullptr, 0);
  if (st < 0 || !h) return nullptr;
  if (!CreateIoCompletionPort(h, p->port, 0, 0)) {
    CloseHandle(h);
    return nullptr;
  }
  // Only the event is skipped: a poll that succeeds at once must still post
  // its completion to the port.
  SetFileCompletionNotificationModes(h, FILE_SKIP_SET_EVENT_ON_HANDLE);
  return h;
}

bool SubmitPoll(VDevicePoller* p, VAfdSocket* r) {
  velmo::memset(r, 0, 32);
  r->info.timeout.QuadPart = INT64_MAX;
  r->info.numberOfHandles = 1;
  r->info.exclusive = 0;
  r->info.handles[0].handle = r->base;
  r->info.handles[0].events = AfdInterestMask(r->interest);
  r->info.handles[0].status = 0;
  r->iosb.Status = kStatusPending;
  NTSTATUS st = p->ntDeviceIoControlFile(r->afd, nullptr, nullptr, &r->iosb, &r->iosb, kIoctlAfdPoll, &r->info,
                                         sizeof(r->info), &r->info, sizeof(r->info));
  if (st < 0) {
    r->pollPending = false;
    return false;
  }
  r->pollPending = true;
  r->needsRearm = false;
  return true;
}

HANDLE BaseHandle(int s) {
  ::SOCKET base = INVALID_SOCKET;
  DWORD bytes = 0;
  if (WSAIoctl(H(s), SIO_BASE_HANDLE, nullptr, 0, &base, sizeof base, &bytes, nullptr, nullptr) == 0 &&
      base != INVALID_SOCKET)
    return (HANDLE)base;
  base = INVALID_SOCKET;
  if (WSAIoctl(H(s), SIO_BSP_HANDLE_POLL, nullptr, 0, &base, sizeof base, &bytes, nullptr, nullptr) == 0 &&
      base != INVALID_SOCKET)
    return (HANDLE)base;
  return (HANDLE)H(s);
}

}  // namespace

int IoReadBackendChoice(char out[16]) {
  out[0] = 0;
  wchar_t buf[16];
  DWORD n = GetEnvironmentVariableW(L"VELMO_IO_BACKEND", buf, 16);
  if (n < 1 || n > 15) return 0;
  for (DWORD i = 0; i < n; i++) out[i] = buf[i] < 128 ? (char)buf[i] : '?';
  out[n] = 0;
  return (int)n;
}

bool IoSocketAcceptable(int socket) { return socket != 0 && socket != -1; }

bool EnsureWinsockStarted() {
  for (;;) {
    LONG state = gLoopWinsock;
    if (state == 2) return true;
    if (state == 0 && InterlockedCompareExchange(&gLoopWinsock, 1, 0) == 0) {
      WSADATA data;
      bool ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
      InterlockedExchange(&gLoopWinsock, ok ? 2 : 0);
      return ok;
    }
    YieldProcessor();
  }
}

VDevicePoller* DevicePollerCreate() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  auto create = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
  auto ioctl = reinterpret_cast<NtDeviceIoControlFileFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDeviceIoControlFile")));
  if (!create || !ioctl) return nullptr;
  auto* p = static_cast<VDevicePoller*>(calloc(1, sizeof(VDevicePoller)));
  if (!p) return nullptr;
  p->ntCreateFile = create;
  p->ntDeviceIoControlFile = ioctl;
  p->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (!p->port) {
    free(p);
    return nullptr;
  }
  p->afd[0] = OpenAfdHandle(p);
  if (!p->afd[0]) {
    CloseHandle(p->port);
    free(p);
    return nullptr;
  }
  return p;
}

void DevicePollerDestroy(VDevicePoller* p) {
  if (!p) return;
  for (VAfdSocket* r = p->rearm; r; r = r->nextRearm) r->rearmQueued = false;
  p->rearm = nullptr;
  for (int b = 0; b < kBuckets; b++) {
    VAfdSocket* r = p->buckets[b];
    while (r) {
      VAfdSocket* next = r->nextInBucket;
      if (r->pollPending) {
        r->cancelled = true;
        r->nextCancelled = p->cancelledList;
        p->cancelledList = r;
      } else {
        free(r);
      }
      r = next;
    }
    p->buckets[b] = nullptr;
  }
  p->count = 0;
  // Closing the device handles cancels their polls; the completions still
  // come through the port and must be taken before the records go.
  for (int i = 0; i < kAfdHandles; i++) {
    if (p->afd[i]) CloseHandle(p->afd[i]);
    p->afd[i] = nullptr;
  }
  for (int round = 0; round < 4096 && p->cancelledList; round++) {
    OVERLAPPED_ENTRY entries[kMaxCompletions];
    ULONG removed = 0;
    if (!GetQueuedCompletionStatusEx(p->port, entries, kMaxCompletions, &removed, 50, FALSE) || removed == 0) break;
    for (ULONG i = 0; i < removed; i++) {
      auto* r = reinterpret_cast<VAfdSocket*>(entries[i].lpOverlapped);
      if (r && UnlinkCancelled(p, r)) free(r);
    }
  }
  CloseHandle(p->port);
  while (p->cancelledList) {
    VAfdSocket* r = p->cancelledList;
    p->cancelledList = r->nextCancelled;
    free(r);
  }
  free(p);
}

bool DevicePollerAdd(VDevicePoller* p, int socket, uint32_t events, void* user) {
  if (socket == 0 || socket == -1 || FindSocket(p, socket)) return false;
  HANDLE base = BaseHandle(socket);
  auto* r = static_cast<VAfdSocket*>(calloc(1, sizeof(VAfdSocket)));
  if (!r) return false;
  int index = (socket >> 2) & (kAfdHandles - 1);
  if (!p->afd[index]) p->afd[index] = OpenAfdHandle(p);
  r->afd = p->afd[index] ? p->afd[index] : p->afd[0];
  r->socket = socket;
  r->base = base;
  r->interest = events;
  r->user = user;
  if (!SubmitPoll(p, r)) {
    free(r);
    return false;
  }
  uint32_t b = BucketOf(socket);
  r->nextInBucket = p->buckets[b];
  p->buckets[b] = r;
  p->count++;
  return true;
}

bool DevicePollerModify(VDevicePoller* p, int socket, uint32_t events, void* user) {
  VAfdSocket* r = FindSocket(p, socket);
  if (!r) return false;
  r->interest = events;
  r->user = user;
  if (!r->pollPending) return SubmitPoll(p, r);
  // The new mask applies once the cancelled poll has completed.
  CancelIoEx(r->afd, reinterpret_cast<LPOVERLAPPED>(&r->iosb));
  r->needsRearm = true;
  QueueRearm(p, r);
  return true;
}

bool DevicePollerRemove(VDevicePoller* p, int socket) {
  VAfdSocket* r = FindSocket(p, socket);
  if (!r) return false;
  UnlinkBucket(p, r);
  UnlinkRearm(p, r);
  p->count--;
  if (!r->pollPending) {
    free(r);
    return true;
  }
  CancelIoEx(r->afd, reinterpret_cast<LPOVERLAPPED>(&r->iosb));
  r->cancelled = true;
  r->nextCancelled = p->cancelledList;
  p->cancelledList = r;
  return true;
}

int DevicePollerWait(VDevicePoller* p, VIoReadyEvent* out, int max, int timeoutMs) {
  ULONGLONG deadline = timeoutMs > 0 ? GetTickCount64() + (ULONGLONG)timeoutMs : 0;
  for (;;) {
    int got = 0;
    // Re-arm what the last pass handled (its callbacks have run by now).
    VAfdSocket* queue = p->rearm;
    p->rearm = nullptr;
    while (queue) {
      VAfdSocket* r = queue;
      queue = r->nextRearm;
      r->rearmQueued = false;
      if (r->pollPending || !r->needsRearm || r->cancelled) continue;
      if (SubmitPoll(p, r)) continue;
      if (got < max) {
        out[got].reserved = -1;
        out[got].events = IoEvent_Error;
        out[got].user = r->user;
        got++;
      } else {
        QueueRearm(p, r);
      }
    }
    if (got) return got;

    DWORD wait;
    if (timeoutMs == 0) {
      wait = 0;
    } else if (timeoutMs < 0) {
      wait = INFINITE;
    } else {
      ULONGLONG now = GetTickCount64();
      wait = now >= deadline ? 0 : (DWORD)(deadline - now);
    }
    OVERLAPPED_ENTRY entries[kMaxCompletions];
    ULONG want = (ULONG)(max < kMaxCompletions ? max : kMaxCompletions);
    ULONG removed = 0;
    if (!GetQueuedCompletionStatusEx(p->port, entries, want, &removed, wait, FALSE))
      return GetLastError() == WAIT_TIMEOUT ? 0 : -1;
    for (ULONG i = 0; i < removed; i++) {
      auto* r = reinterpret_cast<VAfdSocket*>(entries[i].lpOverlapped);
      if (!r) continue;
      r->pollPending = false;
      if (r->cancelled) {
        UnlinkCancelled(p, r);
        free(r);
        continue;
      }
      NTSTATUS st = r->iosb.Status;
      bool failed = false;
      if (st == kStatusCancelled) {
        // A poll cancelled by Modify: nothing to report.
      } else if (st < 0) {
        failed = true;
        if (got < max) {
          out[got].reserved = -1;
          out[got].events = IoEvent_Error;
          out[got].user = r->user;
          got++;
        }
      } else if (r->info.numberOfHandles != 0) {
        uint32_t io = AfdEventsToIoEvents(r->info.handles[0].events, r->interest);
        if (io && got < max) {
          out[got].reserved = -1;
          out[got].events = (int)io;
          out[got].user = r->user;
          got++;
        }
      }
      if (!failed) {
        r->needsRearm = true;
        QueueRearm(p, r);
      }
    }
    if (got) return got;
    if (removed == 0) return 0;
    // Completions came but none was reportable: re-arm and wait the time
    // that is left.
  }
}

int DevicePollerCount(const VDevicePoller* p) { return p ? p->count : 0; }

int IoPollEntries(VIoPollEntry* entries, int n, int timeoutMs, void** scratch, int* scratchCapacity) {
  WSAPOLLFD stackFds[kListStackEntries];
  WSAPOLLFD* fds = stackFds;
  if (n > kListStackEntries) {
    if (*scratchCapacity < n) {
      int cap = *scratchCapacity ? *scratchCapacity : 128;
      while (cap < n) cap *= 2;
      void* mem = malloc(sizeof(WSAPOLLFD) * (size_t)cap);
      if (!mem) return -1;
      free(*scratch);
      *scratch = mem;
      *scratchCapacity = cap;
    }
    fds = static_cast<WSAPOLLFD*>(*scratch);
  }
  for (int i = 0; i < n; i++) {
    fds[i].fd = H(entries[i].socket);
    SHORT ev = 0;
    if (entries[i].events & IoPoll_RdNorm) ev |= POLLRDNORM;
    if (entries[i].events & IoPoll_WrNorm) ev |= POLLWRNORM;
    fds[i].events = ev;
    fds[i].revents = 0;
  }
  int r = WSAPoll(fds, (ULONG)n, timeoutMs < 0 ? -1 : timeoutMs);
  if (r <= 0) return r < 0 ? -1 : 0;
  for (int i = 0; i < n; i++) {
    SHORT re = fds[i].revents;
    int16_t out = 0;
    if (re & POLLRDNORM) out |= IoPoll_RdNorm;
    if (re & POLLRDBAND) out |= IoPoll_RdBand;
    if (re & POLLPRI) out |= IoPoll_Pri;
    if (re & POLLWRNORM) out |= IoPoll_WrNorm;
    if (re & POLLERR) out |= IoPoll_Err;
    if (re & POLLHUP) out |= IoPoll_Hup;
    if (re & POLLNVAL) out |= IoPoll_Nval;
    entries[i].revents = out;
  }
  return r;
}

void IoPollFreeScratch(void* scratch) { free(scratch); }

namespace {

::SOCKET OpenUdp() {
  ::SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s != INVALID_SOCKET) SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);
  }
  return s;
}

bool BindLoopback(::SOCKET s, sockaddr_in* bound) {
  sockaddr_in a;
  velmo::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof *bound;
  return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         getsockname(s, reinterpret_cast<sockaddr*>(bound), &len) == 0;
}

}  // namespace

VWakeSocketPair* VWakeSocketPair::Create() {
  if (!EnsureWinsockStarted()) return nullptr;
  ::SOCKET s1 = OpenUdp();
  ::SOCKET s2 = OpenUdp();
  sockaddr_in a, b;
  u_long on = 1;
  auto* pair = static_cast<VWakeSocketPair*>(malloc(sizeof(VWakeSocketPair)));
  bool ok = pair && s1 != INVALID_SOCKET && s2 != INVALID_SOCKET && BindLoopback(s1, &a) && BindLoopback(s2, &b) &&
            connect(s1, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0 &&
            connect(s2, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ioctlsocket(s1, FIONBIO, &on) == 0 &&
            ioctlsocket(s2, FIONBIO, &on) == 0;
  if (!ok) {
    if (s1 != INVALID_SOCKET) closesocket(s1);
    if (s2 != INVALID_SOCKET) closesocket(s2);
    free(pair);
    return nullptr;
  }
  pair->readEnd = (int)s1;
  pair->writeEnd = (int)s2;
  return pair;
}

void VWakeSocketPair::Destroy(VWakeSocketPair* pair) {
  if (!pair) return;
  if (pair->readEnd != 0 && pair->readEnd != -1) closesocket(H(pair->readEnd));
  if (pair->writeEnd != 0 && pair->writeEnd != -1) closesocket(H(pair->writeEnd));
  free(pair);
}

void VWakeSocketPair::Signal() {
  const char one = 1;
  send(H(writeEnd), &one, 1, 0);
}

void VWakeSocketPair::Drain() {
  char buf[64];
  while (recv(H(readEnd), buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace velmo
