// Interim entry: hands argv straight to the application.
#include "VRuntime.h"
#include "VGlobals.h"
namespace tavrix { int main(int argc, char** argv); }
namespace velmo {
[[noreturn]] void ProgramEntry(int argc, char** argv) {
  static char name[] = "tavrix";
  static char* fallback[] = {name, nullptr};
  if (RunCInitializers() != 0) OsExitProcess(255);
  RunStaticInitializers();
  int code = argv ? tavrix::main(argc, argv) : tavrix::main(1, fallback);
  RunExitHandlers();
  OsExitProcess(code);
}
}  // namespace velmo
