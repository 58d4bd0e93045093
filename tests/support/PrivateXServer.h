// A private Xvfb for tests that need the whole X server to themselves
// (pointer, focus, a window manager of their own). Linux only. Start() sets
// DISPLAY for this process, so it must run before any X connection opens.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace testsupport {

inline pid_t SpawnQuiet(const std::vector<std::string>& argv, int fdAs3) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(devnull, 1);
  dup2(devnull, 2);
  if (fdAs3 >= 0 && fdAs3 != 3) {
    dup2(fdAs3, 3);
    close(fdAs3);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

class PrivateXServer {
 public:
  // Starts Xvfb on a free display (-displayfd) and points DISPLAY at it.
  bool Start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    xvfb_ = SpawnQuiet({"Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
  }
  // Starts a program on the server (a window manager); killed by Stop.
  void Run(const std::vector<std::string>& argv) { children_.push_back(SpawnQuiet(argv, -1)); }
  void Stop() {
    for (pid_t p : children_) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    children_.clear();
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
      xvfb_ = 0;
    }
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t xvfb_ = 0;
  std::vector<pid_t> children_;
  std::string display_;
};

}  // namespace testsupport
