// The viewer's update check end to end: OnCheckUpdate starts the thread, the
// sync shows the outcome and opens the download page through the OpenUrl
// seam. The update origin comes from tavrix_endpoints.json and points at
// nginx on localhost (the RDP test root trusted for the run). Shutdown
// (StopUpdateCheck) cancels a request that waits on a silent peer.
// velmo-test-timeout: 400
// velmo-test-labels: tsan
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCommandsFixture.h"
#include "HttpsTestSupport.h"
#include "VUpdateCheck.h"

using namespace apptest;

namespace {

::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

std::vector<std::string>& OpenedUrls() {
  static std::vector<std::string> urls;
  return urls;
}
bool RecordUrl(const char* url) {
  OpenedUrls().push_back(url);
  return true;
}

class AppUpdate : public AppTest {
 public:
  void SetUp() override {
    AppTest::SetUp();
    // The transport's loop and deadlines run on the real clock.
    velmo::OsTestSetMonotonicMs(0);
    OpenedUrls().clear();
    SetUrlOpenerForTest(RecordUrl);
  }
  void TearDown() override {
    StopUpdateCheck();
    SetUrlOpenerForTest(nullptr);
    std::error_code ec;
    fs::remove(ConfigDir() / "tavrix_endpoints.json", ec);
    ReloadAppEndpoints(VString(ConfigDir().string().c_str()));
    AppTest::TearDown();
  }
  void UseOrigin(const std::string& origin) {
    std::ofstream f(ConfigDir() / "tavrix_endpoints.json", std::ios::binary);
    f << "{\"updateOrigin\": \"" << origin << "\"}";
    f.close();
    ReloadAppEndpoints(VString(ConfigDir().string().c_str()));
  }
  // Runs one check to its end and the sync that shows it.
  void CheckAndSync() {
    OnCheckUpdate();
    EXPECT_EQ(StatusLine(), "正在检查更新...");
    ASSERT_TRUE(WaitReal([] { return !IsUpdateCheckBusy(); }, 60000));
    Sync();
  }
};

TEST_F(AppUpdate, ThreeOutcomesAgainstNginx) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  UseOrigin("https://localhost:" + std::to_string(nginx.port));

  // A newer version with a download page on a maker download domain.
  ASSERT_TRUE(nginx.Put("replies/taremote.json",
                        "{\"version\":\"1.2.0\",\"build\":10200,\"download_url\":\"https://dl.tavrix.example/t.exe\"}"));
  CheckAndSync();
  EXPECT_EQ(StatusLine(), "发现新版本 v1.2.0 (v1.0.14)");
  ASSERT_EQ(OpenedUrls().size(), 1u);
  EXPECT_EQ(OpenedUrls()[0], "https://dl.tavrix.example/t.exe");

  // A download URL elsewhere: only the product page is opened.
  ASSERT_TRUE(nginx.Put("replies/taremote.json",
                        "{\"version\":\"1.2.0\",\"download_url\":\"https://evil.example/t.exe\"}"));
  CheckAndSync();
  EXPECT_EQ(StatusLine(), "发现新版本 v1.2.0 (v1.0.14)");
  ASSERT_EQ(OpenedUrls().size(), 2u);
  EXPECT_EQ(OpenedUrls()[1], "https://corvane.example/taremote");

  // Up to date.
  ASSERT_TRUE(nginx.Put("replies/taremote.json", "{\"version\":\"1.0.14\",\"build\":10014}"));
  CheckAndSync();
  EXPECT_EQ(StatusLine(), "✓ 当前已是最新版本 (v1.0.14)");
  EXPECT_EQ(OpenedUrls().size(), 2u);

  // No answer the check can use.
  ASSERT_TRUE(nginx.Put("replies/taremote.json", "not json"));
  CheckAndSync();
  EXPECT_EQ(StatusLine(), "检查更新失败，请检查网络或访问官网");
  EXPECT_EQ(OpenedUrls().size(), 2u);

  std::string log = nginx.WaitAccessLines(4);
  EXPECT_NE(log.find("\"GET /api/v1/update/check?app=taremote&version=1.0.14&build=10014 HTTP/1.1\" "
                     "\"TAVRIX/1.0.14\""),
            std::string::npos)
      << log;
}

