// The WebP container (RIFF, form type "WEBP"; RFC 9649 section 2): chunk
// lookup, the header summary of a file, the frame table of an animation and
// the decoding of one frame's payload.
//
// Nothing here copies the file: chunks are reported as offsets into the
// caller's buffer, each compared with the buffer's bounds before use. Every
// function that takes an out record clears it first.
//
// Leniencies, kept because files in the wild rely on them:
// - "RIFX" is read like "RIFF" (chunk sizes stay little-endian; only the
//   file size field is big-endian);
// - the file may be up to 2 bytes shorter than its size field claims, and
//   the size field does not bound the chunk walk;
// - the pad byte after an odd payload may be missing at the end of the file;
// - chunk order is not checked ("VP8X" is found wherever it stands) and
//   unknown chunks are skipped.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

struct RiffChunk {
  char fourcc[5];
  uint32_t size;        // payload size
  int32_t dataOffset;   // file offset of the payload
  int32_t nextOffset;   // file offset of the next chunk header, pad included
};

struct RiffHeader {
  uint8_t isRifx;
  uint32_t fileSize;  // size field + 8, modulo 2^32
  char formType[5];
};

enum WebpKind : uint8_t { WebpKind_None = 0, WebpKind_Vp8 = 1, WebpKind_Vp8l = 2, WebpKind_Vp8x = 3 };

struct WebpHeaderInfo {
  uint8_t kind;  // WebpKind
  int32_t width;
  int32_t height;
  uint8_t hasAlpha, hasAnimation, hasIcc, hasExif, hasXmp;
};

struct WebpAnimInfo {
  int32_t canvasWidth, canvasHeight;  // 0 without a usable "VP8X"
  uint32_t backgroundColor;           // "ANIM" bytes B, G, R, A as one little-endian word
  int32_t loopCount;
  int32_t frameCount;                 // every "ANMF" of at least 16 bytes, stored or not
};

struct WebpFrameInfo {
  int32_t x, y, width, height, duration;
  uint8_t blend;    // 1: alpha-blend over the canvas; 0: overwrite
  uint8_t dispose;  // 1: dispose to background
  uint8_t hasAlpha;
  uint8_t kind;     // 0 none, 1 "VP8 ", 2 "VP8L"
  int32_t dataOffset, dataSize, alphaOffset, alphaSize;
};

// Most frame records a table stores; frameCount still counts them all.
constexpr int kWebpMaxFrames = 65536;
constexpr uint64_t kWebpMaxFileSize = uint64_t(1) << 30;

[[nodiscard]] bool IsRiff(const uint8_t* data, size_t len);
// The probe: RIFF or RIFX, form "WEBP", 12 bytes to 2^30.
[[nodiscard]] bool IsWebp(const uint8_t* data, size_t len);
[[nodiscard]] bool RiffReadHeader(const uint8_t* data, size_t len, RiffHeader* out);
// The first top-level chunk of that type (four non-NUL characters).
[[nodiscard]] bool RiffFindChunk(const uint8_t* data, size_t len, const char* type, RiffChunk* out);
// The chunk whose header starts at `offset`; false when it does not fit.
[[nodiscard]] bool RiffReadChunkAt(const uint8_t* data, size_t len, int64_t offset, RiffChunk* out);
[[nodiscard]] bool WebpParseHeaders(const uint8_t* data, size_t len, WebpHeaderInfo* out);
// False without an "ANIM" chunk; frames may be null (capacity 0).
[[nodiscard]] bool WebpReadFrameTable(const uint8_t* data, size_t len, WebpAnimInfo* anim, WebpFrameInfo* frames, int capacity);
// The frame's image at its decoded size, with its "ALPH" applied.
[[nodiscard]] bool WebpDecodeFrame(const uint8_t* data, size_t len, const WebpFrameInfo& frame, VBytes& rgba, int& width,
                     int& height);

}  // namespace velmo
