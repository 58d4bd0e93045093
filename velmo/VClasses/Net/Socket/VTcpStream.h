// VTcpStream: the non-blocking TCP connection that coroutines use. It
// resolves a host through VResolver, connects with a staggered race over the
// resolved addresses (IPv6 and IPv4 alternating, the next attempt 250 ms
// after the previous one unless that one failed first), optionally binds a
// local interface, and offers Read and Write calls that suspend the calling
// coroutine until the event loop reports progress. SOCKS4/4a and SOCKS5
// (RFC 1928, with RFC 1929 username/password) handshakes run over it.
//
// A stream belongs to the thread of its loop. Connect*, Read and Write must
// run in a coroutine of that loop's scheduler; SendOrQueue, BeginConnect and
// Close never suspend. Callbacks (onData, onClose, onConnect) run inside the
// loop's dispatch and may call Destroy.
//
// Two errors are kept: lastError, a NetError of the socket layer, and
// errorKind, the stage that failed (TransferError_*).
//
//   VTcpStream s;
//   s.Init(loop);
//   if (s.Connect("example.test", 443, 10000)) {
//     s.Write(request, n);
//     int got = s.Read(buf, sizeof buf, 5000);  // -2: time-out, stream open
//   }
//   s.Destroy();
#pragma once
#include <stdint.h>

#include "VEventLoop.h"
#include "VNet.h"
#include "VScheduler.h"
#include "VString.h"

namespace velmo {

// The stage of a transfer that failed (streams, TLS connections and the
// HTTP client share these codes).
enum TransferError : int {
  TransferError_None = 0,
  TransferError_UnsupportedProtocol = 1,  // refused: plain HTTP while https-only, conflicting lengths
  TransferError_Resolve = 6,              // the name resolved to nothing
  TransferError_Connect = 7,              // refused, unreachable, reset, or the stream could not connect
  TransferError_PartialBody = 18,         // the body ended before its announced length
  TransferError_OutOfMemory = 27,         // building a response ran out of memory
  TransferError_TimedOut = 28,            // connect, race or handshake deadline
  TransferError_HandshakeFailed = 35,     // TLS handshake failed without a more specific code
  TransferError_Interface = 45,           // the local interface could not be bound
  TransferError_EmptyReply = 52,          // the server closed without answering
  TransferError_SendFailed = 55,
  TransferError_ReceiveFailed = 56,
  TransferError_CertificateRejected = 60,  // certificate, its signature, or a revoked OCSP status
  TransferError_PinMismatch = 90,          // no pinned public key matched
  TransferError_StrictStatus = 91,         // strict mode: OCSP status not good
};

// VTlsClient::Read's result for a peer that broke the TLS protocol (beside
// the negative NetError values a read may also give).
inline constexpr int kTlsProtocolFailure = -51;

class VTcpStream;
typedef void (*VTcpDataCallback)(VTcpStream* stream, const char* data, uint32_t length, void* user);
typedef void (*VTcpCloseCallback)(VTcpStream* stream, void* user);
typedef void (*VTcpConnectCallback)(VTcpStream* stream, bool ok, void* user);

// At most this many connects of one race.
inline constexpr int kTcpRaceMaxAttempts = 16;
// The delay before the next attempt of a race while the previous one is
// still pending.
inline constexpr uint32_t kTcpRaceStaggerMs = 250;
// Bytes taken from the socket into the receive buffer per Read event.
inline constexpr int kTcpReceiveChunk = 262144;

class VTcpStream {
 public:
  // Socket -1, everything else empty; preferredFamily from the thread's
  // SetThreadAddressFamily value.
  void Init(VEventLoop* loop);
  // Sets the flag of a dispatch in progress, closes, frees the buffers.
  // May be called from inside any callback of the stream.
  void Destroy();
  // Once per stream (later calls do nothing): removes the watch, closes the
  // socket, resumes a suspended connector or writer with lastError (or -10),
  // then calls onClose.
  void Close();

  // Resolves host (family preferredFamily) and connects to its addresses;
  // timeoutMs 0: no limit. False with errorKind TransferError_Resolve,
  // Connect, TimedOut or Interface.
  [[nodiscard]] bool Connect(const char* host, uint16_t port, uint32_t timeoutMs);
  [[nodiscard]] bool ConnectAddress(const VNetAddress* address, uint32_t timeoutMs);
  // The staggered race over addresses (in the given order).
  [[nodiscard]] bool ConnectRace(const VNetAddress* addresses, int count, uint32_t timeoutMs);
  // Starts a connect without suspending: true when connected or under way;
  // onConnect reports the outcome (also for every refusal, before false).
  [[nodiscard]] bool BeginConnect(const VNetAddress* address, VTcpConnectCallback onConnect, void* user);

