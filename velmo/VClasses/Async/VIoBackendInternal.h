// The platform half of the poller: what VIoBackendWin32.cpp and
// VIoBackendPosix.cpp give the portable front end.
#pragma once
#include <stdint.h>
#include "VIoBackend.h"

namespace velmo {

// VELMO_IO_BACKEND copied into out (NUL-terminated) when its length is 1 to
// 15 characters; otherwise out is empty. Returns the length used (0 when the
// value is not considered).
int IoReadBackendChoice(char out[16]);

// Whether a socket value can be registered (-1 never; 0 not on Windows).
bool IoSocketAcceptable(int socket);

// The device poller.
VDevicePoller* DevicePollerCreate();
void DevicePollerDestroy(VDevicePoller* poller);
[[nodiscard]] bool DevicePollerAdd(VDevicePoller* poller, int socket, uint32_t events, void* user);
[[nodiscard]] bool DevicePollerModify(VDevicePoller* poller, int socket, uint32_t events, void* user);
[[nodiscard]] bool DevicePollerRemove(VDevicePoller* poller, int socket);
[[nodiscard]] int DevicePollerWait(VDevicePoller* poller, VIoReadyEvent* out, int max, int timeoutMs);
int DevicePollerCount(const VDevicePoller* poller);

// One system poll over n entries (n >= 1); the system's result. scratch and
// scratchCapacity belong to the backend (the Windows layer keeps its
// WSAPOLLFD copy there; freed by IoPollFreeScratch).
[[nodiscard]] int IoPollEntries(VIoPollEntry* entries, int n, int timeoutMs, void** scratch, int* scratchCapacity);
void IoPollFreeScratch(void* scratch);

// The Linux device poller's tables (defined by the Linux layer only):
// interest to epoll events, and epoll events to IoEvent bits masked by
// interest | Error | HangUp.
uint32_t EpollInterestMask(uint32_t interest);
uint32_t EpollEventsToIoEvents(uint32_t events, uint32_t interest);

#ifdef VELMO_TEST_HOOKS
// Consumes one forced failure of the given kind (0 create, 1 add).
bool IoBackendTestTakeFailure(int kind);
#endif

}  // namespace velmo
