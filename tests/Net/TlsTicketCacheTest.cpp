// The session ticket cache: keys, limits, eviction of the entry stored
// earliest, expiry and single use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VCryptoCore.h"
#include "VTlsTicketCache.h"

namespace {

using velmo::VTlsTicketCache;
using velmo::VTlsTicketEntry;

const uint8_t kTicket[4] = {1, 2, 3, 4};
uint8_t kSecret[48] = {9, 8, 7};

bool Put(VTlsTicketCache& c, const char* name, uint16_t port, uint64_t now, uint32_t lifetime = 3600) {
  return c.Store(name, port, kTicket, 4, kSecret, 32, 0x1301, lifetime, 0x01020304, now);
}

TEST(TlsTicketCache, Keys) {
  EXPECT_EQ(std::string(VTlsTicketCache::MakeKey("Host.Example.TEST", 443).Data()), "host.example.test:443");
  EXPECT_EQ(std::string(VTlsTicketCache::MakeKey("a", 0).Data()), "a:0");
  EXPECT_EQ(std::string(VTlsTicketCache::MakeKey("a", 65535).Data()), "a:65535");
  std::string longName(300, 'X');
  std::string key = VTlsTicketCache::MakeKey(longName.c_str(), 1).Data();
  EXPECT_EQ(key, std::string(255, 'x') + ":1");

  VTlsTicketCache c;
  ASSERT_TRUE(Put(c, "Mixed.Case.Test", 443, 1000));
  VTlsTicketEntry e;
  EXPECT_FALSE(c.Take("mixed.case.test", 8443, 1000, &e));
  EXPECT_EQ(c.Count(), 1);
  ASSERT_TRUE(c.Take("mixed.case.test", 443, 1000, &e));
  EXPECT_EQ(std::string(e.key.Data()), "mixed.case.test:443");
  EXPECT_EQ(e.ticket.Size(), 4u);
  EXPECT_EQ(e.secretLen, 32);
  EXPECT_EQ(e.secret[0], 9);
  EXPECT_TRUE(velmo::CtIsZero(e.secret + 32, 16));
  EXPECT_EQ(e.suite, 0x1301);
  EXPECT_EQ(e.ageAdd, 0x01020304u);
  EXPECT_EQ(e.storedMs, 1000u);
  // Single use: the second take finds nothing.
  EXPECT_FALSE(c.Take("mixed.case.test", 443, 1000, &e));
  EXPECT_EQ(c.Count(), 0);
}

TEST(TlsTicketCache, StoreRefusals) {
  VTlsTicketCache c;
  std::vector<uint8_t> big(4097, 1);
  struct Case {
    const char* what;
    const char* name;
    const uint8_t* ticket;
    int ticketLen;
    int secretLen;
    uint32_t lifetime;
    bool ok;
  } cases[] = {
      {"plain", "h", kTicket, 4, 32, 1, true},
      {"48-byte secret, seven days", "h", kTicket, 4, 48, 604800, true},
      {"4096-byte ticket", "h", big.data(), 4096, 32, 10, true},
      {"4097-byte ticket", "h", big.data(), 4097, 32, 10, false},
      {"empty ticket", "h", kTicket, 0, 32, 10, false},
      {"null ticket", "h", nullptr, 4, 32, 10, false},
      {"lifetime 0", "h", kTicket, 4, 32, 0, false},
      {"lifetime 604801", "h", kTicket, 4, 32, 604801, false},
      {"40-byte secret", "h", kTicket, 4, 40, 10, false},
      {"empty name", "", kTicket, 4, 32, 10, false},
      {"null name", nullptr, kTicket, 4, 32, 10, false},
  };
  for (const Case& k : cases) {
    VTlsTicketCache fresh;
    EXPECT_EQ(fresh.Store(k.name, 443, k.ticket, k.ticketLen, kSecret, k.secretLen, 0x1302, k.lifetime, 0, 5), k.ok)
        << k.what;
    EXPECT_EQ(fresh.Count(), k.ok ? 1 : 0) << k.what;
  }
}

TEST(TlsTicketCache, EvictionAndReplacement) {
  VTlsTicketCache c;
  // 32 servers stored at times 100..131, the first stored latest-but-one time.
  for (int i = 0; i < 32; i++) ASSERT_TRUE(Put(c, ("s" + std::to_string(i)).c_str(), 443, 100 + i));
  EXPECT_EQ(c.Count(), 32);
  // Storing again for s5 replaces its entry in place without evicting.
  ASSERT_TRUE(Put(c, "S5", 443, 500));
  EXPECT_EQ(c.Count(), 32);
  EXPECT_EQ(std::string(c.At(5).key.Data()), "s5:443");
  EXPECT_EQ(c.At(5).storedMs, 500u);
  // A 33rd server evicts s0, stored earliest; the rest move down.
  ASSERT_TRUE(Put(c, "new", 443, 600));
  EXPECT_EQ(c.Count(), 32);
  EXPECT_EQ(c.FindIndex(VTlsTicketCache::MakeKey("s0", 443)), -1);
  EXPECT_EQ(std::string(c.At(0).key.Data()), "s1:443");
  EXPECT_EQ(std::string(c.At(31).key.Data()), "new:443");
  // On a tie the lowest index goes.
  VTlsTicketCache t;
  for (int i = 0; i < 32; i++) ASSERT_TRUE(Put(t, ("t" + std::to_string(i)).c_str(), 1, 7));
  ASSERT_TRUE(Put(t, "u", 1, 7));
  EXPECT_EQ(t.FindIndex(VTlsTicketCache::MakeKey("t0", 1)), -1);
  EXPECT_NE(t.FindIndex(VTlsTicketCache::MakeKey("t1", 1)), -1);
  t.RemoveAt(-1);
  t.RemoveAt(32);
  EXPECT_EQ(t.Count(), 32);
}

TEST(TlsTicketCache, Expiry) {
  VTlsTicketCache c;
  VTlsTicketEntry e;
  ASSERT_TRUE(Put(c, "h", 443, 1000, 10));
  EXPECT_TRUE(c.Take("h", 443, 1000 + 9999, &e));
  ASSERT_TRUE(Put(c, "h", 443, 1000, 10));
  // Exactly the lifetime: expired, and gone afterwards.
  EXPECT_FALSE(c.Take("h", 443, 1000 + 10000, &e));
  EXPECT_EQ(c.Count(), 0);
  // A clock that went backwards does not make an entry valid.
  ASSERT_TRUE(Put(c, "h", 443, 1000, 10));
  EXPECT_FALSE(c.Take("h", 443, 999, &e));
  VTlsTicketEntry::Clear(&e);
  EXPECT_EQ(e.secretLen, 0);
  EXPECT_TRUE(e.key.IsEmpty());
}

}  // namespace
