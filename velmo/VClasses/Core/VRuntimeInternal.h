// Declarations shared by the runtime's own units (entry, exit handlers,
// allocators); not for use outside the runtime.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VGlobals.h"

namespace velmo {

// The operating system's process heap, usable before the runtime's own
// allocators exist and after they are gone.
void* ProcessHeapAlloc(size_t size);
void ProcessHeapFree(void* p);

// Gives up the rest of the time slice (Sleep(0) / sched_yield).
void YieldTimeSlice();

// Processor pause hint for spin loops.
inline void CpuPause() { __builtin_ia32_pause(); }

// Bounds of the constructor table laid down by the linker.
void GlobalTableBounds(VGlobalEntry** begin, VGlobalEntry** end);

// Exit code of a call to a pure virtual function.
extern const int kPureCallExitCode;

}  // namespace velmo
