// HPACK (RFC 7541): integers, strings, Huffman decoding, the static and
// dynamic tables, block decoding and encoding.
#include "VHpack.h"

#include <new>
#include <string.h>

#include "VByteReader.h"

namespace velmo {

namespace {

#include "VHpackTables.inc"

// ---- Huffman decoding tables ----
//
// Built once per process. The code of Appendix B is canonical: the codes of
// one length are consecutive numbers, so each length is a range {first,
// count} with its symbols in code order. Codes of at most 10 bits are also
// found in one step through a table indexed by the next 10 bits.
// EOS is left out: 30 bits that match nothing fail, EOS included.
struct HuffLength {
  uint32_t first;
  uint32_t count;
  uint16_t offset;  // into symbols
};
struct HuffFast {
  uint8_t symbol;
  uint8_t bits;  // 0: no code of at most 8 bits starts here
};
// The one-step table covers codes of up to kFastBits bits.
constexpr int kFastBits = 10;
constexpr uint32_t kFastSize = 1u << kFastBits;
struct HuffTables {
  HuffLength lengths[31];
  uint8_t symbols[256];
  HuffFast fast[kFastSize];
  bool canonical;
};

HuffTables gHuff;
int gHuffState;  // 0 not built, 1 building, 2 ready (read with acquire)
int gHuffLock;
// The static table as shared strings, made with the Huffman tables, so that
// a static index costs a reference, not a copy. Kept for the process.
VString* gStaticNames;
VString* gStaticValues;

void BuildHuffTables() {
  memset(&gHuff, 0, sizeof gHuff);
  uint16_t offset = 0;
  bool ok = true;
  for (uint32_t len = 5; len <= 30; ++len) {
    // Symbols of this length in code order.
    uint32_t first = 0xFFFFFFFFu;
    uint32_t count = 0;
    for (int s = 0; s < 256; ++s) {
      if (kHpackHuffmanCodes[s].bits != len) continue;
      if (kHpackHuffmanCodes[s].code < first) first = kHpackHuffmanCodes[s].code;
      ++count;
    }
    gHuff.lengths[len].first = count ? first : 0;
    gHuff.lengths[len].count = count;
    gHuff.lengths[len].offset = offset;
    for (uint32_t k = 0; k < count; ++k) {
      bool found = false;
      for (int s = 0; s < 256; ++s) {
        if (kHpackHuffmanCodes[s].bits == len && kHpackHuffmanCodes[s].code == first + k) {
          gHuff.symbols[offset + k] = uint8_t(s);
          found = true;
          break;
        }
      }
      if (!found) ok = false;  // not consecutive
    }
    offset = uint16_t(offset + count);
  }
  for (int s = 0; s < 256; ++s) {
    uint32_t bits = kHpackHuffmanCodes[s].bits;
    if (bits > uint32_t(kFastBits)) continue;
    uint32_t base = kHpackHuffmanCodes[s].code << (kFastBits - bits);
    for (uint32_t k = 0; k < (1u << (kFastBits - bits)); ++k) {
      gHuff.fast[base + k].symbol = uint8_t(s);
      gHuff.fast[base + k].bits = uint8_t(bits);
    }
  }
  gHuff.canonical = ok;
}

void EnsureHuffTables() {
  if (__atomic_load_n(&gHuffState, __ATOMIC_ACQUIRE) == 2) return;
  int expected = 0;
  while (!__atomic_compare_exchange_n(&gHuffLock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    expected = 0;
    __builtin_ia32_pause();
  }
  if (__atomic_load_n(&gHuffState, __ATOMIC_RELAXED) != 2) {
    BuildHuffTables();
    gStaticNames = new (std::nothrow) VString[kHpackStaticCount];
    gStaticValues = new (std::nothrow) VString[kHpackStaticCount];
    for (uint32_t i = 0; gStaticNames && gStaticValues && i < kHpackStaticCount; ++i) {
      gStaticNames[i] = kHpackStaticTable[i].name;
      gStaticValues[i] = kHpackStaticTable[i].value;
    }
    __atomic_store_n(&gHuffState, 2, __ATOMIC_RELEASE);
  }
  __atomic_store_n(&gHuffLock, 0, __ATOMIC_RELEASE);
}

bool HasForbiddenOctet(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    // NUL, LF and CR are the only octets below 14 that matter.
    if (c < 14 && (c == 0 || c == '\n' || c == '\r')) return true;
  }
  return false;
}

bool EqualsNoCase(const char* a, int aLength, const char* b) {
  int n = int(strlen(b));
  if (aLength != n) return false;
  for (int i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != b[i]) return false;
  }
  return true;
}

bool EqualsExact(const char* a, int aLength, const char* b, int bLength) {
  return aLength == bLength && (aLength == 0 || memcmp(a, b, size_t(aLength)) == 0);
}

uint32_t SlotOf(const VHpackTable& t, uint32_t k) {  // k = 0 newest
  return (t.next + t.capacity - 1 - k) % t.capacity;
}

}  // namespace

