// DEFLATE decoder (RFC 1951). One call decodes one whole input buffer; a
// continuing stream hands in its last 32 KiB of output as history.
// VInflateStream decodes one stream held in several pieces of input into a
// window the caller drains, a window-full at a time.
#pragma once
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

// The rule a failed decode broke. Callers see only an empty result and
// ok == false; the reason exists for tests and diagnostics.
enum InflateStatus : int {
  InflateStatus_Ok = 0,
  InflateStatus_BadArgument,         // null data, length <= 0, bad history
  InflateStatus_Truncated,           // input ended inside a block or before a header
  InflateStatus_BadBlockType,        // BTYPE 3
  InflateStatus_StoredLengthMismatch,// NLEN is not the complement of LEN
  InflateStatus_TooManyCodes,        // HLIT + 257 > 286 or HDIST + 1 > 30
  InflateStatus_OversubscribedCode,  // code lengths describe more codes than fit
  InflateStatus_RepeatWithoutPrevious,// code-length symbol 16 as the first entry
  InflateStatus_RepeatOverrun,       // a repeat runs past HLIT + HDIST lengths
  InflateStatus_BadCodeLengthSymbol, // undecodable symbol of the code-length code
  InflateStatus_BadLiteralLength,    // literal/length symbol 286 or 287
  InflateStatus_BadDistanceCode,     // distance code 30 or 31
  InflateStatus_DistanceTooFar,      // distance beyond the bytes produced so far
  InflateStatus_BadCode,             // undecodable literal/length or distance code
  InflateStatus_OutputLimit,         // output beyond maxOut or 2^31 - 1 bytes
  InflateStatus_OutOfMemory,
};

// Decodes data[0..length) into a new buffer holding only this call's output.
// maxOut < 0: no cap. history/historyLength: bytes that logically precede the
// output (back-references may reach into them). stopAtInputEnd: the input may
// end at any block boundary; otherwise decoding ends after the final block.
// On failure the result is empty and *ok false.
[[nodiscard]] VBytes InflateCore(const uint8_t* data, int length, int64_t maxOut, const uint8_t* history,
                   int historyLength, bool stopAtInputEnd, bool* ok);

// The same decoder reporting why it failed; slowPathOnly turns the
// table-driven fast loop off (the output must not change).
[[nodiscard]] VBytes InflateCoreDetailed(const uint8_t* data, int length, int64_t maxOut,
                           const uint8_t* history, int historyLength, bool stopAtInputEnd,
                           bool* ok, InflateStatus* status, bool slowPathOnly);

// Decodes into a buffer the caller keeps between calls: on entry
// buffer[0..historyLength) is the history the output may refer back to; on
// success buffer[historyLength..*end) is this call's output. The buffer is
// written in place and only grows, so a continuing stream stops allocating
// and copying its output once it has seen its largest segment. On failure
// the bytes past the history are unspecified and *end is historyLength.
[[nodiscard]] bool InflateIntoBuffer(const uint8_t* data, int length, int64_t maxOut, VBytes& buffer, int historyLength,
                       bool stopAtInputEnd, int64_t* end, InflateStatus* status = nullptr);

// One piece of a DEFLATE stream's input.
struct InflateSegment {
  const uint8_t* data;
  int64_t length;
};

// What VInflateStream::Decode stopped at.
enum InflateStep : int {
  InflateStep_Failed = 0,  // Status() says why; the stream is dead
  InflateStep_Done = 1,    // the final block ended
  InflateStep_Paused = 2,  // the window's room ran short
};

// One DEFLATE stream read from segments in order as if they were one
// buffer (the IDAT chunks of a PNG file), decoded into a window the caller
// owns. Nothing is allocated: the decoder's state (about 27 KB) is part of
// the object.
class VInflateStream {
 public:
  // Room a window must keep past the write position: a call pauses before
  // less than this remains.
  static constexpr int64_t kRoom = 258 + 16;
  // History a window must keep: the farthest a match reaches back.
  static constexpr int64_t kHistory = 32768;

  VInflateStream();
  ~VInflateStream();
  VInflateStream(const VInflateStream&) = delete;
  VInflateStream& operator=(const VInflateStream&) = delete;

  // Starts a stream over count segments (kept by the caller until the
  // stream ends); maxOut < 0: no cap on the whole stream's output.
  void Start(const InflateSegment* segments, int count, int64_t maxOut);
  // Decodes into window[*pos..capacity) and advances *pos. Matches reach
  // back into window[0..*pos), which must hold the stream's last kHistory
  // bytes (all of them while fewer were produced): between calls the
  // caller may move those bytes to the front of the window and lower *pos.
  // A call pauses while kRoom bytes of room are left, unless the rest of
  // maxOut fits in the room: then the window needs no slack, output beyond
  // the cap fails, and bytes past *pos are never written; otherwise bytes
  // past *pos (up to 16) may be overwritten. The final block may end before
  // the input does; the bytes after it are not read.
  [[nodiscard]] InflateStep Decode(uint8_t* window, int64_t capacity, int64_t* pos);
  InflateStatus Status() const { return status; }
  // Bytes produced so far.
  int64_t Produced() const { return produced; }

  static constexpr size_t kStateSize = 28 * 1024;

 private:
  alignas(16) unsigned char state[kStateSize];
  InflateStatus status;
  int64_t produced;
  int64_t maxOut;
};

}  // namespace velmo
