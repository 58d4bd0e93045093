#include "MockMacServer.h"

#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VDiffieHellman.h"
#include "VFile.h"
#include "VGlobals.h"
#include "VRemoteFramebuffer.h"
#include "VRfbAuth.h"
#include "VRfbEncodings.h"
#include "VRfbFileTransfer.h"
#include "VRfbMessages.h"
#include "VRuntime.h"
#include "VVariantMap.h"
#include "VZlib.h"


namespace tavrix {

using namespace velmo;

VELMO_GLOBAL(MockMacServer, gMockMacServer, kGlobalOrder_App);

namespace {

// How long a read or write may wait for the client. It only ends a client
// that went away without closing: a busy machine can leave a live client
// silent for several seconds (Stop ends the connection at once anyway).
constexpr int kIoTimeoutMs = 60000;
constexpr uint32_t kMaxCutText = 32u << 20;  // an 8 MiB file's POSIX script fits
constexpr uint32_t kMaxUpload = 67108864;
constexpr int kDhKeyLength = 64;
const char kRefusal[] = "macOS Screen Sharing: Invalid username or password";
const char kDesktopName[] = "macOS Sequoia \xC2\xB7 MacBook Pro (ARD)";
const char kFirstText[] = "UNAME -A";
const char kUploadedPrefix[] = "UPLOADED: ";

bool SendSecurityResult(VSocket& s, uint32_t result) {
  uint8_t b[4];
  StoreU32Be(b, result);
  return s.WriteAll(b, 4);
}

// The Diffie-Hellman group the server announces: generator 2 and a 512-bit
// modulus 0x7F FF .. FF FB.
void ArdModulus(uint8_t* p) {
  p[0] = 0x7F;
  memset(p + 1, 0xFF, kDhKeyLength - 2);
  p[kDhKeyLength - 1] = 0xFB;
}

bool CheckVncAuth(VSocket& s, const VString& password) {
  uint8_t challenge[16];
  if (!RandomFill(challenge, 16)) return false;
  for (uint8_t& c : challenge) c = uint8_t(0x21 + c % 94);  // printable, as macOS sends
  uint8_t answer[16];
  uint8_t expected[16];
  bool ok = s.WriteAll(challenge, 16) && s.ReadExact(answer, 16) &&
            RfbVncAuthResponse(challenge, password, expected) && CtMemEqual(answer, expected, 16);
  SecureZero(answer, sizeof answer);
  SecureZero(expected, sizeof expected);
  SecureZero(challenge, sizeof challenge);
  return ok;
}

// Type 30: false on a failed exchange or wrong credentials; *ioFailed tells
// the first apart (the connection just ends).
bool CheckArdAuth(VSocket& s, const VString& storedUser, const VString& storedPassword, bool* ioFailed) {
  *ioFailed = false;
  uint8_t prime[kDhKeyLength];
  ArdModulus(prime);
  uint8_t priv[kDhKeyLength];
  if (!RandomFill(priv, kDhKeyLength)) return false;
  priv[0] |= 0x80;
  const uint8_t gen = 2;
  VBytes x(priv, kDhKeyLength);
  VBytes pub = DhPublicValue(VBytes(prime, kDhKeyLength), VBytes(&gen, 1), x);
  x.Wipe();
  x.Clear();
  bool ok = false;
  uint8_t reply[128 + kDhKeyLength];
  if (pub.Size() == uint32_t(kDhKeyLength)) {
    uint8_t head[4 + 2 * kDhKeyLength] = {0, 2, 0, kDhKeyLength};
    memcpy(head + 4, prime, kDhKeyLength);
    memcpy(head + 4 + kDhKeyLength, pub.Data(), kDhKeyLength);
    if (!s.WriteAll(head, int(sizeof head)) || !s.ReadExact(reply, sizeof reply)) {
      *ioFailed = true;
    } else {
      VString user, pass;
      if (RfbArdServerDecrypt(prime, kDhKeyLength, priv, kDhKeyLength, reply, reply + 128, user, pass)) {
        bool userOk = storedUser.IsEmpty() || user.Compare(storedUser.Data()) == 0;
        bool passOk = storedPassword.IsEmpty() ||
                      (pass.Length() == storedPassword.Length() &&
                       CtMemEqual(pass.Data(), storedPassword.Data(), pass.Length()));
        ok = userOk && passOk;
      }
      pass.Wipe();
      user.Wipe();
    }
  }
  SecureZero(reply, sizeof reply);
  SecureZero(priv, sizeof priv);
  return ok;
}

struct Connection {
  VRfbPixelFormat format;
  bool wantZrle = false;
  bool wantCursor = false;
  bool cursorSent = false;
  // What the client holds: the last picture sent, whole. Until the first
  // update (and after a pixel format change) the next one goes out whole.
  VBytes screen;
  bool screenSent = false;
  // The scene as drawn for odd and even frames (the caret shows on even
  // ones), each redrawn only when the state it shows has changed since.
  VBytes scene[2];
  uint32_t sceneVersion[2] = {0, 0};
  uint32_t version = 1;  // moves on with every change the desktop shows
  VBytes patch;          // the changed rectangle's pixels, packed
  VZlibStream zrle;
  int cursorX = 0;
  int cursorY = 0;
  VString text;
  bool commandHeld = false;
  int mode = 0;
  uint32_t frame = 0;
  bool dirty = true;
  VString uploadName;
  VByteWriter* upload = nullptr;
  uint32_t uploadTotal = 0;
};

// The smallest rectangle holding every pixel where a and b differ (both
// w x h BGRA); false when they are the same.
bool ChangedBox(const uint8_t* a, const uint8_t* b, int w, int h, int* x0, int* y0, int* x1, int* y1) {
  const size_t row = size_t(w) * 4;
  int top = 0;
  while (top < h && memcmp(a + top * row, b + top * row, row) == 0) ++top;
  if (top == h) return false;
  int bottom = h - 1;
  while (bottom > top && memcmp(a + bottom * row, b + bottom * row, row) == 0) --bottom;
  auto same = [](const uint8_t* p, const uint8_t* q) {
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2] && p[3] == q[3];
  };
  int left = w, right = -1;
  for (int y = top; y <= bottom; ++y) {
    const uint8_t* pa = a + y * row;
    const uint8_t* pb = b + y * row;
    int l = 0;
    while (l < left && same(pa + size_t(l) * 4, pb + size_t(l) * 4)) ++l;
    if (l < left) left = l;
    int r = w - 1;
    while (r > right && same(pa + size_t(r) * 4, pb + size_t(r) * 4)) --r;
    if (r > right) right = r;
  }
  *x0 = left;
  *y0 = top;
  *x1 = right;
  *y1 = bottom;
  return true;
}

// Marks the state the desktop shows as changed: the next frame is drawn
// afresh and an idle client's update request is answered at once.
void Changed(Connection& c) {
  c.version++;
  c.dirty = true;
}

// One FramebufferUpdate. A full request, the first update and the first
// after a pixel format change carry the whole screen; an incremental one
// carries the rectangle around what changed since the last (at least one
// pixel, so every update has its screen rectangle).
bool SendFrame(VSocket& s, Connection& c, int w, int h, bool allowCursor, bool incremental) {
  const uint32_t frame = c.frame + 1;
  const int parity = int(frame % 2);
  uint8_t* scene = c.scene[parity].Data();
  if (c.sceneVersion[parity] != c.version) {
    MockMacServer::RenderDesktop(scene, w, h, c.cursorX, c.cursorY, c.text.Data(), c.mode, frame);
    c.sceneVersion[parity] = c.version;
  }
  int x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
  if (incremental && c.screenSent && !ChangedBox(c.screen.Data(), scene, w, h, &x0, &y0, &x1, &y1))
    x0 = y0 = x1 = y1 = 0;
  const int rw = x1 - x0 + 1, rh = y1 - y0 + 1;
  const size_t row = size_t(w) * 4, patchRow = size_t(rw) * 4;
  for (int y = y0; y <= y1; ++y)
    memcpy(c.patch.Data() + size_t(y - y0) * patchRow, scene + size_t(y) * row + size_t(x0) * 4, patchRow);
  VBytes rect = c.wantZrle ? RfbEncodeZrleRect(x0, y0, rw, rh, c.format, c.patch.Data(), c.zrle)
                           : RfbEncodeRawRect(x0, y0, rw, rh, c.format, c.patch.Data());
  if (rect.Size() == 0) return false;
  VBytes cursor;
  if (allowCursor && c.wantCursor && !c.cursorSent) {
    uint8_t picture[MockMacServer::kCursorSize * MockMacServer::kCursorSize * 4];
    MockMacServer::CursorImage(picture);
    cursor = RfbEncodeCursorRect(0, 0, MockMacServer::kCursorSize, MockMacServer::kCursorSize, c.format, picture);
    if (cursor.Size() == 0) return false;
  }
  uint8_t head[4] = {0, 0, 0, uint8_t(cursor.Size() ? 2 : 1)};
  if (!s.WriteAll(head, 4)) return false;
  if (cursor.Size()) {
    if (!s.WriteBytes(cursor)) return false;
    c.cursorSent = true;
  }
  if (!s.WriteBytes(rect)) return false;
  for (int y = y0; y <= y1; ++y)
    memcpy(c.screen.Data() + size_t(y) * row + size_t(x0) * 4, scene + size_t(y) * row + size_t(x0) * 4, patchRow);
  c.screenSent = true;
  c.frame++;
  c.dirty = false;
  return true;
}

void SetUploadedText(Connection& c, const VString& name) {
  c.text = kUploadedPrefix;
  c.text.Append(name);
  Changed(c);
}

void HandleKey(MockMacServer* server, Connection& c, bool down, uint32_t keysym) {
  {
    VMutexLocker hold(&server->lock);
    server->keyEventCount++;
  }
  if (keysym == 0xFFE7 || keysym == 0xFFE8) {
    c.commandHeld = down;
    return;
  }
  if (!down) return;
  if (c.commandHeld && keysym == 0x20) {
    c.mode = c.mode == 1 ? 0 : 1;
    Changed(c);
    return;
  }
  if (c.commandHeld && keysym == 0xFF09) {
    c.mode = 2;
    Changed(c);
    return;
  }
  if (keysym == 0xFF08) {
    if (c.text.Length() > 0) c.text = c.text.Left(c.text.Length() - 1);
  } else if (keysym == 0xFF0D) {
    c.text = "OK";
  } else if (keysym >= 32 && keysym <= 126) {
    if (c.text.Length() > 21) c.text.Clear();
    c.text.Append(char(keysym));
  }
  Changed(c);
}

// One FileTransfer message after its type byte; false ends the connection.
bool HandleFileTransfer(MockMacServer* server, VSocket& s, Connection& c) {
  uint8_t header[12];
  header[0] = 7;
  if (!s.ReadExact(header + 1, 11)) return false;
  uint8_t content = 0;
  uint16_t parameter = 0;
  uint32_t size = 0, length = 0;
  if (!RfbParseFileTransferHeader(header, &content, &parameter, &size, &length)) return false;
  VBytes data;
  if (length) {
    if (!data.Alloc(length) || !s.ReadExact(data.Data(), length)) return false;
  }
  if (content == RfbFileContent_Offer) {
    VString offer(reinterpret_cast<const char*>(data.Data()), int(data.Size()));
    int comma = offer.IndexOf(',');
    if (comma > 0) offer = offer.Left(comma);
    c.uploadName = PathFileName(offer);
    if (c.uploadName.IsEmpty()) c.uploadName = "upload.bin";
    delete c.upload;
    c.upload = new VByteWriter();
    c.uploadTotal = 0;
    if (!c.upload) return false;
    VBytes accept = RfbBuildFileTransfer(RfbFileContent_Accept, 0, size,
                                         reinterpret_cast<const uint8_t*>(c.uploadName.Data()),
                                         uint32_t(c.uploadName.Length()));
    return accept.Size() != 0 && s.WriteBytes(accept);
  }
  if (content == RfbFileContent_Packet) {
    VBytes plain;
    if (!RfbUnpackFileData(parameter, data.Data(), data.Size(), plain)) return false;
    if (plain.Size() > kMaxUpload - c.uploadTotal) return false;
    if (!c.upload) {
      c.upload = new VByteWriter();
      if (!c.upload) return false;
    }
    c.upload->PutBytes(plain);
    c.uploadTotal += plain.Size();
    return !c.upload->HasError();
  }
  if (content == RfbFileContent_End) {
    VString name = c.uploadName.IsEmpty() ? VString("upload.bin") : c.uploadName;
    VBytes bytes;
    if (c.upload) {
      bytes = c.upload->Take();
      delete c.upload;
      c.upload = nullptr;
    }
    c.uploadTotal = 0;
    server->SetLastFileTransfer(name, bytes);
    SetUploadedText(c, name);
    c.uploadName.Clear();
  }
  return true;
}

bool HandleCutText(VSocket& s, Connection& c) {
  uint8_t head[7];
  if (!s.ReadExact(head, 7)) return false;
  VByteReader r(head, sizeof(head));
  r.Skip(3);  // padding
  uint32_t length = r.U32Be();
  if (length > kMaxCutText) return false;
  if (length == 0) return true;
  VString text;
  char* buffer = text.SetLength(int(length));
  if (!buffer || !s.ReadExact(buffer, length)) return false;
  VString name;
  if (RfbParseUploadScript(text, &name, nullptr)) SetUploadedText(c, name);
  return true;
}

}  // namespace

