// The update check: its helper functions by table, the reply rules through
// ApplyUpdateReply, the override lookup in a temporary data folder, and whole
// checks against nginx (each reply a file; the access log shows the request
// line and the User-Agent).
// velmo-test-timeout: 300
#include <gtest/gtest.h>

#include <string>

#include "HttpsTestSupport.h"
#include "VFile.h"
#include "VJson.h"
#include "VUpdateCheck.h"

using namespace velmo;

namespace {

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

const char* const kDomains[] = {"corvane.example", "tavrix.example"};

UpdateCheckRequest ViewerRequest() {
  UpdateCheckRequest q;
  q.appId = "taremote";
  q.productName = "TAVRIX";
  q.version = "1.0.14";
  q.build = 10014;
  q.overrideDirName = "TAVRIX";
  q.strictDownloadHosts = true;
  q.updateOrigin = "https://corvane.example";
  q.siteOrigin = "https://corvane.example";
  q.appDomain = "tavrix.example";
  q.downloadDomains = kDomains;
  q.downloadDomainCount = 2;
  return q;
}

TEST(UpdateCheck, Identifiers) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"taremote", true}, {"a-b_C9", true}, {"bad id!", false}, {"", false},
               {"x.y", false},     {"é", false}};
  for (const Case& c : cases) EXPECT_EQ(IsUpdateIdentifier(c.text), c.ok) << c.text;
  EXPECT_TRUE(IsUpdateIdentifier(std::string(64, 'a').c_str()));
  EXPECT_FALSE(IsUpdateIdentifier(std::string(65, 'a').c_str()));
  EXPECT_FALSE(IsUpdateIdentifier(nullptr));
}

TEST(UpdateCheck, VersionToBuildTable) {
  struct Case {
    const char* text;
    int64_t build;
  } cases[] = {{"1.0.14", 10014}, {"2.3", 20300}, {"1.234.5", 33405}, {"v2.1.3", 20103}, {"V1", 10000},
               {"beta", 0},        {"", 0},         {"7.", 70000},      {"1.2.3.4", 10203}};
  for (const Case& c : cases) EXPECT_EQ(VersionToBuild(c.text), c.build) << c.text;
  EXPECT_EQ(VersionToBuild(nullptr), 0);
}

TEST(UpdateCheck, PercentEncodeTable) {
  EXPECT_STREQ(PercentEncode("1.0 beta+1").Data(), "1.0%20beta%2B1");
  EXPECT_STREQ(PercentEncode("A-Z_a.z~0").Data(), "A-Z_a.z~0");
  EXPECT_STREQ(PercentEncode("\xE4/?&").Data(), "%E4%2F%3F%26");
  EXPECT_STREQ(PercentEncode("").Data(), "");
}

TEST(UpdateCheck, UrlChecks) {
  struct Case {
    const char* url;
    bool https, loopback, download;
  } cases[] = {
      {"https://tavrix.example/dl/x.exe", true, true, true},
      {"https://DL.Corvane.Example/x", true, true, true},
      {"https://evilcorvane.example/x", true, true, false},
      {"https://tavrix.example:443/x", true, true, false},
      {"https://user@tavrix.example/x", false, false, false},
      {"https://tavrix.example\\@x/", false, false, false},
      {"https://other.example/x", true, true, false},
      {"https://", false, false, false},
      {"https:///x", false, false, false},
      {"https://a b/", false, false, false},
      {"https://tavrix.example/a b", false, false, false},
      {"http://127.0.0.1:8080/x/y", false, true, false},
      {"http://127.0.0.1", false, true, false},
      {"http://127.0.0.1:0", false, false, false},
      {"http://127.0.0.1:65536/", false, false, false},
      {"http://127.0.0.1:/", false, false, false},
      {"http://127.0.0.2/", false, false, false},
      {"http://127.0.0.1.evil/", false, false, false},
      {"HTTPS://tavrix.example/", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidHttpsUrl(c.url), c.https) << c.url;
    EXPECT_EQ(IsHttpsOrLoopbackUrl(c.url), c.loopback) << c.url;
    EXPECT_EQ(IsAllowedDownloadUrl(c.url, kDomains, 2), c.download) << c.url;
  }
}

