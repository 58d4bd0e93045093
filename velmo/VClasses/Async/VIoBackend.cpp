// The poller front end: backend choice, the permanent fallback to list mode,
// and list mode itself over the system's poll().
#include "VIoBackend.h"

#include "VIoBackendInternal.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

namespace {

// List mode builds its poll array on the stack up to this many sockets.
constexpr int kListStackEntries = 32;

// AFD_POLL_* event bits of the Windows socket driver.
constexpr uint32_t kAfdReceive = 0x1;
constexpr uint32_t kAfdReceiveExpedited = 0x2;
constexpr uint32_t kAfdSend = 0x4;
constexpr uint32_t kAfdDisconnect = 0x8;
constexpr uint32_t kAfdAbort = 0x10;
constexpr uint32_t kAfdLocalClose = 0x20;
constexpr uint32_t kAfdAccept = 0x80;
constexpr uint32_t kAfdConnectFail = 0x100;

#ifdef VELMO_TEST_HOOKS
int gFailCreate = 0;  // remaining forced failures; -1 all
int gFailAdd = 0;
#endif

}  // namespace

#ifdef VELMO_TEST_HOOKS
void IoBackendTestFailDeviceCreate(int count) { __atomic_store_n(&gFailCreate, count, __ATOMIC_SEQ_CST); }
void IoBackendTestFailDeviceAdd(int count) { __atomic_store_n(&gFailAdd, count, __ATOMIC_SEQ_CST); }

