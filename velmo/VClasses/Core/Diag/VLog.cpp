#include "VLog.h"
#include <new>
#include <stdarg.h>
#include "VFile.h"
#include "VFormat.h"
#include "VLogPlatform.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VString.h"
#include "VThread.h"
#include "VThreadBlock.h"

namespace velmo {

namespace {

constexpr uint64_t kLogMaxFileBytes = 10485760;  // rotation threshold; 0 switches it off
constexpr int kLogKeepFiles = 5;                 // the live file included
constexpr int kMessageStack = 1024;
constexpr int kLineStack = 2048;

struct LoggerConfig {
  int minLevel;
  int sinks;  // bit 1 console, bit 2 file
  uint64_t maxFileBytes;
  bool colours;
};

constexpr LoggerConfig kBuiltIn = {Log_Info, 1, kLogMaxFileBytes, true};

struct LoggerState {
  bool initialised;
  intptr_t file;       // -1: no log file
  char* path;          // characters of a VString holding one reference; null: empty
  uint64_t written;    // bytes written since the file was opened or rotated
};

constinit LoggerConfig gConfig = kBuiltIn;
constinit LoggerState gLog = {false, -1, nullptr, 0};
alignas(VMutex) constinit unsigned char gLockStorage[sizeof(VMutex)] = {};

#ifdef VELMO_TEST_HOOKS
constinit VLogSinkHook gSinkHook = nullptr;
#endif

VMutex* Lock() { return reinterpret_cast<VMutex*>(gLockStorage); }

VString LogPath() {
  VString s;
  if (gLog.path) {
    VString held;
    held.Adopt(gLog.path);  // borrow: give the reference back below
    s = held;
    gLog.path = held.Data();
    held.Retain();
  }
  return s;
}

void SetLogPath(const VString& path) {
  if (gLog.path) {
    VString old;
    old.Adopt(gLog.path);
  }
  gLog.path = nullptr;
  if (path.IsEmpty()) return;
  VString copy(path);
  copy.Retain();
  gLog.path = copy.Data();
}

// A bounded line builder: keeps at most limit bytes and notes a cut.
struct LineOut {
  char* p;
  int used;
  int limit;
  bool cut;

  void Put(const char* s, int n) {
    if (n <= 0) return;
    int room = limit - used;
    if (n > room) {
      n = room;
      cut = true;
    }
    if (n > 0) velmo::memcpy(p + used, s, (size_t)n);
    used += n;
  }
  void Put(const char* s) { Put(s, (int)velmo::strlen(s)); }
  void PutChar(char c) { Put(&c, 1); }
  void PutInt(int64_t v) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* q = end;
    uint64_t m = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    do {
      *--q = char('0' + m % 10);
      m /= 10;
    } while (m);
    if (v < 0) *--q = '-';
    Put(q, (int)(end - q));
  }
};

VString NumberedPath(const VString& path, int n) {
  VString s(path);
  char digits[16];
  int len = 0;
  velmo::FormatUInt64Backward(digits + sizeof digits, (uint64_t)n, &len);
  s.Append('.');
  s.Append(digits + sizeof digits - len, len);
  return s;
}

bool FileWrite(const char* line, int length, int* written) {
  VFile f;
  f.Attach(gLog.file);
  bool ok = f.Write(VBytes(line, (uint32_t)length), written);
  gLog.file = f.Detach();
  return ok;
}

void FileFlush() {
  VFile f;
  f.Attach(gLog.file);
  (void)f.Flush();  // best effort: a log that cannot reach the disk has nowhere to say so
  gLog.file = f.Detach();
}

}  // namespace

void LogInit() {
  if (gLog.initialised) return;
  gLog.file = -1;
  gLog.path = nullptr;
  gLog.written = 0;
  new (gLockStorage) VMutex();
  gLog.initialised = true;
}

void LogShutdown() {
  if (!gLog.initialised) return;
  LogCloseFile();
  Lock()->~VMutex();
  SetLogPath(VString());
  gLog.initialised = false;
}

void LogCloseFile() {
  if (gLog.file != -1) {
    VFile f;
    f.Attach(gLog.file);
  }
  gLog.file = -1;
  gLog.written = 0;
  SetLogPath(VString());
}

