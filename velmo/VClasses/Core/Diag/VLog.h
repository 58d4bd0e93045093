// Logging: one process-wide logger reached through VLog. A call below the
// minimum level (Log_Info) is dropped at the cost of one comparison; every
// other call builds one line
//   [HH:MM:SS.mmm][T:<thread id>][<level letter>][<tag>] <message> (<file>:<line>)
// and writes it, under the logger's lock, to the console (levels up to W on
// standard output, E and F on standard error, coloured on a console) and,
// when one is open, to a size-rotated log file. Logging never fails visibly
// and never changes the caller's last-error value.
#pragma once
#include <stdint.h>
#include VELMO_PLATFORM_DEFS

namespace velmo {

enum LogLevel : int32_t {
  Log_Trace = 0,
  Log_Debug = 1,
  Log_Info = 2,
  Log_Warn = 3,
  Log_Error = 4,
  Log_Fatal = 5,
};

// tag and file may be null; file is a source path (its folders are left out).
void VLog(LogLevel level, const char* tag, const char* file, int line, const char* format, ...)
    VELMO_PRINTF(5, 6);

#define VLOG(level, tag, ...) ::velmo::VLog(level, tag, __FILE__, __LINE__, __VA_ARGS__)

// Once per process: empty log file path, the lock, the initialised flag; a
// second call does nothing.
void LogInit();
// Builds the line text into dest (never more than capacity - 1 bytes, always
// ending in one "\n" of its own, NUL-terminated); returns its length.
int LogFormatLine(char* dest, int capacity, LogLevel level, const char* tag, const char* file, int line,
                  const char* message);
void LogWriteSinks(LogLevel level, const char* line, int length);
void LogWriteConsole(LogLevel level, const char* line, int length);
// Rotates the log file once it has reached its size limit.
void LogRotate();
// Closes the log file (if any); handle -1, byte count 0, empty path.
void LogCloseFile();
// If initialised: closes the file, destroys the lock, clears the flag.
void LogShutdown();

#ifdef VELMO_TEST_HOOKS
// Test builds only. Replaces the fixed configuration: the minimum level, the
// sink bits (1 console, 2 file), the rotation size (0: off) and console
// colours; opens path (when not null) as the log file, appending.
struct VLogTestConfig {
  int minLevel;
  int sinks;
  uint64_t maxFileBytes;
  bool colours;
};
bool LogTestConfigure(const VLogTestConfig* config, const char* path);  // null: the built-in values
// Called inside the sinks with the lock held (null: none).
typedef void (*VLogSinkHook)(LogLevel level, const char* line, int length);
void LogTestSetSinkHook(VLogSinkHook hook);
#endif

}  // namespace velmo
