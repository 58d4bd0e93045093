// VNCSession: the one remote-session controller of the viewer. The UI thread
// hands it a VNCConnectRequest; a worker thread runs the RFB handshake and
// receive loop (or the RDP client) and publishes its progress as a
// VNCSessionStatus snapshot; the UI copies changed framebuffer and cursor
// images out and sends input through it.
//
// Locks: stateLock guards request, status, the received clipboard text and
// the upload request; framebufferLock guards framebuffer; socketLock guards
// every write and close of socket and every call into rdpClient from
// outside the worker; socketCloseLock guards the shutdown and close of
// socket (a shutdown need not wait for a write in progress). The only
// nestings are socketLock then stateLock and socketLock then
// socketCloseLock; framebufferLock is never held together with another.
#pragma once
#include <stdint.h>

#include "VByteReader.h"
#include "VBytes.h"
#include "VGlobals.h"
#include "VNCDamage.h"
#include "VRdpClient.h"
#include "VRemoteFramebuffer.h"
#include "VRfbMessages.h"
#include "VSocket.h"
#include "VString.h"
#include "VThread.h"

// A system header of one build maps this name to a wide-character variant.
#ifdef SendMessage
#undef SendMessage
#endif

namespace tavrix {

using velmo::VBytes;
using velmo::VString;

enum SessionState : int32_t {
  Session_Idle = 0,
  Session_Connecting = 1,
  Session_ReadingVersion = 2,
  Session_Authenticating = 3,
  Session_Connected = 4,
  Session_Failed = 5,
};

// authMode values.
enum : int32_t {
  AuthMode_Auto = 0,
  AuthMode_None = 1,
  AuthMode_VncAuth = 2,
  AuthMode_AppleDh = 30,
  AuthMode_Rdp = 100,
};

struct VNCConnectRequest {
  VString host;
  int32_t port = 5900;
  int32_t sshPort = 22;
  VString username;
  VString password;  // wiped whenever it is replaced
  int32_t authMode = AuthMode_Auto;
  int32_t colorDepth = 32;  // 32 or 16 (RGB565)
  uint8_t shared = 1;
  uint8_t viewOnly = 0;
  uint8_t allowUnencryptedRdp = 0;

  VNCConnectRequest() = default;
  // Both copies give the destination its own copy of the password, never a
  // shared string; assignment wipes the old password first.
  VNCConnectRequest(const VNCConnectRequest& other);
  VNCConnectRequest& operator=(const VNCConnectRequest& other);
  ~VNCConnectRequest();

  void WipePassword();
};

struct VNCSessionStatus {
  SessionState state = Session_Idle;
  VString statusText;
  VString desktopName;
  VString protocolText;
  bool isApple = false;
  bool isRdp = false;
  uint8_t securityType = 0;
  int32_t lastEncoding = 0;
  int32_t framebufferWidth = 0;
  int32_t framebufferHeight = 0;
  int32_t frameCount = 0;
  int32_t cursorVersion = 0;
  int32_t rectCount = 0;
  int64_t bytesReceived = 0;
  int64_t bytesSent = 0;
  int32_t updatesPerSecond = 0;
  bool uploadActive = false;
  int32_t uploadPercent = 0;
  VString statusLine;
  int32_t uploadsCompleted = 0;
  // An SFTP upload asks whether to trust a host key seen for the first
  // time; the UI shows the question while this is set.
  bool hostKeyQuestion = false;
  VString hostKeyPattern;
  VString hostKeyFingerprint;

  void Reset() { *this = VNCSessionStatus(); }
};

// A remote screen size the session accepts: both sides 1..8192 and at most
// 33554432 pixels.
bool SessionSizeAcceptable(int64_t width, int64_t height);

// How SaveSnapshotChecked went.
enum SnapshotSaveResult : int {
  Snapshot_Saved = 0,
  Snapshot_NoPicture = 1,    // no remote screen to save, or it could not be encoded
  Snapshot_WriteFailed = 2,  // the file could not be written
  Snapshot_NameTaken = 3,    // not to replace, and a file has the name
};

class VNCSession {
 public:
  VNCSession();
  ~VNCSession();
  VNCSession(const VNCSession&) = delete;
  VNCSession& operator=(const VNCSession&) = delete;

