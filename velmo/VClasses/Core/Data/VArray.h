// The runtime's plain containers: growable arrays, a chained hash table keyed
// by 32-bit integers and the 32-bit FNV-1a hash. None is reference-counted or
// locked; each belongs to one owner, which serialises access.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VVariant.h"

namespace velmo {

// Growable array record shared by several subsystems.
struct VArray {
  void* items;
  int32_t count;
  int32_t capacity;

  void Init();
  void Free();   // frees the items block; the fields are left as they are
  void Clear();  // count 0, items kept
};

struct VRect {
  int32_t x, y, w, h;
};

struct VRectArray : VArray {
  // Ignored when w or h is 0 or less, and (silently) when memory runs out.
  void Add(int32_t x, int32_t y, int32_t w, int32_t h);
  VRect* Rects() const { return static_cast<VRect*>(items); }
};

struct VIntArray {
  static constexpr uint32_t kMaxItems = 0x1fffffff;
  int32_t* items;
  uint32_t count;
  uint32_t capacity;

  VIntArray() : items(nullptr), count(0), capacity(0) {}
  bool Reserve(int64_t n);  // only on an array without items
  bool Append(int32_t value);
  int32_t At(uint32_t index) const { return index < count ? items[index] : 0; }
  void Free();
};

// Array of fixed-size elements copied in by bytes.
struct VItemArray {
  void* items;
  uint32_t elementSize;
  uint32_t count;
  uint32_t capacity;

  bool Init(uint32_t elementSize, uint32_t capacity);
  bool Append(const void* element);
  void* At(int64_t index) const;
  void Clear() { count = 0; }
  void Free();  // frees the items; items null, count and capacity 0
};

struct VIntHashNode {
  uint32_t key;
  VVariant value;
  VIntHashNode* prev;
  VIntHashNode* next;
};

// Chained hash table from unique 32-bit keys to VVariant records. It stores
// the record only and never frees what a payload points to.
struct VIntHashTable {
  VIntHashNode** buckets;
  uint32_t bucketCount;
  int32_t count;

  void Init();
  bool Create(int64_t n);  // max(n, 5) buckets
  void Reset(int64_t n);   // n buckets, or none
  bool Insert(uint32_t key, const VVariant& value);
  bool Contains(uint32_t key) const;
  VVariant Find(uint32_t key) const;  // type 0 with a zero payload when absent
  // Stores value under key and returns the old one (type 0 when the key was
  // new; then subject to Insert's failures).
  VVariant Replace(uint32_t key, const VVariant& value);
  bool Erase(uint32_t key);
  void Clear();
  void Destroy();

 private:
  VIntHashNode* Lookup(uint32_t key) const;
  void FreeNodes();
  void Grow();
};

// 32-bit FNV-1a. A negative length, or a null pointer with a positive
// length, gives 0; length 0 gives the offset basis.
uint32_t Fnv1a32(const void* data, int64_t length);

}  // namespace velmo
