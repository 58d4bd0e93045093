// Classic Diffie-Hellman over a prime field whose prime and generator come
// from the peer (Apple Remote Desktop authentication of the RFB client).
//
// Inputs are unsigned big-endian numbers (leading zero bytes ignored). The
// result is big-endian, left-padded to the length of p without its leading
// zero bytes. Degenerate groups and public values are refused with the empty
// VBytes, which is also the answer to an empty input or an out-of-memory
// failure. Every intermediate number, the private exponent included, is
// wiped before return.
#pragma once
#include "VBytes.h"

namespace velmo {

// g^x mod p; needs p odd and above 2, 1 < g < p - 1 and x > 1.
[[nodiscard]] VBytes DhPublicValue(const VBytes& p, const VBytes& g, const VBytes& x);
// y^x mod p; needs p odd and above 2, 1 < y < p - 1, x > 1 and a result
// above 1.
[[nodiscard]] VBytes DhSharedSecret(const VBytes& p, const VBytes& y, const VBytes& x);

}  // namespace velmo
