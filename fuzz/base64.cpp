// Base64DecodeBuffer against a plain decoder written from the rules: strip
// white space, then data characters, then at most the padding that completes
// the last group. Same accept/reject, same bytes, output untouched on reject.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "VBase64.h"

namespace {

int Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

bool Reference(const unsigned char* p, size_t n, bool allowEmpty, std::string* out) {
  std::string data;
  size_t pads = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = p[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      pads++;
      continue;
    }
    if (Value(c) < 0 || pads) return false;
    data += (char)c;
  }
  size_t rest = data.size() % 4;
  if (rest == 1) return false;
  if (pads && !((rest == 2 && pads == 2) || (rest == 3 && pads == 1))) return false;
  out->clear();
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : data) {
    acc = (acc << 6) | (uint32_t)Value(c);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back((char)((acc >> bits) & 0xff));
    }
  }
  if (out->empty()) return allowEmpty;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool allowEmpty = data[0] & 1;
  data++;
  size--;
  // An exact-size heap copy so that any read past the end is caught.
  char* text = static_cast<char*>(malloc(size ? size : 1));
  if (size) memcpy(text, data, size);
  velmo::VBytes out("sentinel", 8);
  bool ok = velmo::Base64DecodeBuffer(text, size, allowEmpty, out);
  std::string expect;
  bool refOk = Reference(data, size, allowEmpty, &expect);
  if (ok != refOk) abort();
  if (ok) {
    if (out.Size() != expect.size() || (out.Size() && memcmp(out.Data(), expect.data(), out.Size()) != 0)) abort();
  } else if (out.Size() != 8 || memcmp(out.Data(), "sentinel", 8) != 0) {
    abort();
  }
  // Whatever decodes re-encodes and decodes to the same bytes.
  if (ok && out.Size()) {
    std::string e(velmo::Base64EncodedLength(out.Size()), '?');
    velmo::Base64EncodeTo(out.Data(), out.Size(), &e[0]);
    velmo::VBytes again;
    if (!velmo::Base64DecodeBuffer(e.data(), e.size(), false, again) || !(again == out)) abort();
  }
  free(text);
  return 0;
}
