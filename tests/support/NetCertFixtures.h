// The certificate fixtures of tests/Net/certs (made by
// tools/testdata/tls_certs.sh) and a small DER toolkit for tests: a trusting
// TLV splitter and a minimal encoder, used to rebuild a fixture with one
// part changed.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "VTlsClientKey.h"

namespace netcerts {

// The fixed "now" the fixtures were made for (all valid at this time).
inline constexpr char kNow14[] = "20270615120000";

using Bytes = std::vector<uint8_t>;

inline std::string Dir() { return std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/"; }

inline Bytes ReadPath(const std::string& path) {
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

inline Bytes Read(const std::string& name) { return ReadPath(Dir() + name); }
inline Bytes Der(const std::string& name) { return Read(name + ".der"); }
inline std::string Text(const std::string& name) {
  Bytes b = Read(name);
  return std::string(b.begin(), b.end());
}

// Lines of a fixture text file without comments, split on spaces.
inline std::vector<std::vector<std::string>> Rows(const std::string& name) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(Text(name));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::vector<std::string> row;
    std::string w;
    while (ls >> w) row.push_back(w);
    rows.push_back(row);
  }
  return rows;
}

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const uint8_t* p, int n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// --- DER toolkit (trusts its input: fixtures only) ---------------------------

struct Tlv {
  uint8_t tag;
  Bytes body;
};

inline std::vector<Tlv> Children(const Bytes& b) {
  std::vector<Tlv> out;
  size_t i = 0;
  while (i + 2 <= b.size()) {
    uint8_t tag = b[i++];
    size_t len = b[i++];
    if (len & 0x80) {
      int n = int(len & 0x7f);
      len = 0;
      while (n--) len = (len << 8) | b[i++];
    }
    out.push_back({tag, Bytes(b.begin() + long(i), b.begin() + long(i + len))});
    i += len;
  }
  return out;
}

inline Bytes Enc(uint8_t tag, const Bytes& body) {
  Bytes out{tag};
  size_t n = body.size();
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else {
    Bytes len;
    while (n) {
      len.insert(len.begin(), uint8_t(n));
      n >>= 8;
    }
    out.push_back(uint8_t(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes Enc(const Tlv& t) { return Enc(t.tag, t.body); }

inline Bytes Cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes EncAll(const std::vector<Tlv>& items) {
  Bytes out;
  for (const Tlv& t : items) {
    Bytes e = Enc(t);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// A certificate taken apart: tbs fields (version included when present),
// the outer algorithm and the signature BIT STRING.
struct CertParts {
  std::vector<Tlv> tbs;
  Tlv alg;
  Tlv sig;
  Bytes Build() const { return Enc(0x30, Cat({Enc(0x30, EncAll(tbs)), Enc(alg), Enc(sig)})); }
};

inline CertParts Split(const Bytes& cert) {
  CertParts p;
  std::vector<Tlv> top = Children(Children(cert)[0].body);
  p.tbs = Children(top[0].body);
  p.alg = top[1];
  p.sig = top[2];
  return p;
}

// The client key of kind "rsa", "p256" or "p384" from the fixtures' raw
// numbers (the server certificates' keys, "key" rows of tls13.txt); an empty
// key for another kind.
inline velmo::VTlsClientKey FixtureClientKey(const std::string& kind) {
  velmo::VTlsClientKey k;
  auto put = [](uint8_t* dst, int* len, const std::string& hex) {
    Bytes b = FromHex(hex);
    memcpy(dst, b.data(), b.size());
    if (len) *len = int(b.size());
  };
  for (auto& r : Rows("tls13.txt")) {
    if (r[0] != "key" || r[1] != kind) continue;
    if (kind == "rsa") {
      k.keyKind = velmo::VTlsClientKey::Kind_Rsa;
      put(k.rsaModulus, &k.rsaModulusLen, r[2]);
      put(k.rsaPublicExponent, &k.rsaPublicExponentLen, r[3]);
      put(k.rsaPrivateExponent, &k.rsaPrivateExponentLen, r[4]);
    } else if (kind == "p256" || kind == "p384") {
      k.keyKind = kind == "p256" ? velmo::VTlsClientKey::Kind_P256 : velmo::VTlsClientKey::Kind_P384;
      put(k.ecPrivateKey, nullptr, r[2]);
      put(k.ecPublicKey, nullptr, r[3]);
    }
  }
  return k;
}

}  // namespace netcerts
