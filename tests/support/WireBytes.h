// Fixed-width big- and little-endian fields for the tests' hand-built
// messages and files, and for reading back what the code under test wrote.
// One set for every container the tests use: std::vector<uint8_t>,
// std::string and raw byte pointers.
//
// - GetBe16(b, at) ... GetLe64(b, at): the field at offset at (b may be a
//   container or a pointer; the caller makes sure the bytes are there).
// - PutBe16(c, v) ... PutLe64(c, v), PutBe(c, v, n), PutLe(c, v, n): append
//   the low bytes of v to c.
// - SetBe16(c, at, v) ... SetLe32(c, at, v): overwrite the field at offset at,
//   growing the container first when it is shorter.
// - StrBe16(v) ... StrLe32(v): the field as a std::string, for messages
//   built by concatenation.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace wire {

template <class B>
uint64_t GetBe(const B& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | uint8_t(b[at + size_t(i)]);
  return v;
}
template <class B>
uint64_t GetLe(const B& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(b[at + size_t(i)]);
  return v;
}
template <class B>
uint16_t GetBe16(const B& b, size_t at = 0) {
  return uint16_t(GetBe(b, at, 2));
}
template <class B>
uint32_t GetBe32(const B& b, size_t at = 0) {
  return uint32_t(GetBe(b, at, 4));
}
template <class B>
uint64_t GetBe64(const B& b, size_t at = 0) {
  return GetBe(b, at, 8);
}
template <class B>
uint16_t GetLe16(const B& b, size_t at = 0) {
  return uint16_t(GetLe(b, at, 2));
}
template <class B>
uint32_t GetLe32(const B& b, size_t at = 0) {
  return uint32_t(GetLe(b, at, 4));
}
template <class B>
uint64_t GetLe64(const B& b, size_t at = 0) {
  return GetLe(b, at, 8);
}

template <class C>
void PutBe(C& c, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) c.push_back(typename C::value_type(uint8_t(v >> (8 * i))));
}
template <class C>
void PutLe(C& c, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) c.push_back(typename C::value_type(uint8_t(v >> (8 * i))));
}
template <class C>
void PutBe16(C& c, uint64_t v) {
  PutBe(c, v, 2);
}
template <class C>
void PutBe24(C& c, uint64_t v) {
  PutBe(c, v, 3);
}
template <class C>
void PutBe32(C& c, uint64_t v) {
  PutBe(c, v, 4);
}
template <class C>
void PutBe64(C& c, uint64_t v) {
  PutBe(c, v, 8);
}
template <class C>
void PutLe16(C& c, uint64_t v) {
  PutLe(c, v, 2);
}
template <class C>
void PutLe24(C& c, uint64_t v) {
  PutLe(c, v, 3);
}
template <class C>
void PutLe32(C& c, uint64_t v) {
  PutLe(c, v, 4);
}
template <class C>
void PutLe64(C& c, uint64_t v) {
  PutLe(c, v, 8);
}

template <class C>
void SetBe(C& c, size_t at, uint64_t v, int n) {
  if (c.size() < at + size_t(n)) c.resize(at + size_t(n));
  for (int i = 0; i < n; ++i) c[at + size_t(i)] = typename C::value_type(uint8_t(v >> (8 * (n - 1 - i))));
}
template <class C>
void SetLe(C& c, size_t at, uint64_t v, int n) {
  if (c.size() < at + size_t(n)) c.resize(at + size_t(n));
  for (int i = 0; i < n; ++i) c[at + size_t(i)] = typename C::value_type(uint8_t(v >> (8 * i)));
}
template <class C>
void SetBe16(C& c, size_t at, uint64_t v) {
  SetBe(c, at, v, 2);
}
template <class C>
void SetBe32(C& c, size_t at, uint64_t v) {
  SetBe(c, at, v, 4);
}
template <class C>
void SetLe16(C& c, size_t at, uint64_t v) {
  SetLe(c, at, v, 2);
}
template <class C>
void SetLe32(C& c, size_t at, uint64_t v) {
  SetLe(c, at, v, 4);
}

inline std::string StrBe16(uint64_t v) {
  std::string s;
  PutBe(s, v, 2);
  return s;
}
inline std::string StrBe32(uint64_t v) {
  std::string s;
  PutBe(s, v, 4);
  return s;
}
inline std::string StrLe16(uint64_t v) {
  std::string s;
  PutLe(s, v, 2);
  return s;
}
inline std::string StrLe32(uint64_t v) {
  std::string s;
  PutLe(s, v, 4);
  return s;
}

}  // namespace wire
