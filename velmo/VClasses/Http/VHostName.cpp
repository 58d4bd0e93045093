#include "VHostName.h"

#include <string.h>

#include "VByteReader.h"
#include "VNet.h"

namespace velmo {

namespace {

// RFC 3492 section 5: the Punycode parameters.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;
constexpr int kMaxLabelPoints = 256;
// "xn--" plus at most 59 characters keeps a label within the 63 of RFC 1035.
constexpr int kMaxPunycodeLength = 59;

char EncodeDigit(uint32_t d) { return d < 26 ? char('a' + d) : char('0' + (d - 26)); }

// Decodes one label's UTF-8 into code points; false on any malformed
// sequence or when the label holds more than kMaxLabelPoints code points.
bool DecodeLabel(const uint8_t* bytes, size_t size, int32_t* points, int* count) {
  VByteReader r(bytes, size);
  int n = 0;
  while (!r.AtEnd()) {
    uint8_t lead = r.U8();
    uint32_t value;
    int more;
    uint32_t min;
    if (lead < 0x80) {
      value = lead;
      more = 0;
      min = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      value = lead & 0x1F;
      more = 1;
      min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      value = lead & 0x0F;
      more = 2;
      min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      value = lead & 0x07;
      more = 3;
      min = 0x10000;
    } else {
      return false;
    }
    if (!r.Has(uint64_t(more))) return false;
    for (int i = 0; i < more; ++i) {
      uint8_t c = r.U8();
      if ((c & 0xC0) != 0x80) return false;
      value = (value << 6) | (c & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    if (n >= kMaxLabelPoints) return false;
    points[n++] = int32_t(value);
  }
  *count = n;
  return true;
}

}  // namespace

int PunycodeAdapt(uint32_t delta, uint32_t numPoints, bool firstTime) {
  delta = firstTime ? delta / kDamp : delta / 2;
  if (numPoints > 0) delta += delta / numPoints;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return int(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
}

VString PunycodeEncode(const int32_t* codePoints, int count) {
  VString out;
  if (!codePoints || count < 1) return out;
  for (int i = 0; i < count; ++i) {
    int32_t c = codePoints[i];
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return VString();
  }
  uint32_t basic = 0;
  for (int i = 0; i < count; ++i) {
    if (codePoints[i] < 0x80) {
      out.Append(char(codePoints[i]));
      ++basic;
    }
  }
  if (basic > 0) out.Append('-');
  uint32_t n = kInitialN;
  uint32_t delta = 0;
  uint32_t bias = kInitialBias;
  uint32_t h = basic;
  const uint32_t total = uint32_t(count);
  while (h < total) {
    // The smallest code point not yet handled.
    uint32_t m = 0xFFFFFFFFu;
    for (int i = 0; i < count; ++i) {
      uint32_t c = uint32_t(codePoints[i]);
      if (c >= n && c < m) m = c;
    }
    uint64_t grow = uint64_t(m - n) * uint64_t(h + 1);
    if (grow > uint64_t(0xFFFFFFFFu - delta)) return VString();
    delta += uint32_t(grow);
    n = m;
    for (int i = 0; i < count; ++i) {
      uint32_t c = uint32_t(codePoints[i]);
      if (c < n) {
        if (delta == 0xFFFFFFFFu) return VString();
        ++delta;
      }
      if (c == n) {
        uint32_t q = delta;
        for (uint32_t k = kBase;; k += kBase) {
          uint32_t t = k <= bias + kTMin ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) break;
          out.Append(EncodeDigit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.Append(EncodeDigit(q));
        bias = uint32_t(PunycodeAdapt(delta, h + 1, h == basic));
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

VString HostToAscii(const char* host) {
  VString out;
  if (!host) return out;
  const size_t length = strlen(host);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(host);
  int32_t points[kMaxLabelPoints];
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t end = start;
    while (end < length && bytes[end] != '.') ++end;
    if (!first) out.Append('.');
    first = false;
    bool ascii = true;
    for (size_t i = start; i < end; ++i) {
      if (bytes[i] >= 0x80) ascii = false;
    }
    if (ascii) {
      // Copied as written: case kept, and no length limit of its own.
      out.Append(host + start, int(end - start));
    } else {
      int count = 0;
      if (!DecodeLabel(bytes + start, end - start, points, &count)) return VString();
      VString encoded = PunycodeEncode(points, count);
      if (encoded.IsEmpty() || encoded.Length() > kMaxPunycodeLength) return VString();
      out.Append("xn--");
      out.Append(encoded);
    }
    if (end >= length) break;
    start = end + 1;
  }
  return out;
}

namespace {

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

VBytes ParseIpv6Literal(const char* text) {
  if (!text || !*text) return VBytes();
  VByteReader r(text, strlen(text));
  uint16_t head[8];
  uint16_t tail[8];
  int headCount = 0;
  int tailCount = 0;
  bool compressed = false;
  auto atStop = [&r]() { return r.AtEnd() || r.PeekU8() == '%'; };
  if (r.PeekU8() == ':') {
    r.Skip(1);
    if (r.PeekU8() != ':') return VBytes();
    r.Skip(1);
    compressed = true;
  }
  while (!atStop()) {
    uint16_t* list = compressed ? tail : head;
    int& listCount = compressed ? tailCount : headCount;
    // A dotted IPv4 part ends the address: look for '.' before the next
    // ':' or '%'.
    VByteView rest = r.Peek(r.Remaining());
    size_t i = 0;
    while (i < rest.size && rest.data[i] != ':' && rest.data[i] != '%' && rest.data[i] != '.') ++i;
    if (i < rest.size && rest.data[i] == '.') {
      size_t n = 0;
      while (n < rest.size && rest.data[n] != '%') ++n;
      if (n > 63) return VBytes();
      char dotted[64];
      memcpy(dotted, rest.data, n);
      dotted[n] = 0;
      if (!IsIpv4Literal(dotted) || listCount + 2 > 8) return VBytes();
      uint32_t v4 = ParseIpv4Literal(dotted);  // first octet in the low byte
      list[listCount++] = uint16_t(((v4 & 0xFF) << 8) | ((v4 >> 8) & 0xFF));
      list[listCount++] = uint16_t((((v4 >> 16) & 0xFF) << 8) | ((v4 >> 24) & 0xFF));
      r.Skip(n);
      break;
    }
    uint32_t group = 0;
    int digits = 0;
    while (!r.AtEnd() && HexValue(r.PeekU8()) >= 0) {
      if (digits == 4) return VBytes();
      group = (group << 4) | uint32_t(HexValue(r.U8()));
      ++digits;
    }
    if (digits == 0 || listCount >= 8) return VBytes();
    list[listCount++] = uint16_t(group);
    if (atStop()) break;
    if (r.U8() != ':') return VBytes();
    if (r.PeekU8() == ':') {
      if (compressed) return VBytes();
      r.Skip(1);
      compressed = true;
      if (atStop()) break;
    } else if (atStop()) {
      return VBytes();
    }
  }
  if (!r.AtEnd()) {
    // A zone: '%' and at least one character, dropped from the result.
    if (r.U8() != '%' || r.AtEnd()) return VBytes();
  }
  if (compressed ? headCount + tailCount >= 8 : headCount != 8) return VBytes();
  VBytes out(16u);
  if (out.Size() != 16) return VBytes();
  uint8_t* p = out.Data();
  for (int i = 0; i < headCount; ++i) StoreU16Be(p + 2 * i, head[i]);
  for (int i = 0; i < tailCount; ++i) StoreU16Be(p + 16 - 2 * (tailCount - i), tail[i]);
  return out;
}

bool IsIpv6Literal(const char* text) { return ParseIpv6Literal(text).Size() == 16; }

}  // namespace velmo
