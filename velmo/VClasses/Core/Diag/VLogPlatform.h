// Platform half of the logger; not for use outside it.
#pragma once
#include "VLog.h"

namespace velmo {

// The calling thread's last-error values, kept across a log call.
struct LogSavedError {
  int system;   // GetLastError / errno
  int runtime;  // the runtime's errno word
  int os;       // the runtime's system error word
};
LogSavedError LogSaveLastError();
void LogRestoreLastError(const LogSavedError& saved);

// Levels up to W to standard output, E and F to standard error; coloured by
// level when colours is set and the stream is a console.
void LogConsoleWrite(LogLevel level, const char* line, int length, bool colours);

}  // namespace velmo
