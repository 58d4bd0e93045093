// Crash reporter: state prepared at installation, breadcrumbs, redaction
// and the report text.
#include "TACrash.h"

#include "VDirWalk.h"
#include "VFile.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VString.h"

namespace velmo {

namespace {

constexpr int kPathSize = 512;

struct CrumbSlot {
  int32_t sequence;  // 0 while written, else the breadcrumb's number from 1
  uint32_t threadId;
  uint64_t ms;
  char category[24];
  char text[64];
  char data[160];
};

struct CrashState {
  char appName[64];
  char crashFolder[kPathSize];
  char latestPath[kPathSize];
  char dumpFolder[kPathSize];
  char logPath[kPathSize];
  char dumpPath[kPathSize];
  char report[kCrashReportSize];
  int32_t reportWritten;
  int32_t installed;
  int32_t minidumps;
  uint64_t installMs;
  uint32_t crumbCounter;
  CrumbSlot crumbs[kCrashBreadcrumbSlots];
};

constinit CrashState gCrash = {{'C', 'o', 'r', 'v', 'a', 'n', 'e', 'A', 'p', 'p', 0}};
constinit VBreadcrumbFn gBreadcrumbHook = nullptr;

// The key words whose presence hides a whole breadcrumb field.
constexpr const char* kSensitive[] = {
    "mnemonic", "privatekey", "private_key", "passphrase", "password", "secret", "keyhex",
    "seed",     "apikey",     "api_key",     "\"key\"",    "token",    "pin_code", "pin",
    "bearer",   "authorization", "cookie",   "accesskey",  "access_key", "xprv",  "wif",
    "keystore"};
constexpr const char kRedacted[] = "{...<sensitive-fields-redacted>...}";

void CopyField(char* out, size_t capacity, const char* text) {
  if (!out || capacity == 0) return;
  size_t i = 0;
  if (text) {
    for (; text[i] && i + 1 < capacity; i++) {
      char c = text[i];
      out[i] = (c == '\r' || c == '\n') ? ' ' : c;
    }
  }
  out[i] = 0;
}

void CopyPath(char* out, const VString& s) {
  if (s.Length() < kPathSize) velmo::memcpy(out, s.Data(), size_t(s.Length()) + 1);
  else out[0] = 0;
}

int SameWordAt(const char* text, const char* word) {
  for (int i = 0; word[i]; i++) {
    char c = text[i];
    if (!c) return 0;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return 0;
  }
  return 1;
}

void AppendLine(char* r, const char* text) {
  CrashAppend(r, text);
  CrashAppend(r, "\n");
}

constexpr char kRule[] =
    "================================================================================";

// The crash writer has nowhere to report a failed write of its own.
void WriteOut(int* handles, int n, const char* text, size_t len) {
  for (int i = 0; i < n; i++) {
    if (handles[i] > 0 && len) (void)OsWrite(handles[i], text, uint32_t(len));
    if (handles[i] > 0) (void)OsFlush(handles[i]);
  }
}

void BuildName(char* out, const char* folder, const char* ext, int y, int mo, int d, int h, int mi,
               int s, uint32_t pid) {
  out[0] = 0;
  char* r = out;
  // The name buffers are shorter than the report buffer; append by hand.
  char tmp[kPathSize + 64];
  tmp[0] = 0;
  CrashAppend(tmp, folder);
  CrashAppend(tmp, "/crash-");
  CrashAppendDec(tmp, uint64_t(y));
  CrashAppend2(tmp, mo);
  CrashAppend2(tmp, d);
  CrashAppend(tmp, "-");
  CrashAppend2(tmp, h);
  CrashAppend2(tmp, mi);
  CrashAppend2(tmp, s);
  CrashAppend(tmp, "-");
  CrashAppendDec(tmp, pid);
  CrashAppend(tmp, ext);
  CopyField(r, kPathSize, tmp);
}

}  // namespace

void CrashAppend(char* report, const char* text) {
  if (!text) return;
  size_t n = velmo::strlen(report);
  while (*text && n < kCrashReportSize - 1) report[n++] = *text++;
  report[n] = 0;
}

void CrashAppendHex(char* report, uint64_t value, int minDigits) {
  char buf[24];
  int n = 0;
  static constexpr char kHex[] = "0123456789ABCDEF";
  do {
    buf[n++] = kHex[value & 15];
    value >>= 4;
  } while (value && n < 16);
  while (n < minDigits && n < 16) buf[n++] = '0';
  char out[24] = {'0', 'x'};
  for (int i = 0; i < n; i++) out[2 + i] = buf[n - 1 - i];
  out[2 + n] = 0;
  CrashAppend(report, out);
}

void CrashAppendDec(char* report, uint64_t value) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  char out[24];
  for (int i = 0; i < n; i++) out[i] = buf[n - 1 - i];
  out[n] = 0;
  CrashAppend(report, out);
}

