#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VByteReader.h"
#include "VHttpClient.h"
#include "VRuntime.h"

namespace velmo {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
bool IsSpaceTab(uint8_t c) { return c == ' ' || c == '\t'; }

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

VHttpByteBuffer::~VHttpByteBuffer() { free(data); }

bool ByteBufferReserve(VHttpByteBuffer& b, int64_t need) {
  if (need < 0 || need > 0x7FFFFFFF) return false;
  if (need <= b.capacity) return true;
  int64_t cap = b.capacity > 0 ? b.capacity : (need > 1024 ? need : 1024);
  while (cap < need) {
    if (cap * 2 > (int64_t(1) << 30)) {
      cap = need;
      break;
    }
    cap *= 2;
  }
  if (cap > 0x7FFFFFFF) cap = 0x7FFFFFFF;
  uint8_t* p = static_cast<uint8_t*>(realloc(b.data, size_t(cap)));
  if (!p) return false;
  b.data = p;
  b.capacity = int(cap);
  return true;
}

bool ByteBufferAppend(VHttpByteBuffer& b, const void* data, int length) {
  if (length <= 0) return length == 0;
  if (!ByteBufferReserve(b, int64_t(b.size) + length)) return false;
  memcpy(b.data + b.size, data, size_t(length));
  b.size += length;
  return true;
}

VHttpBodyBuffer::~VHttpBodyBuffer() { velmo::free(block); }

bool VHttpBodyBuffer::Reserve(int64_t need) {
  if (need <= capacity) return true;
  if (need > int64_t(VBytes::kMaxSize)) return false;
  void* grown = velmo::realloc(block, size_t(need) + sizeof(VBytesHeader));
  if (!grown) return false;
  block = static_cast<uint8_t*>(grown);
  capacity = need;
  return true;
}

bool VHttpBodyBuffer::Append(const void* data, int64_t length) {
  if (length <= 0) return length == 0;
  if (size + length > capacity) {
    int64_t want = capacity > 0 ? capacity * 2 : 8192;
    if (want < size + length) want = size + length;
    if (want > int64_t(VBytes::kMaxSize)) want = size + length;
    if (!Reserve(want)) return false;
  }
  velmo::memcpy(Data() + size, data, size_t(length));
  size += length;
  return true;
}

VBytes VHttpBodyBuffer::Take() {
  VBytes out;
  if (size > 0) {
    auto* h = reinterpret_cast<VBytesHeader*>(block);
    h->refCount = 1;
    h->size = uint32_t(size);
    out.Adopt(Data());
  } else {
    velmo::free(block);
  }
  block = nullptr;
  size = capacity = 0;
  return out;
}

bool IsValidRequest(const char* method, const char* contentType) {
  if (!method || !*method) return false;
  for (const char* p = method; *p; ++p) {
    if (!IsTokenChar(*p)) return false;
  }
  if (contentType) {
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(contentType); *p; ++p) {
      if ((*p < 0x20 && *p != '\t') || *p == 0x7F) return false;
    }
  }
  return true;
}

