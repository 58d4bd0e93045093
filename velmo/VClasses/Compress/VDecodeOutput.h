// VDecodeOutput: the growing output of the whole-buffer content decoders
// (Brotli, Zstandard). It is also their history: back-references copy from
// it, so there is no separate window.
//
// Contract: the first allocation is 65536 bytes; each growth doubles the
// capacity, or takes the needed size plus 65536 when doubling is not enough;
// nothing ever grows past VBytes::kMaxSize (2^31 - 2) bytes. Reserve(n) is
// called before every write and fails when the write would pass a positive
// limit, so no byte beyond the limit is ever allocated for or written (the
// capacity stops at a positive limit).
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VRuntime.h"

namespace velmo {

class VDecodeOutput {
 public:
  explicit VDecodeOutput(int64_t limit) : m_limit(limit) {}

  // Room for n more bytes; false (and nothing changes) when the output
  // would pass the limit, the largest VBytes, or memory runs out.
  [[nodiscard]] bool Reserve(int64_t n) {
    if (!Fits(n)) {
      // A write the limit refused: the stream is larger than the caller accepts.
      if (n >= 0 && m_limit > 0 && m_size + n > m_limit) m_overLimit = true;
      return false;
    }
    if (n <= m_capacity - m_size) return true;
    return Grow(n);
  }
  // Room for n more bytes when the limits allow it, for a write that has a
  // narrower fallback: a refusal is not a sign of a stream over the limit.
  [[nodiscard]] bool ReserveSpare(int64_t n) { return Fits(n) && (n <= m_capacity - m_size || Grow(n)); }
  // A Reserve was refused because of the positive limit.
  bool OverLimit() const { return m_overLimit; }
  // Check only: would n more bytes stay within the limits?
  bool Fits(int64_t n) const {
    int64_t need = m_size + n;
    return n >= 0 && need <= int64_t(VBytes::kMaxSize) && (m_limit <= 0 || need <= m_limit);
  }
  uint8_t* Data() { return m_data; }
  uint8_t* End() { return m_data + m_size; }
  int64_t Size() const { return m_size; }
  void Advance(int64_t n) { m_size += n; }
  void Put(uint8_t b) { m_data[m_size++] = b; }
  // Appends n bytes copied from distance bytes back (1 <= distance <= Size()),
  // byte for byte in effect, so an overlapping copy repeats its pattern. The
  // caller has reserved n bytes; with 16 more reserved (wide) the copy may
  // write up to 15 bytes past the end in 16-byte steps.
  void CopyBack(int64_t distance, int64_t n, bool wide) {
    uint8_t* dst = m_data + m_size;
    const uint8_t* src = dst - distance;
    m_size += n;
    if (!wide) {
      if (distance >= n) {
        velmo::memcpy(dst, src, size_t(n));
      } else {
        for (int64_t k = 0; k < n; ++k) dst[k] = src[k];
      }
      return;
    }
    // A period of at least 16 that is a multiple of distance: after the
    // first period, every 16-byte step reads bytes already written.
    int64_t period = distance;
    while (period < 16) period += distance;
    int64_t k = 0;
    if (period != distance || distance < 16) {
      int64_t head = n < period ? n : period;
      for (; k < head; ++k) dst[k] = src[k];
    }
    for (; k < n; k += 16) {
      uint8_t tmp[16];  // fixed-size builtins: two 16-byte moves, no call
      __builtin_memcpy(tmp, dst + k - period, 16);
      __builtin_memcpy(dst + k, tmp, 16);
    }
  }
  // Hands over the bytes written (the buffer keeps its spare capacity).
  [[nodiscard]] VBytes Take() {
    if (m_size == 0) return VBytes();
    m_bytes.Truncate(uint32_t(m_size));
    VBytes out;
    out.Swap(m_bytes);
    m_data = nullptr;
    m_size = m_capacity = 0;
    return out;
  }

 private:
  bool Grow(int64_t n) {
    int64_t need = m_size + n;
    int64_t cap = m_capacity == 0 ? 65536 : m_capacity * 2;
    if (cap < need) cap = need + 65536;
    if (cap > int64_t(VBytes::kMaxSize)) cap = VBytes::kMaxSize;
    if (m_limit > 0 && cap > m_limit) cap = m_limit;  // never room for more than the limit
    if (m_capacity == 0) {
      if (!m_bytes.Alloc(uint32_t(cap))) return false;
    } else if (!m_bytes.Resize(uint32_t(cap))) {
      return false;
    }
    m_data = m_bytes.Data();
    m_capacity = cap;
    return true;
  }

  VBytes m_bytes;
  uint8_t* m_data = nullptr;
  int64_t m_size = 0;
  int64_t m_capacity = 0;
  int64_t m_limit;
  bool m_overLimit = false;
};

}  // namespace velmo
