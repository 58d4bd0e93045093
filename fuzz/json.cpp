// Parse arbitrary bytes; a parsed document writes compact text that parses
// again into an equal tree (same types, equal numbers, strings and
// member names byte for byte, same order) and writes the same text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "VJson.h"
#include "VRuntime.h"

static bool Equal(const velmo::VJsonValue* a, const velmo::VJsonValue* b) {
  using velmo::VJsonValue;
  if (VJsonValue::Type(a) != VJsonValue::Type(b)) return false;
  switch (VJsonValue::Type(a)) {
    case velmo::Json_Number:
    case velmo::Json_Number2: {
      // Equal as numbers: the writer writes -0 as 0.
      return VJsonValue::Number(a) == VJsonValue::Number(b);
    }
    case velmo::Json_String:
      return VJsonValue::StringLength(a) == VJsonValue::StringLength(b) &&
             memcmp(VJsonValue::String(a), VJsonValue::String(b), size_t(VJsonValue::StringLength(a))) == 0;
    case velmo::Json_Array:
      if (VJsonValue::ElementCount(a) != VJsonValue::ElementCount(b)) return false;
      for (int64_t i = 0; i < VJsonValue::ElementCount(a); i++)
        if (!Equal(VJsonValue::Element(a, i), VJsonValue::Element(b, i))) return false;
      return true;
    case velmo::Json_Object:
      if (VJsonValue::MemberCount(a) != VJsonValue::MemberCount(b)) return false;
      for (int64_t i = 0; i < VJsonValue::MemberCount(a); i++) {
        const auto* ma = &static_cast<const velmo::VJsonMember*>(
            reinterpret_cast<const void*>(uintptr_t(a->payload)))[i];
        const auto* mb = &static_cast<const velmo::VJsonMember*>(
            reinterpret_cast<const void*>(uintptr_t(b->payload)))[i];
        if (ma->keyLength != mb->keyLength || memcmp(ma->key, mb->key, size_t(ma->keyLength)) != 0)
          return false;
        if (!Equal(VJsonValue::MemberValue(a, i), VJsonValue::MemberValue(b, i))) return false;
      }
      return true;
    default:
      return true;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated copy
  velmo::VJsonValue v;
  int code = velmo::VJsonValue::Parse(&v, text.c_str());
  if (code < 0 || code > 14) abort();
  {
    // The length form over an exact-size copy: the same answer when the
    // bytes hold no zero byte, a refusal when they do (a zero byte is never
    // part of a valid document).
    char* exact = static_cast<char*>(malloc(size ? size : 1));
    if (size) memcpy(exact, data, size);
    velmo::VJsonValue w;
    int wcode = velmo::VJsonValue::Parse(&w, exact, size);
    free(exact);
    if (memchr(data, 0, size) ? wcode == 0 : wcode != code) abort();
    if (wcode != 0 && w.type != velmo::Json_Null) abort();
    velmo::VJsonValue::Free(&w);
  }
  if (code != 0) {
    if (v.type != velmo::Json_Null) abort();
    return 0;
  }
  size_t n1 = 0;
  char* w1 = velmo::VJsonValue::Write(&v, &n1);
  if (!w1) abort();
  velmo::VJsonValue again;
  if (velmo::VJsonValue::Parse(&again, w1) != 0) abort();
  if (!Equal(&v, &again)) abort();
  velmo::VJsonValue::Free(&v);
  size_t n2 = 0;
  char* w2 = velmo::VJsonValue::Write(&again, &n2);
  velmo::VJsonValue::Free(&again);
  if (!w2 || n1 != n2 || memcmp(w1, w2, n1) != 0) abort();
  velmo::free(w1);
  velmo::free(w2);
  return 0;
}