// ---- Integers (section 5.1) ----

bool HpackDecodeInteger(const uint8_t* bytes, size_t length, int prefixBits, uint32_t* value, size_t* consumed) {
  if (!bytes || length < 1 || prefixBits < 1 || prefixBits > 8) return false;
  uint32_t mask = (1u << prefixBits) - 1;
  uint64_t v = bytes[0] & mask;
  size_t i = 1;
  if (v == mask) {
    uint32_t shift = 0;
    for (;;) {
      if (i >= length || shift > 63) return false;
      uint8_t b = bytes[i++];
      uint64_t part = b & 0x7F;
      if (part) {
        if (shift >= 32) return false;
        v += part << shift;
        if (v > 0xFFFFFFFFu) return false;
      }
      if (!(b & 0x80)) break;
      shift += 7;
    }
  }
  if (value) *value = uint32_t(v);
  if (consumed) *consumed = i;
  return true;
}

size_t HpackEncodeInteger(uint8_t firstByteBits, int prefixBits, uint32_t value, uint8_t* buffer, size_t size) {
  if (!buffer || size < 1 || prefixBits < 1 || prefixBits > 8) return 0;
  uint32_t mask = (1u << prefixBits) - 1;
  uint8_t high = prefixBits == 8 ? 0 : uint8_t(firstByteBits & ~mask);
  if (value < mask) {
    buffer[0] = uint8_t(high | value);
    return 1;
  }
  buffer[0] = uint8_t(high | mask);
  uint32_t rest = value - mask;
  size_t n = 1;
  while (rest >= 128) {
    if (n >= size) return 0;
    buffer[n++] = uint8_t((rest & 0x7F) | 0x80);
    rest >>= 7;
  }
  if (n >= size) return 0;
  buffer[n++] = uint8_t(rest);
  return n;
}

// ---- Huffman (Appendix B) ----