MockMacServer::MockMacServer()
    : clientSocket(nullptr),
      port(0),
      threadId(0),
      stopFlag(false),
      runningFlag(false),
      width(kDefaultWidth),
      height(kDefaultHeight),
      keyEventCount(0),
      m_haveUpload(false) {}

MockMacServer::~MockMacServer() {
  Stop();
  password.Wipe();
  userName.Clear();
  m_lastUploadBytes.Clear();
}

bool MockMacServer::IsStopping() const { return __atomic_load_n(&stopFlag, __ATOMIC_SEQ_CST); }

bool MockMacServer::Start(const VString& user, const VString& pass, int w, int h) {
  Stop();
  userName = user;
  password.Wipe();
  password = VString(pass.Data(), pass.Length());  // a copy of our own, wiped on replacement
  width = w < 320 ? kDefaultWidth : w;
  height = h < 240 ? kDefaultHeight : h;
  {
    VMutexLocker hold(&lock);
    keyEventCount = 0;
    m_haveUpload = false;
    m_lastUploadName.Clear();
    m_lastUploadBytes.Clear();
  }
  if (width > VRemoteFramebuffer::kMaxSide) width = VRemoteFramebuffer::kMaxSide;
  if (height > VRemoteFramebuffer::kMaxSide) height = VRemoteFramebuffer::kMaxSide;

  uint16_t chosen = 0;
  if (listenSocket.Create(false) && listenSocket.SetReuseAddress(true) && listenSocket.Bind("127.0.0.1", 0) &&
      listenSocket.Listen(8)) {
    VVariantMap* map = listenSocket.GetLocalAddressMap();
    if (map) {
      chosen = map->GetU16(1);
      map->Release();
    }
  }
  if (chosen == 0) {
    listenSocket.Close();
    return false;
  }
  port = chosen;
  __atomic_store_n(&stopFlag, false, __ATOMIC_SEQ_CST);
  __atomic_store_n(&runningFlag, true, __ATOMIC_SEQ_CST);
  if (!VThread::Start(&MockMacServer::ThreadProc, this, &threadId)) {
    __atomic_store_n(&runningFlag, false, __ATOMIC_SEQ_CST);
    listenSocket.Close();
    port = 0;
    threadId = 0;
    return false;
  }
  return true;
}

