// Runs a child program with arguments and an optional environment variable,
// collecting its standard output and exit code (both builds).
#pragma once
#include <stdio.h>

#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

struct ProcessResult {
  bool started = false;
  unsigned exitCode = 0;  // the full 32-bit code on Windows, 0-255 on Linux
  bool signaled = false;
  std::string out;
  // Why the child did not start, with the system's error code and text;
  // empty when it started.
  std::string startFailure;
};

#ifdef _WIN32
inline std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
  return w;
}

inline std::string Win32ErrorText(DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (text) {
    std::string t(text);
    LocalFree(text);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '.')) t.pop_back();
    if (!t.empty()) out += " (" + t + ")";
  }
  return out;
}

// CreateProcessW returns FALSE under wine when the new process ends before it
// has finished starting, and then gives that process's exit status as the
// error (ERROR_INTERNAL_ERROR when the status is 0, as for a process killed by
// a signal). On a loaded machine that is no fault of the program or of the
// test, so such a start is tried once more, and said on standard error. A
// program that is missing or is no program is not tried again, nor is a child
// that started, however it ended.
inline bool StartAgainAfter(DWORD error) {
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_BAD_EXE_FORMAT &&
         error != ERROR_INVALID_PARAMETER;
}

// commandLine is used verbatim (the caller quotes).
inline ProcessResult RunProcessLine(const std::string& program, const std::string& commandLine,
                                    const char* envName = nullptr, const char* envValue = nullptr) {
  ProcessResult r;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    r.startFailure = "CreatePipe failed: " + Win32ErrorText(GetLastError());
    return r;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::wstring app = Widen(program);
  if (envName) SetEnvironmentVariableW(Widen(envName).c_str(), Widen(envValue ? envValue : "").c_str());
  BOOL ok = FALSE;
  for (int attempt = 1; attempt <= 2 && !ok; attempt++) {
    std::wstring line = Widen(commandLine);  // CreateProcessW may write to it
    ok = CreateProcessW(app.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    if (ok) break;
    const DWORD error = GetLastError();
    r.startFailure = "CreateProcessW failed: " + Win32ErrorText(error) + (attempt == 2 ? " (second start)" : "");
    const bool again = attempt == 1 && StartAgainAfter(error);
    fprintf(stderr, "testsupport: %s: %s%s\n", program.c_str(), r.startFailure.c_str(),
            again ? "; starting it once more" : "");
    fflush(stderr);
    if (!again) break;
  }
  if (envName) SetEnvironmentVariableW(Widen(envName).c_str(), nullptr);
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    return r;
  }
  r.startFailure.clear();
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
  if (pipe(fds) != 0) {
    r.startFailure = std::string("pipe failed: ") + strerror(errno);
    return r;
  }
  pid_t pid = fork();
  if (pid < 0) {
    r.startFailure = std::string("fork failed: ") + strerror(errno);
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
