// The viewer's endpoints file, web-page opening, and files received through
// the remote clipboard (name checks, folders, never replacing a file).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AppTestGlobals.h"
#include "VFile.h"
#include "VGlobals.h"
#include "VNCAppCommandsInternal.h"
#include "VNCAppPlatform.h"
#include "VNCAppState.h"
#include "VNCEndpoints.h"

using namespace tavrix;
namespace fs = std::filesystem;

namespace {

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

fs::path MakeTempDir(const char* tag) {
  fs::path base = fs::temp_directory_path();
  for (int i = 0; i < 1000; ++i) {
    fs::path p = base / (std::string("tavrix-") + tag + "-" + std::to_string(rand()) + std::to_string(i));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
  }
  return base;
}

struct TempDir {
  fs::path path;
  explicit TempDir(const char* tag) : path(MakeTempDir(tag)) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  VString V() const { return VString(path.string().c_str()); }
};

void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- Endpoints -------------------------------------------------------------------

TEST(Endpoints, DefaultsAndLinks) {
  Endpoints e;
  e.SetDefaults();
  EXPECT_EQ(Str(e.siteOrigin), "https://corvane.example");
  EXPECT_EQ(Str(e.updateOrigin), "https://corvane.example");
  EXPECT_EQ(Str(e.appDomain), "tavrix.example");
  EXPECT_EQ(Str(e.SiteUrl()), "https://corvane.example/taremote");
  EXPECT_EQ(Str(e.AppSiteUrl()), "https://taremote.tavrix.example");
  ASSERT_EQ(e.downloadDomainCount, 2);
  EXPECT_EQ(Str(e.downloadDomains[0]), "corvane.example");
  EXPECT_EQ(Str(e.downloadDomains[1]), "tavrix.example");
  struct {
    const char* host;
    bool ok;
  } hosts[] = {
      {"corvane.example", true},   {"CORVANE.example", true},      {"dl.corvane.example", true},
      {"taremote.tavrix.example", true}, {"evilcorvane.example", false}, {"corvane.example.evil", false},
      {"example", false},          {"", false},                    {".corvane.example", false},
  };
  for (auto& c : hosts) EXPECT_EQ(e.IsDownloadHost(VString(c.host)), c.ok) << c.host;
}

TEST(Endpoints, HostNameRules) {
  std::string label63(63, 'a'), label64(64, 'a');
  std::string long253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(long253.size(), 253u);
  struct {
    std::string host;
    bool ok;
  } cases[] = {
      {"a", true},          {"tavrix.example", true}, {"x-1.EXAMPLE", true}, {label63 + ".com", true},
      {long253, true},      {long253 + "c", false},   {label64 + ".com", false}, {"", false},
      {"-a.com", false},    {"a-.com", false},        {"a..com", false},     {"a.com.", false},
      {".a.com", false},    {"a b.com", false},       {"a_b.com", false},    {"a/b", false},
      {"a:80", false},      {"\xC3\xA9.com", false},
  };
  for (auto& c : cases) EXPECT_EQ(IsValidHostName(c.host.data(), int(c.host.size())), c.ok) << c.host;
}

TEST(Endpoints, OriginRules) {
  struct {
    const char* text;
    bool ok;
    const char* normalised;
  } cases[] = {
      {"https://corvane.example", true, "https://corvane.example"},
      {"https://corvane.example/", true, "https://corvane.example"},
      {"HTTPS://Corvane.Example", true, "https://corvane.example"},
      {"https://a.example:8443", true, "https://a.example:8443"},
      {"https://a.example:65535", true, "https://a.example:65535"},
      {"https://a.example:65536", false, nullptr},
      {"https://a.example:0", false, nullptr},
      {"https://a.example:080", false, nullptr},
      {"https://a.example:", false, nullptr},
      {"https://a.example:8x", false, nullptr},
      {"http://corvane.example", false, nullptr},
      {"ftp://corvane.example", false, nullptr},
      {"https://", false, nullptr},
      {"https:///", false, nullptr},
      {"https://a.example/path", false, nullptr},
      {"https://a.example//", false, nullptr},
      {"https://a.example?q", false, nullptr},
      {"https://a.example#f", false, nullptr},
      {"https://user@a.example", false, nullptr},
      {"https://a.example\n", false, nullptr},
      {"corvane.example", false, nullptr},
  };
  for (auto& c : cases) {
    VString out;
    EXPECT_EQ(IsValidHttpsOrigin(c.text, int(strlen(c.text)), &out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(Str(out), c.normalised) << c.text;
    }
  }
}

TEST(Endpoints, FileValues) {
  struct Case {
    const char* json;
    bool parsed;
    const char* site;
    const char* update;
    const char* domain;
    std::vector<std::string> downloads;
  };
  const std::vector<std::string> kDefaultDownloads = {"corvane.example", "tavrix.example"};
  const Case cases[] = {
      {R"({"siteOrigin":"https://maker.test","updateOrigin":"https://up.maker.test:8443/","appDomain":"App.Test",
          "downloadDomains":["cdn.maker.test","files.app.test"]})",
       true, "https://maker.test", "https://up.maker.test:8443", "app.test", {"cdn.maker.test", "files.app.test"}},
      {R"({})", true, "https://corvane.example", "https://corvane.example", "tavrix.example", kDefaultDownloads},
      {R"({"siteOrigin":"http://maker.test","updateOrigin":"https://x.test/path","appDomain":"bad domain"})", true,
       "https://corvane.example", "https://corvane.example", "tavrix.example", kDefaultDownloads},
      {R"({"siteOrigin":5,"updateOrigin":null,"appDomain":["a.test"],"downloadDomains":"a.test"})", true,
       "https://corvane.example", "https://corvane.example", "tavrix.example", kDefaultDownloads},
      {R"({"downloadDomains":["good.test","bad host",7,"","also-good.test"]})", true, "https://corvane.example",
       "https://corvane.example", "tavrix.example", {"good.test", "also-good.test"}},
      {R"({"downloadDomains":[]})", true, "https://corvane.example", "https://corvane.example", "tavrix.example",
       kDefaultDownloads},
      {R"({"appDomain":"tavrix.example.","siteOrigin":"https://a.test:99999"})", true, "https://corvane.example",
       "https://corvane.example", "tavrix.example", kDefaultDownloads},
      {R"(["https://maker.test"])", false, "https://corvane.example", "https://corvane.example", "tavrix.example",
       kDefaultDownloads},
      {R"({"siteOrigin":"https://maker.test")", false, "https://corvane.example", "https://corvane.example",
       "tavrix.example", kDefaultDownloads},
      {"", false, "https://corvane.example", "https://corvane.example", "tavrix.example", kDefaultDownloads},
  };
  for (const Case& c : cases) {
    Endpoints e;
    e.SetDefaults();
    EXPECT_EQ(ParseEndpointsJson(c.json, e), c.parsed) << c.json;
    EXPECT_EQ(Str(e.siteOrigin), c.site) << c.json;
    EXPECT_EQ(Str(e.updateOrigin), c.update) << c.json;
    EXPECT_EQ(Str(e.appDomain), c.domain) << c.json;
    std::vector<std::string> downloads;
    for (int i = 0; i < e.downloadDomainCount; ++i) downloads.push_back(Str(e.downloadDomains[i]));
    EXPECT_EQ(downloads, c.downloads) << c.json;
  }
  // More names than the list holds: the first eight valid ones.
  std::string many = R"({"downloadDomains":[)";
  for (int i = 0; i < 12; ++i) many += (i ? "," : "") + std::string("\"h") + std::to_string(i) + ".test\"";
  many += "]}";
  Endpoints e;
  e.SetDefaults();
  ASSERT_TRUE(ParseEndpointsJson(many.c_str(), e));
  ASSERT_EQ(e.downloadDomainCount, Endpoints::kMaxDownloadDomains);
  EXPECT_EQ(Str(e.downloadDomains[7]), "h7.test");
}