void CrashAppend2(char* report, int value) {
  if (value < 0) value = 0;
  char out[3] = {char('0' + (value / 10) % 10), char('0' + value % 10), 0};
  CrashAppend(report, out);
}

void SetBreadcrumbHook(VBreadcrumbFn fn) { (void)__atomic_exchange_n(&gBreadcrumbHook, fn, __ATOMIC_ACQ_REL); }

void Breadcrumb(const char* category, const char* text, const char* data) {
  VBreadcrumbFn fn = __atomic_load_n(&gBreadcrumbHook, __ATOMIC_ACQUIRE);
  if (fn) fn(category, text, data);
}

void TACrash::Install(const char* appName, const char* folderName) {
  if (appName && appName[0]) CopyField(gCrash.appName, sizeof gCrash.appName, appName);
  VString data;
  if (folderName && folderName[0]) {
    data = PathJoin(GetAppDataDir(), VString(folderName));
    (void)EnsureDirectory(data);  // a missing folder shows as the crash log failing to open
  } else {
    data = GetExecutableDir();
    if (data.IsEmpty()) data = ".";
  }
  VString crashes = PathJoin(data, VString("crashes"));
  (void)EnsureDirectory(crashes);  // likewise
  CopyPath(gCrash.crashFolder, crashes);
  CopyPath(gCrash.latestPath, PathJoin(data, VString("crash_latest.log")));
  // Minidumps, when enabled, stay on this machine: the local data folder.
  VString local = GetLocalAppDataDir();
  if (folderName && folderName[0] && !local.IsEmpty()) {
    CopyPath(gCrash.dumpFolder, PathJoin(PathJoin(local, VString(folderName)), VString("crashes")));
  } else {
    gCrash.dumpFolder[0] = 0;
  }
  __atomic_store_n(&gCrash.reportWritten, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&gCrash.crumbCounter, 0, __ATOMIC_RELEASE);
  velmo::memset(gCrash.crumbs, 0, sizeof gCrash.crumbs);
  gCrash.installMs = OsMonotonicMs();
  SetBreadcrumbHook(&TACrash::AddBreadcrumb);
  AddBreadcrumb("init", "TACrash::Install", gCrash.appName);
  TACrashPlatformInstall();
  __atomic_store_n(&gCrash.installed, 1, __ATOMIC_RELEASE);
}

bool TACrash::IsInstalled() { return __atomic_load_n(&gCrash.installed, __ATOMIC_ACQUIRE) != 0; }

void TACrash::SetMinidumpEnabled(bool enabled) {
  __atomic_store_n(&gCrash.minidumps, enabled ? 1 : 0, __ATOMIC_RELEASE);
}

bool TACrash::MinidumpEnabled() { return __atomic_load_n(&gCrash.minidumps, __ATOMIC_ACQUIRE) != 0; }

const char* TACrash::CrashFolder() { return gCrash.crashFolder; }
const char* TACrash::LatestReportPath() { return gCrash.latestPath; }
const char* TACrash::MinidumpFolder() { return gCrash.dumpFolder; }
const char* TACrash::AppName() { return gCrash.appName; }

void TACrash::AddBreadcrumb(const char* category, const char* text, const char* data) {
  if (!text || !text[0]) return;
  uint32_t n = __atomic_fetch_add(&gCrash.crumbCounter, 1u, __ATOMIC_ACQ_REL);
  CrumbSlot* s = &gCrash.crumbs[n % kCrashBreadcrumbSlots];
  __atomic_exchange_n(&s->sequence, 0, __ATOMIC_ACQ_REL);
  s->threadId = TACrashThreadId();
  uint64_t now = OsMonotonicMs();
  s->ms = now >= gCrash.installMs ? now - gCrash.installMs : 0;
  CopyField(s->category, sizeof s->category, (category && category[0]) ? category : "app");
  Redact(s->text, sizeof s->text, text);
  Redact(s->data, sizeof s->data, data);
  __atomic_exchange_n(&s->sequence, int32_t(n + 1), __ATOMIC_ACQ_REL);
}

