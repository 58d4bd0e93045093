// Crash reporter on Windows: first-chance vectored handler for the faults
// that skip the filters, the top-level filter, signal handlers, the stack
// walk by unwind data, dbghelp symbols and the opt-in minidump.
#include <windows.h>
#include <signal.h>
#include "TACrash.h"
#include "VEnvSignal.h"
#include "VRuntime.h"

// Calls fn(arg) with the stack pointer at top (16-byte aligned, with the
// 32-byte home area below the return address that the x64 convention asks
// for) and comes back on the caller's stack.
extern "C" void TACrashRunOnStack(void (*fn)(void*), void* arg, void* top);
asm(R"(
    .text
    .globl TACrashRunOnStack
    .def TACrashRunOnStack; .scl 2; .type 32; .endef
TACrashRunOnStack:
    pushq %rbp
    movq %rsp, %rbp
    andq $-16, %r8
    movq %r8, %rsp
    subq $32, %rsp
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    movq %rbp, %rsp
    popq %rbp
    retq
)");

namespace velmo {

namespace {

typedef DWORD(WINAPI* SymSetOptionsFn)(DWORD);
typedef BOOL(WINAPI* SymInitializeFn)(HANDLE, PCSTR, BOOL);
typedef BOOL(WINAPI* SymFromAddrFn)(HANDLE, DWORD64, PDWORD64, void*);
typedef BOOL(WINAPI* SymGetLineFromAddr64Fn)(HANDLE, DWORD64, PDWORD, void*);
typedef BOOL(WINAPI* MiniDumpWriteDumpFn)(HANDLE, DWORD, HANDLE, int, void*, void*, void*);

struct SymbolInfo {  // SYMBOL_INFO with room for the name
  ULONG SizeOfStruct;
  ULONG TypeIndex;
  ULONG64 Reserved[2];
  ULONG Index;
  ULONG Size;
  ULONG64 ModBase;
  ULONG Flags;
  ULONG64 Value;
  ULONG64 Address;
  ULONG Register;
  ULONG Scope;
  ULONG Tag;
  ULONG NameLen;
  ULONG MaxNameLen;
  CHAR Name[256];
};

struct LineInfo {  // IMAGEHLP_LINE64
  DWORD SizeOfStruct;
  PVOID Key;
  DWORD LineNumber;
  PCHAR FileName;
  DWORD64 Address;
};

struct MinidumpExceptionInfo {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
};

constinit int32_t gDbghelpTried = 0;
constinit SymFromAddrFn gSymFromAddr = nullptr;
constinit SymGetLineFromAddr64Fn gSymGetLine = nullptr;
constinit MiniDumpWriteDumpFn gMiniDump = nullptr;
constinit bool gSymbolsReady = false;
constinit LPTOP_LEVEL_EXCEPTION_FILTER gPrevious = nullptr;
constinit PVOID gVectored = nullptr;
constinit int32_t gSignalsSet = 0;

// A stack overflow leaves the faulting thread a page or two: too little for
// the report. The reporter copies the exception into these and writes the
// report on a stack of its own.
constexpr size_t kOverflowStackSize = 128 * 1024;
constinit char gOverflowStack[kOverflowStackSize] __attribute__((aligned(64))) = {};
constinit EXCEPTION_RECORD gOverflowRecord = {};
constinit CONTEXT gOverflowContext __attribute__((aligned(16))) = {};
constinit EXCEPTION_POINTERS gOverflowPointers = {};
constinit TACrashFault gFault = {};
constinit CONTEXT gContext = {};
constinit char gDumpPath[600] = {};

constexpr DWORD kHeapCorruption = 0xC0000374u;
constexpr DWORD kStackOverflow = 0xC00000FDu;

bool StackPointerOk(DWORD64 sp) { return sp >= 0x10000 && (sp & 7) == 0; }

int WalkStack(const CONTEXT* start, void** out, int max) {
  CONTEXT* c = &gContext;
  velmo::memcpy(c, start, sizeof(CONTEXT));
  int n = 0;
  while (c->Rip != 0 && n < max) {
    out[n++] = reinterpret_cast<void*>(c->Rip);
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION fn = RtlLookupFunctionEntry(c->Rip, &imageBase, nullptr);
    DWORD64 oldSp = c->Rsp;
    if (!StackPointerOk(c->Rsp) || !TACrash::IsReadable(reinterpret_cast<void*>(c->Rsp), 8)) break;
    if (fn) {
      if (!TACrash::IsReadable(fn, 12) ||
          !TACrash::IsReadable(reinterpret_cast<void*>(imageBase + fn->UnwindData), 4))
        break;
      PVOID handlerData = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, c->Rip, fn, c, &handlerData, &establisher,
                       nullptr);
    } else {
      c->Rip = *reinterpret_cast<DWORD64*>(c->Rsp);
      c->Rsp += 8;
    }
    if (c->Rsp < oldSp) break;
  }
  return n;
}

void FillFault(const EXCEPTION_POINTERS* ep, TACrashFault* f) {
  velmo::memset(f, 0, sizeof *f);
  f->accessKind = -1;
  if (!ep) return;
  const EXCEPTION_RECORD* rec = ep->ExceptionRecord;
  if (rec) {
    f->hasException = true;
    f->code = rec->ExceptionCode;
    f->faultAddress = uint64_t(uintptr_t(rec->ExceptionAddress));
    if (rec->ExceptionCode == 0xC0000005u && rec->NumberParameters >= 2) {
      ULONG_PTR kind = rec->ExceptionInformation[0];
      f->accessKind = kind == 0 ? 0 : (kind == 1 ? 1 : 8);
      f->accessAddress = uint64_t(rec->ExceptionInformation[1]);
    }
  }
  const CONTEXT* c = ep->ContextRecord;
  if (c) {
    f->hasRegisters = true;
    f->rip = c->Rip;
    f->rsp = c->Rsp;
    f->rbp = c->Rbp;
    f->rax = c->Rax;
    f->rbx = c->Rbx;
    f->rcx = c->Rcx;
    f->rdx = c->Rdx;
    f->rsi = c->Rsi;
    f->rdi = c->Rdi;
    f->r8 = c->R8;
    f->r9 = c->R9;
    f->frameCount = WalkStack(c, f->frames, kCrashMaxFrames);
  }
  if (f->frameCount < 4) {
    void* captured[kCrashMaxFrames];
    int n = int(RtlCaptureStackBackTrace(0, kCrashMaxFrames, captured, nullptr));
    if (n > 0) {
      for (int i = 0; i < n; i++) f->frames[i] = captured[i];
      f->frameCount = n;
    }
  }
}

void Report(EXCEPTION_POINTERS* ep, const char* reason) {
  TACrashFault* f = &gFault;
  FillFault(ep, f);
  TACrash::WriteFaultReport(f, reason, ep != nullptr);
  DWORD code = (ep && ep->ExceptionRecord) ? ep->ExceptionRecord->ExceptionCode : 0;
  if (ep && code != kHeapCorruption && code != kStackOverflow && TACrash::MinidumpEnabled() &&
      TACrash::MinidumpFolder()[0]) {
    // The dump beside the report name, in the local (never roaming) folder.
    const char* log = TACrash::CrashFolder();
    (void)log;
    TACrashWriteMinidump(nullptr, ep);
  }
}

// An overflowed stack has no room for the rest of the exception dispatch (the
// system would end the thread quietly, leaving a process without it), so the
// process ends here with the exception's code, as an unhandled overflow does.
void ReportOverflow(void*) {
  Report(&gOverflowPointers, nullptr);
  TerminateProcess(GetCurrentProcess(), kStackOverflow);
}

LONG WINAPI Vectored(EXCEPTION_POINTERS* ep) {
  DWORD code = (ep && ep->ExceptionRecord) ? ep->ExceptionRecord->ExceptionCode : 0;
  if (code == kStackOverflow && ep->ContextRecord && TACrash::ClaimReport()) {
    velmo::memcpy(&gOverflowRecord, ep->ExceptionRecord, sizeof gOverflowRecord);
    gOverflowRecord.ExceptionRecord = nullptr;
    velmo::memcpy(&gOverflowContext, ep->ContextRecord, sizeof gOverflowContext);
    gOverflowPointers.ExceptionRecord = &gOverflowRecord;
    gOverflowPointers.ContextRecord = &gOverflowContext;
    TACrashRunOnStack(ReportOverflow, nullptr, gOverflowStack + kOverflowStackSize);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if ((code == 0xC0000025u || code == kHeapCorruption || code == 0xC0000409u) &&
      TACrash::ClaimReport())
    Report(ep, nullptr);
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI Unhandled(EXCEPTION_POINTERS* ep) {
  if (TACrash::ClaimReport()) Report(ep, nullptr);
  if (gPrevious) return gPrevious(ep);
  return EXCEPTION_EXECUTE_HANDLER;
}

void OnSignalThunk(int sig) { TACrash::OnSignal(sig); }

// The C library's abort raises SIGABRT through the C library's own signal
// table, which the runtime's table does not see.
void OnCrtAbort(int) { TACrash::OnSignal(22); }

}  // namespace

void TACrashPlatformInstall() {
  ULONG guarantee = 32768;
  SetThreadStackGuarantee(&guarantee);
  if (__atomic_exchange_n(&gDbghelpTried, 1, __ATOMIC_ACQ_REL) == 0) {
    HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll");
    if (dbghelp) {
      auto setOptions = reinterpret_cast<SymSetOptionsFn>(
          reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymSetOptions")));
      auto init = reinterpret_cast<SymInitializeFn>(
          reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymInitialize")));
      gSymFromAddr = reinterpret_cast<SymFromAddrFn>(
          reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymFromAddr")));
      gSymGetLine = reinterpret_cast<SymGetLineFromAddr64Fn>(
          reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymGetLineFromAddr64")));
      gMiniDump = reinterpret_cast<MiniDumpWriteDumpFn>(
          reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
      if (setOptions) setOptions(0x16);
      if (init && init(GetCurrentProcess(), nullptr, TRUE)) gSymbolsReady = true;
    }
    gVectored = AddVectoredExceptionHandler(1, Vectored);
  }
  // The runtime's signal handlers first: their first registration installs
  // the runtime's own top-level filter, which the reporter's filter then
  // replaces and chains to, so faults reach the reporter with their
  // exception record and context.
  if (__atomic_exchange_n(&gSignalsSet, 1, __ATOMIC_ACQ_REL) == 0) {
    velmo::signal(11, OnSignalThunk);
    velmo::signal(22, OnSignalThunk);
    velmo::signal(8, OnSignalThunk);
    velmo::signal(4, OnSignalThunk);
    ::signal(SIGABRT, OnCrtAbort);
  }
  LPTOP_LEVEL_EXCEPTION_FILTER prev = SetUnhandledExceptionFilter(Unhandled);
  if (prev != Unhandled) gPrevious = prev;
}

int TACrash::OnSignal(int sig) {
  if (ClaimReport()) {
    const char* reason = "Fatal signal (SIGABRT)";
    if (sig == 11) reason = "Fatal signal (SIGSEGV)";
    else if (sig == 8) reason = "Fatal signal (SIGFPE)";
    else if (sig == 4) reason = "Fatal signal (SIGILL)";
    Report(nullptr, reason);
  }
  velmo::signal(sig, nullptr);
  velmo::raise(sig);
  return 0;
}

void TACrash::WriteReport(const void* exceptionPointers, const char* reason) {
  Report(static_cast<EXCEPTION_POINTERS*>(const_cast<void*>(exceptionPointers)), reason);
}

void TACrashLocalTime(int* y, int* mo, int* d, int* h, int* mi, int* s) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  *y = st.wYear;
  *mo = st.wMonth;
  *d = st.wDay;
  *h = st.wHour;
  *mi = st.wMinute;
  *s = st.wSecond;
}

uint32_t TACrashThreadId() { return uint32_t(GetCurrentThreadId()); }

bool TACrashSymbolize(char* r, void* const* frames, int count) {
  if (!gSymbolsReady || !gSymFromAddr) return false;
  HANDLE process = GetCurrentProcess();
  static_assert(sizeof(SymbolInfo) >= 88 + 255, "symbol record room");
  for (int i = 0; i < count; i++) {
    CrashAppend(r, "  #");
    CrashAppend2(r, i);
    CrashAppend(r, " ");
    SymbolInfo sym;
    velmo::memset(&sym, 0, sizeof sym);
    sym.SizeOfStruct = 88;
    sym.MaxNameLen = 255;
    DWORD64 displacement = 0;
    DWORD64 addr = DWORD64(uintptr_t(frames[i]));
    if (gSymFromAddr(process, addr, &displacement, &sym)) {
      sym.Name[255] = 0;
      CrashAppend(r, sym.Name);
      CrashAppend(r, "+");
      CrashAppendHex(r, displacement, 1);
    } else {
      CrashAppendHex(r, addr, 16);
    }
    if (gSymGetLine) {
      LineInfo line;
      velmo::memset(&line, 0, sizeof line);
      line.SizeOfStruct = sizeof line;
      DWORD lineDisp = 0;
      if (gSymGetLine(process, addr, &lineDisp, &line) && line.FileName) {
        CrashAppend(r, " [");
        CrashAppend(r, line.FileName);
        CrashAppend(r, ":");
        CrashAppendDec(r, line.LineNumber);
        CrashAppend(r, "]");
      }
    }
    CrashAppend(r, "\n");
  }
  return true;
}

bool TACrashWriteMinidump(const char*, const void* exceptionPointers) {
  if (!gMiniDump || !exceptionPointers) return false;
  // Name: the report's name with .dmp, inside the local crash folder.
  const char* folder = TACrash::MinidumpFolder();
  const char* log = TACrash::CrashFolder();
  (void)log;
  char* p = gDumpPath;
  p[0] = 0;
  size_t n = 0;
  auto add = [&](const char* s) {
    while (*s && n + 1 < sizeof gDumpPath) p[n++] = *s++;
    p[n] = 0;
  };
  add(folder);
  CreateDirectoryA(p, nullptr);  // folders of the dump path: ASCII not assumed below
  int y, mo, d, h, mi, s;
  TACrashLocalTime(&y, &mo, &d, &h, &mi, &s);
  char num[32];
  char rep[kCrashReportSize];
  (void)rep;
  add("\\crash-");
  num[0] = 0;
  auto dec = [&](uint64_t v, int width) {
    char b[24];
    int k = 0;
    do {
      b[k++] = char('0' + v % 10);
      v /= 10;
    } while (v);
    while (k < width) b[k++] = '0';
    int j = 0;
    for (; j < k; j++) num[j] = b[k - 1 - j];
    num[j] = 0;
    add(num);
  };
  dec(uint64_t(y), 1);
  dec(uint64_t(mo), 2);
  dec(uint64_t(d), 2);
  add("-");
  dec(uint64_t(h), 2);
  dec(uint64_t(mi), 2);
  dec(uint64_t(s), 2);
  add("-");
  dec(GetCurrentProcessId(), 1);
  add(".dmp");
  wchar_t wide[600];
  int wn = MultiByteToWideChar(CP_UTF8, 0, p, -1, wide, 600);
  if (wn <= 0) return false;
  for (int i = wn - 1; i > 0; i--) {
    if (wide[i] == L'\\') {
      wide[i] = 0;
      CreateDirectoryW(wide, nullptr);
      wide[i] = L'\\';
      break;
    }
  }
  HANDLE file = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  MinidumpExceptionInfo info = {GetCurrentThreadId(),
                                static_cast<PEXCEPTION_POINTERS>(const_cast<void*>(exceptionPointers)),
                                FALSE};
  BOOL ok = gMiniDump(GetCurrentProcess(), GetCurrentProcessId(), file, 0 /* MiniDumpNormal */,
                      &info, nullptr, nullptr);
  FlushFileBuffers(file);
  CloseHandle(file);
  return ok != FALSE;
}

void TACrash::ModuleOfAddress(const void* address, char* name, size_t capacity, uint64_t* offset) {
  if (offset) *offset = 0;
  if (!name || capacity == 0) return;
  name[0] = 0;
  if (!address) return;
  auto put = [&](const char* s) {
    size_t i = 0;
    for (; s[i] && i + 1 < capacity; i++) name[i] = s[i];
    name[i] = 0;
  };
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module) ||
      !module) {
    put("<unknown>");
    return;
  }
  if (offset) *offset = uint64_t(uintptr_t(address) - uintptr_t(module));
  wchar_t file[260];
  DWORD n = GetModuleFileNameW(module, file, 259);
  if (n == 0 || n >= 259) {
    put("<module>");
    return;
  }
  file[n] = 0;
  const wchar_t* base = file;
  for (const wchar_t* p = file; *p; p++)
    if (*p == L'\\' || *p == L'/') base = p + 1;
  char utf8[256];
  int len = WideCharToMultiByte(CP_UTF8, 0, base, -1, utf8, 255, nullptr, nullptr);
  if (len <= 0) {
    put("<module>");
    return;
  }
  utf8[255] = 0;
  put(utf8);
}

bool TACrash::IsReadable(const void* address, size_t length) {
  if (!address || length == 0) return false;
  uintptr_t a = uintptr_t(address);
  uintptr_t end = a + length;
  if (end < a) return false;
  while (a < end) {
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(reinterpret_cast<void*>(a), &mbi, sizeof mbi) == 0) return false;
    if (mbi.State != MEM_COMMIT) return false;
    DWORD prot = mbi.Protect;
    if (prot & (PAGE_GUARD | PAGE_NOACCESS)) return false;
    if (!(prot & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                  PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)))
      return false;
    uintptr_t next = uintptr_t(mbi.BaseAddress) + mbi.RegionSize;
    if (next <= a) return false;
    a = next;
  }
  return true;
}

}  // namespace velmo
