// OpenSSH's sshd on 127.0.0.1 for the SSH client tests: host keys made by
// ssh-keygen in a scratch folder, one configuration per case, started in
// the foreground and stopped by PID; known_hosts text from ssh-keyscan.
#pragma once
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "TestPaths.h"
#include "UnixHost.h"
#include "VEventLoop.h"
#include "VNet.h"
#include "VOsLayer.h"
#include "VScheduler.h"

namespace sshtest {

inline bool InCi() {
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

// Skips (outside CI) or fails (in CI) when a program is missing.
#define SSH_REQUIRE_PROGRAM(path)                                            \
  do {                                                                       \
    if (!unixhost::HaveProgram(path)) {                                      \
      if (sshtest::InCi()) FAIL() << "missing " << (path);                   \
      GTEST_SKIP() << "missing " << (path);                                  \
    }                                                                        \
  } while (0)

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// A port nobody listens on: natively from a socket bound to port 0; under
// wine from a Linux program (binds of fresh sockets there are unreliable).
inline int FreePort() {
#ifndef _WIN32
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0) port = ntohs(a.sin_port);
    close(fd);
    if (port > 0) return port;
  }
#endif
  std::string out = unixhost::Capture(
      {"python3", "-c", "import socket\ns = socket.socket()\ns.bind(('127.0.0.1', 0))\nprint(s.getsockname()[1])"});
  int port = atoi(out.c_str());
  return port > 0 && port < 65536 ? port : 0;
}

// known_hosts text with "[127.0.0.1]:from" rewritten to "[127.0.0.1]:to".
inline std::string MovePort(std::string text, int from, int to) {
  const std::string a = "[127.0.0.1]:" + std::to_string(from), b = "[127.0.0.1]:" + std::to_string(to);
  for (size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size())) text.replace(at, a.size(), b);
  return text;
}

// Host keys shared by every server of one test program.
struct HostKeys {
  std::string dir;
  bool Make() {
    if (!dir.empty()) return true;
    dir = unixhost::TempDir("velmo-sshd");
    if (dir.empty()) return false;
    int code = -1;
    // sshd's privilege-separation folder; installing the package made none.
    unixhost::Shell("set -e; mkdir -p /run/sshd; cd " + unixhost::Quote(dir) +
                        "; ssh-keygen -q -N '' -t ed25519 -f ed25519"
                        "; ssh-keygen -q -N '' -t ecdsa -b 256 -f ecdsa256"
                        "; ssh-keygen -q -N '' -t ecdsa -b 384 -f ecdsa384"
                        "; ssh-keygen -q -N '' -t rsa -b 2048 -f rsa",
                    &code, 120000);
    return code == 0;
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
};

// One sshd with the given extra configuration lines.
struct Server {
  unixhost::Child child;
  int port = 0;
  std::string config, log;
  // Words put before sshd's own command line, each exec'ing the next (say
  // "ip netns exec NS taskset -c N"), so the child's PID stays sshd's.
  std::vector<std::string> launcher;

  bool Start(const HostKeys& keys, const std::string& extra, const std::string& tag) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = FreePort();
      if (!port) return false;
      config = keys.Path("sshd_" + tag + ".conf");
      log = keys.Path("sshd_" + tag + "_" + std::to_string(port) + ".log");
      std::string text = "Port " + std::to_string(port) +
                         "\nListenAddress 127.0.0.1\nUsePAM no\nPidFile " + keys.Path("sshd_" + tag + ".pid") +
                         "\nHostKey " + keys.Path("ed25519") + "\nHostKey " + keys.Path("ecdsa256") +
                         "\nHostKey " + keys.Path("ecdsa384") + "\nHostKey " + keys.Path("rsa") +
                         "\nPasswordAuthentication yes\nStrictModes no\nLogLevel VERBOSE\n" + extra;
      if (!unixhost::WriteFile(config, text)) return false;
      std::vector<std::string> argv = launcher;
      argv.insert(argv.end(), {"/usr/sbin/sshd", "-D", "-E", log, "-f", config});
      if (!child.Start(argv)) return false;
      bool up = unixhost::WaitUntil(
          [&] {
            std::string l = unixhost::ReadFile(log);
            return l.find("Server listening") != std::string::npos || l.find("Bind to port") != std::string::npos ||
                   l.find("fatal") != std::string::npos;
          },
          20000);
      std::string l = unixhost::ReadFile(log);
      if (up && l.find("Server listening") != std::string::npos) return true;
      child.Stop();
    }
    return false;
  }
  // ssh-keyscan lines for the server's keys of one type ("" = all).
  std::string Keyscan(const std::string& type = "") const {
    std::vector<std::string> argv = {"ssh-keyscan", "-p", std::to_string(port)};
    if (!type.empty()) {
      argv.push_back("-t");
      argv.push_back(type);
    }
    argv.push_back("127.0.0.1");
    return unixhost::Capture(argv);
  }
  std::string Log() const { return unixhost::ReadFile(log); }
};

