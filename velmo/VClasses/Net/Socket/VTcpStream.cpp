// The coroutine TCP stream: connects (single address and the staggered
// race), the socket event handler, reads, writes and the send queue.
//
// Every suspending call follows the wait protocol of VScheduler.h: the first
// source to claim the waiter (completion, timer, close, cancellation)
// records the outcome and resumes the coroutine, exactly once.
//
// A callback may destroy the stream. Code that calls out (onData, onClose,
// onConnect, or a resumed coroutine) points destroyedFlag at a local flag
// first and touches nothing of the stream when it comes back set.
#include "VTcpStream.h"

#include <new>

#include "VOsLayer.h"
#include "VResolver.h"
#include "VRuntime.h"
#include "VThreadBlock.h"

namespace velmo {

namespace {

constexpr int kIntMax = 0x7fffffff;
// What a wait's own timer records; completions record 1 (success) or 0.
constexpr int kWaitTimedOut = NetError_TimedOut;
constexpr int kWaitCancelled = NetError_Cancelled;

bool CoroutineCancelled(VCoroutine* co) {
  if (!co || co->cancelShield > 0) return false;
  if (co->failed) return true;
  return co->cancelCheck && co->cancelCheck(co->cancelToken);
}

// A connect that has not finished yet: EINPROGRESS (POSIX) or
// WSAEWOULDBLOCK (Winsock).
bool ConnectUnderWay(int netError) { return netError == NetError_InProgress || netError == NetError_WouldBlock; }

int SoErrorToNetError(int soError) { return soError < 0 ? NetError_Other : SocketErrorToNetError(soError); }

// Ends a wait that never suspended: the timer and the prepared call go.
void AbandonWait(VTaskWaiter* w) {
  if (w->timerId && w->loop) w->loop->CancelTimer(w->timerId);
  w->timerId = 0;
  if (w->postedSlot) FreePostedCall(__atomic_exchange_n(w->postedSlot, nullptr, __ATOMIC_ACQ_REL));
}

// Marks a span of code that calls out of the stream.
struct DestroyGuard {
  VTcpStream* stream;
  bool* previous;
  bool gone = false;
  explicit DestroyGuard(VTcpStream* s) : stream(s), previous(s->destroyedFlag) { s->destroyedFlag = &gone; }
  // False when the stream was destroyed meanwhile (the outer flag is then
  // set too); otherwise the outer flag is restored.
  bool Leave() {
    if (gone) {
      if (previous) *previous = true;
      return false;
    }
    stream->destroyedFlag = previous;
    return true;
  }
};

// ---- reads ----

struct ReadWait {
  VTcpStream* stream;
  char* buffer;
  int length;
  bool closedMark;
  VTaskWaiter waiter;
};

void ReadOnData(VTcpStream* s, const char* data, uint32_t length, void* user) {
  auto* c = static_cast<ReadWait*>(user);
  if (!TaskWaitClaim(&c->waiter)) {
    // The wait is already decided (a cancellation on its way): keep the
    // bytes for the next read rather than lose them. Bytes read straight
    // into the reader's buffer came before those already buffered.
    int before = s->recvFill - s->recvPos;
    if (!s->AppendReceived(data, (int)length) || data != c->buffer || before == 0) return;
    char* head = s->recvBytes + s->recvPos;
    char* moved = static_cast<char*>(malloc(length));
    if (!moved) return;
    memcpy(moved, head + before, length);
    memmove(head + length, head, (size_t)before);
    memcpy(head, moved, length);
    free(moved);
    return;
  }
  if (data == c->buffer) {
    c->waiter.result = (int)length;
  } else {
    int n = (int)length < c->length ? (int)length : c->length;
    memcpy(c->buffer, data, (size_t)n);
    c->waiter.result = n;
    if ((int)length > n && !s->AppendReceived(data + n, (int)length - n)) c->waiter.result = NetError_OutOfMemory;
  }
  s->readTarget = nullptr;
  TaskWaitResume(&c->waiter);
}

void ReadOnClose(VTcpStream* s, void* user) {
  auto* c = static_cast<ReadWait*>(user);
  c->closedMark = true;
  if (!TaskWaitClaim(&c->waiter)) return;
  c->waiter.result = s->lastError < 0 ? s->lastError : 0;
  TaskWaitResume(&c->waiter);
}

// ---- connects ----

void ConnectDone(VTcpStream*, bool ok, void* user) {
  auto* w = static_cast<VTaskWaiter*>(user);
  if (!TaskWaitClaim(w)) return;
  w->result = ok ? 1 : 0;
  TaskWaitResume(w);
}

#ifdef VELMO_TEST_HOOKS
uint32_t gStaggerFires = 0;
#endif
}  // namespace

struct VConnectRace;

struct VConnectAttempt {
  VConnectRace* race;
  VNetAddress address;
  int socket;
  bool pending;
  bool watched;
  bool failed;
};

// The state of one staggered race, on the connecting coroutine's stack.
struct VConnectRace {
  VCoroutine* task;
  VEventLoop* loop;
  VTcpStream* stream;
  VConnectAttempt attempts[kTcpRaceMaxAttempts];
  int count;
  int next;
  int pending;
  int winner;
  bool success;
  bool done;
  bool timedOut;
  bool bindFailed;
  uint64_t staggerTimerId;
  VTaskWaiter waiter;  // its timer is the race's overall time-out

