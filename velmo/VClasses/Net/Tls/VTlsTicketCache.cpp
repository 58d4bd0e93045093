// Session ticket cache; see VTlsTicketCache.h.
#include "VTlsTicketCache.h"

#include "VCryptoCore.h"
#include "VRuntime.h"

namespace velmo {

VTlsTicketEntry::VTlsTicketEntry() { SecureZero(secret, sizeof secret); }

VTlsTicketEntry::~VTlsTicketEntry() { Clear(this); }

void VTlsTicketEntry::Clear(VTlsTicketEntry* entry) {
  if (!entry) return;
  entry->key.Clear();
  entry->ticket.Wipe();
  entry->ticket.Clear();
  SecureZero(entry->secret, sizeof entry->secret);
  entry->secretLen = 0;
  entry->suite = 0;
  entry->lifetime = 0;
  entry->ageAdd = 0;
  entry->storedMs = 0;
}

namespace {

// Moves every field of src into dst and clears src.
void MoveEntry(VTlsTicketEntry* dst, VTlsTicketEntry* src) {
  VTlsTicketEntry::Clear(dst);
  dst->key.Swap(src->key);
  dst->ticket.Swap(src->ticket);
  memcpy(dst->secret, src->secret, sizeof dst->secret);
  dst->secretLen = src->secretLen;
  dst->suite = src->suite;
  dst->lifetime = src->lifetime;
  dst->ageAdd = src->ageAdd;
  dst->storedMs = src->storedMs;
  VTlsTicketEntry::Clear(src);
}

}  // namespace

VTlsTicketCache::VTlsTicketCache() = default;

VTlsTicketCache::~VTlsTicketCache() {
  for (int i = 0; i < m_count; i++) VTlsTicketEntry::Clear(&m_entries[i]);
  m_count = 0;
}

VString VTlsTicketCache::MakeKey(const char* serverName, uint16_t port) {
  char buf[256 + 8];
  int n = 0;
  if (serverName) {
    for (; n < 255 && serverName[n]; n++) {
      char c = serverName[n];
      buf[n] = (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
    }
  }
  buf[n++] = ':';
  // The port as an unsigned decimal.
  char digits[6];
  int d = 0;
  unsigned v = port;
  do {
    digits[d++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (d) buf[n++] = digits[--d];
  return VString(buf, n);
}

int VTlsTicketCache::FindIndex(const VString& key) const {
  for (int i = 0; i < m_count; i++) {
    if (m_entries[i].key == key) return i;
  }
  return -1;
}

void VTlsTicketCache::RemoveAt(int index) {
  if (index < 0 || index >= m_count) return;
  for (int i = index; i + 1 < m_count; i++) MoveEntry(&m_entries[i], &m_entries[i + 1]);
  VTlsTicketEntry::Clear(&m_entries[m_count - 1]);
  m_count--;
}

bool VTlsTicketCache::Store(const char* serverName, uint16_t port, const uint8_t* ticket, int ticketLen,
                            const uint8_t* secret, int secretLen, int suite, uint32_t lifetime, uint32_t ageAdd,
                            uint64_t nowMs) {
  if (!serverName || !serverName[0] || !ticket || ticketLen < 1 || ticketLen > kMaxTicket || !secret ||
      (secretLen != 32 && secretLen != 48) || lifetime < 1 || lifetime > kMaxLifetime)
    return false;
  VBytes copy(ticket, static_cast<uint32_t>(ticketLen));
  if (copy.Size() != static_cast<uint32_t>(ticketLen)) return false;
  VString key = MakeKey(serverName, port);
  int index = FindIndex(key);
  if (index < 0) {
    if (m_count == kMaxEntries) {
      int oldest = 0;
      for (int i = 1; i < m_count; i++) {
        if (m_entries[i].storedMs < m_entries[oldest].storedMs) oldest = i;
      }
      RemoveAt(oldest);
    }
    index = m_count++;
  }
  VTlsTicketEntry& e = m_entries[index];
  VTlsTicketEntry::Clear(&e);
  e.key = key;
  e.ticket.Swap(copy);
  memcpy(e.secret, secret, static_cast<size_t>(secretLen));
  e.suite = suite;
  e.ageAdd = ageAdd;
  e.storedMs = nowMs;
  e.secretLen = secretLen;
  e.lifetime = lifetime;
  return true;
}

bool VTlsTicketCache::Take(const char* serverName, uint16_t port, uint64_t nowMs, VTlsTicketEntry* out) {
  if (!serverName) return false;
  int index = FindIndex(MakeKey(serverName, port));
  if (index < 0) return false;
  VTlsTicketEntry& e = m_entries[index];
  bool valid = e.secretLen != 0 && e.lifetime != 0 && nowMs >= e.storedMs &&
               nowMs - e.storedMs < uint64_t(e.lifetime) * 1000;
  if (valid && out) {
    VTlsTicketEntry::Clear(out);
    out->key = e.key;
    out->ticket = VBytes(e.ticket.Data(), e.ticket.Size());
    memcpy(out->secret, e.secret, sizeof out->secret);
    out->secretLen = e.secretLen;
    out->suite = e.suite;
    out->lifetime = e.lifetime;
    out->ageAdd = e.ageAdd;
    out->storedMs = e.storedMs;
  }
  // Each ticket is offered at most once (RFC 8446 §C.4); an expired one is
  // simply dropped.
  RemoveAt(index);
  return valid && out;
}

}  // namespace velmo
