// Splitting against python3's subprocess.list2cmdline, which quotes by the
// rules of the Microsoft C runtime: 10^4 random argument vectors (spaces,
// tabs, quotes, runs of backslashes, empty strings, non-ASCII) come back equal.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "VRuntime.h"

namespace {

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

const char kScript[] = R"PY(
import random, subprocess, sys
rng = random.Random(424242)
pieces = ['a', 'b', 'Z', ' ', '\t', '"', '\\', '\\\\', '\\\\\\', '\\"', 'é', '中', '=', "'", '&']
for _ in range(10000):
    args = []
    for _ in range(rng.randrange(0, 6)):
        args.append(''.join(rng.choice(pieces) for _ in range(rng.randrange(0, 7))))
    line = 'prog ' + subprocess.list2cmdline(args) if args else 'prog'
    print(line.encode().hex(), ' '.join('x' + a.encode().hex() for a in args))
)PY";

}  // namespace

TEST(CommandLineOracle, List2CmdlineRoundTrips) {
  FILE* f = fopen("cmdline_oracle.py", "w");
  if (!f) GTEST_SKIP() << "cannot write the script";
  fputs(kScript, f);
  fclose(f);
  FILE* pipe = popen("python3 cmdline_oracle.py", "r");
  ASSERT_NE(pipe, nullptr);
  char buf[65536];
  int lines = 0;
  while (fgets(buf, sizeof buf, pipe)) {
    std::string row = buf;
    while (!row.empty() && row.back() == '\n') row.pop_back();
    size_t space = row.find(' ');
    std::string line = Unhex(row.substr(0, space));
    std::vector<std::string> expected = {"prog"};
    size_t at = space;
    while (at != std::string::npos && at + 1 < row.size()) {
      size_t next = row.find(' ', at + 1);
      std::string item = row.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      if (!item.empty()) expected.push_back(Unhex(item.substr(1)));
      at = next;
    }
    int64_t bytes = 0;
    int argc = velmo::CommandLineToArgvUtf8(line.c_str(), nullptr, nullptr, &bytes);
    std::vector<char*> argv(size_t(argc) + 1);
    std::vector<char> strings(static_cast<size_t>(bytes));
    velmo::CommandLineToArgvUtf8(line.c_str(), argv.data(), strings.data(), nullptr);
    std::vector<std::string> got(argv.begin(), argv.begin() + argc);
    ASSERT_EQ(got, expected) << "line: [" << line << "]";
    lines++;
  }
  EXPECT_EQ(pclose(pipe), 0);
  remove("cmdline_oracle.py");
  EXPECT_EQ(lines, 10000);
}
