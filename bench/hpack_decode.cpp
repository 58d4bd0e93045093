// HPACK decoding against libnghttp2 (nghttp2_hd_inflate_hd2), in one run.
// Corpus: 1000 header blocks of realistic request and response header sets
// (browser-like requests with cookies, API responses with dates, ETags and
// request ids), Huffman-coded by libnghttp2's own deflater
// (nghttp2_hd_deflate_hd) in one sequence, so later blocks refer to the
// dynamic table. Before timing, both decoders' fields are compared. Each
// iteration decodes the whole sequence with a fresh table; the counter is
// header blocks per second.
// velmo-bench-libs: nghttp2
#include <benchmark/benchmark.h>
#include <nghttp2/nghttp2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "VHpack.h"

using namespace velmo;

namespace {

typedef std::vector<std::pair<std::string, std::string>> HeaderList;

std::string RandomToken(std::mt19937& rng, size_t n, const char* alphabet) {
  std::string s;
  size_t k = strlen(alphabet);
  for (size_t i = 0; i < n; ++i) s += alphabet[rng() % k];
  return s;
}

std::vector<HeaderList> MakeLists() {
  std::mt19937 rng(7541);
  const char* hex = "0123456789abcdef";
  const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* paths[] = {"/", "/api/v1/update/check", "/static/app.js", "/static/style.css", "/images/logo.png",
                         "/api/v1/items", "/download/tavrix-setup.exe", "/favicon.ico"};
  const char* types[] = {"application/json", "text/html; charset=utf-8", "application/javascript", "text/css",
                         "image/png", "application/octet-stream"};
  std::vector<HeaderList> lists;
  std::string session = RandomToken(rng, 32, b64);
  for (int i = 0; i < 1000; ++i) {
    HeaderList h;
    if (i % 2 == 0) {
      std::string path = paths[rng() % 8];
      if (rng() % 3 == 0) path += "?id=" + std::to_string(rng() % 100000) + "&v=" + RandomToken(rng, 8, hex);
      h = {{":method", rng() % 5 ? "GET" : "POST"},
           {":scheme", "https"},
           {":authority", "updates.example.com"},
           {":path", path},
           {"user-agent", "TAVRIX/2.4.1 (Windows NT 10.0; Win64; x64) Velmo/1.0"},
           {"accept", "application/json, text/plain, */*"},
           {"accept-encoding", "gzip, deflate, br, zstd"},
           {"accept-language", "zh-CN,zh;q=0.9,en;q=0.8"},
           {"cookie", "sid=" + session + "; theme=dark; _ga=GA1.2." + std::to_string(rng() % 1000000000)},
           {"referer", "https://updates.example.com/"}};
      if (rng() % 4 == 0) h.push_back({"if-none-match", "\"" + RandomToken(rng, 16, hex) + "\""});
    } else {
      h = {{":status", rng() % 10 ? "200" : "304"},
           {"date", "Tue, 15 Dec 2026 10:" + std::to_string(10 + rng() % 50) + ":" + std::to_string(10 + rng() % 50) +
                        " GMT"},
           {"content-type", types[rng() % 6]},
           {"content-length", std::to_string(rng() % 200000)},
           {"cache-control", "private, max-age=0, must-revalidate"},
           {"etag", "\"" + RandomToken(rng, 16, hex) + "\""},
           {"server", "nginx"},
           {"vary", "Accept-Encoding"},
           {"x-request-id", RandomToken(rng, 32, hex)},
           {"strict-transport-security", "max-age=31536000; includeSubDomains"}};
      if (rng() % 5 == 0)
        h.push_back({"set-cookie", "sid=" + RandomToken(rng, 32, b64) + "; Path=/; Secure; HttpOnly; SameSite=Lax"});
    }
    lists.push_back(h);
  }
  return lists;
}

struct Corpus {
  std::vector<HeaderList> lists;
  std::vector<std::vector<uint8_t>> blocks;
  size_t fields = 0;
};

const Corpus& TheCorpus() {
  static Corpus c = [] {
    Corpus out;
    out.lists = MakeLists();
    nghttp2_hd_deflater* deflater = nullptr;
    if (nghttp2_hd_deflate_new(&deflater, 4096) != 0) abort();
    for (const HeaderList& h : out.lists) {
      std::vector<nghttp2_nv> nva;
      for (const auto& f : h) {
        nghttp2_nv nv;
        nv.name = (uint8_t*)f.first.data();
        nv.namelen = f.first.size();
        nv.value = (uint8_t*)f.second.data();
        nv.valuelen = f.second.size();
        nv.flags = NGHTTP2_NV_FLAG_NONE;
        nva.push_back(nv);
      }
      std::vector<uint8_t> buf(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()));
      ssize_t n = nghttp2_hd_deflate_hd(deflater, buf.data(), buf.size(), nva.data(), nva.size());
      if (n < 0) abort();
      buf.resize(size_t(n));
      out.blocks.push_back(buf);
      out.fields += h.size();
    }
    nghttp2_hd_deflate_del(deflater);
    return out;
  }();
  return c;
}

