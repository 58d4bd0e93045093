// VByteReader: a bounded cursor over bytes that came from outside (a peer, a
// file). Every parser of outside data reads through one instead of indexing
// the buffer by hand.
//
// Contract:
// - A read never passes the end, whatever the values involved: counts are
//   compared with what is left before anything is touched, in 64 bits, so no
//   sum can wrap.
// - The error is sticky: the first read that does not fit sets it and keeps
//   the offset where it happened (for messages); that read and every later
//   one returns 0, an empty view or a failed reader, and the cursor no longer
//   moves.
// - Bytes() and Sub() return views into the same memory; nothing is copied,
//   so the bytes must outlive the reader and its views.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

// A view of bytes inside a buffer the caller keeps alive.
struct VByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool Empty() const { return size == 0; }
};

class VByteReader {
 public:
  VByteReader() = default;
  VByteReader(const void* data, size_t size)
      : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {}
  explicit VByteReader(VByteView view) : VByteReader(view.data, view.size) {}

  // Bytes left to read (0 once failed).
  size_t Remaining() const { return m_failed ? 0 : m_size - m_pos; }
  bool AtEnd() const { return Remaining() == 0; }
  // True when the reader has not failed and every byte was consumed: the
  // "nothing left over" check a parser ends a structure with.
  bool Finished() const { return !m_failed && m_pos == m_size; }
  // Bytes consumed so far (the offset of the next read).
  size_t Offset() const { return m_pos; }
  size_t Size() const { return m_size; }
  bool Failed() const { return m_failed; }
  bool Ok() const { return !m_failed; }
  // Offset at which the first failing read started; meaningful when Failed().
  size_t ErrorOffset() const { return m_errorOffset; }
  // Marks the reader failed at the current offset (a parser found a value it
  // refuses); later reads return nothing.
  void Fail() { FailAt(m_pos); }

  // True when n more bytes can be read; sets nothing.
  bool Has(uint64_t n) const { return !m_failed && n <= m_size - m_pos; }

