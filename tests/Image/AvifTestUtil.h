// Byte builders for ISO-BMFF/HEIF box trees: crafted AVIF files for the box
// parser, the probe and the image-file class.
#pragma once
#include <stdint.h>
#include <initializer_list>
#include <string>
#include <vector>
#include "WireBytes.h"

namespace avif_test {

using Bytes = std::vector<uint8_t>;

inline void PutStr(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Box(const std::string& type, const Bytes& payload) {
  Bytes b;
  wire::PutBe32(b, uint32_t(payload.size() + 8));
  PutStr(b, type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
inline Bytes FullBox(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload) {
  Bytes p;
  p.push_back(version);
  p.push_back(uint8_t(flags >> 16));
  p.push_back(uint8_t(flags >> 8));
  p.push_back(uint8_t(flags));
  p.insert(p.end(), payload.begin(), payload.end());
  return Box(type, p);
}

inline Bytes Ftyp(const std::string& major, std::initializer_list<const char*> compatible) {
  Bytes p;
  PutStr(p, major);
  wire::PutBe32(p, 0);
  for (const char* c : compatible) PutStr(p, c);
  return Box("ftyp", p);
}

inline Bytes Ispe(uint32_t w, uint32_t h) {
  Bytes p;
  wire::PutBe32(p, w);
  wire::PutBe32(p, h);
  return FullBox("ispe", 0, 0, p);
}
// av1C: marker/version, profile/level, flags byte (high_bitdepth 0x40,
// twelve_bit 0x20, monochrome 0x10, subsampling 0x08/0x04), delay, then
// configuration OBUs.
inline Bytes Av1C(uint8_t flags, const Bytes& configObus = {}) {
  Bytes p = {0x81, 0x00, flags, 0x00};
  p.insert(p.end(), configObus.begin(), configObus.end());
  return Box("av1C", p);
}
inline Bytes Pixi(std::initializer_list<uint8_t> depths) {
  Bytes p;
  p.push_back(uint8_t(depths.size()));
  p.insert(p.end(), depths.begin(), depths.end());
  return FullBox("pixi", 0, 0, p);
}
inline Bytes AuxC(const std::string& urn) {
  Bytes p;
  PutStr(p, urn);
  p.push_back(0);
  return FullBox("auxC", 0, 0, p);
}
inline Bytes Irot(uint8_t angle) { return Box("irot", Bytes{angle}); }
inline Bytes Imir(uint8_t axis) { return Box("imir", Bytes{axis}); }
inline Bytes Clap(std::initializer_list<uint32_t> v) {
  Bytes p;
  for (uint32_t x : v) wire::PutBe32(p, x);
  return Box("clap", p);
}
inline Bytes Nclx(uint16_t matrix, bool full) {
  Bytes p;
  PutStr(p, "nclx");
  wire::PutBe16(p, 1);
  wire::PutBe16(p, 13);
  wire::PutBe16(p, matrix);
  p.push_back(full ? 0x80 : 0);
  return Box("colr", p);
}
inline Bytes Pitm(uint32_t id) {
  Bytes p;
  wire::PutBe16(p, id);
  return FullBox("pitm", 0, 0, p);
}
inline Bytes Infe(uint32_t id, const std::string& type) {
  Bytes p;
  wire::PutBe16(p, id);
  wire::PutBe16(p, 0);
  PutStr(p, type);
  p.push_back(0);
  return FullBox("infe", 2, 0, p);
}
inline Bytes Iinf(std::initializer_list<Bytes> entries) {
  Bytes p;
  wire::PutBe16(p, uint32_t(entries.size()));
  for (const Bytes& e : entries) p.insert(p.end(), e.begin(), e.end());
  return FullBox("iinf", 0, 0, p);
}
// ipma version 0, 1-byte associations: {item id, {property indices}}.
struct Assoc {
  uint32_t item;
  std::vector<uint8_t> props;
};
inline Bytes Ipma(std::initializer_list<Assoc> entries) {
  Bytes p;
  wire::PutBe32(p, uint32_t(entries.size()));
  for (const Assoc& a : entries) {
    wire::PutBe16(p, a.item);
    p.push_back(uint8_t(a.props.size()));
    p.insert(p.end(), a.props.begin(), a.props.end());
  }
  return FullBox("ipma", 0, 0, p);
}
inline Bytes Ipco(std::initializer_list<Bytes> props) { return Box("ipco", Cat(props)); }
inline Bytes Iprp(const Bytes& ipco, const Bytes& ipma) { return Box("iprp", Cat({ipco, ipma})); }
// One reference box inside "iref" (version 0: 16-bit ids).
inline Bytes Ref(const std::string& type, uint32_t from, std::vector<uint32_t> to) {
  Bytes p;
  wire::PutBe16(p, from);
  wire::PutBe16(p, uint32_t(to.size()));
  for (uint32_t t : to) wire::PutBe16(p, t);
  return Box(type, p);
}
inline Bytes Iref(std::initializer_list<Bytes> refs) { return FullBox("iref", 0, 0, Cat(refs)); }
inline Bytes Meta(std::initializer_list<Bytes> children) { return FullBox("meta", 0, 0, Cat(children)); }

// A file with item 1 as the primary "av01" item carrying the given
// properties (associated in order 1..n).
inline Bytes SimpleAvif(std::initializer_list<Bytes> props, const Bytes& ftyp = {}) {
  Assoc a{1, {}};
  for (size_t i = 0; i < props.size(); ++i) a.props.push_back(uint8_t(i + 1));
  return Cat({ftyp.empty() ? Ftyp("avif", {"avif", "mif1", "miaf"}) : ftyp,
              Meta({Pitm(1), Iinf({Infe(1, "av01")}), Iprp(Ipco(props), Ipma({a}))}),
              Box("mdat", Bytes{0x12, 0x00})});
}

}  // namespace avif_test
