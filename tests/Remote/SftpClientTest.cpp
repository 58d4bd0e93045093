// The SFTP version 3 client: packet builders and parsers byte for byte
// (draft-ietf-secsh-filexfer-02), uploads to OpenSSH's internal-sftp over a
// real password login (files checked by sha256sum on disk, per cipher, with
// server- and client-started re-exchanges), and a scripted SFTP server run
// by sshd as the subsystem (tests/Remote/peers/sftp_scripted_server.py) for
// the replies a real server never sends; the number of WRITE requests kept
// in flight, on a simulated link and against the scripted SSH peer
// (tests/Remote/peers/ssh_scripted_peer.py) answering after a set delay.
// velmo-test-timeout: 900
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TestPaths.h"
#include "SshTestPeer.h"
#include "SshWireBytes.h"
#include "VSftpClient.h"
#include "VSshClient.h"

using namespace velmo;

namespace {

constexpr uint32_t kTimeoutMs = 20000;
const char kPassword[] = "Sftp-Pass-7";

using sshwire::Cat;
using sshwire::Str;
using sshwire::U32;
using sshwire::Vec;
// A complete packet: u32 length, then the body.
std::vector<uint8_t> Pkt(const std::vector<uint8_t>& body) { return Cat({U32(uint32_t(body.size())), body}); }

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = uint8_t(x >> 16);
  }
  return v;
}

}  // namespace