  static void StartNext(VConnectRace* r);
  static void OnStaggerTimer(void* user);
  static void OnAttemptEvent(int socket, uint32_t events, void* user);
  static void Win(VConnectRace* r, VConnectAttempt* a);
  static void Finish(VConnectRace* r, bool success);
  static void CloseAttempt(VConnectRace* r, VConnectAttempt* a);
  void CloseAll() {
    if (staggerTimerId) loop->CancelTimer(staggerTimerId);
    staggerTimerId = 0;
    for (int i = 0; i < count; i++) CloseAttempt(this, &attempts[i]);
  }
};

// RemoveWatch drops the watch from the loop whatever the backend answers:
// its result is of no use here nor in Win and Close.
void VConnectRace::CloseAttempt(VConnectRace* r, VConnectAttempt* a) {
  if (a->socket < 0) return;
  if (a->watched) (void)r->loop->RemoveWatch(a->socket);
  a->watched = false;
  SocketCloseHandle((SOCKET)a->socket);
  a->socket = -1;
  if (a->pending) {
    a->pending = false;
    r->pending--;
  }
}

void VConnectRace::Finish(VConnectRace* r, bool success) {
  if (r->done) return;
  r->success = success;
  r->done = true;
  r->CloseAll();
  if (!TaskWaitClaim(&r->waiter)) {
    // The time-out or a cancellation decided the race first.
    if (r->winner >= 0) SocketCloseHandle((SOCKET)r->winner);
    r->winner = -1;
    return;
  }
  r->waiter.result = success ? 1 : 0;
  // Resumes the task (which then leaves the race and its stack frame) or,
  // inside the task itself, only marks the wait finished.
  TaskWaitResume(&r->waiter);
}

void VConnectRace::Win(VConnectRace* r, VConnectAttempt* a) {
  if (a->watched) (void)r->loop->RemoveWatch(a->socket);
  a->watched = false;
  a->pending = false;
  r->pending--;
  r->winner = a->socket;
  a->socket = -1;
  Finish(r, true);
}

void VConnectRace::StartNext(VConnectRace* r) {
  if (r->done) return;
  if (r->staggerTimerId) r->loop->CancelTimer(r->staggerTimerId);
  r->staggerTimerId = 0;
  while (r->next < r->count) {
    VConnectAttempt* a = &r->attempts[r->next++];
    bool v6 = a->address.family == 6;
    SOCKET h = SocketCreate(v6, 1);
    if (h == kInvalidSocket) {
      a->failed = true;
      continue;
    }
    if (h > (SOCKET)kIntMax || !SocketSetNonBlocking(h, true)) {
      SocketCloseHandle(h);
      a->failed = true;
      continue;
    }
    if (!r->stream->BindLocalInterface(h, v6)) {
      SocketCloseHandle(h);
      a->failed = true;
      r->bindFailed = true;
      continue;
    }
    a->socket = (int)h;
    a->pending = true;
    r->pending++;
    if (SocketConnect(h, &a->address)) {
      Win(r, a);
      return;
    }
    int e = LastNetError();
    if (ConnectUnderWay(e) && r->loop->AddWatch(a->socket, IoEvent_Read | IoEvent_Write, &OnAttemptEvent, a)) {
      a->watched = true;
      if (r->next >= r->count) return;
      r->staggerTimerId = r->loop->AddTimer(kTcpRaceStaggerMs, &OnStaggerTimer, r);
      if (r->staggerTimerId) return;
      continue;  // no timer: the next attempt starts at once
    }
    if (!ConnectUnderWay(e)) r->stream->lastError = e;
    CloseAttempt(r, a);
    a->failed = true;
  }
  if (r->pending == 0) Finish(r, false);
}

void VConnectRace::OnStaggerTimer(void* user) {
  auto* r = static_cast<VConnectRace*>(user);
  r->staggerTimerId = 0;
#ifdef VELMO_TEST_HOOKS
  __atomic_add_fetch(&gStaggerFires, 1u, __ATOMIC_RELAXED);
#endif
  StartNext(r);
}

void VConnectRace::OnAttemptEvent(int socket, uint32_t events, void* user) {
  auto* a = static_cast<VConnectAttempt*>(user);
  VConnectRace* r = a->race;
  if (r->done || !a->pending || a->socket != socket) return;
  int err = SocketGetError((SOCKET)a->socket);
  if (err != 0) {
    r->stream->lastError = SoErrorToNetError(err);
  } else if (events & IoEvent_Write) {
    // Connected, even when Error or HangUp come with it.
    Win(r, a);
    return;
  } else if (!(events & (IoEvent_Error | IoEvent_HangUp))) {
    return;
  }
  CloseAttempt(r, a);
  a->failed = true;
  StartNext(r);  // a failed attempt starts the next one at once
}

// ---- set-up and tear-down ----

int SetThreadAddressFamily(int family) {
  VThreadBlock* tb = ThreadBlock();
  int previous = tb->preferredAddressFamily;
  tb->preferredAddressFamily = family;
  return previous;
}

void VTcpStream::Init(VEventLoop* l) {
  loop = l;
  socket = -1;
  connectPending = false;
  closed = false;
  lastError = 0;
  errorKind = 0;
  resolveMs = 0;
  new (&localInterface) VString();
  localPort = 0;
  onData = nullptr;
  onDataUser = nullptr;
  onClose = nullptr;
  onCloseUser = nullptr;
  onConnect = nullptr;
  onConnectUser = nullptr;
  sendBytes = nullptr;
  sendCapacity = sendPos = sendFill = 0;
  recvBytes = nullptr;
  recvCapacity = recvFill = recvPos = 0;
  readTarget = nullptr;
  readTargetLength = 0;
  writeWatched = false;
  keepOpenOnPeerClose = false;
  peerClosed = false;
  writeWaiter = nullptr;
  connectWaiter = nullptr;
  destroyedFlag = nullptr;
  preferredFamily = ThreadBlock()->preferredAddressFamily;
  watched = false;
  connectClosedMark = nullptr;
  writeClosedMark = nullptr;
  recvChunk = nullptr;
  socksFailure = nullptr;
}

void VTcpStream::Destroy() {
  if (destroyedFlag) *destroyedFlag = true;
  destroyedFlag = nullptr;
  free(recvBytes);
  recvBytes = nullptr;
  recvCapacity = recvFill = recvPos = 0;
  free(recvChunk);
  recvChunk = nullptr;
  localInterface.Release();
  // Last: Close may resume coroutines and call onClose, which may free the
  // stream's memory.
  Close();
}

void VTcpStream::Close() {
  if (closed) return;
  closed = true;
  connectPending = false;
  onConnect = nullptr;
  onConnectUser = nullptr;
  onData = nullptr;
  onDataUser = nullptr;
  readTarget = nullptr;
  readTargetLength = 0;
  if (socket >= 0) {
    if (watched && loop) (void)loop->RemoveWatch(socket);
    SocketCloseHandle((SOCKET)socket);
    socket = -1;
  }
  watched = false;
  writeWatched = false;
  free(sendBytes);
  sendBytes = nullptr;
  sendCapacity = sendPos = sendFill = 0;
  VTcpCloseCallback closeCb = onClose;
  void* closeUser = onCloseUser;
  onClose = nullptr;
  onCloseUser = nullptr;

  int result = lastError < 0 ? lastError : NetError_NotConnected;
  VTaskWaiter* waiters[2] = {connectWaiter, writeWaiter};
  bool* marks[2] = {connectClosedMark, writeClosedMark};
  connectWaiter = writeWaiter = nullptr;
  connectClosedMark = writeClosedMark = nullptr;
  for (int i = 0; i < 2; i++) {
    if (!waiters[i]) continue;
    if (marks[i]) *marks[i] = true;
    if (!TaskWaitClaim(waiters[i])) continue;
    waiters[i]->result = result;
    DestroyGuard guard(this);
    TaskWaitResume(waiters[i]);
    if (!guard.Leave()) return;
  }
  if (closeCb) closeCb(this, closeUser);
}

bool VTcpStream::SetNoDelay(bool on) { return socket >= 0 && SocketSetNoDelay((SOCKET)socket, on); }

// ---- connecting ----

bool VTcpStream::BindLocalInterface(SOCKET s, bool isIpv6) {
  if (localInterface.IsEmpty() && localPort == 0) return true;
  VNetAddress a;
  if (localInterface.IsEmpty()) {
    a.SetAny(isIpv6, localPort);
  } else {
    // Only a numeric address of the socket's own family; a name is never
    // resolved here.
    a = VNetAddress::Parse(localInterface.Data(), localPort);
    if (a.family != (isIpv6 ? 6 : 4)) return false;
  }
  return SocketBind(s, &a);
}

bool VTcpStream::WatchSocket(uint32_t events) {
  if (loop && loop->AddWatch(socket, events, &OnSocketEvent, this)) {
    watched = true;
    return true;
  }
  SocketCloseHandle((SOCKET)socket);
  socket = -1;
  connectPending = false;
  onConnect = nullptr;
  onConnectUser = nullptr;
  errorKind = TransferError_Connect;
  return false;
}

bool VTcpStream::BeginConnect(const VNetAddress* address, VTcpConnectCallback cb, void* user) {
  auto fail = [&](int kind) {
    errorKind = kind;
    onConnect = nullptr;
    onConnectUser = nullptr;
    if (cb) cb(this, false, user);  // may destroy the stream: nothing after
    return false;
  };
  if (!loop || socket >= 0 || closed) return fail(TransferError_Connect);
  errorKind = 0;
  onConnect = cb;
  onConnectUser = user;
  if (!address || (address->family != 4 && address->family != 6)) return fail(TransferError_Connect);
  if ((preferredFamily == 4 || preferredFamily == 6) && address->family != preferredFamily)
    return fail(TransferError_Connect);
  bool v6 = address->family == 6;
  SOCKET h = SocketCreate(v6, 1);
  if (h == kInvalidSocket) return fail(TransferError_Connect);
  if (h > (SOCKET)kIntMax || !SocketSetNonBlocking(h, true)) {
    SocketCloseHandle(h);
    return fail(TransferError_Connect);
  }
  if (!BindLocalInterface(h, v6)) {
    SocketCloseHandle(h);
    return fail(TransferError_Interface);
  }
  socket = (int)h;
  if (SocketConnect(h, address)) {
    connectPending = false;
    if (!WatchSocket(IoEvent_Read)) return fail(TransferError_Connect);
    onConnect = nullptr;
    onConnectUser = nullptr;
    if (cb) cb(this, true, user);
    return true;
  }
  int e = LastNetError();
  if (ConnectUnderWay(e)) {
    connectPending = true;
    if (!WatchSocket(IoEvent_Read | IoEvent_Write)) return fail(TransferError_Connect);
    return true;
  }
  lastError = e;
  SocketCloseHandle(h);
  socket = -1;
  return fail(TransferError_Connect);
}

bool VTcpStream::ConnectAddress(const VNetAddress* address, uint32_t timeoutMs) {
  VCoroutine* co = VCoroutine::Current();
  if (!co || CoroutineCancelled(co)) return false;
  errorKind = 0;
  VTaskWaiter w;
  if (TaskWaitBegin(&w, loop, timeoutMs, kWaitTimedOut) != 0) {
    errorKind = TransferError_Connect;
    return false;
  }
  bool closedMark = false;
  if (!BeginConnect(address, &ConnectDone, &w)) {
    onConnect = nullptr;
    onConnectUser = nullptr;
    AbandonWait(&w);
    if (errorKind == 0) errorKind = TransferError_Connect;
    return false;
  }
  if (!w.finished) {
    connectWaiter = &w;
    connectClosedMark = &closedMark;
  }
  int r = TaskWaitSuspend(&w);
  if (closedMark) return false;  // Close ran meanwhile; the stream may be gone
  connectWaiter = nullptr;
  connectClosedMark = nullptr;
  onConnect = nullptr;
  onConnectUser = nullptr;
  if (r == kWaitTimedOut) {
    errorKind = TransferError_TimedOut;
    Close();
    return false;
  }
  if (r == kWaitCancelled) {
    errorKind = TransferError_Connect;
    Close();
    return false;
  }
  if (r == 1) return true;
  errorKind = TransferError_Connect;
  return false;
}

bool VTcpStream::ConnectRace(const VNetAddress* addresses, int count, uint32_t timeoutMs) {
  VCoroutine* co = VCoroutine::Current();
  if (!co || !addresses || count <= 0 || !loop || CoroutineCancelled(co)) return false;
  errorKind = 0;
  VConnectRace r;
  memset(static_cast<void*>(&r), 0, sizeof r);
  r.task = co;
  r.loop = loop;
  r.stream = this;
  r.winner = -1;
  for (int i = 0; i < count && r.count < kTcpRaceMaxAttempts; i++) {
    int f = addresses[i].family;
    bool match = (preferredFamily == 4 || preferredFamily == 6) ? f == preferredFamily : f != 0;
    if (!match) continue;
    VConnectAttempt* a = &r.attempts[r.count++];
    a->race = &r;
    a->address = addresses[i];
    a->socket = -1;
  }
  if (r.count == 0) {
    errorKind = TransferError_Connect;
    return false;
  }
  if (r.count == 1) return ConnectAddress(&r.attempts[0].address, timeoutMs);
  if (TaskWaitBegin(&r.waiter, loop, timeoutMs, kWaitTimedOut) != 0) {
    errorKind = TransferError_Connect;
    return false;
  }
  VConnectRace::StartNext(&r);
  int result = TaskWaitSuspend(&r.waiter);
  r.done = true;
  r.CloseAll();
  if (result == kWaitTimedOut || result == kWaitCancelled) {
    if (r.winner >= 0) SocketCloseHandle((SOCKET)r.winner);
    errorKind = result == kWaitTimedOut ? TransferError_TimedOut : TransferError_Connect;
    return false;
  }
  if (r.success && r.winner >= 0) {
    connectPending = false;
    if (socket < 0 && !closed) {
      socket = r.winner;
      peerClosed = false;
      lastError = 0;
      SocketSetNonBlocking((SOCKET)socket, true);
      if (!loop->AddWatch(socket, IoEvent_Read, &OnSocketEvent, this)) {
        SocketCloseHandle((SOCKET)socket);
        socket = -1;
        errorKind = TransferError_Connect;
        return false;
      }
      watched = true;
      return true;
    }
    if (r.winner != socket) SocketCloseHandle((SOCKET)r.winner);
    errorKind = TransferError_Connect;
    return false;
  }
  errorKind = r.bindFailed ? TransferError_Interface : TransferError_Connect;
  return false;
}

bool VTcpStream::Connect(const char* host, uint16_t port, uint32_t timeoutMs) {
  VCoroutine* co = VCoroutine::Current();
  if (!host || !co || CoroutineCancelled(co)) return false;
  uint64_t start = OsMonotonicMs();
  uint64_t deadline = start + timeoutMs;
  uint32_t resolveTimeout = 0;
  if (timeoutMs) resolveTimeout = timeoutMs / 2 ? timeoutMs / 2 : 1;
  VNetAddress addrs[kResolverMaxResults];
  VResolver resolver(loop);
  // A host over 255 bytes resolves to nothing (never to its first 255).
  int n = resolver.Resolve(host, addrs, kResolverMaxResults, preferredFamily, resolveTimeout);
  resolveMs = (int)(OsMonotonicMs() - start);
  if (n <= 0) {
    errorKind = TransferError_Resolve;
    return false;
  }
  uint32_t connectTimeout = 0;
  if (timeoutMs) {
    uint64_t now = OsMonotonicMs();
    if (now >= deadline) {
      lastError = NetError_TimedOut;
      errorKind = TransferError_TimedOut;
      return false;
    }
    uint64_t left = deadline - now;
    connectTimeout = left > 0xffffffffu ? 0xffffffffu : (uint32_t)left;
  }
  for (int i = 0; i < n; i++) addrs[i].port = port;
  if (n == 1) return ConnectAddress(&addrs[0], connectTimeout);
  VNetAddress ordered[kResolverMaxResults];
  InterleaveAddressFamilies(addrs, n, ordered);
  return ConnectRace(ordered, n, connectTimeout);
}

int InterleaveAddressFamilies(const VNetAddress* in, int n, VNetAddress* out) {
  if (!in || !out || n <= 0) return n > 0 ? 0 : n;
  bool has4 = false, has6 = false;
  for (int i = 0; i < n; i++) {
    if (in[i].family == 6)
      has6 = true;
    else
      has4 = true;
  }
  if (!has4 || !has6) {
    for (int i = 0; i < n; i++) out[i] = in[i];
    return n;
  }
  // RFC 8305 section 4: alternate the families, the preferred one first.
  bool wantV6 = HasIpv6Route();
  int i6 = 0, i4 = 0, k = 0;
  while (k < n) {
    while (i6 < n && in[i6].family != 6) i6++;
    while (i4 < n && in[i4].family == 6) i4++;
    if (i6 >= n && i4 >= n) break;
    if ((wantV6 && i6 < n) || i4 >= n) {
      out[k++] = in[i6++];
    } else {
      out[k++] = in[i4++];
    }
    wantV6 = !wantV6;
  }
  return n;
}

bool RemainingMs(uint64_t deadline, bool hasDeadline, uint32_t* remaining) {
  if (!hasDeadline) {
    *remaining = 0;
    return true;
  }
  uint64_t now = OsMonotonicMs();
  if (now < deadline) {
    uint64_t left = deadline - now;
    *remaining = left > 0xffffffffu ? 0xffffffffu : (uint32_t)left;
    return true;
  }
  *remaining = 0;
  return false;
}

void VTcpStream::ResumeWaiter(void* waiter) { TaskWaitResumePosted(waiter); }

// ---- socket events ----

void VTcpStream::OnSocketEvent(int sock, uint32_t events, void* user) {
  auto* s = static_cast<VTcpStream*>(user);
  DestroyGuard guard(s);

  if (s->connectPending) {
    int soError = SocketGetError((SOCKET)sock);
    if (soError != 0) s->lastError = SoErrorToNetError(soError);
    s->connectPending = false;
    if (s->sendFill > s->sendPos) {
      s->writeWatched = true;
    } else {
      // Narrowing the interest: should the backend refuse, the wider one
      // stays and only wakes the loop more often.
      (void)s->loop->ModifyWatch(sock, IoEvent_Read);
      s->writeWatched = false;
    }
    VTcpConnectCallback cb = s->onConnect;
    void* cbUser = s->onConnectUser;
    if (cb) cb(s, soError == 0, cbUser);
    if (guard.gone) return (void)guard.Leave();
    if (s->closed || s->socket < 0) return (void)guard.Leave();
    if (soError != 0) {
      s->Close();
      guard.Leave();
      return;
    }
  }

  if ((events & (IoEvent_Error | IoEvent_HangUp)) && !(events & IoEvent_Read)) {
    if ((events & IoEvent_Write) && s->writeWatched) {
      (void)s->FlushSend();  // a failure closes the stream and keeps lastError
      guard.Leave();
      return;
    }
    int soError = SocketGetError((SOCKET)sock);
    if (soError != 0) {
      s->lastError = SoErrorToNetError(soError);
      s->Close();
    } else {
      s->peerClosed = true;
      if (s->keepOpenOnPeerClose && !(events & IoEvent_Error)) {
        if (s->writeWatched) {
          // Narrowing to Write (see above); RemoveWatch drops the watch from
          // the loop whatever the backend answers.
          (void)s->loop->ModifyWatch(sock, IoEvent_Write);
        } else {
          (void)s->loop->RemoveWatch(sock);
          s->watched = false;
        }
        if (s->onData) s->onData(s, nullptr, 0, s->onDataUser);
      } else {
        s->Close();
      }
    }
    guard.Leave();
    return;
  }

  if ((events & IoEvent_Write) && s->writeWatched) {
    if (!s->FlushSend()) return (void)guard.Leave();
  }
  if (!(events & IoEvent_Read) || s->socket < 0) return (void)guard.Leave();

  bool eof = false, fatal = false;
  char* target = s->readTarget;
  int targetLength = s->readTargetLength;
  int got = 0;
  if (target) {
    int r = SocketRecv((SOCKET)sock, target, (uint32_t)targetLength);
    if (r > 0) {
      got = r;
      s->readTarget = nullptr;
    } else if (r == 0) {
      eof = true;
      s->readTarget = nullptr;
    } else {
      int e = LastNetError();
      if (e != NetError_WouldBlock && e != NetError_Interrupted) {
        s->lastError = e;
        s->readTarget = nullptr;
        fatal = true;
      }
    }
  }
  // The socket is drained only while it may hold more: not after a direct
  // read that came back short. Bytes bound for the receive buffer are
  // received straight into it; the chunk is for an onData of the owner's.
  int fill = 0;
  bool intoBuffer = got > 0 || !s->onData;
  if (!eof && !fatal && (!target || got == targetLength)) {
    char* chunk = nullptr;
    if (intoBuffer) {
      if (s->ReserveReceived(kTcpReceiveChunk)) {
        chunk = s->recvBytes + s->recvFill;
      } else {
        fatal = true;
      }
    } else {
      if (!s->recvChunk) s->recvChunk = static_cast<char*>(malloc(kTcpReceiveChunk));
      chunk = s->recvChunk;
    }
    while (chunk && fill < kTcpReceiveChunk) {
      int asked = kTcpReceiveChunk - fill;
      int r = SocketRecv((SOCKET)sock, chunk + fill, (uint32_t)asked);
      if (r > 0) {
        fill += r;
        if (r < asked) break;
        continue;
      }
      if (r == 0) {
        eof = true;
        break;
      }
      int e = LastNetError();
      if (e == NetError_WouldBlock || e == NetError_Interrupted) break;
      s->lastError = e;
      fatal = true;
      break;
    }
  }

  if (intoBuffer) s->recvFill += fill;
  if (got > 0) {
    if (s->onData) {
      s->onData(s, target, (uint32_t)got, s->onDataUser);
      if (guard.gone) return (void)guard.Leave();
    }
  } else if (fill > 0) {
    if (s->onData) {
      s->onData(s, s->recvChunk, (uint32_t)fill, s->onDataUser);
      if (guard.gone) return (void)guard.Leave();
      if (s->lastError == NetError_OutOfMemory) fatal = true;
    }
  }
  if (s->closed) return (void)guard.Leave();
  if (fatal) {
    s->Close();
  } else if (eof) {
    s->peerClosed = true;
    if (s->keepOpenOnPeerClose) {
      if (s->writeWatched) {
        (void)s->loop->ModifyWatch(sock, IoEvent_Write);  // as in OnSocketEvent
      } else {
        (void)s->loop->RemoveWatch(sock);
        s->watched = false;
      }
      if (s->onData) s->onData(s, nullptr, 0, s->onDataUser);
    } else {
      s->Close();
    }
  }
  guard.Leave();
}

// ---- buffers ----

bool VTcpStream::ReserveReceived(int length) {
  int avail = recvFill - recvPos;
  if (recvPos > 0) {
    if (avail > 0) memmove(recvBytes, recvBytes + recvPos, (size_t)avail);
    recvFill = avail;
    recvPos = 0;
  }
  if ((int64_t)avail + length > kIntMax) {
    lastError = NetError_OutOfMemory;
    return false;
  }
  int need = avail + length;
  if (need > recvCapacity) {
    int64_t cap = recvCapacity ? recvCapacity : 4096;
    while (cap < need) cap = cap * 2 > (int64_t)1 << 30 ? need : cap * 2;
    char* grown = static_cast<char*>(realloc(recvBytes, (size_t)cap));
    if (!grown) {
      lastError = NetError_OutOfMemory;
      return false;
    }
    recvBytes = grown;
    recvCapacity = (int)cap;
  }
  return true;
}

bool VTcpStream::AppendReceived(const char* data, int length) {
  if (length <= 0) return true;
  if (!ReserveReceived(length)) return false;
  memcpy(recvBytes + recvFill, data, (size_t)length);
  recvFill += length;
  return true;
}

bool VTcpStream::QueueSend(const char* data, int length) {
  if (length <= 0) return true;
  int pending = sendFill - sendPos;
  if ((int64_t)pending + length > kIntMax) return false;
  if (sendCapacity - sendFill < length) {
    if (sendPos > 0) {
      if (pending > 0) memmove(sendBytes, sendBytes + sendPos, (size_t)pending);
      sendFill = pending;
      sendPos = 0;
    }
    int need = pending + length;
    if (need > sendCapacity) {
      int64_t cap = sendCapacity ? sendCapacity : 4096;
      while (cap < need) cap = cap * 2 > (int64_t)1 << 30 ? need : cap * 2;
      char* grown = static_cast<char*>(realloc(sendBytes, (size_t)cap));
      if (!grown) return false;
      sendBytes = grown;
      sendCapacity = (int)cap;
    }
  }
  memcpy(sendBytes + sendFill, data, (size_t)length);
  sendFill += length;
  if (!writeWatched) {
    uint32_t ev = peerClosed ? IoEvent_Write : (IoEvent_Read | IoEvent_Write);
    if (watched) {
      // Without Write interest the queued bytes would wait for nothing: the
      // send fails instead, as when the queue cannot grow.
      if (!loop->ModifyWatch(socket, ev)) {
        sendFill -= length;
        return false;
      }
    } else if (loop->AddWatch(socket, ev, &OnSocketEvent, this)) {
      watched = true;
    }
    writeWatched = true;
  }
  return true;
}

bool VTcpStream::FlushSend() {
  while (sendFill > sendPos) {
    int r = SocketSend((SOCKET)socket, sendBytes + sendPos, (uint32_t)(sendFill - sendPos));
    if (r > 0) {
      sendPos += r;
      continue;
    }
    int e = r < 0 ? LastNetError() : 0;
    if (e == NetError_WouldBlock) return true;  // the next Write event goes on
    if (e == NetError_Interrupted) continue;
    if (lastError == 0) lastError = r < 0 ? e : LastNetError();
    Close();
    return false;
  }
  sendPos = sendFill = 0;
  if (writeWatched) {
    // Dropping or narrowing the interest: see OnSocketEvent.
    if (peerClosed) {
      (void)loop->RemoveWatch(socket);
      watched = false;
    } else {
      (void)loop->ModifyWatch(socket, IoEvent_Read);
    }
    writeWatched = false;
  }
  VTaskWaiter* w = writeWaiter;
  if (w && TaskWaitClaim(w)) {
    writeWaiter = nullptr;
    writeClosedMark = nullptr;
    w->result = 0;
    DestroyGuard guard(this);
    TaskWaitResume(w);
    if (!guard.Leave()) return false;
  }
  return !closed;
}

// ---- reading and writing ----

int VTcpStream::Read(char* buffer, uint32_t length, uint32_t timeoutMs) {
  VCoroutine* co = VCoroutine::Current();
  if (!co || !buffer || length == 0 || length > (uint32_t)kIntMax) return NetError_InvalidArgument;
  if (CoroutineCancelled(co)) return NetError_Cancelled;
  int avail = recvFill - recvPos;
  if (avail > 0) {
    int n = avail < (int)length ? avail : (int)length;
    memcpy(buffer, recvBytes + recvPos, (size_t)n);
    recvPos += n;
    if (recvPos == recvFill) recvPos = recvFill = 0;
    return n;
  }
  if (peerClosed) return lastError < 0 ? lastError : 0;
  if (socket < 0 || closed) return lastError < 0 ? lastError : NetError_Other;
  if (!keepOpenOnPeerClose && !connectPending) {
    // The socket first: bytes already there need no pass of the loop. The
    // outcomes are those the event handler gives a waiting reader.
    int r = SocketRecv((SOCKET)socket, buffer, length);
    if (r > 0) return r;
    int e = r < 0 ? LastNetError() : 0;
    if (r == 0 || (e != NetError_WouldBlock && e != NetError_Interrupted)) {
      if (r == 0) {
        peerClosed = true;
      } else {
        lastError = e;
      }
      int result = lastError < 0 ? lastError : 0;
      Close();  // may destroy the stream: nothing after
      return result;
    }
  }

  ReadWait c;
  c.stream = this;
  c.buffer = buffer;
  c.length = (int)length;
  c.closedMark = false;
  int r = TaskWaitBegin(&c.waiter, loop, timeoutMs, kWaitTimedOut);
  if (r == kWaitCancelled) return r;
  if (r < 0) {
    lastError = NetError_OutOfMemory;
    return NetError_OutOfMemory;
  }
  VTcpDataCallback savedData = onData;
  void* savedDataUser = onDataUser;
  VTcpCloseCallback savedClose = onClose;
  void* savedCloseUser = onCloseUser;
  onData = &ReadOnData;
  onDataUser = &c;
  onClose = &ReadOnClose;
  onCloseUser = &c;
  readTarget = buffer;
  readTargetLength = (int)length;
  r = TaskWaitSuspend(&c.waiter);
  if (!c.closedMark) {
    onData = savedData;
    onDataUser = savedDataUser;
    onClose = savedClose;
    onCloseUser = savedCloseUser;
    readTarget = nullptr;
    readTargetLength = 0;
  }
  return r;
}

int VTcpStream::Write(const char* data, uint32_t length) {
  VCoroutine* co = VCoroutine::Current();
  if (!co || !data || length < 1 || length > (uint32_t)kIntMax) return NetError_InvalidArgument;
  if (CoroutineCancelled(co)) return NetError_Cancelled;
  if (socket < 0 || closed) return lastError < 0 ? lastError : NetError_NotConnected;
  VTaskWaiter w;
  int r = TaskWaitBegin(&w, loop, 0, 0);
  if (r == kWaitCancelled) return r;
  if (r < 0) return NetError_OutOfMemory;

  DestroyGuard guard(this);
  r = SendOrQueue(data, (int)length);
  if (!guard.Leave()) {
    AbandonWait(&w);
    return r < 0 ? NetError_NotConnected : r;
  }
  if (r < 0) {
    AbandonWait(&w);
    if (lastError < 0) return lastError;
    int e = LastNetError();
    return e < 0 ? e : NetError_Other;
  }
  if (sendFill <= sendPos) {
    AbandonWait(&w);
    return (int)length;
  }
  bool closedMark = false;
  writeWaiter = &w;
  writeClosedMark = &closedMark;
  r = TaskWaitSuspend(&w);
  if (closedMark) return r == kWaitCancelled ? r : w.result;  // the stream may be gone
  if (writeWaiter == &w) {
    writeWaiter = nullptr;
    writeClosedMark = nullptr;
  }
  if (r == kWaitCancelled) return r;
  if (closed) return lastError < 0 ? lastError : NetError_NotConnected;
  return (int)length;
}

int VTcpStream::SendOrQueue(const char* data, int length) {
  if (socket < 0 || closed || length < 0) return -1;
  if (length == 0) return 0;
  if (!data) return -1;
  if (!connectPending && sendFill > sendPos) {
    if (!FlushSend()) return -1;  // closed or destroyed meanwhile
  }
  if (connectPending || sendFill > sendPos) {
    if (!QueueSend(data, length)) {
      lastError = NetError_OutOfMemory;
      return NetError_OutOfMemory;
    }
    return length;
  }
  int sent = 0;
  while (sent < length) {
    int r = SocketSend((SOCKET)socket, data + sent, (uint32_t)(length - sent));
    if (r > 0) {
      sent += r;
      continue;
    }
    if (r < 0) {
      int e = LastNetError();
      if (e == NetError_Interrupted) continue;
      if (e == NetError_WouldBlock) {
        if (!QueueSend(data + sent, length - sent)) {
          lastError = NetError_OutOfMemory;
          return sent > 0 ? sent : NetError_OutOfMemory;
        }
        return length;
      }
    }
    break;
  }
  if (sent < length) {
    if (lastError == 0) lastError = LastNetError();
    Close();
    return -1;
  }
  return length;
}

#ifdef VELMO_TEST_HOOKS
uint32_t TcpRaceStaggerFiresForTest() { return __atomic_load_n(&gStaggerFires, __ATOMIC_RELAXED); }
#endif

}  // namespace velmo
