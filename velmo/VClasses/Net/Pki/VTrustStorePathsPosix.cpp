// The CA bundle files of Unix systems that the default trust store tries in
// order, when the platform has no chain engine of its own: Debian and Ubuntu
// (ca-certificates), Fedora and RHEL, openSUSE, the extracted p11-kit bundle,
// Alpine and the BSDs, and the Homebrew OpenSSL folders.
#include "VCertVerify.h"

namespace velmo {

namespace {
const char* const kBundlePaths[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
    "/usr/local/etc/openssl/cert.pem",
    "/opt/homebrew/etc/openssl@3/cert.pem",
    "/etc/openssl/certs/ca-certificates.crt",
};
}  // namespace

int TrustStoreBundlePaths(const char* const** paths) {
  if (paths) *paths = kBundlePaths;
  return static_cast<int>(sizeof kBundlePaths / sizeof kBundlePaths[0]);
}

}  // namespace velmo
