// Crash reporter on Linux: SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on
// an alternate stack, registers from the ucontext, frames from the unwinder,
// module and offset from dladdr. No minidump on Linux.
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>
#include "TACrash.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr size_t kAltStackSize = 64 * 1024;
constinit char gAltStack[kAltStackSize] __attribute__((aligned(16))) = {};
constinit int32_t gHandlersInstalled = 0;
constinit TACrashFault gFault = {};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct UnwindState {
  void** frames;
  int count;
  int max;
};

_Unwind_Reason_Code CollectFrame(struct _Unwind_Context* ctx, void* p) {
  UnwindState* s = static_cast<UnwindState*>(p);
  uintptr_t ip = _Unwind_GetIP(ctx);
  if (!ip) return _URC_END_OF_STACK;
  if (s->count >= s->max) return _URC_END_OF_STACK;
  s->frames[s->count++] = reinterpret_cast<void*>(ip);
  return _URC_NO_REASON;
}

// Frames of the current stack; when the faulting instruction is among them
// the list starts there (the handler's own frames are dropped).
int CaptureFrames(void** frames, int max, uintptr_t faultIp) {
  void* all[kCrashMaxFrames + 16];
  UnwindState s = {all, 0, kCrashMaxFrames + 16};
  _Unwind_Backtrace(CollectFrame, &s);
  int start = 0;
  if (faultIp) {
    for (int i = 0; i < s.count; i++) {
      uintptr_t a = reinterpret_cast<uintptr_t>(all[i]);
      if (a == faultIp || a == faultIp + 1) {
        start = i;
        break;
      }
    }
  }
  int n = 0;
  for (int i = start; i < s.count && n < max; i++) frames[n++] = all[i];
  if (faultIp && (n == 0 || reinterpret_cast<uintptr_t>(frames[0]) != faultIp) && start == 0) {
    // The unwinder did not cross the signal frame: lead with the fault.
    if (n == max) n--;
    for (int i = n; i > 0; i--) frames[i] = frames[i - 1];
    frames[0] = reinterpret_cast<void*>(faultIp);
    n++;
  }
  return n;
}

uint32_t CodeOfSignal(int sig, const siginfo_t* info, uint64_t faultAddr, uint64_t sp) {
  switch (sig) {
    case SIGSEGV: {
      // A fault just below the stack pointer is the stack running out.
      uint64_t diff = faultAddr > sp ? faultAddr - sp : sp - faultAddr;
      if (faultAddr && diff < 65536 && faultAddr <= sp + 4096) return 0xC00000FDu;
      return 0xC0000005u;
    }
    case SIGBUS: return 0xC0000006u;
    case SIGILL: return 0xC000001Du;
    case SIGFPE:
      switch (info ? info->si_code : 0) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        default: return 0xC0000090u;
      }
    default: return 0;
  }
}

void Reraise(int sig) {
  struct sigaction sa;
  velmo::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void FillRegisters(TACrashFault* f, const void* uc) {
  const ucontext_t* u = static_cast<const ucontext_t*>(uc);
  const greg_t* g = u->uc_mcontext.gregs;
  f->hasRegisters = true;
  f->rip = uint64_t(g[REG_RIP]);
  f->rsp = uint64_t(g[REG_RSP]);
  f->rbp = uint64_t(g[REG_RBP]);
  f->rax = uint64_t(g[REG_RAX]);
  f->rbx = uint64_t(g[REG_RBX]);
  f->rcx = uint64_t(g[REG_RCX]);
  f->rdx = uint64_t(g[REG_RDX]);
  f->rsi = uint64_t(g[REG_RSI]);
  f->rdi = uint64_t(g[REG_RDI]);
  f->r8 = uint64_t(g[REG_R8]);
  f->r9 = uint64_t(g[REG_R9]);
}

const char* SignalReason(int sig) {
  switch (sig) {
    case SIGSEGV: return "Fatal signal (SIGSEGV)";
    case SIGBUS: return "Fatal signal (SIGBUS)";
    case SIGFPE: return "Fatal signal (SIGFPE)";
    case SIGILL: return "Fatal signal (SIGILL)";
    default: return "Fatal signal (SIGABRT)";
  }
}

// A signal that kill, sigqueue or tgkill sent (si_code 0 or below: SI_USER,
// SI_QUEUE, SI_TKILL...) carries the sender in si_pid and si_uid, and
// si_addr means nothing: it is reported as that signal from that process,
// with the place the thread was interrupted.
void ReportSentSignal(int sig, const siginfo_t* info, const void* uc) {
  if (!TACrash::ClaimReport()) return;
  TACrashFault* f = &gFault;
  velmo::memset(f, 0, sizeof *f);
  f->accessKind = -1;
  f->sentBySignal = true;
  f->senderPid = uint32_t(info->si_pid);
  f->senderUid = uint32_t(info->si_uid);
  uintptr_t ip = 0;
  if (uc) {
    FillRegisters(f, uc);
    if (TACrash::IsReadable(reinterpret_cast<void*>(uintptr_t(f->rip)), 1)) ip = uintptr_t(f->rip);
  }
  f->frameCount = CaptureFrames(f->frames, kCrashMaxFrames, ip);
  TACrash::WriteFaultReport(f, SignalReason(sig), true);
}

void OnFault(int sig, siginfo_t* info, void* uc) {
  const bool sent = info && info->si_code <= 0;
  // abort() sends itself SIGABRT: that stays the plain abort report.
  if (sent && !(sig == SIGABRT && info->si_pid == getpid())) {
    ReportSentSignal(sig, info, uc);
    Reraise(sig);
    return;
  }
  if (sig == SIGABRT || !info || !uc) {
    TACrash::OnSignal(sig == SIGBUS ? SIGSEGV : sig);
    Reraise(sig);
    return;
  }
  if (TACrash::ClaimReport()) {
    TACrashFault* f = &gFault;
    velmo::memset(f, 0, sizeof *f);
    FillRegisters(f, uc);
    const greg_t* g = static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs;
    uint64_t addr = uint64_t(reinterpret_cast<uintptr_t>(info->si_addr));
    f->hasException = true;
    f->code = CodeOfSignal(sig, info, addr, f->rsp);
    f->faultAddress = f->rip;
    f->accessKind = -1;
    if (f->code == 0xC0000005u) {
      // Page-fault error code: bit 1 write, bit 4 instruction fetch.
      uint64_t err = uint64_t(g[REG_ERR]);
      f->accessKind = (err & 16) ? 8 : ((err & 2) ? 1 : 0);
      f->accessAddress = addr;
    }
    if (TACrash::IsReadable(reinterpret_cast<void*>(uintptr_t(f->rip)), 1)) {
      f->frameCount = CaptureFrames(f->frames, kCrashMaxFrames, uintptr_t(f->rip));
    } else {
      // A jump to nowhere: the unwinder cannot start there. The caller's
      // return address is still at the stack pointer.
      f->frames[0] = reinterpret_cast<void*>(uintptr_t(f->rip));
      f->frameCount = 1;
      uint64_t ret = 0;
      void* sp = reinterpret_cast<void*>(uintptr_t(f->rsp));
      if (TACrash::IsReadable(sp, 8)) {
        velmo::memcpy(&ret, sp, 8);
        f->frames[f->frameCount++] = reinterpret_cast<void*>(uintptr_t(ret));
      }
    }
    TACrash::WriteFaultReport(f, nullptr, true);
  }
  Reraise(sig);
}

}  // namespace