bool HuffmanDecode(const uint8_t* bytes, size_t length, uint8_t* out, size_t capacity, size_t* outLength) {
  if (!bytes && length) return false;
  EnsureHuffTables();
  if (!gHuff.canonical) return false;
  uint64_t acc = 0;
  int nbits = 0;
  size_t in = 0;
  size_t o = 0;
  // Main loop: with at least 30 bits buffered every code can be matched
  // without looking at the end of the input.
  for (;;) {
    while (nbits <= 56 && in < length) {
      acc = (acc << 8) | bytes[in++];
      nbits += 8;
    }
    if (nbits < 30) break;
    while (nbits >= 30) {
      HuffFast f = gHuff.fast[uint32_t(acc >> (nbits - kFastBits)) & (kFastSize - 1)];
      int symbol;
      int used;
      if (f.bits) {
        symbol = f.symbol;
        used = f.bits;
      } else {
        symbol = -1;
        used = 0;
        for (int len = kFastBits + 1; len <= 30; ++len) {
          const HuffLength& L = gHuff.lengths[len];
          uint32_t v = uint32_t(acc >> (nbits - len)) & ((1u << len) - 1);
          if (v - L.first < L.count) {
            symbol = gHuff.symbols[L.offset + (v - L.first)];
            used = len;
            break;
          }
        }
        if (symbol < 0) return false;  // no code within 30 bits (EOS included)
      }
      if (o >= capacity) return false;
      out[o++] = uint8_t(symbol);
      nbits -= used;
    }
    acc &= (uint64_t(1) << nbits) - 1;
  }
  // Tail: fewer than 30 bits, all of the input read.
  while (nbits > 0) {
    int symbol = -1;
    int used = 0;
    for (int len = 5; len <= nbits; ++len) {
      const HuffLength& L = gHuff.lengths[len];
      uint32_t v = uint32_t(acc >> (nbits - len)) & ((1u << len) - 1);
      if (L.count && v - L.first < L.count) {
        symbol = gHuff.symbols[L.offset + (v - L.first)];
        used = len;
        break;
      }
    }
    if (symbol < 0) {
      // The final padding: at most 7 bits, all ones (section 5.2).
      if (nbits > 7 || (acc & ((1u << nbits) - 1)) != ((1u << nbits) - 1)) return false;
      break;
    }
    if (o >= capacity) return false;
    out[o++] = uint8_t(symbol);
    nbits -= used;
    acc &= nbits ? ((uint64_t(1) << nbits) - 1) : 0;
  }
  if (outLength) *outLength = o;
  return true;
}

// ---- Strings (section 5.2) ----

bool HpackDecodeString(const uint8_t* bytes, size_t length, VString& out, size_t* consumed) {
  if (!bytes || length < 1) return false;
  bool huffman = (bytes[0] & 0x80) != 0;
  uint32_t n = 0;
  size_t used = 0;
  if (!HpackDecodeInteger(bytes, length, 7, &n, &used)) return false;
  VByteReader r(bytes, length);
  r.Skip(used);
  if (n > kHpackMaxStringLength || !r.Has(n)) return false;
  const uint8_t* data = r.Ptr(n);
  if (!huffman) {
    if (n && HasForbiddenOctet(data, n)) return false;
    VString s(reinterpret_cast<const char*>(data), int(n));
    if (n && s.Length() != int(n)) return false;
    out = static_cast<VString&&>(s);
  } else {
    uint32_t cap = n * 2 + 32;
    VString s;
    char* buffer = s.GetBuffer(int(cap));
    if (!buffer) return false;
    size_t got = 0;
    if (!HuffmanDecode(data, n, reinterpret_cast<uint8_t*>(buffer), cap, &got) ||
        HasForbiddenOctet(reinterpret_cast<const uint8_t*>(buffer), got)) {
      s.ReleaseBuffer(0);
      return false;
    }
    s.ReleaseBuffer(int(got));
    out = static_cast<VString&&>(s);
  }
  if (consumed) *consumed = used + n;
  return true;
}

bool HpackEncodeString(const char* text, int length, uint8_t* buffer, size_t size, size_t& pos) {
  if (length < 0 || (length && !text) || !buffer || pos > size) return false;
  size_t n = HpackEncodeInteger(0x00, 7, uint32_t(length), buffer + pos, size - pos);
  if (!n || size - pos - n < size_t(length)) return false;
  if (length) memcpy(buffer + pos + n, text, size_t(length));
  pos += n + size_t(length);
  return true;
}

// ---- Tables (section 2.3, 4) ----

VHpackTable::~VHpackTable() { HpackTableFree(*this); }

void HpackTableFree(VHpackTable& t) {
  delete[] t.entries;
  t.entries = nullptr;
  t.capacity = t.next = t.count = t.usedSize = 0;
}

