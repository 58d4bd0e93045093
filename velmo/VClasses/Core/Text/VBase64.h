// Base64 (RFC 4648): encoding with the standard alphabet and padding;
// decoding of the standard and URL-safe alphabets, with white space anywhere
// and the padding optional. Decoding is all or nothing.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VString.h"

namespace velmo {

// Characters for n input bytes: 4 * ((n + 2) / 3).
inline uint64_t Base64EncodedLength(uint64_t n) { return 4 * ((n + 2) / 3); }
// Writes Base64EncodedLength(n) characters (no terminator) to out.
void Base64EncodeTo(const void* data, size_t n, char* out);

// Standard alphabet with "=" padding, no line breaks. An empty input, one
// above 0x5ffffffb bytes or a failed allocation gives the null string.
VString Base64Encode(const VBytes& data);

// The core decoder: text of length characters (NUL bytes are not special).
// Length 0, or text of white space only, succeeds with an emptied output only
// when allowEmpty is set. On failure out is unchanged.
[[nodiscard]] bool Base64DecodeBuffer(const char* text, size_t length, bool allowEmpty, VBytes& out);
// NUL-terminated text; a null pointer or an empty text fails.
[[nodiscard]] bool Base64Decode(const char* text, VBytes& out);
[[nodiscard]] bool Base64Decode(const VString& text, VBytes& out);

}  // namespace velmo