TEST(Endpoints, FileInConfigFolderIsReadNeverWritten) {
  TempDir dir("endpoints");
  Endpoints e;
  EXPECT_FALSE(LoadEndpointsFile(dir.V(), e));  // no file: defaults
  EXPECT_EQ(Str(e.SiteUrl()), "https://corvane.example/taremote");
  EXPECT_FALSE(fs::exists(dir.path / kEndpointsFileName));

  const std::string text = R"({"siteOrigin":"https://maker.test","appDomain":"app.test"})";
  WriteText(dir.path / kEndpointsFileName, text);
  auto before = fs::last_write_time(dir.path / kEndpointsFileName);
  EXPECT_TRUE(LoadEndpointsFile(dir.V(), e));
  EXPECT_EQ(Str(e.SiteUrl()), "https://maker.test/taremote");
  EXPECT_EQ(Str(e.AppSiteUrl()), "https://taremote.app.test");
  EXPECT_EQ(Str(e.updateOrigin), "https://corvane.example");
  EXPECT_EQ(ReadText(dir.path / kEndpointsFileName), text);
  EXPECT_EQ(fs::last_write_time(dir.path / kEndpointsFileName), before);

  ReloadAppEndpoints(dir.V());
  EXPECT_EQ(Str(AppEndpoints().SiteUrl()), "https://maker.test/taremote");

  // A file that is not JSON, one with a NUL byte and an oversized one leave
  // the defaults.
  const std::string bad[] = {"not json", std::string("{\"appDomain\":\"a.test\"}\0x", 24),
                             "{\"appDomain\":\"a.test\"," + std::string(70000, ' ') + "\"x\":1}"};
  for (const std::string& b : bad) {
    WriteText(dir.path / kEndpointsFileName, b);
    EXPECT_FALSE(LoadEndpointsFile(dir.V(), e));
    EXPECT_EQ(Str(e.appDomain), "tavrix.example");
  }
  ReloadAppEndpoints(VString());
  EXPECT_EQ(Str(AppEndpoints().siteOrigin), "https://corvane.example");
}

