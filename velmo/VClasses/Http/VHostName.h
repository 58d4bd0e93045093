// Host-name services of the HTTP client: the ASCII form of an
// internationalised host (IDNA "xn--" labels with RFC 3492 Punycode) and the
// text form of IPv6 addresses (RFC 4291 section 2.2).
//
// Both conversions report failure only through an empty result.
#pragma once
#include <stdint.h>
#include "VBytes.h"
#include "VString.h"

namespace velmo {

// The host label by label: ASCII labels are copied unchanged (case kept, no
// length check), any other label becomes "xn--" plus its Punycode form, which
// must be 1 to 59 characters so that the label stays within 63. No mapping or
// normalisation is applied. Empty labels survive, so every dot of the input
// is in the output. A null host, bad UTF-8 (cut sequence, overlong form,
// surrogate, value above U+10FFFF) or a label of more than 256 code points
// gives an empty string.
[[nodiscard]] VString HostToAscii(const char* host);

// The Punycode form of one label (RFC 3492 section 6.3) without the "xn--"
// prefix; basic code points keep their case. Empty on failure (surrogates,
// values above U+10FFFF, overflow) or when count is below 1.
VString PunycodeEncode(const int32_t* codePoints, int count);

// The bias adaptation of RFC 3492 section 6.1.
int PunycodeAdapt(uint32_t delta, uint32_t numPoints, bool firstTime);

// 16 bytes in network order, or an empty VBytes when the text is no IPv6
// literal. No brackets or white space; an optional "%zone" (at least one
// character) is accepted and dropped.
[[nodiscard]] VBytes ParseIpv6Literal(const char* text);
bool IsIpv6Literal(const char* text);

}  // namespace velmo
