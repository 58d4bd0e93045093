#include "VArray.h"
#include "VRuntime.h"

namespace velmo {

namespace {
constexpr int64_t kMaxBuckets = 0x7ffffff;
constexpr uint32_t kGrowthStop = 0x4000000;   // no growth from here on
constexpr uint64_t kGrowthLimit = 0x8000000;  // a doubled count must stay below
constexpr uint64_t kMaxItemBytes = 0x7fffffff;
}  // namespace

// ---------------------------------------------------------------------------
// VArray, VRectArray

void VArray::Init() {
  items = nullptr;
  count = 0;
  capacity = 0;
}

void VArray::Free() { velmo::free(items); }

void VArray::Clear() { count = 0; }

void VRectArray::Add(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  if (count >= capacity) {
    int64_t cap = capacity > 0 ? (int64_t)capacity * 2 : 8;
    if (cap * (int64_t)sizeof(VRect) > (int64_t)kMaxItemBytes) return;
    void* block = velmo::calloc(cap, sizeof(VRect));
    if (!block) return;
    if (count > 0) velmo::memcpy(block, items, (size_t)count * sizeof(VRect));
    velmo::free(items);
    items = block;
    capacity = (int32_t)cap;
  }
  Rects()[count++] = VRect{x, y, w, h};
}

// ---------------------------------------------------------------------------
// VIntArray

bool VIntArray::Reserve(int64_t n) {
  if (items) return false;
  if (n < 0 || n > kMaxItems) return false;
  count = 0;
  capacity = 0;
  if (n == 0) return true;
  items = static_cast<int32_t*>(velmo::malloc((size_t)n * sizeof(int32_t)));
  if (!items) return false;
  capacity = (uint32_t)n;
  return true;
}

bool VIntArray::Append(int32_t value) {
  if (count >= capacity) {
    uint64_t cap = capacity ? (uint64_t)capacity * 2 : 8;
    if (cap > kMaxItems) return false;
    auto* p = static_cast<int32_t*>(velmo::realloc(items, (size_t)cap * sizeof(int32_t)));
    if (!p) return false;
    items = p;
    capacity = (uint32_t)cap;
  }
  items[count++] = value;
  return true;
}

void VIntArray::Free() {
  velmo::free(items);
  items = nullptr;
  count = 0;
  capacity = 0;
}

// ---------------------------------------------------------------------------
// VItemArray

bool VItemArray::Init(uint32_t size, uint32_t cap) {
  if (items || size == 0) return false;
  elementSize = size;
  count = 0;
  capacity = 0;
  if (cap == 0) return true;
  uint64_t bytes = (uint64_t)size * cap;
  if (bytes > kMaxItemBytes) return false;
  items = velmo::malloc((size_t)bytes);
  if (!items) return false;
  capacity = cap;
  return true;
}

bool VItemArray::Append(const void* element) {
  if (elementSize == 0 || !element) return false;
  const uint8_t* src = static_cast<const uint8_t*>(element);
  if (count >= capacity) {
    uint64_t cap = capacity ? (uint64_t)capacity * 2 : 5;
    uint64_t bytes = cap * elementSize;
    if (bytes > kMaxItemBytes) return false;
    const uint8_t* base = static_cast<const uint8_t*>(items);
    const bool inside = base && src >= base && src < base + (size_t)capacity * elementSize;
    const size_t offset = inside ? (size_t)(src - base) : 0;
    void* p = velmo::realloc(items, (size_t)bytes);
    if (!p) return false;
    items = p;
    capacity = (uint32_t)cap;
    if (inside) src = static_cast<const uint8_t*>(items) + offset;
  }
  velmo::memmove(static_cast<uint8_t*>(items) + (size_t)count * elementSize, src, elementSize);
  count++;
  return true;
}

void* VItemArray::At(int64_t index) const {
  if (index < 0 || index >= (int64_t)count) return nullptr;
  return static_cast<uint8_t*>(items) + (size_t)index * elementSize;
}

void VItemArray::Free() {
  velmo::free(items);
  items = nullptr;
  count = 0;
  capacity = 0;
}

// ---------------------------------------------------------------------------
// VIntHashTable

void VIntHashTable::Init() {
  buckets = nullptr;
  bucketCount = 0;
  count = 0;
}

void VIntHashTable::FreeNodes() {
  for (uint32_t b = 0; b < bucketCount; b++) {
    VIntHashNode* n = buckets[b];
    while (n) {
      VIntHashNode* next = n->next;
      velmo::free(n);
      n = next;
    }
    buckets[b] = nullptr;
  }
  count = 0;
}

bool VIntHashTable::Create(int64_t n) {
  if (n < 5) n = 5;
  if (n > kMaxBuckets) return false;
  // The new array comes first so that a failure leaves the table as it was.
  auto** fresh = static_cast<VIntHashNode**>(velmo::calloc(n, sizeof(VIntHashNode*)));
  if (!fresh) {
    if (!buckets) {
      bucketCount = 0;
      count = 0;
    }
    return false;
  }
  FreeNodes();
  velmo::free(buckets);
  buckets = fresh;
  bucketCount = (uint32_t)n;
  count = 0;
  return true;
}

void VIntHashTable::Reset(int64_t n) {
  FreeNodes();
  velmo::free(buckets);
  buckets = nullptr;
  bucketCount = 0;
  count = 0;
  if (n <= 0 || n > kMaxBuckets) return;
  buckets = static_cast<VIntHashNode**>(velmo::calloc(n, sizeof(VIntHashNode*)));
  if (buckets) bucketCount = (uint32_t)n;
}

VIntHashNode* VIntHashTable::Lookup(uint32_t key) const {
  if (!buckets || bucketCount == 0) return nullptr;
  for (VIntHashNode* n = buckets[key % bucketCount]; n; n = n->next)
    if (n->key == key) return n;
  return nullptr;
}

bool VIntHashTable::Insert(uint32_t key, const VVariant& value) {
  if (!buckets || bucketCount == 0 || Lookup(key)) return false;
  auto* node = static_cast<VIntHashNode*>(velmo::malloc(sizeof(VIntHashNode)));
  if (!node) return false;
  node->key = key;
  node->value = value;
  VIntHashNode** head = &buckets[key % bucketCount];
  node->prev = nullptr;
  node->next = *head;
  if (*head) (*head)->prev = node;
  *head = node;
  count++;
  Grow();
  return true;
}

void VIntHashTable::Grow() {
  if ((uint64_t)count * 100 < (uint64_t)bucketCount * 75 || bucketCount >= kGrowthStop) return;
  uint64_t n = (uint64_t)bucketCount * 2;
  if (n >= kGrowthLimit) return;
  auto** fresh = static_cast<VIntHashNode**>(velmo::calloc((int64_t)n, sizeof(VIntHashNode*)));
  if (!fresh) return;
  for (uint32_t b = 0; b < bucketCount; b++) {
    VIntHashNode* node = buckets[b];
    while (node) {
      VIntHashNode* next = node->next;
      VIntHashNode** head = &fresh[node->key % n];
      node->prev = nullptr;
      node->next = *head;
      if (*head) (*head)->prev = node;
      *head = node;
      node = next;
    }
  }
  velmo::free(buckets);
  buckets = fresh;
  bucketCount = (uint32_t)n;
}

bool VIntHashTable::Contains(uint32_t key) const { return count > 0 && Lookup(key) != nullptr; }

VVariant VIntHashTable::Find(uint32_t key) const {
  VIntHashNode* n = Lookup(key);
  if (!n) return VVariant{0, 0};
  return n->value;
}

VVariant VIntHashTable::Replace(uint32_t key, const VVariant& value) {
  VIntHashNode* n = Lookup(key);
  if (n) {
    VVariant old = n->value;
    n->value = value;
    return old;
  }
  Insert(key, value);
  return VVariant{0, 0};
}

bool VIntHashTable::Erase(uint32_t key) {
  VIntHashNode* n = Lookup(key);
  if (!n) return false;
  if (n->prev) n->prev->next = n->next;
  else buckets[key % bucketCount] = n->next;
  if (n->next) n->next->prev = n->prev;
  velmo::free(n);
  count--;
  return true;
}

void VIntHashTable::Clear() {
  if (buckets) FreeNodes();
  count = 0;
}

void VIntHashTable::Destroy() {
  if (buckets) FreeNodes();
  velmo::free(buckets);
  buckets = nullptr;
  bucketCount = 0;
  count = 0;
}

// ---------------------------------------------------------------------------

uint32_t Fnv1a32(const void* data, int64_t length) {
  if (length < 0) return 0;
  uint32_t h = 0x811C9DC5u;
  if (length == 0) return h;
  if (!data) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint32_t prime = 0x01000193u;
  int64_t i = 0;
  for (; i + 4 <= length; i += 4) {
    h = (h ^ p[i]) * prime;
    h = (h ^ p[i + 1]) * prime;
    h = (h ^ p[i + 2]) * prime;
    h = (h ^ p[i + 3]) * prime;
  }
  for (; i < length; i++) h = (h ^ p[i]) * prime;
  return h;
}

}  // namespace velmo
