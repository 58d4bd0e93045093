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

// The process's command line as UTF-8 in a block of the process heap, or null
// when it cannot be allocated (argc/argv: what the toolchain's start-up
// passed; used where the system has no command-line text).
char* CommandLineUtf8(int argc, char** argv);

// True when a test program asks for the given start-up step to fail.
bool EntryFault(int stage);

// Exit code of a call to a pure virtual function.
extern const int kPureCallExitCode;

}  // namespace velmo