// Whether this test may add a system user (it runs as root, as in CI).
inline bool IsRoot() { return Trim(unixhost::Capture({"id", "-u"})) == "0"; }

// Skips (outside CI) or fails (in CI) when not running as root.
#define SSH_REQUIRE_ROOT()                                                   \
  do {                                                                       \
    if (!sshtest::IsRoot()) {                                                \
      if (sshtest::InCi()) FAIL() << "login tests need root";                \
      GTEST_SKIP() << "login tests need root (useradd)";                     \
    }                                                                        \
  } while (0)

// A throw-away system user with a password and a home folder, for password
// logins to sshd; removed with its home by the destructor.
struct SystemUser {
  std::string name, password, home;
  bool Make(const std::string& base, const std::string& pass) {
    name = base + std::to_string(FreePort());
    password = pass;
    int code = -1;
    unixhost::Shell("userdel -r " + name + " >/dev/null 2>&1; useradd -m -s /bin/sh " + name +
                        " && echo " + unixhost::Quote(name + ":" + pass) + " | chpasswd",
                    &code, 60000);
    if (code != 0) {
      name.clear();
      return false;
    }
    home = Trim(unixhost::Capture({"sh", "-c", "getent passwd " + name + " | cut -d: -f6"}));
    return !home.empty();
  }
  // Runs a shell command as the user (folders and files it should own).
  bool As(const std::string& command) const {
    int code = -1;
    unixhost::Shell("su -s /bin/sh " + name + " -c " + unixhost::Quote(command), &code, 60000);
    return code == 0;
  }
  // userdel refuses a user with processes left (a session sshd still
  // serves, a peer script a test held): they are ended first.
  ~SystemUser() {
    if (!name.empty())
      unixhost::Shell("su -s /bin/sh " + name + " -c 'kill -KILL -1' >/dev/null 2>&1; userdel -r " + name +
                          " >/dev/null 2>&1 || "
                          "{ sleep 1; userdel -r " + name + " >/dev/null 2>&1; }",
                      nullptr, 60000);
  }
};

// SHA-256 of a file by sha256sum, or "" when it cannot be read.
inline std::string Sha256File(const std::string& path) {
  std::string out = unixhost::Capture({"sha256sum", path});
  return out.size() >= 64 ? out.substr(0, 64) : std::string();
}

// The scripted peer (tests/Remote/peers/ssh_scripted_peer.py): one Python
// process serves the named scenarios in order, each on a fresh connection,
// from a fresh folder under /tmp where it also leaves a result file per
// scenario. After Start: port, and known as a known_hosts line for it.
struct ScriptedPeer {
  std::string dir;
  unixhost::Child child;
  int port = 0;
  std::string known;
  std::string error;  // the step of Start that failed

  ScriptedPeer() = default;
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  ~ScriptedPeer() { Stop(); }

  bool Start(const char* prefix, const std::vector<std::string>& scenarios) {
    dir = unixhost::TempDir(prefix);
    if (dir.empty()) return Fail("no scratch folder");
    // The source tree as Linux programs see it (under wine the macro starts "Z:").
    std::string root = VELMO_SOURCE_DIR;
    if (root.size() > 2 && root[1] == ':') root = root.substr(2);
    std::vector<std::string> argv = {"python3", root + "/tests/Remote/peers/ssh_scripted_peer.py", dir};
    argv.insert(argv.end(), scenarios.begin(), scenarios.end());
    if (!child.Start(argv)) return Fail("the peer did not start");
    if (!unixhost::WaitUntil([&] { return unixhost::FileExists(dir + "/port"); }, 60000))
      return Fail("the peer named no port");
    port = atoi(unixhost::ReadFile(dir + "/port").c_str());
    known = "[127.0.0.1]:" + std::to_string(port) + " " + unixhost::ReadFile(dir + "/hostkey");
    return true;
  }
  // Ends the peer and removes its folder.
  void Stop() {
    child.Stop();
    if (!dir.empty()) unixhost::RemoveTree(dir);
    dir.clear();
  }

 private:
  bool Fail(const char* what) {
    error = what;
    return false;
  }
};

// Runs body in a coroutine on a fresh loop until it finishes (or 120 s).
inline bool RunCoroutine(const std::function<void(velmo::VEventLoop*)>& body) {
  velmo::VEventLoop loop;
  velmo::VScheduler s(&loop);
  struct Ctx {
    velmo::VEventLoop* loop;
    const std::function<void(velmo::VEventLoop*)>* body;
  } ctx{&loop, &body};
  if (!s.Spawn(
          [](void* p) {
            auto* c = static_cast<Ctx*>(p);
            (*c->body)(c->loop);
          },
          &ctx, 1024 * 1024))
    return false;
  uint64_t end = velmo::OsMonotonicMs() + 120000;
  while (s.GetAliveCount() > 0 && velmo::OsMonotonicMs() < end) loop.RunOnce(20, true);
  return s.GetAliveCount() == 0;
}

}  // namespace sshtest
