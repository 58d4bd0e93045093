// Helpers shared by the curve tests: hex, digests by Wycheproof name and
// scalar fitting.
#pragma once
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "VHash.h"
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

}  // namespace curvetest
