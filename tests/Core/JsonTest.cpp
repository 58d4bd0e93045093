// The JSON parser's acceptance and error codes on a table of documents in
// the style of JSONTestSuite (y_ accepted, n_ refused, i_ recorded), the
// accessors, and the compact writer.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "VJson.h"
#include "VRuntime.h"

using velmo::VJsonValue;

namespace {

struct Case {
  const char* name;
  std::string text;
  int code;
};

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

int ParseCode(const std::string& text) {
  VJsonValue v;
  int code = VJsonValue::Parse(&v, text.c_str());
  if (code != 0) {
    EXPECT_EQ(v.type, velmo::Json_Null) << text;
  }
  VJsonValue::Free(&v);
  return code;
}

std::string WriteText(const VJsonValue* v) {
  size_t n = 12345;
  char* s = VJsonValue::Write(v, &n);
  if (!s) return "<null>";
  std::string r(s, n);
  EXPECT_EQ(std::strlen(s), n);
  velmo::free(s);
  return r;
}

std::string RoundTrip(const std::string& text) {
  VJsonValue v;
  int code = VJsonValue::Parse(&v, text.c_str());
  if (code) return "<code " + std::to_string(code) + ">";
  std::string r = WriteText(&v);
  VJsonValue::Free(&v);
  return r;
}

const Case kCases[] = {
    // y_: accepted
    {"y_array_empty", "[]", 0},
    {"y_object_empty", "{}", 0},
    {"y_nested", "[[[]],{\"a\":[{}]}]", 0},
    {"y_number_neg_zero", "-0", 0},
    {"y_number_exp", "1E+2", 0},
    {"y_number_real_fraction_exp", "123.456e-789", 0},
    {"y_number_1e-400", "1e-400", 0},
    {"y_string_escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", 0},
    {"y_string_surrogate_pair", "\"\\uD83D\\ude00\"", 0},
    {"y_string_u0000", "\"a\\u0000b\"", 0},
    {"y_string_del", "\"\x7f\"", 0},
    {"y_whitespace", " \t\r\n[ 1 , 2 ]\n ", 0},
    {"y_literals", "[true,false,null]", 0},
    {"y_duplicate_keys", "{\"a\":1,\"a\":2}", 0},
    {"y_depth_1024", Nested(1024), 0},
    // i_: implementation-defined, recorded
    {"i_string_invalid_utf8", "[\"\xff\xfe\"]", 0},
    {"i_string_overlong_utf8", "\"\xc0\xaf\"", 0},
    {"i_number_huge_exp_neg", "0.4e-00000000000000000000000000000000000000001", 0},
    {"i_number_very_small", "1e-999999999", 0},
    {"i_bom", "\xef\xbb\xbf{}", 2},
    // n_: refused
    {"n_empty", "", 1},
    {"n_space_only", " \t\n\r ", 1},
    {"n_array_open", "[", 1},
    {"n_array_open_space", "[  ", 1},
    {"n_array_comma_end", "[1,", 1},
    {"n_object_colon_end", "{\"a\":", 1},
    {"n_multiple_values", "1 2", 3},
    {"n_trailing_garbage", "[]x", 3},
    {"n_array_trailing_comma", "[1,]", 2},
    {"n_object_trailing_comma", "{\"a\":1,}", 11},
    {"n_leading_zero", "01", 3},
    {"n_leading_zero_array", "[012]", 10},
    {"n_plus", "+1", 2},
    {"n_dot_start", ".5", 2},
    {"n_dot_end", "1.", 2},
    {"n_exp_empty", "1e", 2},
    {"n_exp_sign_only", "1e+", 2},
    {"n_minus_only", "-", 2},
    {"n_hex", "0x10", 3},
    {"n_nan", "NaN", 2},
    {"n_infinity", "Infinity", 2},
    {"n_number_1e400", "1e400", 4},
    {"n_number_neg_huge", "-1e400", 4},
    {"n_True", "True", 2},
    {"n_tru", "tru", 2},
    {"n_nul", "nul", 2},
    {"n_truex", "truex", 3},
    {"n_string_unterminated", "\"abc", 5},
    {"n_string_raw_tab", "\"a\tb\"", 7},
    {"n_string_raw_lf", "\"a\nb\"", 7},
    {"n_string_bad_escape", "\"\\x\"", 6},
    {"n_string_escape_apostrophe", "\"\\'\"", 6},
    {"n_string_escape_end", "\"\\", 6},
    {"n_string_short_hex", "\"\\u12\"", 8},
    {"n_string_hex_end", "\"\\u1", 8},
    {"n_string_lone_high", "\"\\uD800\"", 9},
    {"n_string_lone_low", "\"\\uDC00\"", 9},
    {"n_string_high_then_high", "\"\\uD800\\uD800\"", 9},
    {"n_string_high_then_bad_hex", "\"\\uD800\\u12\"", 8},
    {"n_string_single_quotes", "'a'", 2},
    {"n_array_missing_comma", "[1 2]", 10},
    {"n_array_colon", "[1:2]", 10},
    {"n_object_unquoted_key", "{a:1}", 11},
    {"n_object_open", "{", 11},
    {"n_object_missing_colon", "{\"a\" 1}", 12},
    {"n_object_missing_comma", "{\"a\":1 \"b\":2}", 13},
    {"n_object_number_key", "{1:1}", 11},
    {"n_depth_1025", Nested(1025), 2},
    {"n_depth_1025_objects", std::string(1024, '[') + "{\"a\":1}" + std::string(1024, ']'), 2},
    {"n_close_only", "]", 2},
};

TEST(Json, CaseTable) {
  for (const Case& c : kCases) EXPECT_EQ(ParseCode(c.text), c.code) << c.name;
}

// The length form counts every byte: a zero byte is not the end of the
// text, so whatever follows the value, a zero byte included, is refused
// (code 3), and no byte past the length is read.
TEST(Json, LengthFormCountsEveryByte) {
  struct Row {
    const char* name;
    std::string bytes;
    int code;
  };
  const Row rows[] = {
      {"exact", std::string("{\"a\":1}"), 0},
      {"trailing_zero", std::string("{\"a\":1}\0", 8), 3},
      {"zero_then_bytes", std::string("{\"a\":1}\0xyz", 11), 3},
      {"space_zero", std::string("[1] \0", 5), 3},
      {"zero_between_values", std::string("1\0 2", 4), 3},
      {"zero_inside_string", std::string("\"a\0b\"", 5), 7},
      {"zero_where_value_belongs", std::string("[1,\0]", 5), 2},
      {"zero_only", std::string("\0", 1), 2},
      {"empty", std::string(), 1},
      {"space_only", std::string(" \n"), 1},
      {"unterminated_string", std::string("\"ab"), 5},
      {"array_comma_end", std::string("[1,"), 1},
  };
  for (const Row& r : rows) {
    // An exact-size block without a terminating zero: a read past the
    // length shows under AddressSanitizer.
    char* block = new char[r.bytes.size() + 1];
    if (!r.bytes.empty()) memcpy(block, r.bytes.data(), r.bytes.size());
    VJsonValue v;
    EXPECT_EQ(VJsonValue::Parse(&v, block, r.bytes.size()), r.code) << r.name;
    if (r.code) {
      EXPECT_EQ(v.type, velmo::Json_Null) << r.name;
    }
    VJsonValue::Free(&v);
    delete[] block;
  }
  // Bytes beyond the length are not part of the text.
  VJsonValue v;
  EXPECT_EQ(VJsonValue::Parse(&v, "[1,2]", 3), 1);
  EXPECT_EQ(VJsonValue::Parse(&v, "truex", 4), 0);
  EXPECT_EQ(v.type, velmo::Json_True);
  EXPECT_EQ(VJsonValue::Parse(&v, nullptr, 0), 2);
  EXPECT_EQ(VJsonValue::Parse(nullptr, "1", 1), 2);
  // Without zero bytes both forms agree on every document of the table.
  for (const Case& c : kCases) {
    VJsonValue w;
    EXPECT_EQ(VJsonValue::Parse(&w, c.text.data(), c.text.size()), c.code) << c.name;
    VJsonValue::Free(&w);
  }
}

TEST(Json, NullArguments) {
  VJsonValue v;
  EXPECT_EQ(VJsonValue::Parse(&v, nullptr), 2);
  EXPECT_EQ(v.type, velmo::Json_Null);
  EXPECT_EQ(VJsonValue::Parse(nullptr, "1"), 2);
  VJsonValue::Free(nullptr);
  EXPECT_EQ(VJsonValue::Type(nullptr), velmo::Json_Null);
  EXPECT_EQ(VJsonValue::Number(nullptr), 0.0);
  EXPECT_STREQ(VJsonValue::String(nullptr), "");
  EXPECT_EQ(VJsonValue::StringLength(nullptr), 0);
  EXPECT_EQ(VJsonValue::Find(nullptr, "a"), nullptr);
  EXPECT_EQ(VJsonValue::MemberCount(nullptr), 0);
  EXPECT_EQ(VJsonValue::MemberKey(nullptr, 0), nullptr);
  EXPECT_EQ(VJsonValue::MemberValue(nullptr, 0), nullptr);
  size_t n = 7;
  EXPECT_EQ(VJsonValue::Write(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(Json, Numbers) {
  struct {
    const char* text;
    double value;
  } cases[] = {{"0", 0.0},       {"-0", -0.0},      {"1e-400", 0.0},  {"4.9e-324", 4.9e-324},
               {"1E2", 100.0},   {"0.1", 0.1},      {"-12.5e+1", -125.0},
               {"1.7976931348623157e308", 1.7976931348623157e308},
               {"123456789012345678901234567890", 123456789012345678901234567890.0}};
  for (auto& c : cases) {
    VJsonValue v;
    ASSERT_EQ(VJsonValue::Parse(&v, c.text), 0) << c.text;
    EXPECT_EQ(VJsonValue::Type(&v), velmo::Json_Number);
    double d = VJsonValue::Number(&v);
    EXPECT_EQ(std::memcmp(&d, &c.value, 8), 0) << c.text;
    VJsonValue::Free(&v);
  }
  // The number text ends where the grammar ends, the rest is the caller's.
  EXPECT_EQ(ParseCode("[1.5e3x]"), 10);
}

TEST(Json, StringsDecode) {
  VJsonValue v;
  ASSERT_EQ(VJsonValue::Parse(&v, "\"\\uD83D\\uDE00\""), 0);
  EXPECT_EQ(VJsonValue::StringLength(&v), 4);
  EXPECT_EQ(std::string(VJsonValue::String(&v)), "\xF0\x9F\x98\x80");
  VJsonValue::Free(&v);
  ASSERT_EQ(VJsonValue::Parse(&v, "\"a\\u0000b\\u00e9\\u20AC\""), 0);
  EXPECT_EQ(VJsonValue::StringLength(&v), 8);
  EXPECT_EQ(std::string(VJsonValue::String(&v), 8), std::string("a\0b\xC3\xA9\xE2\x82\xAC", 8));
  VJsonValue::Free(&v);
  EXPECT_EQ(v.type, velmo::Json_Null);
  ASSERT_EQ(VJsonValue::Parse(&v, "\"\""), 0);
  EXPECT_EQ(VJsonValue::Type(&v), velmo::Json_String);
  EXPECT_EQ(VJsonValue::StringLength(&v), 0);
  EXPECT_STREQ(VJsonValue::String(&v), "");
  VJsonValue::Free(&v);
  // Accessors on other types.
  ASSERT_EQ(VJsonValue::Parse(&v, "true"), 0);
  EXPECT_STREQ(VJsonValue::String(&v), "");
  EXPECT_EQ(VJsonValue::Number(&v), 0.0);
  EXPECT_EQ(VJsonValue::Type(&v), velmo::Json_True);
  VJsonValue::Free(&v);
}

TEST(Json, ObjectsAndFind) {
  VJsonValue v;
  ASSERT_EQ(VJsonValue::Parse(&v, "{\"a\":1,\"b\":\"x\",\"a\":2,\"\":null,\"a\\u0000c\":true}"), 0);
  EXPECT_EQ(VJsonValue::MemberCount(&v), 5);
  const VJsonValue* a = VJsonValue::Find(&v, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(VJsonValue::Number(a), 1.0);
  EXPECT_EQ(VJsonValue::MemberValue(&v, 2)->type, velmo::Json_Number);
  EXPECT_EQ(VJsonValue::Number(VJsonValue::MemberValue(&v, 2)), 2.0);
  EXPECT_STREQ(VJsonValue::MemberKey(&v, 1), "b");
  EXPECT_EQ(VJsonValue::MemberKey(&v, 5), nullptr);
  EXPECT_EQ(VJsonValue::MemberKey(&v, -1), nullptr);
  EXPECT_EQ(VJsonValue::MemberValue(&v, 5), nullptr);
  ASSERT_NE(VJsonValue::Find(&v, ""), nullptr);
  EXPECT_EQ(VJsonValue::Find(&v, "")->type, velmo::Json_Null);
  EXPECT_EQ(VJsonValue::Find(&v, nullptr), nullptr);
  EXPECT_EQ(VJsonValue::Find(&v, "c"), nullptr);
  // "a\0c" has length 3 and never matches the NUL-terminated "a".
  EXPECT_EQ(VJsonValue::Find(&v, "ac"), nullptr);
  EXPECT_EQ(VJsonValue::Find(VJsonValue::Find(&v, "b"), "a"), nullptr);
  VJsonValue::Free(&v);
  ASSERT_EQ(VJsonValue::Parse(&v, "{}"), 0);
  EXPECT_EQ(VJsonValue::Find(&v, "a"), nullptr);
  EXPECT_EQ(VJsonValue::MemberCount(&v), 0);
  VJsonValue::Free(&v);
}

TEST(Json, WriterCompact) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" { \"a\" : [ 1 , 2.5 , -0 , 1e21 , 1e-7, 123456789012 ] , \"\" : { } } ",
       "{\"a\":[1,2.5,0,1e+21,1e-7,123456789012],\"\":{}}"},
      {"[true,false,null,[],{}]", "[true,false,null,[],{}]"},
      {"\"\\u0001\\b\\t\\n\\f\\r\\\"\\\\\\/\\u001f\\u007f\\u00e9\"",
       "\"\\u0001\\b\\t\\n\\f\\r\\\"\\\\/\\u001F\x7f\xc3\xa9\""},
      {"{\"\":1}", "{\"\":1}"},
      {"0.1", "0.1"},
      {"100", "100"},
      {"1e20", "100000000000000000000"},
      {"0.000001", "0.000001"},
      {"5e-324", "5e-324"},
      {"\"a\\u0000b\"", "\"a\\u0000b\""},
  };
  for (auto& c : cases) EXPECT_EQ(RoundTrip(c.in), c.out) << c.in;
  // Writing compact text and parsing it again gives the same text.
  std::string doc = "{\"k\":[1,{\"x\":\"y\\n\"},[[[]]],-1.25e-10],\"d\":{\"a\":1,\"a\":2}}";
  EXPECT_EQ(RoundTrip(doc), doc);
  EXPECT_EQ(RoundTrip(RoundTrip(doc)), doc);
}

TEST(Json, WriterDepthAndOddValues) {
  // 1024 levels write; a hand-built 1025th level fails as a whole.
  VJsonValue v;
  ASSERT_EQ(VJsonValue::Parse(&v, Nested(1024).c_str()), 0);
  EXPECT_EQ(RoundTrip(Nested(1024)), Nested(1024));
  VJsonValue outer;
  outer.type = velmo::Json_Array;
  outer.size = 1;
  outer.payload = uint64_t(reinterpret_cast<uintptr_t>(&v));
  size_t n = 9;
  EXPECT_EQ(VJsonValue::Write(&outer, &n), nullptr);
  EXPECT_EQ(n, 0u);
  VJsonValue::Free(&v);
  // Type 2 numbers write like type 1; unknown types write nothing.
  VJsonValue num;
  double d = 2.5;
  std::memcpy(&num.payload, &d, 8);
  num.size = 0;
  num.type = velmo::Json_Number2;
  EXPECT_EQ(WriteText(&num), "2.5");
  EXPECT_EQ(VJsonValue::Number(&num), 2.5);
  VJsonValue odd = {0, 0, 99};
  EXPECT_EQ(WriteText(&odd), "");
  VJsonValue nul = {0, 0, velmo::Json_Null};
  EXPECT_EQ(WriteText(&nul), "null");
  // A string without storage writes as "".
  VJsonValue empty = {0, 5, velmo::Json_String};
  EXPECT_EQ(WriteText(&empty), "\"\"");
  EXPECT_STREQ(VJsonValue::String(&empty), "");
}

TEST(Json, LargeDocument) {
  std::string doc = "[";
  for (int i = 0; i < 20000; i++) {
    if (i) doc += ",";
    doc += "{\"id\":" + std::to_string(i) + ",\"name\":\"host-" + std::to_string(i) +
           "\",\"tags\":[\"a\",\"b\"],\"on\":true}";
  }
  doc += "]";
  EXPECT_EQ(RoundTrip(doc), doc);
}

}  // namespace
