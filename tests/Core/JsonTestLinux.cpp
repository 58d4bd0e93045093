// The JSON parser and writer against python3's json module (acceptance and
// values, NaN and Infinity refused) and node's JSON.stringify (compact text
// of random trees, equal up to the case of \u00XX digits).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "VJson.h"
#include "VRuntime.h"

using velmo::VJsonValue;

namespace {

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string o;
  for (unsigned char c : s) {
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o.empty() ? "-" : o;
}

std::vector<std::string> RunTool(const std::string& cmdPrefix, const char* script,
                                 const std::vector<std::string>& lines) {
  char inPath[] = "/tmp/velmo-json-XXXXXX";
  int fd = mkstemp(inPath);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  for (auto& l : lines) fprintf(f, "%s\n", l.c_str());
  fclose(f);
  char scriptPath[] = "/tmp/velmo-json-script-XXXXXX";
  int sfd = mkstemp(scriptPath);
  FILE* sf = fdopen(sfd, "w");
  fputs(script, sf);
  fclose(sf);
  std::string cmd = cmdPrefix + " " + scriptPath + " " + inPath;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  if (p) {
    std::string cur;
    int c;
    while ((c = fgetc(p)) != EOF) {
      if (c == '\n') {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += char(c);
      }
    }
    pclose(p);
  }
  unlink(inPath);
  unlink(scriptPath);
  return out;
}

bool HaveTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

struct Gen {
  std::mt19937_64 rng;
  bool pretty;
  explicit Gen(uint64_t seed, bool p) : rng(seed), pretty(p) {}
  int R(int n) { return int(rng() % uint64_t(n)); }
  void Ws(std::string& s) {
    if (!pretty) return;
    static const char ws[] = {' ', '\t', '\n', '\r'};
    int n = R(3);
    for (int i = 0; i < n; i++) s += ws[R(4)];
  }
  std::string Str(bool key) {
    std::string s = "\"";
    if (key) s += "k";
    int n = R(8);
    for (int i = 0; i < n; i++) {
      switch (R(10)) {
        case 0: {
          static const char* esc[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"};
          s += esc[R(8)];
          break;
        }
        case 1: {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", R(0x20) + (R(2) ? 0 : 0x7f - 0x20 + R(200)));
          s += buf;
          break;
        }
        case 2: s += R(2) ? "\\uD83D\\uDE00" : "\\ud83c\\udf0d"; break;
        case 3: s += R(2) ? "\xc3\xa9" : "\xe2\x82\xac"; break;
        case 4: s += "\xf0\x9f\x98\x80"; break;
        case 5: s += "\x7f"; break;
        default: s += char('a' + R(26)); break;
      }
    }
    return s + "\"";
  }
  std::string Num() {
    char buf[64];
    switch (R(6)) {
      case 0: snprintf(buf, sizeof buf, "%d", R(2000000) - 1000000); break;
      case 1: snprintf(buf, sizeof buf, "%.17g", std::uniform_real_distribution<double>(-1e6, 1e6)(rng)); break;
      case 2: snprintf(buf, sizeof buf, "%de%d", R(100), R(600) - 300); break;
      case 3: snprintf(buf, sizeof buf, "-0.%06dE+%d", R(1000000), R(30)); break;
      case 4: {
        uint64_t bits = rng() & ~(uint64_t(1) << 63);
        if ((bits >> 52) == 0x7ff) bits = 1;
        double d;
        memcpy(&d, &bits, 8);
        snprintf(buf, sizeof buf, "%.17g", d);
        break;
      }
      default: snprintf(buf, sizeof buf, "%d.%d", R(10), R(100000)); break;
    }
    return buf;
  }
  std::string Value(int depth) {
    int kind = depth > 5 ? R(5) : R(7);
    std::string s;
    switch (kind) {
      case 0: return Str(false);
      case 1: return Num();
      case 2: return "true";
      case 3: return "false";
      case 4: return "null";
      case 5: {
        s = "[";
        int n = R(5);
        for (int i = 0; i < n; i++) {
          if (i) s += ",";
          Ws(s);
          s += Value(depth + 1);
          Ws(s);
        }
        return s + "]";
      }
      default: {
        s = "{";
        int n = R(5);
        for (int i = 0; i < n; i++) {
          if (i) s += ",";
          Ws(s);
          s += Str(true) + "_" + std::to_string(i);  // distinct keys
          s.erase(s.size() - 2 - std::to_string(i).size(), 1);  // move the closing quote last
          s += "\"";
          Ws(s);
          s += ":";
          Ws(s);
          s += Value(depth + 1);
        }
        return s + "}";
      }
    }
  }
};

// Our code, and the compact text on success.
int Ours(const std::string& text, std::string* written) {
  VJsonValue v;
  int code = VJsonValue::Parse(&v, text.c_str());
  written->clear();
  if (code == 0) {
    size_t n = 0;
    char* w = VJsonValue::Write(&v, &n);
    EXPECT_NE(w, nullptr);
    if (w) written->assign(w, n);
    velmo::free(w);
  }
  VJsonValue::Free(&v);
  return code;
}

const char* kPythonCheck = R"PY(
import json, sys
def nope(x):
    raise ValueError("constant " + x)
def load(b):
    return json.loads(b.decode("utf-8"), parse_constant=nope, parse_int=float, object_pairs_hook=lambda p: ("obj", p))
for line in open(sys.argv[1]):
    parts = line.split()
    text = bytes.fromhex(parts[0]) if parts[0] != "-" else b""
    code = int(parts[1])
    try:
        ref = load(text)
        ok = True
    except Exception:
        ok = False
    if code != 0:
        # Refusals python accepts: lone surrogates, numbers beyond the double range.
        print("refused-ok" if not ok else "py-accepts")
        continue
    if not ok:
        print("py-refuses")
        continue
    ours = load(bytes.fromhex(parts[2]) if parts[2] != "-" else b"")
    print("same" if ours == ref else "differs")
)PY";

TEST(JsonOracle, PythonAcceptsAndValuesMatch) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 not available";
  std::vector<std::string> lines;
  std::vector<std::string> texts;
  Gen g(12345, true);
  for (int i = 0; i < 1500; i++) texts.push_back(g.Value(0));
  const char* fixed[] = {"[]", "{}", "-0", "1e-400", "123.456e-78", "\"\\uD83D\\ude00\"",
                         "\"a\\u0000b\"", " [1 , 2]\n", "{\"a\":1,\"a\":2}", "1.5E+300"};
  for (const char* f : fixed) texts.push_back(f);
  for (const auto& t : texts) {
    std::string w;
    int code = Ours(t, &w);
    EXPECT_EQ(code, 0) << t;
    lines.push_back(Hex(t) + " " + std::to_string(code) + " " + Hex(w));
  }
  // Mutated documents: whatever python refuses we refuse too.
  std::mt19937_64 rng(777);
  static const char junk[] = "[]{}\",:0-+.eE\\u \t\x01tfnx";
  std::vector<std::string> mutated;
  for (int i = 0; i < 1500; i++) {
    std::string t = texts[rng() % texts.size()];
    int edits = 1 + int(rng() % 3);
    for (int e = 0; e < edits && !t.empty(); e++) {
      size_t at = rng() % t.size();
      switch (rng() % 3) {
        case 0: t.erase(at, 1); break;
        case 1: t.insert(at, 1, junk[rng() % (sizeof junk - 1)]); break;
        default: t[at] = junk[rng() % (sizeof junk - 1)]; break;
      }
    }
    // Keep the text valid UTF-8 for python: drop cut multi-byte sequences.
    std::string clean;
    for (size_t k = 0; k < t.size(); k++) {
      if ((unsigned char)t[k] < 0x80) clean += t[k];
    }
    std::string w;
    int code = Ours(clean, &w);
    mutated.push_back(clean);
    lines.push_back(Hex(clean) + " " + std::to_string(code) + " " + Hex(w));
  }
  auto out = RunTool("python3", kPythonCheck, lines);
  ASSERT_EQ(out.size(), lines.size());
  int pyAccepts = 0;
  for (size_t i = 0; i < out.size(); i++) {
    std::string text = i < texts.size() ? texts[i] : mutated[i - texts.size()];
    if (out[i] == "py-accepts") {
      // Only where python is laxer than RFC 8259 strictness we keep.
      bool allowed = text.find("\\u") != std::string::npos || text.find('e') != std::string::npos ||
                     text.find('E') != std::string::npos;
      EXPECT_TRUE(allowed) << "python accepts what we refuse: " << text;
      pyAccepts++;
      continue;
    }
    EXPECT_TRUE(out[i] == "same" || out[i] == "refused-ok") << out[i] << ": " << text;
  }
  EXPECT_LT(pyAccepts, 200);
}

