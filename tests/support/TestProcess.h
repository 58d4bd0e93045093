// Runs a child program with arguments and an optional environment variable,
// collecting its standard output and exit code (both builds).
#pragma once
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

struct ProcessResult {
  bool started = false;
  unsigned exitCode = 0;  // the full 32-bit code on Windows, 0-255 on Linux
  bool signaled = false;
  std::string out;
};

#ifdef _WIN32
inline std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
  return w;
}

// commandLine is used verbatim (the caller quotes).
inline ProcessResult RunProcessLine(const std::string& program, const std::string& commandLine,
                                    const char* envName = nullptr, const char* envValue = nullptr) {
  ProcessResult r;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::wstring app = Widen(program), line = Widen(commandLine);
  if (envName) SetEnvironmentVariableW(Widen(envName).c_str(), Widen(envValue ? envValue : "").c_str());
  BOOL ok = CreateProcessW(app.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  if (envName) SetEnvironmentVariableW(Widen(envName).c_str(), nullptr);
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    return r;
  }
  r.started = true;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) r.out.append(buf, got);
  CloseHandle(readEnd);
  // The child's C library writes text-mode line ends.
  std::string lf;
  for (char c : r.out)
    if (c != '\r') lf += c;
  r.out.swap(lf);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  r.exitCode = code;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return r;
}

inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const char* envName = nullptr, const char* envValue = nullptr) {
  std::string line = "\"" + program + "\"";
  for (const std::string& a : args) line += " " + a;  // plain arguments only
  return RunProcessLine(program + ".exe", line, envName, envValue);
}
#else
inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const char* envName = nullptr, const char* envValue = nullptr) {
  ProcessResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return r;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (envName) setenv(envName, envValue ? envValue : "", 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  r.started = true;
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = unsigned(WEXITSTATUS(status));
  else r.signaled = true;
  return r;
}
#endif

}  // namespace testsupport
