// Process-level services of the runtime on Windows.
#include "VRuntime.h"
#include "VRuntimeInternal.h"
#include <windows.h>

namespace velmo {

void* ProcessHeapAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }
void ProcessHeapFree(void* p) {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}
void YieldTimeSlice() { Sleep(0); }

const int kPureCallExitCode = int(0xC0000025u);

void OsExitProcess(int code) { ExitProcess(UINT(code)); }

namespace {
// Markers around the constructor table; the linker orders the grouped .data$
// sections by name, so every entry lies between them.
__attribute__((used, section(".data$velmo_globals_a"))) VGlobalEntry gGlobalTableStart[1] = {{0, 0, nullptr}};
__attribute__((used, section(".data$velmo_globals_z"))) VGlobalEntry gGlobalTableEnd[1] = {{0, 0, nullptr}};
}  // namespace

void GlobalTableBounds(VGlobalEntry** begin, VGlobalEntry** end) {
  *begin = gGlobalTableStart + 1;
  *end = gGlobalTableEnd;
}

}  // namespace velmo
