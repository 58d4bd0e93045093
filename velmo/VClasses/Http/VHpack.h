// HPACK (RFC 7541): header compression for the HTTP/2 session.
//
// A session owns two tables: the encoder table for the blocks it sends and
// the decoder table for the blocks it receives. Decoding checks every field
// with ValidateHttp2Field (RFC 9113 section 8.2) before it is handed out.
// The encoder never Huffman-codes; sensitive fields go out as literals
// without indexing and never enter the dynamic table.
//
// The Huffman decoding tables are built once per process, under a
// process-wide lock, the first time a Huffman-coded string is decoded.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "VString.h"

namespace velmo {

struct VHpackEntry {
  VString name;
  VString value;
  uint32_t size = 0;  // name + value + 32 (RFC 7541 section 4.1)
};

// Dynamic table: a ring of entries, index 62 is the newest, 62 + count - 1
// the oldest.
struct VHpackTable {
  VHpackEntry* entries = nullptr;
  uint32_t capacity = 0;  // ring slots: 8 at the first entry, doubling, never past 2^30 - 1
  uint32_t next = 0;      // ring slot of the next insertion
  uint32_t count = 0;
  uint32_t usedSize = 0;
  uint32_t maxSize = 4096;
  // Decoder: the largest size a peer's size update may ask for. Encoder: the
  // smallest size announced since the last block was encoded.
  uint32_t limit = 4096;
  bool pendingUpdate = false;  // encoder: the next block begins with size updates

  VHpackTable() = default;
  ~VHpackTable();
  VHpackTable(const VHpackTable&) = delete;
  VHpackTable& operator=(const VHpackTable&) = delete;
};

struct VHpackField {
  VString name;
  VString value;
  bool neverIndexed = false;
};

inline constexpr uint32_t kHpackStaticCount = 61;
inline constexpr uint32_t kHpackMaxStringLength = 1048576;
inline constexpr uint32_t kHpackMaxPeerTableSize = 65536;

// Decodes a whole header block into at most capacity fields. Any failure
// (bad representation, index, size update, Huffman code, a field that fails
// ValidateHttp2Field, more fields than capacity) fails the whole block; the
// table may then hold entries of the failed block, and the connection is
// unusable anyway.
[[nodiscard]] bool HpackDecodeBlock(VHpackTable& table, const uint8_t* block, size_t length, VHpackField* fields, int capacity,
                      int* count);

// Appends one field at pos; false when buffer is too small (the caller grows
// the buffer and starts the block again).
[[nodiscard]] bool HpackEncodeHeader(VHpackTable& table, const char* name, const char* value, bool indexable, uint8_t* buffer,
                       size_t size, size_t& pos);
[[nodiscard]] bool HpackEncodeHeader(VHpackTable& table, const char* name, int nameLength, const char* value, int valueLength,
                       bool indexable, uint8_t* buffer, size_t size, size_t& pos);
// Writes the pending size updates (RFC 7541 section 4.2) at the start of a block.
[[nodiscard]] bool HpackEncodeSizeUpdate(VHpackTable& table, uint8_t* buffer, size_t size, size_t& pos);
// The peer's SETTINGS_HEADER_TABLE_SIZE for the encoder table (capped at 65536).
void HpackEncoderPeerTableSize(VHpackTable& table, uint32_t size);

// RFC 7541 section 5.1; prefix bits 1 to 8. Values above 2^32 - 1 fail.
[[nodiscard]] bool HpackDecodeInteger(const uint8_t* bytes, size_t length, int prefixBits, uint32_t* value, size_t* consumed);
// firstByteBits are the representation's bits above the prefix. Returns the
// bytes written, 0 when there is no room.
[[nodiscard]] size_t HpackEncodeInteger(uint8_t firstByteBits, int prefixBits, uint32_t value, uint8_t* buffer, size_t size);

// RFC 7541 section 5.2. The octets must not contain NUL, LF or CR.
[[nodiscard]] bool HpackDecodeString(const uint8_t* bytes, size_t length, VString& out, size_t* consumed);
// Writes text as raw octets (H bit 0).
[[nodiscard]] bool HpackEncodeString(const char* text, int length, uint8_t* buffer, size_t size, size_t& pos);

// Decodes a Huffman-coded string (Appendix B); padding must be at most 7 bits
// of ones and the EOS code never appears.
[[nodiscard]] bool HuffmanDecode(const uint8_t* bytes, size_t length, uint8_t* out, size_t capacity, size_t* outLength);

// Table operations. Index 1 to 61: static table, 62 on: dynamic table.
// HpackFindField: positive index for a full match, negative for a name match, 0 none.
int HpackFindField(const VHpackTable& table, const char* name, int nameLength, const char* value, int valueLength);
[[nodiscard]] bool HpackLookupIndex(const VHpackTable& table, uint32_t index, VString& name, VString& value);
[[nodiscard]] bool HpackTableAdd(VHpackTable& table, const VString& name, const VString& value);
void HpackTableSetMaxSize(VHpackTable& table, uint32_t size);
void HpackTableEvictOldest(VHpackTable& table);
void HpackTableFree(VHpackTable& table);
// The dynamic entry at index (62 on), or null.
const VHpackEntry* HpackDynamicEntry(const VHpackTable& table, uint32_t index);

// RFC 9113 section 8.2: lower-case names without controls or space, values
// without NUL/LF/CR, pseudo-headers before regular fields, no
// connection-specific fields, "te" only as "trailers".
[[nodiscard]] bool ValidateHttp2Field(const char* name, int nameLength, const char* value, int valueLength, bool& regularSeen);

// Names whose fields are never indexed by the encoder (compared ASCII
// case-insensitively): authorization, proxy-authorization, cookie, set-cookie.
bool HpackIsSensitiveName(const char* name, int nameLength);

}  // namespace velmo