TEST(SftpCodec, BuildersMatchTheDraftLayouts) {
  VSftpAttrs perm;
  perm.flags = 0x4;
  perm.permissions = 0644;
  VSftpAttrs all;
  all.flags = 0xF;
  all.size = 0x0102030405060708ull;
  all.uid = 1;
  all.gid = 2;
  all.permissions = 3;
  all.atime = 4;
  all.mtime = 5;
  const VBytes handle(reinterpret_cast<const uint8_t*>("HD"), 2);
  struct Case {
    const char* name;
    VBytes built;
    std::vector<uint8_t> want;
  } cases[] = {
      {"init", SftpBuildInit(3), Pkt(Cat({{1}, U32(3)}))},
      {"open", SftpBuildOpen(7, "/tmp/f", 0x1A, perm), Pkt(Cat({{3}, U32(7), Str("/tmp/f"), U32(0x1A), U32(4), U32(0644)}))},
      {"open all attrs", SftpBuildOpen(1, "a", 0x1A, all),
       Pkt(Cat({{3}, U32(1), Str("a"), U32(0x1A), U32(0xF), U32(0x01020304), U32(0x05060708), U32(1), U32(2), U32(3),
                U32(4), U32(5)}))},
      {"open null path", SftpBuildOpen(2, nullptr, 0x1A, perm), Pkt(Cat({{3}, U32(2), Str(""), U32(0x1A), U32(4), U32(0644)}))},
      {"close", SftpBuildClose(9, handle), Pkt(Cat({{4}, U32(9), Str("HD")}))},
      {"write", SftpBuildWrite(5, handle, 0x100000002ull, reinterpret_cast<const uint8_t*>("xyz"), 3),
       Pkt(Cat({{6}, U32(5), Str("HD"), U32(1), U32(2), Str("xyz")}))},
      {"realpath", SftpBuildRealPath(3, "."), Pkt(Cat({{16}, U32(3), Str(".")}))},
      {"stat", SftpBuildStat(4, "/x/Desktop"), Pkt(Cat({{17}, U32(4), Str("/x/Desktop")}))},
      // SSH_FXP_LSTAT (7): id, path.
      {"lstat", SftpBuildLStat(5, "/d/.a.part"), Pkt(Cat({{7}, U32(5), Str("/d/.a.part")}))},
      // SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_EXCL: 0x02 | 0x08 | 0x20.
      {"open exclusive", SftpBuildOpen(3, "p", kSftpOpenCreateExclusive, perm),
       Pkt(Cat({{3}, U32(3), Str("p"), U32(0x02 | 0x08 | 0x20), U32(4), U32(0644)}))},
      // SSH_FXP_REMOVE (13): id, filename.
      {"remove", SftpBuildRemove(6, "/x/Desktop/a.bin"), Pkt(Cat({{13}, U32(6), Str("/x/Desktop/a.bin")}))},
      // SSH_FXP_RENAME (18): id, oldpath, newpath.
      {"rename", SftpBuildRename(8, "/d/.a.part", "/d/a"), Pkt(Cat({{18}, U32(8), Str("/d/.a.part"), Str("/d/a")}))},
      // SSH_FXP_EXTENDED (200): id, extended-request name, then OpenSSH's
      // posix-rename fields oldpath, newpath (PROTOCOL, section 4.3).
      {"posix-rename", SftpBuildPosixRename(9, "/d/.a.part", "/d/a"),
       Pkt(Cat({{200}, U32(9), Str("posix-rename@openssh.com"), Str("/d/.a.part"), Str("/d/a")}))},
      // SSH_FXP_FSETSTAT (10): id, handle, ATTRS.
      {"fsetstat", SftpBuildFSetStat(10, handle, perm), Pkt(Cat({{10}, U32(10), Str("HD"), U32(4), U32(0644)}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Vec(c.built), c.want);
  }
  EXPECT_EQ(SftpBuildWrite(1, handle, 0, nullptr, 5).Size(), 0u);
}

TEST(SftpCodec, ParsersAndTheirLimits) {
  uint32_t id = 0, version = 0;
  SftpStatus st;
  // STATUS with and without a message.
  const auto withMsg = Pkt(Cat({{101}, U32(4), U32(3), Str("Permission denied"), Str("en")}));
  ASSERT_TRUE(SftpParseStatus(withMsg.data(), int(withMsg.size()), &st));
  EXPECT_EQ(st.code, 3u);
  EXPECT_STREQ(st.message.Data(), "Permission denied");
  const auto noMsg = Pkt(Cat({{101}, U32(4), U32(2)}));
  ASSERT_TRUE(SftpParseStatus(noMsg.data(), int(noMsg.size()), &st));
  EXPECT_EQ(st.code, 2u);
  EXPECT_TRUE(st.message.IsEmpty());
  // A message string that does not fit is dropped, the code kept.
  const auto badMsg = Pkt(Cat({{101}, U32(4), U32(4), U32(100), {'x'}}));
  ASSERT_TRUE(SftpParseStatus(badMsg.data(), int(badMsg.size()), &st));
  EXPECT_EQ(st.code, 4u);
  EXPECT_TRUE(st.message.IsEmpty());
  // VERSION with extension pairs; an extension is found only by its whole
  // name and only when every pair fits.
  const auto ver = Pkt(Cat({{2}, U32(3), Str("ext@x"), Str("1")}));
  ASSERT_TRUE(SftpParseVersion(ver.data(), int(ver.size()), &version));
  EXPECT_EQ(version, 3u);
  const auto posix = Pkt(Cat({{2}, U32(3), Str("limits@openssh.com"), Str("1"), Str("posix-rename@openssh.com"),
                              Str("1")}));
  EXPECT_TRUE(SftpVersionHasExtension(posix.data(), int(posix.size()), kSftpPosixRename));
  EXPECT_FALSE(SftpVersionHasExtension(ver.data(), int(ver.size()), kSftpPosixRename));
  EXPECT_FALSE(SftpVersionHasExtension(posix.data(), int(posix.size()), "posix-rename"));
  const auto posixCut = Pkt(Cat({{2}, U32(3), Str("posix-rename@openssh.com"), U32(5), {'1'}}));
  EXPECT_FALSE(SftpVersionHasExtension(posixCut.data(), int(posixCut.size()), kSftpPosixRename));
  const auto posixHalf = Pkt(Cat({{2}, U32(3), Str("posix-rename@openssh.com")}));
  EXPECT_FALSE(SftpVersionHasExtension(posixHalf.data(), int(posixHalf.size()), kSftpPosixRename));
  // HANDLE, also empty.
  VBytes handle;
  const auto hd = Pkt(Cat({{102}, U32(8), Str("abc")}));
  ASSERT_TRUE(SftpParseHandle(hd.data(), int(hd.size()), &id, &handle));
  EXPECT_EQ(id, 8u);
  EXPECT_EQ(Vec(handle), std::vector<uint8_t>({'a', 'b', 'c'}));
  const auto hd0 = Pkt(Cat({{102}, U32(8), Str("")}));
  EXPECT_TRUE(SftpParseHandle(hd0.data(), int(hd0.size()), &id, &handle));
  // NAME: one entry accepted, two refused with a maximum of one, zero fine.
  const auto entry = Cat({Str("/home/u"), Str("drwx"), U32(0x1), U32(0), U32(99)});
  const auto name1 = Pkt(Cat({{104}, U32(1), U32(1), entry}));
  const auto name2 = Pkt(Cat({{104}, U32(1), U32(2), entry, entry}));
  const auto name0 = Pkt(Cat({{104}, U32(1), U32(0)}));
  SftpNameEntry e[2];
  int count = -1;
  ASSERT_TRUE(SftpParseName(name1.data(), int(name1.size()), &id, e, 1, &count));
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(e[0].filename.Data(), "/home/u");
  EXPECT_EQ(e[0].attrs.size, 99u);
  EXPECT_FALSE(SftpParseName(name2.data(), int(name2.size()), &id, e, 1, &count));
  EXPECT_TRUE(SftpParseName(name2.data(), int(name2.size()), &id, e, 2, &count));
  EXPECT_TRUE(SftpParseName(name0.data(), int(name0.size()), &id, e, 1, &count));
  EXPECT_EQ(count, 0);
  // ATTRS with every field and two extended pairs (skipped).
  const auto attrs = Pkt(Cat({{105}, U32(6), U32(0x8000000F), U32(0), U32(77), U32(1), U32(2), U32(0100644), U32(3),
                              U32(4), U32(2), Str("a@x"), Str("1"), Str("b@x"), Str("22")}));
  VSftpAttrs a;
  ASSERT_TRUE(SftpParseAttrs(attrs.data(), int(attrs.size()), &id, &a));
  EXPECT_EQ(a.flags, 0x8000000Fu);
  EXPECT_EQ(a.size, 77u);
  EXPECT_EQ(a.permissions, 0100644u);
  EXPECT_EQ(a.mtime, 4u);
  // Every strict prefix fails (the length field then exceeds the bytes),
  // and so does a packet whose length says 0 or whose type differs.
  for (const auto* p : {&withMsg, &ver, &hd, &name1, &attrs}) {
    for (size_t n = 0; n < p->size(); ++n) {
      EXPECT_FALSE(SftpParseStatus(p->data(), int(n), &st));
      EXPECT_FALSE(SftpParseVersion(p->data(), int(n), &version));
      EXPECT_FALSE(SftpParseHandle(p->data(), int(n), &id, &handle));
      EXPECT_FALSE(SftpParseName(p->data(), int(n), &id, e, 2, &count));
      EXPECT_FALSE(SftpParseAttrs(p->data(), int(n), &id, &a));
    }
  }
  for (size_t n = 0; n < posix.size(); ++n)
    EXPECT_FALSE(SftpVersionHasExtension(posix.data(), int(n), kSftpPosixRename));
  // A truncated extended pair inside a complete packet fails.
  const auto cut = Pkt(Cat({{105}, U32(6), U32(0x80000000), U32(2), Str("a@x"), Str("1"), U32(9)}));
  EXPECT_FALSE(SftpParseAttrs(cut.data(), int(cut.size()), &id, &a));
  const auto zero = Cat({U32(0), {101}});
  EXPECT_EQ(SftpPacketType(zero.data(), int(zero.size())), -1);
  EXPECT_FALSE(SftpParseStatus(hd.data(), int(hd.size()), &st));
  EXPECT_EQ(SftpPacketType(hd.data(), int(hd.size())), 102);
}

// ---- the requests in flight ------------------------------------------------------------

namespace {

// A simulated link: a request leaves when the client has issued it (clientNs
// for each, one after the other, from the reply that let it go), reaches the
// server oneWayNs later, waits for the server, which takes serviceNs for
// each in turn, and its reply comes back oneWayNs after that; with clumpNs
// replies reach the client only at multiples of it (a peer answering in
// bunches). The client does what VSftpClient::WriteFrom does: the four
// single requests of an upload first, then requests issued while fewer
// than the count are outstanding, stamped with the time of the reply that
// let them go, then a wait for the oldest reply.
struct SimLink {
  const char* name;
  int64_t oneWayNs, serviceNs, clientNs, clumpNs;
  int least, most;  // where the count must stay over the second half
};

// The smallest and largest count over the second half of 4096 requests.
std::pair<int, int> SimulateCount(const SimLink& l, int64_t startNs = 1000000000) {
  VSftpWriteWindow w;
  for (int i = 0; i < 4; ++i) w.NoteRoundTrip(2 * l.oneWayNs + l.serviceNs + l.clientNs);
  struct Request {
    VSftpWriteWindow::Sent sent;
    int64_t replyNs;
  };
  std::deque<Request> outstanding;
  int64_t now = startNs, serverFree = 0;
  w.Begin(32, 64, startNs ? now : 0);
  const int total = 4096;
  int issued = 0, confirmed = 0, least = 64, most = 0;
  while (confirmed < total) {
    int64_t leave = now;
    while (issued < total && int(outstanding.size()) < w.Count()) {
      leave += l.clientNs;
      const int64_t start = std::max(leave + l.oneWayNs, serverFree);
      serverFree = start + l.serviceNs;
      int64_t reply = serverFree + l.oneWayNs;
      if (l.clumpNs) reply = (reply / l.clumpNs + 1) * l.clumpNs;
      outstanding.push_back({w.OnSend(startNs ? now : 0), reply});
      ++issued;
    }
    const Request r = outstanding.front();
    outstanding.pop_front();
    now = std::max(leave, r.replyNs);
    w.OnConfirmed(r.sent, 32768, startNs ? now : 0);
    if (++confirmed > total / 2) {
      least = std::min(least, w.Count());
      most = std::max(most, w.Count());
    }
  }
  return {least, most};
}

}  // namespace

// The count as a model link gives it: about 1 MiB queued at the server plus
// what the link holds in transit at the rate it delivers.
TEST(SftpWriteWindow, CountFollowsASimulatedLink) {
  constexpr int64_t us = 1000, ms = 1000000;
  const SimLink links[] = {
      // Loopback to a server taking 100 us per 32 KiB (330 MB/s): 66 KB in
      // transit, two requests above the floor.
      {"loopback", 20 * us, 100 * us, 0, 0, 33, 35},
      // 4 ms round trip: 1.4 MB in transit at 330 MB/s, more than the cap.
      {"4 ms", 2 * ms, 100 * us, 0, 0, 64, 64},
      // 1 ms round trip: 370 KB in transit, 12 requests above the floor.
      {"1 ms", 500 * us, 100 * us, 0, 0, 43, 45},
      {"20 ms", 10 * ms, 100 * us, 0, 0, 64, 64},
      {"50 ms", 25 * ms, 300 * us, 0, 0, 64, 64},
      // A server that takes 1 ms per request (33 MB/s) 20 ms away: 690 KB
      // in transit; 64 would only queue more at that server.
      {"20 ms, slow server", 10 * ms, 1 * ms, 0, 0, 52, 54},
      // A client that needs 1 ms per request of its own: what it can send
      // in one round trip, no more (64 if the rate were taken over the
      // replies' time alone).
      {"20 ms, slow client", 10 * ms, 100 * us, 1 * ms, 0, 52, 54},
      // Loopback replies that come in bunches every 3 ms, to a client that
      // needs 100 us per request: read in a burst, they claim no rate their
      // requests were not sent at (taken over the replies' time alone it
      // would be about 49).
      {"loopback, bunched replies", 20 * us, 100 * us, 100 * us, 3 * ms, 33, 36},
  };
  for (const SimLink& l : links) {
    SCOPED_TRACE(l.name);
    const std::pair<int, int> got = SimulateCount(l);
    EXPECT_GE(got.first, l.least);
    EXPECT_LE(got.second, l.most);
  }
  // Without a usable clock the count stays where it began.
  EXPECT_EQ(SimulateCount(links[3], 0), std::make_pair(32, 32));
  // A fixed count (least = most) stays fixed.
  VSftpWriteWindow fixed;
  fixed.NoteRoundTrip(20 * ms);
  fixed.Begin(16, 16, 1);
  const VSftpWriteWindow::Sent sent = fixed.OnSend(1);
  fixed.OnConfirmed(sent, 32768, 1 + 20 * ms);
  EXPECT_EQ(fixed.Count(), 16);
}

namespace {

// One upload's WRITEs through the scripted SSH peer's next scenario: the
// single requests of an upload first, then 24 MiB in one Write.
struct PeerUpload {
  SftpWriteStats stats;
  bool written = false;
  std::string result;  // the peer's: "ok WRITES count bytes PENDING most"
  int pending = 0;
};

PeerUpload UploadThroughPeer(const sshtest::ScriptedPeer& peer, int scenario, const std::vector<uint8_t>& data) {
  PeerUpload u;
  EXPECT_TRUE(sshtest::RunCoroutine([&](VEventLoop* loop) {
    VSshClient ssh(loop);
    ssh.SetUserName("sshprobe");
    ssh.SetPassword("pw-Secret");
    ssh.SetKnownHostsText(peer.known.c_str());
    if (!ssh.Connect("127.0.0.1", uint16_t(peer.port), kTimeoutMs) || !ssh.StartSubsystem("sftp", kTimeoutMs)) return;
    VSftpClient sftp(&ssh);
    sftp.SetInFlightRange(32, 64);
    // The viewer's INIT, REALPATH and STAT, and more STATs: the shortest
    // of more round trips is nearer the link's when the machine is busy.
    VString home;
    VBytes handle;
    bool single = sftp.Init(kTimeoutMs) && sftp.RealPath(".", &home, kTimeoutMs);
    for (int k = 0; k < 30 && single; ++k)
      single = !sftp.Stat("/home/scripted/Desktop", nullptr, kTimeoutMs) && sftp.lastError == 2;
    if (single && sftp.OpenForWrite("/home/scripted/f", &handle, kTimeoutMs)) {
      u.written = sftp.Write(handle, 0, data.data(), int64_t(data.size()), kTimeoutMs);
      u.stats = sftp.GetWriteStats();
      EXPECT_TRUE(sftp.Close(handle, kTimeoutMs));
    }
    ssh.Disconnect();
  }));
  const std::string file = peer.dir + "/result-" + std::to_string(scenario);
  EXPECT_TRUE(unixhost::WaitUntil([&] { return unixhost::FileExists(file); }, 30000));
  u.result = unixhost::ReadFile(file);
  const size_t at = u.result.find("PENDING ");
  if (at != std::string::npos) u.pending = atoi(u.result.c_str() + at + 8);
  const SftpWriteStats& st = u.stats;
  EXPECT_TRUE(u.written);
  EXPECT_EQ(u.result.rfind("ok WRITES 768 25165824 PENDING ", 0), 0u) << u.result;
  EXPECT_EQ(st.requests, 768);
  EXPECT_GE(st.leastWindow, 32);
  EXPECT_LE(st.mostWindow, 64);
  EXPECT_LE(st.mostInFlight, st.mostWindow);
  printf("  in flight %.1f on average, at most %d; count %d..%d, last %d; shortest round trip %.2f ms, %.1f MB/s; "
         "the peer: %s\n",
         st.meanInFlight, st.mostInFlight, st.leastWindow, st.mostWindow, st.lastWindow,
         double(st.shortestRoundTripNs) / 1e6, st.deliveryRate / 1e6, u.result.c_str());
  return u;
}

}  // namespace

// The count follows the link: the scripted SSH peer serves SFTP on its
// channel and answers every request 0 or 100 ms after it came in. With no
// delay the count stays near the 32 that keep about 1 MiB queued at the
// server; 100 ms more round trip holds over 1 MiB in transit, so the count
// rises to its cap of 64 and the peer holds more than 32 requests
// unanswered at once (its own view of them in flight); with the 2 MiB
// channel window sshd grants, to the 63 requests it holds whole. Only
// counts are checked, never times. The long round trip lets the link, not
// the machine, set the rate: at most 64 requests per 100 ms (20 MiB/s),
// and half of that already lifts the count to the cap, a rate the peer
// keeps up with on a busy machine (a 20 ms link needed 50 MiB/s, and a
// loaded 2-core machine once gave it 37). A slow machine makes a round
// trip longer, never shorter. The 0 ms link keeps the shortest of 33 single
// round trips: the peer sleeps between requests, so the scheduler wakes it
// at once even on a busy machine (with six busy loops on the same two cores
// they stayed at 0.06-0.12 ms and the count at 33; only round trips over
// about 8 ms would lift it past 48).
TEST(SftpWriteWindow, FollowsTheRoundTripOfTheLink) {
  SSH_REQUIRE_PROGRAM("/usr/bin/python3");
  NetStartup();
  const std::vector<uint8_t> data = Pattern(24u << 20, 24);
  {
    SCOPED_TRACE("0 ms");
    sshtest::ScriptedPeer peer;
    ASSERT_TRUE(peer.Start("velmo-sftpwin", {"chan_sftp0"})) << peer.error;
    const PeerUpload u = UploadThroughPeer(peer, 0, data);
    // About 1 MiB queued and little in transit.
    EXPECT_LE(u.stats.mostWindow, 48);
    EXPECT_LE(u.stats.meanInFlight, 44.0);
  }
  {
    SCOPED_TRACE("100 ms");
    sshtest::ScriptedPeer peer;
    ASSERT_TRUE(peer.Start("velmo-sftpwin", {"chan_sftp100", "chan_sftp100w"})) << peer.error;
    const PeerUpload u = UploadThroughPeer(peer, 0, data);
    EXPECT_GE(u.stats.shortestRoundTripNs, 100000000);
    EXPECT_EQ(u.stats.mostWindow, 64);
    EXPECT_EQ(u.stats.mostInFlight, 64);
    EXPECT_GT(u.pending, 32) << u.result;
    // 2 MiB of channel window: 63 requests of 32,797 bytes fit, 64 do not.
    const PeerUpload w = UploadThroughPeer(peer, 1, data);
    EXPECT_EQ(w.stats.mostWindow, 63);
    EXPECT_EQ(w.stats.mostInFlight, 63);
    EXPECT_GT(w.pending, 32) << w.result;
  }
}

// ---- against sshd ---------------------------------------------------------------------

class SftpSshd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_keys = new sshtest::HostKeys(); }
  static void TearDownTestSuite() {
    if (s_keys && !s_keys->dir.empty()) unixhost::RemoveTree(s_keys->dir);
    delete s_keys;
    s_keys = nullptr;
  }
  void SetUp() override {
    NetStartup();
    SSH_REQUIRE_PROGRAM("/usr/sbin/sshd");
    SSH_REQUIRE_PROGRAM("/usr/bin/ssh-keyscan");
    SSH_REQUIRE_ROOT();
    ASSERT_TRUE(s_keys->Make());
    ASSERT_TRUE(user.Make("vsftp", kPassword));
  }
  bool StartServer(const std::string& extra, const std::string& tag) {
    if (!server.Start(*s_keys, "KbdInteractiveAuthentication no\nAllowUsers " + user.name + "\n" + extra, tag))
      return false;
    known = server.Keyscan("ed25519");
    return !known.empty();
  }
  static sshtest::HostKeys* s_keys;
  sshtest::SystemUser user;
  sshtest::Server server;
  std::string known;
};
sshtest::HostKeys* SftpSshd::s_keys = nullptr;

