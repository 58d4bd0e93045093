#include <gtest/gtest.h>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "VFile.h"
#include "VOsLayer.h"
#include "VProcess.h"
#include "VRuntime.h"

using velmo::VProcess;
using velmo::VProcessOptions;
using velmo::VString;

namespace {

constexpr bool kWindows = sizeof(wchar_t) == 2;
const std::string kProbe = std::string(VELMO_BINARY_DIR) + "/probe_proc_child";

std::string S(const VString& s) { return std::string(s.Data(), (size_t)s.Length()); }

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string ReadAll(VProcess& p, intptr_t pipe) {
  std::string out;
  char buffer[4096];
  int n;
  while ((n = p.ReadPipe(pipe, buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
  std::string clean;
  for (char c : out)
    if (c != '\r') clean += c;
  return clean;
}

struct ChildRun {
  bool started = false;
  int exitCode = -1;
  std::string out, err, error;
};

// Runs the probe with args; stdout piped, stderr as given.
ChildRun RunProbe(const std::vector<std::string>& args, int stderrMode = velmo::Stdio_Null,
             const std::vector<std::string>* env = nullptr, const char* program = nullptr) {
  std::vector<VString> argv;
  argv.emplace_back(program ? program : kProbe.c_str());
  for (auto& a : args) argv.emplace_back(a.c_str(), (int)a.size());
  std::vector<VString> envv;
  if (env)
    for (auto& e : *env) envv.emplace_back(e.c_str());
  VProcessOptions o;
  o.argv = argv.data();
  o.argc = (int)argv.size();
  o.stdinMode = velmo::Stdio_Null;
  o.stdoutMode = velmo::Stdio_Pipe;
  o.stderrMode = stderrMode;
  if (env) {
    o.env = envv.data();
    o.envCount = (int)envv.size();
  }
  ChildRun r;
  VProcess p;
  r.started = p.Start(o);
  r.error = S(p.errorText);
  if (!r.started) return r;
  r.out = ReadAll(p, p.stdoutRead);
  if (p.stderrRead != -1) r.err = ReadAll(p, p.stderrRead);
  EXPECT_TRUE(p.Wait(20000));
  r.exitCode = p.exitCode;
  return r;
}

}  // namespace

TEST(CommandLine, JoinCases) {
  VString argv[] = {VString("a b"), VString("a\"b"), VString(""), VString("c d\\"), VString("abc")};
  EXPECT_EQ(S(velmo::JoinCommandLine(argv, 5)), "\"a b\" \"a\\\"b\" \"\" \"c d\\\\\" abc");
  EXPECT_EQ(S(velmo::JoinCommandLine(argv + 4, 1)), "abc");
  EXPECT_TRUE(velmo::JoinCommandLine(nullptr, 1).IsEmpty());
}

TEST(CommandLine, BatchLines) {
  VString script("C:\\s\\run.bat");
  struct Case {
    std::vector<const char*> args;
    const char* want;  // null: refused
  } cases[] = {
      {{"plain", "", "a b", "x&y", "p\\q\\", "d e\\"},
       "cmd.exe /d /s /c \"\"C:\\s\\run.bat\" plain \"\" \"a b\" \"x&y\" p\\q\\ \"d e\\\\\"\""},
      {{"50%"}, nullptr},
      {{"hi!"}, nullptr},
      {{"a\"b"}, nullptr},
      {{"a\nb"}, nullptr},
      {{"a\rb"}, nullptr},
      {{"k=v", "a;b", "a,b", "(x)", "^", "<", "|"},
       "cmd.exe /d /s /c \"\"C:\\s\\run.bat\" \"k=v\" \"a;b\" \"a,b\" \"(x)\" \"^\" \"<\" \"|\"\""},
  };
  for (auto& c : cases) {
    std::vector<VString> argv{script};
    for (auto* a : c.args) argv.emplace_back(a);
    VString out("unchanged");
    bool ok = velmo::BuildBatchCommandLine(script, argv.data(), (int)argv.size(), out);
    if (!c.want) {
      EXPECT_FALSE(ok) << c.args[0];
      EXPECT_EQ(S(out), "unchanged");
    } else {
      ASSERT_TRUE(ok);
      EXPECT_EQ(S(out), c.want);
    }
  }
  VString bad("C:\\a%b.bat");
  VString out;
  EXPECT_FALSE(velmo::BuildBatchCommandLine(bad, &bad, 1, out));
}

namespace {

std::vector<std::string> BlockEntries(const velmo::VWChar* block) {
  std::vector<std::string> out;
  const velmo::VWChar* p = block;
  while (*p) {
    std::string e;
    for (; *p; ++p) e += (char)*p;  // ASCII in these tests
    out.push_back(e);
    ++p;
  }
  return out;
}

}  // namespace

TEST(Environment, SortedWithEssentials) {
  VString env[] = {VString("zeta=1"), VString("Alpha=2"), VString(""), VString("beta=3"), VString("ALPHA=4"),
                   VString("PATH=/own")};
  velmo::VWChar* block = velmo::BuildEnvironmentBlock(env, 6);
  ASSERT_NE(block, nullptr);
  auto entries = BlockEntries(block);
  velmo::free(block);
  // Stable: the two spellings of ALPHA keep their order.
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.substr(0, e.find('=')));
  ASSERT_GE(entries.size(), 5u);
  EXPECT_EQ(entries[0], "Alpha=2");
  EXPECT_EQ(entries[1], "ALPHA=4");
  EXPECT_EQ(entries[2], "beta=3");
  EXPECT_EQ(entries.back(), "zeta=1");
  int paths = 0;
  for (auto& e : entries)
    if (e.rfind("PATH=", 0) == 0) {
      ++paths;
      EXPECT_EQ(e, "PATH=/own");
    }
  EXPECT_EQ(paths, 1);
  for (size_t i = 1; i < names.size(); ++i) {
    std::string a = names[i - 1], b = names[i];
    for (auto& c : a) c = (char)toupper(c);
    for (auto& c : b) c = (char)toupper(c);
    EXPECT_LE(a, b);
  }
}

TEST(Environment, EmptyBlockAndInheritedPath) {
  velmo::VWChar* block = velmo::BuildEnvironmentBlock(nullptr, 0);
  ASSERT_NE(block, nullptr);
  auto entries = BlockEntries(block);
  velmo::free(block);
  bool hasPath = false;
  for (auto& e : entries) hasPath = hasPath || e.rfind("PATH=", 0) == 0;
  EXPECT_EQ(hasPath, getenv("PATH") != nullptr);
}

TEST(Process, StartRefusals) {
  VProcessOptions o;
  VProcess p;
  EXPECT_FALSE(p.Start(o));
  EXPECT_EQ(S(p.errorText), "argv empty");
  VString empty[] = {VString("")};
  o.argv = empty;
  o.argc = 1;
  EXPECT_FALSE(p.Start(o));
  EXPECT_EQ(S(p.errorText), "argv empty");
  VString argv[] = {VString(kProbe.c_str()), VString("exit"), VString("0")};
  o.argv = argv;
  o.argc = 3;
  o.stdoutMode = velmo::Stdio_MergeToStdout;
  EXPECT_FALSE(p.Start(o));
  EXPECT_EQ(S(p.errorText), "Stdio_MergeToStdout is only valid for stderr");
  o.stdoutMode = velmo::Stdio_Inherit;
  o.stdinMode = velmo::Stdio_MergeToStdout;
  EXPECT_FALSE(p.Start(o));
  EXPECT_EQ(S(p.errorText), "Stdio_MergeToStdout is only valid for stderr");
  o.stdinMode = 9;
  EXPECT_FALSE(p.Start(o));
  EXPECT_EQ(S(p.errorText), "bad StdioMode");
  o.stdinMode = velmo::Stdio_Null;
  VString badUtf8[] = {VString(kProbe.c_str()), VString("\xff\xfe")};
  o.argv = badUtf8;
  o.argc = 2;
  EXPECT_FALSE(p.Start(o));
  EXPECT_EQ(S(p.errorText), "argv is not valid UTF-8");
  o.argv = argv;
  o.argc = 3;
  o.cwd = VString("\xc3");
  EXPECT_FALSE(p.Start(o));
  EXPECT_EQ(S(p.errorText), "cwd is not valid UTF-8");
  o.cwd = VString();
  VString missing[] = {VString("velmo-no-such-program-4711")};
  o.argv = missing;
  o.argc = 1;
  EXPECT_FALSE(p.Start(o));
  EXPECT_NE(S(p.errorText).find(" failed: 2 "), std::string::npos) << S(p.errorText);
  o.argv = argv;
  o.argc = 3;
  ASSERT_TRUE(p.Start(o)) << S(p.errorText);
  EXPECT_FALSE(p.Start(o));
  EXPECT_EQ(S(p.errorText), "already started");
  EXPECT_TRUE(p.Wait(20000));
  EXPECT_EQ(p.exitCode, 0);
}

TEST(Process, ExitCodesAndStreams) {
  for (int code : {0, 1, 7, 42, 255}) {
    ChildRun r = RunProbe({"exit", std::to_string(code)});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, code);
  }
  ChildRun piped = RunProbe({"streams"}, velmo::Stdio_Pipe);
  EXPECT_EQ(piped.out, "out\n");
  EXPECT_EQ(piped.err, "err\n");
  ChildRun merged = RunProbe({"streams"}, velmo::Stdio_MergeToStdout);
  EXPECT_EQ(merged.out, "out\nerr\n");
  ChildRun nulled = RunProbe({"streams"}, velmo::Stdio_Null);
  EXPECT_EQ(nulled.out, "out\n");
}

TEST(Process, StdinPipe) {
  VString argv[] = {VString(kProbe.c_str()), VString("cat")};
  VProcessOptions o;
  o.argv = argv;
  o.argc = 2;
  o.stdinMode = velmo::Stdio_Pipe;
  o.stdoutMode = velmo::Stdio_Pipe;
  o.stderrMode = velmo::Stdio_Null;
  VProcess p;
  ASSERT_TRUE(p.Start(o)) << S(p.errorText);
  EXPECT_EQ(p.WriteStdin("hello pipe", 10), 10);
  p.ClosePipe(&p.stdinWrite);
  EXPECT_EQ(ReadAll(p, p.stdoutRead), "hello pipe");
  EXPECT_TRUE(p.Wait(20000));
  EXPECT_EQ(p.exitCode, 0);
}

TEST(Process, RandomArgumentsArriveExactly) {
  std::mt19937 rng(12345);
  const char* pieces[] = {" ", "\t", "\"", "\\", "\\\\", "\\\\\\\"", "a", "b", "\xc3\xa9", "\xe4\xb8\xad", "\\\"", "x y"};
  int total = 0;
  for (int run = 0; run < 40; ++run) {
    std::vector<std::string> args{"args"};
    for (int k = 0; k < 25; ++k, ++total) {
      std::string a;
      int len = (int)(rng() % 6);
      for (int i = 0; i < len; ++i) a += pieces[rng() % 12];
      if (rng() % 5 == 0) a += std::string(rng() % 4, '\\');
      args.push_back(a);
    }
    ChildRun r = RunProbe(args);
    ASSERT_TRUE(r.started) << r.error;
    std::string want;
    for (size_t i = 1; i < args.size(); ++i) want += "arg " + Hex(args[i]) + "\n";
    want += "end\n";
    ASSERT_EQ(r.out, want) << run;
  }
  EXPECT_EQ(total, 1000);
}

TEST(Process, EnvironmentOfChild) {
  std::vector<std::string> env{"VELMO_PROC_TEST=yes"};
  ChildRun r = RunProbe({"env", "VELMO_PROC_TEST"}, velmo::Stdio_Null, &env);
  EXPECT_EQ(r.out, "yes\n");
  // Without PATH the parent's is passed on.
  const char* parentPath = getenv("PATH");
  if (parentPath) {
    ChildRun q = RunProbe({"env", "PATH"}, velmo::Stdio_Null, &env);
    EXPECT_EQ(q.out, std::string(parentPath) + "\n");
  }
  std::vector<std::string> own{kWindows ? "path=C:\\x" : "PATH=/x"};
  ChildRun o = RunProbe({"env", "PATH"}, velmo::Stdio_Null, &own);
  EXPECT_EQ(o.out, std::string(kWindows ? "C:\\x" : "/x") + "\n");
}

TEST(Process, CurrentFolderIsNeverSearched) {
  namespace fs = std::filesystem;
  uint32_t rnd = 0;
  ASSERT_TRUE(velmo::OsRandomFill(&rnd, 4));
  fs::path dir = fs::temp_directory_path() / ("velmo-proc-" + std::to_string(rnd));
  fs::create_directories(dir);
  std::string name = "velmo-cwd-only-" + std::to_string(rnd);
  fs::path src = kProbe + (kWindows ? ".exe" : "");
  fs::copy_file(src, dir / (name + (kWindows ? ".exe" : "")));
  fs::path old = fs::current_path();
  fs::current_path(dir);
  VString argv[] = {VString(name.c_str()), VString("exit"), VString("3")};
  VProcessOptions o;
  o.argv = argv;
  o.argc = 3;
  velmo::VWString found;
  EXPECT_FALSE(velmo::FindProgram(o, found));
  VProcess p;
  EXPECT_FALSE(p.Start(o));
  // With a separator the same file is found relative to cwd.
  std::string rel = std::string(".") + (kWindows ? "\\" : "/") + name;
  VString argv2[] = {VString(rel.c_str()), VString("exit"), VString("3")};
  o.argv = argv2;
  EXPECT_TRUE(velmo::FindProgram(o, found));
  fs::current_path(old);
  o.cwd = VString(dir.string().c_str());
  VProcess q;
  ASSERT_TRUE(q.Start(o)) << S(q.errorText);
  EXPECT_TRUE(q.Wait(20000));
  EXPECT_EQ(q.exitCode, 3);
  fs::remove_all(dir);
}
