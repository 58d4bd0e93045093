#include "VBytes.h"
#include "VByteReader.h"
#include "VRuntime.h"

namespace velmo {

namespace {

struct EmptyBlock {
  VBytesHeader header;
  uint8_t data[8];
};

// Recognised by address; never written, counted or freed.
constinit EmptyBlock gEmptyBytes = {{-1, 0}, {0}};

inline VBytesHeader* HeaderOf(uint8_t* data) { return reinterpret_cast<VBytesHeader*>(data) - 1; }
inline bool IsEmptyData(const uint8_t* data) { return data == gEmptyBytes.data; }

inline int32_t LoadCount(const VBytesHeader* h) { return __atomic_load_n(&h->refCount, __ATOMIC_RELAXED); }

// A new block of size bytes with refCount 1; size 0 gives the shared empty.
// Null when the size is over the limit or memory runs out.
uint8_t* NewBlock(uint32_t size) {
  if (size == 0) return gEmptyBytes.data;
  if (size > VBytes::kMaxSize) return nullptr;
  auto* h = static_cast<VBytesHeader*>(velmo::malloc(sizeof(VBytesHeader) + size));
  if (!h) return nullptr;
  h->refCount = 1;
  h->size = size;
  return reinterpret_cast<uint8_t*>(h + 1);
}

uint8_t* CopyBlock(const uint8_t* src, uint32_t size) {
  uint8_t* d = NewBlock(size);
  if (d && size) velmo::memcpy(d, src, size);
  return d;
}

}  // namespace

uint8_t* VBytes::EmptyData() { return gEmptyBytes.data; }

void VBytes::ReleaseData(uint8_t* data) {
  if (!data || IsEmptyData(data)) return;
  VBytesHeader* h = HeaderOf(data);
  int32_t before = __atomic_fetch_sub(&h->refCount, 1, __ATOMIC_ACQ_REL);
  if (before <= 1) velmo::free(h);
}

VBytes::VBytes() : m_data(gEmptyBytes.data) {}

VBytes::VBytes(uint32_t size) : VBytes(size, true) {}

VBytes::VBytes(uint32_t size, bool zeroed) {
  uint8_t* d = NewBlock(size);
  if (!d) d = gEmptyBytes.data;
  else if (zeroed && size) velmo::memset(d, 0, size);
  m_data = d;
}

VBytes::VBytes(const void* data, uint32_t size) {
  uint8_t* d = NewBlock(size);
  if (!d) {
    d = gEmptyBytes.data;
  } else if (size) {
    if (data) velmo::memcpy(d, data, size);
    else velmo::memset(d, 0, size);
  }
  m_data = d;
}

VBytes::VBytes(const VBytes& other) {
  uint8_t* src = other.m_data;
  if (IsEmptyData(src)) {
    m_data = src;
    return;
  }
  VBytesHeader* h = HeaderOf(src);
  if (LoadCount(h) > 0) {
    __atomic_fetch_add(&h->refCount, 1, __ATOMIC_RELAXED);
    m_data = src;
    return;
  }
  uint8_t* d = CopyBlock(src, h->size);
  m_data = d ? d : gEmptyBytes.data;
}

VBytes::VBytes(VBytes&& other) : m_data(other.m_data) { other.m_data = gEmptyBytes.data; }

VBytes::~VBytes() {
  ReleaseData(m_data);
  m_data = gEmptyBytes.data;
}

bool VBytes::IsEmpty() const { return IsEmptyData(m_data); }

VBytes& VBytes::operator=(const VBytes& other) {
  if (m_data == other.m_data) return *this;
  const bool targetShareable = IsEmptyData(m_data) || LoadCount(Header()) >= 0;
  const uint32_t n = other.Size();
  if (n == 0) {
    if (targetShareable) {
      Clear();
    } else {
      Header()->size = 0;
    }
    return *this;
  }
  const bool sourceShareable = LoadCount(other.Header()) > 0;
  if (targetShareable && sourceShareable) {
    __atomic_fetch_add(&other.Header()->refCount, 1, __ATOMIC_RELAXED);
    ReleaseData(m_data);
    m_data = other.m_data;
    return *this;
  }
  // Deep copy; an unshareable target keeps its mark.
  if (!PrepareWrite(n)) return *this;
  velmo::memcpy(m_data, other.m_data, n);
  Header()->size = n;
  if (!targetShareable) Header()->refCount = -1;
  return *this;
}

VBytes& VBytes::operator=(VBytes&& other) {
  if (m_data == other.m_data) return *this;
  if (!IsEmptyData(m_data) && LoadCount(Header()) < 0) {
    *this = static_cast<const VBytes&>(other);
    other.Clear();
    return *this;
  }
  ReleaseData(m_data);
  m_data = other.m_data;
  other.m_data = gEmptyBytes.data;
  return *this;
}

int VBytes::Compare(const VBytes& other) const {
  if (m_data == other.m_data) return 0;
  uint32_t a = Size(), b = other.Size();
  if (a != b) return a < b ? -1 : 1;
  if (a == 0) return 0;
  int r = velmo::memcmp(m_data, other.m_data, a);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool VBytes::Alloc(uint32_t size) {
  ReleaseData(m_data);
  m_data = gEmptyBytes.data;
  uint8_t* d = NewBlock(size);
  if (!d) return false;
  m_data = d;
  return true;
}

bool VBytes::PrepareWrite(uint32_t size) {
  if (!IsEmptyData(m_data) && LoadCount(Header()) <= 1 && Header()->size >= size) return true;
  return Alloc(size);
}

bool VBytes::Unshare() {
  if (IsEmptyData(m_data) || LoadCount(Header()) <= 1) return true;
  uint8_t* d = CopyBlock(m_data, Header()->size);
  ReleaseData(m_data);
  if (!d) {
    m_data = gEmptyBytes.data;
    return false;
  }
  m_data = d;
  return true;
}

bool VBytes::Resize(uint32_t size) {
  if (size > kMaxSize) return false;
  const uint32_t old = Size();
  if (!IsEmptyData(m_data) && LoadCount(Header()) <= 1 && old == size) return true;
  uint8_t* d = NewBlock(size);
  if (!d) return false;
  uint32_t keep = old < size ? old : size;
  if (keep) velmo::memcpy(d, m_data, keep);
  ReleaseData(m_data);
  m_data = d;
  return true;
}

bool VBytes::Truncate(uint32_t size) {
  if (size == 0) {
    Clear();
    return true;
  }
  if (size >= Size()) return true;
  if (LoadCount(Header()) == 1) {
    Header()->size = size;
    return true;
  }
  uint8_t* d = CopyBlock(m_data, size);
  if (!d) return false;
  ReleaseData(m_data);
  m_data = d;
  return true;
}

void VBytes::Clear() {
  ReleaseData(m_data);
  m_data = gEmptyBytes.data;
}

void VBytes::Wipe() {
  if (IsEmptyData(m_data)) return;
  const uint32_t n = Header()->size;
  if (n == 0) return;
  if (LoadCount(Header()) < 2) {
    velmo::memset(m_data, 0, n);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    return;
  }
  // Other holders keep their bytes; this handle no longer sees them.
  uint8_t* d = NewBlock(n);
  if (d) velmo::memset(d, 0, n);
  ReleaseData(m_data);
  m_data = d ? d : gEmptyBytes.data;
}

VBytes VBytes::Mid(int64_t begin, int64_t end) const {
  VBytes r;
  if (begin < 0 || begin >= end || end > (int64_t)Size()) return r;
  uint8_t* d = CopyBlock(m_data + begin, (uint32_t)(end - begin));
  if (d) r.m_data = d;
  return r;
}

bool VBytes::Overwrite(int64_t pos, const void* src, int64_t len) {
  if (pos < 0 || len < 0 || !src || pos + len > (int64_t)Size()) return false;
  if (len == 0) return true;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  const uint8_t* oldBase = m_data;
  const bool inside = s >= oldBase && s < oldBase + Size();
  const size_t offset = inside ? (size_t)(s - oldBase) : 0;
  if (inside) {
    // Pin the old block so the source stays valid across the unshare.
    VBytes pin(*this);
    if (!Unshare()) return false;
    velmo::memmove(m_data + pos, pin.m_data + offset, (size_t)len);
    return true;
  }
  if (!Unshare()) return false;
  velmo::memmove(m_data + pos, s, (size_t)len);
  return true;
}

void VBytes::Adopt(uint8_t* data) {
  ReleaseData(m_data);
  m_data = data ? data : gEmptyBytes.data;
}

VBytesHeader* VBytes::Retain() const {
  if (!IsEmptyData(m_data)) __atomic_fetch_add(&Header()->refCount, 1, __ATOMIC_RELAXED);
  return Header();
}

uint8_t* VBytes::Detach() {
  uint8_t* d = m_data;
  m_data = gEmptyBytes.data;
  return d;
}

void VBytes::SetSize(uint32_t size) {
  if (IsEmptyData(m_data)) return;
  if (size <= Header()->size) Header()->size = size;
}

// ---------------------------------------------------------------------------
// VByteWriter

namespace {
constexpr uint32_t kFirstChunk = 128;
constexpr uint32_t kMaxChunk = 65536;
constexpr uint32_t kMaxChunkEntries = 0x7ffffff;
}  // namespace

VByteWriter::VByteWriter()
    : m_used(0), m_total(0), m_chunkSize(kFirstChunk), m_chunks(m_inline), m_count(0),
      m_capacity(kInlineChunks), m_error(false) {
  for (uint32_t i = 0; i < kInlineChunks; i++) m_inline[i] = nullptr;
  if (!m_chunk.Alloc(kFirstChunk)) {
    m_chunkSize = 0;
    m_error = true;
  }
}

VByteWriter::~VByteWriter() {
  ReleaseChunks();
  if (m_chunks != m_inline) velmo::free(m_chunks);
}

void VByteWriter::ReleaseChunks() {
  for (uint32_t i = 0; i < m_count; i++) {
    VBytes::ReleaseData(m_chunks[i]);
    m_chunks[i] = nullptr;
  }
  m_count = 0;
  m_total = 0;
}

void VByteWriter::AppendChunk(uint8_t* data) {
  const uint32_t size = HeaderOf(data)->size;
  if (IsEmptyData(data) || size == 0 || (uint64_t)m_total + size > VBytes::kMaxSize) {
    VBytes::ReleaseData(data);
    m_error = true;
    return;
  }
  if (m_count == m_capacity) {
    if (m_capacity >= kMaxChunkEntries) {
      VBytes::ReleaseData(data);
      m_error = true;
      return;
    }
    uint32_t cap = m_capacity * 2;
    auto** list = static_cast<uint8_t**>(velmo::malloc(sizeof(uint8_t*) * cap));
    if (!list) {
      VBytes::ReleaseData(data);
      m_error = true;
      return;
    }
    velmo::memcpy(list, m_chunks, sizeof(uint8_t*) * m_count);
    if (m_chunks != m_inline) velmo::free(m_chunks);
    m_chunks = list;
    m_capacity = cap;
  }
  m_chunks[m_count++] = data;
  m_total += size;
}

void VByteWriter::FinishChunk() {
  if (m_used == 0) return;
  if (m_used < m_chunk.Size() && !m_chunk.Truncate(m_used)) {
    m_error = true;
    return;
  }
  AppendChunk(m_chunk.Detach());
  m_used = 0;
  if (m_chunkSize < kMaxChunk) {
    m_chunkSize = m_chunkSize ? m_chunkSize * 2 : kFirstChunk * 2;
    if (m_chunkSize > kMaxChunk) m_chunkSize = kMaxChunk;
  }
}

// Makes the current chunk a private block with room for count more bytes,
// finishing the old one first. False after an error.
bool VByteWriter::MakeRoom(uint32_t count) {
  if (m_chunk.Size() >= m_used + count) return true;
  FinishChunk();
  if (m_error) return false;
  if (m_chunkSize == 0) m_chunkSize = kFirstChunk;
  if (m_chunk.IsEmpty() || LoadCount(m_chunk.Header()) > 1 || m_chunk.Size() < m_chunkSize) {
    if (!m_chunk.Resize(m_chunkSize)) {
      m_error = true;
      return false;
    }
  }
  return true;
}

void VByteWriter::Put(const void* data, uint32_t count) {
  if (m_error || count == 0) return;
  if ((int32_t)count < 0 || !data || (uint64_t)m_used + m_total + count > VBytes::kMaxSize) {
    m_error = true;
    return;
  }
  if (m_chunk.Size() >= m_used + count) {
    velmo::memcpy(m_chunk.m_data + m_used, data, count);
    m_used += count;
    return;
  }
  FinishChunk();
  if (m_error) return;
  if (m_chunkSize < count) {
    uint8_t* d = CopyBlock(static_cast<const uint8_t*>(data), count);
    if (!d) {
      m_error = true;
      return;
    }
    AppendChunk(d);
    return;
  }
  if (!MakeRoom(count)) return;
  velmo::memcpy(m_chunk.m_data, data, count);
  m_used = count;
}

void VByteWriter::PutBytes(const VBytes& bytes) {
  if (m_error) return;
  const uint32_t n = bytes.Size();
  if (n == 0) return;
  if (n <= m_chunkSize || LoadCount(bytes.Header()) <= 0) {
    Put(bytes.Data(), n);
    return;
  }
  if ((uint64_t)m_used + m_total + n > VBytes::kMaxSize) {
    m_error = true;
    return;
  }
  FinishChunk();
  if (m_error) return;
  AppendChunk(VBytes(bytes).Detach());
}

void VByteWriter::PutByte(uint8_t value) {
  if (m_error) return;
  if ((uint64_t)m_total + m_used >= VBytes::kMaxSize) {
    m_error = true;
    return;
  }
  if (!MakeRoom(1)) return;
  m_chunk.m_data[m_used++] = value;
}

void VByteWriter::PutU32(uint32_t value, bool bigEndian) {
  if (m_error) return;
  if ((uint64_t)m_total + m_used >= VBytes::kMaxSize - 3) {
    m_error = true;
    return;
  }
  if (!MakeRoom(4)) return;
  if (bigEndian) value = velmo::ByteSwap32(value);
  __builtin_memcpy(m_chunk.m_data + m_used, &value, 4);  // a single store
  m_used += 4;
}

// A few bytes through the current chunk (the appenders' common path).
void VByteWriter::PutSmall(const uint8_t* data, uint32_t count) {
  if (m_error) return;
  if ((uint64_t)m_total + m_used + count > VBytes::kMaxSize) {
    m_error = true;
    return;
  }
  if (!MakeRoom(count)) return;
  velmo::memcpy(m_chunk.m_data + m_used, data, count);
  m_used += count;
}

void VByteWriter::PutU16Be(uint16_t value) {
  uint8_t b[2];
  StoreU16Be(b, value);
  PutSmall(b, 2);
}
void VByteWriter::PutU32Be(uint32_t value) {
  uint8_t b[4];
  StoreU32Be(b, value);
  PutSmall(b, 4);
}
void VByteWriter::PutU64Be(uint64_t value) {
  uint8_t b[8];
  StoreU64Be(b, value);
  PutSmall(b, 8);
}
void VByteWriter::PutU16Le(uint16_t value) {
  uint8_t b[2];
  StoreU16Le(b, value);
  PutSmall(b, 2);
}
void VByteWriter::PutU32Le(uint32_t value) {
  uint8_t b[4];
  StoreU32Le(b, value);
  PutSmall(b, 4);
}
void VByteWriter::PutU64Le(uint64_t value) {
  uint8_t b[8];
  StoreU64Le(b, value);
  PutSmall(b, 8);
}

VBytes VByteWriter::Take() {
  VBytes result;
  if (m_error) {
    ReleaseChunks();
    m_used = 0;
    return result;
  }
  if (m_count > 0) {
    const uint64_t size = (uint64_t)m_total + m_used;
    if (size > VBytes::kMaxSize || !result.Alloc((uint32_t)size)) {
      m_error = true;
      ReleaseChunks();
      m_used = 0;
      return VBytes();
    }
    uint8_t* out = result.m_data;
    for (uint32_t i = 0; i < m_count; i++) {
      uint32_t n = HeaderOf(m_chunks[i])->size;
      velmo::memcpy(out, m_chunks[i], n);
      out += n;
      VBytes::ReleaseData(m_chunks[i]);
      m_chunks[i] = nullptr;
    }
    if (m_used) velmo::memcpy(out, m_chunk.m_data, m_used);
    m_count = 0;
    m_total = 0;
    m_used = 0;
    return result;
  }
  if (m_used == 0) return result;
  if (m_chunkSize <= 1024 || m_used > m_chunkSize / 4) {
    if (!m_chunk.Truncate(m_used)) {
      m_error = true;
      m_used = 0;
      return result;
    }
    result.Swap(m_chunk);
    m_chunk.Clear();
    m_used = 0;
    return result;
  }
  uint8_t* d = CopyBlock(m_chunk.m_data, m_used);
  m_used = 0;
  if (!d) {
    m_error = true;
    return result;
  }
  result.m_data = d;
  return result;
}

}  // namespace velmo