TEST(UpdateCheck, RequestNormalisation) {
  UpdateCheckResult r;
  UpdateCheckRequest q = ViewerRequest();
  q.appId = "bad id!";
  q.version = "V2.1.3";
  q.build = 0;
  q.updateOrigin = "http://127.0.0.1:1";  // never asked: plain HTTP is refused first
  CheckForUpdate(r, q);
  EXPECT_EQ(Str(r.appId), "corvane");
  EXPECT_EQ(Str(r.currentVersion), "2.1.3");
  EXPECT_EQ(r.currentBuild, 20103);
  EXPECT_EQ(Str(r.siteUrl), "https://corvane.example/corvane");
  EXPECT_EQ(Str(r.appSiteUrl), "https://corvane.tavrix.example");
  EXPECT_EQ(Str(r.pageUrl), Str(r.siteUrl));
  EXPECT_EQ(Str(r.downloadUrl), Str(r.pageUrl));
  EXPECT_EQ(Str(r.checkUrl), "http://127.0.0.1:1/api/v1/update/check?app=corvane&version=2.1.3&build=20103");
  EXPECT_EQ(r.httpStatus, -1);
  EXPECT_FALSE(r.replyOk);

  q.version = "v";
  CheckForUpdate(r, q);
  EXPECT_EQ(Str(r.currentVersion), "1.0.0");
  EXPECT_EQ(r.currentBuild, 10000);
  q.version = "beta";
  CheckForUpdate(r, q);
  EXPECT_EQ(r.currentBuild, 10000);
  q.version = nullptr;
  CheckForUpdate(r, q);
  EXPECT_EQ(Str(r.currentVersion), "1.0.0");
}

TEST(UpdateCheck, AppSiteAsBase) {
  UpdateCheckResult r;
  UpdateCheckRequest q = ViewerRequest();
  q.useAppSite = true;
  q.appSiteUrl = "http://127.0.0.1:8080/x/y";
  CheckForUpdate(r, q);
  EXPECT_EQ(Str(r.appSiteUrl), "http://127.0.0.1:8080/x/y");
  EXPECT_EQ(Str(r.pageUrl), "http://127.0.0.1:8080/x/y");
  EXPECT_EQ(Str(r.checkUrl).rfind("http://127.0.0.1:8080/api/v1/update/check?app=", 0), 0u) << Str(r.checkUrl);
  EXPECT_EQ(r.httpStatus, -1);  // "https required" in the transport
  q.appSiteUrl = "http://127.0.0.1:0";
  CheckForUpdate(r, q);
  EXPECT_EQ(Str(r.appSiteUrl), "https://taremote.tavrix.example");
}

struct ReplyCase {
  const char* reply;
  bool strict;
  bool replyOk, update;
  const char* latestVersion;
  int64_t latestBuild;
  const char* downloadUrl;  // null: the page URL
  const char* notes;
};

TEST(UpdateCheck, ReplyRules) {
  const ReplyCase cases[] = {
      {"{\"latest_version\":\"v1.2.0\",\"latest_build\":10200}", true, true, true, "1.2.0", 10200, nullptr, ""},
      {"{\"version\":\"1.0.14\",\"build\":\"10015\"}", true, true, false, "1.0.14", 10014, nullptr, ""},
      {"{\"version\":\"1.3\",\"build\":1.5,\"latest_build\":10400}", true, true, true, "1.3", 10400, nullptr, ""},
      {"{\"version\":\"1.3\",\"build\":-3}", true, true, true, "1.3", 10300, nullptr, ""},
      {"{\"version\":\"1.0.2\",\"build\":10002,\"notes\":\"old\"}", true, true, false, "1.0.2", 10002, nullptr, "old"},
      {"\xEF\xBB\xBF{\"version\":\"2.0\",\"changelog\":\"c\"}", true, true, true, "2.0", 20000, nullptr, "c"},
      {"[1,2]", true, false, false, "1.0.14", 10014, nullptr, ""},
      {"not json", true, false, false, "1.0.14", 10014, nullptr, ""},
      {"{\"version\":\"2.0\",\"download_url\":\"https://dl.tavrix.example/t.exe\"}", true, true, true, "2.0", 20000,
       "https://dl.tavrix.example/t.exe", ""},
      {"{\"version\":\"2.0\",\"url\":\"https://evil.example/t.exe\"}", true, true, true, "2.0", 20000, nullptr, ""},
      {"{\"version\":\"2.0\",\"url\":\"https://evil.example/t.exe\"}", false, true, true, "2.0", 20000,
       "https://evil.example/t.exe", ""},
      {"{\"version\":\"2.0\",\"download_url\":\"https://tavrix.example:8443/t\"}", true, true, true, "2.0", 20000,
       nullptr, ""},
      {"{\"version\":\"2.0\",\"download_url\":\"https://u@tavrix.example/t\"}", true, true, true, "2.0", 20000,
       nullptr, ""},
      {"{\"build\":18014398509481984}", true, true, false, "1.0.14", 10014, nullptr, ""},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.reply);
    UpdateCheckRequest q = ViewerRequest();
    q.strictDownloadHosts = c.strict;
    UpdateCheckResult r;
    r.httpStatus = 200;
    r.currentVersion = "1.0.14";
    r.currentBuild = 10014;
    r.latestVersion = "1.0.14";
    r.latestBuild = 10014;
    r.pageUrl = "https://corvane.example/taremote";
    r.downloadUrl = r.pageUrl;
    ApplyUpdateReply(r, q, VString(c.reply));
    EXPECT_EQ(r.replyOk, c.replyOk);
    EXPECT_EQ(r.updateAvailable, c.update);
    EXPECT_EQ(Str(r.latestVersion), c.latestVersion);
    EXPECT_EQ(r.latestBuild, c.latestBuild);
    EXPECT_EQ(Str(r.downloadUrl), c.downloadUrl ? c.downloadUrl : "https://corvane.example/taremote");
    EXPECT_EQ(Str(r.notes), c.notes);
  }
}