void MockMacServer::Stop() {
  __atomic_store_n(&stopFlag, true, __ATOMIC_SEQ_CST);
  {
    VMutexLocker hold(&lock);
    if (clientSocket) clientSocket->ShutdownBoth();
  }
  if (threadId != 0) {
    if (port != 0 && listenSocket.IsOpen()) {
      VTcpSocket wake;
      (void)wake.Connect(VString("127.0.0.1"), port, 100, nullptr);  // the fallback is below
      wake.Close();
    }
    // The wake-up connection ends a blocking accept; should it not arrive,
    // shutting the listening socket down does.
    if (!VThread::Join(threadId, 3000)) {
      listenSocket.ShutdownBoth();
      (void)VThread::Join(threadId, kWaitInfinite);  // fails only without a record
    }
    threadId = 0;
  }
  listenSocket.Close();
  port = 0;
}

int MockMacServer::EventCount() {
  VMutexLocker hold(&lock);
  return keyEventCount;
}

bool MockMacServer::LastFileTransfer(VString* name, VBytes* content) {
  VMutexLocker hold(&lock);
  if (!m_haveUpload) return false;
  if (name) *name = m_lastUploadName;
  if (content) *content = m_lastUploadBytes;
  return true;
}

void MockMacServer::SetLastFileTransfer(const VString& name, const VBytes& content) {
  VMutexLocker hold(&lock);
  m_lastUploadName = name;
  m_lastUploadBytes = content;
  m_haveUpload = true;
}

