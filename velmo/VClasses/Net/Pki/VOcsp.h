// Verification of one OCSP response (RFC 6960) for one certificate: the
// response stapled by a TLS server, the server's leaf, the certificate that
// issued it and the current time in, "authentic, current and about this
// leaf" and its answer out. Nothing is fetched or cached; the function is
// pure and works on caller-owned bytes.
//
// The response is read with VDer.h's Lenient rule, not the Strict one of
// certificates: tags without the high-tag-number form, lengths in short form
// or long form with 1 to 3 bytes (not necessarily minimal), and every element
// checked to lie inside its parent.
#pragma once
#include <stdint.h>

namespace velmo {

// The answer of a verified response.
enum OcspStatus : int { OcspStatus_None = -1, OcspStatus_Good = 0, OcspStatus_Revoked = 1, OcspStatus_Unknown = 2 };

// True when the response is well formed, answers for the leaf, is current
// at now14 (thisUpdate <= now14 <= nextUpdate, no skew allowance) and is
// signed by the issuer or by a delegated responder the issuer certified
// (id-kp-OCSPSigning); *status then holds the answer. *status is -1 on
// every failure.
[[nodiscard]] bool OcspVerifyResponse(const uint8_t* response, int responseLen, const uint8_t* leaf, int leafLen,
                                      const uint8_t* issuer, int issuerLen, const char* now14, int* status);

// Header size or -1 (len >= 2 needed); the contents are not checked to fit.
[[nodiscard]] int OcspReadHeader(const uint8_t* data, int len, uint8_t* tag, int* contentLen);
// Reads the element at *cursor (an offset in [0, len)), which must fit in
// len and, unless expectedTag is 0, carry that tag; moves the cursor past it.
// Outputs may be null; on false the cursor is unchanged.
[[nodiscard]] bool OcspNextElement(const uint8_t* data, int len, int* cursor, uint8_t expectedTag,
                                   const uint8_t** element, int* elementLen, const uint8_t** contents, int* contentLen,
                                   uint8_t* tag);

}  // namespace velmo
