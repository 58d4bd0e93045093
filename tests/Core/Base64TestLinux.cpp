#include <gtest/gtest.h>
// Base64 against python3's base64 module (RFC 4648).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>
#include "VBase64.h"

using velmo::VBytes;

namespace {

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string o;
  for (unsigned char c : s) {
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o;
}

// Runs a python3 script that reads one hex line per case from a file and
// prints one result line per case.
std::vector<std::string> RunPython(const char* script, const std::vector<std::string>& lines) {
  char inPath[] = "/tmp/velmo-b64-XXXXXX";
  int fd = mkstemp(inPath);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  for (auto& l : lines) fprintf(f, "%s\n", l.c_str());
  fclose(f);
  std::string cmd = std::string("python3 -c '") + script + "' " + inPath;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  if (!p) return out;
  std::string cur;
  int c;
  while ((c = fgetc(p)) != EOF) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += (char)c;
    }
  }
  pclose(p);
  unlink(inPath);
  return out;
}

}  // namespace

TEST(Base64Oracle, EncodeMatchesPython) {
  std::mt19937 rng(2024);
  std::vector<std::string> inputs, hex;
  for (int i = 0; i < 10000; i++) {
    std::string s(rng() % 4097, '\0');
    for (auto& c : s) c = (char)rng();
    inputs.push_back(s);
    hex.push_back(Hex(s));
  }
  auto res = RunPython(
      "import sys,base64\n"
      "for l in open(sys.argv[1]):\n"
      "    print(base64.b64encode(bytes.fromhex(l.strip())).decode())\n",
      hex);
  ASSERT_EQ(res.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); i++) {
    std::string out(velmo::Base64EncodedLength(inputs[i].size()), '?');
    velmo::Base64EncodeTo(inputs[i].data(), inputs[i].size(), out.data());
    ASSERT_EQ(out, res[i]) << i;
  }
}

TEST(Base64Oracle, DecodeMatchesPython) {
  std::mt19937 rng(99);
  std::vector<std::string> texts, hex;
  const char ws[] = " \t\r\n";
  for (int i = 0; i < 3000; i++) {
    std::string s(rng() % 600, '\0');
    for (auto& c : s) c = (char)rng();
    std::string e(velmo::Base64EncodedLength(s.size()), '?');
    velmo::Base64EncodeTo(s.data(), s.size(), e.data());
    if (rng() & 1) {
      for (auto& c : e) {
        if (c == '+' && (rng() & 1)) c = '-';
        if (c == '/' && (rng() & 1)) c = '_';
      }
    }
    if (rng() % 3 == 0) {
      while (!e.empty() && e.back() == '=') e.pop_back();
    }
    std::string t;
    for (char c : e) {
      while (rng() % 8 == 0) t += ws[rng() % 4];
      t += c;
    }
    if (rng() % 4 == 0) t += ws[rng() % 4];
    texts.push_back(t);
    hex.push_back(Hex(t));
  }
  // Python's strict decoder after mapping "-_" to "+/", removing white
  // space and re-padding.
  auto res = RunPython(
      "import sys,base64,binascii\n"
      "for l in open(sys.argv[1]):\n"
      "    t = bytes.fromhex(l.strip()).decode()\n"
      "    t = t.replace(\"-\",\"+\").replace(\"_\",\"/\")\n"
      "    t = \"\".join(t.split())\n"
      "    t += \"=\" * (-len(t) % 4)\n"
      "    try:\n"
      "        r = base64.b64decode(t, validate=True)\n"
      "        print(\"ok \" + r.hex() if r else \"empty\")\n"
      "    except binascii.Error:\n"
      "        print(\"err\")\n",
      hex);
  ASSERT_EQ(res.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    VBytes out;
    bool ok = velmo::Base64DecodeBuffer(texts[i].data(), texts[i].size(), false, out);
    if (res[i] == "empty" || res[i] == "err") {
      EXPECT_FALSE(ok) << texts[i];
    } else {
      ASSERT_TRUE(ok) << texts[i];
      EXPECT_EQ("ok " + Hex(std::string((const char*)out.Data(), out.Size())), res[i]) << texts[i];
    }
  }
}

TEST(Base64Oracle, UrlSafeMatchesPython) {
  std::mt19937 rng(7);
  std::vector<std::string> texts, hex;
  for (int i = 0; i < 500; i++) {
    std::string s(1 + rng() % 200, '\0');
    for (auto& c : s) c = (char)rng();
    std::string e(velmo::Base64EncodedLength(s.size()), '?');
    velmo::Base64EncodeTo(s.data(), s.size(), e.data());
    for (auto& c : e) {
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
    texts.push_back(e);
    hex.push_back(Hex(e));
  }
  auto res = RunPython(
      "import sys,base64\n"
      "for l in open(sys.argv[1]):\n"
      "    print(base64.urlsafe_b64decode(bytes.fromhex(l.strip())).hex())\n",
      hex);
  ASSERT_EQ(res.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    VBytes out;
    ASSERT_TRUE(velmo::Base64Decode(texts[i].c_str(), out));
    EXPECT_EQ(Hex(std::string((const char*)out.Data(), out.Size())), res[i]);
  }
}
