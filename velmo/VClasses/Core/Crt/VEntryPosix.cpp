// The command line on Linux: the arguments the kernel passed, joined again
// with the quoting of the Windows command line, so that both builds split it
// by the same rules.
#include "VRuntime.h"
#include "VRuntimeInternal.h"

namespace velmo {

char* CommandLineUtf8(int argc, char** argv) {
  uint64_t total = 1;
  for (int i = 0; i < argc && argv && argv[i]; i++)
    total += QuoteArgumentBytes(argv[i], velmo::strlen(argv[i]), nullptr) + 1;
  if (total > (uint64_t(1) << 40)) return nullptr;
  auto* line = static_cast<char*>(ProcessHeapAlloc(size_t(total)));
  if (!line) return nullptr;
  size_t at = 0;
  for (int i = 0; i < argc && argv && argv[i]; i++) {
    if (i > 0) line[at++] = ' ';
    at += QuoteArgumentBytes(argv[i], velmo::strlen(argv[i]), line + at);
  }
  line[at] = '\0';
  return line;
}

}  // namespace velmo
