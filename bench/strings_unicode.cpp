// velmo-bench-libs: icuuc
// UTF-8 <-> UTF-16 conversion of 100 MB against ICU's u_strFromUTF8 /
// u_strToUTF8, on ASCII text and on mixed text (Latin, CJK, emoji).
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>
#include <random>
#include <string>
#include "VUnicode.h"

namespace {

constexpr size_t kSize = 100u << 20;

const std::string& Ascii() {
  static std::string s = [] {
    std::string t;
    t.reserve(kSize);
    std::mt19937 rng(1);
    while (t.size() < kSize) t += char(' ' + rng() % 94);
    return t;
  }();
  return s;
}

const std::string& Mixed() {
  static std::string s = [] {
    static const char* words[] = {"hello ", "caf\xC3\xA9 ", "\xE4\xB8\xAD\xE6\x96\x87 ", "\xF0\x9F\x98\x80",
                                  "stra\xC3\x9F" "e ", "\xD0\xBC\xD0\xB8\xD1\x80 ", "data=42; "};
    std::string t;
    t.reserve(kSize + 16);
    std::mt19937 rng(2);
    while (t.size() < kSize) t += words[rng() % 7];
    t.resize(kSize - 8);  // may cut a character: fine for both sides
    return t;
  }();
  return s;
}

void Utf8ToUtf16Ours(benchmark::State& st, const std::string& in) {
  for (auto _ : st) {
    velmo::VWString w = velmo::Utf8ToUtf16(in.data(), int64_t(in.size()));
    benchmark::DoNotOptimize(w.Data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.size()));
}

void Utf8ToUtf16Icu(benchmark::State& st, const std::string& in) {
  std::u16string out(in.size() + 1, u'\0');
  for (auto _ : st) {
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), int32_t(out.size()), &len, in.data(), int32_t(in.size()), 0xFFFD,
                         nullptr, &err);
    benchmark::DoNotOptimize(len);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.size()));
}

const std::u16string& Wide(const std::string& in) {
  static std::u16string ascii, mixed;
  std::u16string& w = &in == &Ascii() ? ascii : mixed;
  if (w.empty()) {
    velmo::VWString v = velmo::Utf8ToUtf16(in.data(), int64_t(in.size()));
    w.assign(reinterpret_cast<const char16_t*>(v.Data()), size_t(v.Length()));
  }
  return w;
}

void Utf16ToUtf8Ours(benchmark::State& st, const std::string& src) {
  const std::u16string& in = Wide(src);
  for (auto _ : st) {
    velmo::VString s = velmo::Utf16ToUtf8(reinterpret_cast<const velmo::VWChar*>(in.data()), int64_t(in.size()) * 2);
    benchmark::DoNotOptimize(s.Data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.size()) * 2);
}

void Utf16ToUtf8Icu(benchmark::State& st, const std::string& src) {
  const std::u16string& in = Wide(src);
  std::string out(in.size() * 3 + 1, '\0');
  for (auto _ : st) {
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), int32_t(out.size()), &len, in.data(), int32_t(in.size()), 0xFFFD, nullptr,
                       &err);
    benchmark::DoNotOptimize(len);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.size()) * 2);
}

}  // namespace

BENCHMARK_CAPTURE(Utf8ToUtf16Ours, ascii, Ascii())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Utf8ToUtf16Icu, ascii, Ascii())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Utf8ToUtf16Ours, mixed, Mixed())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Utf8ToUtf16Icu, mixed, Mixed())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Utf16ToUtf8Ours, ascii, Ascii())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Utf16ToUtf8Icu, ascii, Ascii())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Utf16ToUtf8Ours, mixed, Mixed())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Utf16ToUtf8Icu, mixed, Mixed())->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
