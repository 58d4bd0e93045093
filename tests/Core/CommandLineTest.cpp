// Splitting the command line and quoting arguments.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "VCommandLine.h"
#include "VRuntime.h"

namespace {

std::vector<std::string> Split(const char* line, int64_t* bytesOut = nullptr) {
  int64_t bytes = -1;
  int argc = velmo::CommandLineToArgvUtf8(line, nullptr, nullptr, &bytes);
  EXPECT_GE(argc, 1);
  // Exactly the counted space, with guards on both sides.
  std::vector<char*> argv(size_t(argc) + 2, reinterpret_cast<char*>(uintptr_t(0x5a5a)));
  std::vector<char> strings(size_t(bytes) + 2, '\x7f');
  int64_t bytes2 = -1;
  int argc2 = velmo::CommandLineToArgvUtf8(line, argv.data(), strings.data() + 1, &bytes2);
  EXPECT_EQ(argc2, argc);
  EXPECT_EQ(bytes2, bytes);
  EXPECT_EQ(strings.front(), '\x7f');
  EXPECT_EQ(strings.back(), '\x7f');
  EXPECT_EQ(argv[size_t(argc)], nullptr);
  EXPECT_EQ(argv[size_t(argc) + 1], reinterpret_cast<char*>(uintptr_t(0x5a5a)));
  std::vector<std::string> out;
  int64_t total = 0;
  for (int i = 0; i < argc; i++) {
    out.emplace_back(argv[size_t(i)]);
    total += int64_t(out.back().size()) + 1;
  }
  EXPECT_EQ(total, bytes);
  if (bytesOut) *bytesOut = bytes;
  return out;
}

std::string Quote(const std::string& arg) {
  size_t n = velmo::QuoteArgumentBytes(arg.data(), arg.size(), nullptr);
  std::string out(n, '\0');
  EXPECT_EQ(velmo::QuoteArgumentBytes(arg.data(), arg.size(), out.data()), n);
  return out;
}

using Args = std::vector<std::string>;

}  // namespace

TEST(CommandLine, Cases) {
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},              // three backslashes + quote
      {"prog a\\\\\"b c\" d", {"prog", "a\\b c", "d"}},      // two backslashes + quote opens
      {"prog \"a\"\"b\" c", {"prog", "a\"b", "c"}},          // "" inside quotes
      {"prog \"a\"\"\"\"b\"", {"prog", "a\"\"b"}},
      {"\"C:\\Program Files\\App\\app.exe\" next", {"C:\\Program Files\\App\\app.exe", "next"}},
      {"prog a b   \t ", {"prog", "a", "b"}},
      {"", {""}},
      {"   ", {""}},
      {"prog", {"prog"}},
      {"\"\"", {""}},
      {"prog \"\"", {"prog", ""}},
      {"prog \"\" \"\"", {"prog", "", ""}},
      {"prog a\\\\b \\\\", {"prog", "a\\\\b", "\\\\"}},     // backslashes not before a quote
      {"prog \\\"", {"prog", "\""}},
      {"prog \"unterminated arg", {"prog", "unterminated arg"}},
      {"pr\"o g\"x y", {"pro gx", "y"}},                     // quotes in the name only toggle
      {"a\\\"b c", {"a\\b c"}},                              // the name keeps backslashes
      {"prog\tx\ty", {"prog", "x", "y"}},
      {"prog \"a\tb\"", {"prog", "a\tb"}},
      {"prog \xe4\xb8\xad\xe6\x96\x87 \"\xf0\x9f\x98\x80 x\"", {"prog", "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80 x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.args) << "line: [" << c.line << "]";
  int64_t bytes = 0;
  EXPECT_EQ(Split(nullptr, &bytes), Args{""});
  EXPECT_EQ(bytes, 1);
  EXPECT_EQ(velmo::CommandLineToArgvUtf8("p a b", nullptr, nullptr, nullptr), 3);
}

TEST(CommandLine, QuoteArgument) {
  EXPECT_EQ(Quote("abc"), "abc");
  EXPECT_EQ(Quote("a b"), "\"a b\"");
  EXPECT_EQ(Quote("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("c d\\"), "\"c d\\\\\"");
  EXPECT_EQ(Quote("a\\b"), "a\\b");         // no special character: unchanged
  EXPECT_EQ(Quote("a\\\\\"b"), "\"a\\\\\\\\\\\"b\"");
  EXPECT_EQ(Quote("x\ty"), "\"x\ty\"");
  EXPECT_EQ(Quote("x\vy"), "\"x\vy\"");
  EXPECT_EQ(Quote("x\ny"), "\"x\ny\"");
}

TEST(CommandLine, QuotedArgumentsSplitBackEqual) {
  std::mt19937 rng(20261214);
  const char alphabet[] = {'a', 'b', ' ', '\t', '"', '\\', '\\', 'x', '\xc3', '\xa9', '=', '\''};
  for (int round = 0; round < 3000; round++) {
    Args args = {"prog"};
    int count = int(rng() % 6);
    for (int i = 0; i < count; i++) {
      std::string a;
      int len = int(rng() % 9);
      for (int k = 0; k < len; k++) a += alphabet[rng() % sizeof alphabet];
      args.push_back(a);
    }
    std::string line = "prog";
    for (size_t i = 1; i < args.size(); i++) line += " " + Quote(args[i]);
    ASSERT_EQ(Split(line.c_str()), args) << "line: [" << line << "]";
  }
}

TEST(CommandLine, QuoteArgumentOnStrings) {
  // The four arguments of the join example: "a b", a"b, the empty string, c d\.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a b", "\"a b\""}, {"a\"b", "\"a\\\"b\""}, {"", "\"\""}, {"c d\\", "\"c d\\\\\""}, {"abc", "abc"}};
  for (const Case& c : cases) {
    velmo::VString q = velmo::QuoteArgument(velmo::VString(c.in));
    EXPECT_EQ(std::string(q.Data(), size_t(q.Length())), c.out) << c.in;
  }
}