// ---- Web pages ---------------------------------------------------------------------

std::vector<std::string>* gOpened = nullptr;

bool RecordUrl(const char* url) {
  gOpened->push_back(url);
  return true;
}

TEST(OpenUrl, OnlyHttpAndHttps) {
  std::vector<std::string> opened;
  gOpened = &opened;
  SetUrlOpenerForTest(RecordUrl);
  struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://corvane.example/taremote", true},
      {"http://corvane.example", true},
      {"HTTPS://corvane.example", true},
      {"https://a.example/x?q=1&r=%20", true},
      {"", false},
      {nullptr, false},
      {"https://", false},
      {"http://", false},
      {"ftp://corvane.example", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b.example", false},
      {"corvane.example", false},
      {" https://corvane.example", false},
      {"https://a.example/a b", false},
      {"https://a.example/\n--flag", false},
      {"https://a.example/\x7f", false},
      {"https:/a.example", false},
  };
  for (auto& c : cases) {
    size_t before = opened.size();
    EXPECT_EQ(OpenUrl(c.url), c.ok) << (c.url ? c.url : "(null)");
    EXPECT_EQ(opened.size(), before + (c.ok ? 1 : 0)) << (c.url ? c.url : "(null)");
    if (c.ok && !opened.empty()) {
      EXPECT_EQ(opened.back(), c.url);
    }
  }
  SetUrlOpenerForTest(nullptr);
  gOpened = nullptr;
}