int64_t MockMacServer::ThreadProc(void* argument) {
  MockMacServer* server = static_cast<MockMacServer*>(argument);
  while (!server->IsStopping()) {
    if (!server->listenSocket.IsOpen()) break;
    SOCKET handle = server->listenSocket.Accept(nullptr);
    if (handle == kInvalidSocket) {
      if (server->IsStopping()) break;
      VThread::Sleep(10);
      continue;
    }
    if (server->IsStopping()) {
      VSocket drop(handle);
      drop.Close();
      break;
    }
    ServeClient(server, handle);
  }
  __atomic_store_n(&server->runningFlag, false, __ATOMIC_SEQ_CST);
  return 0;
}

void MockMacServer::CursorImage(uint8_t* bgra) {
  memset(bgra, 0, kCursorSize * kCursorSize * 4);
  auto put = [bgra](int x, int y, uint8_t v) {
    uint8_t* p = bgra + (y * kCursorSize + x) * 4;
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  };
  const uint8_t dark = 16, white = 255;
  put(0, 0, dark);
  put(0, 1, dark);
  put(1, 1, dark);
  for (int y = 2; y <= 7; ++y) {
    put(0, y, dark);
    for (int i = 1; i <= y - 1; ++i) put(i, y, white);
    put(y, y, dark);
  }
  for (int y = 8; y <= 9; ++y) {
    put(0, y, dark);
    for (int i = 1; i <= 7; ++i) put(i, y, white);
  }
  for (int i = 0; i < 8; ++i) put(i, 10, dark);
}

