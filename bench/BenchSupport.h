// Shared pieces of the benchmarks that time our code against a reference
// in one run (Linux): shell commands and files, loopback ports, the core
// options and pinning, h2load's own timing, alternating timed pairs with the
// median ratio and its spread, and the 1920x1080 test pictures.
#pragma once
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MockMacServer.h"
#include "ShellCapture.h"

namespace benchsupport {

// Standard output of a shell command.
inline std::string Shell(const std::string& cmd) { return testsupport::ShellCapture(cmd); }

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int FreePort() {
  return atoi(Shell("/usr/bin/python3 -c \"import socket;s=socket.socket();s.bind(('127.0.0.1',0));"
                    "print(s.getsockname()[1])\"")
                  .c_str());
}

// The options of a benchmark that runs timed pairs against a server:
// --pairs N, --client-core C, --server-core S; the other arguments are left
// for Google Benchmark. quick: its short run (--benchmark_min_time or
// --benchmark_dry_run), where only the registered benchmarks run.
struct PairOptions {
  int pairs = 7;
  int clientCore = 2;
  int serverCore = 3;
  bool quick = false;
  std::vector<char*> rest;
};

inline PairOptions ParsePairOptions(int argc, char** argv) {
  PairOptions o;
  o.rest.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--pairs") && i + 1 < argc) {
      o.pairs = std::max(1, atoi(argv[++i]));
    } else if (!strcmp(argv[i], "--client-core") && i + 1 < argc) {
      o.clientCore = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--server-core") && i + 1 < argc) {
      o.serverCore = atoi(argv[++i]);
    } else {
      o.rest.push_back(argv[i]);
    }
  }
  for (size_t i = 1; i < o.rest.size(); ++i)
    if (strstr(o.rest[i], "--benchmark_min_time") || strstr(o.rest[i], "--benchmark_dry_run")) o.quick = true;
  return o;
}

// Pins this process to one core.
inline void PinToCore(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Seconds h2load (run under taskset on core) reports for one request of
// url over HTTP/1.1 ("finished in X"), -1 on failure.
inline double H2loadSeconds(const std::string& url, int core) {
  std::string out = Shell("taskset -c " + std::to_string(core) + " h2load --h1 -n 1 -c 1 " + url + " 2>&1");
  if (out.find("1 succeeded") == std::string::npos) {
    fprintf(stderr, "h2load failed:\n%s\n", out.c_str());
    return -1;
  }
  size_t at = out.find("finished in ");
  if (at == std::string::npos) return -1;
  double v = atof(out.c_str() + at + 12);
  const char* unit = out.c_str() + at + 12;
  while (*unit && ((*unit >= '0' && *unit <= '9') || *unit == '.')) ++unit;
  if (strncmp(unit, "ms", 2) == 0) v /= 1000.0;
  if (strncmp(unit, "us", 2) == 0) v /= 1e6;
  return v;
}

inline double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The median of a set of values with its smallest and largest.
struct Spread {
  double median = 0, min = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.min = v.front();
  s.max = v.back();
  return s;
}

// Times `pairs` alternating pairs of `reps` runs of ours, then reps runs of
// the reference: the median seconds per run of each and the ratio
// t_ref / t_ours of each pair (above 1: ours is faster).
struct PairTimes {
  Spread ours, ref, ratio;
};

template <typename Ours, typename Ref>
PairTimes TimePairs(int pairs, int reps, Ours ours, Ref ref) {
  std::vector<double> ratios, tOurs, tRef;
  for (int pair = 0; pair < pairs; ++pair) {
    auto a = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) ours();
    auto b = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) ref();
    auto c = std::chrono::steady_clock::now();
    tOurs.push_back(Seconds(a, b) / reps);
    tRef.push_back(Seconds(b, c) / reps);
    ratios.push_back(tRef.back() / tOurs.back());
  }
  return {SpreadOf(tOurs), SpreadOf(tRef), SpreadOf(ratios)};
}

constexpr int kPictureW = 1920, kPictureH = 1080;

// A photo-like RGBA picture: gradients and noise, the same every run.
inline std::vector<uint8_t> PhotoLikeRgba() {
  const int w = kPictureW, h = kPictureH;
  std::vector<uint8_t> p(size_t(w) * h * 4);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* d = &p[(size_t(y) * w + x) * 4];
      int n = int(rng() % 25) - 12;
      d[0] = uint8_t(std::clamp(x * 255 / w + n, 0, 255));
      d[1] = uint8_t(std::clamp(y * 255 / h + n, 0, 255));
      d[2] = uint8_t(std::clamp(128 + (x - y) / 16 + n, 0, 255));
      d[3] = 255;
    }
  return p;
}

// The mock server's desktop with its cursor at (cursorX, cursorY) and the
// text `text`, as opaque RGBA.
inline std::vector<uint8_t> MockDesktopRgba(int cursorX, int cursorY, const char* text) {
  std::vector<uint8_t> bgra(size_t(kPictureW) * kPictureH * 4);
  tavrix::MockMacServer::RenderDesktop(bgra.data(), kPictureW, kPictureH, cursorX, cursorY, text, 0, 0);
  std::vector<uint8_t> rgba(bgra.size());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    rgba[i] = bgra[i + 2];
    rgba[i + 1] = bgra[i + 1];
    rgba[i + 2] = bgra[i];
    rgba[i + 3] = 255;
  }
  return rgba;
}

}  // namespace benchsupport
