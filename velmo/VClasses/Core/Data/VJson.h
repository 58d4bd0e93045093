// JSON documents (RFC 8259): a strict parser producing a tree of plain
// records, accessors, and a compact writer.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

enum VJsonType : int32_t {
  Json_Number = 1,     // the parser's only number type
  Json_Number2 = 2,    // read and written exactly like Json_Number
  Json_String = 3,
  Json_True = 4,
  Json_False = 5,
  Json_Null = 6,       // also a freed or failed value
  Json_Array = 7,
  Json_Object = 8,
};

// Parse results.
enum VJsonError : int {
  JsonError_None = 0,
  JsonError_ExpectValue = 1,      // end of text where a value was expected
  JsonError_InvalidValue = 2,     // bad literal or number, too deep, null argument
  JsonError_RootNotSingular = 3,  // more than white space after the value
  JsonError_NumberTooBig = 4,
  JsonError_MissQuote = 5,        // end of text inside a string
  JsonError_InvalidEscape = 6,
  JsonError_InvalidChar = 7,      // control character inside a string
  JsonError_InvalidHex = 8,
  JsonError_InvalidSurrogate = 9,
  JsonError_ArrayComma = 10,
  JsonError_ObjectKey = 11,
  JsonError_ObjectColon = 12,
  JsonError_ObjectComma = 13,
  JsonError_OutOfMemory = 14,
};

enum { kJsonMaxDepth = 1024 };

struct VJsonMember;

// A parsed root owns everything below it: Parse allocates the whole tree
// together and Free releases it, so Free takes the root that Parse filled
// (or any value without children), never a value inside a tree.
// Zero-initialised storage is not a valid value: set `type` to Json_Null
// (Parse does so) before use.
struct VJsonValue {
  uint64_t payload;  // double bits, or a pointer to string bytes/elements/members
  int64_t size;      // string byte length, element or member count
  int32_t type;

  // 0 on success, else a VJsonError; on failure *out is null and nothing
  // stays allocated. Reads nothing beyond the text's terminating zero.
  [[nodiscard]] static int Parse(VJsonValue* out, const char* text);
  // The same over exactly length bytes, which need no terminating zero.
  // Every byte counts: a zero byte before the end is not the end of the
  // text, so anything but white space after the value, a zero byte
  // included, is JsonError_RootNotSingular. A zero byte inside a string is
  // JsonError_InvalidChar and one where a value belongs JsonError_InvalidValue.
  [[nodiscard]] static int Parse(VJsonValue* out, const char* text, size_t length);
  static void Free(VJsonValue* v);

  static int32_t Type(const VJsonValue* v);
  static double Number(const VJsonValue* v);
  static const char* String(const VJsonValue* v);
  static int64_t StringLength(const VJsonValue* v);
  static const VJsonValue* Find(const VJsonValue* object, const char* key);
  static int64_t MemberCount(const VJsonValue* v);
  static const char* MemberKey(const VJsonValue* object, int64_t index);
  static const VJsonValue* MemberValue(const VJsonValue* object, int64_t index);
  static int64_t ElementCount(const VJsonValue* v);
  static const VJsonValue* Element(const VJsonValue* array, int64_t index);

  // Compact text, malloc'd (release with velmo::free) and zero-terminated;
  // *length gets its length. Null (length 0) on failure or for a null value.
  [[nodiscard]] static char* Write(const VJsonValue* v, size_t* length);
};

struct VJsonMember {
  char* key;  // zero-terminated, may hold embedded zeros
  int64_t keyLength;
  VJsonValue value;
};

}  // namespace velmo