struct UploadResult {
  bool connected = false, subsystem = false, init = false, opened = false, written = false, closed = false;
  SshError sshError = SshError_None;
  uint32_t sftpError = 0;
  std::string sftpMessage, home;
  uint32_t rekeysByServer = 0, rekeysByClient = 0;
};

// Logs in, opens "sftp", and writes data to path (relative to the home
// folder found by REALPATH ".") in one Write call.
UploadResult Upload(int port, const std::string& known, const std::string& user, const std::string& password,
                    const std::string& path, const std::vector<uint8_t>& data, uint64_t rekeyThreshold = 0,
                    int chunk = 0) {
  UploadResult o;
  EXPECT_TRUE(sshtest::RunCoroutine([&](VEventLoop* loop) {
    VSshClient ssh(loop);
    ssh.SetUserName(user.c_str());
    ssh.SetPassword(password.c_str());
    ssh.SetKnownHostsText(known.c_str());
    if (rekeyThreshold) ssh.SetRekeyThresholdForTest(rekeyThreshold);
    o.connected = ssh.Connect("127.0.0.1", uint16_t(port), kTimeoutMs);
    o.sshError = ssh.GetLastError();
    if (!o.connected) return;
    o.subsystem = ssh.StartSubsystem("sftp", kTimeoutMs);
    if (o.subsystem) {
      VSftpClient sftp(&ssh);
      o.init = sftp.Init(kTimeoutMs);
      VString home;
      if (o.init && sftp.RealPath(".", &home, kTimeoutMs)) o.home = home.Data();
      VBytes handle;
      const std::string full = o.home + "/" + path;
      o.opened = o.init && sftp.OpenForWrite(full.c_str(), &handle, kTimeoutMs);
      if (o.opened) {
        if (chunk > 0) {
          o.written = true;
          for (size_t at = 0; at < data.size() && o.written; at += size_t(chunk)) {
            const size_t n = std::min(data.size() - at, size_t(chunk));
            o.written = sftp.Write(handle, at, data.data() + at, int64_t(n), kTimeoutMs);
          }
        } else {
          o.written = sftp.Write(handle, 0, data.data(), int64_t(data.size()), kTimeoutMs);
        }
        o.closed = sftp.Close(handle, kTimeoutMs);
      }
      o.sftpError = sftp.lastError;
      o.sftpMessage = sftp.GetErrorMessage().Data();
    }
    o.rekeysByServer = ssh.GetRekeysByServer();
    o.rekeysByClient = ssh.GetRekeysByClient();
    o.sshError = ssh.GetLastError();
    ssh.Disconnect();
  }));
  return o;
}

