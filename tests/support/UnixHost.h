// Linux programs (X servers, RFB servers, X clients) for tests of both
// builds. Natively they are started with fork/exec; the Windows build under
// wine starts them through the Linux shell (Z:\bin\sh). Wine neither hands a
// Linux child this process's pipes nor waits for it, so there every command
// runs from a script file, writes its output into a file and marks its end
// with a second file. Paths are Linux paths in both builds; HostPath turns
// one into a path this process can open.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "VOsLayer.h"

namespace unixhost {

inline uint64_t NowMs() { return velmo::OsMonotonicMs(); }
inline void SleepMs(int ms) { velmo::OsSleep(uint32_t(ms)); }

inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 60000) {
  uint64_t end = NowMs() + uint64_t(timeoutMs);
  while (!pred()) {
    if (NowMs() > end) return false;
    SleepMs(20);
  }
  return true;
}

// A Linux path as this process opens it.
inline std::string HostPath(const std::string& unixPath) {
#ifdef _WIN32
  return "Z:" + unixPath;
#else
  return unixPath;
#endif
}

inline bool FileExists(const std::string& unixPath) {
#ifdef _WIN32
  return GetFileAttributesA(HostPath(unixPath).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  return access(unixPath.c_str(), F_OK) == 0;
#endif
}

#ifdef _WIN32
// Wine starts a Linux program with no Windows process behind it: the process
// handle comes back null and the thread handle holds whatever wine left
// there (seen: the calling thread's own event that wine waits on in socket
// calls, so closing it made the thread's next bind fail and let a late I/O
// status land on the stack). Only the handles of a real process are closed.
inline void CloseUnixChildHandles(const PROCESS_INFORMATION& pi) {
  if (!pi.hProcess) return;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}
#endif

// Whether Linux programs can be started at all (not so on a real Windows).
inline bool Available() { return FileExists("/bin/sh") && FileExists("/usr/bin/env"); }

inline bool HaveProgram(const std::string& unixPath) { return Available() && FileExists(unixPath); }

inline std::string ReadFile(const std::string& unixPath) {
  std::string s;
  FILE* f = fopen(HostPath(unixPath).c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

inline bool WriteFile(const std::string& unixPath, const std::string& data) {
  FILE* f = fopen(HostPath(unixPath).c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

// One word for sh, whatever it holds.
inline std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// A simple command: argv quoted, with DISPLAY set for it when display is
// not empty. `env` execs the program, so a background command's $! is the
// program's own PID.
inline std::string Command(const std::vector<std::string>& argv, const std::string& display = "") {
  std::string line = "env";
  if (!display.empty()) line += " DISPLAY=" + Quote(display);
  for (const std::string& a : argv) line += " " + Quote(a);
  return line;
}

// Runs a shell script to its end (or until timeoutMs) and returns its
// standard output; *exitCode gets its status (-1: not run or timed out).
inline std::string Shell(const std::string& script, int* exitCode = nullptr, int timeoutMs = 60000) {
  if (exitCode) *exitCode = -1;
  std::string out;
#ifdef _WIN32
  // One folder for all test processes; the files are named for this
  // process and call, and removed after it.
  static int counter = 0;
  const std::string dir = "/tmp/velmo-unixhost";
  if (!CreateDirectoryA(HostPath(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return out;
  std::string base = dir + "/" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) + "-" +
                     std::to_string(++counter);
  std::string body = "PATH=/usr/local/bin:/usr/bin:/bin:$PATH; export PATH\n(\n" + script + "\n) > " + base +
                     ".out 2>/dev/null </dev/null\necho $? > " + base + ".tmp; mv " + base + ".tmp " + base +
                     ".end\n";
  if (!WriteFile(base + ".sh", body)) return out;
  std::wstring line = L"sh " + std::wstring(base.begin(), base.end()) + L".sh";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(L"Z:\\bin\\sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return out;
  CloseUnixChildHandles(pi);
  uint64_t end = NowMs() + uint64_t(timeoutMs);
  int pause = 1;
  while (!FileExists(base + ".end")) {
    if (NowMs() > end) return out;
    Sleep(DWORD(pause));
    if (pause < 10) ++pause;
  }
  std::string code = ReadFile(base + ".end");
  out = ReadFile(base + ".out");
  if (exitCode) *exitCode = atoi(code.c_str());
  DeleteFileA(HostPath(base + ".sh").c_str());
  DeleteFileA(HostPath(base + ".out").c_str());
  DeleteFileA(HostPath(base + ".end").c_str());
#else
  int fds[2];
  if (pipe(fds) != 0) return out;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return out;
  }
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(fds[1], 1);
    dup2(devnull, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (exitCode && WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
  (void)timeoutMs;
#endif
  return out;
}

// Runs a program to its end and returns its standard output.
inline std::string Capture(const std::vector<std::string>& argv, const std::string& display = "",
                           int* exitCode = nullptr) {
  return Shell("exec " + Command(argv, display), exitCode);
}

// Starts a command in the background with its standard input from inFile
// and its standard output into outFile (/dev/null when empty); standard
// error is dropped. Returns its PID or 0.
inline int Spawn(const std::string& command, const std::string& inFile = "", const std::string& outFile = "") {
  std::string redirect = " < " + Quote(inFile.empty() ? "/dev/null" : inFile) + " > " +
                         Quote(outFile.empty() ? "/dev/null" : outFile) + " 2>/dev/null";
#ifdef _WIN32
  std::string pid = Shell(command + redirect + " &\necho $!");
  return atoi(pid.c_str());
#else
  pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    setpgid(0, 0);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    std::string line = "exec " + command + redirect;
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return int(pid);
#endif
}

// Ends a spawned command: SIGTERM, then SIGKILL after 3 s.
inline void Kill(int pid) {
  if (pid <= 0) return;
#ifdef _WIN32
  // Not this process's child: gone once /proc has no running entry for it.
  std::string p = std::to_string(pid);
  Shell("kill " + p + " 2>/dev/null\ni=0\nwhile [ $i -lt 300 ]; do\n"
        "  [ -e /proc/" + p + " ] || exit 0\n"
        "  case $(sed 's/.*) //' /proc/" + p + "/stat 2>/dev/null) in ''|Z*) exit 0;; esac\n"
        "  sleep 0.01; i=$((i+1))\ndone\nkill -9 " + p + " 2>/dev/null\n");
#else
  kill(pid_t(pid), SIGTERM);
  uint64_t end = NowMs() + 3000;
  int status;
  while (waitpid(pid_t(pid), &status, WNOHANG) == 0) {
    if (NowMs() > end) {
      kill(pid_t(pid), SIGKILL);
      waitpid(pid_t(pid), &status, 0);
      break;
    }
    SleepMs(10);
  }
#endif
}

// One background program, ended when the object goes.
struct Child {
  int pid = 0;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Stop(); }
  bool Start(const std::vector<std::string>& argv, const std::string& display = "", const std::string& inFile = "",
             const std::string& outFile = "") {
    Stop();
    pid = Spawn(Command(argv, display), inFile, outFile);
    return pid > 0;
  }
  void Stop() {
    Kill(pid);
    pid = 0;
  }
};

// A fresh folder under /tmp ("" on failure).
inline std::string TempDir(const char* prefix = "velmo-test") {
  std::string d = Capture({"mktemp", "-d", std::string("/tmp/") + prefix + "-XXXXXX"});
  while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
  return d;
}

inline void RemoveTree(const std::string& dir) {
  if (dir.rfind("/tmp/", 0) == 0 && dir.size() > 5) Capture({"rm", "-rf", dir});
}

// Starts an X server (Xvnc or Xvfb, argv[0] its program) that names its
// display through -displayfd; returns ":N" or "" after 30 s (a loaded
// machine with many X servers probes display numbers slowly).
// -noreset: an X server that resets when its last client leaves re-creates
// its listening sockets when their file has gone, and another server probing
// display numbers beside it removes that file. A client connecting during
// such a reset (freerdp-shadow-cli opens its display twice in a row) is
// dropped at once.
inline std::string StartXServer(Child& child, std::vector<std::string> argv, const std::string& dir) {
  std::string file = dir + "/displayfd-" + std::to_string(NowMs());
  argv.insert(argv.begin() + 1, {"-displayfd", "1", "-noreset"});
  if (!child.Start(argv, "", "", file)) return "";
  std::string num;
  WaitUntil([&] {
    std::string s = ReadFile(file);
    size_t nl = s.find('\n');
    if (nl == std::string::npos) return false;
    num = s.substr(0, nl);
    return true;
  }, 30000);
  return num.empty() ? "" : ":" + num;
}

}  // namespace unixhost
