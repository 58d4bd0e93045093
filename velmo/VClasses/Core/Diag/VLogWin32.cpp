// The logger's console on Windows: WriteFile to the standard handles, with
// console text attributes by level when the handle is a console.
#include <windows.h>
#include "VLogPlatform.h"
#include "VThreadBlock.h"

namespace velmo {

namespace {

struct ConsoleState {
  HANDLE handle;     // the handle last seen
  bool isConsole;
  WORD attributes;   // its attributes when first seen (7 when unreadable)
};

// Standard output and standard error; written under the logger's lock.
constinit ConsoleState gConsole[2] = {};

// T grey, D cyan, I normal, W yellow, E intense red, F intense red on grey.
constexpr WORD kAttribute[6] = {8, 3, 7, 14, 12, 140};

}  // namespace

LogSavedError LogSaveLastError() {
  VThreadBlock* tb = ThreadBlock();
  return LogSavedError{(int)GetLastError(), tb->errnoValue, tb->osError};
}

void LogRestoreLastError(const LogSavedError& saved) {
  VThreadBlock* tb = ThreadBlock();
  tb->errnoValue = saved.runtime;
  tb->osError = saved.os;
  SetLastError((DWORD)saved.system);
}

void LogConsoleWrite(LogLevel level, const char* line, int length, bool colours) {
  const int stream = level >= Log_Error ? 1 : 0;
  HANDLE h = GetStdHandle(stream ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (!h || h == INVALID_HANDLE_VALUE) return;
  bool colour = false;
  ConsoleState& c = gConsole[stream];
  if (colours) {
    if (h != c.handle) {
      DWORD mode = 0;
      c.handle = h;
      c.isConsole = GetConsoleMode(h, &mode) != FALSE;
      c.attributes = 7;
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (c.isConsole && GetConsoleScreenBufferInfo(h, &info)) c.attributes = info.wAttributes;
    }
    colour = c.isConsole && level >= 0 && level <= 5;
  }
  if (colour) SetConsoleTextAttribute(h, kAttribute[level]);
  DWORD put = 0;
  WriteFile(h, line, (DWORD)length, &put, nullptr);
  if (colour) SetConsoleTextAttribute(h, c.attributes);
}

}  // namespace velmo
