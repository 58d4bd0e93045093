// The program entry: runtime start-up, global objects, the UTF-8 argument
// vector, the application's main, the exit handlers, the end of the process.
#include "VAllocator.h"
#include "VGlobals.h"
#include "VRuntime.h"
#include "VRuntimeInternal.h"

namespace tavrix {
int main(int argc, char** argv);
}

namespace velmo {

[[noreturn]] void ProgramEntry(int argc, char** argv) {
  RuntimeInit();
  int early = RunCInitializers();
  if (early == 0 && EntryFault(0)) early = 1;
  if (early != 0) OsExitProcess(255);
  RunStaticInitializers();

  // The command line as UTF-8, from the process heap; null when it cannot be
  // allocated.
  char* line = EntryFault(2) ? nullptr : CommandLineUtf8(argc, argv);
  if (!line) OsExitProcess(8);
  int64_t stringBytes = 0;
  int count = CommandLineToArgvUtf8(line, nullptr, nullptr, &stringBytes);
  uint64_t blockBytes = uint64_t(stringBytes) + 8 * uint64_t(count) + 8;
  void* block = EntryFault(3) || blockBytes > (uint64_t(1) << 48) ? nullptr : ProcessHeapAlloc(size_t(blockBytes));
  if (!block) OsExitProcess(8);
  auto** vector = static_cast<char**>(block);
  CommandLineToArgvUtf8(line, vector, reinterpret_cast<char*>(vector + count + 1), nullptr);
  ProcessHeapFree(line);

  int code = tavrix::main(count, vector);
  RunExitHandlers();
  ProcessHeapFree(block);
  OsExitProcess(code);
}

}  // namespace velmo
