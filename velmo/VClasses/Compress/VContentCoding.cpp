// The Content-Encoding chain: gzip, deflate, Brotli and Zstandard, in any order.
#include "VContentCoding.h"

#include "VBrotli.h"
#include "VByteReader.h"
#include "VChecksum.h"
#include "VInflate.h"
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

// DEFLATE data (RFC 1951) under the output limit (0: none); overLimit is
// set when the decoder stopped because of the limit.
VBytes InflateLimited(const uint8_t* data, int length, int64_t maxOut, bool* ok, bool* overLimit) {
  *ok = false;
  if (!data || length <= 0 || maxOut < 0) return VBytes();
  InflateStatus status = InflateStatus_Ok;
  VBytes out = InflateCoreDetailed(data, length, maxOut == 0 ? -1 : maxOut, nullptr, 0, false, ok, &status, false);
  if (!*ok && status == InflateStatus_OutputLimit && maxOut > 0) *overLimit = true;
  return out;
}

// The zlib format (RFC 1950): CMF, FLG without a preset dictionary, the
// DEFLATE data, then the Adler-32 of the output, most significant byte first.
VBytes ZlibLimited(const VBytes& input, int64_t maxOut, bool* ok, bool* overLimit) {
  *ok = false;
  const int len = int(input.Size());
  if (len <= 5 || maxOut < 0) return VBytes();
  const uint8_t* d = input.Data();
  if ((d[0] & 0x0f) != 8 || (d[0] & 0x80) != 0 || (uint32_t(d[0]) * 256 + d[1]) % 31 != 0 || (d[1] & 0x20))
    return VBytes();
  VBytes out = InflateLimited(d + 2, len - 6, maxOut, ok, overLimit);
  if (*ok && Adler32Update(out.Data(), int(out.Size()), 1) != VByteReader(d + len - 4, 4).U32Be()) *ok = false;
  return *ok ? out : VBytes();
}

// One gzip member (RFC 1952 2.3): the header, the DEFLATE data, then CRC-32
// and ISIZE in the last eight bytes.
VBytes GzipLimited(const VBytes& input, int64_t maxOut, bool* ok, bool* overLimit) {
  *ok = false;
  const int len = int(input.Size());
  if (len < 18 || maxOut < 0) return VBytes();
  VByteReader in(input.Data(), size_t(len) - 8);
  VByteReader trailer(input.Data() + len - 8, 8);
  if (in.U8() != 0x1f || in.U8() != 0x8b || in.U8() != 8) return VBytes();
  uint8_t flg = in.U8();
  if (flg & 0xe0) return VBytes();
  in.Skip(6);  // MTIME, XFL, OS
  if ((flg & 0x04) && !in.Skip(in.U16Le())) return VBytes();  // FEXTRA
  for (int bit = 0x08; bit <= 0x10; bit <<= 1) {              // FNAME, then FCOMMENT
    if (!(flg & bit)) continue;
    while (!in.AtEnd() && in.PeekU8() != 0) in.Skip(1);
    if (!in.Skip(1)) return VBytes();
  }
  if ((flg & 0x02) && !in.Skip(2)) return VBytes();  // FHCRC: skipped, not compared
  if (!in.Ok()) return VBytes();
  VByteView body = in.Rest();
  if (body.size == 0) return VBytes();
  VBytes out = InflateLimited(body.data, int(body.size), maxOut, ok, overLimit);
  if (*ok && (Crc32Update(out.Data(), int(out.Size()), 0) != trailer.U32Le() || trailer.U32Le() != out.Size()))
    *ok = false;
  return *ok ? out : VBytes();
}

}  // namespace

int64_t DefaultDecodedBodyLimit(int64_t encodedSize) {
  if (encodedSize < 0) encodedSize = 0;
  int64_t byRatio = encodedSize > kDecodedBodyCap / kMaxDecodeRatio ? kDecodedBodyCap : encodedSize * kMaxDecodeRatio;
  if (byRatio < kDecodedBodyFloor) byRatio = kDecodedBodyFloor;
  return byRatio < kDecodedBodyCap ? byRatio : kDecodedBodyCap;
}

VBytes DecodeContentCoding(int id, const VBytes& input, int64_t maxOut, bool* ok, bool* overLimit) {
  bool done = false;
  bool over = false;
  VBytes out;
  switch (id) {
    case ContentCoding_Gzip:
      out = GzipLimited(input, maxOut, &done, &over);
      break;
    case ContentCoding_Deflate:
      // Servers send "deflate" both as the zlib format it names (RFC 9110
      // 8.4.1.2) and as bare DEFLATE; the raw form is tried only when the
      // zlib framing failed, and not when the zlib data passed the limit.
      out = ZlibLimited(input, maxOut, &done, &over);
      if (!done && !over) out = InflateLimited(input.Data(), int(input.Size()), maxOut, &done, &over);
      break;
    case ContentCoding_Brotli:
      out = BrotliDecompress(input, maxOut, &done, &over);
      break;
    case ContentCoding_Zstd:
      out = ZstdDecompress(input, maxOut, &done, &over);
      break;
    default:
      break;
  }
  if (!done) out = VBytes();
  if (ok) *ok = done;
  if (overLimit) *overLimit = !done && over;
  return out;
}

VBytes DecodeContentCodings(const char* value, const VBytes& input, int64_t maxOut, bool& ok, bool* overLimit) {
  ok = false;
  if (overLimit) *overLimit = false;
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
    VBytes next = DecodeContentCoding(id, current, maxOut, &stepOk, overLimit);
    if (!stepOk) return current;
    current = next;
  }
  ok = true;
  return current;
}

}  // namespace velmo