TEST_F(SftpSshd, UploadsPerCipherMatchOnDisk) {
  const struct {
    const char* tag;
    const char* lines;
  } ciphers[] = {
      {"chacha", "Ciphers chacha20-poly1305@openssh.com\n"},
      {"gcm", "Ciphers aes256-gcm@openssh.com\n"},
      {"ctretm", "Ciphers aes256-ctr\nMACs hmac-sha2-256-etm@openssh.com\n"},
      {"ctrmac", "Ciphers aes256-ctr\nMACs hmac-sha2-256\n"},
  };
  const size_t sizes[] = {0, 1, 32768, 100000, 1048576};
  const std::string local = s_keys->Path("local.bin");
  for (const auto& c : ciphers) {
    SCOPED_TRACE(c.tag);
    ASSERT_TRUE(StartServer(std::string("Subsystem sftp internal-sftp\n") + c.lines, c.tag));
    for (size_t size : sizes) {
      SCOPED_TRACE(size);
      const std::vector<uint8_t> data = Pattern(size, uint32_t(size) + 1);
      ASSERT_TRUE(unixhost::WriteFile(local, std::string(data.begin(), data.end())));
      const std::string name = std::string("up_") + c.tag + "_" + std::to_string(size) + ".bin";
      UploadResult r = Upload(server.port, known, user.name, kPassword, name, data);
      ASSERT_TRUE(r.connected) << r.sshError;
      EXPECT_TRUE(r.subsystem && r.init && r.opened && r.written && r.closed) << r.sftpError << " " << r.sftpMessage;
      EXPECT_EQ(r.home, user.home);
      EXPECT_EQ(sshtest::Sha256File(user.home + "/" + name), sshtest::Sha256File(local));
    }
    server.child.Stop();
  }
}

