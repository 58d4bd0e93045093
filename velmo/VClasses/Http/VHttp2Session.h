// VHttp2Session: the HTTP/2 connection engine (RFC 9113; frame layout of
// section 4.1, frame types of section 6, settings of 6.5.2, error codes of 7).
//
// It owns no socket: the request driver hands it the bytes read from the
// connection with Feed, takes the frames to send with TakeOutput, and reads
// what happened with PopEvent. The engine answers SETTINGS, PING and flow
// control itself and codes header blocks with HPACK.
//
// Bounds against a hostile peer: 32 MiB of buffered input, 1024 queued
// output frames, 1 MiB per header block, 16 CONTINUATION frames per block,
// 256 RST_STREAM frames per connection, 64 fields per block, and windows
// kept within 2^31 - 1. Each is answered with GOAWAY or RST_STREAM and its
// error code.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "VBytes.h"
#include "VHpack.h"

namespace velmo {

enum Http2FrameType : uint8_t {
  Http2Frame_Data = 0,
  Http2Frame_Headers = 1,
  Http2Frame_Priority = 2,
  Http2Frame_RstStream = 3,
  Http2Frame_Settings = 4,
  Http2Frame_PushPromise = 5,
  Http2Frame_Ping = 6,
  Http2Frame_GoAway = 7,
  Http2Frame_WindowUpdate = 8,
  Http2Frame_Continuation = 9,
};

inline constexpr uint8_t kHttp2FlagEndStream = 0x1;
inline constexpr uint8_t kHttp2FlagAck = 0x1;
inline constexpr uint8_t kHttp2FlagEndHeaders = 0x4;
inline constexpr uint8_t kHttp2FlagPadded = 0x8;
inline constexpr uint8_t kHttp2FlagPriority = 0x20;

enum Http2Setting : uint16_t {
  Http2Setting_HeaderTableSize = 1,
  Http2Setting_EnablePush = 2,
  Http2Setting_MaxConcurrentStreams = 3,
  Http2Setting_InitialWindowSize = 4,
  Http2Setting_MaxFrameSize = 5,
  Http2Setting_MaxHeaderListSize = 6,
};

enum Http2Error : int32_t {
  Http2Error_None = 0,
  Http2Error_Protocol = 1,
  Http2Error_Internal = 2,
  Http2Error_FlowControl = 3,
  Http2Error_StreamClosed = 5,
  Http2Error_FrameSize = 6,
  Http2Error_Cancel = 8,
  Http2Error_EnhanceYourCalm = 11,
};

enum Http2EventKind : int32_t {
  Http2Event_Headers = 1,
  Http2Event_Data = 2,
  Http2Event_StreamClosed = 3,
  Http2Event_GoAway = 4,
  Http2Event_PushPromise = 5,
};

enum Http2StreamState : int32_t {
  Http2Stream_Idle = 0,
  Http2Stream_Open = 1,
  Http2Stream_HalfClosedLocal = 2,
  Http2Stream_HalfClosedRemote = 3,
  Http2Stream_Closed = 4,
};

inline constexpr int kHttp2MaxFields = 64;
inline constexpr int kHttp2StreamSlots = 16;
inline constexpr int kHttp2MaxQueuedFrames = 1024;
inline constexpr uint32_t kHttp2MaxInput = 33554432;      // 32 MiB
inline constexpr uint32_t kHttp2MaxHeaderBlock = 1048576;  // 1 MiB
inline constexpr int kHttp2MaxContinuations = 16;
inline constexpr int kHttp2MaxRstStreams = 256;
inline constexpr uint32_t kHttp2DefaultFrameSize = 16384;

struct VHttp2Event {
  int32_t kind = 0;
  int32_t streamId = 0;  // GOAWAY: the peer's last stream id
  VBytes data;           // DATA payload without padding
  int32_t headerCount = 0;
  VHpackField headers[kHttp2MaxFields];
  bool endStream = false;
  int32_t code = 0;  // error code for kinds 3 and 4, promised stream id for kind 5
  VHttp2Event* next = nullptr;
};

// One field of a request's header list. Sensitive fields (and the names
// HpackIsSensitiveName lists) are sent as literals without indexing.
struct VHttp2Field {
  const char* name;
  const char* value;
  bool sensitive;
};

struct VHttp2StreamSlot {
  int32_t streamId = 0;
  int32_t state = Http2Stream_Idle;
  int64_t sendWindow = 0;
  int64_t recvWindow = 0;
  bool inUse = false;
  // We reset the stream: frames the peer had in flight are absorbed (their
  // header blocks still decoded to keep HPACK in step, RFC 9113 section 5.1).
  bool resetByUs = false;
};

class VHttp2Session {
 public:
  VHttp2Session();
  ~VHttp2Session();
  VHttp2Session(const VHttp2Session&) = delete;
  VHttp2Session& operator=(const VHttp2Session&) = delete;