TEST(UpdateCheck, OverrideFileRules) {
  std::string dir = unixhost::TempDir("velmo-override");
  ASSERT_FALSE(dir.empty());
  std::string hostDir = unixhost::HostPath(dir);
  ASSERT_TRUE(SetDataDirOverride(hostDir.c_str()));
  EXPECT_TRUE(UpdateOverridePath("..").IsEmpty());
  EXPECT_TRUE(UpdateOverridePath("a/b").IsEmpty());
  EXPECT_TRUE(UpdateOverridePath("a:b").IsEmpty());
  EXPECT_TRUE(UpdateOverridePath("").IsEmpty());
  VString folder = UpdateOverridePath("TAVRIX");
  ASSERT_FALSE(folder.IsEmpty());
  ASSERT_TRUE(EnsureDirectory(folder));
  std::string json = "{\"version\":\"9.0\"}";
  std::string exact = json + std::string(65536 - json.size(), ' ');
  ASSERT_TRUE(WriteFileAtomic(PathJoin(folder, VString("update_override.json")), exact.data(), uint32_t(exact.size()), 0));
  UpdateCheckRequest q = ViewerRequest();
  q.updateOrigin = "https://localhost:1";  // would fail if asked
  q.allowOverrideFile = true;
  UpdateCheckResult r;
  CheckForUpdate(r, q);
  EXPECT_EQ(r.httpStatus, 200);
  EXPECT_TRUE(r.replyOk);
  EXPECT_EQ(Str(r.latestVersion), "9.0");
  // One byte more: ignored, the server is asked (and fails here).
  std::string over = exact + " ";
  ASSERT_TRUE(WriteFileAtomic(PathJoin(folder, VString("update_override.json")), over.data(), uint32_t(over.size()), 0));
  CheckForUpdate(r, q);
  EXPECT_EQ(r.httpStatus, -1);
  EXPECT_FALSE(r.replyOk);
  // Without allowOverrideFile the file is never read.
  ASSERT_TRUE(WriteFileAtomic(PathJoin(folder, VString("update_override.json")), json.data(), uint32_t(json.size()), 0));
  q.allowOverrideFile = false;
  CheckForUpdate(r, q);
  EXPECT_EQ(r.httpStatus, -1);
  EXPECT_TRUE(SetDataDirOverride(nullptr));
  unixhost::RemoveTree(dir);
}

TEST(UpdateCheck, AgainstNginx) {
  HTTPS_REQUIRE("/usr/sbin/nginx");
  rdptest::TrustRdpRoot trust;
  nginxpeer::Nginx nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  std::string origin = "https://localhost:" + std::to_string(nginx.port);
  struct Case {
    const char* app;
    const char* reply;  // null: no file (404)
    int status;
    bool replyOk, update;
    const char* latest;
  } cases[] = {
      {"newer", "{\"latest_version\":\"v1.2.0\",\"latest_build\":10200}", 200, true, true, "1.2.0"},
      {"same", "{\"version\":\"1.0.14\",\"build\":10014}", 200, true, false, "1.0.14"},
      {"array", "[\"x\"]", 200, false, false, "1.0.14"},
      {"missing", nullptr, 404, false, false, "1.0.14"},
      {"big", nullptr, 200, false, false, "1.0.14"},
  };
  ASSERT_TRUE(nginx.Put("replies/big.json", "{\"pad\":\"" + std::string(70000, 'x') + "\"}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    if (c.reply) ASSERT_TRUE(nginx.Put(std::string("replies/") + c.app + ".json", c.reply));
    UpdateCheckRequest q = ViewerRequest();
    q.appId = c.app;
    q.updateOrigin = origin.c_str();
    UpdateCheckResult r;
    CheckForUpdate(r, q);
    EXPECT_EQ(r.httpStatus, c.status);
    EXPECT_EQ(r.replyOk, c.replyOk);
    EXPECT_EQ(r.updateAvailable, c.update);
    EXPECT_EQ(Str(r.latestVersion), c.latest);
  }
  std::string log = nginx.WaitAccessLines(5);
  EXPECT_NE(log.find("\"GET /api/v1/update/check?app=newer&version=1.0.14&build=10014 HTTP/1.1\" \"TAVRIX/1.0.14\""),
            std::string::npos)
      << log;
}

}  // namespace
