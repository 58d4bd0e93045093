// The framing every TLS client of the tree shares: the record header
// (RFC 8446 §5.1, RFC 5246 §6.2) with the limits each caller sets, a record
// reader that buffers one record across stream reads, and the handshake
// layer's messages (a type byte and a 24-bit length, RFC 8446 §4, RFC 5246
// §7.4) reassembled across records, several to a record. Nothing outside
// this file reads a record or handshake length by hand.
#pragma once
#include <stdint.h>

#include "VByteReader.h"
#include "VBytes.h"

namespace velmo {

// ContentType (RFC 8446 §5.1).
enum TlsRecordType : uint8_t {
  TlsRecord_ChangeCipherSpec = 20,
  TlsRecord_Alert = 21,
  TlsRecord_Handshake = 22,
  TlsRecord_ApplicationData = 23,
};

// HandshakeType (RFC 8446 §4, RFC 5246 §7.4).
enum TlsHandshakeType : uint8_t {
  TlsHandshake_HelloRequest = 0,
  TlsHandshake_ClientHello = 1,
  TlsHandshake_ServerHello = 2,
  TlsHandshake_NewSessionTicket = 4,
  TlsHandshake_EncryptedExtensions = 8,
  TlsHandshake_Certificate = 11,
  TlsHandshake_ServerKeyExchange = 12,
  TlsHandshake_CertificateRequest = 13,
  TlsHandshake_ServerHelloDone = 14,
  TlsHandshake_CertificateVerify = 15,
  TlsHandshake_ClientKeyExchange = 16,
  TlsHandshake_Finished = 20,
  TlsHandshake_KeyUpdate = 24,
};

inline constexpr int kTlsRecordHeaderLen = 5;
inline constexpr int kTlsHandshakeHeaderLen = 4;
// The largest body a 24-bit handshake length can state.
inline constexpr uint32_t kTlsMaxHandshakeField = 0xFFFFFF;

struct VTlsRecordHeader {
  uint8_t type = 0;
  uint16_t version = 0;
  int length = 0;  // body bytes
};

// The five header bytes at r's cursor; false (r failed) when fewer are there.
[[nodiscard]] bool TlsReadRecordHeader(VByteReader& r, VTlsRecordHeader* out);
// A record header: type, version 0x0303 and the body length (0..65535).
void TlsStoreRecordHeader(uint8_t* out, uint8_t type, int length);
// A handshake message header: type and the 24-bit body length.
void TlsStoreHandshakeHeader(uint8_t* out, uint8_t type, uint32_t length);

// What a caller accepts in a record header before it reads the body.
struct VTlsRecordLimits {
  int minBody = 1;
  int maxBody = 16384;
  int maxOtherBody = -1;  // >= 0: the ceiling for types other than application_data
  uint16_t version = 0;   // 0: not checked
  uint32_t types = 0;     // bit (type - 20) of each accepted type; 0: any
};
[[nodiscard]] bool TlsRecordWithinLimits(const VTlsRecordHeader& h, const VTlsRecordLimits& limits);
// A types mask of VTlsRecordLimits.
constexpr uint32_t TlsRecordTypeBit(TlsRecordType t) { return 1u << (uint8_t(t) - 20); }

// The receive side as the record reader sees it: makes at least need bytes
// available and gives their start (valid until the next call), or null when
// the stream failed or ended (the owner keeps why). body is false while the
// header is awaited, true for the rest of a record; each owner chooses its
// buffering and its time-outs.
typedef const uint8_t* (*VTlsFill)(void* owner, int need, bool body);

enum TlsRecordRead {
  TlsRecordRead_Ok,
  TlsRecordRead_NoHeader,   // the stream failed before a whole header
  TlsRecordRead_BadHeader,  // outside the limits; the body was not read
  TlsRecordRead_NoBody,     // the stream failed inside the body
};

class VTlsRecordReader {
 public:
  VTlsRecordReader(VTlsFill fill, void* owner) : m_fill(fill), m_owner(owner) {}
  // One whole record: on Ok, its header and *record (header and body,
  // kTlsRecordHeaderLen + length bytes at the front of the owner's buffer).
  [[nodiscard]] TlsRecordRead Next(const VTlsRecordLimits& limits, VTlsRecordHeader* header,
                                   const uint8_t** record);
  // True when data[0..avail) starts with a whole record; *header is filled
  // whenever a whole header is there.
  [[nodiscard]] static bool Buffered(const uint8_t* data, int avail, VTlsRecordHeader* header);

 private:
  VTlsFill m_fill;
  void* m_owner;
};

struct VTlsHandshakeMessage {
  uint8_t type = 0;
  uint32_t length = 0;               // body bytes
  const uint8_t* message = nullptr;  // header and body
  const uint8_t* Body() const { return message + kTlsHandshakeHeaderLen; }
  int Total() const { return int(length) + kTlsHandshakeHeaderLen; }
};

enum TlsMessageRead {
  TlsMessage_NeedHeader,  // fewer than four bytes
  TlsMessage_NeedBody,    // header known (type, length), body not all there
  TlsMessage_Complete,
  TlsMessage_TooLong,     // the stated body exceeds maxBody (type, length set)
};

// The handshake message at r's cursor. Complete moves r past it; every
// other result leaves r where it was. message is set only when Complete.
[[nodiscard]] TlsMessageRead TlsReadHandshakeMessage(VByteReader& r, uint32_t maxBody, VTlsHandshakeMessage* out);

// Handshake messages from the payloads of consecutive handshake records.
// Messages Next has given stay in the buffer (a transcript may need them)
// until DropTaken; the buffer is wiped whenever it moves and at the end.
class VTlsHandshakeReassembler {
 public:
  VTlsHandshakeReassembler() = default;
  ~VTlsHandshakeReassembler() { Wipe(); }
  VTlsHandshakeReassembler(const VTlsHandshakeReassembler&) = delete;
  VTlsHandshakeReassembler& operator=(const VTlsHandshakeReassembler&) = delete;

  // Appends a record's payload; false without memory.
  [[nodiscard]] bool Append(const uint8_t* data, int len);
  // The next message after those taken (see TlsReadHandshakeMessage).
  [[nodiscard]] TlsMessageRead Next(uint32_t maxBody, VTlsHandshakeMessage* out);
  // Bytes held, taken messages included.
  int Buffered() const { return m_fill; }
  // The offset just after the last message taken.
  int Taken() const { return m_taken; }
  const uint8_t* Data() const { return m_buffer.Data(); }
  // Forgets the taken messages; the rest moves to the front.
  void DropTaken();
  void Wipe();

 private:
  VBytes m_buffer;
  int m_fill = 0;
  int m_taken = 0;
};

}  // namespace velmo
