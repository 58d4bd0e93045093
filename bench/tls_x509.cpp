// velmo-bench-libs: ssl crypto
// Parse and verify a leaf plus one intermediate up to one anchor, with the
// host name checked, against OpenSSL in the same run: ours through
// VTrustStore::VerifyChain (the certificates are walked in place, the
// anchor is a parsed record), OpenSSL through d2i_X509 of both certificates,
// X509_STORE_CTX and X509_verify_cert with X509_VERIFY_PARAM_set1_host.
// Chains: P-256 and RSA-2048 (tests/Net/certs/bench-*). Run pinned:
//   taskset -c 2 build/native/bench_tls_x509 --benchmark_repetitions=9
// and take the median ratio of each Ours/OpenSsl pair.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "VCertVerify.h"

namespace {

constexpr char kNow14[] = "20270615120000";
constexpr char kHost[] = "good.velmo.test";

std::vector<uint8_t> Load(const std::string& name) {
  std::vector<uint8_t> out;
  std::string path = std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/" + name + ".der";
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

struct Chain {
  std::vector<uint8_t> leaf, inter, root;
};

Chain LoadChain(const char* kind) {
  std::string k = kind;
  return Chain{Load("bench-leaf-" + k), Load("bench-int-" + k), Load("root-" + k)};
}

void Ours(benchmark::State& state, const char* kind) {
  Chain c = LoadChain(kind);
  if (c.leaf.empty() || c.inter.empty() || c.root.empty()) return state.SkipWithError("fixtures missing");
  velmo::VTrustStore store;
  velmo::VCertRecord anchor;
  memset(&anchor, 0, sizeof anchor);
  if (!velmo::VCertRecord::Parse(c.root.data(), int(c.root.size()), &anchor))
    return state.SkipWithError("anchor does not parse");
  velmo::VTrustStore::Add(&store, &anchor);
  const uint8_t* certs[2] = {c.leaf.data(), c.inter.data()};
  int lens[2] = {int(c.leaf.size()), int(c.inter.size())};
  for (auto _ : state) {
    bool ok = velmo::VTrustStore::VerifyChain(&store, certs, lens, 2, kHost, int(strlen(kHost)), kNow14);
    if (!ok) {
      state.SkipWithError("chain refused");
      break;
    }
  }
  velmo::VTrustStore::Clear(&store);
}

void OpenSsl(benchmark::State& state, const char* kind) {
  Chain c = LoadChain(kind);
  if (c.leaf.empty() || c.inter.empty() || c.root.empty()) return state.SkipWithError("fixtures missing");
  const uint8_t* p = c.root.data();
  X509* root = d2i_X509(nullptr, &p, long(c.root.size()));
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, root);
  struct tm tm = {};
  tm.tm_year = 2027 - 1900, tm.tm_mon = 5, tm.tm_mday = 15, tm.tm_hour = 12;
  time_t at = timegm(&tm);
  for (auto _ : state) {
    const uint8_t* lp = c.leaf.data();
    const uint8_t* ip = c.inter.data();
    X509* leaf = d2i_X509(nullptr, &lp, long(c.leaf.size()));
    X509* inter = d2i_X509(nullptr, &ip, long(c.inter.size()));
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, inter);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, untrusted);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM_set1_host(param, kHost, 0);
    X509_VERIFY_PARAM_set_time(param, at);
    int ok = X509_verify_cert(ctx);
    X509_STORE_CTX_free(ctx);
    sk_X509_pop_free(untrusted, X509_free);
    X509_free(leaf);
    if (ok != 1) {
      state.SkipWithError("chain refused");
      break;
    }
  }
  X509_STORE_free(store);
  X509_free(root);
}

}  // namespace

BENCHMARK_CAPTURE(Ours, P256, "p256");
BENCHMARK_CAPTURE(OpenSsl, P256, "p256");
BENCHMARK_CAPTURE(Ours, Rsa2048, "rsa2048");
BENCHMARK_CAPTURE(OpenSsl, Rsa2048, "rsa2048");
BENCHMARK_MAIN();
