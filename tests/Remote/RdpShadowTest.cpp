// The RDP byte channel against a real server: freerdp-shadow-cli (FreeRDP
// 2.11) on a private Xvfb, NLA only, credentials from a winpr-hash SAM file,
// serving the RDP test root's localhost certificate. X.224 refusals, TLS 1.2
// and CredSSP/NTLMv2 with the right and a wrong password.
// velmo-test-timeout: 900
#include <gtest/gtest.h>

#include <string>

#include "RdpTestPeer.h"
#include "VRdpClient.h"
#include "VRdpFraming.h"
#include "VRemoteFramebuffer.h"

using velmo::VBytes;
using velmo::VString;

namespace {

constexpr int kTimeoutMs = 20000;

// A port nothing listens on right now.
int FreePort() {
  velmo::VSocket s;
  if (!s.Bind("127.0.0.1", 0)) return 0;
  velmo::VVariantMap* map = s.GetLocalAddressMap();
  if (!map) return 0;
  int port = map->GetU16(1);
  map->Release();
  return port;
}

// The Connection Confirm for one request.
velmo::VRdpConnectionConfirm Negotiate(int port, uint32_t requested) {
  velmo::VRdpConnectionConfirm cc = {};
  velmo::VRdpClient client;
  if (!client.socket.Connect(VString("127.0.0.1"), uint16_t(port), kTimeoutMs, nullptr)) return cc;
  VBytes cr, pdu;
  velmo::RdpBuildX224ConnectionRequest(requested, "rdpuser", cr);
  if (client.Write(cr.Data(), int(cr.Size()), kTimeoutMs) && client.ReadPdu(pdu, nullptr, kTimeoutMs))
    (void)velmo::RdpParseConnectionConfirm(pdu.Data(), int(pdu.Size()), &cc);  // the caller checks cc.valid
  return cc;
}

TEST(RdpShadow, NlaOverTls12) {
  RDP_REQUIRE_PROGRAM("/usr/bin/freerdp-shadow-cli");
  RDP_REQUIRE_PROGRAM("/usr/bin/winpr-hash");
  RDP_REQUIRE_PROGRAM("/usr/bin/Xvfb");
  rdptest::TrustRdpRoot trust;
  const std::string dir = unixhost::TempDir("rdp-shadow");
  ASSERT_FALSE(dir.empty());
  const std::string home = dir + "/home";
  const std::string shadowDir = home + "/.config/freerdp/shadow";
  int rc = -1;
  unixhost::Shell("mkdir -p " + unixhost::Quote(shadowDir) + " && cp " +
                      unixhost::Quote(rdptest::CertPath("rdp-rsa2048", ".pem")) + " " +
                      unixhost::Quote(shadowDir + "/shadow.crt") + " && cp " +
                      unixhost::Quote(rdptest::CertPath("rdp-rsa2048", ".key")) + " " +
                      unixhost::Quote(shadowDir + "/shadow.key") + " && cd " + unixhost::Quote(dir) +
                      " && winpr-hash -u rdpuser -p 'RdpPass#1' -f sam > sam",
                  &rc);
  ASSERT_EQ(rc, 0);

  unixhost::Child xvfb, shadow;
  const std::string display =
      unixhost::StartXServer(xvfb, {"Xvfb", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, dir);
  ASSERT_FALSE(display.empty());
  const int port = FreePort();
  ASSERT_GT(port, 0);
  // Its log takes standard error too: that says why it did not come up.
  ASSERT_TRUE(shadow.Start({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", "/usr/bin/env", "HOME=" + home,
                            "XDG_CONFIG_HOME=" + home + "/.config", "freerdp-shadow-cli", "/bind-address:127.0.0.1",
                            "/port:" + std::to_string(port), "/sec:nla", "/sam-file:" + dir + "/sam"},
                           display, "", dir + "/shadow.log"));
  ASSERT_TRUE(unixhost::WaitUntil([&] {
    velmo::VTcpSocket probe;
    return probe.Connect(VString("127.0.0.1"), uint16_t(port), 1000, nullptr);
  }, 60000)) << unixhost::ReadFile(dir + "/shadow.log");

  // Only NLA: standard RDP security and plain TLS are refused.
  struct Row {
    uint32_t requested;
    bool failed;
    uint32_t value;  // failure code or selected protocol
  } rows[] = {{0, true, 5}, {1, true, 5}, {3, false, 2}};
  for (const Row& r : rows) {
    velmo::VRdpConnectionConfirm cc = Negotiate(port, r.requested);
    EXPECT_TRUE(cc.valid) << r.requested;
    EXPECT_EQ(cc.negotiationFailed, r.failed) << r.requested;
    EXPECT_EQ(r.failed ? cc.failureCode : cc.selectedProtocol, r.value) << r.requested;
  }

  struct Login {
    const char* password;
    bool ok;
    const char* text;
  } logins[] = {
      {"RdpPass#1", true, ""},
      {"RdpPass#2", false, "NLA (CredSSP) authentication failed (check username/password)"},
  };
  for (const Login& l : logins) {
    SCOPED_TRACE(l.password);
    velmo::VRdpClient client;
    ASSERT_EQ(rdptest::ConnectAndNegotiate(client, port, 3, "rdpuser"), 2);
    VString error;
    ASSERT_TRUE(client.TlsHandshake("localhost", kTimeoutMs, &error)) << error.Data();
    EXPECT_EQ(client.tlsKeyLength, 16u);  // the server picks ECDHE-RSA-AES128-GCM-SHA256 (measured)
    EXPECT_EQ(client.AuthenticateNla("localhost", "", "rdpuser", l.password, kTimeoutMs, &error), l.ok);
    EXPECT_STREQ(error.Data(), l.text);
    client.Close();
  }

  // The whole connection sequence up to activation. The server's desktop
  // size wins over the one asked for (Demand Active resizes).
  {
    velmo::VRdpClient client;
    velmo::VRemoteFramebuffer fb;
    VString error;
    ASSERT_TRUE(client.Connect("localhost", uint16_t(port), "", "rdpuser", "RdpPass#1", 1280, 800, 24, &fb, &error,
                               kTimeoutMs, nullptr))
        << error.Data();
    EXPECT_EQ(client.selectedProtocol, 2u);
    EXPECT_NE(client.shareId, 0u);
    EXPECT_EQ(fb.width, 1024);
    EXPECT_EQ(fb.height, 768);
    // The refresh brings the whole screen: Xvfb 21 paints its root black,
    // and freerdp-shadow sends each 64 x 64 tile as a background run over
    // the first scanline and one over the rest (measured). The second run
    // starts past the first scanline and inserts no foreground pixel: not
    // one pixel of the picture is anything but black.
    // Poll until the screen has arrived and the server has gone quiet.
    int changed = 0, idle = 0;
    for (int i = 0; i < 400 && (changed == 0 || idle < 10); ++i) {
      const int r = client.Poll(&fb, 200);
      ASSERT_GE(r, 0) << i;
      if (r == velmo::RdpPoll_FramebufferChanged) ++changed;
      idle = r == velmo::RdpPoll_Idle ? idle + 1 : 0;
    }
    EXPECT_GT(changed, 0);
    size_t black = 0, white = 0, other = 0;
    for (size_t i = 0; i + 3 < fb.pixels.Size(); i += 4) {
      const uint8_t* p = fb.pixels.Data() + i;
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++black;
      else if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++white;
      else ++other;
    }
    EXPECT_EQ(black, size_t(fb.width) * size_t(fb.height));
    EXPECT_EQ(white, 0u);
    EXPECT_EQ(other, 0u);
    client.Close();
  }
  // Without a password only TLS is asked for, which this server refuses.
  {
    velmo::VRdpClient client;
    velmo::VRemoteFramebuffer fb;
    VString error;
    EXPECT_FALSE(client.Connect("localhost", uint16_t(port), "", "rdpuser", "", 1280, 800, 16, &fb, &error,
                                kTimeoutMs, nullptr));
    EXPECT_STREQ(error.Data(), "Windows requires NLA (CredSSP): please fill in Username and Password");
  }
  shadow.Stop();
  xvfb.Stop();
  unixhost::RemoveTree(dir);
}

}  // namespace
