// The viewer's main function. For now it only reports its version.
#include "VAllocator.h"
#include "VRuntime.h"
#include "VNCVersion.h"
#include <stdio.h>

namespace tavrix {

int main(int argc, char** argv) {
  // The runtime and this thread's registry record (harmless when repeated).
  velmo::RuntimeInitMainThread();
  char line[64];
  int n = velmo::snprintf(line, sizeof line, "TAVRIX %s\n", kTavrixVersion);
  if (n > 0) fwrite(line, 1, (size_t)n, stdout);
  fflush(stdout);
  return 0;
}

}  // namespace tavrix