TEST_F(SftpSshd, WrongPasswordStatAndPermissionFailures) {
  ASSERT_TRUE(StartServer("Subsystem sftp internal-sftp\n", "fail"));
  UploadResult bad = Upload(server.port, known, user.name, "not-the-password", "x.bin", {1, 2, 3});
  EXPECT_FALSE(bad.connected);
  EXPECT_EQ(bad.sshError, SshError_Auth);
  // A read-only folder: OPEN fails with SSH_FX_PERMISSION_DENIED and the
  // server's text.
  ASSERT_TRUE(user.As("mkdir -p ~/ro && chmod 555 ~/ro"));
  UploadResult ro = Upload(server.port, known, user.name, kPassword, "ro/x.bin", {1, 2, 3});
  ASSERT_TRUE(ro.connected);
  EXPECT_FALSE(ro.opened);
  EXPECT_EQ(ro.sftpError, 3u);
  EXPECT_EQ(ro.sftpMessage, "Permission denied");
  // Stat finds a folder and reports a missing one with SSH_FX_NO_SUCH_FILE.
  ASSERT_TRUE(user.As("mkdir -p ~/Desktop && printf 1234567 > ~/target.txt && ln -sfn ~/target.txt ~/link.txt && "
                      "ln -sfn ~/nowhere.txt ~/dangling.txt && rm -f ~/fresh.bin"));
  bool haveDesktop = false, haveNothing = true;
  uint32_t missingError = 0;
  VSftpAttrs attrs, linkAttrs, followed;
  bool linkSeen = false, followedSeen = false;
  // An exclusive create: never through a link (dangling or not), never
  // over a file; a new name once.
  bool onLink = true, onDangling = true, fresh = false, freshAgain = true;
  VSftpAttrs pairAttrs, afterAttrs;
  bool pairClosed = false, pairDescribed = false, missingClosed = false, missingDescribed = true;
  bool staleClosed = true, staleDescribed = true, afterStale = false;
  uint32_t missingStatError = 0;
  ASSERT_TRUE(sshtest::RunCoroutine([&](VEventLoop* loop) {
    VSshClient ssh(loop);
    ssh.SetUserName(user.name.c_str());
    ssh.SetPassword(kPassword);
    ssh.SetKnownHostsText(known.c_str());
    if (!ssh.Connect("127.0.0.1", uint16_t(server.port), kTimeoutMs) || !ssh.StartSubsystem("sftp", kTimeoutMs))
      return;
    VSftpClient sftp(&ssh);
    if (!sftp.Init(kTimeoutMs)) return;
    haveDesktop = sftp.Stat((user.home + "/Desktop").c_str(), &attrs, kTimeoutMs);
    haveNothing = sftp.Stat((user.home + "/Nothing").c_str(), nullptr, kTimeoutMs);
    missingError = sftp.lastError;
    const std::string link = user.home + "/link.txt";
    linkSeen = sftp.LStat(link.c_str(), &linkAttrs, kTimeoutMs);
    followedSeen = sftp.Stat(link.c_str(), &followed, kTimeoutMs);
    VSftpAttrs mode;
    mode.flags = 0x4;
    mode.permissions = 0600;
    VBytes h;
    onLink = sftp.Open(link.c_str(), kSftpOpenCreateExclusive, mode, &h, kTimeoutMs);
    onDangling = sftp.Open((user.home + "/dangling.txt").c_str(), kSftpOpenCreateExclusive, mode, &h, kTimeoutMs);
    fresh = sftp.Open((user.home + "/fresh.bin").c_str(), kSftpOpenCreateExclusive, mode, &h, kTimeoutMs) &&
            sftp.Close(h, kTimeoutMs);
    freshAgain = sftp.Open((user.home + "/fresh.bin").c_str(), kSftpOpenCreateExclusive, mode, &h, kTimeoutMs);
    // CLOSE with an LSTAT behind it: the file described once closed, a
    // missing name reported, and a refused CLOSE's LSTAT reply dropped so
    // the next request still gets its own answer.
    const std::string pair = user.home + "/pair.bin";
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    pairClosed = sftp.Open(pair.c_str(), kSftpOpenCreateExclusive, mode, &h, kTimeoutMs) &&
                 sftp.Write(h, 0, bytes, 5, kTimeoutMs) &&
                 sftp.CloseThenLStat(h, pair.c_str(), &pairAttrs, &pairDescribed, kTimeoutMs);
    missingClosed = sftp.Open(pair.c_str(), 0x2, mode, &h, kTimeoutMs) &&
                    sftp.CloseThenLStat(h, (user.home + "/Nothing").c_str(), &pairAttrs, &missingDescribed,
                                        kTimeoutMs);
    missingStatError = sftp.lastError;
    staleClosed = sftp.CloseThenLStat(h, pair.c_str(), &pairAttrs, &staleDescribed, kTimeoutMs);
    afterStale = sftp.Stat(pair.c_str(), &afterAttrs, kTimeoutMs);
    ssh.Disconnect();
  }));
  EXPECT_TRUE(linkSeen);
  EXPECT_EQ(linkAttrs.permissions & 0170000u, 0120000u);  // the link itself
  EXPECT_TRUE(followedSeen);
  EXPECT_EQ(followed.permissions & 0170000u, 0100000u);  // what it points to
  EXPECT_EQ(followed.size, 7u);
  EXPECT_FALSE(onLink);
  EXPECT_FALSE(onDangling);
  EXPECT_FALSE(unixhost::FileExists(user.home + "/nowhere.txt"));
  EXPECT_EQ(unixhost::ReadFile(user.home + "/target.txt"), "1234567");
  EXPECT_TRUE(fresh);
  EXPECT_FALSE(freshAgain);
  EXPECT_EQ(sshtest::Trim(unixhost::Capture({"stat", "-c", "%a", user.home + "/fresh.bin"})), "600");
  EXPECT_TRUE(pairClosed);
  EXPECT_TRUE(pairDescribed);
  EXPECT_EQ(pairAttrs.size, 5u);
  EXPECT_EQ(pairAttrs.permissions & 0170000u, 0100000u);
  EXPECT_TRUE(missingClosed);
  EXPECT_FALSE(missingDescribed);
  EXPECT_EQ(missingStatError, 2u);
  EXPECT_FALSE(staleClosed);  // that handle was closed already
  EXPECT_FALSE(staleDescribed);
  EXPECT_TRUE(afterStale);
  EXPECT_EQ(afterAttrs.size, 5u);
  EXPECT_TRUE(haveDesktop);
  EXPECT_EQ(attrs.permissions & 0170000u, 0040000u);  // a directory
  EXPECT_FALSE(haveNothing);
  EXPECT_EQ(missingError, 2u);
}