int LogFormatLine(char* dest, int capacity, LogLevel level, const char* tag, const char* file, int line,
                  const char* message) {
  if (!dest || capacity < 1) return 0;
  LineOut out = {dest, 0, capacity - 1, false};
  char time[16];
  int tn = OsLocalTimeText(time, (int)sizeof time);
  out.PutChar('[');
  out.Put(time, tn);
  out.Put("][T:");
  out.PutInt((int64_t)(uint32_t)VThread::CurrentId());
  out.Put("][");
  static constexpr char kLetters[] = "TDIWEF";
  out.PutChar(level >= 0 && level <= 5 ? kLetters[level] : '?');
  if (tag && tag[0]) {
    out.Put("][");
    out.Put(tag);
  }
  out.Put("] ");
  if (message) out.Put(message);
  out.Put(" (");
  if (file) {
    const char* name = file;
    for (const char* q = file; *q; q++)
      if (*q == '/' || *q == '\\') name = q + 1;
    out.Put(name);
  }
  out.PutChar(':');
  out.PutInt(line);
  out.Put(")\n");
  if (out.cut && out.used > 0) dest[out.used - 1] = '\n';
  dest[out.used] = 0;
  return out.used;
}

void LogWriteConsole(LogLevel level, const char* line, int length) {
  if (length <= 0 || !line) return;
  LogConsoleWrite(level, line, length, gConfig.colours);
}

void LogRotate() {
  const uint64_t limit = gConfig.maxFileBytes;
  if (limit == 0 || !gLog.path || gLog.written < limit) return;
  VString path = LogPath();
  {
    VFile f;
    f.Attach(gLog.file);
  }
  gLog.file = -1;
  // Rotation is best effort: an old file that stays is overwritten or kept.
  (void)DeleteFilePath(NumberedPath(path, kLogKeepFiles - 1));
  for (int n = kLogKeepFiles - 2; n >= 1; n--) (void)MoveFileReplace(NumberedPath(path, n), NumberedPath(path, n + 1));
  VFile f;
  if (MoveFileReplace(path, NumberedPath(path, 1))) {
    if (f.OpenWrite(path, File_OpenAlways)) {
      gLog.file = f.Detach();
      gLog.written = 0;
    } else {
      gLog.written = limit;
    }
    return;
  }
  // The live file could not be moved away: keep appending to it.
  if (f.OpenWrite(path, File_OpenExisting) && f.SeekToEnd()) gLog.file = f.Detach();
}

void LogWriteSinks(LogLevel level, const char* line, int length) {
#ifdef VELMO_TEST_HOOKS
  if (gSinkHook) gSinkHook(level, line, length);
#endif
  if (gConfig.sinks & 1) LogWriteConsole(level, line, length);
  if ((gConfig.sinks & 2) && gLog.file != -1 && length > 0) {
    int n = 0;
    FileWrite(line, length, &n);
    if (n > 0) {
      gLog.written += (uint64_t)n;
      LogRotate();
    }
  }
  if ((level == Log_Error || level == Log_Fatal) && gLog.file != -1) FileFlush();
}

void VLog(LogLevel level, const char* tag, const char* file, int line, const char* format, ...) {
  if (level < gConfig.minLevel || level > Log_Fatal) return;
  VThreadBlock* tb = ThreadBlock();
  if (tb->logReentrant) return;
  tb->logReentrant = 1;
  LogSavedError saved = LogSaveLastError();

  FormatContext ctx;
  va_list args;
  va_start(args, format);
  FormatContext* fc = FormatContextInit(&ctx, format, args);
  va_end(args);
  if (fc) {
    char stackMessage[kMessageStack];
    char* message = stackMessage;
    const int total = fc->total;
    bool ok = true;
    if (total + 1 > kMessageStack) {
      message = static_cast<char*>(velmo::malloc((size_t)total + 1));
      ok = message != nullptr;
    }
    if (ok) ok = FormatCopy(fc, message, (uint32_t)total);
    FormatFree(fc);
    if (ok) {
      message[total] = 0;
      char text[kLineStack];
      int n = LogFormatLine(text, kLineStack, level, tag, file, line, message);
      if (!gLog.initialised) LogInit();
      Lock()->Lock();
      tb->logInSink = 1;
      LogWriteSinks(level, text, n);
      tb->logInSink = 0;
      Lock()->Unlock();
    }
    if (message != stackMessage) velmo::free(message);
  }

  LogRestoreLastError(saved);
  tb->logReentrant = 0;
}

#ifdef VELMO_TEST_HOOKS
bool LogTestConfigure(const VLogTestConfig* config, const char* path) {
  if (!gLog.initialised) LogInit();
  Lock()->Lock();
  if (config) gConfig = LoggerConfig{config->minLevel, config->sinks, config->maxFileBytes, config->colours};
  else gConfig = kBuiltIn;
  LogCloseFile();
  bool ok = true;
  if (path) {
    VString p(path);
    VFile f;
    ok = f.OpenWrite(p, File_OpenAlways) && f.SeekToEnd();
    if (ok) {
      gLog.written = f.Size();
      gLog.file = f.Detach();
      SetLogPath(p);
    }
  }
  Lock()->Unlock();
  return ok;
}

void LogTestSetSinkHook(VLogSinkHook hook) { gSinkHook = hook; }
#endif

}  // namespace velmo
