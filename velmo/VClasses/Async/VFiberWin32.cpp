// Fibers over the Win32 fiber calls. FIBER_FLAG_FLOAT_SWITCH asks the
// system to keep the floating-point state per fiber; the switch also carries
// MXCSR and the x87 control word itself, since wine 8's SwitchToFiber keeps
// one control state for all fibers of a thread (measured: a rounding mode
// set in one coroutine leaked to the thread).
// GetCurrentFiber reads the TEB through mingw's __readgsqword, which GCC 12
// takes for an access to a zero-length array.
#pragma GCC diagnostic ignored "-Warray-bounds"
#include <windows.h>
#include <xmmintrin.h>

#include "VFiber.h"
#include "VRuntime.h"
#include "VThreadBlock.h"

namespace velmo {

namespace {

constexpr SIZE_T kCommitSize = 16384;
constexpr SIZE_T kMinReserve = 32768;

// A new fiber starts with all exceptions masked and rounding to nearest.
constexpr uint32_t kInitialMxcsr = 0x1F80;
constexpr uint16_t kInitialFpuCw = 0x037F;

void WINAPI FiberStart(void* parameter) { FiberRun(static_cast<VFiber*>(parameter)); }

// The switcher saves its own control words into its record and loads the
// target's before switching.
inline void SaveControl(VFiber* f) {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  f->mxcsr = _mm_getcsr();
  f->fpuControl = cw;
}

inline void LoadControl(const VFiber* f) {
  uint16_t cw = f->fpuControl;
  _mm_setcsr(f->mxcsr);
  __asm__ volatile("fldcw %0" : : "m"(cw));
}

}  // namespace

VFiber* VFiber::Create(void (*entry)(void*), void* owner, uint32_t stackSize) {
  auto* f = static_cast<VFiber*>(calloc(1, sizeof(VFiber)));
  if (!f) return nullptr;
  f->entry = entry;
  f->owner = owner;
  SIZE_T reserve = stackSize > kMinReserve ? stackSize : kMinReserve;
  f->fiber = CreateFiberEx(kCommitSize, reserve, FIBER_FLAG_FLOAT_SWITCH, &FiberStart, f);
  if (!f->fiber) f->fiber = CreateFiber(reserve, &FiberStart, f);
  if (!f->fiber) {
    free(f);
    return nullptr;
  }
  f->stackSize = reserve;
  f->mxcsr = kInitialMxcsr;
  f->fpuControl = kInitialFpuCw;
  return f;
}

VFiber* VFiber::FromThread() {
  auto* f = static_cast<VFiber*>(calloc(1, sizeof(VFiber)));
  if (!f) return nullptr;
  f->isThreadFiber = true;
  void* handle = nullptr;
  if (!IsThreadAFiber()) {
    handle = ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
    if (!handle) handle = ConvertThreadToFiber(nullptr);
  }
  if (!handle && IsThreadAFiber()) handle = GetCurrentFiber();
  if (!handle) {
    free(f);
    return nullptr;
  }
  f->fiber = handle;
  return f;
}

void VFiber::Destroy(VFiber* f) {
  if (!f || ThreadBlock()->currentFiber == f) return;
  if (!f->isThreadFiber && f->fiber) DeleteFiber(f->fiber);
  free(f);
}

void VFiber::SwitchTo(VFiber* from, VFiber* to) {
  if (!from || !to || from == to) return;
  to->resumer = from;
  // A thread record stands for whichever fiber resumes the coroutine.
  if (from->isThreadFiber) from->fiber = GetCurrentFiber();
  VThreadBlock* tb = ThreadBlock();
  void* saved = tb->currentFiber;
  tb->currentFiber = to;
  SaveControl(from);
  LoadControl(to);
  SwitchToFiber(to->fiber);
  ThreadBlock()->currentFiber = saved;
}

}  // namespace velmo
