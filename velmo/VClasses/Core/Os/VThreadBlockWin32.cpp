// Per-thread block on a TLS slot of the system: the block comes zero-filled
// from the process heap on the thread's first use and goes back to it when the
// thread ends (TLS callback). Compiler thread_local is avoided on purpose: the
// toolchain emulates it through malloc.
#include "VThreadBlock.h"
#include <windows.h>

namespace velmo {

namespace {

constinit volatile LONG gTlsIndex = (LONG)TLS_OUT_OF_INDEXES;
// Used only when a block cannot be allocated: the thread still runs, sharing
// this record instead of crashing.
constinit VThreadBlock gFallbackBlock = {0, 0, 0, 0, -1, {}, 0, 0, nullptr, nullptr, nullptr, 0, nullptr};

DWORD TlsIndex() {
  LONG index = gTlsIndex;
  if (index != (LONG)TLS_OUT_OF_INDEXES) return (DWORD)index;
  DWORD fresh = TlsAlloc();
  if (fresh == TLS_OUT_OF_INDEXES) return TLS_OUT_OF_INDEXES;
  LONG previous = InterlockedCompareExchange(&gTlsIndex, (LONG)fresh, (LONG)TLS_OUT_OF_INDEXES);
  if (previous != (LONG)TLS_OUT_OF_INDEXES) {
    TlsFree(fresh);
    return (DWORD)previous;
  }
  return fresh;
}

void NTAPI ThreadBlockTlsCallback(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_DETACH) return;
  LONG index = gTlsIndex;
  if (index == (LONG)TLS_OUT_OF_INDEXES) return;
  DWORD savedError = GetLastError();
  void* block = TlsGetValue((DWORD)index);
  if (block && block != &gFallbackBlock) {
    TlsSetValue((DWORD)index, nullptr);
    HeapFree(GetProcessHeap(), 0, block);
  }
  SetLastError(savedError);
}

}  // namespace

VThreadBlock* ThreadBlock() {
  DWORD index = TlsIndex();
  if (index == TLS_OUT_OF_INDEXES) return &gFallbackBlock;
  // TlsGetValue clears the thread's last error on success; callers read the
  // last error after system calls, so it is kept.
  DWORD savedError = GetLastError();
  auto* block = static_cast<VThreadBlock*>(TlsGetValue(index));
  if (!block) {
    block = static_cast<VThreadBlock*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(VThreadBlock)));
    if (!block || !TlsSetValue(index, block)) {
      if (block) HeapFree(GetProcessHeap(), 0, block);
      block = &gFallbackBlock;
    } else {
      block->timeCacheKey = -1;
    }
  }
  SetLastError(savedError);
  return block;
}

}  // namespace velmo

// Thread-detach notification through the executable's TLS callback list; the
// toolchain's TLS directory collects every pointer in the .CRT$XL? sections.
extern "C" __attribute__((section(".CRT$XLV"), used)) const PIMAGE_TLS_CALLBACK velmoThreadBlockTlsCallback =
    velmo::ThreadBlockTlsCallback;
