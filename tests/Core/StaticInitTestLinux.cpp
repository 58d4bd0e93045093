// The framework builds its global objects through the constructor table
// (VGlobals.h), never through the compiler's dynamic initialisation: no object
// file of ours may carry a global-constructor function, a guarded
// function-local static or a destructor registration with the C++ runtime.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "TestPaths.h"

namespace {

std::vector<std::string> OurBinaries() {
  std::vector<std::string> out;
  std::string dir = VELMO_BINARY_DIR;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind("libvelmo_", 0) == 0 && name.size() > 2 && name.compare(name.size() - 2, 2, ".a") == 0)
        out.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  out.push_back(dir + "/tavrix");
  return out;
}

// Symbols that reveal dynamic initialisation. Sanitizer builds add their own
// module constructors at priority 99 ("_GLOBAL__sub_I_00099_"); those are the
// compiler's instrumentation, not our code.
bool Offending(const std::string& line) {
  size_t at = line.find("_GLOBAL__sub_I_");
  if (at != std::string::npos && line.compare(at + 15, 6, "00099_") != 0) return true;
  if (line.find("__cxa_guard_acquire") != std::string::npos) return true;
  if (line.find("__cxa_atexit") != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(StaticInit, NoDynamicInitialisationInOurCode) {
  std::vector<std::string> files = OurBinaries();
  ASSERT_GE(files.size(), 2u) << "no framework libraries found in " << VELMO_BINARY_DIR;
  int checked = 0;
  for (const std::string& file : files) {
    if (FILE* probe = fopen(file.c_str(), "rb")) fclose(probe);
    else continue;
    std::string cmd = "nm -A -C --no-sort '" + file + "' 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[4096];
    std::string offenders;
    while (fgets(buf, sizeof buf, pipe)) {
      std::string line = buf;
      if (Offending(line)) offenders += line;
    }
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << "nm failed on " << file;
    EXPECT_EQ(offenders, "") << file << " has dynamic initialisation";
    checked++;
  }
  EXPECT_GE(checked, 1);
}
