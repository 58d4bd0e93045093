// The viewer's main function. For now it only reports its version.
#include "VLog.h"
#include "VNCVersion.h"

namespace tavrix {

int main(int argc, char** argv) {
  VLOG(velmo::Log_Info, "TAVRIX", "TAVRIX %s", kTavrixVersion);
  return 0;
}

}  // namespace tavrix
