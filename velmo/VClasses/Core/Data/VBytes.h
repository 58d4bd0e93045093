// VBytes: reference-counted, copy-on-write byte buffer passed as one pointer.
// VByteWriter: builds a VBytes from many small and large pieces without
// copying the output more than once.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

// The block header sits immediately in front of the data.
struct VBytesHeader {
  int32_t refCount;  // handles sharing the block; negative: never shared
  uint32_t size;     // data bytes
};

class VByteWriter;

class VBytes {
 public:
  static constexpr uint32_t kMaxSize = 0x7ffffffe;

  VBytes();                                  // the shared empty buffer
  explicit VBytes(uint32_t size);            // size zero bytes
  VBytes(uint32_t size, bool zeroed);        // size bytes, zeroed or uninitialised
  VBytes(const void* data, uint32_t size);   // copy; a null source gives zero bytes
  VBytes(const VBytes& other);
  VBytes(VBytes&& other);
  ~VBytes();

  VBytes& operator=(const VBytes& other);
  VBytes& operator=(VBytes&& other);

  // Never null. The mutable form does not unshare: write only into a block
  // this handle owns alone (fresh, after Unshare, PrepareWrite or Alloc).
  const uint8_t* Data() const { return m_data; }
  uint8_t* Data() { return m_data; }
  uint32_t Size() const { return Header()->size; }
  bool IsEmpty() const;  // points at the shared empty buffer
  VBytesHeader* Header() const { return reinterpret_cast<VBytesHeader*>(m_data) - 1; }

  uint8_t At(uint32_t index) const { return index < Size() ? m_data[index] : 0; }
  // Size first (shorter is less), then the bytes; -1, 0 or 1.
  int Compare(const VBytes& other) const;
  bool operator==(const VBytes& other) const { return Compare(other) == 0; }

  bool Alloc(uint32_t size);         // new uninitialised block; false: shared empty
  bool PrepareWrite(uint32_t size);  // keeps a private block of at least size bytes
  bool Unshare();
  bool Resize(uint32_t size);        // keeps the first min(size, old) bytes
  // Shrinks to size bytes; false only when a shared block could not be copied.
  bool Truncate(uint32_t size);
  void Clear();
  void Wipe();  // zeroes this handle's bytes without touching other holders'
  VBytes Mid(int64_t begin, int64_t end) const;
  // Copies len bytes to pos inside the current size (never grows); src may
  // point into this buffer. False (and nothing done) when out of range.
  bool Overwrite(int64_t pos, const void* src, int64_t len);
  // Takes over a data pointer that carries one reference (null: shared empty).
  void Adopt(uint8_t* data);
  // Adds one reference (none to the shared empty) and returns the header.
  VBytesHeader* Retain() const;
  // Gives up the data pointer with its reference; the handle becomes empty.
  uint8_t* Detach();
  void Swap(VBytes& other) {
    uint8_t* t = m_data;
    m_data = other.m_data;
    other.m_data = t;
  }
  // Sets the size of a private block to at most its current size (after
  // PrepareWrite the caller states how many bytes it wrote).
  void SetSize(uint32_t size);

  // Releases one reference held by a raw data pointer (from Detach or Retain).
  static void ReleaseData(uint8_t* data);
  static uint8_t* EmptyData();

 private:
  friend class VByteWriter;
  uint8_t* m_data;
};

class VByteWriter {
 public:
  VByteWriter();
  ~VByteWriter();
  VByteWriter(const VByteWriter&) = delete;
  VByteWriter& operator=(const VByteWriter&) = delete;

  void Put(const void* data, uint32_t count);
  void PutBytes(const VBytes& bytes);
  void PutByte(uint8_t value);
  void PutU32(uint32_t value, bool bigEndian);
  // Fixed-width appenders in the named byte order, the writing side of
  // VByteReader's reads.
  void PutU16Be(uint16_t value);
  void PutU32Be(uint32_t value);
  void PutU64Be(uint64_t value);
  void PutU16Le(uint16_t value);
  void PutU32Le(uint32_t value);
  void PutU64Le(uint64_t value);
  // Everything written as one buffer; the shared empty after any failure.
  VBytes Take();
  bool HasError() const { return m_error; }
  uint32_t Written() const { return m_total + m_used; }

 private:
  static constexpr uint32_t kInlineChunks = 8;
  void FinishChunk();
  void AppendChunk(uint8_t* data);  // takes over one reference
  void ReleaseChunks();
  bool MakeRoom(uint32_t count);
  void PutSmall(const uint8_t* data, uint32_t count);

  VBytes m_chunk;
  uint32_t m_used;
  uint32_t m_total;
  uint32_t m_chunkSize;
  uint8_t** m_chunks;
  uint32_t m_count;
  uint32_t m_capacity;
  bool m_error;
  uint8_t* m_inline[kInlineChunks];
};

}  // namespace velmo