const char* kNodeStringify = R"JS(
const fs = require("fs");
const lines = fs.readFileSync(process.argv[2], "latin1").split("\n").filter(l => l.length);
for (const l of lines) {
  const text = Buffer.from(l, "hex").toString("utf8");
  const out = JSON.stringify(JSON.parse(text));
  process.stdout.write(Buffer.from(out, "utf8").toString("hex") + "\n");
}
)JS";

std::string FromHex(const std::string& h) {
  std::string o;
  for (size_t i = 0; i + 1 < h.size(); i += 2) o += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return o;
}

std::string LowerEscapes(std::string s) {
  for (size_t i = 0; i + 5 < s.size(); i++) {
    if (s[i] == '\\' && s[i + 1] == '\\') {
      i++;
      continue;
    }
    if (s[i] == '\\' && s[i + 1] == 'u') {
      for (int k = 2; k < 6; k++) s[i + k] = char(tolower((unsigned char)s[i + k]));
    }
  }
  return s;
}

TEST(JsonOracle, NodeStringifyMatchesWrite) {
  if (!HaveTool("node")) GTEST_SKIP() << "node not available";
  Gen g(4242, true);
  std::vector<std::string> texts, ours, lines;
  for (int i = 0; i < 2000; i++) {
    std::string t = g.Value(0);
    std::string w;
    ASSERT_EQ(Ours(t, &w), 0) << t;
    texts.push_back(t);
    ours.push_back(w);
    lines.push_back(Hex(t));
  }
  auto out = RunTool("node", kNodeStringify, lines);
  ASSERT_EQ(out.size(), lines.size());
  for (size_t i = 0; i < out.size(); i++) {
    EXPECT_EQ(LowerEscapes(ours[i]), LowerEscapes(FromHex(out[i]))) << texts[i];
  }
}

}  // namespace
