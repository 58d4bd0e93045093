// The session controller: request and status, connect and disconnect, the
// framebuffer and cursor copies for the UI, and the input senders.
#include "VNCSession.h"

#include "VLanguage.h"
#include "VNCKeyMap.h"
#include "VOsLayer.h"
#include "VRfbMessages.h"
#include "VRuntime.h"

namespace tavrix {

using velmo::VMutexLocker;
using velmo::Tr;

namespace {
// A send that makes no progress for this long fails, as the socket's own
// time-out would have it.
constexpr uint32_t kSendStallMs = 30000;
}  // namespace

// ---- VNCConnectRequest ----

namespace {

// A private copy: a shared block would survive the wipe of one holder.
VString DeepCopy(const VString& s) {
  if (s.IsEmpty()) return VString();
  return VString(s.Data(), s.Length());
}

// out becomes a private block of exactly size bytes.
bool PrepareCopy(VBytes& out, uint32_t size) {
  if (out.Size() == size && out.Unshare()) return true;
  VBytes fresh;
  if (!fresh.Alloc(size)) return false;
  out = static_cast<VBytes&&>(fresh);
  return true;
}

}  // namespace

VNCConnectRequest::VNCConnectRequest(const VNCConnectRequest& other)
    : host(other.host),
      port(other.port),
      sshPort(other.sshPort),
      username(other.username),
      password(DeepCopy(other.password)),
      authMode(other.authMode),
      colorDepth(other.colorDepth),
      shared(other.shared),
      viewOnly(other.viewOnly),
      allowUnencryptedRdp(other.allowUnencryptedRdp) {}

VNCConnectRequest& VNCConnectRequest::operator=(const VNCConnectRequest& other) {
  if (this == &other) return *this;
  WipePassword();
  host = other.host;
  port = other.port;
  sshPort = other.sshPort;
  username = other.username;
  authMode = other.authMode;
  colorDepth = other.colorDepth;
  shared = other.shared;
  viewOnly = other.viewOnly;
  allowUnencryptedRdp = other.allowUnencryptedRdp;
  password = DeepCopy(other.password);
  return *this;
}

VNCConnectRequest::~VNCConnectRequest() { WipePassword(); }

void VNCConnectRequest::WipePassword() {
  password.Wipe();
  password.Clear();
}

// ---- VNCSession ----

VNCSession::VNCSession() { pixelFormat.SetTrueColour32(24); }

VNCSession::~VNCSession() {
  Disconnect();
  // The upload thread reads this object until it ends; its waits end at
  // once when aborted.
  __atomic_store_n(&uploadAbort, uint8_t(1), __ATOMIC_RELEASE);
  if (uploadThreadId != 0) (void)velmo::VThread::Join(uploadThreadId, velmo::kWaitInfinite);
  request.WipePassword();
}

namespace {
typedef void (*ChangeNotifier)();
constinit ChangeNotifier g_changeNotifier = nullptr;
}  // namespace

void VNCSession::SetChangeNotifier(void (*notify)()) { __atomic_store_n(&g_changeNotifier, notify, __ATOMIC_RELEASE); }

void VNCSession::NotifyChange() {
  const ChangeNotifier notify = __atomic_load_n(&g_changeNotifier, __ATOMIC_ACQUIRE);
  if (notify) notify();
}

bool VNCSession::IsCancelled() const { return __atomic_load_n(&cancelRequested, __ATOMIC_ACQUIRE) != 0; }

void VNCSession::Fail(const char* message) { FailText(VString(Tr(message))); }

void VNCSession::FailText(const VString& text) {
  {
    VMutexLocker lock(&stateLock);
    status.state = Session_Failed;
    status.statusText = text;
    status.statusLine.Clear();
  }
  NotifyChange();
}

void VNCSession::AddReceived(int64_t n) {
  VMutexLocker lock(&stateLock);
  status.bytesReceived += n;
}

void VNCSession::AddSent(int64_t n) {
  VMutexLocker lock(&stateLock);
  status.bytesSent += n;
}

bool VNCSession::Connect(const VNCConnectRequest& req) {
  Disconnect();
  if (req.host.IsEmpty() || req.port < 1 || req.port > 65535) {
    Fail("无效的主机地址或端口");
    return false;
  }
  {
    VMutexLocker lock(&stateLock);
    request = req;
    status.Reset();
    connectSerial += 1;
    status.state = Session_Connecting;
    VString text(Tr("正在连接 "));
    text.Append(req.host);
    text.Append("...");
    status.statusText = text;
    receivedTextPending = false;
    receivedText.Clear();
    // An upload stopped by the Disconnect above stays stopped until its
    // thread has ended.
    if (!__atomic_load_n(&uploadRunning, __ATOMIC_ACQUIRE)) {
      __atomic_store_n(&uploadStop, uint8_t(0), __ATOMIC_RELEASE);
      __atomic_store_n(&uploadAbort, uint8_t(0), __ATOMIC_RELEASE);
    }
  }
  __atomic_store_n(&cancelRequested, uint8_t(0), __ATOMIC_RELEASE);
  rateWindowStartMs = int64_t(velmo::VTime::TickMs());
  updatesInWindow = 0;
  uint32_t id = 0;
  if (!velmo::VThread::Start(&VNCSession::WorkerThreadProc, this, &id)) {
    {
      VMutexLocker lock(&stateLock);
      request.WipePassword();
    }
    Fail("无法创建 VNC 工作线程");
    return false;
  }
  workerThreadId = id;
  return true;
}

void VNCSession::Disconnect() {
  __atomic_store_n(&cancelRequested, uint8_t(1), __ATOMIC_RELEASE);
  {
    // The upload stops on its own thread, which is not waited for: its
    // network waits end at once, and what it wrote is removed behind the
    // requests still in flight, however slow the link. It publishes nothing
    // once the flag is set (status writes look at it under this lock) but
    // where a final rename already under way left the bytes. An upload
    // waiting for the user's host-key answer takes this as "no".
    VMutexLocker lock(&stateLock);
    __atomic_store_n(&uploadStop, uint8_t(1), __ATOMIC_RELEASE);
    hostKeyWake.SignalAll();
  }
  // While connecting, the worker's RFB connect watches the cancel flag
  // itself; later a shutdown wakes a worker blocked in a read. The RDP
  // client is shut down in every state: its whole connection sequence runs
  // while connecting, with reads a stalled server would hold for seconds.
  // The RDP client's Abort is made for a call from another thread while the
  // worker is inside a read, which it may be holding socketLock for.
  rdpClient.Abort();
  {
    // Not under socketLock: a large message (an upload's clipboard script
    // or file packet) holds it until every byte is sent, on a slow link for
    // minutes; the shutdown ends that send. socketCloseLock keeps the
    // handle from being closed meanwhile.
    const bool connecting = GetState() == Session_Connecting;
    VMutexLocker lock(&socketCloseLock);
    if (!connecting && socket.IsOpen()) socket.ShutdownBoth();
  }
  {
    VMutexLocker lock(&socketLock);
    rdpClient.Abort();
  }
  if (workerThreadId != 0) {
    // An endless join fails only for an id without a record: nothing to wait for.
    (void)velmo::VThread::Join(workerThreadId, velmo::kWaitInfinite);
    workerThreadId = 0;
  }
  // An upload thread that has ended is reaped; one still running is joined
  // by the next StartUpload or at exit.
  if (uploadThreadId != 0 && !__atomic_load_n(&uploadRunning, __ATOMIC_ACQUIRE) &&
      velmo::VThread::Join(uploadThreadId, 0))
    uploadThreadId = 0;
  {
    VMutexLocker lock(&socketLock);
    {
      VMutexLocker closing(&socketCloseLock);
      if (socket.IsOpen()) socket.Close();
    }
    rdpClient.Close();
  }
  VMutexLocker lock(&stateLock);
  request.WipePassword();
  status.uploadActive = false;
  status.statusLine.Clear();
  if (status.state != Session_Failed) {
    status.state = Session_Idle;
    status.statusText = Tr("已断开连接");
  }
}

SessionState VNCSession::GetState() {
  VMutexLocker lock(&stateLock);
  return status.state;
}

void VNCSession::GetStatus(VNCSessionStatus& out) {
  VMutexLocker lock(&stateLock);
  out = status;
}

bool VNCSession::IsRdp() {
  VMutexLocker lock(&stateLock);
  return request.authMode == AuthMode_Rdp || (request.authMode == AuthMode_Auto && request.port == 3389);
}

bool VNCSession::IsViewOnly() {
  VMutexLocker lock(&stateLock);
  return request.viewOnly != 0;
}

void VNCSession::SetViewOnly(bool on) {
  VMutexLocker lock(&stateLock);
  request.viewOnly = on ? 1 : 0;
}

bool VNCSession::TakeReceivedText(VString& out) {
  VMutexLocker lock(&stateLock);
  if (!receivedTextPending) return false;
  out = receivedText;
  receivedTextPending = false;
  return true;
}

namespace {

// The frame version readers compare: the first connection's versions are its
// frame counts; each later one is moved into another 2^24 range.
int32_t FrameVersion(int32_t frameCount, uint32_t connectSerial) {
  uint32_t range = connectSerial > 1 ? (connectSerial - 1) << 24 : 0;
  return int32_t(uint32_t(frameCount) + range);
}

}  // namespace

bool VNCSession::CopyFramebufferIfChanged(VBytes& out, int32_t& width, int32_t& height,
                                          int32_t* lastVersion) {
  return CopyFramebufferDamage(out, width, height, lastVersion, nullptr);
}

bool VNCSession::CopyFramebufferDamage(VBytes& out, int32_t& width, int32_t& height, int32_t* lastVersion,
                                       VNCDamage* damage) {
  int32_t version;
  {
    VMutexLocker lock(&stateLock);
    version = FrameVersion(status.frameCount, connectSerial);
  }
  if (lastVersion && *lastVersion == version) return false;
  VMutexLocker lock(&framebufferLock);
  const velmo::VRemoteFramebuffer& fb = framebuffer;
  uint32_t size = fb.pixels.Size();
  if (fb.width <= 0 || fb.height <= 0 || size == 0) return false;
  // Only the changes since *lastVersion when every version after it left
  // its entry and the caller's copy still has this frame's size.
  VNCDamage changed;
  bool partial = damage && lastVersion && out.Size() == size && size_t(fb.width) * fb.height * 4 == size;
  const uint32_t gap = uint32_t(version) - uint32_t(*(lastVersion ? lastVersion : &version));
  if (partial && (gap == 0 || gap > uint32_t(kDamageHistory))) partial = false;
  for (uint32_t step = 1; partial && step <= gap; ++step) {
    const int32_t wanted = int32_t(uint32_t(*lastVersion) + step);
    bool found = false;
    for (const DamageEntry& e : damageHistory) {
      if (!e.used || e.version != wanted) continue;
      changed.Merge(e.damage, fb.width, fb.height);
      found = true;
      break;
    }
    if (!found || changed.full) partial = false;
  }
  if (partial && out.Unshare()) {
    const size_t stride = size_t(fb.width) * 4;
    for (int i = 0; i < changed.count; ++i) {
      const DamageRect& r = changed.rects[i];
      const size_t offset = size_t(r.y) * stride + size_t(r.x) * 4;
      const uint8_t* src = fb.pixels.Data() + offset;
      uint8_t* dst = out.Data() + offset;
      for (int row = 0; row < r.height; ++row, src += stride, dst += stride)
        velmo::memcpy(dst, src, size_t(r.width) * 4);
    }
    *damage = changed;
  } else {
    if (!PrepareCopy(out, size)) return false;
    velmo::memcpy(out.Data(), fb.pixels.Data(), size);
    if (damage) damage->MarkFull();
  }
  width = fb.width;
  height = fb.height;
  if (lastVersion) *lastVersion = version;
  return true;
}

void VNCSession::PublishUpdate(int handled, int32_t lastEncoding, int32_t rate) {
  int32_t next;
  {
    VMutexLocker lock(&stateLock);
    next = FrameVersion(status.frameCount + 1, connectSerial);
  }
  {
    VMutexLocker lock(&framebufferLock);
    DamageEntry& e = damageHistory[damageNext];
    e.version = next;
    e.used = true;
    e.damage = m_updateDamage;
    damageNext = (damageNext + 1) % kDamageHistory;
  }
  {
    VMutexLocker lock(&stateLock);
    status.frameCount += 1;
    status.rectCount += handled;
    status.lastEncoding = lastEncoding;
    if (rate >= 0) status.updatesPerSecond = rate;
  }
  NotifyChange();
}

bool VNCSession::CopyCursorIfChanged(VBytes& out, int32_t& width, int32_t& height, int32_t& hotX,
                                     int32_t& hotY, int32_t* lastVersion) {
  int32_t version;
  {
    VMutexLocker lock(&stateLock);
    version = status.cursorVersion;
  }
  if (lastVersion && *lastVersion == version) return false;
  VMutexLocker lock(&framebufferLock);
  const velmo::VRemoteFramebuffer& fb = framebuffer;
  uint32_t size = fb.cursorPixels.Size();
  if (!fb.cursorValid || fb.cursorWidth <= 0 || fb.cursorHeight <= 0 || size == 0) return false;
  if (!PrepareCopy(out, size)) return false;
  velmo::memcpy(out.Data(), fb.cursorPixels.Data(), size);
  width = fb.cursorWidth;
  height = fb.cursorHeight;
  hotX = fb.cursorHotX;
  hotY = fb.cursorHotY;
  if (lastVersion) *lastVersion = version;
  return true;
}

bool VNCSession::RequestFullUpdate() {
  if (IsCancelled()) return false;
  int32_t w, h;
  bool rdp;
  {
    VMutexLocker lock(&stateLock);
    if (status.state != Session_Connected) return false;
    w = status.framebufferWidth;
    h = status.framebufferHeight;
    rdp = status.isRdp;
  }
  if (w <= 0 || h <= 0) return false;
  if (rdp) {
    VMutexLocker lock(&socketLock);
    if (IsCancelled() || !rdpClient.IsConnected()) return false;
    return rdpClient.SendRefreshRect(uint16_t(w), uint16_t(h));
  }
  return SendMessage(velmo::RfbBuildFramebufferUpdateRequest(false, 0, 0, w, h));
}

namespace {

struct InputGate {
  bool ok;
  bool rdp;
  int32_t width;
  int32_t height;
};

}  // namespace

// Input is dropped while view-only or not connected.
static InputGate CheckInput(VNCSession* s) {
  VMutexLocker lock(&s->stateLock);
  InputGate g;
  g.ok = s->request.viewOnly == 0 && s->status.state == Session_Connected;
  g.rdp = s->status.isRdp;
  g.width = s->status.framebufferWidth;
  g.height = s->status.framebufferHeight;
  return g;
}

bool VNCSession::SendKey(bool down, uint32_t keysym) {
  InputGate g = CheckInput(this);
  if (!g.ok || IsCancelled() || keysym == 0) return false;
  if (g.rdp) {
    VMutexLocker lock(&socketLock);
    if (IsCancelled() || !rdpClient.IsConnected()) return false;
    return rdpClient.SendKeysym(keysym, down);
  }
  return SendMessage(velmo::RfbBuildKeyEvent(down, keysym));
}

bool VNCSession::SendPointer(int mask, int x, int y) {
  InputGate g = CheckInput(this);
  if (!g.ok || IsCancelled() || g.width <= 0 || g.height <= 0) return false;
  if (x < 0) x = 0;
  if (x > g.width - 1) x = g.width - 1;
  if (y < 0) y = 0;
  if (y > g.height - 1) y = g.height - 1;
  if (g.rdp) {
    VMutexLocker lock(&socketLock);
    if (IsCancelled() || !rdpClient.IsConnected()) return false;
    bool ok = rdpClient.SendPointer(uint16_t(x), uint16_t(y), mask, rdpButtonMask);
    rdpButtonMask = uint8_t(mask & 7);
    return ok;
  }
  return SendMessage(velmo::RfbBuildPointerEvent(mask, x, y));
}

bool VNCSession::SendWheel(int x, int y, int dy, int dx, int held) {
  InputGate g = CheckInput(this);
  if (!g.ok) return false;
  int bit;
  if (dy >= 1)
    bit = 8;
  else if (dy < 0)
    bit = 16;
  else if (dx > 0)
    bit = 64;
  else if (dx < 0)
    bit = 32;
  else
    return false;
  if (g.rdp) return SendPointer(held | bit, x, y);
  return SendPointer(held | bit, x, y) && SendPointer(held, x, y);
}

bool VNCSession::SendClipboard(const VString& text) {
  InputGate g = CheckInput(this);
  if (!g.ok) return false;
  if (g.rdp) return true;
  return SendMessage(ClipboardMessage(text));
}

VBytes VNCSession::ClipboardMessage(const VString& text) {
  if (text.IndexOf('\r') < 0) return velmo::RfbBuildClientCutText(text);
  // Each CR LF pair and each lone CR becomes one LF.
  int n = text.Length();
  VString folded(text.Data(), n);
  if (folded.Length() != n) return velmo::RfbBuildClientCutText(text);
  char* d = folded.Data();
  const char* s = text.Data();
  int o = 0;
  for (int i = 0; i < n; ++i) {
    if (s[i] == '\r') {
      d[o++] = '\n';
      if (i + 1 < n && s[i + 1] == '\n') ++i;
    } else {
      d[o++] = s[i];
    }
  }
  VString out(d, o);
  return velmo::RfbBuildClientCutText(out);
}

// Over RDP each KeyEvent of the sequence is replayed as a key of its own.
static bool SendKeySequence(VNCSession* s, const VBytes& seq, bool rdp) {
  if (!rdp) return s->SendRaw(seq.Data(), int(seq.Size()));
  const uint8_t* p = seq.Data();
  bool sent = true;
  for (uint32_t i = 0; i + 8 <= seq.Size(); i += 8) {
    if (p[i] != 4) continue;
    uint32_t keysym = uint32_t(p[i + 4]) << 24 | uint32_t(p[i + 5]) << 16 |
                      uint32_t(p[i + 6]) << 8 | p[i + 7];
    // Every key still goes out (a press without its release would stick);
    // the result says whether all of them did.
    sent &= s->SendKey(p[i + 1] != 0, keysym);
  }
  return sent;
}

bool VNCSession::SendShortcut(int n) {
  InputGate g = CheckInput(this);
  if (!g.ok) return false;
  return SendKeySequence(this, ShortcutKeySequence(n), g.rdp);
}

bool VNCSession::TypeText(const VString& text) {
  InputGate g = CheckInput(this);
  if (!g.ok) return false;
  VBytes seq = TextToKeyEvents(text);
  if (seq.Size() == 0) return false;
  return SendKeySequence(this, seq, g.rdp);
}

void VNCSession::SetStatusLine(const VString& text) {
  VMutexLocker lock(&stateLock);
  status.statusLine = text;
}

void VNCSession::SetState(SessionState state, const VString& text) {
  {
    VMutexLocker lock(&stateLock);
    status.state = state;
    status.statusText = text;
    status.statusLine.Clear();
  }
  NotifyChange();
}

bool VNCSession::SendMessage(const VBytes& message) {
  return SendRaw(message.Data(), int(message.Size()));
}

bool VNCSession::SendRaw(const void* data, int length) {
  if (!data || length <= 0) return false;
#ifdef VELMO_TEST_HOOKS
  if (InputInMemory()) {
    AddSent(length);
    return true;
  }
#endif
  VMutexLocker lock(&socketLock);
  // A large message on a slow link holds socketLock for long: the write
  // gives up at once when Disconnect sets the cancel flag (the socket's
  // shutdown does not end a send in progress everywhere).
  if (!socket.IsOpen() || !socket.WriteAll(data, length, &cancelRequested, kSendStallMs)) return false;
  AddSent(length);
  return true;
}

bool VNCSession::SendUploadBytes(uint32_t connection, const void* data, int length) {
  if (!data || length <= 0) return false;
#ifdef VELMO_TEST_HOOKS
  if (m_uploadSendHook) m_uploadSendHook(m_uploadSendHookUser);
#endif
  // Checked under socketLock: a Disconnect closes the socket under it, and
  // a new connection's number is given only after that, so while the lock
  // is held the number cannot move on to a socket it did not start on.
  VMutexLocker lock(&socketLock);
  {
    VMutexLocker state(&stateLock);
    if (connectSerial != connection || status.state != Session_Connected || UploadStopRequested()) return false;
  }
#ifdef VELMO_TEST_HOOKS
  if (InputInMemory()) {
    AddSent(length);
    return true;
  }
#endif
  if (!socket.IsOpen() || !socket.WriteAll(data, length, &cancelRequested, kSendStallMs)) return false;
  AddSent(length);
  return true;
}

void VNCSession::CloseSocket() {
  VMutexLocker lock(&socketLock);
  VMutexLocker closing(&socketCloseLock);
  if (socket.IsOpen()) socket.Close();
}

int64_t VNCSession::WorkerThreadProc(void* session) {
  static_cast<VNCSession*>(session)->RunWorker();
  return 0;
}

#ifdef VELMO_TEST_HOOKS
void VNCSession::SetEncodingsForTest(const int32_t* encodings, int count) {
  if (!encodings || count < 0) count = 0;
  if (count > 16) count = 16;
  for (int i = 0; i < count; ++i) m_testEncodings[i] = encodings[i];
  m_testEncodingCount = count;
}

void VNCSession::SetZrleCaptureForTest(VBytes* sink) {
  if (m_zrleCapture) m_zrleCapture->Truncate(m_zrleCaptureUsed);
  m_zrleCapture = sink;
  m_zrleCaptureUsed = sink ? sink->Size() : 0;
}
#endif

}  // namespace tavrix
