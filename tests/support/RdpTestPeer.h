// RDP test peers for both builds: the Python TLS/CredSSP peer of
// tests/Remote/peers (a Linux process, started through UnixHost), the trust
// of the RDP test root (the wine prefix's Root store through probe_cert_store
// on Windows, the default trust store's test hook on Linux; never the
// host's), and a connected client.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "TestProcess.h"
#include "UnixHost.h"
#include "VCertVerify.h"
#include "VRdpClient.h"
#include "VNet.h"
#include "VRdpFraming.h"
#include "VSocket.h"
#include "VVariantMap.h"

namespace rdptest {

// A path of the source tree as Linux programs see it (the Windows build's
// VELMO_SOURCE_DIR starts with the drive letter Z:).
inline std::string UnixSourcePath(const std::string& rel) {
  std::string root = VELMO_SOURCE_DIR;
  if (root.size() > 2 && root[1] == ':') root = root.substr(2);
  return root + "/" + rel;
}
inline std::string CertPath(const std::string& name, const char* ext) {
  return UnixSourcePath("tests/Net/certs/" + name + ext);
}

// Peers are Linux programs: skipped outside CI when they cannot run.
inline bool PeerAvailable(const std::string& program, std::string* why) {
  if (unixhost::HaveProgram(program)) return true;
  *why = program + " is not available";
  return false;
}

#define RDP_REQUIRE_PROGRAM(program)                                  \
  do {                                                                \
    std::string why_;                                                 \
    if (!rdptest::PeerAvailable(program, &why_)) {                    \
      const char* ci_ = getenv("CI");                                 \
      if (ci_ && std::string(ci_) == "true") FAIL() << why_;          \
      GTEST_SKIP() << why_;                                           \
    }                                                                 \
  } while (0)

// Trusts the RDP test root for the life of the object.
class TrustRdpRoot {
 public:
  TrustRdpRoot() {
    std::string pem = unixhost::ReadFile(CertPath("rdp-root", ".pem"));
    velmo::TrustStoreTestSetDefaultPem(pem.c_str(), int(pem.size()));
    // Windows: the system chain engine decides; the probe adds the root to
    // this run's prefix (exit status 2 on Linux, which has no such store).
    auto r = testsupport::RunProcess(Probe(), {"add", unixhost::HostPath(CertPath("rdp-root", ".der"))});
    m_added = r.started && r.exitCode == 0;
  }
  ~TrustRdpRoot() {
    if (m_added) testsupport::RunProcess(Probe(), {"remove", unixhost::HostPath(CertPath("rdp-root", ".der"))});
    velmo::TrustStoreTestSetDefaultPem(nullptr, 0);
  }

 private:
  static std::string Probe() { return std::string(VELMO_BINARY_DIR) + "/probe_cert_store"; }
  bool m_added = false;
};

// One run of rdp_tls_peer.py.
class Peer {
 public:
  ~Peer() {
    m_child.Stop();
    unixhost::RemoveTree(m_dir);
  }
  bool Start(const std::vector<std::string>& args) {
    m_dir = unixhost::TempDir("rdp-peer");
    if (m_dir.empty()) return false;
    std::vector<std::string> argv = {"/usr/bin/python3", UnixSourcePath("tests/Remote/peers/rdp_tls_peer.py"),
                                     "--port-file", m_dir + "/port", "--log", m_dir + "/log"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!m_child.Start(argv, "", "", m_dir + "/out")) return false;
    std::string text;
    if (!unixhost::WaitUntil([&] {
          text = unixhost::ReadFile(m_dir + "/port");
          return !text.empty();
        }, 30000))
      return false;
    port = atoi(text.c_str());
    return port > 0;
  }
  // The value logged under key ("" when absent), after the peer logged
  // "end" (or 30 s passed).
  std::string Log(const std::string& key) {
    unixhost::WaitUntil([&] { return unixhost::ReadFile(m_dir + "/log").find("end 1") != std::string::npos; },
                        30000);
    std::string all = unixhost::ReadFile(m_dir + "/log");
    size_t pos = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      if (nl == std::string::npos) nl = all.size();
      std::string line = all.substr(pos, nl - pos);
      if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
      pos = nl + 1;
    }
    return "";
  }
  std::string AllLog() { return unixhost::ReadFile(m_dir + "/log"); }
  int port = 0;

 private:
  unixhost::Child m_child;
  std::string m_dir;
};

// A listening socket on 127.0.0.1, a client connected to it and the
// accepted server side.
struct Loopback {
  velmo::VSocket listener;
  velmo::VSocket server;
  velmo::VRdpClient client;
  bool Open() {
    if (!listener.Bind("127.0.0.1", 0) || !listener.Listen(1)) return false;
    velmo::VVariantMap* map = listener.GetLocalAddressMap();
    if (!map) return false;
    uint16_t port = map->GetU16(1);
    map->Release();
    if (!client.socket.Connect(velmo::VString("127.0.0.1"), port, 5000, nullptr)) return false;
    velmo::SOCKET h = listener.Accept(nullptr);
    if (h == velmo::kInvalidSocket) return false;
    server.Attach(h);
    return true;
  }
  bool Send(const std::vector<uint8_t>& bytes) { return server.WriteAll(bytes.data(), int(bytes.size())); }
};

// TCP connect and the X.224 exchange asking for the given protocols; the
// selected protocol, or -1.
inline int ConnectAndNegotiate(velmo::VRdpClient& client, int port, uint32_t requested, const char* user = "") {
  if (!client.socket.IsOpen() && !client.socket.Create(false)) return -1;
  if (!client.socket.Connect(velmo::VString("127.0.0.1"), uint16_t(port), 10000, nullptr)) return -1;
  velmo::VBytes cr;
  velmo::RdpBuildX224ConnectionRequest(requested, user, cr);
  if (!client.Write(cr.Data(), int(cr.Size()), 10000)) return -1;
  velmo::VBytes cc;
  if (!client.ReadPdu(cc, nullptr, 10000)) return -1;
  velmo::VRdpConnectionConfirm confirm;
  if (!velmo::RdpParseConnectionConfirm(cc.Data(), int(cc.Size()), &confirm) || confirm.negotiationFailed)
    return -1;
  return int(confirm.selectedProtocol);
}

}  // namespace rdptest
