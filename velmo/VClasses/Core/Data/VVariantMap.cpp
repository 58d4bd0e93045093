#include "VVariantMap.h"
#include "VRuntime.h"

namespace velmo {

namespace {

// For a size hint h below 250: the smallest prime that is at least h and at
// least 5.
struct BucketTable {
  uint8_t v[250];
};

constexpr bool IsPrime(int n) {
  if (n < 2) return false;
  for (int d = 2; d * d <= n; d++)
    if (n % d == 0) return false;
  return true;
}

constexpr BucketTable MakeBucketTable() {
  BucketTable t{};
  for (int h = 0; h < 250; h++) {
    int p = h < 5 ? 5 : h;
    while (!IsPrime(p)) p++;
    t.v[h] = (uint8_t)p;
  }
  return t;
}

constexpr BucketTable kBuckets = MakeBucketTable();
static_assert(kBuckets.v[0] == 5 && kBuckets.v[6] == 7 && kBuckets.v[7] == 7 && kBuckets.v[8] == 11 && kBuckets.v[242] == 251 && kBuckets.v[249] == 251);

uint64_t PointerPayload(const void* p) { return (uint64_t)reinterpret_cast<uintptr_t>(p); }

// A new handle on a block a variant holds; the variant keeps its reference.
VString ShareString(char* chars) {
  if (!chars) return VString();
  VString held;
  held.Adopt(chars);
  VString copy(held);
  held.Retain();  // the variant's reference survives held's release
  return copy;
}

}  // namespace

void VVariant::Free() {
  void* p = Pointer();
  if (!p) return;
  switch (type) {
    case Variant_WString: {
      VWString s;
      s.Adopt(static_cast<VWChar*>(p));
      break;
    }
    case Variant_String: {
      VString s;
      s.Adopt(static_cast<char*>(p));
      break;
    }
    case Variant_Bytes:
      VBytes::ReleaseData(static_cast<uint8_t*>(p));
      break;
    case Variant_List:
      static_cast<VVariantList*>(p)->Release();
      break;
    case Variant_Map:
      static_cast<VVariantMap*>(p)->Release();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// VVariantMap

void* VVariantMap::operator new(size_t size) { return velmo::malloc(size); }

void VVariantMap::operator delete(void* p) { velmo::free(p); }

VVariantMap::VVariantMap(int64_t hint) : m_refCount(0) {
  m_table.Init();
  Reserve(hint);
}

VVariantMap* VVariantMap::Create(int64_t hint) {
  void* raw = velmo::malloc(sizeof(VVariantMap));
  if (!raw) return nullptr;
  auto* m = static_cast<VVariantMap*>(raw);
  m->m_refCount = 1;
  m->m_table.Init();
  m->m_keys.items = nullptr;
  m->m_keys.count = 0;
  m->m_keys.capacity = 0;
  if (!m->Reserve(hint)) {
    m->FreeContents();
    velmo::free(raw);
    return nullptr;
  }
  return m;
}

bool VVariantMap::Reserve(int64_t hint) {
  if (hint < 0 || hint > kMaxHint) return false;
  const int64_t buckets = hint < 250 ? kBuckets.v[hint] : hint;
  if (!m_table.Create(buckets)) return false;
  if (!m_keys.Reserve(hint)) {
    m_table.Reset(0);
    return false;
  }
  return true;
}

void VVariantMap::Set(uint32_t key, VVariant value) {
  if (m_table.Insert(key, value)) {
    if (!m_keys.Append((int32_t)key)) {
      m_table.Erase(key);
      value.Free();
    }
    return;
  }
  if (m_table.Contains(key)) {
    VVariant old = m_table.Replace(key, value);
    old.Free();
    return;
  }
  value.Free();
}

void VVariantMap::SetBool(uint32_t key, bool value) { Set(key, VVariant{Variant_Bool, value ? 1u : 0u}); }

void VVariantMap::SetU16(uint32_t key, uint16_t value) { Set(key, VVariant{Variant_U16, value}); }

void VVariantMap::SetInt(uint32_t key, int32_t value) { Set(key, VVariant{Variant_Int, (uint32_t)value}); }

void VVariantMap::SetU32(uint32_t key, uint32_t value) { Set(key, VVariant{Variant_U32, value}); }

void VVariantMap::SetString(uint32_t key, VString value) {
  VVariant v{Variant_String, 0};
  if (!value.IsNull()) {
    VString held(value);  // a deep copy when the block is never shared
    held.Retain();
    v.payload = PointerPayload(held.Data());
  }
  Set(key, v);
}

void VVariantMap::SetCStr(uint32_t key, const char* text) { SetString(key, VString(text)); }

void VVariantMap::SetWString(uint32_t key, VWString value) {
  VVariant v{Variant_WString, 0};
  if (!value.IsNull()) {
    VWString held(value);
    held.Retain();
    v.payload = PointerPayload(held.Data());
  }
  Set(key, v);
}

void VVariantMap::SetBytes(uint32_t key, VBytes value) {
  VVariant v{Variant_Bytes, 0};
  if (!value.IsEmpty()) {
    VBytes held(value);
    if (!held.IsEmpty()) v.payload = PointerPayload(held.Detach());
  }
  Set(key, v);
}

void VVariantMap::SetList(uint32_t key, VVariantList* list) {
  if (!list) return;
  list->AddRef();
  Set(key, VVariant{Variant_List, PointerPayload(list)});
}

void VVariantMap::SetMap(uint32_t key, VVariantMap* map) {
  if (!map || map == this) return;
  map->AddRef();
  Set(key, VVariant{Variant_Map, PointerPayload(map)});
}

uint16_t VVariantMap::GetU16(uint32_t key) const {
  VVariant v = m_table.Find(key);
  return v.type ? (uint16_t)v.payload : 0;
}

int32_t VVariantMap::GetInt(uint32_t key) const {
  VVariant v = m_table.Find(key);
  return v.type ? (int32_t)(uint32_t)v.payload : 0;
}

VString VVariantMap::GetString(uint32_t key) const {
  VVariant v = m_table.Find(key);
  if (v.type != Variant_String) return VString();
  return ShareString(static_cast<char*>(v.Pointer()));
}

VBytes VVariantMap::GetBytes(uint32_t key) const {
  VVariant v = m_table.Find(key);
  VBytes out;
  if (v.type != Variant_Bytes || !v.Pointer()) return out;
  VBytes held;
  held.Adopt(static_cast<uint8_t*>(v.Pointer()));
  out = held;
  held.Detach();  // the map keeps its reference
  return out;
}

void VVariantMap::FreeContents() {
  for (uint32_t i = 0; i < m_keys.count; i++) {
    VVariant v = m_table.Find((uint32_t)m_keys.items[i]);
    v.Free();
  }
  m_keys.Free();
  m_table.Destroy();
}

void VVariantMap::Release() {
  int32_t before = m_refCount--;
  if (before != 1) return;
  FreeContents();
  velmo::free(this);
}

// ---------------------------------------------------------------------------
// VVariantList

VVariantList* VVariantList::Create(int64_t capacity) {
  if (capacity > kMaxCapacity) return nullptr;
  auto* l = static_cast<VVariantList*>(velmo::malloc(sizeof(VVariantList)));
  if (!l) return nullptr;
  l->m_refCount = 1;
  l->m_items = VItemArray{nullptr, 0, 0, 0};
  if (!l->m_items.Init(sizeof(VVariant), capacity > 1 ? (uint32_t)capacity : 1u)) {
    velmo::free(l);
    return nullptr;
  }
  return l;
}

void VVariantList::Append(VString value) {
  VVariant v{Variant_String, 0};
  if (!value.IsNull()) {
    VString held(value);
    held.Retain();
    v.payload = PointerPayload(held.Data());
  }
  if (!m_items.Append(&v)) v.Free();
}

VString VVariantList::StringAt(int64_t index) const {
  const auto* v = static_cast<const VVariant*>(m_items.At(index));
  if (!v || v->type != Variant_String || !v->Pointer()) return VString();
  return ShareString(static_cast<char*>(v->Pointer()));
}

void VVariantList::Release() {
  if (--m_refCount > 0) return;
  for (uint32_t i = 0; i < m_items.count; i++) static_cast<VVariant*>(m_items.At(i))->Free();
  m_items.Free();
  velmo::free(this);
}

}  // namespace velmo