void HpackTableEvictOldest(VHpackTable& t) {
  if (!t.count) return;
  uint32_t slot = (t.next + t.capacity - t.count) % t.capacity;
  VHpackEntry& e = t.entries[slot];
  t.usedSize -= e.size;
  e.name.Release();
  e.value.Release();
  e.size = 0;
  --t.count;
}

void HpackTableSetMaxSize(VHpackTable& t, uint32_t size) {
  t.maxSize = size;
  while (t.count && t.usedSize > t.maxSize) HpackTableEvictOldest(t);
}

bool HpackTableAdd(VHpackTable& t, const VString& name, const VString& value) {
  uint64_t size = uint64_t(name.Length()) + uint64_t(value.Length()) + 32;
  if (size > t.maxSize) {
    // Section 4.4: an entry larger than the table empties it and is not stored.
    while (t.count) HpackTableEvictOldest(t);
    return true;
  }
  while (t.count && t.usedSize + size > t.maxSize) HpackTableEvictOldest(t);
  if (t.count == t.capacity) {
    uint32_t cap = t.capacity ? t.capacity * 2 : 8;
    if (t.capacity >= (1u << 29) || cap > (1u << 30) - 1) return false;
    VHpackEntry* grown = new (std::nothrow) VHpackEntry[cap];
    if (!grown) return false;
    for (uint32_t k = 0; k < t.count; ++k) {  // oldest first into 0..count-1
      VHpackEntry& src = t.entries[(t.next + t.capacity - t.count + k) % t.capacity];
      grown[k].name.Swap(src.name);
      grown[k].value.Swap(src.value);
      grown[k].size = src.size;
    }
    delete[] t.entries;
    t.entries = grown;
    t.next = t.count % cap;
    t.capacity = cap;
  }
  VHpackEntry& e = t.entries[t.next];
  e.name = name;
  e.value = value;
  e.size = uint32_t(size);
  t.next = (t.next + 1) % t.capacity;
  ++t.count;
  t.usedSize += uint32_t(size);
  return true;
}

const VHpackEntry* HpackDynamicEntry(const VHpackTable& t, uint32_t index) {
  if (index <= kHpackStaticCount) return nullptr;
  uint32_t k = index - kHpackStaticCount - 1;
  if (k >= t.count) return nullptr;
  return &t.entries[SlotOf(t, k)];
}

bool HpackLookupIndex(const VHpackTable& t, uint32_t index, VString& name, VString& value) {
  if (index == 0) return false;
  if (index <= kHpackStaticCount) {
    EnsureHuffTables();
    if (gStaticNames && gStaticValues) {
      name = gStaticNames[index - 1];
      value = gStaticValues[index - 1];
    } else {
      name = kHpackStaticTable[index - 1].name;
      value = kHpackStaticTable[index - 1].value;
    }
    return true;
  }
  const VHpackEntry* e = HpackDynamicEntry(t, index);
  if (!e) return false;
  name = e->name;
  value = e->value;
  return true;
}

int HpackFindField(const VHpackTable& t, const char* name, int nameLength, const char* value, int valueLength) {
  int staticName = 0;
  for (uint32_t i = 0; i < kHpackStaticCount; ++i) {
    const char* sn = kHpackStaticTable[i].name;
    if (!EqualsExact(name, nameLength, sn, int(strlen(sn)))) continue;
    const char* sv = kHpackStaticTable[i].value;
    if (EqualsExact(value, valueLength, sv, int(strlen(sv)))) return int(i + 1);
    if (!staticName) staticName = int(i + 1);
  }
  int dynamicName = 0;
  for (uint32_t k = 0; k < t.count; ++k) {
    const VHpackEntry& e = t.entries[SlotOf(t, k)];
    if (!EqualsExact(name, nameLength, e.name.Data(), e.name.Length())) continue;
    int index = int(kHpackStaticCount + 1 + k);
    if (EqualsExact(value, valueLength, e.value.Data(), e.value.Length())) return index;
    if (!dynamicName) dynamicName = index;
  }
  if (dynamicName) return -dynamicName;
  if (staticName) return -staticName;
  return 0;
}

