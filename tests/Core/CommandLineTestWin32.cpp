// Lines built with QuoteArgument split the same way by the system's
// CommandLineToArgvW (argv[1..]; argv[0] follows the program-name rules in
// both).
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <random>
#include <string>
#include <vector>
#include "VRuntime.h"

namespace {

std::string Narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring Widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}

}  // namespace

TEST(CommandLineSystem, AgreesWithCommandLineToArgvW) {
  std::mt19937 rng(7);
  const char* pieces[] = {"a", "b", " ", "\t", "\"", "\\", "\\\\", "\\\"", "\xc3\xa9", "=", "'"};
  for (int round = 0; round < 2000; round++) {
    std::vector<std::string> args;
    int count = 1 + int(rng() % 5);
    for (int i = 0; i < count; i++) {
      std::string a;
      int len = int(rng() % 6);
      for (int k = 0; k < len; k++) a += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      args.push_back(a);
    }
    std::string line = "prog";
    for (const std::string& a : args) {
      size_t n = velmo::QuoteArgumentBytes(a.data(), a.size(), nullptr);
      std::string q(n, '\0');
      velmo::QuoteArgumentBytes(a.data(), a.size(), q.data());
      line += " " + q;
    }
    int argcW = 0;
    LPWSTR* argvW = CommandLineToArgvW(Widen(line).c_str(), &argcW);
    ASSERT_NE(argvW, nullptr);
    std::vector<std::string> system;
    for (int i = 1; i < argcW; i++) system.push_back(Narrow(argvW[i]));
    LocalFree(argvW);

    int64_t bytes = 0;
    int argc = velmo::CommandLineToArgvUtf8(line.c_str(), nullptr, nullptr, &bytes);
    std::vector<char*> argv(size_t(argc) + 1);
    std::vector<char> strings(static_cast<size_t>(bytes));
    velmo::CommandLineToArgvUtf8(line.c_str(), argv.data(), strings.data(), nullptr);
    std::vector<std::string> ours(argv.begin() + 1, argv.begin() + argc);
    ASSERT_EQ(ours, system) << "line: [" << line << "]";
    ASSERT_EQ(ours, args) << "line: [" << line << "]";
  }
}