  // Called (from the session's threads) after a change the window shows: a
  // frame, a new state. The main loop sets one that ends its wait, so that
  // it need not poll. One for the process; null: none.
  static void SetChangeNotifier(void (*notify)());

  // ---- UI thread ----
  // Ends any previous session, then starts the worker. False only for a bad
  // request or a thread that cannot start (the status then says why).
  [[nodiscard]] bool Connect(const VNCConnectRequest& request);
  // Returns when the worker thread has ended. A running upload is told to
  // stop and ends on its own thread (removing what it wrote, within a few
  // seconds); no new upload starts before it has ended. It publishes nothing
  // more, unless its final rename was under way: that goes on, and where it
  // left the bytes goes on the status line.
  void Disconnect();
  SessionState GetState();
  void GetStatus(VNCSessionStatus& out);
  bool IsRdp();
  bool IsViewOnly();
  void SetViewOnly(bool on);
  // True once per clipboard text received from the server.
  bool TakeReceivedText(VString& out);
  // lastVersion may be null (always copy); otherwise nothing is copied while
  // it equals the current version, and it receives the version copied.
  bool CopyFramebufferIfChanged(VBytes& pixels, int32_t& width, int32_t& height,
                                int32_t* lastVersion);
  // As CopyFramebufferIfChanged, but copies only what changed since
  // *lastVersion when that can be known: pixels must then still hold the
  // frame of *lastVersion (the caller's own earlier copy, same size), and
  // only the rectangles of the updates after it are copied into it. damage
  // receives those rectangles, or full when the whole frame was copied (first
  // copy, a resize, a new connection, a reader more than kDamageHistory
  // updates behind, or an update that recorded no damage).
  bool CopyFramebufferDamage(VBytes& pixels, int32_t& width, int32_t& height, int32_t* lastVersion,
                             VNCDamage* damage);
  bool CopyCursorIfChanged(VBytes& pixels, int32_t& width, int32_t& height, int32_t& hotX,
                           int32_t& hotY, int32_t* lastVersion);
  bool RequestFullUpdate();

  // Input; every sender refuses while view-only or not connected.
  [[nodiscard]] bool SendKey(bool down, uint32_t keysym);
  [[nodiscard]] bool SendPointer(int buttonMask, int x, int y);
  // dy >= 1 is wheel up (button 4), dy < 0 wheel down (button 5); with dy 0
  // dx > 0 is button 7 and dx < 0 button 6.
  [[nodiscard]] bool SendWheel(int x, int y, int dy, int dx, int heldMask);
  [[nodiscard]] bool SendClipboard(const VString& text);
  [[nodiscard]] bool SendShortcut(int shortcut);
  bool TypeText(const VString& text);

  // The remote screen as an image file: "PNG", "WEBP" or "AVIF" (one
  // leading "." and letter case ignored); quality 0 or less means 85, above
  // 100 means 100 (WebP: 100 is lossless; AVIF is always lossless). The
  // framebuffer lock is held only while the pixels are copied. error
  // (optional) gets the reason on failure.
  [[nodiscard]] bool EncodeSnapshot(const char* format, int quality, VBytes* out, VString* error);
  // A PNG of the remote screen written atomically to path.
  [[nodiscard]] bool SaveSnapshot(const VString& path);
  // The same, saying how it went (a SnapshotSaveResult). replace: an
  // existing file is replaced (the user agreed to it); otherwise one is left
  // as it is and the result is Snapshot_NameTaken. systemError (may be null)
  // gets the system's error code of a failed write.
  [[nodiscard]] int SaveSnapshotChecked(const VString& path, bool replace, uint32_t* systemError);