// ---- Field checks (RFC 9113 section 8.2) ----

bool ValidateHttp2Field(const char* name, int nameLength, const char* value, int valueLength, bool& regularSeen) {
  if (!name || nameLength < 1) return false;
  for (int i = 0; i < nameLength; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c <= 0x20 || c == 0x7F || static_cast<unsigned char>(c - 'A') < 26) return false;
  }
  if (valueLength < 0 || (valueLength && !value)) return false;
  if (valueLength && HasForbiddenOctet(reinterpret_cast<const uint8_t*>(value), size_t(valueLength))) return false;
  if (name[0] == ':') {
    if (regularSeen) return false;
    return true;
  }
  regularSeen = true;
  // Connection-specific fields (RFC 9113 section 8.2.2), told apart by length first.
  switch (nameLength) {
    case 2:
      return !(name[0] == 't' && name[1] == 'e') || EqualsNoCase(value, valueLength, "trailers");
    case 7:
      return memcmp(name, "upgrade", 7) != 0;
    case 10:
      return memcmp(name, "connection", 10) != 0 && memcmp(name, "keep-alive", 10) != 0;
    case 16:
      return memcmp(name, "proxy-connection", 16) != 0;
    case 17:
      return memcmp(name, "transfer-encoding", 17) != 0;
    default:
      return true;
  }
}

bool HpackIsSensitiveName(const char* name, int nameLength) {
  return EqualsNoCase(name, nameLength, "authorization") || EqualsNoCase(name, nameLength, "proxy-authorization") ||
         EqualsNoCase(name, nameLength, "cookie") || EqualsNoCase(name, nameLength, "set-cookie");
}

// ---- Block decoding (section 6) ----

bool HpackDecodeBlock(VHpackTable& table, const uint8_t* block, size_t length, VHpackField* fields, int capacity,
                      int* count) {
  if (count) *count = 0;
  if (!block && length) return false;
  VByteReader r(block, length);
  int n = 0;
  bool regularSeen = false;
  while (!r.AtEnd()) {
    VByteView rest = r.Peek(r.Remaining());
    uint8_t first = rest.data[0];
    uint32_t index = 0;
    size_t used = 0;
    if ((first & 0xE0) == 0x20) {  // dynamic table size update (section 6.3)
      if (n > 0) return false;
      if (!HpackDecodeInteger(rest.data, rest.size, 5, &index, &used) || index > table.limit) return false;
      HpackTableSetMaxSize(table, index);
      r.Skip(used);
      continue;
    }
    VString name, value;
    bool addToTable = false;
    bool neverIndexed = false;
    if (first & 0x80) {  // indexed field (section 6.1)
      if (!HpackDecodeInteger(rest.data, rest.size, 7, &index, &used) || index == 0) return false;
      if (!HpackLookupIndex(table, index, name, value)) return false;
      r.Skip(used);
    } else {
      int prefix = 4;
      if (first & 0x40) {  // literal with incremental indexing (section 6.2.1)
        prefix = 6;
        addToTable = true;
      } else if (first & 0x10) {  // never indexed (section 6.2.3)
        neverIndexed = true;
      }
      if (!HpackDecodeInteger(rest.data, rest.size, prefix, &index, &used)) return false;
      r.Skip(used);
      VString unused;
      if (index) {
        if (!HpackLookupIndex(table, index, name, unused)) return false;
      } else {
        VByteView s = r.Peek(r.Remaining());
        if (s.Empty() || !HpackDecodeString(s.data, s.size, name, &used)) return false;
        r.Skip(used);
      }
      VByteView s = r.Peek(r.Remaining());
      if (s.Empty() || !HpackDecodeString(s.data, s.size, value, &used)) return false;
      r.Skip(used);
    }
    if (!ValidateHttp2Field(name.Data(), name.Length(), value.Data(), value.Length(), regularSeen)) return false;
    if (n >= capacity || !fields) return false;
    if (addToTable && !HpackTableAdd(table, name, value)) return false;
    fields[n].name = static_cast<VString&&>(name);
    fields[n].value = static_cast<VString&&>(value);
    fields[n].neverIndexed = neverIndexed;
    ++n;
    if (count) *count = n;
  }
  return r.Ok();
}

