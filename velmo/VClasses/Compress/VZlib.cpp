// zlib (RFC 1950), gzip (RFC 1952) and raw DEFLATE framing over the decoder
// and encoder, and the continuing stream used by the RFB Zlib and ZRLE
// encodings.
#include "VZlib.h"
#include "VByteReader.h"
#include "VChecksum.h"
#include "VDeflate.h"
#include "VInflate.h"
#include "VRuntime.h"

namespace velmo {

namespace {

// CM 8, CINFO <= 7, header check multiple of 31 (RFC 1950 2.2).
inline bool ZlibHeaderValid(uint8_t cmf, uint8_t flg) {
  return (cmf & 0x0f) == 8 && (cmf & 0x80) == 0 && ((uint32_t)cmf * 256 + flg) % 31 == 0;
}

}  // namespace

// ------------------------------------------------------------- compression

VBytes DeflateStored(const uint8_t* data, int len) {
  if ((!data && len > 0) || len < 0 || len > 0x7ffd7ffc) return VBytes();
  int64_t blocks = len == 0 ? 1 : ((int64_t)len + 65534) / 65535;
  int64_t total = (int64_t)len + 5 * blocks;
  if (total > 0x7fffffff) return VBytes();
  VBytes out((uint32_t)total, false);
  if ((int64_t)out.Size() != total) return VBytes();
  uint8_t* o = out.Data();
  int64_t pos = 0;
  for (int64_t b = 0; b < blocks; b++) {
    uint32_t n = (uint32_t)(len - pos < 65535 ? len - pos : 65535);
    *o++ = b == blocks - 1 ? 1 : 0;
    *o++ = (uint8_t)n;
    *o++ = (uint8_t)(n >> 8);
    *o++ = (uint8_t)~n;
    *o++ = (uint8_t)(~n >> 8);
    if (n) velmo::memcpy(o, data + pos, n);
    o += n;
    pos += n;
  }
  return out;
}

VBytes DeflateRaw(const uint8_t* data, int len, int level) {
  if ((!data && len > 0) || len < 0) return VBytes();
  if (level <= 0) return DeflateStored(data, len);
  VBytes compressed = DeflateBlocks(data, len, level);
  if (compressed.Size() == 0 && len > 0) return DeflateStored(data, len);
  int64_t storedSize = (int64_t)len + 5 * (((int64_t)len + 65534) / 65535 + 1);
  if ((int64_t)compressed.Size() > storedSize) {
    VBytes stored = DeflateStored(data, len);
    if (stored.Size() > 0 && stored.Size() < compressed.Size()) return stored;
  }
  return compressed;
}

VBytes ZlibCompressLevel(const uint8_t* data, int len, int level) {
  if ((!data && len > 0) || len < 0 || len > 0x7ffffff9) return VBytes();
  VBytes raw = DeflateRaw(data, len, level);
  if (raw.Size() == 0 && len > 0) return VBytes();
  int64_t total = (int64_t)raw.Size() + 6;
  if (total > VBytes::kMaxSize) return VBytes();
  VBytes out((uint32_t)total, false);
  if ((int64_t)out.Size() != total) return VBytes();
  uint8_t* o = out.Data();
  o[0] = 0x78;
  o[1] = level < 2 ? 0x01 : level <= 6 ? 0x9c : 0xda;
  if (raw.Size()) velmo::memcpy(o + 2, raw.Data(), raw.Size());
  uint32_t adler = Adler32Update(data, len, 1);
  uint8_t* t = o + 2 + raw.Size();
  t[0] = (uint8_t)(adler >> 24);
  t[1] = (uint8_t)(adler >> 16);
  t[2] = (uint8_t)(adler >> 8);
  t[3] = (uint8_t)adler;
  return out;
}

VBytes ZlibCompress(const uint8_t* data, int len) { return ZlibCompressLevel(data, len, 6); }

VBytes ZlibCompressBytes(const VBytes& data) {
  return ZlibCompressLevel(data.Data(), (int)data.Size(), 6);
}

// ----------------------------------------------------------- decompression

VBytes InflateRaw(const uint8_t* data, int len, int64_t maxOut, bool* okOut) {
  if (okOut) *okOut = false;
  if ((!data && len > 0) || len < 0 || maxOut < 0) return VBytes();
  bool ok = false;
  VBytes out = InflateCore(data, len, maxOut == 0 ? -1 : maxOut, nullptr, 0, false, &ok);
  if (!ok) return VBytes();
  if (okOut) *okOut = true;
  return out;
}

VBytes InflateRawBytes(const VBytes& data, int64_t maxOut, bool* ok) {
  return InflateRaw(data.Data(), (int)data.Size(), maxOut, ok);
}

VBytes ZlibDecompress(const uint8_t* data, int len, int64_t maxOut, bool* okOut) {
  if (okOut) *okOut = false;
  if (!data || len <= 5 || maxOut < 0) return VBytes();
  if (!ZlibHeaderValid(data[0], data[1]) || (data[1] & 0x20)) return VBytes();
  bool ok = false;
  VBytes out = InflateCore(data + 2, len - 6, maxOut == 0 ? -1 : maxOut, nullptr, 0, false, &ok);
  if (!ok) return VBytes();
  // ADLER32 of the uncompressed data, most significant byte first (RFC 1950 2.2).
  if (Adler32Update(out.Data(), (int)out.Size(), 1) != VByteReader(data + len - 4, 4).U32Be())
    return VBytes();
  if (okOut) *okOut = true;
  return out;
}

VBytes ZlibDecompressBytes(const VBytes& data, int64_t maxOut, bool* ok) {
  return ZlibDecompress(data.Data(), (int)data.Size(), maxOut, ok);
}

VBytes GzipDecompress(const uint8_t* data, int len, int64_t maxOut, bool* okOut) {
  if (okOut) *okOut = false;
  if (!data || len < 18 || maxOut < 0) return VBytes();
  // One member (RFC 1952 2.3): the header and the DEFLATE data, then CRC32
  // and ISIZE in the last eight bytes.
  VByteReader in(data, size_t(len) - 8);
  VByteReader trailer(data + len - 8, 8);
  if (in.U8() != 0x1f || in.U8() != 0x8b || in.U8() != 8) return VBytes();
  uint8_t flg = in.U8();
  if (flg & 0xe0) return VBytes();
  in.Skip(6);  // MTIME, XFL, OS
  if (flg & 0x04) {  // FEXTRA
    if (len < 20) return VBytes();
    if (!in.Skip(in.U16Le())) return VBytes();
  }
  for (int bit = 0x08; bit <= 0x10; bit <<= 1) {  // FNAME, then FCOMMENT
    if (!(flg & bit)) continue;
    while (!in.AtEnd() && in.PeekU8() != 0) in.Skip(1);
    if (!in.Skip(1)) return VBytes();  // no terminator before the trailer
  }
  if (flg & 0x02) {  // FHCRC: skipped, not compared
    if (!in.Skip(2)) return VBytes();
  }
  VByteView body = in.Rest();
  if (body.size == 0) return VBytes();
  bool ok = false;
  VBytes out = InflateCore(body.data, (int)body.size, maxOut == 0 ? -1 : maxOut, nullptr, 0, false, &ok);
  if (!ok) return VBytes();
  if (Crc32Update(out.Data(), (int)out.Size(), 0) != trailer.U32Le()) return VBytes();
  if (trailer.U32Le() != out.Size()) return VBytes();
  if (okOut) *okOut = true;
  return out;
}

VBytes GzipDecompressBytes(const VBytes& data, int64_t maxOut, bool* ok) {
  return GzipDecompress(data.Data(), (int)data.Size(), maxOut, ok);
}

// --------------------------------------------------------- continuing stream

VZlibStream::VZlibStream() : windowLength(0), headerSeen(false) {
  velmo::memset(window, 0, sizeof window);
}

void VZlibStream::Reset() {
  windowLength = 0;
  headerSeen = false;
  inflateBlock.Clear();
}

bool VZlibStream::Inflate(const uint8_t* data, int len, VBytes& out, int64_t maxOut) {
  out.Clear();
  const uint8_t* produced = nullptr;
  int n = 0;
  if (!InflateView(data, len, maxOut, &produced, &n)) return false;
  if (n > 0) {
    VBytes copy(produced, uint32_t(n));
    if (int(copy.Size()) != n) return false;
    out = static_cast<VBytes&&>(copy);
  }
  return true;
}

bool VZlibStream::InflateView(const uint8_t* data, int len, int64_t maxOut, const uint8_t** out, int* outLen) {
  *out = nullptr;
  *outLen = 0;
  if (!data || len <= 0 || maxOut < 0) return false;
  int pos = 0;
  if (!headerSeen) {
    if (len < 2 || !ZlibHeaderValid(data[0], data[1])) return false;
    if (data[1] & 0x20) {
      // A preset dictionary identifier follows; no dictionary is loaded.
      if (len < 6) return false;
      pos = 6;
    } else {
      pos = 2;
    }
    headerSeen = true;
    if (pos == len) return true;
  }
  // The window goes in front of the output, where matches reach back into it.
  if (int(inflateBlock.Size()) < windowLength) {
    VBytes first(uint32_t(windowLength) + 65536u, false);
    if (first.Size() != uint32_t(windowLength) + 65536u) return false;
    inflateBlock = static_cast<VBytes&&>(first);
  }
  if (!inflateBlock.Unshare()) return false;
  if (windowLength > 0) velmo::memcpy(inflateBlock.Data(), window, size_t(windowLength));
  int64_t end = 0;
  if (!InflateIntoBuffer(data + pos, len - pos, maxOut == 0 ? -1 : maxOut, inflateBlock, windowLength, true, &end))
    return false;
  const int n = int(end - windowLength);
  const uint8_t* produced = inflateBlock.Data() + windowLength;
  AppendWindow(produced, n);
  *out = produced;
  *outLen = n;
  return true;
}

bool VZlibStream::Deflate(const VBytes& in, VBytes& out) {
  out.Clear();
  VBytes segment = DeflateWithHistory(windowLength > 0 ? window : nullptr, windowLength,
                                      in.Data(), (int)in.Size());
  if (segment.Size() == 0) return false;
  if (!headerSeen) {
    VBytes framed(segment.Size() + 2, false);
    if (framed.Size() != segment.Size() + 2) return false;
    framed.Data()[0] = 0x78;
    framed.Data()[1] = 0x9c;
    velmo::memcpy(framed.Data() + 2, segment.Data(), segment.Size());
    out = static_cast<VBytes&&>(framed);
    headerSeen = true;
  } else {
    out = static_cast<VBytes&&>(segment);
  }
  AppendWindow(in.Data(), (int)in.Size());
  return true;
}

void VZlibStream::AppendWindow(const uint8_t* data, int len) {
  if (!data || len <= 0) return;
  if (len >= kWindowSize) {
    velmo::memcpy(window, data + len - kWindowSize, kWindowSize);
    windowLength = kWindowSize;
  } else if (windowLength + len <= kWindowSize) {
    velmo::memcpy(window + windowLength, data, (size_t)len);
    windowLength += len;
  } else {
    int keep = kWindowSize - len;
    velmo::memmove(window, window + windowLength - keep, (size_t)keep);
    velmo::memcpy(window + keep, data, (size_t)len);
    windowLength = kWindowSize;
  }
}

}  // namespace velmo