TEST(OpenUrl, OpenerIsNamedByFullPath) {
  VString argv[4];
  const char* url = "https://corvane.example/taremote";
  int argc = BuildUrlOpenerArgv(url, argv, 4);
  ASSERT_TRUE(argc == 2 || argc == 3);
  std::string program = Str(argv[0]);
  EXPECT_EQ(Str(argv[argc - 1]), url);
  if (argc == 3) {
    // Windows: the system folder's copy, never a bare name.
    EXPECT_TRUE(program.size() > 16 && program[1] == ':' && program[2] == '\\') << program;
    std::string tail = program.substr(program.size() - 13);
    for (char& ch : tail) ch = char(tolower(ch));
    EXPECT_EQ(tail, "\\rundll32.exe");
    EXPECT_EQ(program.find("\\\\"), std::string::npos);
    EXPECT_EQ(Str(argv[1]), "url.dll,FileProtocolHandler");
  } else {
    EXPECT_EQ(program, "/usr/bin/xdg-open");
  }
  EXPECT_EQ(BuildUrlOpenerArgv(url, argv, 1), 0);
  EXPECT_EQ(BuildUrlOpenerArgv(nullptr, argv, 4), 0);
}

// ---- Received files ------------------------------------------------------------------

// A clipboard upload script as the remote side sends it, built by hand:
// marker line, then the PowerShell form with the base64 body.
std::string Script(const std::string& name, const std::string& base64, int size) {
  return "# TAVRIX_FILE:" + name + ":" + std::to_string(size) + "\n[IO.File]::WriteAllBytes(\"$HOME\\Desktop\\" +
         "x\", [Convert]::FromBase64String('" + base64 + "'))";
}

TEST(ReceivedFile, NameRules) {
  struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"report.pdf", true},   {"a", true},           {"archive.tar.gz", true}, {"my file.txt", true},
      {"\xE6\x8A\xA5\xE5\x91\x8A.pdf", true},        {"x..y", true},           {std::string(255, 'n'), true},
      {"", false},            {"a/b.txt", false},    {"../x", false},          {"a\\b.txt", false},
      {"..\\x", false},       {"x\x01y", false},     {"x\ty", false},          {"x\x7fy", false},
      {".bashrc", false},     {".", false},          {"..", false},            {"name.", false},
      {"name ", false},       {"CON", false},        {"con.txt", false},       {"NUL", false},
      {"Com1.log", false},    {"lpt9", false},       {"aux.c", false},         {"prn", false},
      {std::string(256, 'n'), false},
  };
  for (auto& c : cases)
    EXPECT_EQ(IsAcceptableReceivedName(VString(c.name.data(), int(c.name.size()))), c.ok) << c.name;
  // Names that are not device names.
  EXPECT_TRUE(IsAcceptableReceivedName(VString("COM10")));
  EXPECT_TRUE(IsAcceptableReceivedName(VString("console.txt")));
}

TEST(ReceivedFile, CandidateNames) {
  struct {
    const char* name;
    int n;
    const char* out;
  } cases[] = {
      {"report.pdf", 0, "report.pdf"},      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 99, "report (99).pdf"}, {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"notes", 1, "notes (1)"},            {"x..y", 3, "x. (3).y"},
  };
  for (auto& c : cases) EXPECT_EQ(Str(ReceivedFileCandidate(VString(c.name), c.n)), c.out) << c.name << c.n;
}

