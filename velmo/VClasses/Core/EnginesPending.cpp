// Stand-ins for engines that other units of the runtime provide. Each stand-in
// fails cleanly or does the minimum the runtime's own start-up needs; each
// block is deleted when its owner's unit lands:
//   - logger life cycle (LogInit, LogCloseFile, LogShutdown): the logging unit
//     (helper "bytes").
#include "VLog.h"
#include "VRuntime.h"

namespace velmo {

// ---- logger life cycle --------------------------------------------------------

void LogInit() {}
void LogCloseFile() {}
void LogShutdown() {}

}  // namespace velmo
