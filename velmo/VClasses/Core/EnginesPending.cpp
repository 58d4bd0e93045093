// Stand-ins for engines that other units of the runtime provide. Each stand-in
// fails cleanly or does the minimum the runtime's own start-up needs; each
// block is deleted when its owner's unit lands:
//   - thread registry (VThread::InitRegistry, RegisterCurrent,
//     ShutdownRegistry, DestroyRegistry): the threads unit (helper "strings").
#include "VRuntime.h"
#include "VThread.h"

namespace velmo {

// ---- thread registry ----------------------------------------------------------

void VThread::InitRegistry() {}
bool VThread::RegisterCurrent() { return false; }
void VThread::ShutdownRegistry() {}
void VThread::DestroyRegistry() {}

}  // namespace velmo