// Decodes the sequence with ours; appends "name: value\n" lines when out is given.
size_t DecodeOurs(const Corpus& c, std::string* out) {
  VHpackTable table;
  VHpackField fields[64];
  size_t total = 0;
  for (const auto& b : c.blocks) {
    int count = 0;
    if (!HpackDecodeBlock(table, b.data(), b.size(), fields, 64, &count)) abort();
    total += size_t(count);
    if (out)
      for (int i = 0; i < count; ++i) {
        out->append(fields[i].name.Data(), size_t(fields[i].name.Length()));
        out->append(": ");
        out->append(fields[i].value.Data(), size_t(fields[i].value.Length()));
        out->append("\n");
      }
  }
  return total;
}

size_t DecodeNghttp2(const Corpus& c, std::string* out) {
  nghttp2_hd_inflater* inflater = nullptr;
  if (nghttp2_hd_inflate_new(&inflater) != 0) abort();
  size_t total = 0;
  for (const auto& b : c.blocks) {
    const uint8_t* in = b.data();
    size_t left = b.size();
    for (;;) {
      nghttp2_nv nv;
      int flags = 0;
      ssize_t rv = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
      if (rv < 0) abort();
      in += rv;
      left -= size_t(rv);
      if (flags & NGHTTP2_HD_INFLATE_EMIT) {
        ++total;
        if (out) {
          out->append(reinterpret_cast<const char*>(nv.name), nv.namelen);
          out->append(": ");
          out->append(reinterpret_cast<const char*>(nv.value), nv.valuelen);
          out->append("\n");
        }
      }
      if (flags & NGHTTP2_HD_INFLATE_FINAL) {
        nghttp2_hd_inflate_end_headers(inflater);
        break;
      }
      if (!(flags & NGHTTP2_HD_INFLATE_EMIT) && left == 0) break;
    }
  }
  nghttp2_hd_inflate_del(inflater);
  return total;
}

bool FieldsAgree() {
  static bool agree = [] {
    const Corpus& c = TheCorpus();
    std::string ours, theirs;
    DecodeOurs(c, &ours);
    DecodeNghttp2(c, &theirs);
    std::string expect;
    for (const HeaderList& h : c.lists)
      for (const auto& f : h) expect += f.first + ": " + f.second + "\n";
    if (ours != expect || theirs != expect) {
      fprintf(stderr, "hpack_decode: decoded fields differ (ours %s, nghttp2 %s)\n",
              ours == expect ? "match" : "differ", theirs == expect ? "match" : "differ");
      return false;
    }
    return true;
  }();
  return agree;
}

void BM_HpackDecode_Velmo(benchmark::State& state) {
  if (!FieldsAgree()) {
    state.SkipWithError("fields differ");
    return;
  }
  const Corpus& c = TheCorpus();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeOurs(c, nullptr));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.blocks.size()));
}

void BM_HpackDecode_Nghttp2(benchmark::State& state) {
  if (!FieldsAgree()) {
    state.SkipWithError("fields differ");
    return;
  }
  const Corpus& c = TheCorpus();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeNghttp2(c, nullptr));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.blocks.size()));
}

BENCHMARK(BM_HpackDecode_Velmo);
BENCHMARK(BM_HpackDecode_Nghttp2);

}  // namespace

BENCHMARK_MAIN();
