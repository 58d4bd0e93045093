// Crash reporter: on the first fatal fault of the process writes one plain
// text report (header, exception and registers, breadcrumbs, module+offset
// stack, symbols where the system can give them) into the application's
// data folder. Everything the report needs is prepared at installation in
// fixed buffers, so reporting allocates nothing.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

typedef void (*VBreadcrumbFn)(const char* category, const char* text, const char* data);
// The process-wide breadcrumb callback (atomic exchange); null: none.
void SetBreadcrumbHook(VBreadcrumbFn fn);
// Calls the hook when one is set.
void Breadcrumb(const char* category, const char* text, const char* data);

enum {
  kCrashReportSize = 16384,
  kCrashBreadcrumbSlots = 32,
  kCrashMaxFrames = 48,
};

// What a platform handler knows about a fault; portable report building.
struct TACrashFault {
  bool hasException;
  uint32_t code;
  uint64_t faultAddress;
  int accessKind;  // -1 none, 0 read, 1 write, 8 execute
  uint64_t accessAddress;
  bool hasRegisters;
  uint64_t rip, rsp, rbp, rax, rbx, rcx, rdx, rsi, rdi, r8, r9;
  // A signal a process sent (kill, sigqueue, tgkill; this one included),
  // not a fault of the code: the registers are where the thread was.
  bool sentBySignal;
  uint32_t senderPid;
  uint32_t senderUid;
  void* frames[kCrashMaxFrames];
  int frameCount;
};

class TACrash {
 public:
  // Prepares the folders (folderName inside the roaming application-data
  // folder; the executable's folder when empty), resets the breadcrumbs and
  // installs the fault handlers. Called once per process.
  static void Install(const char* appName, const char* folderName);
  static bool IsInstalled();
  static void AddBreadcrumb(const char* category, const char* text, const char* data);
  // Minidumps hold raw memory (passwords, keys): off unless the user opts in;
  // when on they go to the local (not roaming) application-data folder.
  static void SetMinidumpEnabled(bool enabled);
  static bool MinidumpEnabled();
  // Platform fault record (Windows: EXCEPTION_POINTERS; Linux: a
  // TACrashFault) or null, and an optional reason line.
  static void WriteReport(const void* exceptionPointers, const char* reason);
  // Appends the breadcrumb section to the report buffer.
  static void WriteBreadcrumbs(char* report);
  static void Redact(char* out, size_t capacity, const char* text);
  static int OnSignal(int sig);
  static const char* ExceptionName(uint32_t code);
  static void ModuleOfAddress(const void* address, char* name, size_t capacity, uint64_t* offset);
  static bool IsReadable(const void* address, size_t length);

  // Paths prepared by Install (UTF-8).
  static const char* CrashFolder();
  static const char* LatestReportPath();
  static const char* MinidumpFolder();
  static const char* AppName();

  // Claims the one report of the process: true for exactly one caller.
  static bool ClaimReport();
  // Builds and writes the report for a fault record (null: none) from a
  // platform handler; frames inside are used as the stack.
  static void WriteFaultReport(const TACrashFault* fault, const char* reason, bool toStdErr);
};

// Report text helpers on a NUL-terminated buffer of kCrashReportSize bytes.
void CrashAppend(char* report, const char* text);
void CrashAppendHex(char* report, uint64_t value, int minDigits);
void CrashAppendDec(char* report, uint64_t value);
void CrashAppend2(char* report, int value);

// Platform part (TACrashWin32.cpp / TACrashPosix.cpp).
void TACrashPlatformInstall();
void TACrashLocalTime(int* year, int* month, int* day, int* hour, int* minute, int* second);
uint32_t TACrashThreadId();
// Appends the symbolic section lines for the frames; false when the system
// has no symbols to give.
bool TACrashSymbolize(char* report, void* const* frames, int count);
// Writes a minidump for the platform record to a path; false when none.
bool TACrashWriteMinidump(const char* path, const void* exceptionPointers);

}  // namespace velmo
