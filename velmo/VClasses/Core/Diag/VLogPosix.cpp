// The logger's console on Linux: write(2) to descriptors 1 and 2, with ANSI
// colours only when the descriptor is a terminal.
#include <errno.h>
#include <unistd.h>
#include "VLogPlatform.h"
#include "VRuntime.h"
#include "VThreadBlock.h"

namespace velmo {

namespace {

// Colours equivalent to the console attributes of the Windows build: grey,
// cyan, default, yellow, red, red on grey.
constexpr const char* kColour[6] = {"\x1b[90m", "\x1b[36m", "", "\x1b[93m", "\x1b[91m", "\x1b[91;100m"};
constexpr char kReset[] = "\x1b[0m";

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    size_t chunk = n > 0x7fffffff ? 0x7fffffff : n;
    ssize_t w = ::write(fd, p, chunk);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}

}  // namespace

LogSavedError LogSaveLastError() {
  VThreadBlock* tb = ThreadBlock();
  return LogSavedError{errno, tb->errnoValue, tb->osError};
}

void LogRestoreLastError(const LogSavedError& saved) {
  VThreadBlock* tb = ThreadBlock();
  tb->errnoValue = saved.runtime;
  tb->osError = saved.os;
  errno = saved.system;
}

void LogConsoleWrite(LogLevel level, const char* line, int length, bool colours) {
  const int stream = level >= Log_Error ? 1 : 0;
  const int fd = stream + 1;
  const char* colour = level >= 0 && level <= 5 ? kColour[level] : "";
  // Lines are at most 2047 bytes; longer text is written uncoloured.
  if (colours && colour[0] && length < 2048 && ::isatty(fd) == 1) {
    // The colour ends before the line break so a background does not run on.
    char buf[2048 + 32];
    const bool nl = line[length - 1] == '\n';
    size_t n = velmo::strlen(colour);
    velmo::memcpy(buf, colour, n);
    velmo::memcpy(buf + n, line, (size_t)(nl ? length - 1 : length));
    n += (size_t)(nl ? length - 1 : length);
    velmo::memcpy(buf + n, kReset, sizeof kReset - 1);
    n += sizeof kReset - 1;
    if (nl) buf[n++] = '\n';
    WriteAll(fd, buf, n);
    return;
  }
  WriteAll(fd, line, (size_t)length);
}

}  // namespace velmo
