// Fibers on Linux x86-64: our own context switch (the System V callee-saved
// registers, the stack pointer, MXCSR and the x87 control word) over mmap'd
// stacks with a PROT_NONE guard page below them. Switches are announced to
// AddressSanitizer and ThreadSanitizer, and stacks registered with valgrind,
// so that all three follow the coroutines.
#include <sys/mman.h>
#include <unistd.h>

#include "VFiber.h"
#include "VRuntime.h"
#include "VThreadBlock.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMO_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMO_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VELMO_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMO_FIBER_TSAN 1
#endif
#endif

#ifdef VELMO_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef VELMO_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define VELMO_FIBER_VALGRIND 1
#endif

// velmo_fiber_switch(void** saveSp, void* loadSp): pushes the callee-saved
// registers and the two floating-point control words, stores the stack
// pointer through saveSp, loads loadSp and undoes the same on the other
// stack. It leaves by pop and an indirect jump instead of ret (measured 2.4x
// faster here: the return-stack predictor never matches across stacks
// anyway, and ret then also costs a misprediction of its own).
//
// Frame (from the saved stack pointer up): x87 control word (8-byte slot),
// MXCSR (8-byte slot), r15, r14, r13, r12, rbx, rbp, return address.
//
// velmo_fiber_trampoline: where a new fiber's first switch lands; calls
// r13(r12), that is VelmoFiberStart(record), which never returns.
asm(R"(
  .text
  .p2align 4
  .globl velmo_fiber_switch
  .hidden velmo_fiber_switch
  .type velmo_fiber_switch,@function
velmo_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $16, %rsp
  stmxcsr 8(%rsp)
  fnstcw (%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr 8(%rsp)
  fldcw (%rsp)
  addq $16, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  popq %rcx
  jmpq *%rcx
  .size velmo_fiber_switch, .-velmo_fiber_switch

  .p2align 4
  .globl velmo_fiber_trampoline
  .hidden velmo_fiber_trampoline
  .type velmo_fiber_trampoline,@function
velmo_fiber_trampoline:
  movq %r12, %rdi
  callq *%r13
  ud2
  .size velmo_fiber_trampoline, .-velmo_fiber_trampoline
)");

extern "C" void velmo_fiber_switch(void** saveSp, void* loadSp);
extern "C" void velmo_fiber_trampoline();

namespace velmo {

namespace {

constexpr size_t kMinStack = 32768;
// The control words a new fiber starts with: all exceptions masked, round
// to nearest (MXCSR 0x1F80); x87 extended precision, exceptions masked.
constexpr uint64_t kInitialMxcsr = 0x1F80;
constexpr uint64_t kInitialFpuCw = 0x037F;

// The record that made the last switch on this thread: the arriving side
// stores the stack bounds the sanitizer reports for it (a thread record has
// no bounds of its own until it has been left once).
__thread VFiber* tSwitchFrom __attribute__((tls_model("initial-exec")));

size_t PageSize() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? (size_t)p : 4096;
}

void ArriveOnFiber(void* fakeStack) {
#ifdef VELMO_FIBER_ASAN
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(fakeStack, &bottom, &size);
  VFiber* from = tSwitchFrom;
  if (from && from->isThreadFiber && bottom) {
    from->stackBottom = bottom;
    from->stackSize = size;
  }
#else
  (void)fakeStack;
#endif
}

extern "C" void VelmoFiberStart(VFiber* f) {
  ArriveOnFiber(nullptr);
  FiberRun(f);
}

void SwitchRaw(VFiber* from, VFiber* to) {
  tSwitchFrom = from;
#ifdef VELMO_FIBER_ASAN
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, to->stackBottom, to->stackSize);
#endif
#ifdef VELMO_FIBER_TSAN
  __tsan_switch_to_fiber(to->toolFiber, 0);
#endif
  velmo_fiber_switch(&from->fiber, to->fiber);
#ifdef VELMO_FIBER_ASAN
  ArriveOnFiber(fake);
#endif
}

}  // namespace