  // Calls the change notifier, if any; locks nothing.
  static void NotifyChange();
  void SetStatusLine(const VString& text);
  // Also empties statusLine.
  void SetState(SessionState state, const VString& text);

  // ---- uploads (UI thread starts them; the rest runs on the upload thread)
  // True when the upload thread was started; the UI passes an empty remote
  // folder (the default: ~/Desktop, else ~/Downloads, else home).
  [[nodiscard]] bool StartUpload(const VString& localPath, int32_t mode, const VString& remoteFolder);
  static int64_t UploadThreadProc(void* session);
  // An upload on the calling thread, tied to the connection current now.
  [[nodiscard]] bool RunUpload(const VString& path, int32_t mode, const VString& remoteFolder, VString* outText);
  // The UI registers itself as the one who answers host-key questions; a
  // session without one refuses every unknown key.
  void EnableHostKeyQuestions(bool on);
  // UI thread: the user's answer to the open host-key question; closes it at
  // once (status.hostKeyQuestion clears) and wakes the asking thread. Does
  // nothing while no question is open.
  void AnswerHostKeyQuestion(bool trust);
  // Upload thread: publishes the question and sleeps on hostKeyWake until
  // the answer, a Disconnect or 120 s of real time (the wait never reads the
  // UI's clock and never holds a lock the UI thread needs: stateLock is
  // released while it sleeps). A disconnect or time-out is "no".
  bool AskHostKeyQuestion(const VString& pattern, const VString& fingerprint);
  // Receive loop: the server accepted a FileTransfer offer (content type 9).
  void NoteFileTransferAccepted();
  // Upload thread: Disconnect has told the upload to stop.
  bool UploadStopRequested() const;
  // Upload thread: the end of an upload's clean-up is asked for now (exit).
  bool UploadAbortRequested() const;
  // UI thread, at exit, after Disconnect: gives a stopped upload up to
  // graceMs to remove what it wrote, then ends its waits at once and waits
  // up to abortMs more. True when no upload thread runs any longer.
  [[nodiscard]] bool EndUploadForExit(uint32_t graceMs, uint32_t abortMs);
#ifdef VELMO_TEST_HOOKS
  void SetHostKeyQuestionTimeoutForTest(uint32_t ms) { hostKeyQuestionTimeoutMs = ms; }
  void SetFileTransferWaitForTest(uint32_t ms) { fileTransferWaitMs = ms; }
  // How long the SFTP upload waits for each answer of its final rename
  // (the REMOVE of the old file, the RENAME), 6000 ms unless set.
  void SetSftpRenameWaitForTest(uint32_t ms) { sftpRenameWaitMs = ms; }
  // Called on the upload's thread each time an upload has decided to send
  // bytes on the RFB connection and is about to (a test holds it there).
  void SetUploadSendHookForTest(void (*hook)(void* user), void* user) {
    m_uploadSendHookUser = user;
    m_uploadSendHook = hook;
  }
#endif

  // ---- any thread ----
  [[nodiscard]] bool SendMessage(const VBytes& message);
  [[nodiscard]] bool SendRaw(const void* data, int length);

