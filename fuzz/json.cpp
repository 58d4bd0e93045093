// Parse arbitrary bytes; a parsed document writes compact text that parses
// again and writes the same text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "VJson.h"
#include "VRuntime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated copy
  velmo::VJsonValue v;
  int code = velmo::VJsonValue::Parse(&v, text.c_str());
  if (code < 0 || code > 14) abort();
  if (code != 0) {
    if (v.type != velmo::Json_Null) abort();
    return 0;
  }
  size_t n1 = 0;
  char* w1 = velmo::VJsonValue::Write(&v, &n1);
  velmo::VJsonValue::Free(&v);
  if (!w1) abort();
  velmo::VJsonValue again;
  if (velmo::VJsonValue::Parse(&again, w1) != 0) abort();
  size_t n2 = 0;
  char* w2 = velmo::VJsonValue::Write(&again, &n2);
  velmo::VJsonValue::Free(&again);
  if (!w2 || n1 != n2 || memcmp(w1, w2, n1) != 0) abort();
  velmo::free(w1);
  velmo::free(w2);
  return 0;
}