TEST_F(SftpSshd, ReExchangesDuringLargeUploads) {
  // sshd starts a re-exchange after every megabyte.
  ASSERT_TRUE(StartServer("Subsystem sftp internal-sftp\nRekeyLimit 1M\n", "rekey"));
  const std::string local = s_keys->Path("rekey.bin");
  const std::vector<uint8_t> big = Pattern(16u << 20, 16);
  ASSERT_TRUE(unixhost::WriteFile(local, std::string(big.begin(), big.end())));
  UploadResult server16 = Upload(server.port, known, user.name, kPassword, "rekey_server.bin", big);
  ASSERT_TRUE(server16.connected);
  EXPECT_TRUE(server16.written && server16.closed) << server16.sftpError << " " << server16.sshError;
  EXPECT_GE(server16.rekeysByServer, 4u);
  EXPECT_EQ(sshtest::Sha256File(user.home + "/rekey_server.bin"), sshtest::Sha256File(local));
  server.child.Stop();
  // The client starts them itself once its threshold (lowered to 1 MiB) is
  // reached, writing 32 KiB per call like the upload does.
  ASSERT_TRUE(StartServer("Subsystem sftp internal-sftp\n", "rekeyc"));
  const std::vector<uint8_t> mid(big.begin(), big.begin() + (4u << 20));
  const std::string local4 = s_keys->Path("rekey4.bin");
  ASSERT_TRUE(unixhost::WriteFile(local4, std::string(mid.begin(), mid.end())));
  UploadResult client4 = Upload(server.port, known, user.name, kPassword, "rekey_client.bin", mid, 1u << 20, 32768);
  ASSERT_TRUE(client4.connected);
  EXPECT_TRUE(client4.written && client4.closed) << client4.sftpError << " " << client4.sshError;
  EXPECT_GE(client4.rekeysByClient, 3u);
  EXPECT_EQ(sshtest::Sha256File(user.home + "/rekey_client.bin"), sshtest::Sha256File(local4));
}