  // Bytes read (> 0), 0 at end of stream, or a negative NetError: -2 after
  // timeoutMs (the stream stays open), -3 when cancelled, -22 for bad
  // arguments. Buffered bytes are returned before the socket is touched.
  [[nodiscard]] int Read(char* buffer, uint32_t length, uint32_t timeoutMs);
  // Returns length once every byte has been handed to the socket, or a
  // negative NetError.
  [[nodiscard]] int Write(const char* data, uint32_t length);
  // Sends what the socket takes and queues the rest: length, 0 for length 0,
  // -1 (the stream is then closed), or -31 / the partial count when the
  // queue cannot grow.
  [[nodiscard]] int SendOrQueue(const char* data, int length);
  bool SetNoDelay(bool on);

  // SOCKS4 (or SOCKS4a with remoteDns and a target that is not a dotted
  // quad) through the proxy; userId null means empty. One deadline of
  // timeoutMs (0: none) covers the whole call.
  [[nodiscard]] bool ConnectSocks4(const char* targetHost, uint16_t targetPort, const char* proxyHost,
                                   uint16_t proxyPort, const char* userId, bool remoteDns, uint32_t timeoutMs);
  // SOCKS5 with the CONNECT command; user and password (both or neither)
  // are offered by RFC 1929 when either is non-empty.
  [[nodiscard]] bool ConnectSocks5(const char* targetHost, uint16_t targetPort, const char* proxyHost,
                                   uint16_t proxyPort, const char* user, const char* password, uint32_t timeoutMs);

  // The posted-call body that resumes a VTaskWaiter on its loop (the
  // cancellation path): cancels the waiter's timer, makes its scheduler
  // current and resumes the task unless it has finished.
  static void ResumeWaiter(void* waiter);

  // Internal steps, public for the stream's own callbacks.
  static void OnSocketEvent(int socket, uint32_t events, void* user);
  [[nodiscard]] bool QueueSend(const char* data, int length);
  // False when the stream was destroyed or closed meanwhile.
  [[nodiscard]] bool FlushSend();
  [[nodiscard]] bool AppendReceived(const char* data, int length);
  // Room for length more bytes at the end of the receive buffer (compacted
  // first); false (lastError -31) past 2^31 - 1 bytes or without memory.
  [[nodiscard]] bool ReserveReceived(int length);
  [[nodiscard]] bool WatchSocket(uint32_t events);
  [[nodiscard]] bool BindLocalInterface(SOCKET s, bool isIpv6);

  VEventLoop* loop;
  int socket;  // -1 when none
  bool connectPending;
  bool closed;
  int lastError;
  int errorKind;
  int resolveMs;
  VString localInterface;  // numeric local address to bind (empty: none)
  uint16_t localPort;
  VTcpDataCallback onData;
  void* onDataUser;
  VTcpCloseCallback onClose;
  void* onCloseUser;
  VTcpConnectCallback onConnect;
  void* onConnectUser;
  char* sendBytes;
  int sendCapacity;
  int sendPos;
  int sendFill;
  char* recvBytes;
  int recvCapacity;
  int recvFill;
  int recvPos;
  char* readTarget;
  int readTargetLength;
  bool writeWatched;
  bool keepOpenOnPeerClose;
  bool peerClosed;
  VTaskWaiter* writeWaiter;
  VTaskWaiter* connectWaiter;
  bool* destroyedFlag;
  int preferredFamily;
  // Internal: the socket is registered with the loop.
  bool watched;
  // Internal: per-waiter "closed" marks of a suspended connector and writer.
  bool* connectClosedMark;
  bool* writeClosedMark;
  // Internal: the buffer a Read event drains the socket into.
  char* recvChunk;
  // The rule a SOCKS proxy broke in the last handshake (static text), or
  // null.
  const char* socksFailure;
};

// Sets the address family (0 any, 4, 6) of streams initialised later on
// this thread; returns the previous value.
int SetThreadAddressFamily(int family);
// Writes the n addresses to out alternating the families when both occur
// (IPv6 first when HasIpv6Route, else IPv4), keeping the order within each
// family; returns n.
int InterleaveAddressFamilies(const VNetAddress* in, int n, VNetAddress* out);
// The time left before deadline (0 without one; all bits set when it does
// not fit 32 bits). False once the deadline has passed.
bool RemainingMs(uint64_t deadline, bool hasDeadline, uint32_t* remaining);

#ifdef VELMO_TEST_HOOKS
// Test builds only: how many times a race's stagger timer has started the
// next attempt, over all streams since the program started.
uint32_t TcpRaceStaggerFiresForTest();
#endif

}  // namespace velmo
