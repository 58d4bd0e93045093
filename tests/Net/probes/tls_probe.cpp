// Connects a VTlsClient with settings from its command line and prints what
// the connection agreed, so that the tests of both builds can run the
// client as a child (the Windows build under wine, where the system chain
// engine is asked) against real servers:
//   tls_probe [options] HOST PORT [SERVERNAME]
// Options:
//   --anchor FILE      a trust anchor (PEM or DER)
//   --pin TEXT         pinned keys (';'-separated base64 SPKI hashes)
//   --noverify         no certificate checks
//   --strict           strict mode
//   --no-system-trust  system trust off
//   --alpn A,B         ALPN names
//   --nohybrid         no X25519MLKEM768 share
//   --client KIND CERT a client key of the fixtures (rsa, p256, p384) and
//                      its DER certificate
//   --reuse N          N connections one after another sharing one ticket
//                      cache
//   --send TEXT        writes TEXT and a newline, then reads one line
//   --get              writes an HTTP/1.0 GET and reads until the end
//   --http-proxy H:P   through an HTTP CONNECT proxy
// One line per connection:
//   errorCode=N suite=NAME isTls12=N alpn=NAME psk=N ocsp=N read=N data=TEXT
// (data with \n written as "|"; read is the last Read result).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "NetCertFixtures.h"
#include "ShellCapture.h"
#include "VEventLoop.h"
#include "VScheduler.h"
#include "VTlsClient.h"
#include "VTlsClientKey.h"
#include "VTlsTicketCache.h"

using namespace velmo;

namespace {

struct Options {
  std::vector<std::string> anchors;
  std::string pins;
  bool noVerify = false, strict = false, systemTrust = true, hybrid = true, get = false;
  std::vector<std::string> alpn;
  std::string clientKind, clientCert;
  int reuse = 1;
  std::string send;
  std::string proxyHost;
  uint16_t proxyPort = 0;
  std::string host, serverName;
  uint16_t port = 0;
};

struct Run {
  const Options* o;
  VEventLoop* loop;
  VTlsTicketCache* cache;
  int status = 0;
};

void Connect(void* arg) {
  Run* run = static_cast<Run*>(arg);
  const Options& o = *run->o;
  VTlsClient c(run->loop);
  for (const std::string& a : o.anchors) {
    std::string der = testsupport::ReadWholeFile(a);
    if (der.empty() || !c.AddTrustAnchor(reinterpret_cast<const uint8_t*>(der.data()), int(der.size()))) {
      printf("bad anchor %s\n", a.c_str());
      run->status = 3;
      return;
    }
  }
  c.SetPinnedKeys(o.pins.c_str());
  c.SetNoVerify(o.noVerify);
  c.SetUseSystemTrust(o.systemTrust);
  c.strict = o.strict;
  c.hybridKeyShare = o.hybrid;
  c.ticketCache = run->cache;
  std::vector<const char*> names;
  for (const std::string& a : o.alpn) names.push_back(a.c_str());
  if (!names.empty()) c.SetAlpnProtocols(names.data(), int(names.size()));
  if (!o.clientKind.empty()) {
    VTlsClientKey key = netcerts::FixtureClientKey(o.clientKind);
    std::string der = testsupport::ReadWholeFile(o.clientCert);
    if (!c.SetClientCertificate(reinterpret_cast<const uint8_t*>(der.data()), int(der.size()), &key)) {
      printf("bad client certificate\n");
      run->status = 3;
      return;
    }
  }
  bool ok = o.proxyHost.empty()
                ? c.ConnectTo(o.host.c_str(), o.port, o.serverName.c_str(), 20000)
                : c.ConnectViaHttpProxy(o.serverName.c_str(), o.port, o.proxyHost.c_str(), o.proxyPort, 20000, nullptr);
  std::string data;
  int last = 0;
  if (ok && (!o.send.empty() || o.get)) {
    std::string out = o.get ? std::string("GET / HTTP/1.0\r\n\r\n") : o.send + "\n";
    if (c.Write(out.data(), int(out.size())) != int(out.size())) {
      last = -100;
    } else {
      char buf[4096];
      while (o.get || data.find('\n') == std::string::npos) {
        last = c.Read(buf, sizeof buf, 10000);
        if (last <= 0) break;
        data.append(buf, size_t(last));
      }
    }
  }
  if (o.get) data = data.substr(0, data.find('\r'));  // the status line is enough
  for (char& ch : data)
    if (ch == '\n') ch = '|';
  printf("errorCode=%d suite=%s isTls12=%d alpn=%s psk=%d ocsp=%d read=%d data=%s\n", c.errorCode,
         c.CipherSuiteName(), c.isTls12 ? 1 : 0, c.GetAlpnProtocol().Length() ? c.GetAlpnProtocol().Data() : "-",
         c.pskAccepted ? 1 : 0, c.ocspStatus, last, data.c_str());
  fflush(stdout);
}

bool ParseArgs(int argc, char** argv, Options* o) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--anchor") o->anchors.push_back(next());
    else if (a == "--pin") o->pins = next();
    else if (a == "--noverify") o->noVerify = true;
    else if (a == "--strict") o->strict = true;
    else if (a == "--no-system-trust") o->systemTrust = false;
    else if (a == "--nohybrid") o->hybrid = false;
    else if (a == "--get") o->get = true;
    else if (a == "--reuse") o->reuse = atoi(next().c_str());
    else if (a == "--send") o->send = next();
    else if (a == "--client") {
      o->clientKind = next();
      o->clientCert = next();
    } else if (a == "--alpn") {
      std::string list = next();
      size_t at = 0;
      while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        if (comma > at) o->alpn.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else if (a == "--http-proxy") {
      std::string hp = next();
      size_t colon = hp.rfind(':');
      if (colon == std::string::npos) return false;
      o->proxyHost = hp.substr(0, colon);
      o->proxyPort = uint16_t(atoi(hp.c_str() + colon + 1));
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() < 2 || o->reuse < 1) return false;
  o->host = rest[0];
  o->port = uint16_t(atoi(rest[1].c_str()));
  o->serverName = rest.size() > 2 ? rest[2] : rest[0];
  return o->port != 0;
}

}  // namespace

namespace tavrix {

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    fprintf(stderr, "usage: tls_probe [options] HOST PORT [SERVERNAME]\n");
    return 2;
  }
  VTlsTicketCache cache;
  int status = 0;
  for (int i = 0; i < o.reuse; i++) {
    VEventLoop loop;
    VScheduler scheduler(&loop);
    Run run{&o, &loop, &cache};
    if (!scheduler.Spawn(Connect, &run, 512 * 1024)) return 4;
    while (scheduler.GetAliveCount() > 0) loop.RunOnce(50, true);
    if (run.status) status = run.status;
  }
  return status;
}

}  // namespace tavrix
