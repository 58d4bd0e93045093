// HTTP Strict Transport Security (RFC 6797): the hosts that may only be
// reached over HTTPS. A host is such a host when it is in the built-in
// preload table or when a response that arrived over TLS carried a valid
// Strict-Transport-Security header for it. The store lives in memory only.
//
// Host matching is byte-wise after lowering A-Z; no trailing-dot removal and
// no IDNA conversion. Hosts with a port, brackets or any IPv6 text, and IPv4
// literals never enter the store (RFC 6797 section 8.1.1: IP literals are not
// Known HSTS Hosts).
#pragma once
#include <stdint.h>

#include "VString.h"

namespace velmo {

struct VHstsEntry {
  VString host;  // ASCII lower case
  uint64_t expiry = 0;  // Unix seconds; all ones: never
  bool includeSubDomains = false;
};

struct VHstsStore {
  static constexpr int kCapacity = 256;
  VHstsEntry entries[kCapacity];
  int count = 0;

  // Records (maxAge > 0), refreshes, or removes (maxAge <= 0) a host. A new
  // host in a full store evicts the entry that expires first (lowest index
  // on a tie). The expiry saturates at all ones.
  void Add(const char* host, int64_t maxAge, bool includeSubDomains, uint64_t now);
  // The host, or a parent domain recorded with includeSubDomains, is a live
  // entry (expiry > now).
  bool IsKnown(const char* host, uint64_t now) const;
  // Moves the last live entry into the gap; out-of-range indexes do nothing.
  void RemoveAt(int index);
};

struct VHstsPreloadRow {
  const char* host;  // lower case, no trailing dot
  uint64_t flags;    // bit 0: includeSubDomains
};

constexpr int kHstsPreloadCount = 112;
extern const VHstsPreloadRow kHstsPreload[kHstsPreloadCount];

// The host (A-Z lowered) equals a row, or ends in "." and a row that has
// includeSubDomains. A null or empty host is not preloaded.
bool IsHstsPreloaded(const char* host);

// "http://" (scheme in any case) is replaced by "https://" and an explicit
// ":80" at the end of the authority is dropped; a URL without a scheme is
// read as an authority. Empty for a null URL.
VString UpgradeToHttps(const char* url);

}  // namespace velmo