  // ---- session worker ----
  static int64_t WorkerThreadProc(void* session);
  void RunWorker();
  [[nodiscard]] bool RfbHandshake(velmo::VRfbServerInit& serverInit);
  // True when it ended because of a cancel request.
  bool ReceiveLoop();
  [[nodiscard]] bool ReadHextileRect(int x, int y, int width, int height);
  void RunRdp(VNCConnectRequest& request);

#ifdef VELMO_TEST_HOOKS
  // Test builds only: replaces the encoding list sent after the handshake
  // (count 0 restores the product's list). At most 16 entries are kept.
  void SetEncodingsForTest(const int32_t* encodings, int count);
  // Test builds only: every ZRLE rectangle received is appended to *sink in
  // its wire form (12-byte rectangle header, 32-bit length, payload) while
  // the sink is set; the sink has its final size once it is replaced (set
  // null after Disconnect).
  void SetZrleCaptureForTest(VBytes* sink);
  // Test builds only, the fuzzer's stand-in for a socket: runs the worker's
  // RFB path (handshake, set-up messages, receive loop) on the calling thread
  // with every read taken from data, the server's side of the connection,
  // and every send counted and dropped. Returns when the loop ends: the
  // bytes are used up, the server broke a rule or the session failed. The
  // status then reads as it would after a real connection.
  void RunOverBytesForTest(const VNCConnectRequest& request, const uint8_t* data, size_t size);
  // Test builds only: publishes the next frame version with this damage,
  // as the receive loop does at the end of an update.
  void PublishUpdateForTest(const VNCDamage& damage) {
    m_updateDamage = damage;
    PublishUpdate(0, 0, -1);
  }
#endif

  // ---- fields (see the lock rules above) ----
  velmo::VMutex stateLock;
  velmo::VMutex framebufferLock;
  velmo::VMutex socketLock;
  velmo::VMutex socketCloseLock;
  VNCConnectRequest request;
  VNCSessionStatus status;
  // Connections started by this object (under stateLock). status.frameCount
  // starts again at 0 with each connection, so the frame version readers
  // compare also carries this: a new connection cannot land on the version a
  // reader last saw from the old one (its picture would never be copied).
  uint32_t connectSerial = 0;
  velmo::VRfbPixelFormat pixelFormat;
  velmo::VRemoteFramebuffer framebuffer;
  velmo::VTcpSocket socket;
  velmo::VRdpClient rdpClient;
  uint8_t rdpButtonMask = 0;
  uint32_t workerThreadId = 0;
  uint32_t uploadThreadId = 0;
  // Written by the UI thread, polled by the worker (and by the connect).
  uint8_t cancelRequested = 0;
  bool uploadRunning = false;
  // Set by Disconnect (under stateLock): the upload stops and its thread
  // writes nothing more to status but, after a final rename, the status
  // line. Cleared when the next upload starts.
  uint8_t uploadStop = 0;
  // Set at exit: the stopped upload's clean-up ends at once.
  uint8_t uploadAbort = 0;
  VString uploadLocalPath;
  VString uploadRemotePath;
  int32_t uploadMode = 0;
  // The connection (connectSerial) the running upload was started on: its
  // bytes go to that connection or nowhere.
  uint32_t uploadConnection = 0;
  // Host-key question (under stateLock): 0 open, 1 trust, 2 refuse.
  bool hostKeyQuestionsEnabled = false;
  int32_t hostKeyAnswer = 0;
  // Signalled (under stateLock) by an answer and by Disconnect.
  velmo::VCondition hostKeyWake{&stateLock};
  uint32_t hostKeyQuestionTimeoutMs = 120000;
  // FileTransfer acceptance seen by the receive loop (under stateLock).
  bool fileTransferAccepted = false;
  uint32_t fileTransferWaitMs = 10000;
  uint32_t sftpRenameWaitMs = 6000;
  VString receivedText;
  bool receivedTextPending = false;
  int64_t rateWindowStartMs = 0;
  int32_t updatesInWindow = 0;

  // What each of the last kDamageHistory frame versions changed (under
  // framebufferLock). An entry is stored before its version is published,
  // so a reader that sees a version finds its entry; a version without one
  // is copied whole.
  static constexpr int kDamageHistory = 16;
  struct DamageEntry {
    int32_t version = 0;
    bool used = false;
    VNCDamage damage;
  };
  DamageEntry damageHistory[kDamageHistory];
  int damageNext = 0;

  bool IsCancelled() const;

