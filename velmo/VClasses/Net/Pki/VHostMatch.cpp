// Host names against the subject alternative names (RFC 6125 §6.4, no
// common-name fallback; a wildcard stands for exactly one whole left-most
// label) and the IP literal parsers (RFC 4291 §2.2 text forms).
#include "VByteReader.h"
#include "VDer.h"
#include "VCertVerify.h"
#include "VRuntime.h"
#include "VX509.h"

namespace velmo {

namespace {

constexpr uint8_t kTagDnsName = 0x82;    // GeneralName dNSName [2] IA5String
constexpr uint8_t kTagIpAddress = 0x87;  // GeneralName iPAddress [7] OCTET STRING
constexpr int kMaxNames = 4096;
constexpr int kMaxDnsName = 255;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

int IndexOf(const char* s, int n, char c, int from) {
  for (int i = from; i < n; ++i)
    if (s[i] == c) return i;
  return -1;
}

// One GeneralName of the list; false when the list is malformed.
bool NextName(VDerReader& r, uint8_t* tag, const char** body, int* bodyLen) {
  VDerElement e;
  if (!r.ReadAnyElement(&e)) return false;
  *tag = e.tag;
  *body = reinterpret_cast<const char*>(e.contents.data);
  *bodyLen = static_cast<int>(e.contents.size);
  return true;
}

bool WildcardMatches(const char* entry, int entryLen, const char* host, int hostLen) {
  // "*.b.c": at least 4 bytes, '.' second, no other '*', no empty label, no
  // trailing '.', and a second '.' so that a wildcard never covers a whole
  // registered suffix such as "*.com".
  if (entryLen < 4 || entry[1] != '.' || entry[2] == '.' || entry[entryLen - 1] == '.') return false;
  if (IndexOf(entry, entryLen, '*', 1) >= 0) return false;
  for (int i = 1; i + 1 < entryLen; ++i)
    if (entry[i] == '.' && entry[i + 1] == '.') return false;
  if (IndexOf(entry, entryLen, '.', 2) < 0) return false;
  int p = IndexOf(host, hostLen, '.', 0);
  if (p <= 0) return false;
  int hostTail = hostLen - p, entryTail = entryLen - 1;
  return hostTail == entryTail && EqualNoCase(host + p, entry + 1, hostTail);
}

}  // namespace

bool X509MatchHostName(const uint8_t* cert, int len, const char* host, int hostLen) {
  if (!host || hostLen <= 0) return false;
  const uint8_t* names = nullptr;
  int namesLen = 0;
  if (!X509GetSubjectAltNames(cert, len, &names, &namesLen)) return false;

  uint8_t ip[16];
  int ipLen = 0;
  if (ParseIpLiteral(host, hostLen, ip, &ipLen)) {
    VDerReader r(names, static_cast<size_t>(namesLen), VDerRule::Strict);
    for (int i = 0; i < kMaxNames && !r.AtEnd(); ++i) {
      uint8_t tag = 0;
      const char* body = nullptr;
      int bodyLen = 0;
      if (!NextName(r, &tag, &body, &bodyLen)) return false;
      if (tag != kTagIpAddress) continue;
      if (bodyLen != 4 && bodyLen != 16) return false;
      if (bodyLen == ipLen && memcmp(body, ip, static_cast<size_t>(ipLen)) == 0) return true;
    }
    // An address written as a dNSName matches only as the exact same text.
    VDerReader d(names, static_cast<size_t>(namesLen), VDerRule::Strict);
    for (int i = 0; i < kMaxNames && !d.AtEnd(); ++i) {
      uint8_t tag = 0;
      const char* body = nullptr;
      int bodyLen = 0;
      if (!NextName(d, &tag, &body, &bodyLen)) return false;
      if (tag == kTagDnsName && bodyLen <= kMaxDnsName && bodyLen == hostLen &&
          memcmp(body, host, static_cast<size_t>(hostLen)) == 0)
        return true;
    }
    return false;
  }

  if (IndexOf(host, hostLen, '*', 0) >= 0) return false;
  VDerReader r(names, static_cast<size_t>(namesLen), VDerRule::Strict);
  for (int i = 0; i < kMaxNames && !r.AtEnd(); ++i) {
    uint8_t tag = 0;
    const char* body = nullptr;
    int bodyLen = 0;
    if (!NextName(r, &tag, &body, &bodyLen)) return false;
    if (tag != kTagDnsName || bodyLen < 1 || bodyLen > kMaxDnsName) continue;
    if (body[0] == '*') {
      if (WildcardMatches(body, bodyLen, host, hostLen)) return true;
      continue;
    }
    if (IndexOf(body, bodyLen, '*', 0) >= 0) continue;
    if (bodyLen == hostLen && EqualNoCase(body, host, hostLen)) return true;
  }
  return false;
}

bool ParseIpLiteral(const char* text, int len, uint8_t out[16], int* outLen) {
  if (!text || len <= 0 || !out || !outLen) return false;
  if (text[0] == '[') {
    if (len < 3 || text[len - 1] != ']') return false;
    ++text;
    len -= 2;
  }
  if (IndexOf(text, len, ':', 0) >= 0) {
    if (!ParseIpv6Text(text, len, out)) return false;
    *outLen = 16;
    return true;
  }
  if (!ParseIpv4Text(text, len, out)) return false;
  *outLen = 4;
  return true;
}

bool ParseIpv4Text(const char* text, int len, uint8_t out[4]) {
  if (!text || len <= 0 || !out) return false;
  uint8_t v[4];
  int part = 0, digits = 0, value = 0;
  for (int i = 0; i <= len; ++i) {
    if (i == len || text[i] == '.') {
      if (digits < 1 || value > 255 || part > 3) return false;
      v[part++] = static_cast<uint8_t>(value);
      digits = 0;
      value = 0;
      continue;
    }
    char c = text[i];
    if (c < '0' || c > '9' || ++digits > 3) return false;
    value = value * 10 + (c - '0');
  }
  if (part != 4) return false;
  memcpy(out, v, 4);
  return true;
}

bool ParseIpv6Text(const char* text, int len, uint8_t out[16]) {
  if (!text || len <= 0 || !out) return false;
  uint8_t head[16], tail[16];
  int headLen = 0, tailLen = 0;
  bool gap = false;  // "::" seen; later groups go to tail
  int i = 0;
  if (len >= 2 && text[0] == ':' && text[1] == ':') {
    gap = true;
    i = 2;
  } else if (text[0] == ':') {
    return false;  // a single leading ':'
  }
  while (i < len) {
    // One group: hex digits, or a dotted IPv4 tail.
    int start = i, digits = 0;
    uint32_t value = 0;
    while (i < len && digits <= 4) {
      char c = text[i];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) break;
      value = (value << 4) | static_cast<uint32_t>(d);
      ++digits;
      ++i;
    }
    int used = headLen + tailLen;
    if (i < len && text[i] == '.') {
      // The rest must be a dotted IPv4 address filling the last 4 bytes.
      uint8_t v4[4];
      if (used + 4 > 16 || !ParseIpv4Text(text + start, len - start, v4)) return false;
      uint8_t* dst = gap ? tail + tailLen : head + headLen;
      memcpy(dst, v4, 4);
      if (gap) tailLen += 4; else headLen += 4;
      i = len;
      break;
    }
    if (digits < 1 || digits > 4 || used + 2 > 16) return false;
    uint8_t* dst = gap ? tail + tailLen : head + headLen;
    dst[0] = static_cast<uint8_t>(value >> 8);
    dst[1] = static_cast<uint8_t>(value);
    if (gap) tailLen += 2; else headLen += 2;
    if (i == len) break;
    if (text[i] != ':') return false;
    ++i;
    if (i < len && text[i] == ':') {
      if (gap) return false;  // a second "::"
      gap = true;
      ++i;
    } else if (i == len) {
      return false;  // a single trailing ':'
    }
  }
  int total = headLen + tailLen;
  if (gap ? total > 16 : total != 16) return false;
  uint8_t v[16];
  memset(v, 0, sizeof v);
  memcpy(v, head, static_cast<size_t>(headLen));
  memcpy(v + 16 - tailLen, tail, static_cast<size_t>(tailLen));
  memcpy(out, v, 16);
  return true;
}

}  // namespace velmo
