// VVariantMap: reference-counted record of typed values under small integer
// keys, kept in insertion order; decoders publish metadata in it. Strings
// and buffers are held by reference. VVariantList: reference-counted list of
// such values. Neither is locked; the counts are plain integers, so a
// container and its values belong to one thread at a time.
#pragma once
#include <stdint.h>
#include "VArray.h"
#include "VBytes.h"
#include "VString.h"
#include "VVariant.h"

namespace velmo {

class VVariantList;

class VVariantMap {
 public:
  static constexpr int64_t kMaxHint = 0x7ffffff;

  // A new map with reference count 1, sized for hint keys; null on failure.
  static VVariantMap* Create(int64_t hint);
  static void* operator new(size_t size);
  static void* operator new(size_t, void* where) { return where; }
  static void operator delete(void* p);
  // Initialises a record in place with reference count 0; its owner takes
  // over its lifetime (FreeContents when done).
  explicit VVariantMap(int64_t hint);

  // Sizes the table (prime bucket counts for small hints) and reserves hint
  // key slots; meant for a new map.
  bool Reserve(int64_t hint);

  void SetBool(uint32_t key, bool value);
  void SetU16(uint32_t key, uint16_t value);
  void SetInt(uint32_t key, int32_t value);
  void SetU32(uint32_t key, uint32_t value);
  void SetString(uint32_t key, VString value);
  void SetCStr(uint32_t key, const char* text);
  void SetWString(uint32_t key, VWString value);
  void SetBytes(uint32_t key, VBytes value);
  // Stores one more reference to list / map (null: nothing is stored).
  void SetList(uint32_t key, VVariantList* list);
  void SetMap(uint32_t key, VVariantMap* map);

  bool Contains(uint32_t key) const { return m_table.Contains(key); }
  // The stored record (type 0 when absent); payload references stay owned
  // by the map.
  VVariant Get(uint32_t key) const { return m_table.Find(key); }
  uint16_t GetU16(uint32_t key) const;  // low 16 bits of any present value; 0 when absent
  int32_t GetInt(uint32_t key) const;   // low 32 bits of any present value; 0 when absent
  uint32_t GetU32(uint32_t key) const { return (uint32_t)GetInt(key); }
  bool GetBool(uint32_t key) const { return (Get(key).payload & 0xff) != 0; }
  VString GetString(uint32_t key) const;  // shares the block; null for other types
  VBytes GetBytes(uint32_t key) const;    // shares the block; empty for other types
  int32_t Count() const { return (int32_t)m_keys.count; }
  uint32_t KeyAt(int32_t index) const { return (uint32_t)m_keys.At((uint32_t)index); }

  void AddRef() { m_refCount++; }
  // Count minus 1; when it was 1 every value is freed in key order, then the
  // key list, the table and the map.
  void Release();
  // Frees every value, the key list and the table (for maps made in place).
  void FreeContents();
  int32_t RefCount() const { return m_refCount; }

 private:
  void Set(uint32_t key, VVariant value);

  int32_t m_refCount;
  VIntHashTable m_table;
  VIntArray m_keys;
};

class VVariantList {
 public:
  static constexpr int64_t kMaxCapacity = 0x3ffffff;

  // A new list with reference count 1 and room for max(capacity, 1) values;
  // null when the capacity is too large or memory runs out.
  static VVariantList* Create(int64_t capacity);
  // Appends a string element holding its own reference.
  void Append(VString value);
  int32_t Count() const { return (int32_t)m_items.count; }
  // Shares the element's block; the null string when out of range or not a
  // non-null string.
  VString StringAt(int64_t index) const;
  void AddRef() { m_refCount++; }
  // Count minus 1; at 0 or below every value is freed, then the list.
  void Release();
  int32_t RefCount() const { return m_refCount; }

 private:
  VVariantList() = default;
  int32_t m_refCount;
  VItemArray m_items;
};

}  // namespace velmo