void TACrash::Redact(char* out, size_t capacity, const char* text) {
  if (!out || capacity == 0) return;
  if (!text || !text[0]) {
    out[0] = 0;
    return;
  }
  for (const char* word : kSensitive) {
    for (const char* p = text; *p; p++) {
      if (SameWordAt(p, word)) {
        CopyField(out, capacity, kRedacted);
        return;
      }
    }
  }
  CopyField(out, capacity, text);
}

void TACrash::WriteBreadcrumbs(char* r) {
  AppendLine(r, "Breadcrumbs (recent actions before crash):");
  uint32_t total = __atomic_load_n(&gCrash.crumbCounter, __ATOMIC_ACQUIRE);
  if (total == 0) {
    AppendLine(r, "  <none>");
    return;
  }
  uint32_t shown = total < uint32_t(kCrashBreadcrumbSlots) ? total : uint32_t(kCrashBreadcrumbSlots);
  for (uint32_t number = total - shown + 1; number <= total; number++) {
    const CrumbSlot* s = &gCrash.crumbs[(number - 1) % kCrashBreadcrumbSlots];
    int32_t seq = __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE);
    if (seq <= 0) continue;
    CrashAppend(r, "  [#");
    CrashAppendDec(r, uint64_t(seq));
    CrashAppend(r, " +");
    CrashAppendDec(r, s->ms);
    CrashAppend(r, "ms tid=");
    CrashAppendDec(r, s->threadId);
    CrashAppend(r, "] [");
    CrashAppend(r, s->category);
    CrashAppend(r, "] ");
    CrashAppend(r, s->text);
    if (s->data[0]) {
      CrashAppend(r, ": ");
      CrashAppend(r, s->data);
    }
    CrashAppend(r, "\n");
  }
}

const char* TACrash::ExceptionName(uint32_t code) {
  switch (code) {
    case 0xC0000005u: return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC0000006u: return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC000001Du: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025u: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC000008Cu: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008Du: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case 0xC000008Eu: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC0000090u: return "EXCEPTION_FLT_INVALID_OPERATION";
    case 0xC0000094u: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095u: return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096u: return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FDu: return "EXCEPTION_STACK_OVERFLOW";
    case 0xC0000374u: return "STATUS_HEAP_CORRUPTION";
    case 0xC0000409u: return "STATUS_STACK_BUFFER_OVERRUN";
    case 0x80000003u: return "EXCEPTION_BREAKPOINT";
    default: return "WINDOWS_SEH_EXCEPTION";
  }
}

