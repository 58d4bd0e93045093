// Session tickets (RFC 8446 §4.6.1) kept in memory for resumption: one
// ticket per "lower-cased server name:port", at most 32, each offered at
// most once. Times come from the monotonic millisecond clock. No lock: a
// cache belongs to the thread that runs its owner's event loop.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VString.h"

namespace velmo {

struct VTlsTicketEntry {
  VString key;    // name (A-Z lower-cased, at most 255 bytes) ":" port
  VBytes ticket;  // 1..4096 bytes
  uint8_t secret[48];
  int secretLen = 0;  // 32 or 48
  int suite = 0;
  uint32_t lifetime = 0;  // seconds, 1..604800
  uint32_t ageAdd = 0;
  uint64_t storedMs = 0;

  VTlsTicketEntry();
  ~VTlsTicketEntry();
  VTlsTicketEntry(const VTlsTicketEntry&) = delete;
  VTlsTicketEntry& operator=(const VTlsTicketEntry&) = delete;
  // Empty key and ticket, secret wiped, numbers 0.
  static void Clear(VTlsTicketEntry* entry);
};

class VTlsTicketCache {
 public:
  static constexpr int kMaxEntries = 32;
  static constexpr int kMaxTicket = 4096;
  static constexpr uint32_t kMaxLifetime = 604800;  // seven days (RFC 8446 §4.6.1)

  VTlsTicketCache();
  ~VTlsTicketCache();
  VTlsTicketCache(const VTlsTicketCache&) = delete;
  VTlsTicketCache& operator=(const VTlsTicketCache&) = delete;

  // False, cache unchanged, for an empty name, a ticket outside 1..4096
  // bytes, a secret length other than 32 or 48 or a lifetime outside
  // 1..604800. An entry of the same key is replaced in place; a 33rd key
  // evicts the entry stored earliest.
  bool Store(const char* serverName, uint16_t port, const uint8_t* ticket, int ticketLen, const uint8_t* secret,
             int secretLen, int suite, uint32_t lifetime, uint32_t ageAdd, uint64_t nowMs);
  // Removes the entry of the key whatever its state; true, with a copy in
  // out, only when it was still within its lifetime.
  bool Take(const char* serverName, uint16_t port, uint64_t nowMs, VTlsTicketEntry* out);
  int FindIndex(const VString& key) const;
  void RemoveAt(int index);
  int Count() const { return m_count; }
  const VTlsTicketEntry& At(int index) const { return m_entries[index]; }

  // "name:port" with A-Z lower-cased and the name cut after 255 bytes.
  static VString MakeKey(const char* serverName, uint16_t port);

 private:
  VTlsTicketEntry m_entries[kMaxEntries];
  int m_count = 0;
};

}  // namespace velmo