bool IoBackendTestTakeFailure(int kind) {
  int* slot = kind == 0 ? &gFailCreate : &gFailAdd;
  int v = __atomic_load_n(slot, __ATOMIC_SEQ_CST);
  while (v != 0) {
    if (v < 0) return true;
    if (__atomic_compare_exchange_n(slot, &v, v - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return true;
  }
  return false;
}
#endif

uint32_t AfdInterestMask(uint32_t interest) {
  const uint32_t always = kAfdDisconnect | kAfdAbort | kAfdLocalClose;
  uint32_t mask = always;
  if (interest & IoEvent_Read) mask |= kAfdReceive | kAfdReceiveExpedited | kAfdAccept;
  if (interest & IoEvent_Write) mask |= kAfdSend | kAfdConnectFail;
  return mask;
}

uint32_t AfdEventsToIoEvents(uint32_t afd, uint32_t interest) {
  uint32_t ev = 0;
  if (afd & (kAfdReceive | kAfdReceiveExpedited | kAfdAccept)) ev |= IoEvent_Read;
  if (afd & kAfdDisconnect) ev |= IoEvent_Read | IoEvent_HangUp;
  if (afd & kAfdSend) ev |= IoEvent_Write;
  if (afd & kAfdLocalClose) ev |= IoEvent_HangUp;
  if (afd & (kAfdAbort | kAfdConnectFail)) ev |= IoEvent_Write | IoEvent_Error;
  return ev & (interest | IoEvent_Error | IoEvent_HangUp);
}

VIoBackend* VIoBackend::Create() {
  EnsureWinsockStarted();
  auto* b = static_cast<VIoBackend*>(calloc(1, sizeof(VIoBackend)));
  if (!b) return nullptr;
  char choice[16];
  int len = IoReadBackendChoice(choice);
  bool listOnly = len > 0 && strcmp(choice, "select") == 0;
  bool deviceOnly = len > 0 && strcmp(choice, "iocp") == 0;
  if (listOnly) return b;
  bool fail = false;
#ifdef VELMO_TEST_HOOKS
  fail = IoBackendTestTakeFailure(0);
#endif
  b->afd = fail ? nullptr : DevicePollerCreate();
  if (!b->afd && deviceOnly) {
    free(b);
    return nullptr;
  }
  return b;
}

void VIoBackend::Destroy(VIoBackend* b) {
  if (!b) return;
  if (b->afd) DevicePollerDestroy(b->afd);
  VIoListNode* n = b->head;
  while (n) {
    VIoListNode* next = n->next;
    free(n);
    n = next;
  }
  free(b->pollBuffer);
  free(b->pollNodes);
  IoPollFreeScratch(b->platformBuffer);
  free(b);
}

int VIoBackend::Count() const { return afd ? DevicePollerCount(afd) : count; }

VIoListNode* VIoBackend::FindNode(int socket) const {
  for (VIoListNode* n = head; n; n = n->next)
    if (n->socket == socket) return n;
  return nullptr;
}

bool VIoBackend::Add(int socket, uint32_t events, void* user) {
  if (!IoSocketAcceptable(socket)) return false;
  if (afd) {
    bool fail = false;
#ifdef VELMO_TEST_HOOKS
    fail = IoBackendTestTakeFailure(1);
#endif
    if (!fail && DevicePollerAdd(afd, socket, events, user)) return true;
    // A device poller that cannot take the first socket (the loop's wake
    // socket) does not work on this system: list mode from now on.
    if (DevicePollerCount(afd) > 0) return false;
    DevicePollerDestroy(afd);
    afd = nullptr;
  }
  if (count >= kIoListMaxSockets) return false;
  auto* n = static_cast<VIoListNode*>(malloc(sizeof(VIoListNode)));
  if (!n) return false;
  n->socket = socket;
  n->events = events;
  n->user = user;
  n->next = head;
  head = n;
  count++;
  return true;
}

bool VIoBackend::Modify(int socket, uint32_t events, void* user) {
  if (!IoSocketAcceptable(socket)) return false;
  if (afd) return DevicePollerModify(afd, socket, events, user);
  VIoListNode* n = FindNode(socket);
  if (!n) return false;
  n->events = events;
  n->user = user;
  return true;
}

bool VIoBackend::Remove(int socket) {
  if (afd) return DevicePollerRemove(afd, socket);
  VIoListNode** link = &head;
  while (*link) {
    VIoListNode* n = *link;
    if (n->socket == socket) {
      *link = n->next;
      free(n);
      count--;
      return true;
    }
    link = &n->next;
  }
  return false;
}

int VIoBackend::Wait(VIoReadyEvent* out, int max, int timeoutMs) {
  if (!out || max <= 0) return -1;
  if (afd) return DevicePollerWait(afd, out, max, timeoutMs);
  return ListWait(out, max, timeoutMs);
}

int VIoBackend::ListWait(VIoReadyEvent* out, int max, int timeoutMs) {
  if (count == 0) {
    if (timeoutMs == 0) return 0;
    if (timeoutMs < 0) return -1;  // nothing could ever end the wait
    OsSleep((uint32_t)timeoutMs);
    return 0;
  }
  VIoPollEntry stackEntries[kListStackEntries];
  VIoListNode* stackNodes[kListStackEntries];
  VIoPollEntry* entries = stackEntries;
  VIoListNode** nodes = stackNodes;
  if (count > kListStackEntries) {
    if (pollCapacity < count) {
      int cap = pollCapacity ? pollCapacity : 128;
      while (cap < count) cap *= 2;
      if (cap > kIoListMaxSockets) cap = kIoListMaxSockets;
      auto* e = static_cast<VIoPollEntry*>(malloc(sizeof(VIoPollEntry) * (size_t)cap));
      auto* p = static_cast<VIoListNode**>(malloc(sizeof(VIoListNode*) * (size_t)cap));
      if (!e || !p) {
        free(e);
        free(p);
        return -1;
      }
      free(pollBuffer);
      free(pollNodes);
      pollBuffer = e;
      pollNodes = p;
      pollCapacity = cap;
    }
    entries = pollBuffer;
    nodes = pollNodes;
  }
  int n = 0;
  for (VIoListNode* node = head; node && n < count; node = node->next, n++) {
    int16_t want = 0;
    if (node->events & IoEvent_Read) want |= IoPoll_RdNorm;
    if (node->events & IoEvent_Write) want |= IoPoll_WrNorm;
    entries[n].socket = node->socket;
    entries[n].events = want;
    entries[n].revents = 0;
    nodes[n] = node;
  }
  int r = IoPollEntries(entries, n, timeoutMs, &platformBuffer, &platformCapacity);
  if (r < 0) return -1;
  if (r == 0) return 0;
  int got = 0;
  for (int i = 0; i < n && got < max; i++) {
    int16_t re = entries[i].revents;
    if (!re) continue;
    uint32_t interest = nodes[i]->events;
    uint32_t ev = 0;
    if ((re & (IoPoll_RdNorm | IoPoll_RdBand | IoPoll_Pri | IoPoll_Err | IoPoll_Hup)) && (interest & IoEvent_Read))
      ev |= IoEvent_Read;
    if ((re & (IoPoll_WrNorm | IoPoll_Err | IoPoll_Hup)) && (interest & IoEvent_Write)) ev |= IoEvent_Write;
    if (re & (IoPoll_Err | IoPoll_Nval)) ev |= IoEvent_Error;
    if (re & IoPoll_Hup) ev |= IoEvent_HangUp;
    if (!ev) continue;
    out[got].reserved = -1;
    out[got].events = (int)ev;
    out[got].user = nodes[i]->user;
    got++;
  }
  return got;
}

}  // namespace velmo
