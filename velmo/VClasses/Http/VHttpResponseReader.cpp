// The response side of an HTTP/1.1 exchange (RFC 9112): interim 1xx heads,
// the status line, the header block and the three body framings (chunked,
// Content-Length, until close), into the response or streamed to the
// client's bodyCallback. Written once over VHttpByteSource; a TLS source also
// gets the second scan of the header lines and reports read failures as
// codes 56 and 28, a plain source reports only time-outs (28).
#include <stdlib.h>
#include <string.h>

#include "VHttpClient.h"
#include "VNet.h"
#include "VOsLayer.h"

namespace velmo {

namespace {

constexpr int kHeadBuffer = 8192;
constexpr uint32_t kHeadRead = 4096;
constexpr uint32_t kBodyRead = 262144;
constexpr int kChunkLineLimit = 1024;
constexpr int kCompactAt = 65536;
// Interim (1xx) heads accepted before the final one; more is a peer that
// stalls the answer (they count against the request's deadline as well).
constexpr int kMaxInterimHeads = 32;

bool IsSpaceTab(char c) { return c == ' ' || c == '\t'; }

// The value of a header line that begins with name (which includes the
// colon), or null when it does not.
const char* HeaderValue(const char* line, int length, const char* name, int& valueLength) {
  if (!StartsWithNoCase(line, length, name)) return nullptr;
  int i = int(strlen(name));
  while (i < length && IsSpaceTab(line[i])) ++i;
  valueLength = length - i;
  return line + i;
}

VString Cut(const char* v, int n, int max) { return VString(v, n > max ? max : n); }

bool ContainsNoCase(const char* v, int n, const char* needle) {
  int k = int(strlen(needle));
  for (int i = 0; i + k <= n; ++i) {
    if (StartsWithNoCase(v + i, n - i, needle)) return true;
  }
  return false;
}

void Trim(const char*& p, int& n) {
  while (n > 0 && IsSpaceTab(p[0])) {
    ++p;
    --n;
  }
  while (n > 0 && IsSpaceTab(p[n - 1])) --n;
}

// RFC 6797 section 6.1 directive grammar. maxAge -1 when the header is not
// a valid policy.
void ParseStsGrammar(const char* v, int n, int64_t& maxAge, bool& includeSub) {
  maxAge = -1;
  includeSub = false;
  int64_t age = -1;
  bool sub = false;
  int i = 0;
  while (i <= n) {
    int end = i;
    while (end < n && v[end] != ';') ++end;
    const char* d = v + i;
    int dn = end - i;
    Trim(d, dn);
    if (dn > 0) {
      int eq = 0;
      while (eq < dn && d[eq] != '=') ++eq;
      const char* name = d;
      int nameLength = eq;
      Trim(name, nameLength);
      bool hasValue = eq < dn;
      const char* val = hasValue ? d + eq + 1 : nullptr;
      int valLength = hasValue ? dn - eq - 1 : 0;
      if (hasValue) Trim(val, valLength);
      if (EqualsLowerName(name, nameLength, "max-age")) {
        if (age >= 0 || !hasValue) return;
        if (valLength >= 2 && val[0] == '"' && val[valLength - 1] == '"') {
          ++val;
          valLength -= 2;
        }
        if (valLength < 1) return;
        int64_t a = 0;
        for (int k = 0; k < valLength; ++k) {
          if (val[k] < '0' || val[k] > '9') return;
          int dgt = val[k] - '0';
          a = a > (INT64_MAX - dgt) / 10 ? INT64_MAX : a * 10 + dgt;
        }
        age = a;
      } else if (EqualsLowerName(name, nameLength, "includesubdomains")) {
        if (hasValue) return;
        sub = true;
      }
    }
    i = end + 1;
  }
  if (age < 0) return;
  maxAge = age;
  includeSub = sub;
}

}  // namespace

void VHttpClient::ParseResponseHeaders(const char* block, int length, VHttpResponse& r, bool* conflict) {
  if (conflict) *conflict = false;
  bool bad = false;
  bool haveLength = false;
  int i = 0;
  while (block && i < length) {
    int end = i;
    while (end < length && !(block[end] == '\r' && end + 1 < length && block[end + 1] == '\n')) ++end;
    const char* line = block + i;
    int n = end - i;
    int vn = 0;
    const char* v;
    if (n == 0) {
    } else if ((v = HeaderValue(line, n, "content-type:", vn))) {
      r.contentType = Cut(v, vn, 127);
    } else if ((v = HeaderValue(line, n, "content-length:", vn))) {
      int64_t value = ParseContentLength(v, vn);
      if (value < 0 || (haveLength && value != r.contentLength && !bad)) {
        bad = true;
        r.contentLength = -1;
      } else if (!bad) {
        r.contentLength = value;
      }
      haveLength = true;
    } else if ((v = HeaderValue(line, n, "location:", vn))) {
      r.location = Cut(v, vn, 1023);
    } else if ((v = HeaderValue(line, n, "etag:", vn))) {
      r.etag = Cut(v, vn, 127);
    } else if ((v = HeaderValue(line, n, "content-encoding:", vn))) {
      r.contentEncoding = Cut(v, vn, 31);
    } else if ((v = HeaderValue(line, n, "server:", vn))) {
      r.server = Cut(v, vn, 63);
    } else if ((v = HeaderValue(line, n, "last-modified:", vn))) {
      r.lastModified = Cut(v, vn, 63);
    } else if ((v = HeaderValue(line, n, "content-range:", vn))) {
      r.contentRange = Cut(v, vn, 127);
    } else if ((v = HeaderValue(line, n, "set-cookie:", vn))) {
      r.setCookie = Cut(v, vn, 511);
    } else if ((v = HeaderValue(line, n, "connection:", vn))) {
      if (StartsWithNoCase(v, vn, "close")) {
        r.connectionClose = true;
      } else if (HasHeaderToken(v, vn, "keep-alive")) {
        r.keepAlive = true;
      }
    } else if ((v = HeaderValue(line, n, "transfer-encoding:", vn))) {
      if (ContainsNoCase(v, vn, "chunked")) r.chunked = true;
    } else if ((v = HeaderValue(line, n, "strict-transport-security:", vn))) {
      ParseStsGrammar(v, vn, r.hstsMaxAge, r.hstsIncludeSubDomains);
    }
    i = end + 2;
  }
  if (bad && conflict) *conflict = true;
}

bool VHttpClient::BodyTooLarge(VHttpResponse& r) {
  r.truncated = true;
  if (lastError == 0) lastError = 56;
  return false;
}

int VHttpClient::ReadFrom(VHttpByteSource* c, char* buffer, uint32_t length, uint32_t timeoutMs) {
  int n = c->Read(buffer, length, timeoutMs);
  if (n < 0) {
    if (n == NetError_TimedOut) {
      lastError = 28;
    } else if (c->IsTls() && n == kTlsProtocolFailure) {
      lastError = 56;
    }
  }
  return n;
}

bool VHttpClient::ReadHead(VHttpByteSource* c, VHttpByteBuffer& buf, int& headEnd, uint32_t timeoutMs) {
  const bool tls = c->IsTls();
  int interim = 0;
  for (;;) {
    headEnd = FindHeadEnd(buf.data, buf.size);
    // Interim responses (1xx but 101) are dropped with their blank line.
    while (headEnd >= 0 && IsInterimStatus(reinterpret_cast<char*>(buf.data), headEnd)) {
      if (++interim > kMaxInterimHeads) {
        if (lastError == 0) lastError = 56;
        return false;
      }
      int drop = headEnd + 4;
      memmove(buf.data, buf.data + drop, size_t(buf.size - drop));
      buf.size -= drop;
      headEnd = FindHeadEnd(buf.data, buf.size);
    }
    if (headEnd >= 0) return true;
    if (buf.size >= maxHeaderSize) return false;
    if (buf.capacity - buf.size < int(kHeadRead) && !ByteBufferReserve(buf, int64_t(buf.size) * 2 + kHeadBuffer))
      return false;
    int n = ReadFrom(c, reinterpret_cast<char*>(buf.data + buf.size), kHeadRead, timeoutMs);
    if (n <= 0) {
      if (tls && lastError == 0) lastError = (n == 0 && buf.size == 0) ? 52 : 56;
      return false;
    }
    byteReceived = true;
    if (firstByteTime == 0) firstByteTime = int64_t(OsMonotonicMs());
    if (tls) bytesReceived += uint64_t(n);
    buf.size += n;
  }
}

bool VHttpClient::ReadResponse(VHttpByteSource* c, VHttpResponse& r, int timeoutMs, bool* mustClose,
                               const char* method) {
  if (mustClose) *mustClose = false;
  if (!c) return false;
  const bool tls = c->IsTls();
  const uint32_t timeout = timeoutMs > 0 ? uint32_t(timeoutMs) : 0;
  VHttpByteBuffer buf;
  if (!ByteBufferReserve(buf, kHeadBuffer)) return false;
  if (pendingCount > 0) {
    if (!ByteBufferAppend(buf, pending.Data(), pendingCount)) return false;
    pendingCount = 0;
  }
  int headEnd = -1;
  if (!ReadHead(c, buf, headEnd, timeout)) return false;
  const char* head = reinterpret_cast<const char*>(buf.data);
  int lineEnd = 0;
  while (lineEnd < headEnd && !(head[lineEnd] == '\r' && head[lineEnd + 1] == '\n')) ++lineEnd;
  int code = ParseStatusCode(head, lineEnd);
  ParseHttpVersion(r, head, lineEnd);
  if (code < 0) return false;
  r.status = code;
  int blockStart = lineEnd < headEnd ? lineEnd + 2 : headEnd;
  int blockLength = headEnd - blockStart;
  if (blockLength > 0) {
    if (tls) r.rawHeaders = VString(head + blockStart, blockLength);
    bool conflict = false;
    ParseResponseHeaders(head + blockStart, blockLength, r, &conflict);
    if (conflict) {
      if (mustClose) *mustClose = true;
      if (lastError == 0) lastError = 1;
      return false;
    }
    if (!tls) r.rawHeaders = VString(head + blockStart, blockLength);
  }
  if (r.connectionClose && mustClose) *mustClose = true;
  if (tls && blockLength > 0) {
    // Second scan over a TLS connection: a longer Location, the last short
    // Set-Cookie, and the looser Strict-Transport-Security reading.
    const char* block = head + blockStart;
    int i = 0;
    while (i < blockLength) {
      int end = i;
      while (end < blockLength && !(block[end] == '\r' && end + 1 < blockLength && block[end + 1] == '\n')) ++end;
      const char* line = block + i;
      int n = end - i;
      int vn = 0;
      const char* v;
      if ((v = HeaderValue(line, n, "location:", vn))) {
        if (vn >= 1 && vn <= 2047) r.location = VString(v, vn);
      } else if ((v = HeaderValue(line, n, "set-cookie:", vn))) {
        if (vn >= 1 && vn <= 511) r.setCookie = VString(v, vn);
      } else if ((v = HeaderValue(line, n, "connection:", vn))) {
        if (StartsWithNoCase(v, vn, "close") && mustClose) *mustClose = true;
      } else if ((v = HeaderValue(line, n, "transfer-encoding:", vn))) {
        if (ContainsNoCase(v, vn, "chunked")) r.chunked = true;
      } else if ((v = HeaderValue(line, n, "strict-transport-security:", vn))) {
        r.hstsMaxAge = -1;
        for (int k = 0; k + 8 <= vn; ++k) {
          if (StartsWithNoCase(v + k, vn - k, "max-age=")) {
            int64_t a = 0;
            for (int j = k + 8; j < vn && v[j] >= '0' && v[j] <= '9'; ++j) {
              int d = v[j] - '0';
              a = a > (INT64_MAX - d) / 10 ? INT64_MAX : a * 10 + d;
            }
            r.hstsMaxAge = a;
            break;
          }
        }
        r.hstsIncludeSubDomains = ContainsNoCase(v, vn, "includesubdomains");
      }
      i = end + 2;
    }
  }
  const bool streaming = bodyCallback && !(r.status >= 300 && r.status <= 399 && !r.location.IsEmpty() &&
                                           maxRedirects > 0);
  if (streaming && headerCallback && !headerCallback(&r, callbackUser)) {
    if (mustClose) *mustClose = true;
    return true;
  }
  if ((method && strcmp(method, "HEAD") == 0) || r.status == 204 || r.status == 304 ||
      (r.status >= 100 && r.status <= 199)) {
    r.body = VBytes();
    return true;
  }
  m_bodyStartMs = int64_t(OsMonotonicMs());
  int pos = headEnd + 4;
  bool ok;
  if (r.chunked) {
    ok = ReadChunkedBody(c, buf, pos, r, streaming, timeout, mustClose);
  } else if (r.contentLength >= 0) {
    ok = ReadLengthBody(c, buf, pos, r, streaming, timeout, mustClose);
  } else {
    ok = ReadUntilClose(c, buf, pos, r, streaming, timeout, mustClose);
  }
  if (!ok) return false;
  bool tooLarge = false;
  // A body that does not decode keeps its contentEncoding (see DecodeBody).
  if (!bodyCallback) (void)DecodeBody(r, &tooLarge);
  if (tooLarge) {
    if (lastError == 0) lastError = 56;
    if (mustClose) *mustClose = true;
    return false;
  }
  return true;
}

namespace {

// Room for at least 256 KiB more: twice the fill plus 512 KiB.
bool MakeRoom(VHttpByteBuffer& b) {
  if (b.capacity - b.size >= int(kBodyRead)) return true;
  int64_t want = int64_t(b.size) * 2 + 524288;
  if (want > 0x7FFFFFFF) want = 0x7FFFFFFF;
  if (want - b.size < 1) return false;
  return ByteBufferReserve(b, want);
}

}  // namespace

bool VHttpClient::ReadChunkedBody(VHttpByteSource* c, VHttpByteBuffer& buf, int pos, VHttpResponse& r,
                                  bool streaming, uint32_t timeoutMs, bool* mustClose) {
  VHttpBodyBuffer body;
  int64_t total = 0;
  auto readMore = [&]() -> bool {
    if (!MakeRoom(buf)) return false;
    uint32_t room = uint32_t(buf.capacity - buf.size);
    int n = ReadFrom(c, reinterpret_cast<char*>(buf.data + buf.size), room < kBodyRead ? room : kBodyRead,
                     timeoutMs);
    if (n <= 0) {
      if (c->IsTls() && lastError == 0) lastError = 56;
      return false;
    }
    buf.size += n;
    if (c->IsTls()) bytesReceived += uint64_t(n);
    ThrottleReceive(total, m_bodyStartMs);
    ReportProgress(total, -1);
    return true;
  };
  for (;;) {
    // The chunk-size line.
    int lineEnd;
    for (;;) {
      lineEnd = -1;
      for (int i = pos; i + 1 < buf.size; ++i) {
        if (buf.data[i] == '\r' && buf.data[i + 1] == '\n') {
          lineEnd = i;
          break;
        }
      }
      if (lineEnd >= 0) break;
      if (buf.size - pos > kChunkLineLimit) return false;
      if (!readMore()) return false;
    }
    int64_t size = 0;
    if (lineEnd - pos > kChunkLineLimit) return false;
    if (!ParseChunkSize(reinterpret_cast<char*>(buf.data + pos), lineEnd - pos, size)) return false;
    int dataStart = lineEnd + 2;
    if (size == 0) {
      // The trailer section is read and dropped.
      for (;;) {
        if (buf.size - dataStart >= 2 && buf.data[dataStart] == '\r' && buf.data[dataStart + 1] == '\n') break;
        if (FindHeadEnd(buf.data + lineEnd, buf.size - lineEnd) >= 0) break;
        if (buf.size - dataStart > maxHeaderSize) return false;
        if (!MakeRoom(buf)) return false;
        int n = ReadFrom(c, reinterpret_cast<char*>(buf.data + buf.size), kHeadRead, timeoutMs);
        if (n <= 0) {
          if (c->IsTls() && lastError == 0) lastError = 56;
          return false;
        }
        buf.size += n;
        if (c->IsTls()) bytesReceived += uint64_t(n);
      }
      break;
    }
    if (maxBodySize > 0 && total + size > maxBodySize) return BodyTooLarge(r);
    while (int64_t(buf.size) - dataStart < size + 2) {
      if (!readMore()) return false;
    }
    const uint8_t* data = buf.data + dataStart;
    if (data[size] != '\r' || data[size + 1] != '\n') return false;
    total += size;
    if (streaming) {
      if (!bodyCallback(data, uint32_t(size), callbackUser)) {
        if (mustClose) *mustClose = true;
        return true;
      }
    } else {
      if (!body.Append(data, size)) return false;
    }
    pos = dataStart + int(size) + 2;
    if (pos >= kCompactAt) {
      memmove(buf.data, buf.data + pos, size_t(buf.size - pos));
      buf.size -= pos;
      pos = 0;
    }
  }
  if (!streaming) r.body = body.Take();
  return true;
}

bool VHttpClient::ReadLengthBody(VHttpByteSource* c, VHttpByteBuffer& buf, int pos, VHttpResponse& r,
                                 bool streaming, uint32_t timeoutMs, bool* mustClose) {
  const int64_t length = r.contentLength;
  if (maxBodySize > 0 && length > maxBodySize) return BodyTooLarge(r);
  int64_t buffered = buf.size - pos;
  if (buffered > length) buffered = length;
  int64_t received = 0;
  auto shortBody = [&](int n) {
    r.truncated = true;
    if (n == 0 && lastError == 0 && c->IsTls()) lastError = 18;
    return false;
  };
  if (streaming) {
    if (buffered > 0 && !bodyCallback(buf.data + pos, uint32_t(buffered), callbackUser)) {
      if (mustClose) *mustClose = true;
      return true;
    }
    received = buffered;
    if (received < length && !ByteBufferReserve(buf, kBodyRead)) return false;
    while (received < length) {
      int64_t want = length - received;
      if (want > kBodyRead) want = kBodyRead;
      int n = ReadFrom(c, reinterpret_cast<char*>(buf.data), uint32_t(want), timeoutMs);
      if (n <= 0) return shortBody(n);
      if (c->IsTls()) bytesReceived += uint64_t(n);
      received += n;
      ThrottleReceive(received, m_bodyStartMs);
      ReportProgress(received, length);
      if (!bodyCallback(buf.data, uint32_t(n), callbackUser)) {
        if (mustClose) *mustClose = true;
        return true;
      }
    }
    return true;
  }
  if (length > int64_t(VBytes::kMaxSize)) return false;
  // The body grows as bytes arrive rather than at the announced length at
  // once, so a false Content-Length cannot make the client reserve memory
  // the server never sends; it is read in place and handed over whole.
  VHttpBodyBuffer body;
  int64_t first = length < (int64_t(1) << 20) ? length : (int64_t(1) << 20);
  if (first > 0 && !body.Reserve(first)) return false;
  if (buffered > 0 && !body.Append(buf.data + pos, buffered)) return false;
  received = buffered;
  while (received < length) {
    if (body.capacity - body.size < int64_t(kBodyRead) && body.capacity < length) {
      int64_t want = body.capacity * 2;
      if (want > length) want = length;
      if (want < received + 1) want = received + 1;
      if (!body.Reserve(want)) return false;
    }
    int64_t room = body.capacity - body.size;
    if (room > length - received) room = length - received;
    if (room > kBodyRead) room = kBodyRead;
    int n = ReadFrom(c, reinterpret_cast<char*>(body.Data() + body.size), uint32_t(room), timeoutMs);
    if (n <= 0) {
      r.body = body.Take();
      return shortBody(n);
    }
    if (c->IsTls()) bytesReceived += uint64_t(n);
    body.size += n;
    received += n;
    ThrottleReceive(received, m_bodyStartMs);
    ReportProgress(received, length);
  }
  r.body = body.Take();
  return true;
}

bool VHttpClient::ReadUntilClose(VHttpByteSource* c, VHttpByteBuffer& buf, int pos, VHttpResponse& r,
                                 bool streaming, uint32_t timeoutMs, bool* mustClose) {
  if (mustClose) *mustClose = true;
  int64_t total = buf.size - pos;
  if (maxBodySize > 0 && total > maxBodySize) return BodyTooLarge(r);
  VHttpBodyBuffer body;
  if (streaming) {
    if (total > 0 && !bodyCallback(buf.data + pos, uint32_t(total), callbackUser)) return true;
    if (!ByteBufferReserve(buf, kBodyRead)) return false;
  } else {
    if (!body.Reserve(total * 2 > 8192 ? total * 2 : 8192)) return false;
    if (!body.Append(buf.data + pos, total)) return false;
  }
  for (;;) {
    uint8_t* dst;
    uint32_t room;
    if (streaming) {
      dst = buf.data;
      room = kBodyRead;
    } else {
      // Room for at least 256 KiB more: twice the fill plus 512 KiB.
      if (body.capacity - body.size < int64_t(kBodyRead)) {
        int64_t want = body.size * 2 + 524288;
        if (want > int64_t(VBytes::kMaxSize)) want = VBytes::kMaxSize;
        if (want - body.size < 1 || !body.Reserve(want)) return false;
      }
      dst = body.Data() + body.size;
      int64_t spare = body.capacity - body.size;
      room = uint32_t(spare > int64_t(kBodyRead) ? kBodyRead : spare);
    }
    int n = ReadFrom(c, reinterpret_cast<char*>(dst), room, timeoutMs);
    if (n == 0) break;  // only a clean end completes a body framed by the close
    if (n < 0) {
      // A reset or, over TLS, a close without close_notify may have cut the
      // body: it is not reported as complete.
      if (c->IsTls() && lastError == 0) lastError = 56;
      if (!streaming) r.body = body.Take();
      return false;
    }
    if (c->IsTls()) bytesReceived += uint64_t(n);
    total += n;
    if (maxBodySize > 0 && total > maxBodySize) return BodyTooLarge(r);
    ThrottleReceive(total, m_bodyStartMs);
    ReportProgress(total, -1);
    if (streaming) {
      if (!bodyCallback(dst, uint32_t(n), callbackUser)) return true;
    } else {
      body.size += n;
    }
  }
  if (!streaming) r.body = body.Take();
  return true;
}

}  // namespace velmo
