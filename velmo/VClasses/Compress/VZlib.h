// zlib (RFC 1950), gzip (RFC 1952) and raw DEFLATE (RFC 1951) on whole
// buffers, and VZlibStream: one zlib stream continuing across messages.
// Every whole-buffer function returns an empty VBytes on failure; a valid
// stream can decode to an empty buffer too.
#pragma once
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

// Compression. Levels: 0 or less stored, 1..9 (above 9 acts as 9).
[[nodiscard]] VBytes ZlibCompressLevel(const uint8_t* data, int len, int level);
[[nodiscard]] VBytes ZlibCompress(const uint8_t* data, int len);  // level 6
[[nodiscard]] VBytes ZlibCompressBytes(const VBytes& data);        // level 6
[[nodiscard]] VBytes DeflateRaw(const uint8_t* data, int len, int level);
[[nodiscard]] VBytes DeflateStored(const uint8_t* data, int len);

// Decompression. maxOut caps the output; 0 means no cap, negative is refused.
// ok, when given, is set true only for a stream that decoded completely, so
// a valid stream of nothing can be told from a failure.
[[nodiscard]] VBytes InflateRaw(const uint8_t* data, int len, int64_t maxOut, bool* ok = nullptr);
[[nodiscard]] VBytes InflateRawBytes(const VBytes& data, int64_t maxOut, bool* ok = nullptr);
[[nodiscard]] VBytes ZlibDecompress(const uint8_t* data, int len, int64_t maxOut, bool* ok = nullptr);
[[nodiscard]] VBytes ZlibDecompressBytes(const VBytes& data, int64_t maxOut, bool* ok = nullptr);
[[nodiscard]] VBytes GzipDecompress(const uint8_t* data, int len, int64_t maxOut, bool* ok = nullptr);
[[nodiscard]] VBytes GzipDecompressBytes(const VBytes& data, int64_t maxOut, bool* ok = nullptr);

// One direction of a zlib stream that never ends: every segment ends on a
// byte boundary at a block boundary (a sync or full flush), and matches may
// reach into the last 32 KiB of earlier segments. Keeps the block its
// segments are decoded into, sized by the largest segment so far.
class VZlibStream {
 public:
  static constexpr int kWindowSize = 32768;

  VZlibStream();
  // Back to the start: the next segment begins with a zlib header again.
  void Reset();
  // Decodes the next segment into out (cleared first). maxOut 0: no cap.
  // On failure out is empty and the window is unchanged.
  [[nodiscard]] bool Inflate(const uint8_t* data, int len, VBytes& out, int64_t maxOut);
  // The same decode without the copy: *out points at the segment's bytes in
  // the stream's own block, valid until the next call on this stream.
  [[nodiscard]] bool InflateView(const uint8_t* data, int len, int64_t maxOut, const uint8_t** out, int* outLen);
  // Encodes the next segment into out (cleared first); the first segment
  // carries the header 78 9C. No final block or checksum is ever written.
  [[nodiscard]] bool Deflate(const VBytes& in, VBytes& out);
  // Appends uncompressed bytes, keeping the newest 32768.
  void AppendWindow(const uint8_t* data, int len);

  int WindowLength() const { return windowLength; }
  const uint8_t* Window() const { return window; }
  bool HeaderSeen() const { return headerSeen; }

 private:
  uint8_t window[kWindowSize];
  int windowLength;
  VBytes inflateBlock;  // the window, then the segment last decoded
  bool headerSeen;
};

}  // namespace velmo
