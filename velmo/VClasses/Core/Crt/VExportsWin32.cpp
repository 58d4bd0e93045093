// The executable's three exports (see VExports.def): the calling thread's
// error words and strtod. <windows.h> brings its own strtod, so the exported
// functions carry other names and the .def file renames them.
#include "VRuntime.h"

extern "C" {
int* VRtErrno() { return velmo::_errno(); }
int* VRtDosErrno() { return velmo::__doserrno(); }
double VRtStrtod(const char* s, char** end) { return velmo::strtod(s, end); }
}
