// MockMacServer: a small RFB server on 127.0.0.1 that behaves like a macOS
// Screen Sharing host, the partner of the self-test. It announces 3.889,
// offers Apple Remote Desktop (30), VNC Authentication (2) and None (1),
// checks the credentials, streams an animated fake desktop as ZRLE or Raw
// with a RichCursor (an incremental update carries the rectangle that
// changed, the scene is drawn again only when what it shows changed),
// counts key events, and accepts files through the clipboard upload script
// and the FileTransfer extension.
//
// One connection is served at a time on the accept thread. The lock guards
// the key event count, the served connection and the last received upload;
// everything else is written only by Start and Stop on the owning thread.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VNet.h"
#include "VSocket.h"
#include "VString.h"
#include "VGlobals.h"
#include "VThread.h"

namespace tavrix {

// 5 x 7 pixel text, each set bit a scale x scale block of the colour; glyph
// cell i starts at x + 6 x scale x i. Clipped; nothing for a null text or a
// scale below 1. Lower case draws as upper case; unknown characters are blank.
void MockScreenText(uint8_t* image, int w, int h, int x, int y, const char* text, uint8_t r, uint8_t g,
                    uint8_t b, int scale);
// Every pixel within distance r of (cx, cy) inside the image.
void MockScreenDisc(uint8_t* image, int w, int h, int cx, int cy, int r, uint8_t red, uint8_t green,
                    uint8_t blue);

class MockMacServer {
 public:
  static constexpr int kDefaultWidth = 960;
  static constexpr int kDefaultHeight = 600;
  static constexpr int kCursorSize = 12;

  velmo::VMutex lock;
  velmo::VSocket listenSocket;
  velmo::VSocket* clientSocket;  // the connection being served (guarded)
  uint16_t port;                 // 0 when stopped
  uint32_t threadId;
  bool stopFlag;
  bool runningFlag;
  velmo::VString userName;
  velmo::VString password;
  int32_t width;
  int32_t height;
  int32_t keyEventCount;  // guarded

  MockMacServer();
  ~MockMacServer();
  MockMacServer(const MockMacServer&) = delete;
  MockMacServer& operator=(const MockMacServer&) = delete;

  // Stops a running server first. Listens on 127.0.0.1 with a port the
  // system picks (read it from `port`). Sizes below 320 x 240 become 960 x 600.
  [[nodiscard]] bool Start(const velmo::VString& user, const velmo::VString& pass, int w, int h);
  // Ends the served connection and the accept thread; returns when both ended.
  void Stop();
  int EventCount();
  uint16_t Port() const { return port; }

  static int64_t ThreadProc(void* server);
  static void ServeClient(MockMacServer* server, velmo::SOCKET handle);

  // The whole scene into a w x h BGRA image. mode: 1 search overlay,
  // 2 application switcher, anything else normal; the caret shows on even
  // frames.
  static void RenderDesktop(uint8_t* image, int w, int h, int cursorX, int cursorY, const char* text, int mode,
                            uint32_t frame);
  // The 12 x 12 BGRA cursor picture (hotspot 0, 0) into 576 bytes.
  static void CursorImage(uint8_t* bgra);

  // For tests: the name and bytes of the last file completed through
  // FileTransfer since Start; false when none.
  bool LastFileTransfer(velmo::VString* name, velmo::VBytes* content);
  // Called by the serving thread when a FileTransfer upload ends.
  void SetLastFileTransfer(const velmo::VString& name, const velmo::VBytes& content);

 private:
  bool IsStopping() const;
  velmo::VString m_lastUploadName;  // guarded
  velmo::VBytes m_lastUploadBytes;  // guarded
  bool m_haveUpload;                // guarded
};

// The process-wide instance the self-test uses (built before main runs).
extern velmo::VGlobal<MockMacServer> gMockMacServer;

}  // namespace tavrix