bool TACrash::ClaimReport() {
  int32_t expected = 0;
  return __atomic_compare_exchange_n(&gCrash.reportWritten, &expected, 1, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

void TACrash::WriteFaultReport(const TACrashFault* f, const char* reason, bool toStdErr) {
  int y, mo, d, h, mi, s;
  TACrashLocalTime(&y, &mo, &d, &h, &mi, &s);
  uint32_t pid = OsCurrentProcessId();
  uint32_t tid = TACrashThreadId();
  (void)OsCreateDirectory(gCrash.crashFolder);  // an existing folder is fine
  BuildName(gCrash.logPath, gCrash.crashFolder, ".log", y, mo, d, h, mi, s, pid);
  int out[3];
  out[0] = OsOpen(gCrash.latestPath, OsOpen_Write | OsOpen_Create | OsOpen_Truncate);
  out[1] = OsOpen(gCrash.logPath, OsOpen_Write | OsOpen_Create | OsOpen_Truncate);
  out[2] = toStdErr ? OsStdErr() : -1;
  char* r = gCrash.report;
  r[0] = 0;
  size_t done = 0;
  auto flush = [&]() {
    size_t n = velmo::strlen(r);
    WriteOut(out, 3, r + done, n - done);
    done = n;
  };
  // Section 1: header, fault, registers, breadcrumbs.
  AppendLine(r, kRule);
  AppendLine(r, "Corvane Crash Diagnostic Report (TACrash)");
  AppendLine(r, kRule);
  CrashAppend(r, "App        : ");
  AppendLine(r, gCrash.appName);
  CrashAppend(r, "Timestamp  : ");
  CrashAppendDec(r, uint64_t(y));
  CrashAppend(r, "-");
  CrashAppend2(r, mo);
  CrashAppend(r, "-");
  CrashAppend2(r, d);
  CrashAppend(r, " ");
  CrashAppend2(r, h);
  CrashAppend(r, ":");
  CrashAppend2(r, mi);
  CrashAppend(r, ":");
  CrashAppend2(r, s);
  CrashAppend(r, "\n");
  CrashAppend(r, "Process ID : ");
  CrashAppendDec(r, pid);
  CrashAppend(r, " (Thread ID: ");
  CrashAppendDec(r, tid);
  AppendLine(r, ")");
  if (reason && reason[0]) {
    CrashAppend(r, "Reason     : ");
    AppendLine(r, reason);
  }
  if (f && f->sentBySignal) {
    CrashAppend(r, "Sent by    : process ");
    CrashAppendDec(r, f->senderPid);
    CrashAppend(r, " (uid ");
    CrashAppendDec(r, f->senderUid);
    AppendLine(r, f->senderPid == pid ? ", this process)" : ")");
  }
  if (f && f->hasException) {
    CrashAppend(r, "Exception  : ");
    CrashAppendHex(r, f->code, 8);
    CrashAppend(r, " (");
    CrashAppend(r, ExceptionName(f->code));
    AppendLine(r, ")");
    CrashAppend(r, "Fault Addr : ");
    CrashAppendHex(r, f->faultAddress, 16);
    CrashAppend(r, "\n");
    if (f->code == 0xC0000005u && f->accessKind >= 0) {
      CrashAppend(r, "Access Viol: ");
      CrashAppend(r, f->accessKind == 0 ? "READ from " : (f->accessKind == 1 ? "WRITE to " : "EXECUTE at "));
      CrashAppendHex(r, f->accessAddress, 16);
      CrashAppend(r, "\n");
    }
  }
  if (f && f->hasRegisters) {
    AppendLine(r, "Registers  :");
    const struct {
      const char* name;
      uint64_t value;
    } regs[3][4] = {{{"  RIP=", f->rip}, {" RSP=", f->rsp}, {" RBP=", f->rbp}, {nullptr, 0}},
                    {{"  RAX=", f->rax}, {" RBX=", f->rbx}, {" RCX=", f->rcx}, {" RDX=", f->rdx}},
                    {{"  RSI=", f->rsi}, {" RDI=", f->rdi}, {" R8 =", f->r8}, {" R9 =", f->r9}}};
    for (auto& line : regs) {
      for (auto& reg : line) {
        if (!reg.name) continue;
        CrashAppend(r, reg.name);
        CrashAppendHex(r, reg.value, 16);
      }
      CrashAppend(r, "\n");
    }
  }
  CrashAppend(r, "\n");
  WriteBreadcrumbs(r);
  CrashAppend(r, "\n");
  flush();
  // Section 2: module and offset of every frame.
  char module[256];
  uint64_t offset = 0;
  if (f && f->hasException) {
    ModuleOfAddress(reinterpret_cast<const void*>(uintptr_t(f->faultAddress)), module, sizeof module, &offset);
    CrashAppend(r, "Fault Mod  : ");
    CrashAppend(r, module);
    CrashAppend(r, "+");
    CrashAppendHex(r, offset, 1);
    CrashAppend(r, "\n");
  }
  AppendLine(r, "Stack Trace (Module + RVA):");
  int count = f ? f->frameCount : 0;
  for (int i = 0; i < count; i++) {
    CrashAppend(r, "  #");
    CrashAppend2(r, i);
    CrashAppend(r, " ");
    CrashAppendHex(r, uint64_t(uintptr_t(f->frames[i])), 16);
    ModuleOfAddress(f->frames[i], module, sizeof module, &offset);
    CrashAppend(r, " (");
    CrashAppend(r, module);
    CrashAppend(r, "+");
    CrashAppendHex(r, offset, 1);
    AppendLine(r, ")");
  }
  flush();
  // Section 3: symbols, except after heap corruption or stack overflow.
  bool damaged = f && f->hasException && (f->code == 0xC0000374u || f->code == 0xC00000FDu);
  if (!damaged && count > 0) {
    size_t before = velmo::strlen(r);
    CrashAppend(r, "\nSymbolic Stack Trace:\n");
    if (!TACrashSymbolize(r, f->frames, count)) r[before] = 0;
    flush();
  }
  // Section 4.
  AppendLine(r, kRule);
  flush();
  if (out[0] > 0) OsClose(out[0]);
  if (out[1] > 0) OsClose(out[1]);
}

}  // namespace velmo
