// Windows has no CA bundle file: the system chain engine
// (OsVerifyCertificateChain) answers every chain, so the default store stays
// empty. Unix paths are not tried here on purpose: "/etc/ssl/..." would
// resolve on the current drive (C:\etc\ssl\...), where any user may create
// the folders and plant an anchor.
#include "VCertVerify.h"

namespace velmo {

int TrustStoreBundlePaths(const char* const** paths) {
  if (paths) *paths = nullptr;
  return 0;
}

}  // namespace velmo
