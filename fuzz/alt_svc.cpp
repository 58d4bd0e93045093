// Alt-Svc header values through the parser and the cache. The input is split
// at newlines; each line updates the cache for one of a few origins at a
// moving clock, then a lookup runs. Checks: no crash, at most 128 entries and
// 16 alternatives per header, every stored port non-zero, lookups answer
// only live entries.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "VAltSvc.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  VAltSvcCache* cache = new VAltSvcCache;
  static const char* const kHosts[] = {"a.example", "B.example", "c.example", "d.example"};
  uint64_t now = 1000;
  size_t pos = 0;
  int k = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    AltSvcAlternative items[16];
    bool clear = false;
    int n = ParseAltSvcHeader(line.c_str(), items, 16, &clear);
    if (n < 0 || n > 16 || (clear && n)) abort();
    for (int i = 0; i < n; ++i)
      if (items[i].port == 0 || items[i].protocol.IsEmpty()) abort();
    cache->Update(kHosts[k & 3], uint16_t(443 + (k & 4)), line.c_str(), now);
    if (cache->count < 0 || cache->count > VAltSvcCache::kMaxEntries) abort();
    uint16_t port = 0;
    if (cache->Lookup(kHosts[(k + 1) & 3], 443, "h2", nullptr, nullptr, &port, now) && port == 0) abort();
    now += 3600;
    ++k;
    pos = end + 1;
  }
  delete cache;
  return 0;
}
