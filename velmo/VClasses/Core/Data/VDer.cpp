// DER/BER element reader and header writer; see VDer.h for the contract.
#include "VDer.h"

#include "VBytes.h"

namespace velmo {

int DerLengthBytesAfter(uint8_t first, VDerRule rule) {
  if (first < 0x80) return 0;
  int n = first & 0x7f;
  int most = rule == VDerRule::Strict ? 4 : 3;
  if (n < 1 || n > most) return -1;  // 0x80 is the indefinite form
  return n;
}

bool DerReadHeaderAt(VByteReader& r, VDerRule rule, uint8_t* tag, uint32_t* contentLen) {
  VByteReader h = r;
  uint8_t t = h.U8();
  uint8_t first = h.U8();
  if (h.Failed()) return false;
  // X.690 §8.1.2.4: tag numbers of 31 and above take more tag bytes.
  if ((t & 0x1f) == 0x1f && rule != VDerRule::LenientAnyTag) return false;
  int n = DerLengthBytesAfter(first, rule);
  if (n < 0 || !h.Has(static_cast<uint64_t>(n))) return false;
  uint32_t length = first;
  if (n > 0) {
    // X.690 §10.1: the fewest length octets, and the long form only when the
    // short one cannot hold the length.
    if (rule == VDerRule::Strict && h.PeekU8() == 0) return false;
    length = 0;
    for (int i = 0; i < n; ++i) length = (length << 8) | h.U8();
    if (rule == VDerRule::Strict && (length < 0x80 || length >= 0x80000000u)) return false;
  }
  if (tag) *tag = t;
  if (contentLen) *contentLen = length;
  r = h;
  return true;
}

int DerPutHeader(uint8_t* out, uint8_t tag, uint32_t contentLen) {
  int pos = 0;
  out[pos++] = tag;
  if (contentLen < 0x80) {
    out[pos++] = static_cast<uint8_t>(contentLen);
    return pos;
  }
  int n = contentLen < 0x100 ? 1 : contentLen < 0x10000 ? 2 : contentLen < 0x1000000 ? 3 : 4;
  out[pos++] = static_cast<uint8_t>(0x80 | n);
  for (int i = n - 1; i >= 0; --i) out[pos++] = static_cast<uint8_t>(contentLen >> (8 * i));
  return pos;
}

void DerPutHeader(VByteWriter& w, uint8_t tag, uint32_t contentLen) {
  uint8_t h[kDerMaxHeader];
  int n = DerPutHeader(h, tag, contentLen);
  w.Put(h, static_cast<uint32_t>(n));
}

bool VDerReader::ReadU8(uint8_t* value) {
  if (!m_r.Has(1)) return false;
  *value = m_r.U8();
  return true;
}

bool VDerReader::PeekTag(uint8_t* tag) const {
  if (!m_r.Has(1)) return false;
  *tag = m_r.PeekU8();
  return true;
}

bool VDerReader::PeekTagIs(uint8_t tag) const { return m_r.Has(1) && m_r.PeekU8() == tag; }

bool VDerReader::ReadAnyElement(VDerElement* e) {
  VByteReader r = m_r;
  VByteView all = r.Peek(r.Remaining());
  uint8_t t = 0;
  uint32_t n = 0;
  if (!DerReadHeaderAt(r, m_rule, &t, &n)) return false;
  size_t header = r.Offset() - m_r.Offset();
  VByteView contents = r.Bytes(n);
  if (r.Failed()) return false;
  e->tag = t;
  e->whole = VByteView{all.data, header + contents.size};
  e->contents = VByteView{all.data + header, contents.size};
  m_r = r;
  return true;
}

bool VDerReader::ReadAnyElement(uint8_t* tag, VDerReader* contents) {
  VDerElement e;
  if (!ReadAnyElement(&e)) return false;
  if (tag) *tag = e.tag;
  if (contents) *contents = VDerReader(e.contents, m_rule);
  return true;
}

bool VDerReader::ReadElement(uint8_t tag, VDerElement* e) {
  VDerReader save = *this;
  if (!ReadAnyElement(e)) return false;
  if (e->tag != tag) {
    *this = save;
    return false;
  }
  return true;
}

bool VDerReader::ReadElement(uint8_t tag, VDerReader* contents) {
  VDerElement e;
  if (!ReadElement(tag, &e)) return false;
  if (contents) *contents = VDerReader(e.contents, m_rule);
  return true;
}

bool VDerReader::SkipElement(uint8_t tag) {
  VDerElement e;
  return ReadElement(tag, &e);
}

bool VDerReader::SkipAnyElement() {
  VDerElement e;
  return ReadAnyElement(&e);
}

bool VDerReader::ReadOptionalElement(uint8_t tag, VDerReader* contents, bool* present) {
  *present = false;
  if (!PeekTagIs(tag)) return true;
  if (!ReadElement(tag, contents)) return false;
  *present = true;
  return true;
}

bool VDerReader::ReadExplicit(uint8_t outerTag, uint8_t innerTag, VDerReader* contents) {
  VDerReader save = *this;
  VDerReader outer;
  if (!ReadElement(outerTag, &outer) || !outer.ReadElement(innerTag, contents) || !outer.AtEnd()) {
    *this = save;
    return false;
  }
  return true;
}

bool VDerReader::ReadBoolean(bool* value) {
  VDerReader save = *this;
  VDerElement e;
  if (!ReadElement(kDerBoolean, &e)) return false;
  if (e.contents.size != 1 || (e.contents.data[0] != 0x00 && e.contents.data[0] != 0xFF)) {
    *this = save;
    return false;
  }
  *value = e.contents.data[0] == 0xFF;
  return true;
}

bool VDerReader::ReadUnsignedInteger(VByteView* magnitude) {
  VDerReader save = *this;
  VDerElement e;
  if (!ReadElement(kDerInteger, &e)) return false;
  const VByteView& c = e.contents;
  bool ok = c.size >= 1 && !(c.data[0] & 0x80);                // present, not negative
  if (ok && c.size > 1 && c.data[0] == 0 && !(c.data[1] & 0x80)) ok = false;  // not minimal
  if (!ok) {
    *this = save;
    return false;
  }
  *magnitude = c.size > 1 && c.data[0] == 0 ? VByteView{c.data + 1, c.size - 1} : c;
  return true;
}

bool VDerReader::ReadOid(VByteView* oid) {
  VDerElement e;
  if (!ReadElement(kDerOid, &e)) return false;
  *oid = e.contents;
  return true;
}

bool VDerReader::ReadBitStringBytes(VByteView* bytes) {
  VDerReader save = *this;
  VDerElement e;
  if (!ReadElement(kDerBitString, &e)) return false;
  if (e.contents.size < 1 || e.contents.data[0] != 0) {
    *this = save;
    return false;
  }
  *bytes = VByteView{e.contents.data + 1, e.contents.size - 1};
  return true;
}

}  // namespace velmo