  // Queues the connection preface and our SETTINGS.
  void StartClient();
  // False: the connection is unusable (a GOAWAY with the reason may be queued).
  [[nodiscard]] bool Feed(const uint8_t* bytes, size_t length);
  // New stream id, or 0 when refused (limits, no slot, closed session).
  [[nodiscard]] int32_t SubmitRequest(const VHttp2Field* fields, int count, bool endStream);
  // Bytes queued as DATA frames (possibly fewer than asked, possibly 0).
  [[nodiscard]] int64_t SendData(int32_t streamId, const uint8_t* data, int64_t length, bool endStream);
  void SendGoAway(int32_t errorCode, const char* debugText);
  void SendRstStream(int32_t streamId, int32_t errorCode);
  [[nodiscard]] bool PopEvent(VHttp2Event& out);
  // The oldest queued frame (empty when none).
  [[nodiscard]] VBytes TakeOutput();
  int ActiveStreamCount() const;
  int QueuedOutputCount() const { return m_outCount; }
  int QueuedEventCount() const { return m_eventCount; }
  size_t BufferedInput() const { return m_inLength - m_inOffset; }
  size_t InputCapacity() const { return m_inCapacity; }
  const VHttp2StreamSlot* FindSlot(int32_t streamId) const;

  bool isClient = false;
  bool closed = false;
  bool prefaceDone = false;
  int32_t nextStreamId = 0;
  int64_t recvWindow = 65535;
  int64_t sendWindow = 65535;
  int32_t peerInitialWindow = 65535;
  int32_t peerMaxFrameSize = 16384;
  int32_t peerMaxStreams = 16;
  bool settingsReceived = false;
  VHttp2StreamSlot streams[kHttp2StreamSlots];
  VHpackTable encoderTable;
  VHpackTable decoderTable;
  int32_t rstCount = 0;

 private:
  [[nodiscard]] bool HandleFrame(uint8_t type, uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length);
  [[nodiscard]] bool HandleData(uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length);
  [[nodiscard]] bool HandleHeaders(uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length);
  [[nodiscard]] bool HandleSettings(uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length);
  [[nodiscard]] bool HandlePushPromise(uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length);
  [[nodiscard]] bool HandleWindowUpdate(int32_t streamId, const uint8_t* payload, uint32_t length);
  [[nodiscard]] bool HandleContinuation(uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length);
  [[nodiscard]] bool SendHeaders(int32_t streamId, const VHttp2Field* fields, int count, bool endStream);
  void SendSettings();
  void PushOutput(VBytes frame);
  VHttp2Event* PushEvent(int32_t kind, int32_t streamId, bool endStream, int32_t code);
  [[nodiscard]] bool DecodeBlockEvent(int32_t kind, int32_t streamId, const uint8_t* block, size_t length, bool endStream,
                        int32_t code, bool discard);
  VHttp2StreamSlot* Slot(int32_t streamId);
  VHttp2StreamSlot* OpenSlot(int32_t streamId);
  void ConnectionError(int32_t code, const char* text);
  void ReplenishWindows(VHttp2StreamSlot* slot);
  void ResetBlock();

  // Input buffer.
  uint8_t* m_in = nullptr;
  size_t m_inCapacity = 0;
  size_t m_inLength = 0;
  size_t m_inOffset = 0;
  // Output queue: a ring of complete frames.
  VBytes* m_out = nullptr;
  int m_outHead = 0;
  int m_outCount = 0;
  // Event queue: a list, oldest first.
  VHttp2Event* m_eventHead = nullptr;
  VHttp2Event* m_eventTail = nullptr;
  int m_eventCount = 0;
  // Events handed out and kept for reuse (at most kSpareEvents).
  VHttp2Event* m_spareEvents = nullptr;
  int m_spareCount = 0;
  VHttp2Event* NewEvent();
  // Header block in progress.
  int32_t m_blockStream = 0;
  int32_t m_blockKind = 0;
  int32_t m_blockPromised = 0;
  uint8_t* m_block = nullptr;
  size_t m_blockCapacity = 0;
  size_t m_blockLength = 0;
  int m_blockContinuations = 0;
  bool m_blockEndStream = false;
  bool m_blockOverflow = false;
  bool m_blockClosesStream = false;
  bool m_blockDiscard = false;
  bool m_goAwaySent = false;
};

// Frame builders: the complete frame, or an empty array for invalid
// arguments or exhausted memory.
VBytes Http2BuildFrame(uint8_t type, uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length);
VBytes Http2BuildGoAway(int32_t lastStreamId, int32_t errorCode, const uint8_t* debug, uint32_t debugLength);
VBytes Http2BuildPing(const uint8_t data[8], uint8_t flags);
VBytes Http2BuildRstStream(int32_t streamId, int32_t errorCode);
// entries: pairs of {id, value}; ack: an empty frame with flag 0x1.
VBytes Http2BuildSettings(const uint32_t* entries, uint32_t count, bool ack);
VBytes Http2BuildWindowUpdate(int32_t streamId, uint32_t increment);
VBytes Http2BuildContinuation(int32_t streamId, const uint8_t* fragment, uint32_t length, bool endHeaders);

}  // namespace velmo
