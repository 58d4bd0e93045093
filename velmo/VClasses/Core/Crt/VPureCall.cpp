// The handler of calls to pure virtual functions. The compiler fills pure
// virtual slots with __cxa_pure_virtual and refers to it weakly from every
// file that has an abstract class; a definition in such a file would turn weak
// as well, and on the Windows toolchain weak references do not bind to a weak
// definition. So this file holds no abstract class, and the allocator code
// (always linked) refers to _purecall, which brings this file into every
// program.
#include "VRuntime.h"
#include "VRuntimeInternal.h"

namespace velmo {

[[noreturn]] void _purecall() { OsExitProcess(kPureCallExitCode); }

}  // namespace velmo

extern "C" [[noreturn]] void __cxa_pure_virtual() { velmo::_purecall(); }
