// Parsing about 50 MB of JSON: VJsonValue::Parse against RapidJSON's
// Document::Parse (full-precision number parsing) in one run.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <random>
#include <string>
#include "VJson.h"
#include "VRuntime.h"

namespace {

const std::string& Document() {
  static std::string doc = [] {
    std::mt19937_64 rng(5);
    std::string s = "[";
    char buf[512];
    for (int i = 0; s.size() < (50u << 20); i++) {
      if (i) s += ",";
      snprintf(buf, sizeof buf,
               "{\"id\":%d,\"host\":\"server-%u.example.net\",\"port\":%u,\"scale\":%.17g,"
               "\"tags\":[\"vnc\",\"rdp\",\"a\\u00e9\\n\"],\"on\":%s,\"note\":null}",
               i, unsigned(rng() % 100000), unsigned(rng() % 65536),
               double(rng() % 1000000) / 997.0, (rng() & 1) ? "true" : "false");
      s += buf;
    }
    s += "]";
    return s;
  }();
  return doc;
}

void BM_VJsonParse(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    velmo::VJsonValue v;
    int code = velmo::VJsonValue::Parse(&v, doc.c_str());
    if (code) state.SkipWithError("parse failed");
    velmo::VJsonValue::Free(&v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_VJsonParse)->Unit(benchmark::kMillisecond);

void BM_RapidJsonParse(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseFullPrecisionFlag>(doc.c_str());
    if (d.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_RapidJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