VFiber* VFiber::Create(void (*entry)(void*), void* owner, uint32_t stackSize) {
  auto* f = static_cast<VFiber*>(calloc(1, sizeof(VFiber)));
  if (!f) return nullptr;
  f->entry = entry;
  f->owner = owner;
  size_t page = PageSize();
  size_t usable = stackSize > kMinStack ? stackSize : kMinStack;
  usable = (usable + page - 1) & ~(page - 1);
  size_t total = usable + page;
  void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) {
    free(f);
    return nullptr;
  }
  // The guard page below the stack turns an overflow into a fault.
  if (mprotect(map, page, PROT_NONE) != 0) {
    munmap(map, total);
    free(f);
    return nullptr;
  }
  f->mapping = map;
  f->mappingSize = total;
#ifdef VELMO_FIBER_ASAN
  // A fiber that was destroyed while suspended left its frames' red zones
  // poisoned; a new mapping at the same address must not inherit them.
  __asan_unpoison_memory_region(static_cast<uint8_t*>(map) + page, total - page);
#endif
  auto* bottom = static_cast<uint8_t*>(map) + page;
  f->stackBottom = bottom;
  f->stackSize = usable;
  uint8_t* top = bottom + usable;  // page aligned, so 16-byte aligned
  // The initial frame: after its pops the stack pointer is top (16-byte
  // aligned) and the jump goes to the trampoline, whose call then enters
  // VelmoFiberStart with the usual alignment.
  auto* sp = reinterpret_cast<uint64_t*>(top - 72);
  sp[0] = kInitialFpuCw;
  sp[1] = kInitialMxcsr;
  sp[2] = 0;                                                    // r15
  sp[3] = 0;                                                    // r14
  sp[4] = reinterpret_cast<uint64_t>(&VelmoFiberStart);          // r13
  sp[5] = reinterpret_cast<uint64_t>(f);                         // r12
  sp[6] = 0;                                                    // rbx
  sp[7] = 0;                                                    // rbp
  sp[8] = reinterpret_cast<uint64_t>(&velmo_fiber_trampoline);   // return address
  f->fiber = sp;
#ifdef VELMO_FIBER_TSAN
  f->toolFiber = __tsan_create_fiber(0);
#endif
#ifdef VELMO_FIBER_VALGRIND
  f->valgrindStackId = VALGRIND_STACK_REGISTER(bottom, top);
#endif
  return f;
}

VFiber* VFiber::FromThread() {
  auto* f = static_cast<VFiber*>(calloc(1, sizeof(VFiber)));
  if (!f) return nullptr;
  f->isThreadFiber = true;
#ifdef VELMO_FIBER_TSAN
  f->toolFiber = __tsan_get_current_fiber();
#endif
  return f;
}

void VFiber::Destroy(VFiber* f) {
  if (!f || ThreadBlock()->currentFiber == f) return;
  if (!f->isThreadFiber) {
#ifdef VELMO_FIBER_VALGRIND
    VALGRIND_STACK_DEREGISTER(f->valgrindStackId);
#endif
#ifdef VELMO_FIBER_TSAN
    if (f->toolFiber) __tsan_destroy_fiber(f->toolFiber);
#endif
    if (f->mapping) munmap(f->mapping, f->mappingSize);
  }
  free(f);
}

void VFiber::SwitchTo(VFiber* from, VFiber* to) {
  if (!from || !to || from == to) return;
  to->resumer = from;
#ifdef VELMO_FIBER_TSAN
  // A thread record stands for whichever context resumes the coroutine.
  if (from->isThreadFiber) from->toolFiber = __tsan_get_current_fiber();
#endif
  VThreadBlock* tb = ThreadBlock();
  void* saved = tb->currentFiber;
  tb->currentFiber = to;
  SwitchRaw(from, to);
  ThreadBlock()->currentFiber = saved;
}

}  // namespace velmo
