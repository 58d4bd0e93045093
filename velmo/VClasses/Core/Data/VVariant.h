// VVariant: a typed value of the variant map and list (type and 8-byte
// payload). Strings, buffers, lists and maps are held by one reference.
#pragma once
#include <stdint.h>

namespace velmo {

enum VVariantType : uint32_t {
  Variant_None = 0,  // absent (only as a lookup result)
  Variant_Bool = 2,
  Variant_U16 = 4,
  Variant_Int = 5,
  Variant_U32 = 6,
  Variant_WString = 11,
  Variant_String = 12,
  Variant_Bytes = 13,
  Variant_List = 14,
  Variant_Map = 15,
};

struct VVariant {
  uint32_t type;
  uint64_t payload;

  void* Pointer() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(payload)); }
  // Releases what the payload holds (types 11 to 15); nothing for a null
  // payload or a scalar type. The record itself is left as it is.
  void Free();
};

}  // namespace velmo
