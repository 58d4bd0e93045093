// Helpers shared by the curve tests: hex, digests by Wycheproof name,
// scalar fitting and the Wycheproof ECDSA verification run.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "VHash.h"
#include "VNistCurves.h"
#include "WycheproofJson.h"

namespace curvetest {

using namespace velmo;

typedef std::vector<uint8_t> Bytes;

inline Bytes H(const std::string& hex) { return wycheproof::Hex(hex); }

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
inline std::string Lower(std::string s) {
  for (char& c : s) c = (char)tolower(c);
  return s;
}

inline Bytes Digest(const std::string& sha, const Bytes& msg) {
  Bytes out;
  if (sha == "SHA-256") {
    out.resize(32);
    Sha256Digest(msg.data(), (int)msg.size(), out.data());
  } else if (sha == "SHA-384") {
    out.resize(48);
    Sha384DigestBytes(msg.data(), (int)msg.size(), out.data());
  } else if (sha == "SHA-512") {
    out.resize(64);
    Sha512DigestBytes(msg.data(), (int)msg.size(), out.data());
  }
  return out;
}

inline Bytes Str(const char* s) { return Bytes(s, s + strlen(s)); }

// Fits a hex scalar (possibly with a leading 00 or shorter) to width bytes;
// empty when it does not fit.
inline Bytes FitScalar(const Bytes& v, size_t width) {
  size_t start = 0;
  while (v.size() - start > width && v[start] == 0) start++;
  if (v.size() - start > width) return {};
  Bytes out(width - (v.size() - start), 0);
  out.insert(out.end(), v.begin() + start, v.end());
  return out;
}

// How the file encodes its signatures.
enum SigForm { Der, P1363 };

// Runs one Wycheproof ECDSA verification file on the curve of width w
// (32: P-256, 48: P-384, 66: P-521, whose digest is SHA-512): every verdict
// must match the file's.
inline void RunEcdsa(const char* file, int w, SigForm form) {
  wycheproof::File f;
  ASSERT_TRUE(wycheproof::Load(file, &f)) << f.error;
  int checked = 0;
  for (const auto& g : f.root["testGroups"].items) {
    Bytes pub = H(g["publicKey"]["uncompressed"].str);
    ASSERT_EQ(pub.size(), (size_t)(2 * w + 1));
    std::string sha = g["sha"].str;
    for (const auto& t : g["tests"].items) {
      Bytes msg = H(t["msg"].str), sig = H(t["sig"].str);
      Bytes dig = Digest(sha, msg);
      std::vector<uint8_t> rs(2 * (size_t)w, 0);
      bool decoded;
      if (form == Der)
        decoded = EcdsaSigFromDer(sig.data(), (int)sig.size(), rs.data(), rs.data() + w, w);
      else
        decoded = sig.size() == (size_t)(2 * w) && (memcpy(rs.data(), sig.data(), sig.size()), true);
      bool ok = false;
      if (decoded) {
        if (w == 32) {
          ok = P256VerifyDigest(pub.data() + 1, dig.data(), (int)dig.size(), rs.data());
        } else if (w == 48) {
          ok = P384VerifyDigest(pub.data() + 1, dig.data(), (int)dig.size(), rs.data());
        } else {
          Bytes e(66, 0);
          memcpy(e.data() + 2, dig.data(), 64);
          ok = P521Verify(pub.data() + 1, e.data(), rs.data());
        }
      }
      bool valid = t["result"].str == "valid";
      EXPECT_EQ(ok, valid) << file << " tcId " << t["tcId"].Int() << " " << t["comment"].str;
      checked++;
    }
  }
  EXPECT_GT(checked, 200) << file;
}

}  // namespace curvetest
