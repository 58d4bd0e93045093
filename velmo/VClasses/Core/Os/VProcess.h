// Child processes started from a UTF-8 argument vector, with a chosen
// arrangement of the three standard streams. No shell is ever involved: on
// Windows the command line is quoted so that the child's own splitter gives
// back exactly the arguments; on Linux argv is passed as it is.
//
// The child inherits exactly its three standard handles (an explicit handle
// list on Windows; every other descriptor closed on Linux).
#pragma once
#include <stdint.h>
#include "VString.h"

namespace velmo {

enum StdioMode : int {
  Stdio_Inherit = 0,        // the parent's own stream (the null device when it has none)
  Stdio_Pipe = 1,           // a new pipe; the parent keeps the other end
  Stdio_Null = 2,           // the null device
  Stdio_MergeToStdout = 3,  // standard error only: the child's standard output
};

struct VProcessOptions {
  VProcessOptions();
  const VString* argv;  // argc entries; argv[0] names the program
  int argc;
  VString cwd;          // empty: the parent's
  const VString* env;   // "NAME=value" entries; null: the parent's environment
  int envCount;
  int stdinMode;
  int stdoutMode;
  int stderrMode;
  bool detached;        // own process group / session, no console
  bool noWindow;        // Windows: no console window
};

class VProcess {
 public:
  VProcess();
  // Closes the parent's pipe ends and the process handle; the child keeps
  // running.
  ~VProcess();
  VProcess(const VProcess&) = delete;
  VProcess& operator=(const VProcess&) = delete;

  // Starts the child once; on failure errorText says why and nothing leaks.
  [[nodiscard]] bool Start(const VProcessOptions& options);

  // Waits up to timeoutMs (0xFFFFFFFF: without limit) for the child to end;
  // true when it has ended, with exitCode set.
  [[nodiscard]] bool Wait(uint32_t timeoutMs);
  // One read from a parent pipe end (stdoutRead or stderrRead): bytes read, 0
  // at the end of the stream, -1 on failure or without that pipe.
  [[nodiscard]] int ReadPipe(intptr_t pipe, void* buffer, int count);
  // One write to stdinWrite: bytes written, -1 on failure.
  [[nodiscard]] int WriteStdin(const void* data, int count);
  // Closes one of the parent's pipe ends (for stdin: end of input).
  void ClosePipe(intptr_t* pipe);

  int pid;
  int exitCode;        // -1 until known
  bool started;
  VString errorText;
  intptr_t processHandle;  // -1 when none
  intptr_t stdinWrite;     // -1 when the stream is not a pipe
  intptr_t stdoutRead;
  intptr_t stderrRead;
};

// The arguments quoted for a Windows command line (QuoteArgument) and joined
// by single spaces.
VString JoinCommandLine(const VString* argv, int argc);
// The command line that runs a .bat or .cmd script through cmd.exe; false
// when the script path or an argument holds CR, LF, a double quote, "%" or
// "!", which the command interpreter would expand or misread.
[[nodiscard]] bool BuildBatchCommandLine(const VString& script, const VString* argv, int argc, VString& out);
// A UTF-16 environment block ("NAME=value" units, each NUL-terminated, one
// more NUL at the end) from malloc, sorted by name ignoring ASCII case, with
// the essential variables the caller left out taken from the parent's
// environment. Null when memory runs out.
VWChar* BuildEnvironmentBlock(const VString* env, int envCount);
// Resolves argv[0] like the system loader, never looking in the current
// folder; out receives the full path.
[[nodiscard]] bool FindProgram(const VProcessOptions& options, VWString& out);
// The path ends in ".bat" or ".cmd" (any case); always false on Linux.
bool IsBatchFile(const VWChar* path);

// Internal: the platform's essential variable names and the parent's value of
// one variable (UTF-16, empty when unset).
int ProcessEssentialNames(const char* const** names);
VWString ProcessParentEnv(const char* name);

}  // namespace velmo
