// Reading a stream, a file or a shell command's output whole, for tests,
// probes and benchmarks. ShellCapture goes through popen and so runs the
// host's shell; the Linux tests and the benchmarks call it.
#pragma once
#include <stdio.h>
#include <string>

namespace testsupport {

// Everything left to read from f, bytes as they come; f stays open.
inline std::string ReadStreamToEnd(FILE* f) {
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// The bytes of a file, empty when it cannot be opened.
inline std::string ReadWholeFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return std::string();
  std::string out = ReadStreamToEnd(f);
  fclose(f);
  return out;
}

// Runs a command through the shell and returns its standard output (standard
// error goes where this process's does unless the command redirects it).
// *status, when asked for, gets the status pclose reports (decode it with
// WIFEXITED/WEXITSTATUS), or -1 when the shell could not be started.
inline std::string ShellCapture(const std::string& command, int* status = nullptr) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return std::string();
  }
  std::string out = ReadStreamToEnd(p);
  const int st = pclose(p);
  if (status) *status = st;
  return out;
}

}  // namespace testsupport
