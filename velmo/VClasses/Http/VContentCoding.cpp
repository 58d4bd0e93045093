// Content-Encoding chain and VHttpClient::DecodeBody.
#include "VContentCoding.h"

#include "VBrotli.h"
#include "VHttpClient.h"
#include "VZlib.h"
#include "VZstd.h"

namespace velmo {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Length-exact, ASCII case-insensitive: a token with parameters or any other
// text is not a coding name.
bool TokenIs(const char* token, int length, const char* name) {
  int i = 0;
  for (; i < length; ++i) {
    char a = token[i], b = name[i];
    if (b == 0) return false;
    if (a >= 'A' && a <= 'Z') a = char(a + 32);
    if (a != b) return false;
  }
  return name[i] == 0;
}

// 0: identity, -1: not a coding of the table, else a ContentCodingId.
int CodingOf(const char* token, int length) {
  if (TokenIs(token, length, "identity")) return 0;
  if (TokenIs(token, length, "gzip") || TokenIs(token, length, "x-gzip")) return ContentCoding_Gzip;
  if (TokenIs(token, length, "deflate")) return ContentCoding_Deflate;
  if (TokenIs(token, length, "br")) return ContentCoding_Brotli;
  if (TokenIs(token, length, "zstd")) return ContentCoding_Zstd;
  return -1;
}

}  // namespace

VBytes DecodeContentCoding(int id, const VBytes& input, int64_t maxOut, bool* ok) {
  bool done = false;
  VBytes out;
  switch (id) {
    case ContentCoding_Gzip:
      out = GzipDecompressBytes(input, maxOut, &done);
      break;
    case ContentCoding_Deflate:
      // Servers send "deflate" both as the zlib format it names (RFC 9110
      // 8.4.1.2) and as bare DEFLATE; the raw form is tried only when the
      // zlib framing failed.
      out = ZlibDecompressBytes(input, maxOut, &done);
      if (!done) out = InflateRawBytes(input, maxOut, &done);
      break;
    case ContentCoding_Brotli:
      out = BrotliDecompress(input, maxOut, &done);
      break;
    case ContentCoding_Zstd:
      out = ZstdDecompress(input, maxOut, &done);
      break;
    default:
      break;
  }
  if (!done) out = VBytes();
  if (ok) *ok = done;
  return out;
}

VBytes DecodeContentCodings(const char* value, const VBytes& input, int64_t maxOut, bool& ok) {
  ok = false;
  if (!value || !*value) return input;
  // Tokens: spaces, tabs and commas between them; a token runs to the next
  // comma; its trailing spaces and tabs are not part of it.
  const char* start[kMaxContentCodings];
  int length[kMaxContentCodings];
  int count = 0;
  const char* p = value;
  while (*p && count < kMaxContentCodings) {
    while (*p == ',' || IsSpace(*p)) ++p;
    if (!*p) break;
    const char* s = p;
    while (*p && *p != ',') ++p;
    const char* e = p;
    while (e > s && IsSpace(e[-1])) --e;
    start[count] = s;
    length[count] = int(e - s);
    ++count;
  }
  if (count == 0) return input;
  // A Content-Encoding lists codings in the order they were applied.
  VBytes current = input;
  for (int i = count - 1; i >= 0; --i) {
    int id = CodingOf(start[i], length[i]);
    if (id == 0) continue;
    if (id < 0) return current;
    if (current.Size() == 0) continue;  // nothing left to decode
    bool stepOk = false;
    VBytes next = DecodeContentCoding(id, current, maxOut, &stepOk);
    if (!stepOk) return current;
    current = next;
  }
  ok = true;
  return current;
}

// A failure never fails the request: the body keeps what the steps before
// it made (the received bytes when the first failed), and contentEncoding
// keeps its text, which tells the caller the body is not plain.
bool VHttpClient::DecodeBody(VHttpResponse& response) {
  if (!autoDecompress || response.contentEncoding.IsEmpty() || response.body.Size() == 0) return true;
  bool ok = false;
  VBytes decoded = DecodeContentCodings(response.contentEncoding.Data(), response.body, maxBodySize, ok);
  response.body = decoded;
  if (ok) response.contentEncoding = VString();
  return ok;
}

}  // namespace velmo