// The scripted SFTP server inside the real SSH channel: one sshd, the
// scenario chosen through a file before each connection.
TEST_F(SftpSshd, HostileServerReplies) {
  SSH_REQUIRE_PROGRAM("/usr/bin/python3");
  const std::string dir = unixhost::TempDir("velmo-sftpscript");
  ASSERT_FALSE(dir.empty());
  unixhost::Shell("chmod 777 " + unixhost::Quote(dir));
  std::string root = VELMO_SOURCE_DIR;
  if (root.size() > 2 && root[1] == ':') root = root.substr(2);
  // sshd runs the subsystem as the test user, who may not reach into the
  // checkout (a clone in a private folder): the script runs from a copy.
  const std::string script = dir + "/sftp_scripted_server.py";
  unixhost::Shell("cp " + unixhost::Quote(root + "/tests/Remote/peers/sftp_scripted_server.py") + " " +
                  unixhost::Quote(script) + " && chmod 644 " + unixhost::Quote(script));
  ASSERT_TRUE(StartServer("Subsystem sftp /usr/bin/python3 " + script + " " + dir + "\n", "script"));
  struct Outcome {
    bool init = false, realpath = false, stat = false, write = false, close = false;
    uint32_t error = 99, version = 0;
    std::string message, home;
    VSftpAttrs attrs;
  };
  auto run = [&](const std::string& scenario, const std::function<void(VSftpClient&, Outcome&)>& body) {
    Outcome o;
    EXPECT_TRUE(unixhost::WriteFile(dir + "/scenario", scenario));
    unixhost::Shell("chmod 666 " + unixhost::Quote(dir + "/scenario"));
    EXPECT_TRUE(sshtest::RunCoroutine([&](VEventLoop* loop) {
      VSshClient ssh(loop);
      ssh.SetUserName(user.name.c_str());
      ssh.SetPassword(kPassword);
      ssh.SetKnownHostsText(known.c_str());
      if (!ssh.Connect("127.0.0.1", uint16_t(server.port), kTimeoutMs) || !ssh.StartSubsystem("sftp", kTimeoutMs))
        return;
      VSftpClient sftp(&ssh);
      o.init = sftp.Init(kTimeoutMs);
      o.version = sftp.GetServerVersion();
      o.error = sftp.lastError;
      body(sftp, o);
      ssh.Disconnect();
    }));
    return o;
  };
  auto realpath = [](VSftpClient& s, Outcome& o) {
    VString home;
    o.realpath = s.RealPath(".", &home, kTimeoutMs);
    o.home = home.Data();
    o.error = s.lastError;
  };
  auto stat = [](VSftpClient& s, Outcome& o) {
    o.stat = s.Stat("/x", &o.attrs, 3000);
    o.error = s.lastError;
    o.message = s.GetErrorMessage().Data();
  };
  const std::vector<uint8_t> data = Pattern(100000, 5);
  auto write4 = [&](VSftpClient& s, Outcome& o) {
    VBytes handle;
    if (!s.OpenForWrite("/x/f", &handle, kTimeoutMs)) return;
    o.write = s.Write(handle, 0, data.data(), int64_t(data.size()), kTimeoutMs);
    o.error = s.lastError;
    o.message = s.GetErrorMessage().Data();
  };

  Outcome v2 = run("version2", [](VSftpClient&, Outcome&) {});
  EXPECT_FALSE(v2.init);
  EXPECT_EQ(v2.version, 2u);
  EXPECT_EQ(v2.error, 0u);
  Outcome v6 = run("version6", realpath);
  EXPECT_TRUE(v6.init);
  EXPECT_EQ(v6.version, 6u);
  EXPECT_TRUE(v6.realpath);
  EXPECT_EQ(v6.home, "/home/scripted");
  Outcome wrongId = run("wrongid", realpath);
  EXPECT_FALSE(wrongId.realpath);
  EXPECT_EQ(wrongId.error, 5u);
  Outcome name2 = run("name2", realpath);
  EXPECT_FALSE(name2.realpath);
  Outcome noMsg = run("status_nomsg", stat);
  EXPECT_FALSE(noMsg.stat);
  EXPECT_EQ(noMsg.error, 2u);
  EXPECT_EQ(noMsg.message, "");
  Outcome ext = run("attrs_ext", stat);
  EXPECT_TRUE(ext.stat);
  EXPECT_EQ(ext.attrs.size, 12345u);
  EXPECT_EQ(ext.attrs.permissions, 0100644u);
  Outcome big = run("big", stat);
  EXPECT_FALSE(big.stat);
  EXPECT_EQ(big.error, 0u);  // a read failure leaves lastError as it was
  Outcome silent = run("silence", stat);
  EXPECT_FALSE(silent.stat);
  // 100000 bytes: four requests (32768 x 3 + 1696) all sent before the
  // first STATUS (the server answers none until it has all four).
  Outcome order = run("order", write4);
  EXPECT_TRUE(order.write);
  const std::string orderLog = unixhost::ReadFile(dir + "/log-order");
  EXPECT_NE(orderLog.find("ORDER ok"), std::string::npos) << orderLog;
  EXPECT_NE(orderLog.find("OPEN /x/f 1a 00000004000001a4"), std::string::npos) << orderLog;
  for (const char* w : {" 0 32768\n", " 32768 32768\n", " 65536 32768\n", " 98304 1696\n"})
    EXPECT_NE(orderLog.find(w), std::string::npos) << w;
  Outcome denied = run("denied2of4", write4);
  EXPECT_FALSE(denied.write);
  EXPECT_EQ(denied.error, 3u);
  EXPECT_EQ(denied.message, "denied by script");
  Outcome wrongWrite = run("wrongid_write", write4);
  EXPECT_FALSE(wrongWrite.write);
  EXPECT_EQ(wrongWrite.error, 7u);
  // Each failure names its own reason, never the message of an earlier
  // reply: a STAT answered "No such file", then an OPEN or WRITE that fails.
  auto statThen = [&](bool write) {
    return [&, write](VSftpClient& s, Outcome& o) {
      (void)s.Stat("/x/Desktop", nullptr, 3000);  // the test checks what was sent
      VBytes handle;
      const bool opened = s.OpenForWrite("/x/f", &handle, 3000);
      o.error = s.lastError;
      o.message = s.GetErrorMessage().Data();
      if (!opened || !write) return;
      o.write = s.Write(handle, 0, data.data(), int64_t(data.size()), 3000);
      o.error = s.lastError;
      o.message = s.GetErrorMessage().Data();
    };
  };
  struct {
    const char* scenario;
    bool write;
    uint32_t error;
    const char* message;
  } reasons[] = {
      {"open_silent", false, 2, "timed out"},  // a failed read leaves lastError as it was
      {"open_wrongid", false, 5, "reply to another request"},
      {"open_badhandle", false, 2, "malformed reply"},
      {"write_silent", true, 7, "timed out"},
      {"write_exit", true, 7, "connection lost"},
  };
  for (const auto& r : reasons) {
    SCOPED_TRACE(r.scenario);
    Outcome o = run(r.scenario, statThen(r.write));
    EXPECT_FALSE(o.write);
    EXPECT_EQ(o.error, r.error);
    EXPECT_EQ(o.message, r.message);
  }
  // Renames: posix-rename only where VERSION announces it; RENAME and
  // FSETSTAT carry what they were given.
  for (const char* scenario : {"posix", "plain"}) {
    SCOPED_TRACE(scenario);
    bool offered = false, posixDone = false, renamed = false, set = false;
    uint32_t posixError = 99;
    (void)run(scenario, [&](VSftpClient& s, Outcome&) {
      offered = s.OffersPosixRename();
      posixDone = s.PosixRename("/x/.f.part", "/x/f", kTimeoutMs);
      posixError = s.lastError;
      renamed = s.Rename("/x/.g.part", "/x/g", kTimeoutMs);
      VBytes handle;
      VSftpAttrs mode;
      mode.flags = 0x4;
      mode.permissions = 0750;
      set = s.OpenForWrite("/x/.g.part", &handle, kTimeoutMs, 0750) && s.FSetStat(handle, mode, kTimeoutMs);
    });
    const std::string log = unixhost::ReadFile(dir + "/log-" + scenario);
    const bool posix = std::string(scenario) == "posix";
    EXPECT_EQ(offered, posix);
    EXPECT_EQ(posixDone, posix);
    EXPECT_EQ(posixError, posix ? 0u : 8u);
    EXPECT_EQ(log.find("EXTENDED posix-rename@openssh.com /x/.f.part /x/f") != std::string::npos, posix) << log;
    EXPECT_TRUE(renamed);
    EXPECT_NE(log.find("RENAME /x/.g.part /x/g"), std::string::npos) << log;
    EXPECT_TRUE(set);
    EXPECT_NE(log.find("OPEN /x/.g.part 1a 00000004000001e8"), std::string::npos) << log;
    // The id, the handle "H1", ATTRS with the permissions only.
    EXPECT_NE(log.find("000000024831" "00000004000001e8\n"), std::string::npos) << log;
  }
  // Replies owed to requests given up on (a Write that timed out with four
  // in flight) are dropped when they come, and the next request is
  // answered: the server answers each WRITE 0.5 s late.
  {
    bool removed = false;
    uint32_t writeError = 0, removeError = 99;
    (void)run("write_late", [&](VSftpClient& s, Outcome&) {
      VBytes handle;
      if (!s.OpenForWrite("/x/f", &handle, kTimeoutMs)) return;
      EXPECT_FALSE(s.Write(handle, 0, data.data(), int64_t(data.size()), 200));
      writeError = s.lastError;
      s.AbandonPending();
      removed = s.Remove("/x/f", kTimeoutMs);
      removeError = s.lastError;
    });
    EXPECT_EQ(writeError, 7u);
    EXPECT_TRUE(removed);
    EXPECT_EQ(removeError, 0u);
    const std::string log = unixhost::ReadFile(dir + "/log-write_late");
    EXPECT_NE(log.find(" 98304 1696\nREMOVE /x/f\n"), std::string::npos) << log;
  }
  server.child.Stop();
  unixhost::RemoveTree(dir);
}
