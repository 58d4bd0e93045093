// The certificate chains of tests/Core/certs (made by make-certs.sh) and the
// verdict `openssl verify -purpose sslserver -verify_hostname` gives each,
// with the test root as the only trust anchor.
#pragma once

struct CertChainCase {
  const char* name;
  const char* host;
  const char* files[4];  // leaf first, then what the server sends; null-ended
  int trusted;
};

inline constexpr CertChainCase kCertChainCases[] = {
    {"good chain", "good.velmo.test", {"good", "int2", "int1", nullptr}, 1},
    {"shuffled intermediates", "good.velmo.test", {"good", "int1", "int2", nullptr}, 1},
    {"unknown CA", "good.velmo.test", {"unknown-leaf", "unknown-root", nullptr, nullptr}, 0},
    {"wrong host", "other.velmo.test", {"good", "int2", "int1", nullptr}, 0},
    {"expired leaf", "good.velmo.test", {"expired", "int2", "int1", nullptr}, 0},
    {"clientAuth-only leaf", "good.velmo.test", {"clientauth", "int2", "int1", nullptr}, 0},
};