TEST_F(AppUpdate, UntrustedServerFails) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  // A "localhost" certificate under a root the system does not trust.
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  nginxpeer::Options o;
  o.cert = "rdp-unknown-ca";
  ASSERT_TRUE(nginx.Start(o)) << nginx.ErrorLog();
  ASSERT_TRUE(nginx.Put("replies/taremote.json", "{\"version\":\"9.0\"}"));
  UseOrigin("https://localhost:" + std::to_string(nginx.port));
  CheckAndSync();
  EXPECT_EQ(StatusLine(), "检查更新失败，请检查网络或访问官网");
  EXPECT_TRUE(OpenedUrls().empty());
}

TEST_F(AppUpdate, EnglishUiAsksTheProductSite) {
  velmo::SetLanguage(velmo::Language_English);
  SilentListener silent;  // not asked: the app site's host is the one connected
  OnCheckUpdate();
  EXPECT_EQ(StatusLine(), "Checking for updates...");
  // Stopped at once; the result still names the URL that was asked.
  StopUpdateCheck();
  velmo::UpdateCheckResult r;
  ASSERT_TRUE(TakeUpdateResult(r));
  EXPECT_EQ(Str(r.checkUrl), "https://taremote.tavrix.example/api/v1/update/check?app=taremote&version=1.0.14&build=10014");
  EXPECT_EQ(Str(r.pageUrl), "https://taremote.tavrix.example");
  EXPECT_FALSE(IsUpdateCheckBusy());
}

// A server that answers every read in time but never finishes: its head
// (or body) comes one byte every quarter second and would take many
// minutes. The check ends by its own 4500 ms time-out with the failure text;
// the bound below only limits how long a failure takes.
TEST_F(AppUpdate, TricklingServerEndsWithinTheTimeout) {
  HTTPS_REQUIRE("/usr/bin/python3");
  rdptest::TrustRdpRoot trust;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 30\r\n";
  struct Trickle {
    const char* what;
    std::string script;
  };
  const Trickle trickles[] = {
      {"the head, one byte at a time",
       "[[\"head\"], [\"trickle\", " + peertest::JsonText(head + "X-Pad: " + std::string(4000, 'p') + "\r\n\r\n") +
          ", 0.25]]"},
      {"the head at once, then the JSON body one byte at a time",
       "[[\"head\"], [\"send\", " + peertest::JsonText(head + "\r\n") + "], [\"trickle\", " +
          peertest::JsonText("{\"version\":\"9.9.9\",\"build\":99999}") + ", 0.25]]"},
      {"interim heads without end",
       "[[\"head\"], [\"repeat\", " + peertest::JsonText("HTTP/1.1 100 Continue\r\n\r\n") + ", 0.25, 100000]]"},
  };
  for (const Trickle& t : trickles) {
    httpstest::TlsScriptPeer peer;
    ASSERT_TRUE(peer.Start({t.script})) << t.what;
    UseOrigin("https://localhost:" + std::to_string(peer.port));
    OnCheckUpdate();
    EXPECT_EQ(StatusLine(), "正在检查更新...");
    bool ended = WaitReal([] { return !IsUpdateCheckBusy(); }, 90000);
    if (!ended) StopUpdateCheck();
    EXPECT_TRUE(ended) << "still checking long after the 4500 ms time-out: " << t.what;
    Sync();
    EXPECT_EQ(StatusLine(), "检查更新失败，请检查网络或访问官网") << t.what;
    EXPECT_TRUE(OpenedUrls().empty());
  }
}

TEST_F(AppUpdate, StopEndsARequestThatWaitsOnASilentPeer) {
  SilentListener silent;
  ASSERT_NE(silent.port, 0);
  UseOrigin("https://localhost:" + std::to_string(silent.port));
  OnCheckUpdate();
  ASSERT_TRUE(WaitReal([&] { return silent.Count() >= 1; }, 20000));
  // A click while the check runs only repeats the message.
  OnCheckUpdate();
  EXPECT_EQ(StatusLine(), "正在检查更新...");
  uint64_t start = velmo::OsMonotonicMs();
  StopUpdateCheck();
  uint64_t took = velmo::OsMonotonicMs() - start;
  // The request's own time-out is 4500 ms; cancelled, it ends at once (the
  // bound leaves a loaded machine room and still tells the two apart).
  EXPECT_LT(took, 3000u);
  EXPECT_FALSE(IsUpdateCheckBusy());
  velmo::UpdateCheckResult r;
  ASSERT_TRUE(TakeUpdateResult(r));
  EXPECT_EQ(r.httpStatus, -1);
  EXPECT_FALSE(r.replyOk);
  // A new check can start after the stop.
  OnCheckUpdate();
  EXPECT_TRUE(IsUpdateCheckBusy() || TakeUpdateResult(r));
}

}  // namespace
