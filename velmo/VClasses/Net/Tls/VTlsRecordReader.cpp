// Record and handshake-message framing shared by the TLS clients. See
// VTlsRecordReader.h.
#include "VTlsRecordReader.h"

#include <string.h>

#include "VRuntime.h"

namespace velmo {

bool TlsReadRecordHeader(VByteReader& r, VTlsRecordHeader* out) {
  uint8_t type = r.U8();
  uint16_t version = r.U16Be();
  uint16_t length = r.U16Be();
  if (!r.Ok()) return false;
  out->type = type;
  out->version = version;
  out->length = length;
  return true;
}

void TlsStoreRecordHeader(uint8_t* out, uint8_t type, int length) {
  out[0] = type;
  StoreU16Be(out + 1, 0x0303);
  StoreU16Be(out + 3, uint16_t(length));
}

void TlsStoreHandshakeHeader(uint8_t* out, uint8_t type, uint32_t length) {
  out[0] = type;
  out[1] = uint8_t(length >> 16);
  out[2] = uint8_t(length >> 8);
  out[3] = uint8_t(length);
}

bool TlsRecordWithinLimits(const VTlsRecordHeader& h, const VTlsRecordLimits& limits) {
  if (limits.types != 0 && (h.type < 20 || h.type > 51 || !(limits.types & (1u << (h.type - 20))))) return false;
  if (limits.version != 0 && h.version != limits.version) return false;
  int max = limits.maxOtherBody >= 0 && h.type != TlsRecord_ApplicationData ? limits.maxOtherBody : limits.maxBody;
  return h.length >= limits.minBody && h.length <= max;
}

TlsRecordRead VTlsRecordReader::Next(const VTlsRecordLimits& limits, VTlsRecordHeader* header,
                                     const uint8_t** record) {
  *record = nullptr;
  const uint8_t* p = m_fill(m_owner, kTlsRecordHeaderLen, false);
  if (!p) return TlsRecordRead_NoHeader;
  VByteReader r(p, kTlsRecordHeaderLen);
  if (!TlsReadRecordHeader(r, header)) return TlsRecordRead_NoHeader;
  if (!TlsRecordWithinLimits(*header, limits)) return TlsRecordRead_BadHeader;
  p = m_fill(m_owner, kTlsRecordHeaderLen + header->length, true);
  if (!p) return TlsRecordRead_NoBody;
  *record = p;
  return TlsRecordRead_Ok;
}

bool VTlsRecordReader::Buffered(const uint8_t* data, int avail, VTlsRecordHeader* header) {
  if (!data || avail < kTlsRecordHeaderLen) return false;
  VByteReader r(data, size_t(avail));
  if (!TlsReadRecordHeader(r, header)) return false;
  return r.Has(uint64_t(header->length));
}

TlsMessageRead TlsReadHandshakeMessage(VByteReader& r, uint32_t maxBody, VTlsHandshakeMessage* out) {
  out->message = nullptr;
  if (!r.Has(kTlsHandshakeHeaderLen)) return TlsMessage_NeedHeader;
  VByteView head = r.Peek(kTlsHandshakeHeaderLen);
  out->type = head.data[0];
  out->length = (uint32_t(head.data[1]) << 16) | (uint32_t(head.data[2]) << 8) | head.data[3];
  if (out->length > maxBody) return TlsMessage_TooLong;
  if (!r.Has(uint64_t(kTlsHandshakeHeaderLen) + out->length)) return TlsMessage_NeedBody;
  out->message = r.Ptr(uint64_t(kTlsHandshakeHeaderLen) + out->length);
  return TlsMessage_Complete;
}

bool VTlsHandshakeReassembler::Append(const uint8_t* data, int len) {
  if (len <= 0) return true;
  if (!data) return false;
  if (int(m_buffer.Size()) - m_fill < len) {
    uint64_t want = uint64_t(m_fill) + uint64_t(len);
    if (want > 0x7FFFFFFF) return false;
    uint64_t cap = m_buffer.Size() ? m_buffer.Size() : 4096;
    while (cap < want) cap *= 2;
    if (cap > 0x7FFFFFFF) cap = want;
    VBytes bigger(uint32_t(cap), false);
    if (bigger.Size() != uint32_t(cap)) return false;
    if (m_fill) CopyBytes(bigger.Data(), m_buffer.Data(), size_t(m_fill));
    m_buffer.Wipe();
    m_buffer.Swap(bigger);
  }
  CopyBytes(m_buffer.Data() + m_fill, data, size_t(len));
  m_fill += len;
  return true;
}

TlsMessageRead VTlsHandshakeReassembler::Next(uint32_t maxBody, VTlsHandshakeMessage* out) {
  VByteReader r(m_buffer.Data() + m_taken, size_t(m_fill - m_taken));
  TlsMessageRead result = TlsReadHandshakeMessage(r, maxBody, out);
  if (result == TlsMessage_Complete) m_taken += out->Total();
  return result;
}

void VTlsHandshakeReassembler::DropTaken() {
  if (m_taken == 0) return;
  int rest = m_fill - m_taken;
  if (rest > 0) memmove(m_buffer.Data(), m_buffer.Data() + m_taken, size_t(rest));
  memset(m_buffer.Data() + rest, 0, size_t(m_taken));
  m_fill = rest;
  m_taken = 0;
}

void VTlsHandshakeReassembler::Wipe() {
  m_buffer.Wipe();
  m_buffer.Clear();
  m_fill = 0;
  m_taken = 0;
}

}  // namespace velmo
