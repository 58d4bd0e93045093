// The Alt-Svc cache (RFC 7838): alternative services an origin advertised
// over TLS, with their lifetimes, kept in memory by the HTTP client. At most
// 128 entries (the one expiring first is evicted) and 16 alternatives per
// header.
#pragma once
#include <stdint.h>

#include "VString.h"

namespace velmo {

struct VAltSvcEntry {
  VString origin;    // AltSvcOriginKey of the advertising origin
  VString protocol;  // ALPN protocol id as sent
  VString host;      // lower case
  uint16_t port = 0;
  uint64_t expiry = 0;  // Unix seconds; all ones: never
};

struct AltSvcAlternative {
  VString protocol;
  VString host;  // may be empty: the origin's own host
  uint16_t port = 0;
  uint32_t maxAge = 86400;
};

class VAltSvcCache {
 public:
  static constexpr int kMaxEntries = 128;
  static constexpr int kMaxAlternatives = 16;

  // Replaces the origin's alternatives by those of one Alt-Svc header value
  // ("clear" removes them; a header without a valid alternative changes nothing).
  void Update(const char* host, uint16_t port, const char* headerValue, uint64_t now);
  // A live alternative of the origin: the first with the given protocol, else
  // the first of any protocol. Out arguments may be null.
  bool Lookup(const char* host, uint16_t port, const char* protocol, VString* outProtocol, VString* outHost,
              uint16_t* outPort, uint64_t now) const;
  void RemoveOrigin(const VString& originKey);
  void EvictEarliest();

  VAltSvcEntry entries[kMaxEntries];
  int32_t count = 0;
};

[[nodiscard]] int ParseAltSvcHeader(const char* value, AltSvcAlternative* items, int maxItems, bool* clear);
[[nodiscard]] bool ParseAltSvcAlternative(const char* text, int length, AltSvcAlternative& out);
VString AltSvcOriginKey(const char* host, uint16_t port);
VString LowerAsciiCopy(const char* text, int length);
VString UIntToDecimalString(uint64_t value);

}  // namespace velmo
