// The viewer's main function. For now it only reports its version.
#include "VAllocator.h"
#include "VLog.h"
#include "VNCVersion.h"

namespace tavrix {

int main(int argc, char** argv) {
  // The runtime and this thread's registry record (harmless when repeated).
  velmo::RuntimeInitMainThread();
  VLOG(velmo::Log_Info, "TAVRIX", "TAVRIX %s", kTavrixVersion);
  return 0;
}

}  // namespace tavrix