bool StartsWithNoCase(const char* text, int length, const char* prefix) {
  if (!text || !prefix) return false;
  int n = int(strlen(prefix));
  if (length < n) return false;
  for (int i = 0; i < n; ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool HeaderLinesContain(const char* lines, const char* lowerPrefix) {
  if (!lines || !lowerPrefix) return false;
  const char* p = lines;
  while (*p) {
    const char* end = strchr(p, '\n');
    int n = end ? int(end - p) : int(strlen(p));
    if (StartsWithNoCase(p, n, lowerPrefix)) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

bool HasHeaderToken(const char* text, int length, const char* token) {
  if (!text || !token) return false;
  int n = int(strlen(token));
  if (n == 0) return false;
  for (int i = 0; i + n <= length; ++i) {
    if (i > 0 && text[i - 1] != '\t' && text[i - 1] != ' ' && text[i - 1] != ',') continue;
    if (!StartsWithNoCase(text + i, length - i, token)) continue;
    int after = i + n;
    if (after == length || text[after] == '\t' || text[after] == '\r' || text[after] == ' ' ||
        text[after] == ',')
      return true;
  }
  return false;
}

bool EqualsLowerName(const char* text, int length, const char* name) {
  if (!text || !name || int(strlen(name)) != length) return false;
  for (int i = 0; i < length; ++i) {
    if (Lower(text[i]) != name[i]) return false;
  }
  return true;
}

VString GetHeaderValue(const VHttpResponse& response, const char* name) {
  const char* p = response.rawHeaders.Data();
  int total = response.rawHeaders.Length();
  int nameLength = name ? int(strlen(name)) : 0;
  int i = 0;
  while (i < total) {
    int end = i;
    while (end < total && p[end] != '\r' && p[end] != '\n') ++end;
    int colon = i;
    while (colon < end && p[colon] != ':') ++colon;
    if (colon < end && colon - i == nameLength && StartsWithNoCase(p + i, nameLength, name)) {
      int v = colon + 1;
      while (v < end && IsSpaceTab(uint8_t(p[v]))) ++v;
      return VString(p + v, end - v);
    }
    i = end;
    while (i < total && (p[i] == '\r' || p[i] == '\n')) ++i;
  }
  return VString();
}

int FindHeadEnd(const uint8_t* buffer, int length) {
  if (!buffer) return -1;
  for (int i = 0; i + 3 < length; ++i) {
    if (buffer[i] == '\r' && buffer[i + 1] == '\n' && buffer[i + 2] == '\r' && buffer[i + 3] == '\n') return i;
  }
  return -1;
}

int ParseStatusCode(const char* line, int length) {
  if (!line) return -1;
  VByteReader r(line, size_t(length > 0 ? length : 0));
  while (!r.AtEnd() && r.PeekU8() != ' ') r.Skip(1);
  if (r.AtEnd()) return -1;
  r.Skip(1);
  int code = 0;
  int digits = 0;
  while (!r.AtEnd() && r.PeekU8() >= '0' && r.PeekU8() <= '9') {
    if (digits == 3) return -1;
    code = code * 10 + (r.U8() - '0');
    ++digits;
  }
  return digits == 3 ? code : -1;
}

bool IsInterimStatus(const char* head, int length) {
  int lineEnd = 0;
  while (lineEnd < length && head[lineEnd] != '\r') ++lineEnd;
  int code = ParseStatusCode(head, lineEnd);
  return code >= 100 && code <= 199 && code != 101;
}

void ParseHttpVersion(VHttpResponse& response, const char* line, int length) {
  if (!line || length < 6 || strncmp(line, "HTTP/", 5) != 0) return;
  int i = 5;
  while (i < length && i - 5 < 8 && line[i] != ' ' && line[i] != '\r' && line[i] != '\n') ++i;
  response.httpVersion = VString(line + 5, i - 5);
}

bool ParseChunkSize(const char* text, int length, int64_t& size) {
  if (!text) return false;
  VByteReader r(text, size_t(length > 0 ? length : 0));
  int64_t value = 0;
  int digits = 0;
  for (;;) {
    uint8_t c = r.PeekU8();
    int d;
    if (r.AtEnd()) break;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    r.Skip(1);
    value = value * 16 + d;
    // 2^31 - 3: the chunk and its CR LF must still fit a 2^31 - 1 buffer.
    if (value > 2147483645) return false;
    ++digits;
  }
  if (digits == 0) return false;
  while (!r.AtEnd() && IsSpaceTab(r.PeekU8())) r.Skip(1);
  if (!r.AtEnd() && r.PeekU8() != ';') return false;
  size = value;
  return true;
}

int64_t ParseContentLength(const char* text, int length) {
  if (!text) return -1;
  VByteReader r(text, size_t(length > 0 ? length : 0));
  while (!r.AtEnd() && IsSpaceTab(r.PeekU8())) r.Skip(1);
  if (r.AtEnd()) return -1;
  int64_t value = 0;
  int digits = 0;
  while (!r.AtEnd() && r.PeekU8() >= '0' && r.PeekU8() <= '9') {
    int d = r.U8() - '0';
    if (value > (INT64_MAX - d) / 10) return -1;
    value = value * 10 + d;
    ++digits;
  }
  if (digits == 0) return -1;
  while (!r.AtEnd()) {
    if (!IsSpaceTab(r.U8())) return -1;
  }
  return value;
}

void FormatHostHeader(char* buffer, int size, const char* host, uint16_t port, uint16_t defaultPort) {
  if (!buffer || size < 1) return;
  const char* h = host ? host : "";
  bool bracket = strchr(h, ':') != nullptr;
  if (port == defaultPort) {
    snprintf(buffer, size_t(size), bracket ? "[%s]" : "%s", h);
  } else {
    snprintf(buffer, size_t(size), bracket ? "[%s]:%u" : "%s:%u", h, unsigned(port));
  }
}

}  // namespace velmo
