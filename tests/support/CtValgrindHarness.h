// Runs a constant-time check program under valgrind memcheck. The program is
// compiled here from tests/Crypto/valgrind/<program> and the named sources of
// velmo/VClasses/Crypto without sanitizers (valgrind cannot run sanitized
// code); it marks secrets undefined, so any branch or memory address that
// depends on them is reported and the run fails. A clean program prints
// "CT-OK" at the end. Each entry of argSets is one run ("" = no arguments).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "TestPaths.h"
#include "ShellCapture.h"

namespace velmo_test {

inline std::string CtShell(const std::string& cmd, int* status) {
  return testsupport::ShellCapture(cmd + " 2>&1", status);
}

inline void RunCtProgramUnderValgrind(const char* program, std::initializer_list<const char*> cryptoFiles,
                                      std::initializer_list<const char*> argSets = {""}) {
  int status;
  CtShell("valgrind --version", &status);
  if (status != 0) GTEST_SKIP() << "valgrind is not installed";
  const std::string src = VELMO_SOURCE_DIR;
  std::string stem = program;
  stem = stem.substr(0, stem.rfind('.'));
  const std::string exe = std::string(VELMO_BINARY_DIR) + "/" + stem;
  const std::string crypto = src + "/velmo/VClasses/Crypto/";
  // Unused functions are dropped at link time, so a source may hold
  // functions that need files the program does not name.
  std::string cmd = "g++ -std=c++20 -O2 -g -fno-exceptions -w -ffunction-sections -Wl,--gc-sections"
                    " -DVELMO_PLATFORM_DEFS='\"VPlatformDefsPosix.h\"'"
                    " -I" + src + "/velmo/VClasses -I" + src + "/velmo/VClasses/Core/Crt -I" + src +
                    "/velmo/VClasses/Core/Text -I" + src + "/velmo/VClasses/Core/Os -I" + src +
                    "/velmo/VClasses/Core/Data -I" + src + "/velmo/VClasses/Core/Diag -I" + crypto + " " + src +
                    "/tests/Crypto/valgrind/" + program;
  for (const char* f : cryptoFiles) cmd += " " + crypto + f;
  cmd += " -o " + exe;
  std::string log = CtShell(cmd, &status);
  ASSERT_EQ(status, 0) << cmd << "\n" << log;
  for (const char* args : argSets) {
    log = CtShell("valgrind -q --error-exitcode=1 --track-origins=yes " + exe + (*args ? " " : "") + args, &status);
    EXPECT_EQ(status, 0) << args << "\n" << log;
    EXPECT_NE(log.find("CT-OK"), std::string::npos) << args << "\n" << log;
  }
  std::remove(exe.c_str());
}

}  // namespace velmo_test