void MockMacServer::ServeClient(MockMacServer* server, SOCKET handle) {
  VSocket s(handle);
  {
    VMutexLocker hold(&server->lock);
    server->clientSocket = &s;
  }
  Connection c;
  c.format.SetTrueColour32(24);
  const int w = server->width;
  const int h = server->height;
  bool proceed = !server->IsStopping();
  if (proceed) {
    s.SetNoDelay(true);
    s.SetTimeout(kIoTimeoutMs);
  }

  // Version and security.
  if (proceed) {
    uint8_t line[12];
    uint8_t offer[4] = {3, 30, 2, 1};
    uint8_t choice = 0;
    proceed = s.WriteAll("RFB 003.889\n", 12) && s.ReadExact(line, 12) && s.WriteAll(offer, 4) &&
              s.ReadExact(&choice, 1);
    if (proceed) {
      bool ok = false;
      bool ioFailed = false;
      if (choice == 1) {
        ok = true;
        proceed = SendSecurityResult(s, 0);
      } else {
        if (choice == 2)
          ok = CheckVncAuth(s, server->password);
        else if (choice == 30)
          ok = CheckArdAuth(s, server->userName, server->password, &ioFailed);
        proceed = !ioFailed && SendSecurityResult(s, ok ? 0 : 1);
      }
      if (proceed && !ok) {
        uint8_t len[4];
        StoreU32Be(len, uint32_t(sizeof kRefusal - 1));
        if (s.WriteAll(len, 4)) (void)s.WriteAll(kRefusal, int(sizeof kRefusal - 1));  // the connection ends either way
        proceed = false;
      }
    }
  }

  // Initialisation.
  if (proceed) {
    uint8_t clientInit = 0;
    VRfbServerInit init;
    init.framebufferWidth = uint16_t(w);
    init.framebufferHeight = uint16_t(h);
    init.format.SetTrueColour32(24);
    init.desktopName = kDesktopName;
    VBytes message = RfbBuildServerInit(init);
    proceed = s.ReadExact(&clientInit, 1) && message.Size() != 0 && s.WriteBytes(message);
  }
  if (proceed) {
    const uint32_t bytes = uint32_t(w) * uint32_t(h) * 4;
    proceed = c.screen.Alloc(bytes) && c.scene[0].Alloc(bytes) && c.scene[1].Alloc(bytes) && c.patch.Alloc(bytes);
    c.cursorX = w / 2;
    c.cursorY = h / 2;
    c.text = kFirstText;
  }

  // Client messages.
  while (proceed && !server->IsStopping()) {
    uint8_t type = 0;
    if (!s.ReadExact(&type, 1)) break;
    switch (type) {
      case 0: {
        uint8_t b[19];
        proceed = s.ReadExact(b, 19);
        VRfbPixelFormat f;
        VByteReader r(b, sizeof(b));
        r.Skip(3);  // padding
        const uint8_t* wire = r.Ptr(16);
        if (proceed && wire && f.ParseWire(wire) && f.BytesPerPixel() > 0) {
          c.format = f;
          c.screenSent = false;  // the next update is whole, in the new format
          c.dirty = true;
        }
        break;
      }
      case 2: {
        uint8_t b[3];
        proceed = s.ReadExact(b, 3);
        VByteReader r(b, sizeof(b));
        r.Skip(1);  // padding
        int count = proceed ? r.U16Be() : 0;
        for (int i = 0; proceed && i < count; ++i) {
          uint8_t e[4];
          proceed = s.ReadExact(e, 4);
          int32_t encoding = int32_t(VByteReader(e, sizeof(e)).U32Be());
          if (encoding == RfbEncoding_Zrle) c.wantZrle = true;
          if (encoding == RfbEncoding_RichCursor) c.wantCursor = true;
        }
        break;
      }
      case 3: {
        uint8_t b[9];
        proceed = s.ReadExact(b, 9);
        if (!proceed) break;
        bool incremental = VByteReader(b, sizeof(b)).U8() != 0;
        if (incremental && !c.dirty) {
          VThread::Sleep(16);
          proceed = SendFrame(s, c, w, h, false, true);
        } else {
          proceed = SendFrame(s, c, w, h, true, incremental);
        }
        break;
      }
      case 4: {
        uint8_t b[7];
        proceed = s.ReadExact(b, 7);
        VByteReader r(b, sizeof(b));
        const bool down = r.U8() != 0;
        r.Skip(2);  // padding
        const uint32_t keysym = r.U32Be();
        if (proceed) HandleKey(server, c, down, keysym);
        break;
      }
      case 5: {
        uint8_t b[5];
        proceed = s.ReadExact(b, 5);
        if (proceed) {
          VByteReader r(b, sizeof(b));
          r.Skip(1);  // button mask
          c.cursorX = r.U16Be();
          c.cursorY = r.U16Be();
          Changed(c);
        }
        break;
      }
      case 6:
        proceed = HandleCutText(s, c);
        break;
      case 7:
        proceed = HandleFileTransfer(server, s, c);
        break;
      default:
        proceed = false;
        break;
    }
  }

  delete c.upload;
  c.upload = nullptr;
  {
    VMutexLocker hold(&server->lock);
    server->clientSocket = nullptr;
  }
  s.Close();
}

}  // namespace tavrix
