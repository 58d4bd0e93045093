// Number conversion, formatting and math against their references: shortest
// double text vs std::to_chars and snprintf("%.17g"), text to double vs glibc
// strtod, a log-line format and %.300f vs glibc snprintf, and the math
// functions vs glibc's libm (called as ::sin and so on).
#include <benchmark/benchmark.h>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include "VDoubleToText.h"
#include "VFormat.h"
#include "VMath.h"
#include "VNumberParse.h"
#include "VRuntime.h"

namespace {

const std::vector<double>& Doubles() {
  static std::vector<double> v = [] {
    std::mt19937_64 rng(1);
    std::vector<double> out;
    while (out.size() < 4096) {
      double d = std::bit_cast<double>(rng());
      if (std::isfinite(d)) out.push_back(d);
    }
    return out;
  }();
  return v;
}

const std::vector<std::string>& Texts() {
  static std::vector<std::string> v = [] {
    std::vector<std::string> out;
    std::mt19937_64 rng(2);
    char buf[64];
    for (double d : Doubles()) {
      // A mix of full-precision texts and short, human-written numbers.
      if (rng() % 2) {
        std::snprintf(buf, sizeof buf, "%.17g", d);
      } else {
        std::snprintf(buf, sizeof buf, "%.*f", int(rng() % 4), double(rng() % 100000) / 100);
      }
      out.push_back(buf);
    }
    return out;
  }();
  return v;
}

void ShortestOurs(benchmark::State& state) {
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    velmo::VTextBuilder tb;
    tb.Init(buf, sizeof buf);
    velmo::VDoubleFormat::EcmaScript.ToShortest(Doubles()[i++ & 4095], &tb);
    benchmark::DoNotOptimize(tb.Finish());
  }
}
BENCHMARK(ShortestOurs);

void ShortestToChars(benchmark::State& state) {
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    auto r = std::to_chars(buf, buf + sizeof buf, Doubles()[i++ & 4095]);
    benchmark::DoNotOptimize(r.ptr);
  }
}
BENCHMARK(ShortestToChars);

void Snprintf17g(benchmark::State& state) {
  char buf[64];
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.17g", Doubles()[i++ & 4095]));
}
BENCHMARK(Snprintf17g);

void StrtodOurs(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(velmo::strtod(Texts()[i++ & 4095].c_str(), nullptr));
}
BENCHMARK(StrtodOurs);

void StrtodGlibc(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(std::strtod(Texts()[i++ & 4095].c_str(), nullptr));
}
BENCHMARK(StrtodGlibc);

constexpr const char* kLogFormat = "[%02d:%02d:%02d.%03d][T:%u][%c][%s] connected to %s:%d in %.1f ms (%s:%d)";

void LogLineOurs(benchmark::State& state) {
  char buf[256];
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmo::snprintf(buf, sizeof buf, kLogFormat, 12, 34, 56, i & 1023, 4242u, 'I', "rfb",
                                             "192.168.1.20", 5900, 12.5 + (i & 7), "VSession.cpp", 311));
    i++;
  }
}
BENCHMARK(LogLineOurs);

void LogLineGlibc(benchmark::State& state) {
  char buf[256];
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, kLogFormat, 12, 34, 56, i & 1023, 4242u, 'I', "rfb",
                                           "192.168.1.20", 5900, 12.5 + (i & 7), "VSession.cpp", 311));
    i++;
  }
}
BENCHMARK(LogLineGlibc);

void Fixed300Ours(benchmark::State& state) {
  static char buf[1024];
  size_t i = 0;
  for (auto _ : state) {
    double d = std::ldexp(Doubles()[i++ & 4095], 0) ;
    d = std::fmod(std::fabs(d), 1e6);
    if (!std::isfinite(d)) d = 0.1;
    benchmark::DoNotOptimize(velmo::snprintf(buf, sizeof buf, "%.300f", d));
  }
}
BENCHMARK(Fixed300Ours);

void Fixed300Glibc(benchmark::State& state) {
  static char buf[1024];
  size_t i = 0;
  for (auto _ : state) {
    double d = std::ldexp(Doubles()[i++ & 4095], 0);
    d = std::fmod(std::fabs(d), 1e6);
    if (!std::isfinite(d)) d = 0.1;
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.300f", d));
  }
}
BENCHMARK(Fixed300Glibc);

const std::vector<double>& MathArgs() {
  static std::vector<double> v = [] {
    std::mt19937_64 rng(3);
    std::vector<double> out;
    for (int i = 0; i < 4096; i++) out.push_back(double(rng() >> 11) * 0x1p-53 * 20 - 10);
    return out;
  }();
  return v;
}

#define MATH_PAIR(name, ours, theirs)                                              \
  void name##Ours(benchmark::State& state) {                                       \
    size_t i = 0;                                                                  \
    for (auto _ : state) benchmark::DoNotOptimize(ours(MathArgs()[i++ & 4095]));   \
  }                                                                                \
  BENCHMARK(name##Ours);                                                           \
  void name##Glibc(benchmark::State& state) {                                      \
    size_t i = 0;                                                                  \
    for (auto _ : state) benchmark::DoNotOptimize(theirs(MathArgs()[i++ & 4095])); \
  }                                                                                \
  BENCHMARK(name##Glibc);

double OurLog(double x) { return velmo::log(std::fabs(x) + 0.001); }
double GlibcLog(double x) { return ::log(std::fabs(x) + 0.001); }
double OurPow(double x) { return velmo::pow(std::fabs(x) + 0.5, x * 3); }
double GlibcPow(double x) { return ::pow(std::fabs(x) + 0.5, x * 3); }
double OurExp(double x) { return velmo::exp(x * 20); }
double GlibcExp(double x) { return ::exp(x * 20); }

MATH_PAIR(Sin, velmo::sin, ::sin)
MATH_PAIR(Cos, velmo::cos, ::cos)
MATH_PAIR(Exp, OurExp, GlibcExp)
MATH_PAIR(Log, OurLog, GlibcLog)
MATH_PAIR(Pow, OurPow, GlibcPow)

}  // namespace

BENCHMARK_MAIN();
