// Constants shared by the digest and HMAC code (not part of the public API).
#pragma once
#include <stdint.h>

namespace velmo {
#include "VHashConstants.inc"

// MD4, MD5 and SHA-1 initial values (RFC 1320, RFC 1321, FIPS 180-4).
constexpr uint32_t kMdInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

}  // namespace velmo
