// VDerReader: the one reader of DER/BER elements (ITU-T X.690), a cursor over
// a VByteReader in the manner of a CBS: each read takes one whole element off
// the front and hands out its contents as a new reader of the same rule.
// DerPutHeader: the one writer of element headers (X.690 §10.1 DER lengths).
//
// Contract:
// - Every reader carries the header rule its caller accepts (VDerRule). The
//   rule only decides which headers are read; contents are never examined
//   except by the typed helpers, which say what they require.
// - A read that fails leaves the cursor where it was and returns false; the
//   outputs are then not to be used. Reads never pass the end of the bytes:
//   every element must lie wholly inside the reader it is read from.
// - Views and contents readers point into the caller's bytes, which must
//   outlive them; nothing is allocated or copied.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "VByteReader.h"

namespace velmo {

class VByteWriter;

// Universal tags (X.690 §8; constructed SEQUENCE and SET).
constexpr uint8_t kDerBoolean = 0x01;
constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerBitString = 0x03;
constexpr uint8_t kDerOctetString = 0x04;
constexpr uint8_t kDerNull = 0x05;
constexpr uint8_t kDerOid = 0x06;
constexpr uint8_t kDerEnumerated = 0x0A;
constexpr uint8_t kDerUtcTime = 0x17;
constexpr uint8_t kDerGeneralizedTime = 0x18;
constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerSet = 0x31;
// The constructed context-specific tag [n], n below 31.
constexpr uint8_t DerContextTag(int n) { return static_cast<uint8_t>(0xA0 | n); }

// Which element headers a reader accepts. Every rule takes definite lengths
// only (0x80, the indefinite form, is always refused).
enum class VDerRule : uint8_t {
  // DER (X.690 §10.1): one tag byte (tag number below 31; the high-tag-number
  // form is refused); length in short form, or long form of 1 to 4 bytes
  // only for lengths of 128 and above, without a leading zero byte, below 2^31.
  // Certificates, their extensions, TLS client chains, ECDSA signatures.
  Strict,
  // Definite-length BER (X.690 §8.1.3): one tag byte as in Strict; length in
  // short form or long form of 1 to 3 bytes, leading zero bytes and long forms
  // of short lengths accepted (so below 2^24). OCSP responses.
  Lenient,
  // Lenient, and a tag byte whose five low bits are all ones is taken as a
  // one-byte tag instead of being refused. CredSSP TSRequest and the server
  // key it binds (MS-CSSP), whose readers skip tags they do not know.
  LenientAnyTag,
};

// Largest header DerPutHeader writes: tag, 0x84 and four length bytes.
constexpr int kDerMaxHeader = 6;

// Reads one header (tag and length, not the contents) at the front of r under
// rule and moves r past it; the contents need not be there yet. On false r is
// left where it was (and not failed).
[[nodiscard]] bool DerReadHeaderAt(VByteReader& r, VDerRule rule, uint8_t* tag, uint32_t* contentLen);
// How many length bytes follow the first length byte `first` under rule: 0 for
// the short form, 1 to 4 for the long form, -1 when the form is refused. For
// readers that fetch a header from a stream before they parse it.
int DerLengthBytesAfter(uint8_t first, VDerRule rule);

// Writes tag and the DER length of contentLen (short form below 128, else
// 0x81..0x84 and the fewest big-endian bytes) to out, which holds at least
// kDerMaxHeader bytes; returns the header size.
int DerPutHeader(uint8_t* out, uint8_t tag, uint32_t contentLen);
// The same header appended to a writer.
void DerPutHeader(VByteWriter& w, uint8_t tag, uint32_t contentLen);

// One element as read: its tag, the whole element (header included) and its
// contents.
struct VDerElement {
  uint8_t tag = 0;
  VByteView whole;
  VByteView contents;
};

class VDerReader {
 public:
  VDerReader() = default;  // no bytes, Strict
  VDerReader(const void* data, size_t size, VDerRule rule) : m_r(data, size), m_rule(rule) {}
  VDerReader(VByteView view, VDerRule rule) : m_r(view), m_rule(rule) {}

  VDerRule Rule() const { return m_rule; }
  size_t Remaining() const { return m_r.Remaining(); }
  bool AtEnd() const { return m_r.AtEnd(); }
  // Bytes consumed so far.
  size_t Offset() const { return m_r.Offset(); }
  // The bytes left, as a view; the reader is not moved.
  VByteView Unread() const { return m_r.Peek(m_r.Remaining()); }
  // Everything left as a view; the reader ends up at its end.
  VByteView Rest() { return m_r.Rest(); }
  // Moves past n raw content bytes (inside a primitive element's contents).
  [[nodiscard]] bool Skip(size_t n) { return m_r.Skip(n); }
  // The next raw content byte (0 and false when none is left).
  [[nodiscard]] bool ReadU8(uint8_t* value);

  // The tag byte of the next element without reading it; false when no byte
  // is left.
  bool PeekTag(uint8_t* tag) const;
  // True when a next element exists and its tag byte is tag.
  bool PeekTagIs(uint8_t tag) const;

  // The next element, whatever its tag.
  [[nodiscard]] bool ReadAnyElement(VDerElement* e);
  [[nodiscard]] bool ReadAnyElement(uint8_t* tag, VDerReader* contents);
  // The next element, which must carry tag.
  [[nodiscard]] bool ReadElement(uint8_t tag, VDerElement* e);
  [[nodiscard]] bool ReadElement(uint8_t tag, VDerReader* contents);
  [[nodiscard]] bool SkipElement(uint8_t tag);
  [[nodiscard]] bool SkipAnyElement();
  // An OPTIONAL element: when the next tag is not tag (or nothing is left)
  // *present is false and the result true; otherwise as ReadElement.
  [[nodiscard]] bool ReadOptionalElement(uint8_t tag, VDerReader* contents, bool* present);
  // An EXPLICIT tagged element: outerTag holding exactly one element of
  // innerTag, whose contents are returned.
  [[nodiscard]] bool ReadExplicit(uint8_t outerTag, uint8_t innerTag, VDerReader* contents);

  // BOOLEAN in DER (X.690 §11.1): one content byte, 0x00 or 0xFF.
  [[nodiscard]] bool ReadBoolean(bool* value);
  // A non-negative INTEGER in its minimal encoding (X.690 §8.3.2: at least
  // one byte, no redundant leading 0x00 or 0xFF, top bit of the first byte
  // clear); magnitude is the contents without the leading sign byte 0x00 (a
  // zero value is the one byte 0x00).
  [[nodiscard]] bool ReadUnsignedInteger(VByteView* magnitude);
  // OBJECT IDENTIFIER contents (not examined).
  [[nodiscard]] bool ReadOid(VByteView* oid);
  // A BIT STRING whose unused-bits byte is 0; bytes follow it (may be empty).
  [[nodiscard]] bool ReadBitStringBytes(VByteView* bytes);

 private:
  VByteReader m_r;
  VDerRule m_rule = VDerRule::Strict;
};

}  // namespace velmo
