// The SSH client above the transport: user-authentication and connection
// messages (RFC 4252, RFC 4254) byte for byte, the channel dispatcher fed
// directly, and login, channel flow control and the bounded waits against
// the scripted peer (tests/Remote/peers/ssh_scripted_peer.py), which checks
// what the client sends with its own independent SSH implementation.
// velmo-test-timeout: 300
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SshTestPeer.h"
#include "SshWireBytes.h"
#include "VSshClient.h"
#include "VSshConnection.h"

using namespace velmo;

namespace {

constexpr uint32_t kTimeoutMs = 20000;

using sshwire::Cat;
using sshwire::Str;
using sshwire::U32;
using sshwire::Vec;

}  // namespace

TEST(SshConnectionMessages, BuildersMatchTheRfcLayouts) {
  struct Case {
    const char* name;
    VBytes built;
    std::vector<uint8_t> want;
  } cases[] = {
      {"service request", SshBuildServiceRequest("ssh-userauth"), Cat({{5}, Str("ssh-userauth")})},
      {"password", SshBuildUserauthPassword(VString("u"), VString("pw")),
       Cat({{50}, Str("u"), Str("ssh-connection"), Str("password"), {0}, Str("pw")})},
      {"empty password", SshBuildUserauthPassword(VString("user"), VString("")),
       Cat({{50}, Str("user"), Str("ssh-connection"), Str("password"), {0}, Str("")})},
      {"channel open", SshBuildChannelOpen("session", 0, 2097152, 32768),
       Cat({{90}, Str("session"), U32(0), U32(2097152), U32(32768)})},
      {"window adjust", SshBuildWindowAdjust(7, 1048576), Cat({{93}, U32(7), U32(1048576)})},
      {"data", SshBuildChannelData(9, reinterpret_cast<const uint8_t*>("abc"), 3), Cat({{94}, U32(9), Str("abc")})},
      {"eof", SshBuildChannelEof(3), Cat({{96}, U32(3)})},
      {"close", SshBuildChannelClose(3), Cat({{97}, U32(3)})},
      {"failure", SshBuildChannelMessage(100, 4), Cat({{100}, U32(4)})},
      {"subsystem", SshBuildChannelRequestSubsystem(5, "sftp"), Cat({{98}, U32(5), Str("subsystem"), {1}, Str("sftp")})},
      {"signature", SshBuildSignatureBlob("ssh-ed25519", reinterpret_cast<const uint8_t*>("sig"), 3),
       Cat({Str("ssh-ed25519"), Str("sig")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Vec(c.built), c.want);
  }
  // Bad arguments give an empty message.
  EXPECT_EQ(SshBuildServiceRequest(nullptr).Size(), 0u);
  EXPECT_EQ(SshBuildChannelOpen("", 0, 1, 1).Size(), 0u);
  EXPECT_EQ(SshBuildChannelData(0, nullptr, 4).Size(), 0u);
  EXPECT_EQ(SshBuildChannelRequestSubsystem(0, nullptr).Size(), 0u);
}

TEST(SshConnectionMessages, EcdsaSignatureBlobUsesMpints) {
  uint8_t rs[64] = {};
  rs[0] = 0x80;  // r needs a leading zero byte
  rs[63] = 0x01;  // s is 1
  std::vector<uint8_t> r = {0, 0, 0, 33, 0};
  r.push_back(0x80);
  r.insert(r.end(), 31, 0);
  std::vector<uint8_t> inner = Cat({r, {0, 0, 0, 1, 1}});
  EXPECT_EQ(Vec(SshBuildEcdsaSignatureBlob(rs)),
            Cat({Str("ecdsa-sha2-nistp256"), U32(uint32_t(inner.size())), inner}));
}

TEST(SshConnectionMessages, ParsersRefuseEveryStrictPrefix) {
  const std::vector<uint8_t> confirm = Cat({{91}, U32(0), U32(7), U32(1000), U32(100000)});
  SshChannelOpenConfirmation c;
  ASSERT_TRUE(SshParseChannelOpenConfirmation(confirm.data(), int(confirm.size()), &c));
  EXPECT_EQ(c.sender, 7u);
  EXPECT_EQ(c.window, 1000u);
  EXPECT_EQ(c.maxPacket, 100000u);
  const std::vector<uint8_t> adjust = Cat({{93}, U32(0), U32(55)});
  const std::vector<uint8_t> data = Cat({{94}, U32(0), Str("hello"), {9, 9}});  // bytes after it are ignored
  const std::vector<uint8_t> request = Cat({{98}, U32(0), Str("exec"), {1}, Str("ls")});
  const std::vector<uint8_t> message = Cat({{96}, U32(0)});
  uint32_t a = 0, b = 0;
  const uint8_t* p = nullptr;
  SshChannelRequest q;
  ASSERT_TRUE(SshParseWindowAdjust(adjust.data(), int(adjust.size()), &a, &b));
  EXPECT_EQ(b, 55u);
  ASSERT_TRUE(SshParseChannelData(data.data(), int(data.size()), &a, &p, &b));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), b), "hello");
  ASSERT_TRUE(SshParseChannelRequest(request.data(), int(request.size()), &q));
  EXPECT_STREQ(q.type.Data(), "exec");
  EXPECT_TRUE(q.wantReply);
  EXPECT_STREQ(q.argument.Data(), "ls");
  ASSERT_TRUE(SshParseChannelMessage(message.data(), int(message.size()), nullptr, &a));
  for (size_t n = 0; n < confirm.size(); ++n) EXPECT_FALSE(SshParseChannelOpenConfirmation(confirm.data(), int(n), &c));
  for (size_t n = 0; n < adjust.size(); ++n) EXPECT_FALSE(SshParseWindowAdjust(adjust.data(), int(n), &a, &b));
  for (size_t n = 0; n < data.size() - 2; ++n) EXPECT_FALSE(SshParseChannelData(data.data(), int(n), &a, &p, &b));
  for (size_t n = 0; n < request.size(); ++n) EXPECT_FALSE(SshParseChannelRequest(request.data(), int(n), &q));
  for (size_t n = 0; n < message.size(); ++n) EXPECT_FALSE(SshParseChannelMessage(message.data(), int(n), nullptr, &a));
  // "exit-status" carries no string argument; the want-reply byte is enough.
  const std::vector<uint8_t> status = Cat({{98}, U32(0), Str("exit-status"), {0}});
  EXPECT_TRUE(SshParseChannelRequest(status.data(), int(status.size()), &q));
}

