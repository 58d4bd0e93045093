// Alt-Svc header parsing (RFC 7838 section 3) and the cache.
#include "VAltSvc.h"

#include <string.h>

#include "VByteReader.h"

namespace velmo {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualsNoCase(const char* a, int n, const char* lower) {
  if (int(strlen(lower)) != n) return false;
  for (int i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

VString LowerAsciiCopy(const char* text, int length) {
  if (!text || length <= 0) return VString();
  VString s(text, length);
  s.MakeLower();
  return s;
}

VString UIntToDecimalString(uint64_t value) {
  char buf[24];
  int n = 0;
  do {
    buf[sizeof buf - 1 - n] = char('0' + value % 10);
    value /= 10;
    ++n;
  } while (value);
  return VString(buf + sizeof buf - n, n);
}

VString AltSvcOriginKey(const char* host, uint16_t port) {
  VString key = LowerAsciiCopy(host, host ? int(strlen(host)) : 0);
  key.Append(':');
  key.Append(UIntToDecimalString(port));
  return key;
}

bool ParseAltSvcAlternative(const char* text, int length, AltSvcAlternative& out) {
  out.protocol.Clear();
  out.host.Clear();
  out.port = 0;
  out.maxAge = 86400;
  if (!text || length < 0) return false;
  VByteReader bounds(text, size_t(length));  // the alternative's extent
  const char* p = reinterpret_cast<const char*>(bounds.Ptr(size_t(length)));
  if (length && !p) return false;
  int b = 0, e = length;
  while (b < e && IsBlank(p[b])) ++b;
  while (e > b && IsBlank(p[e - 1])) --e;
  // Protocol id up to '=' (spaces before it dropped, kept as written).
  int eq = b;
  while (eq < e && p[eq] != '=') ++eq;
  if (eq >= e) return false;
  int pe = eq;
  while (pe > b && p[pe - 1] == ' ') --pe;
  if (pe == b) return false;
  // Quoted alt-authority.
  int i = eq + 1;
  while (i < e && IsBlank(p[i])) ++i;
  if (i >= e || p[i] != '"') return false;
  int q1 = i;
  int q2 = q1 + 1;
  while (q2 < e && p[q2] != '"') ++q2;
  if (q2 >= e) return false;
  int colon = -1;
  for (int k = q1 + 1; k < q2; ++k)
    if (p[k] == ':') colon = k;
  if (colon < 0 || colon + 1 >= q2) return false;
  uint32_t port = 0;
  for (int k = colon + 1; k < q2; ++k) {
    if (!IsDigit(p[k])) return false;
    port = port * 10 + uint32_t(p[k] - '0');
    if (port > 65535) return false;
  }
  if (port == 0) return false;
  AltSvcAlternative alt;
  alt.protocol = VString(p + b, pe - b);
  alt.host = VString(p + q1 + 1, colon - q1 - 1);
  alt.port = uint16_t(port);
  // Parameters.
  i = q2 + 1;
  for (;;) {
    while (i < e && (IsBlank(p[i]) || p[i] == ';')) ++i;
    if (i >= e) break;
    int ns = i;
    while (i < e && p[i] != ';' && p[i] != '=') ++i;
    int ne = i;
    while (ne > ns && IsBlank(p[ne - 1])) --ne;
    const char* value = nullptr;
    int valueLength = 0;
    if (i < e && p[i] == '=') {
      ++i;
      while (i < e && IsBlank(p[i])) ++i;
      if (i < e && p[i] == '"') {
        int vs = i + 1;
        int ve = vs;
        while (ve < e && p[ve] != '"') ++ve;
        if (ve >= e) return false;
        value = p + vs;
        valueLength = ve - vs;
        i = ve + 1;
      } else {
        int vs = i;
        while (i < e && !IsBlank(p[i]) && p[i] != ';') ++i;
        value = p + vs;
        valueLength = i - vs;
      }
    }
    if (EqualsNoCase(p + ns, ne - ns, "ma")) {
      if (valueLength < 1) return false;
      uint64_t v = 0;
      for (int k = 0; k < valueLength; ++k) {
        if (!IsDigit(value[k])) return false;
        v = v * 10 + uint64_t(value[k] - '0');
        if (v > 4294967295u) return false;
      }
      alt.maxAge = uint32_t(v);
    }
  }
  out.protocol = alt.protocol;
  out.host = alt.host;
  out.port = alt.port;
  out.maxAge = alt.maxAge;
  return true;
}

int ParseAltSvcHeader(const char* value, AltSvcAlternative* items, int maxItems, bool* clear) {
  if (clear) *clear = false;
  if (!value || !items || maxItems < 1) return 0;
  int n = int(strlen(value));
  int i = 0;
  while (i < n && IsBlank(value[i])) ++i;
  int t = i;
  while (t < n && value[t] != ',' && !IsBlank(value[t])) ++t;
  if (EqualsNoCase(value + i, t - i, "clear")) {
    int k = t;
    while (k < n && IsBlank(value[k])) ++k;
    if (k == n) {
      if (clear) *clear = true;
      return 0;
    }
  }
  int stored = 0;
  while (i < n && stored < maxItems) {
    int end = i;
    bool quoted = false;
    while (end < n && (quoted || value[end] != ',')) {
      if (value[end] == '"') quoted = !quoted;
      ++end;
    }
    AltSvcAlternative alt;
    if (ParseAltSvcAlternative(value + i, end - i, alt) && !alt.protocol.IsEmpty()) {
      items[stored].protocol = alt.protocol;
      items[stored].host = alt.host;
      items[stored].port = alt.port;
      items[stored].maxAge = alt.maxAge;
      ++stored;
    }
    i = end + 1;
  }
  return stored;
}

void VAltSvcCache::RemoveOrigin(const VString& originKey) {
  for (int i = 0; i < count;) {
    if (entries[i].origin == originKey) {
      --count;
      if (i != count) {
        entries[i].origin.Swap(entries[count].origin);
        entries[i].protocol.Swap(entries[count].protocol);
        entries[i].host.Swap(entries[count].host);
        entries[i].port = entries[count].port;
        entries[i].expiry = entries[count].expiry;
      }
      entries[count] = VAltSvcEntry();
    } else {
      ++i;
    }
  }
}

void VAltSvcCache::EvictEarliest() {
  if (count < 1) return;
  int victim = 0;
  for (int i = 1; i < count; ++i)
    if (entries[i].expiry < entries[victim].expiry) victim = i;
  --count;
  if (victim != count) {
    entries[victim].origin.Swap(entries[count].origin);
    entries[victim].protocol.Swap(entries[count].protocol);
    entries[victim].host.Swap(entries[count].host);
    entries[victim].port = entries[count].port;
    entries[victim].expiry = entries[count].expiry;
  }
  entries[count] = VAltSvcEntry();
}

void VAltSvcCache::Update(const char* host, uint16_t port, const char* headerValue, uint64_t now) {
  if (!host || !*host || !headerValue) return;
  VString key = AltSvcOriginKey(host, port);
  AltSvcAlternative items[kMaxAlternatives];
  bool clear = false;
  int n = ParseAltSvcHeader(headerValue, items, kMaxAlternatives, &clear);
  if (n == 0 && !clear) return;
  RemoveOrigin(key);
  VString requestHost = LowerAsciiCopy(host, int(strlen(host)));
  for (int i = 0; i < n; ++i) {
    if (count >= kMaxEntries) EvictEarliest();
    VAltSvcEntry& e = entries[count++];
    e.origin = key;
    e.protocol = items[i].protocol;
    e.host = items[i].host.IsEmpty() ? requestHost : LowerAsciiCopy(items[i].host.Data(), items[i].host.Length());
    e.port = items[i].port;
    e.expiry = now > UINT64_MAX - items[i].maxAge ? UINT64_MAX : now + items[i].maxAge;
  }
}

bool VAltSvcCache::Lookup(const char* host, uint16_t port, const char* protocol, VString* outProtocol,
                          VString* outHost, uint16_t* outPort, uint64_t now) const {
  if (!host || !*host) return false;
  VString key = AltSvcOriginKey(host, port);
  const VAltSvcEntry* any = nullptr;
  const VAltSvcEntry* answer = nullptr;
  for (int i = 0; i < count; ++i) {
    const VAltSvcEntry& e = entries[i];
    if (e.expiry <= now || e.origin != key) continue;
    if (!any) any = &e;
    if (protocol && e.protocol.Compare(protocol) == 0) {
      answer = &e;
      break;
    }
  }
  if (!answer) answer = any;
  if (!answer) return false;
  if (outProtocol) *outProtocol = answer->protocol;
  if (outHost) *outHost = answer->host;
  if (outPort) *outPort = answer->port;
  return true;
}

}  // namespace velmo
