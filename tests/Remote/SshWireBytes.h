// Byte builders for SSH and SFTP messages in tests (RFC 4251 §5 encodings):
// uint32 big-endian, string as uint32 length then bytes, and concatenation.
#pragma once
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "VBytes.h"
#include "WireBytes.h"

namespace sshwire {

inline std::vector<uint8_t> Vec(const velmo::VBytes& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

inline std::vector<uint8_t> U32(uint32_t x) {
  std::vector<uint8_t> v;
  wire::PutBe32(v, x);
  return v;
}

inline std::vector<uint8_t> Str(const std::string& s) {
  std::vector<uint8_t> v = U32(uint32_t(s.size()));
  v.insert(v.end(), s.begin(), s.end());
  return v;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace sshwire