TEST(SshChannelDispatch, WindowEofAndRequests) {
  VSshClient client(nullptr);
  client.OpenChannelForTest(7, 0, 32768);
  // 2 MiB of data fit the window (no server here, so nothing refills it);
  // one byte more is refused.
  std::vector<uint8_t> piece(32768, 0x41);
  for (int i = 0; i < 64; ++i) {
    VBytes m = SshBuildChannelData(0, piece.data(), int(piece.size()));
    ASSERT_EQ(client.DispatchMessage(m.Data(), int(m.Size())), 1) << i;
  }
  EXPECT_EQ(client.GetLocalWindow(), 0u);
  VBytes extra = SshBuildChannelData(0, piece.data(), 1);
  EXPECT_EQ(client.DispatchMessage(extra.Data(), int(extra.Size())), -1);
  // Messages for another channel are ignored.
  VBytes other = SshBuildChannelData(1, piece.data(), 1);
  EXPECT_EQ(client.DispatchMessage(other.Data(), int(other.Size())), 0);
  // Buffered bytes come out, then EOF reads as 0.
  std::vector<uint8_t> out(3 * 1024 * 1024);
  int total = 0;
  for (int n; (n = client.ReadBuffered(out.data() + total, 100000)) > 0;) total += n;
  EXPECT_EQ(total, 2097152);
  VBytes eof = SshBuildChannelEof(0);
  EXPECT_EQ(client.DispatchMessage(eof.Data(), int(eof.Size())), 0);
  EXPECT_EQ(client.ReadChannelData(out.data(), 10, kTimeoutMs), 0);
  // CHANNEL_SUCCESS / FAILURE answer the pending request.
  VBytes ok = SshBuildChannelMessage(99, 0);
  EXPECT_EQ(client.DispatchMessage(ok.Data(), int(ok.Size())), 0);
  EXPECT_EQ(client.GetRequestReply(), 1);
  VBytes no = SshBuildChannelMessage(100, 0);
  EXPECT_EQ(client.DispatchMessage(no.Data(), int(no.Size())), 0);
  EXPECT_EQ(client.GetRequestReply(), 2);
  // Extended data must end exactly after its string.
  const std::vector<uint8_t> ext = Cat({{95}, U32(0), U32(1), Str("err")});
  const std::vector<uint8_t> extLong = Cat({ext, {0}});
  client.OpenChannelForTest(7, 0, 32768);
  EXPECT_EQ(client.DispatchMessage(ext.data(), int(ext.size())), 0);
  EXPECT_EQ(client.GetLocalWindow(), 2097152u - 3u);
  EXPECT_EQ(client.DispatchMessage(extLong.data(), int(extLong.size())), -1);
  // CLOSE ends the channel.
  VBytes close = SshBuildChannelClose(0);
  EXPECT_EQ(client.DispatchMessage(close.Data(), int(close.Size())), 0);
  EXPECT_FALSE(client.IsChannelOpen());
  EXPECT_TRUE(client.IsEofReceived());
}

