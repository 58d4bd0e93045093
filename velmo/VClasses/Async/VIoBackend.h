// The readiness poller behind VEventLoop: a front end over a device poller
// (the AFD poll interface with an I/O completion port on Windows, epoll on
// Linux) or, as fallback or by choice, a list of sockets handed to the
// system's poll() on every wait ("list mode"). Both report readiness, level
// style: a condition that persists is reported again on every wait.
//
// The loop's wake-up socket pair (two loopback UDP sockets), the loop
// layer's own Winsock start-up and the release of a loop's signal slot live
// here as well.
#pragma once
#include <stdint.h>

namespace velmo {

// Interest uses Read and Write only; results may carry all four bits, and
// Error and HangUp are reported whatever the interest.
enum IoEvent : uint32_t {
  IoEvent_Read = 1,
  IoEvent_Write = 2,
  IoEvent_Error = 4,
  IoEvent_HangUp = 8,
};

// One result of a wait.
struct VIoReadyEvent {
  int reserved;  // always -1
  int events;    // IoEvent bits
  void* user;    // the value given to Add
};

// A socket of list mode.
struct VIoListNode {
  int socket;
  uint32_t events;
  void* user;
  VIoListNode* next;
};

// One entry of list mode's poll array: the system's own layout on Linux
// (struct pollfd); the Windows layer copies it into WSAPOLLFD records.
struct VIoPollEntry {
  int socket;
  int16_t events;
  int16_t revents;
};

// Poll bits of VIoPollEntry (the values of Linux's <poll.h>).
enum : int16_t {
  IoPoll_Pri = 0x002,
  IoPoll_Err = 0x008,
  IoPoll_Hup = 0x010,
  IoPoll_Nval = 0x020,
  IoPoll_RdNorm = 0x040,
  IoPoll_RdBand = 0x080,
  IoPoll_WrNorm = 0x100,
};

// The device poller of the platform (VAfdBackend on Windows, an epoll set on
// Linux); opaque to the portable code.
struct VDevicePoller;

// At most this many sockets in list mode.
inline constexpr int kIoListMaxSockets = 65536;

class VIoBackend {
 public:
  // Reads VELMO_IO_BACKEND (1 to 15 characters, compared exactly):
  // "select" gives list mode; "iocp" gives the device poller or null;
  // anything else (or unset) the device poller with list mode as fallback.
  static VIoBackend* Create();
  static void Destroy(VIoBackend* backend);

  // Refuses -1 (and 0 on Windows, where 0 is never a socket). A failed
  // device add while the device poller holds no socket switches to list
  // mode for good.
  [[nodiscard]] bool Add(int socket, uint32_t events, void* user);
  // Replaces interest and user; false for a socket not registered.
  [[nodiscard]] bool Modify(int socket, uint32_t events, void* user);
  [[nodiscard]] bool Remove(int socket);
  // Number of events (at most max), 0 on time-out, -1 on error or bad
  // arguments. timeoutMs -1 waits without limit.
  [[nodiscard]] int Wait(VIoReadyEvent* out, int max, int timeoutMs);

  bool IsListMode() const { return afd == nullptr; }
  int Count() const;

  VDevicePoller* afd;      // null: list mode
  VIoListNode* head;       // list mode's sockets, newest first
  int count;
  VIoPollEntry* pollBuffer;  // cached poll array for more than 32 sockets
  VIoListNode** pollNodes;   // the node of each entry
  int pollCapacity;
  void* platformBuffer;      // the platform's own copy of the array (Windows)
  int platformCapacity;

 private:
  [[nodiscard]] int ListWait(VIoReadyEvent* out, int max, int timeoutMs);
  VIoListNode* FindNode(int socket) const;
};

// Interest (IoEvent bits) to the AFD poll event mask, and AFD result events
// to IoEvent bits masked by interest | Error | HangUp. Pure functions; the
// Windows device poller uses them.
uint32_t AfdInterestMask(uint32_t interest);
uint32_t AfdEventsToIoEvents(uint32_t afdEvents, uint32_t interest);

// The loop's wake-up pair: readEnd is watched by the loop, writeEnd sends
// one byte to end a blocking wait from any thread.
class VWakeSocketPair {
 public:
  static VWakeSocketPair* Create();
  static void Destroy(VWakeSocketPair* pair);
  // One byte 0x01 on writeEnd; may be called from any thread.
  void Signal();
  // Receives 64-byte chunks until none is left.
  void Drain();
  static int ReadEnd(const VWakeSocketPair* pair) { return pair ? pair->readEnd : -1; }

  int readEnd;
  int writeEnd;
};

// Starts Winsock 2.2 once for the loop layer (nothing to do on Linux).
bool EnsureWinsockStarted();
// Releases the process-wide slot of a signal (1..63): puts back the handler
// that was installed before it.
void ClearLoopSignalSlot(int signal);

#ifdef VELMO_TEST_HOOKS
// Test builds only. Makes the next device-poller creations fail (count of
// failures, -1 for all until reset with 0), and the next device adds fail.
void IoBackendTestFailDeviceCreate(int count);
void IoBackendTestFailDeviceAdd(int count);
#endif

}  // namespace velmo
