// VFiber: a stack of its own and a saved machine context, switched
// cooperatively on one thread. Windows fibers on Windows (with
// FIBER_FLAG_FLOAT_SWITCH); on Linux our own x86-64 switch over mmap'd
// stacks with a guard page. Each fiber keeps its own floating-point control
// state (MXCSR and the x87 control word).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

struct VFiber {
  // Windows: the fiber handle. Linux: the saved stack pointer (null until
  // the fiber has been switched away from).
  void* fiber;
  // The thread's own stack (or whatever fiber was running when the record
  // was made): no stack of its own to free.
  bool isThreadFiber;
  VFiber* resumer;  // the fiber that last switched to this one
  void (*entry)(void* owner);
  void* owner;
  // Linux layer: the stack mapping (guard page included), the usable
  // stack's bounds as the sanitizers see them, their fiber context and the
  // valgrind stack id.
  void* mapping;
  size_t mappingSize;
  const void* stackBottom;
  size_t stackSize;
  void* toolFiber;
  unsigned valgrindStackId;
  // Windows layer: the floating-point control words of a fiber that is
  // switched out (MXCSR, x87 control word).
  uint32_t mxcsr;
  uint16_t fpuControl;

  // entry(owner) runs on the new stack at the first switch to it; a fiber's
  // start routine never returns: once entry returns it switches back to its
  // resumer for ever. Null when the stack cannot be had. The reserve is
  // max(stackSize, 32 KiB).
  static VFiber* Create(void (*entry)(void* owner), void* owner, uint32_t stackSize);
  // A record standing for the running thread (or fiber); null on failure.
  static VFiber* FromThread();
  // Frees a record; the thread's current fiber and null are left alone.
  static void Destroy(VFiber* fiber);
  // Switches from the running fiber (saved into from) to to; returns when
  // something switches back to from. Nothing when either is null or both
  // are the same.
  static void SwitchTo(VFiber* from, VFiber* to);
};

// The body of every fiber's start routine (both platform layers).
[[noreturn]] void FiberRun(VFiber* fiber);

}  // namespace velmo
