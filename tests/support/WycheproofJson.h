// A small JSON reader for the Wycheproof test-vector files, shared by the
// cryptography tests. Header-only, std-based, test code only.
//
//   wycheproof::File f;
//   if (!wycheproof::Load("hmac_sha256_test.json", &f)) GTEST_SKIP() << f.error;
//   for (const wycheproof::Json& group : f.root["testGroups"].items)
//     for (const wycheproof::Json& t : group["tests"].items) {
//       auto key = wycheproof::Hex(t["key"].str);
//       bool valid = t["result"].str == "valid";   // also "invalid", "acceptable"
//     }
//
// Load reads <shared folder>/vectors/wycheproof/<name>, the shared folder the
// build names (TestPaths.h), or, when that is absent, the same below the
// environment variable VELMO_SHARED_DIR, and fails with a message (for
// GTEST_SKIP) when the folder or the file is absent.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include "TestPaths.h"

namespace wycheproof {

struct Json {
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  bool boolean = false;
  double number = 0;
  std::string str;
  std::vector<Json> items;                           // Array
  std::vector<std::pair<std::string, Json>> members;  // Object, in file order

  // Member lookup; a shared null value when absent or not an object.
  const Json& operator[](const char* key) const {
    for (const auto& m : members)
      if (m.first == key) return m.second;
    return NullValue();
  }
  bool Has(const char* key) const {
    for (const auto& m : members)
      if (m.first == key) return true;
    return false;
  }
  int Int() const { return (int)number; }
  static const Json& NullValue() {
    static const Json null;
    return null;
  }
};

namespace detail {

class Parser {
 public:
  Parser(const std::string& text) : s_(text) {}
  bool Parse(Json* out, std::string* error) {
    if (!Value(out, 0)) {
      *error = "JSON error near offset " + std::to_string(pos_);
      return false;
    }
    Space();
    if (pos_ != s_.size()) {
      *error = "trailing data at offset " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  void Space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) pos_++;
  }
  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }
  static void PutUtf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
      *out += (char)c;
    } else if (c < 0x800) {
      *out += (char)(0xC0 | (c >> 6));
      *out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += (char)(0xE0 | (c >> 12));
      *out += (char)(0x80 | ((c >> 6) & 0x3F));
      *out += (char)(0x80 | (c & 0x3F));
    } else {
      *out += (char)(0xF0 | (c >> 18));
      *out += (char)(0x80 | ((c >> 12) & 0x3F));
      *out += (char)(0x80 | ((c >> 6) & 0x3F));
      *out += (char)(0x80 | (c & 0x3F));
    }
  }
  bool Hex4(uint32_t* v) {
    if (pos_ + 4 > s_.size()) return false;
    *v = 0;
    for (int i = 0; i < 4; i++) {
      char c = s_[pos_++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      *v = *v * 16 + (uint32_t)d;
    }
    return true;
  }
  bool StringBody(std::string* out) {
    pos_++;  // opening quote
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          uint32_t c1;
          if (!Hex4(&c1)) return false;
          if (c1 >= 0xD800 && c1 < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            uint32_t c2;
            if (!Hex4(&c2)) return false;
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          }
          PutUtf8(out, c1);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool Value(Json* v, int depth) {
    if (depth > 64) return false;
    Space();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '{') {
      v->type = Json::Object;
      pos_++;
      Space();
      if (pos_ < s_.size() && s_[pos_] == '}') return pos_++, true;
      for (;;) {
        Space();
        if (pos_ >= s_.size() || s_[pos_] != '"') return false;
        std::string key;
        if (!StringBody(&key)) return false;
        Space();
        if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
        v->members.emplace_back(std::move(key), Json());
        if (!Value(&v->members.back().second, depth + 1)) return false;
        Space();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == ',') {
          pos_++;
          continue;
        }
        if (s_[pos_] == '}') return pos_++, true;
        return false;
      }
    }
    if (c == '[') {
      v->type = Json::Array;
      pos_++;
      Space();
      if (pos_ < s_.size() && s_[pos_] == ']') return pos_++, true;
      for (;;) {
        v->items.emplace_back();
        if (!Value(&v->items.back(), depth + 1)) return false;
        Space();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == ',') {
          pos_++;
          continue;
        }
        if (s_[pos_] == ']') return pos_++, true;
        return false;
      }
    }
    if (c == '"') {
      v->type = Json::String;
      return StringBody(&v->str);
    }
    if (Literal("true")) {
      v->type = Json::Bool;
      v->boolean = true;
      return true;
    }
    if (Literal("false")) {
      v->type = Json::Bool;
      return true;
    }
    if (Literal("null")) return true;
    size_t start = pos_;
    while (pos_ < s_.size() && std::string("+-0123456789.eE").find(s_[pos_]) != std::string::npos) pos_++;
    if (pos_ == start) return false;
    v->type = Json::Number;
    v->number = std::strtod(s_.substr(start, pos_ - start).c_str(), nullptr);
    return true;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace detail

inline bool Parse(const std::string& text, Json* out, std::string* error) {
  *out = Json();
  return detail::Parser(text).Parse(out, error);
}

// Hex text to bytes; odd length or a non-hex digit gives an empty vector and
// sets *ok to false when given.
inline std::vector<uint8_t> Hex(const std::string& hex, bool* ok = nullptr) {
  std::vector<uint8_t> out;
  if (ok) *ok = hex.size() % 2 == 0;
  if (hex.size() % 2) return out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nib = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    int hi = nib(hex[i]), lo = nib(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      if (ok) *ok = false;
      return {};
    }
    out.push_back((uint8_t)(hi * 16 + lo));
  }
  return out;
}

struct File {
  Json root;
  std::string path;
  std::string error;  // why Load failed (a message for GTEST_SKIP or a failure)
  bool missing = false;  // the folder or file is absent (skip) rather than broken (fail)
};

// Loads a Wycheproof file by name from the shared vectors folder.
inline bool Load(const char* name, File* f) {
  if (testsupport::HasSharedDir())
    f->path = std::string(VELMO_SHARED_DIR) + "/vectors/wycheproof/" + name;
  else
    f->path = std::string("../shared/vectors/wycheproof/") + name;
  std::ifstream in(f->path, std::ios::binary);
  // A checkout without the shared folder beside it may name one in the
  // environment.
  const char* env = std::getenv("VELMO_SHARED_DIR");
  if (!in && env && *env) {
    f->path = std::string(env) + "/vectors/wycheproof/" + name;
    in.open(f->path, std::ios::binary);
  }
  if (!in) {
    f->missing = true;
    f->error = "Wycheproof vectors not found at " + f->path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (!Parse(ss.str(), &f->root, &f->error)) {
    f->error = f->path + ": " + f->error;
    return false;
  }
  return true;
}

}  // namespace wycheproof