// Gives the calling thread an alternate signal stack, so a stack overflow
// still reaches the reporter. The installing thread uses a static one.
void TACrashPlatformInstall() {
  stack_t ss;
  velmo::memset(&ss, 0, sizeof ss);
  ss.ss_sp = gAltStack;
  ss.ss_size = kAltStackSize;
  sigaltstack(&ss, nullptr);
  int32_t expected = 0;
  if (!__atomic_compare_exchange_n(&gHandlersInstalled, &expected, 1, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    return;
  for (int sig : kSignals) {
    struct sigaction sa;
    velmo::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

int TACrash::OnSignal(int sig) {
  if (ClaimReport()) {
    const char* reason = "Fatal signal (SIGABRT)";
    if (sig == SIGSEGV) reason = "Fatal signal (SIGSEGV)";
    else if (sig == SIGFPE) reason = "Fatal signal (SIGFPE)";
    else if (sig == SIGILL) reason = "Fatal signal (SIGILL)";
    TACrashFault* f = &gFault;
    velmo::memset(f, 0, sizeof *f);
    f->accessKind = -1;
    f->frameCount = CaptureFrames(f->frames, kCrashMaxFrames, 0);
    WriteFaultReport(f, reason, false);
  }
  return 0;
}

void TACrash::WriteReport(const void* exceptionPointers, const char* reason) {
  const TACrashFault* f = static_cast<const TACrashFault*>(exceptionPointers);
  TACrashFault local;
  if (!f) {
    velmo::memset(&local, 0, sizeof local);
    local.accessKind = -1;
    local.frameCount = CaptureFrames(local.frames, kCrashMaxFrames, 0);
    f = &local;
  }
  WriteFaultReport(f, reason, exceptionPointers != nullptr);
}

void TACrashLocalTime(int* y, int* mo, int* d, int* h, int* mi, int* s) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  time_t t = ts.tv_sec;
  localtime_r(&t, &tm);
  *y = tm.tm_year + 1900;
  *mo = tm.tm_mon + 1;
  *d = tm.tm_mday;
  *h = tm.tm_hour;
  *mi = tm.tm_min;
  *s = tm.tm_sec;
}

uint32_t TACrashThreadId() { return uint32_t(syscall(SYS_gettid)); }

bool TACrashSymbolize(char*, void* const*, int) { return false; }

bool TACrashWriteMinidump(const char*, const void*) { return false; }

void TACrash::ModuleOfAddress(const void* address, char* name, size_t capacity, uint64_t* offset) {
  if (offset) *offset = 0;
  if (!name || capacity == 0) return;
  name[0] = 0;
  if (!address) return;
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fbase) {
    const char* unknown = "<unknown>";
    size_t i = 0;
    for (; unknown[i] && i + 1 < capacity; i++) name[i] = unknown[i];
    name[i] = 0;
    return;
  }
  if (offset) *offset = uint64_t(uintptr_t(address) - uintptr_t(info.dli_fbase));
  const char* file = info.dli_fname && info.dli_fname[0] ? info.dli_fname : "<module>";
  const char* base = file;
  for (const char* p = file; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  size_t i = 0;
  for (; base[i] && i + 1 < capacity && i < 255; i++) name[i] = base[i];
  name[i] = 0;
}

bool TACrash::IsReadable(const void* address, size_t length) {
  if (!address || length == 0) return false;
  uintptr_t a = uintptr_t(address);
  if (a + length < a) return false;
  // The kernel reads the range on our behalf and reports EFAULT instead of
  // faulting.
  char buf[256];
  size_t done = 0;
  while (done < length) {
    size_t n = length - done < sizeof buf ? length - done : sizeof buf;
    struct iovec local = {buf, n};
    struct iovec remote = {const_cast<char*>(static_cast<const char*>(address)) + done, n};
    ssize_t got = syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0);
    if (got != ssize_t(n)) return false;
    done += n;
  }
  return true;
}

}  // namespace velmo
