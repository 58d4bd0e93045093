// nginx on 127.0.0.1 for the HTTPS tests of both builds: its own prefix in a
// fresh /tmp folder, one TLS listener with a certificate from tests/Net/certs,
// Strict-Transport-Security on every answer, an access log that shows the
// TLS version, session reuse, request line and User-Agent, the update-check
// location (the app id picks the reply file under replies/) and a docs tree.
// Started in the foreground through UnixHost and stopped by its PID.
#pragma once
#include <stdlib.h>

#include <string>

#include "TestPaths.h"
#include "UnixHost.h"

namespace nginxpeer {

// A path of the source tree as Linux programs see it.
inline std::string UnixSourcePath(const std::string& rel) {
  std::string root = VELMO_SOURCE_DIR;
  if (root.size() > 2 && root[1] == ':') root = root.substr(2);
  return root + "/" + rel;
}

// A TCP port that was free a moment ago on 127.0.0.1.
inline int FreePort() {
  std::string out = unixhost::Capture(
      {"/usr/bin/python3", "-c",
       "import socket;s=socket.socket();s.bind(('127.0.0.1',0));print(s.getsockname()[1])"});
  return atoi(out.c_str());
}

struct Options {
  std::string cert = "rdp-p256";       // certificate and key name in tests/Net/certs
  bool hsts = true;                    // add Strict-Transport-Security
  std::string protocols = "TLSv1.2 TLSv1.3";
  std::string extraServer;             // more directives inside server {}
  bool http2 = false;                  // "listen ... ssl http2"
  std::string extraHttp;               // more directives inside http {} (log formats, servers)
};

class Nginx {
 public:
  ~Nginx() { Stop(); }
  bool Start(const Options& o = Options()) {
    dir = unixhost::TempDir("velmo-nginx");
    if (dir.empty()) return false;
    unixhost::Capture({"mkdir", "-p", dir + "/docs/replies", dir + "/tmp", dir + "/logs"});
    unixhost::Capture({"chmod", "-R", "755", dir});
    std::string certs = UnixSourcePath("tests/Net/certs/");
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = FreePort();
      if (port <= 0) continue;
      std::string conf =
          "worker_processes 1;\n"
          "user root root;\n"
          "pid " + dir + "/nginx.pid;\n"
          "error_log " + dir + "/logs/error.log info;\n"
          "events { worker_connections 64; }\n"
          "http {\n"
          "  log_format probe '$ssl_protocol $ssl_session_reused \"$request\" \"$http_user_agent\"';\n"
          "  access_log " + dir + "/logs/access.log probe;\n"
          "  client_body_temp_path " + dir + "/tmp/body;\n"
          "  proxy_temp_path " + dir + "/tmp/proxy;\n"
          "  fastcgi_temp_path " + dir + "/tmp/fcgi;\n"
          "  uwsgi_temp_path " + dir + "/tmp/uwsgi;\n"
          "  scgi_temp_path " + dir + "/tmp/scgi;\n"
          "  types { application/json json; application/octet-stream bin; text/plain txt; }\n" + o.extraHttp +
          "  server {\n"
          "    listen 127.0.0.1:" + std::to_string(port) + (o.http2 ? " ssl http2;\n" : " ssl;\n") +
          "    ssl_certificate " + certs + o.cert + ".pem;\n"
          "    ssl_certificate_key " + certs + o.cert + ".key;\n"
          "    ssl_protocols " + o.protocols + ";\n" +
          (o.hsts ? "    add_header Strict-Transport-Security \"max-age=31536000\" always;\n" : "") +
          "    root " + dir + "/docs;\n"
          "    location = /api/v1/update/check {\n"
          "      default_type application/json;\n"
          "      try_files /replies/$arg_app.json =404;\n"
          "    }\n" + o.extraServer +
          "  }\n"
          "}\n";
      if (!unixhost::WriteFile(dir + "/nginx.conf", conf)) return false;
      unixhost::Capture({"rm", "-f", dir + "/nginx.pid"});
      if (!child.Start({"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf", "-g", "daemon off;"}, "", "",
                       dir + "/stdout"))
        return false;
      // The pid file is written once the listening sockets are bound; a
      // port taken meanwhile ends nginx without one.
      bool up = unixhost::WaitUntil([&] { return unixhost::FileExists(dir + "/nginx.pid"); }, 20000);
      if (up) {
        unixhost::SleepMs(50);
        return true;
      }
      child.Stop();
    }
    return false;
  }
  void Stop() {
    child.Stop();
    if (!dir.empty()) unixhost::RemoveTree(dir);
    dir.clear();
  }
  bool Put(const std::string& rel, const std::string& data) { return unixhost::WriteFile(dir + "/docs/" + rel, data); }
  std::string AccessLog() { return unixhost::ReadFile(dir + "/logs/access.log"); }
  std::string ErrorLog() { return unixhost::ReadFile(dir + "/logs/error.log"); }
  // Waits until the access log has at least n lines.
  std::string WaitAccessLines(size_t n) {
    std::string text;
    unixhost::WaitUntil([&] {
      text = AccessLog();
      size_t lines = 0;
      for (char c : text) lines += c == '\n';
      return lines >= n;
    }, 10000);
    return text;
  }
  std::string Url(const std::string& path) const { return "https://localhost:" + std::to_string(port) + path; }

  unixhost::Child child;
  std::string dir;
  int port = 0;
};

}  // namespace nginxpeer
