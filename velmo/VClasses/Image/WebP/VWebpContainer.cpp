// The WebP container: RIFF chunks, the header summary, the animation frame
// table and the dispatch of one frame to its bitstream decoder.
#include "VWebpContainer.h"
#include "VByteReader.h"
#include "VRuntime.h"
#include "VVp8Decoder.h"
#include "VVp8lDecoder.h"
#include "VWebpAlpha.h"

namespace velmo {

namespace {

// Offsets are int32 in the records; larger buffers are never walked.
constexpr uint64_t kMaxWalkable = 0x7FFFFFFF;

bool FourccIs(const uint8_t* p, const char* type) { return velmo::memcmp(p, type, 4) == 0; }

bool ChunkIs(const RiffChunk& c, const char* type) { return velmo::memcmp(c.fourcc, type, 4) == 0; }

// A reader over a chunk's payload (the chunk was checked against the buffer).
VByteReader Payload(const uint8_t* data, const RiffChunk& c) { return VByteReader(data + c.dataOffset, c.size); }

bool HeaderOk(const uint8_t* data, size_t len) {
  return data && len >= 12 && len <= kWebpMaxFileSize && IsRiff(data, len) && FourccIs(data + 8, "WEBP") &&
         RiffReadHeader(data, len, nullptr);
}

}  // namespace

bool IsRiff(const uint8_t* data, size_t len) {
  return data && len >= 12 && (FourccIs(data, "RIFF") || FourccIs(data, "RIFX"));
}

bool IsWebp(const uint8_t* data, size_t len) {
  return data && len >= 12 && len <= kWebpMaxFileSize && IsRiff(data, len) && FourccIs(data + 8, "WEBP");
}

bool RiffReadHeader(const uint8_t* data, size_t len, RiffHeader* out) {
  if (out) velmo::memset(out, 0, sizeof(*out));
  if (!IsRiff(data, len)) return false;
  VByteReader r(data, len);
  const bool rifx = FourccIs(r.Ptr(4), "RIFX");
  const uint32_t size = rifx ? r.U32Be() : r.U32Le();
  // The file may be up to 2 bytes shorter than its size field claims.
  if (uint64_t(size) + 8 > uint64_t(len) + 2) return false;
  if (out) {
    out->isRifx = rifx ? 1 : 0;
    out->fileSize = size + 8u;
    velmo::memcpy(out->formType, r.Ptr(4), 4);
  }
  return true;
}

bool RiffReadChunkAt(const uint8_t* data, size_t len, int64_t offset, RiffChunk* out) {
  if (out) velmo::memset(out, 0, sizeof(*out));
  if (!data || offset < 0 || len < 8 || len > kMaxWalkable || uint64_t(offset) > len - 8) return false;
  VByteReader r(data, len);
  r.Skip(uint64_t(offset));
  const uint8_t* type = r.Ptr(4);
  const uint32_t size = r.U32Le();
  if (r.Failed() || !r.Has(size)) return false;  // payload runs past the buffer
  if (out) {
    velmo::memcpy(out->fourcc, type, 4);
    out->size = size;
    const int64_t end = offset + 8 + int64_t(size);
    out->dataOffset = int32_t(offset + 8);
    out->nextOffset = int32_t(end + ((size & 1) && uint64_t(end) < len ? 1 : 0));
  }
  return true;
}

bool RiffFindChunk(const uint8_t* data, size_t len, const char* type, RiffChunk* out) {
  if (out) velmo::memset(out, 0, sizeof(*out));
  if (!data || !type || len < 12 || len > kMaxWalkable || !IsRiff(data, len)) return false;
  for (int i = 0; i < 4; i++)
    if (type[i] == 0) return false;
  int64_t offset = 12;
  while (uint64_t(offset) <= len - 8) {
    RiffChunk c;
    if (!RiffReadChunkAt(data, len, offset, &c)) return false;
    if (ChunkIs(c, type)) {
      if (out) *out = c;
      return true;
    }
    // Every step moves forward, so a walk ends after at most len / 8 chunks.
    if (c.nextOffset <= offset || uint64_t(c.nextOffset) > len - 8) return false;
    offset = c.nextOffset;
  }
  return false;
}

bool WebpParseHeaders(const uint8_t* data, size_t len, WebpHeaderInfo* out) {
  if (!out) return false;
  velmo::memset(out, 0, sizeof(*out));
  if (!HeaderOk(data, len)) return false;
  RiffChunk c;
  if (RiffFindChunk(data, len, "VP8X", &c)) {
    if (c.size < 10) return false;
    VByteReader p = Payload(data, c);
    const uint8_t flags = p.U8();
    p.Skip(3);
    out->kind = WebpKind_Vp8x;
    out->width = int32_t(p.U24Le()) + 1;
    out->height = int32_t(p.U24Le()) + 1;
    out->hasIcc = (flags >> 5) & 1;
    out->hasAlpha = (flags >> 4) & 1;
    out->hasExif = (flags >> 3) & 1;
    out->hasXmp = (flags >> 2) & 1;
    out->hasAnimation = (flags >> 1) & 1;
    return true;
  }
  if (RiffFindChunk(data, len, "VP8 ", &c)) {
    // A faulty "VP8 " chunk does not fall through to "VP8L".
    if (c.size < 10) return false;
    VByteReader p = Payload(data, c);
    const uint8_t tag0 = p.U8();
    p.Skip(2);
    const VByteView start = p.Bytes(3);
    const int w = p.U16Le() & 0x3FFF;  // the two scale bits are ignored
    const int h = p.U16Le() & 0x3FFF;
    if (p.Failed() || (tag0 & 1) || start.data[0] != 0x9D || start.data[1] != 0x01 || start.data[2] != 0x2A ||
        w == 0 || h == 0) {
      velmo::memset(out, 0, sizeof(*out));
      return false;
    }
    out->kind = WebpKind_Vp8;
    out->width = w;
    out->height = h;
    return true;
  }
  if (RiffFindChunk(data, len, "VP8L", &c)) {
    if (c.size < 5) return false;
    VByteReader p = Payload(data, c);
    const uint8_t sig = p.U8();
    const uint32_t word = p.U32Le();
    if (p.Failed() || sig != 0x2F || word >= (1u << 29)) return false;
    out->kind = WebpKind_Vp8l;
    out->width = int32_t(word & 0x3FFF) + 1;
    out->height = int32_t((word >> 14) & 0x3FFF) + 1;
    out->hasAlpha = (word >> 28) & 1;
    return true;
  }
  return false;
}

bool WebpReadFrameTable(const uint8_t* data, size_t len, WebpAnimInfo* anim, WebpFrameInfo* frames, int capacity) {
  if (!anim) return false;
  velmo::memset(anim, 0, sizeof(*anim));
  if (!HeaderOk(data, len)) return false;
  RiffChunk c;
  if (RiffFindChunk(data, len, "VP8X", &c) && c.size >= 10) {
    VByteReader p = Payload(data, c);
    p.Skip(4);
    anim->canvasWidth = int32_t(p.U24Le()) + 1;
    anim->canvasHeight = int32_t(p.U24Le()) + 1;
  }
  int usable = (!frames || capacity < 0) ? 0 : (capacity > kWebpMaxFrames ? kWebpMaxFrames : capacity);
  if (len <= 19) return false;
  bool animated = false;
  int stored = 0;
  int64_t offset = 12, furthest = 12;
  for (;;) {
    if (!RiffReadChunkAt(data, len, offset, &c)) break;
    if (ChunkIs(c, "ANIM") && c.size >= 6) {
      VByteReader p = Payload(data, c);
      anim->backgroundColor = p.U32Le();
      anim->loopCount = p.U16Le();
      animated = true;
    } else if (ChunkIs(c, "ANMF") && c.size >= 16) {
      anim->frameCount++;
      WebpFrameInfo f;
      velmo::memset(&f, 0, sizeof(f));
      VByteReader p = Payload(data, c);
      f.x = int32_t(p.U24Le()) * 2;
      f.y = int32_t(p.U24Le()) * 2;
      f.width = int32_t(p.U24Le()) + 1;
      f.height = int32_t(p.U24Le()) + 1;
      f.duration = int32_t(p.U24Le());
      const uint8_t flags = p.U8();
      f.blend = (flags & 2) ? 0 : 1;
      f.dispose = flags & 1;
      if (c.size >= 24) {
        const int64_t end = int64_t(c.dataOffset) + c.size;
        int64_t inner = int64_t(c.dataOffset) + 16;
        while (inner + 8 <= end) {
          RiffChunk ic;
          if (!RiffReadChunkAt(data, len, inner, &ic)) break;
          if (int64_t(ic.dataOffset) + ic.size > end) break;
          if (ChunkIs(ic, "ALPH")) {
            f.hasAlpha = 1;
            f.alphaOffset = ic.dataOffset;
            f.alphaSize = int32_t(ic.size);
          } else if (ChunkIs(ic, "VP8L") || ChunkIs(ic, "VP8 ")) {
            f.kind = ChunkIs(ic, "VP8L") ? 2 : 1;
            f.dataOffset = ic.dataOffset;
            f.dataSize = int32_t(ic.size);
          }
          if (ic.nextOffset <= inner) break;
          inner = ic.nextOffset;
        }
      }
      if (stored < usable) frames[stored++] = f;
    }
    if (c.nextOffset <= furthest) break;
    furthest = c.nextOffset;
    if (len - uint64_t(c.nextOffset) < 8) break;
    offset = c.nextOffset;
  }
  return animated;
}

bool WebpDecodeFrame(const uint8_t* data, size_t len, const WebpFrameInfo& frame, VBytes& rgba, int& width,
                     int& height) {
  if (!data || len < 12 || len > kWebpMaxFileSize || frame.dataSize <= 0 || frame.dataOffset < 0 ||
      int64_t(frame.dataOffset) + frame.dataSize > int64_t(len))
    return false;
  const uint8_t* payload = data + frame.dataOffset;
  if (frame.kind == 2) return Vp8lDecode(payload, size_t(frame.dataSize), rgba, width, height);
  if (frame.kind != 1) return false;
  if (!Vp8DecodeKeyFrame(payload, frame.dataSize, rgba, width, height)) return false;
  if (!frame.hasAlpha) return true;
  // An empty "ALPH" chunk is refused here, unlike on the still-image path.
  if (frame.alphaSize <= 0 || frame.alphaOffset < 0 || uint64_t(rgba.Size()) != uint64_t(width) * uint64_t(height) * 4 || int64_t(frame.alphaOffset) + frame.alphaSize > int64_t(len) ||
      !AlphDecode(data + frame.alphaOffset, size_t(frame.alphaSize), width, height, rgba.Data())) {
    rgba = VBytes();
    return false;
  }
  return true;
}

}  // namespace velmo
