// Process-level services of the runtime on Linux: the C library's malloc is
// the process heap, the process ends through exit().
#include "VRuntime.h"
#include "VRuntimeInternal.h"
#include <sched.h>
#include <stdlib.h>

namespace velmo {

void* ProcessHeapAlloc(size_t size) { return ::malloc(size ? size : 1); }
void ProcessHeapFree(void* p) { ::free(p); }
void YieldTimeSlice() { sched_yield(); }

const int kPureCallExitCode = 37;

void OsExitProcess(int code) { ::exit(code & 0xFF); }

// The table's own null entry makes sure the section exists in every program.
VELMO_GLOBAL_CONSTRUCTOR(0, nullptr);

}  // namespace velmo

extern "C" velmo::VGlobalEntry __start_velmo_globals[];
extern "C" velmo::VGlobalEntry __stop_velmo_globals[];

namespace velmo {

void GlobalTableBounds(VGlobalEntry** begin, VGlobalEntry** end) {
  *begin = __start_velmo_globals;
  *end = __stop_velmo_globals;
}

}  // namespace velmo