// ---- Block encoding ----

void HpackEncoderPeerTableSize(VHpackTable& t, uint32_t size) {
  if (size > kHpackMaxPeerTableSize) size = kHpackMaxPeerTableSize;
  HpackTableSetMaxSize(t, size);
  if (!t.pendingUpdate || size < t.limit) t.limit = size;
  t.pendingUpdate = true;
}

bool HpackEncodeSizeUpdate(VHpackTable& t, uint8_t* buffer, size_t size, size_t& pos) {
  if (!t.pendingUpdate) return true;
  if (!buffer || pos > size) return false;
  size_t p = pos;
  if (t.limit < t.maxSize) {
    size_t n = HpackEncodeInteger(0x20, 5, t.limit, buffer + p, size - p);
    if (!n) return false;
    p += n;
  }
  size_t n = HpackEncodeInteger(0x20, 5, t.maxSize, buffer + p, size - p);
  if (!n) return false;
  pos = p + n;
  t.limit = t.maxSize;
  t.pendingUpdate = false;
  return true;
}

bool HpackEncodeHeader(VHpackTable& t, const char* name, int nameLength, const char* value, int valueLength,
                       bool indexable, uint8_t* buffer, size_t size, size_t& pos) {
  if (!name || nameLength < 1 || valueLength < 0 || (valueLength && !value) || !buffer || pos > size) return false;
  // Nothing of the table changes unless the whole field fits: a caller that
  // grows its buffer and starts again must find the same state.
  const bool savedPending = t.pendingUpdate;
  const uint32_t savedLimit = t.limit;
  size_t p = pos;
  bool ok = HpackEncodeSizeUpdate(t, buffer, size, p);
  int found = ok ? HpackFindField(t, name, nameLength, value, valueLength) : 0;
  if (ok && found > 0) {
    size_t n = HpackEncodeInteger(0x80, 7, uint32_t(found), buffer + p, size - p);
    if (n) {
      pos = p + n;
      return true;
    }
    ok = false;
  }
  uint32_t nameIndex = found < 0 ? uint32_t(-found) : 0;
  if (ok) {
    size_t n = indexable ? HpackEncodeInteger(0x40, 6, nameIndex, buffer + p, size - p)
                         : HpackEncodeInteger(0x00, 4, nameIndex, buffer + p, size - p);
    ok = n != 0;
    p += n;
  }
  if (ok && !nameIndex) ok = HpackEncodeString(name, nameLength, buffer, size, p);
  if (ok) ok = HpackEncodeString(value, valueLength, buffer, size, p);
  if (ok && indexable) {
    VString nameCopy(name, nameLength);
    VString valueCopy(value, valueLength);
    ok = HpackTableAdd(t, nameCopy, valueCopy);
  }
  if (!ok) {
    t.pendingUpdate = savedPending;
    t.limit = savedLimit;
    return false;
  }
  pos = p;
  return true;
}

bool HpackEncodeHeader(VHpackTable& t, const char* name, const char* value, bool indexable, uint8_t* buffer,
                       size_t size, size_t& pos) {
  return HpackEncodeHeader(t, name, name ? int(strlen(name)) : 0, value, value ? int(strlen(value)) : 0, indexable,
                           buffer, size, pos);
}

}  // namespace velmo
