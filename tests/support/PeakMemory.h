// The process's peak resident size on Linux (/proc/self/status), for tests
// that bound what a step may allocate: reset the peak, run the step, read
// VmHWM against the resident size before it.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

namespace peakmemory {

// A value of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when absent.
inline int64_t StatusKiB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return atoll(line.c_str() + n + 1);
  return -1;
}

// The peak resident size from now on starts at the current one (Linux
// clear_refs 5); false where the system refuses.
inline bool ResetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.close();
  return f.good();
}

}  // namespace peakmemory