  [[nodiscard]] uint8_t U8() {
    if (!Take(1)) return 0;
    return m_data[m_pos - 1];
  }
  [[nodiscard]] uint16_t U16Be() {
    if (!Take(2)) return 0;
    const uint8_t* p = m_data + m_pos - 2;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
  }
  [[nodiscard]] uint32_t U24Be() {
    if (!Take(3)) return 0;
    const uint8_t* p = m_data + m_pos - 3;
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  }
  [[nodiscard]] uint32_t U32Be() {
    if (!Take(4)) return 0;
    const uint8_t* p = m_data + m_pos - 4;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
  }
  [[nodiscard]] uint64_t U64Be() {
    if (!Take(8)) return 0;
    const uint8_t* p = m_data + m_pos - 8;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
  }
  [[nodiscard]] uint16_t U16Le() {
    if (!Take(2)) return 0;
    const uint8_t* p = m_data + m_pos - 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  [[nodiscard]] uint32_t U24Le() {
    if (!Take(3)) return 0;
    const uint8_t* p = m_data + m_pos - 3;
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
  }
  [[nodiscard]] uint32_t U32Le() {
    if (!Take(4)) return 0;
    const uint8_t* p = m_data + m_pos - 4;
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  // In the order a file's header chose (TIFF's II / MM).
  [[nodiscard]] uint16_t U16(bool bigEndian) { return bigEndian ? U16Be() : U16Le(); }
  [[nodiscard]] uint32_t U32(bool bigEndian) { return bigEndian ? U32Be() : U32Le(); }
  [[nodiscard]] uint64_t U64Le() {
    if (!Take(8)) return 0;
    const uint8_t* p = m_data + m_pos - 8;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }

  // A view of the next n bytes (empty view and failure when fewer are left).
  [[nodiscard]] VByteView Bytes(uint64_t n) {
    if (!Take(n)) return VByteView{};
    return VByteView{m_data + m_pos - static_cast<size_t>(n), static_cast<size_t>(n)};
  }
  // Copies the next n bytes to dst; on failure dst is left untouched.
  [[nodiscard]] bool CopyTo(void* dst, uint64_t n);
  // The next n bytes as a pointer (null when they are not all there).
  [[nodiscard]] const uint8_t* Ptr(uint64_t n) {
    if (!Take(n)) return nullptr;
    return m_data + m_pos - static_cast<size_t>(n);
  }
  bool Skip(uint64_t n) { return Take(n); }
  // A reader over the next n bytes, for a length-prefixed structure; this
  // reader moves past them. When they are not all there, both fail.
  [[nodiscard]] VByteReader Sub(uint64_t n) {
    if (!Take(n)) return Failed_();
    return VByteReader(m_data + m_pos - static_cast<size_t>(n), static_cast<size_t>(n));
  }
  // Everything left as a view; the reader ends up at its end.
  [[nodiscard]] VByteView Rest() { return Bytes(Remaining()); }
  // The next n bytes without consuming them (empty view when not all there;
  // does not fail the reader).
  [[nodiscard]] VByteView Peek(uint64_t n) const {
    if (!Has(n)) return VByteView{};
    return VByteView{m_data + m_pos, static_cast<size_t>(n)};
  }
  // The byte at the cursor without consuming it (0 when none).
  [[nodiscard]] uint8_t PeekU8() const { return Has(1) ? m_data[m_pos] : 0; }

  // Random access for table-driven formats (font tables, directories whose
  // entries point at each other): the field at offset from the start of the
  // bytes, 0 when it does not lie wholly inside them. They neither move the
  // cursor nor fail the reader, and read nothing once it has failed.
  [[nodiscard]] uint8_t U8At(uint64_t offset) const { return Inside(offset, 1) ? m_data[offset] : 0; }
  [[nodiscard]] uint16_t U16BeAt(uint64_t offset) const {
    if (!Inside(offset, 2)) return 0;
    const uint8_t* p = m_data + offset;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
  }
  [[nodiscard]] uint32_t U32BeAt(uint64_t offset) const {
    if (!Inside(offset, 4)) return 0;
    const uint8_t* p = m_data + offset;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
  }

 private:
  bool Inside(uint64_t offset, uint64_t n) const {
    return !m_failed && n <= m_size && offset <= m_size - n;
  }
  bool Take(uint64_t n) {
    if (m_failed) return false;
    if (n > m_size - m_pos) {
      FailAt(m_pos);
      return false;
    }
    m_pos += static_cast<size_t>(n);
    return true;
  }
  void FailAt(size_t offset) {
    if (m_failed) return;
    m_failed = true;
    m_errorOffset = offset;
  }
  static VByteReader Failed_() {
    VByteReader r;
    r.m_failed = true;
    return r;
  }

  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_pos = 0;
  size_t m_errorOffset = 0;
  bool m_failed = false;
};

// The loads and stores below serve hot loops over memory whose extent the
// caller has already bounded (a reader's Bytes() or Sub() view, a buffer it
// sized itself). The little-endian forms are fixed-size copies, which compile
// to one unaligned move on the little-endian hosts this code runs on; the
// big-endian ones to a move and a byte swap.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian hosts only");

inline uint16_t LoadU16Be(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadU24Be(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t LoadU32Be(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint16_t LoadU16Le(const uint8_t* p) {
  uint16_t v;
  __builtin_memcpy(&v, p, 2);
  return v;
}
inline uint32_t LoadU24Le(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}
inline uint32_t LoadU32Le(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline uint64_t LoadU64Le(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
  return v;
}
inline uint64_t LoadU64Be(const uint8_t* p) { return __builtin_bswap64(LoadU64Le(p)); }

// Big- and little-endian stores into a caller's buffer, for builders that
// write fixed layouts in place (the caller sized the buffer).
inline void StoreU16Be(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void StoreU24Be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void StoreU32Be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void StoreU64Be(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}
inline void StoreU16Le(uint8_t* p, uint16_t v) { __builtin_memcpy(p, &v, 2); }
inline void StoreU24Le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}
inline void StoreU32Le(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }
inline void StoreU64Le(uint8_t* p, uint64_t v) { __builtin_memcpy(p, &v, 8); }
// In the order a file's header chose (TIFF's II / MM).
inline void StoreU32(uint8_t* p, uint32_t v, bool bigEndian) {
  if (bigEndian)
    StoreU32Be(p, v);
  else
    StoreU32Le(p, v);
}
}  // namespace velmo