 private:
  void Fail(const char* message);
  void FailText(const VString& text);
  void AddReceived(int64_t n);
  void AddSent(int64_t n);
  [[nodiscard]] bool ReadBytes(void* buffer, uint32_t length);
  // The RFB session over a connected socket (or the test stand-in): from
  // the server's version banner to the end of the receive loop.
  void RunRfb(VNCConnectRequest& own);
  // The source of server bytes is open (the socket, or the test stand-in).
  bool InputOpen() const;
  // Reads come from memory (test builds only): nothing to wait for.
  bool InputInMemory() const;
  // 0 go on, 1 stop (status untouched), 2 failed (status set).
  [[nodiscard]] int ReadFramebufferUpdate();
  [[nodiscard]] int ReadRectangle(const velmo::VRfbRectHeader& rect, int* handled, int32_t* lastEncoding);
  [[nodiscard]] int ReadRichCursor(const velmo::VRfbRectHeader& rect);
  [[nodiscard]] bool ReadPayload(uint32_t offset, uint32_t length);
  bool SkipBytes(uint32_t length);
  [[nodiscard]] bool SendIncrementalRequest();
  // Worker: records m_updateDamage as the damage of the next frame version,
  // then publishes that version (frameCount + 1) with the update's figures.
  void PublishUpdate(int handled, int32_t lastEncoding, int32_t rate);
  [[nodiscard]] bool ReadSecurityReason(const char* fallback, VString& message);
  void CloseSocket();
  // The ClientCutText message for text (line ends as the server expects).
  static VBytes ClipboardMessage(const VString& text);

  // ---- uploads, on the upload's thread; connection is the connectSerial
  // the upload was started on.
  [[nodiscard]] bool RunUploadOn(uint32_t connection, const VString& path, int32_t mode, const VString& remoteFolder,
                                 VString* outText);
  // That connection is the current one, connected, and the upload was not
  // told to stop.
  bool OnUploadConnection(uint32_t connection);
  // Sends on the RFB connection only while it is the one numbered
  // connection and the upload was not told to stop.
  [[nodiscard]] bool SendUploadBytes(uint32_t connection, const void* data, int length);
  // With a local path the file is read from disk as it is sent (data is
  // then not used); otherwise data is sent. *landed (may be null): the new
  // bytes are on the server, in place or where *outText says, a Stop or
  // not.
  [[nodiscard]] bool UploadViaSftp(const VNCConnectRequest& own, const VString& fileName, const VBytes& data,
                                   const VString& remoteFolder, VString* outText, bool* landed,
                                   const VString& localPath = VString());
  [[nodiscard]] bool UploadViaFileTransfer(uint32_t connection, const VString& fileName, const VBytes& data,
                                           const VString& remoteFolder, VString* outText);
  [[nodiscard]] bool UploadViaClipboard(uint32_t connection, const VString& fileName, const VBytes& data,
                                        VString* outText);

  VBytes m_payload;  // the receive loop's buffer for one rectangle
  VNCDamage m_updateDamage;  // what the update being read has changed so far
  // Bytes taken from the socket ahead of the parser, so that headers and
  // small fields cost no system call each (worker thread only).
  VBytes m_receiveBuffer;
  uint32_t m_receiveStart = 0;
  uint32_t m_receiveEnd = 0;
#ifdef VELMO_TEST_HOOKS
  int32_t m_testEncodings[16] = {};
  int m_testEncodingCount = 0;
  VBytes* m_zrleCapture = nullptr;
  uint32_t m_zrleCaptureUsed = 0;
  velmo::VByteReader m_testInput;
  bool m_testInputActive = false;
  void (*m_uploadSendHook)(void*) = nullptr;
  void* m_uploadSendHookUser = nullptr;
#endif
};

// The application's one session, built by the static initialisers and
// disconnected at exit.
extern velmo::VGlobal<VNCSession> gSession;

}  // namespace tavrix