TEST(ReceivedFile, SavedWithoutReplacing) {
  // Each case: files already in the folder, then the name received; the
  // result and the file that must hold the new bytes.
  struct Case {
    std::vector<std::string> existing;
    const char* name;
    bool saved;
    const char* savedAs;
  };
  std::vector<std::string> full = {"data.bin"};
  for (int i = 1; i <= 99; ++i) full.push_back("data (" + std::to_string(i) + ").bin");
  std::vector<std::string> almost(full.begin(), full.end() - 1);
  const Case cases[] = {
      {{}, "data.bin", true, "data.bin"},
      {{"data.bin"}, "data.bin", true, "data (1).bin"},
      {{"data.bin", "data (1).bin"}, "data.bin", true, "data (2).bin"},
      {{"data.bin", "data (2).bin"}, "data.bin", true, "data (1).bin"},
      {{"notes"}, "notes", true, "notes (1)"},
      {almost, "data.bin", true, "data (99).bin"},
      {full, "data.bin", false, nullptr},
      {{}, ".hidden", false, nullptr},
      {{}, "CON.txt", false, nullptr},
  };
  const std::string payload("\x00\x01hello\xff", 8);
  VBytes bytes;
  bytes.Alloc(uint32_t(payload.size()));
  memcpy(bytes.Data(), payload.data(), payload.size());
  for (const Case& c : cases) {
    TempDir dir("received");
    for (const std::string& e : c.existing) WriteText(dir.path / e, "old:" + e);
    VString folder = dir.V();
    VString path;
    EXPECT_EQ(SaveReceivedFileIn(&folder, 1, VString(c.name), bytes, &path), c.saved) << c.name;
    std::vector<std::string> expected = c.existing;
    if (c.saved) {
      EXPECT_EQ(fs::path(Str(path)), dir.path / c.savedAs);
      EXPECT_EQ(ReadText(dir.path / c.savedAs), payload);
      expected.push_back(c.savedAs);
    }
    // Old files keep their bytes; no temporary file is left.
    for (const std::string& e : c.existing) EXPECT_EQ(ReadText(dir.path / e), "old:" + e);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir.path), expected) << c.name;
  }
}

TEST(ReceivedFile, FirstUsableFolder) {
  TempDir a("recv-a");
  TempDir b("recv-b");
  VBytes bytes;
  bytes.Alloc(3);
  memcpy(bytes.Data(), "abc", 3);
  VString folders[2] = {VString((a.path / "missing").string().c_str()), b.V()};
  VString path;
  ASSERT_TRUE(SaveReceivedFileIn(folders, 2, VString("x.txt"), bytes, &path));
  EXPECT_EQ(fs::path(Str(path)), b.path / "x.txt");
  EXPECT_EQ(ReadText(b.path / "x.txt"), "abc");
  EXPECT_FALSE(SaveReceivedFileIn(folders, 0, VString("x.txt"), bytes, &path));
}

TEST(ReceivedFile, ClipboardTexts) {
  // Texts as they come back from the server: which are files, which plain
  // text, which are dropped. "aGVsbG8=" is base64 of "hello".
  struct {
    std::string text;
    int result;
  } cases[] = {
      {"just text", ReceivedText_Clipboard},
      {"# TAVRIX_FILE", ReceivedText_Clipboard},
      {Script("ok.txt", "aGV$bG8=", 5), ReceivedText_Clipboard},     // bad base64
      {Script("ok.txt", "aGVsbG8=", 6), ReceivedText_Clipboard},     // wrong size
      {"# TAVRIX_FILE:ok.txt:5\nno body", ReceivedText_Clipboard},
      {Script("a/b.txt", "aGVsbG8=", 5), ReceivedText_Refused},
      {Script("..\\..\\evil.exe", "aGVsbG8=", 5), ReceivedText_Refused},
      {Script("x\x01.txt", "aGVsbG8=", 5), ReceivedText_Refused},
      {Script(".profile", "aGVsbG8=", 5), ReceivedText_Refused},
      {Script("NUL.txt", "aGVsbG8=", 5), ReceivedText_Refused},
      {Script("", "aGVsbG8=", 5), ReceivedText_Refused},
  };
  for (auto& c : cases) {
    VString path;
    EXPECT_EQ(HandleReceivedText(VString(c.text.data(), int(c.text.size())), &path), c.result) << c.text;
    EXPECT_TRUE(path.IsEmpty());
  }
}

}  // namespace
