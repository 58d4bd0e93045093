// Portable pieces of the OS layer and the environment that both platform
// files share, and the few primitives each platform file gives them.
#pragma once
#include <stddef.h>

namespace velmo {

// The environment cache behind getenv: values handed out stay valid for the
// life of the process, and a value read again unchanged is not copied again.
// Takes over fresh (a new read of name's value, allocated by EnvCacheAlloc)
// and returns the cached text equal to it, or null when memory ran out
// (fresh is then freed).
const char* EnvCacheIntern(const char* name, size_t nameLength, char* fresh);

// Provided by the platform file: the cache's lock and the heap its texts
// live on (a heap that works before the runtime's own is set up).
void EnvCacheLock();
void EnvCacheUnlock();
void* EnvCacheAlloc(size_t bytes);
void EnvCacheFree(void* block);

}  // namespace velmo
