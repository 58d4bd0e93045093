// An IP-literal host: sent as the server name as given and matched against
// the certificate's address entries. Linux only: under wine the system chain
// engine never matches an IP literal with an IP address entry (measured), so
// the Windows build's tests connect to "localhost".
// velmo-test-timeout: 300
#include <gtest/gtest.h>

#include "RdpTestPeer.h"
#include "VRdpClient.h"

TEST(RdpTlsLinux, IpLiteralHost) {
  RDP_REQUIRE_PROGRAM("/usr/bin/python3");
  rdptest::TrustRdpRoot trust;
  for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(host);
    rdptest::Peer peer;
    ASSERT_TRUE(peer.Start({"--cert", rdptest::CertPath("rdp-p256", ".pem"), "--key",
                            rdptest::CertPath("rdp-p256", ".key"), "--cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}));
    velmo::VRdpClient client;
    ASSERT_EQ(rdptest::ConnectAndNegotiate(client, peer.port, 1), 1);
    velmo::VString error;
    const bool covered = std::string(host) == "127.0.0.1";  // the leaf's IP entry
    EXPECT_EQ(client.TlsHandshake(host, 15000, &error), covered);
    EXPECT_STREQ(error.Data(), covered ? "" : "TLS server certificate hostname mismatch");
    client.Close();
    EXPECT_EQ(peer.Log("sni"), host);
  }
}