TEST(SshChannelDispatch, EmptyUserNameFailsBeforeAnyConnection) {
  NetStartup();
  // Nobody listens on this port: a TCP attempt would give error 1.
  const int port = sshtest::FreePort();
  ASSERT_GT(port, 0);
  SshError error = SshError_None;
  bool connected = true;
  ASSERT_TRUE(sshtest::RunCoroutine([&](VEventLoop* loop) {
    VSshClient client(loop);
    client.SetPassword("x");
    connected = client.Connect("127.0.0.1", uint16_t(port), kTimeoutMs);
    error = client.GetLastError();
  }));
  EXPECT_FALSE(connected);
  EXPECT_EQ(error, SshError_Auth);
  // A write on a client without a channel is refused with error 6.
  VSshClient idle(nullptr);
  const uint8_t b = 0;
  EXPECT_EQ(idle.WriteChannelData(&b, 1, 10), -1);
  EXPECT_EQ(idle.GetLastError(), SshError_ChannelNotReady);
}

// One scripted peer serves the rows in order; each row's result file says
// whether the client sent what the peer expected.
TEST(SshChannelScripted, LoginAndChannelRows) {
  SSH_REQUIRE_PROGRAM("/usr/bin/python3");
  NetStartup();
  struct Row {
    const char* scenario;
    bool connects;
    SshError connectError;
    bool subsystem;
    SshError afterError;
  } rows[] = {
      {"auth_fail", false, SshError_Auth, false, SshError_None},
      {"auth_banners15", true, SshError_None, false, SshError_ChannelNotReady},  // the peer stops after login
      {"auth_banners16", false, SshError_Auth, false, SshError_None},
      {"chan_open_fail", true, SshError_None, false, SshError_ChannelNotReady},
      {"chan_subsys_fail", true, SshError_None, false, SshError_ChannelNotReady},
      {"chan_window_overflow", true, SshError_None, true, SshError_Protocol},
      {"chan_flow", true, SshError_None, true, SshError_None},
  };
  std::vector<std::string> scenarios;
  for (const Row& r : rows) scenarios.push_back(r.scenario);
  sshtest::ScriptedPeer peer;
  ASSERT_TRUE(peer.Start("velmo-sshchan", scenarios)) << peer.error;
  const std::string dir = peer.dir;
  const int port = peer.port;
  const std::string known = peer.known;
  int index = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scenario);
    const std::string name = r.scenario;
    bool connected = false, started = false;
    SshError connectError = SshError_None, afterError = SshError_None;
    int written = 0, readTotal = -1, lastRead = 99;
    bool dataOk = true;
    uint32_t maxPacket = 0;
    ASSERT_TRUE(sshtest::RunCoroutine([&](VEventLoop* loop) {
      VSshClient client(loop);
      client.SetUserName("sshprobe");
      client.SetPassword("pw-Secret");
      client.SetKnownHostsText(known.c_str());
      connected = client.Connect("127.0.0.1", uint16_t(port), kTimeoutMs);
      connectError = client.GetLastError();
      if (!connected) return;
      started = client.StartSubsystem("sftp", kTimeoutMs);
      maxPacket = client.GetRemoteMaxPacket();
      if (started && name == "chan_window_overflow") {
        uint8_t b[16];
        lastRead = client.ReadChannelData(b, sizeof b, kTimeoutMs);
      }
      if (started && name == "chan_flow") {
        std::vector<uint8_t> data(100000, 0x5a);
        written = client.WriteChannelData(data.data(), int(data.size()), kTimeoutMs);
        std::vector<uint8_t> in(1 << 20);
        readTotal = 0;
        for (;;) {
          const int n = client.ReadChannelData(in.data(), 50000, kTimeoutMs);
          lastRead = n;
          if (n <= 0) break;
          for (int i = 0; i < n; ++i) {
            const int at = readTotal + i;
            const uint8_t want = at < 1048576 ? uint8_t(at / 32768) : uint8_t("tail"[at - 1048576]);
            if (in[size_t(i)] != want) dataOk = false;
          }
          readTotal += n;
        }
      }
      afterError = client.GetLastError();
      client.Disconnect();
    }));
    EXPECT_EQ(connected, r.connects);
    EXPECT_EQ(connectError, r.connectError);
    if (r.connects) {
      EXPECT_EQ(started, r.subsystem);
      EXPECT_EQ(afterError, r.afterError);
    }
    if (name == "chan_window_overflow") EXPECT_EQ(lastRead, -1);
    if (name == "chan_flow") {
      EXPECT_EQ(maxPacket, 32768u);
      EXPECT_EQ(written, 100000);
      EXPECT_EQ(readTotal, 1048576 + 4);
      EXPECT_EQ(lastRead, 0);
      EXPECT_TRUE(dataOk);
    }
    const std::string result = dir + "/result-" + std::to_string(index);
    EXPECT_TRUE(unixhost::WaitUntil([&] { return unixhost::FileExists(result); }, 30000));
    EXPECT_EQ(unixhost::ReadFile(result), "ok");
    ++index;
  }
  peer.Stop();
}
