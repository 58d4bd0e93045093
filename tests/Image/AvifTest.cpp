// AVIF container: box headers, brand tests, the box-tree parser's tables and
// limits, the probe's summary and the image-file class, on crafted files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "AVIF/VAvifBoxes.h"
#include "AVIF/VAvifFile.h"
#include "AvifTestUtil.h"
#include "VDecodeImage.h"
#include "VVariantMap.h"
#include "WireBytes.h"

using namespace velmo;
using namespace avif_test;

namespace {

struct StateHolder {
  AvifParseState* s = static_cast<AvifParseState*>(::calloc(1, sizeof(AvifParseState)));
  ~StateHolder() { ::free(s); }
  AvifParseState* operator->() { return s; }
};

bool Parse(const Bytes& f, StateHolder& st, bool lenient = false) {
  return AvifParseBoxes(f.data(), f.size(), st.s, lenient);
}

Bytes Filled(size_t n, uint8_t v = 0) { return Bytes(n, v); }

}  // namespace

// ---- box headers ----

TEST(AvifBoxes, BoxHeaderSizes) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    uint64_t header, size;
  };
  Bytes large;
  wire::PutBe32(large, 1);
  PutStr(large, "free");
  wire::PutBe64(large, 24);
  large.resize(24, 0xaa);
  Bytes hugeLarge;
  wire::PutBe32(hugeLarge, 1);
  PutStr(hugeLarge, "free");
  wire::PutBe64(hugeLarge, 0xfffffffffffffff0ull);  // past the end: never wraps
  hugeLarge.resize(32, 0);
  Bytes zero;
  wire::PutBe32(zero, 0);
  PutStr(zero, "mdat");
  zero.resize(40, 1);
  Bytes small;
  wire::PutBe32(small, 7);
  PutStr(small, "free");
  small.resize(16, 0);
  Bytes largeTooShort;
  wire::PutBe32(largeTooShort, 1);
  PutStr(largeTooShort, "free");
  wire::PutBe32(largeTooShort, 0);
  Bytes largeBelowHeader;
  wire::PutBe32(largeBelowHeader, 1);
  PutStr(largeBelowHeader, "free");
  wire::PutBe64(largeBelowHeader, 15);
  largeBelowHeader.resize(20, 0);
  const Case cases[] = {
      {"plain", Box("free", Filled(4)), true, 8, 12},
      {"largesize", large, true, 16, 24},
      {"largesize beyond the end", hugeLarge, false, 0, 0},
      {"size 0 runs to the end", zero, true, 8, 40},
      {"size below the header", small, false, 0, 0},
      {"largesize without its 8 bytes", largeTooShort, false, 0, 0},
      {"largesize below 16", largeBelowHeader, false, 0, 0},
      {"past the end", Bytes{0, 0, 0, 9, 'f', 'r', 'e', 'e'}, false, 0, 0},
      {"fewer than 8 bytes", Bytes{0, 0, 0, 8, 'f', 'r', 'e'}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmffBox b;
    ASSERT_EQ(BmffReadBoxHeader(c.bytes.data(), c.bytes.size(), 0, &b), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(b.headerSize, c.header);
    EXPECT_EQ(b.size, c.size);
    EXPECT_EQ(b.payloadOffset, c.header);
    EXPECT_EQ(b.payloadSize, c.size - c.header);
    EXPECT_EQ(b.end, c.size);
  }
}

TEST(AvifBoxes, WalkEndsAtFirstInvalidHeader) {
  Bytes f = Cat({Box("aaaa", Filled(2)), Box("bbbb", {}), Bytes{0, 0, 0, 3, 'c', 'c', 'c', 'c'},
                 Box("dddd", Filled(1))});
  BmffCursor c;
  BmffInitCursor(&c, f.data(), int64_t(f.size()), 0, int64_t(f.size()));
  BmffBox b;
  std::vector<std::string> seen;
  while (BmffNextBox(&c, &b)) seen.push_back(b.type);
  EXPECT_EQ(seen, (std::vector<std::string>{"aaaa", "bbbb"}));
  // Cursor bounds: a negative start is 0, an end past the size is the size.
  BmffInitCursor(&c, f.data(), int64_t(f.size()), -5, int64_t(f.size()) + 100);
  EXPECT_EQ(c.pos, 0u);
  EXPECT_EQ(c.end, f.size());
  BmffInitCursor(&c, nullptr, 100, 0, 50);
  EXPECT_EQ(c.size, 0u);
  EXPECT_FALSE(BmffNextBox(&c, &b));
}

// ---- brands ----

TEST(AvifBoxes, Brands) {
  struct Case {
    const char* name;
    Bytes file;
    bool isAvif, heif, avis;
  };
  Bytes sizeZero = Ftyp("mif1", {"miaf"});
  sizeZero[3] = 0;
  sizeZero.insert(sizeZero.end(), {'x', 'x', 'x', 'x', 'a', 'v', 'i', 'f'});  // offset 24, after the box
  Bytes sizeOne = Ftyp("avif", {"avif"});
  sizeOne[3] = 1;
  Bytes outside = Cat({Ftyp("mif1", {"miaf"}), Box("free", Bytes{'a', 'v', 'i', 's'})});
  Bytes notFirst = Cat({Box("free", Filled(8)), Ftyp("avif", {"avif"})});
  const Bytes full = Ftyp("avif", {});
  const Case cases[] = {
      {"major avif", Ftyp("avif", {"mif1"}), true, true, false},
      {"compatible avif", Ftyp("mif1", {"miaf", "avif"}), true, true, false},
      {"avif and avis", Ftyp("avis", {"avif", "avis", "msf1"}), true, true, true},
      {"heic only", Ftyp("heic", {"heic"}), false, true, false},
      {"mif1 only", Ftyp("mif1", {"mif1"}), false, true, false},
      {"jpeg brand", Ftyp("jpeg", {"isom"}), false, false, false},
      {"size 0 scans the whole file", sizeZero, true, true, false},
      {"size 1 fails every test", sizeOne, false, false, false},
      {"brand outside the box", outside, false, true, false},
      {"ftyp not first", notFirst, false, false, false},
      {"15 bytes", Bytes(full.begin(), full.begin() + 15), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsAvif(c.file.data(), c.file.size()), c.isAvif);
    EXPECT_EQ(AvifIsHeifBrand(c.file.data(), c.file.size()), c.heif);
    EXPECT_EQ(AvifHasBrand(c.file.data(), c.file.size(), "avis"), c.avis);
  }
  EXPECT_FALSE(IsAvif(nullptr, 100));
  EXPECT_TRUE(AvifStartsWith(reinterpret_cast<const uint8_t*>("nclxabc"), 4, "nclx"));
  EXPECT_FALSE(AvifStartsWith(reinterpret_cast<const uint8_t*>("ncl"), 3, "nclx"));
}

// ---- the box tree ----

TEST(AvifBoxes, PropertiesAreTypedByBoxAndPayload) {
  Bytes shortIspe = FullBox("ispe", 0, 0, Filled(7));  // payload 11 < 12
  Bytes prof = Box("colr", Cat({Bytes{'p', 'r', 'o', 'f'}, Filled(20, 7)}));
  Bytes ricc = Box("colr", Cat({Bytes{'r', 'I', 'C', 'C'}, Filled(3)}));
  Bytes shortNclx = Box("colr", Bytes{'n', 'c', 'l', 'x', 0, 1, 0, 13, 0, 6});
  Bytes unknownColr = Box("colr", Bytes{'a', 'b', 'c', 'd', 1});
  Bytes f = SimpleAvif({Ispe(640, 480), Pixi({10, 10, 10}), Av1C(0x60 | 0x10, Bytes{0x0a, 0x00}),
                        AuxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"), AuxC("urn:mpeg:hevc:2015:auxid:1"),
                        AuxC("urn:mpeg:mpegB:cicp:systems:auxiliary:depth"), Nclx(6, true), prof, ricc,
                        Clap({500, 1, 400, 1, 0xfffffffe, 2, 3, 1}), Irot(7), Imir(3), shortIspe, shortNclx,
                        unknownColr, Box("hvcC", Filled(4)), Av1C(0x40), Pixi({})});
  StateHolder st;
  ASSERT_TRUE(Parse(f, st));
  ASSERT_EQ(st->propertyCount, 18);
  const AvifProperty* p = st->properties;
  EXPECT_EQ(p[1].type, AvifProp_Ispe);
  EXPECT_EQ(p[1].width, 640u);
  EXPECT_EQ(p[1].height, 480u);
  EXPECT_EQ(p[2].type, AvifProp_Pixi);
  EXPECT_EQ(p[2].bitDepth, 10);
  EXPECT_EQ(p[2].monochrome, 0);
  EXPECT_EQ(p[3].type, AvifProp_Av1C);
  EXPECT_EQ(p[3].bitDepth, 12);
  EXPECT_EQ(p[3].monochrome, 1);
  EXPECT_EQ(p[3].dataSize, 2);
  EXPECT_EQ(p[3].data[0], 0x0a);
  EXPECT_EQ(p[4].type, AvifProp_AuxC);
  EXPECT_EQ(p[4].isAlpha, 1);
  EXPECT_EQ(p[5].isAlpha, 1);
  EXPECT_EQ(p[6].type, AvifProp_AuxC);
  EXPECT_EQ(p[6].isAlpha, 0);
  EXPECT_EQ(p[7].type, AvifProp_Nclx);
  EXPECT_EQ(p[7].matrixCoefficients, 6);
  EXPECT_EQ(p[7].fullRange, 1);
  EXPECT_EQ(p[8].type, AvifProp_Icc);
  EXPECT_EQ(p[8].dataSize, 20);
  EXPECT_EQ(p[9].type, AvifProp_Icc);
  EXPECT_EQ(p[9].dataSize, 3);
  EXPECT_EQ(p[10].type, AvifProp_Clap);
  EXPECT_EQ(p[10].clap[4], 0xfffffffeu);
  EXPECT_EQ(p[10].clap[7], 1u);
  EXPECT_EQ(p[11].type, AvifProp_Irot);
  EXPECT_EQ(p[11].rotation, 3);
  EXPECT_EQ(p[12].type, AvifProp_Imir);
  EXPECT_EQ(p[12].mirrorAxis, 1);
  for (int i : {13, 14, 15, 16}) EXPECT_EQ(p[i].type, AvifProp_Other) << i;
  EXPECT_EQ(p[17].type, AvifProp_Av1C);
  EXPECT_EQ(p[17].bitDepth, 10);
  EXPECT_EQ(p[17].data, nullptr);  // no configuration OBUs
  EXPECT_EQ(p[18].type, AvifProp_Pixi);
  EXPECT_EQ(p[18].bitDepth, 0);
}

TEST(AvifBoxes, TablesKeepTheirLimits) {
  // 130 properties: the first 128 are kept; indices 129 and 130 name nothing.
  Bytes props;
  for (int i = 0; i < 130; ++i) props = Cat({props, Ispe(uint32_t(i + 1), 1)});
  // Item 1: 20 associations (16 kept); item 2: 129, 130 then 1.
  Assoc many{1, {}};
  for (int i = 1; i <= 20; ++i) many.props.push_back(uint8_t(i));
  Assoc beyond{2, {129 & 0x7f, 130 & 0x7f, 1}};
  // 1-byte associations hold 7 bits: use the 2-byte form for 129 and 130.
  Bytes ipma2;
  wire::PutBe32(ipma2, 2);
  wire::PutBe16(ipma2, 1);
  ipma2.push_back(20);
  for (int i = 1; i <= 20; ++i) wire::PutBe16(ipma2, uint32_t(i) | (i == 3 ? 0x8000 : 0));
  wire::PutBe16(ipma2, 2);
  ipma2.push_back(3);
  wire::PutBe16(ipma2, 129);
  wire::PutBe16(ipma2, 130);
  wire::PutBe16(ipma2, 0);  // index 0 is not an association
  (void)beyond;
  // iloc version 1 with 20 extents on item 1.
  Bytes iloc;
  iloc.push_back(0x44);
  iloc.push_back(0x00);
  wire::PutBe16(iloc, 1);
  wire::PutBe16(iloc, 1);  // item id
  wire::PutBe16(iloc, 0);  // construction method 0
  wire::PutBe16(iloc, 0);  // data reference
  wire::PutBe16(iloc, 20);
  for (uint32_t e = 0; e < 20; ++e) {
    wire::PutBe32(iloc, 100 + e);
    wire::PutBe32(iloc, 10 + e);
  }
  Bytes f = Cat({Ftyp("avif", {"mif1"}),
                 Meta({Pitm(1), Iinf({Infe(1, "av01")}), FullBox("iloc", 1, 0, iloc),
                       Iprp(Box("ipco", props), FullBox("ipma", 0, 1, ipma2))})});
  StateHolder st;
  ASSERT_TRUE(Parse(f, st));
  EXPECT_EQ(st->propertyCount, 128);
  EXPECT_EQ(st->properties[128].width, 128u);
  const AvifItem* one = AvifFindItem(st.s, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->propertyCount, 16);
  EXPECT_EQ(one->properties[2], 3);  // the essential bit is not kept
  EXPECT_EQ(one->extentCount, 16);
  EXPECT_EQ(one->extents[15].offset, 115u);
  EXPECT_EQ(one->extents[15].length, 25u);
  const AvifItem* two = AvifFindItem(st.s, 2);
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(two->propertyCount, 2);
  EXPECT_EQ(AvifFirstAssociation(st.s, two, AvifProp_Ispe), nullptr);  // 129, 130 refer to nothing
}

TEST(AvifBoxes, ItemLocations) {
  struct Case {
    const char* name;
    uint8_t version;
    Bytes body;  // after version/flags
    bool located;
    uint8_t method;
    uint64_t base;
    int extents;
    uint64_t off0, len0;
  };
  auto v0 = [](uint8_t sizes, uint8_t sizes2, std::initializer_list<uint64_t> fields, int widths[]) {
    Bytes b{sizes, sizes2};
    wire::PutBe16(b, 1);  // one item
    wire::PutBe16(b, 7);  // id
    wire::PutBe16(b, 0);  // data reference
    int i = 0;
    for (uint64_t f : fields) {
      if (widths[i] == 2) wire::PutBe16(b, uint32_t(f));
      if (widths[i] == 4) wire::PutBe32(b, uint32_t(f));
      if (widths[i] == 8) wire::PutBe64(b, f);
      ++i;
    }
    return b;
  };
  int w448[] = {4, 2, 4, 4};
  int w888[] = {8, 2, 8, 8};
  int w044[] = {2, 4, 4};
  int wTrunc[] = {2, 4};
  Bytes v2;
  v2.push_back(0x44);
  v2.push_back(0x40);
  wire::PutBe32(v2, 1);
  wire::PutBe32(v2, 70000);  // 32-bit id
  wire::PutBe16(v2, 1);      // construction method 1
  wire::PutBe16(v2, 0);
  wire::PutBe32(v2, 16);  // base offset
  wire::PutBe16(v2, 1);
  wire::PutBe32(v2, 4);
  wire::PutBe32(v2, 0);
  Bytes offsetSize2 = v0(0x24, 0x00, {1, 2, 3}, w044);
  Bytes trunc = v0(0x44, 0x00, {2, 9}, wTrunc);  // 2 extents announced, part of one present
  const Case cases[] = {
      {"v0 base 4", 0, v0(0x44, 0x40, {5, 1, 30, 40}, w448), true, 0, 5, 1, 30, 40},
      {"v0 64-bit fields", 0, v0(0x88, 0x80, {0xfffffffffffffff0ull, 1, 0xffffffffffffff00ull, 0x100}, w888),
       true, 0, 0xfffffffffffffff0ull, 1, 0xffffffffffffff00ull, 0x100},
      {"offset_size 2 ignored", 0, offsetSize2, false, 0, 0, 0, 0, 0},
      {"extent array past the payload", 0, trunc, true, 0, 0, 0, 0, 0},
      {"version 3 ignored", 3, v0(0x44, 0x00, {1, 1, 1}, w044), false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateHolder st;
    Bytes f = Cat({Ftyp("avif", {}), Meta({FullBox("iloc", c.version, 0, c.body), Iprp(Ipco({Ispe(1, 1)}), {})})});
    ASSERT_TRUE(Parse(f, st));
    const AvifItem* it = AvifFindItem(st.s, 7);
    if (!c.located) {
      EXPECT_TRUE(it == nullptr || !it->hasLocation);
      continue;
    }
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->hasLocation, 1);
    EXPECT_EQ(it->constructionMethod, c.method);
    EXPECT_EQ(it->baseOffset, c.base);
    ASSERT_EQ(it->extentCount, c.extents);
    if (c.extents) {
      EXPECT_EQ(it->extents[0].offset, c.off0);
      EXPECT_EQ(it->extents[0].length, c.len0);
    }
  }
  StateHolder st;
  Bytes f = Cat({Ftyp("avif", {}), Meta({FullBox("iloc", 2, 0, v2), Iprp(Ipco({Ispe(1, 1)}), {})})});
  ASSERT_TRUE(Parse(f, st));
  const AvifItem* it = AvifFindItem(st.s, 70000);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->constructionMethod, 1);
  EXPECT_EQ(it->baseOffset, 16u);
  EXPECT_EQ(it->extents[0].offset, 4u);
  EXPECT_EQ(it->extents[0].length, 0u);
}

TEST(AvifBoxes, TopLevelAndMetaChoices) {
  // Two "meta" boxes: the first counts. An empty "mdat" before a filled one.
  Bytes f = Cat({Ftyp("avif", {}), Box("mdat", {}), Meta({Pitm(3), Iprp(Ipco({Ispe(2, 2)}), {})}),
                 Meta({Pitm(9), Iprp(Ipco({Ispe(5, 5), Ispe(6, 6)}), {})}), Box("mdat", Bytes{1, 2, 3})});
  StateHolder st;
  ASSERT_TRUE(Parse(f, st));
  EXPECT_EQ(st->primaryItemId, 3u);
  EXPECT_EQ(st->propertyCount, 1);
  ASSERT_EQ(st->mdatSize, 3);
  EXPECT_EQ(st->mdat[0], 1);

  // pitm version 1 carries a 32-bit id; an "idat" payload is remembered.
  Bytes pitm1;
  wire::PutBe32(pitm1, 0x10002);
  f = Cat({Ftyp("avif", {}), Meta({FullBox("pitm", 1, 0, pitm1), Box("idat", Bytes{9, 8}),
                                   Iprp(Ipco({Ispe(2, 2)}), {})})});
  ASSERT_TRUE(Parse(f, st));
  EXPECT_EQ(st->hasPrimary, 1);
  EXPECT_EQ(st->primaryItemId, 0x10002u);
  EXPECT_EQ(st->idatSize, 2);

  struct Refusal {
    const char* name;
    Bytes file;
    bool strict, lenient;
  };
  const Refusal refusals[] = {
      {"no meta", Cat({Ftyp("avif", {}), Box("mdat", Filled(4))}), false, false},
      {"meta of 3 bytes", Cat({Ftyp("avif", {}), Box("meta", Filled(3))}), false, false},
      {"items but no property", Cat({Ftyp("avif", {}), Meta({Iinf({Infe(1, "av01")})})}), false, true},
      {"heic brand", Cat({Ftyp("heic", {"mif1"}), Meta({Iprp(Ipco({Ispe(1, 1)}), {})})}), false, true},
      {"property", Cat({Ftyp("avif", {}), Meta({Iprp(Ipco({Ispe(1, 1)}), {})})}), true, true},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Parse(r.file, st), r.strict);
    EXPECT_EQ(Parse(r.file, st, true), r.lenient);
  }
}

TEST(AvifBoxes, References) {
  const Bytes alphaUrn = AuxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha");
  const Bytes depthUrn = AuxC("urn:mpeg:mpegB:cicp:systems:auxiliary:depth");
  auto file = [&](Bytes iref, Bytes ipma, uint32_t primary = 1) {
    return Cat({Ftyp("avif", {}), Meta({Pitm(primary), Iinf({Infe(1, "av01"), Infe(2, "av01"), Infe(3, "av01")}),
                                        iref, Iprp(Ipco({Ispe(4, 4), alphaUrn, depthUrn}), ipma)})});
  };
  StateHolder st;
  // A second auxl from an item without auxC does not replace the first.
  ASSERT_TRUE(Parse(file(Iref({Ref("auxl", 2, {1}), Ref("auxl", 3, {1})}), Ipma({{2, {1, 2}}, {3, {1}}})), st));
  EXPECT_EQ(st->hasAlphaItem, 1);
  EXPECT_EQ(st->alphaItemId, 2u);
  // ... but one from an item with auxC does.
  ASSERT_TRUE(Parse(file(Iref({Ref("auxl", 2, {1}), Ref("auxl", 3, {1})}), Ipma({{2, {1}}, {3, {2}}})), st));
  EXPECT_EQ(st->alphaItemId, 3u);
  // An alpha item whose first auxC names a depth URN is not alpha.
  ASSERT_TRUE(Parse(file(Iref({Ref("auxl", 2, {1})}), Ipma({{2, {3, 2}}})), st));
  EXPECT_EQ(st->hasAlphaItem, 0);
  // An alpha item without auxC keeps it.
  ASSERT_TRUE(Parse(file(Iref({Ref("auxl", 2, {1})}), Ipma({{2, {1}}})), st));
  EXPECT_EQ(st->hasAlphaItem, 1);
  // auxl to another item is not the primary's alpha.
  ASSERT_TRUE(Parse(file(Iref({Ref("auxl", 2, {3})}), Ipma({})), st));
  EXPECT_EQ(st->hasAlphaItem, 0);
  // prem from the primary, to the primary, or between other items.
  ASSERT_TRUE(Parse(file(Iref({Ref("prem", 1, {2})}), Ipma({})), st));
  EXPECT_EQ(st->premultiplied, 1);
  ASSERT_TRUE(Parse(file(Iref({Ref("prem", 2, {3})}), Ipma({})), st));
  EXPECT_EQ(st->premultiplied, 0);
  ASSERT_TRUE(Parse(file(Iref({Ref("prem", 2, {})}), Ipma({})), st));
  EXPECT_EQ(st->premultiplied, 0);
  // dimg: 300 ids from the primary keep 256; the other list takes the first
  // box with ids.
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 300; ++i) ids.push_back(100 + i);
  ASSERT_TRUE(Parse(file(Iref({Ref("dimg", 2, {}), Ref("dimg", 2, {7, 8}), Ref("dimg", 3, {9}),
                               Ref("dimg", 1, {5}), Ref("dimg", 1, ids)}),
                         Ipma({})),
                    st));
  EXPECT_EQ(st->primaryTileCount, 256);
  EXPECT_EQ(st->primaryTiles[255], 355u);
  EXPECT_EQ(st->otherTileCount, 2);
  EXPECT_EQ(st->otherTiles[1], 8u);
  // A reference box shorter than its count is skipped; the next one is read.
  Bytes shortRef = Box("dimg", Bytes{0, 1, 0, 5, 0, 2});
  ASSERT_TRUE(Parse(file(Iref({shortRef, Ref("dimg", 1, {4})}), Ipma({})), st));
  EXPECT_EQ(st->primaryTileCount, 1);
  EXPECT_EQ(st->primaryTiles[0], 4u);
}

TEST(AvifBoxes, ItemTableHolds256) {
  Bytes entries;
  for (uint32_t i = 1; i <= 300; ++i) entries = Cat({entries, Infe(i, "av01")});
  Bytes iinf;
  wire::PutBe16(iinf, 300);
  iinf = Cat({iinf, entries});
  Bytes f = Cat({Ftyp("avif", {}), Meta({FullBox("iinf", 0, 0, iinf), Iprp(Ipco({Ispe(1, 1)}), {})})});
  StateHolder st;
  ASSERT_TRUE(Parse(f, st));
  EXPECT_EQ(st->itemCount, 256);
  EXPECT_EQ(AvifFindOrAddItem(st.s, 999), nullptr);
  EXPECT_NE(AvifFindOrAddItem(st.s, 256), nullptr);
  EXPECT_STREQ(st->items[0].type, "av01");
}

// ---- clean aperture ----

TEST(AvifBoxes, CleanApertureRounding) {
  struct Case {
    uint32_t w, h;
    std::vector<uint32_t> clap;
    bool ok;
    uint32_t x, y, cw, ch;
  };
  const uint32_t minus3 = uint32_t(-3), minus1000 = uint32_t(-1000), minus1 = uint32_t(-1);
  const Case cases[] = {
      {1000, 800, {500, 1, 400, 1, 0, 1, 0, 1}, true, 250, 200, 500, 400},
      // (101 - 50) / 2 = 25.5 rounds away from zero to 26.
      {101, 80, {50, 1, 80, 1, 0, 1, 0, 1}, true, 26, 0, 50, 80},
      // Offsets in halves: 25.5 - 1.5 = 24; 0 + 3 = 3 (then kept inside: 0).
      {101, 80, {100, 2, 79, 1, minus3, 2, 3, 1}, true, 24, 1, 50, 79},
      // Far left and far right are kept inside the image.
      {101, 80, {50, 1, 40, 1, minus1000, 1, 1000, 1}, true, 0, 40, 50, 40},
      // -0.5 rounds to -1, then to 0.
      {11, 10, {10, 1, 10, 1, minus1, 1, 0, 1}, true, 0, 0, 10, 10},
      // A rational crop size is truncated: 999/2 = 499.
      {1000, 800, {999, 2, 400, 1, 0, 1, 0, 1}, true, 251, 200, 499, 400},
      // Huge denominators stay exact (the product passes 32 bits).
      {200000, 4, {100000, 1, 4, 1, 0x7fffffff, 0xffffffff, 0, 1}, true, 50000, 0, 100000, 4},
      {1000, 800, {500, 0, 400, 1, 0, 1, 0, 1}, false, 0, 0, 0, 0},
      {1000, 800, {500, 1, 400, 1, 0, 0, 0, 1}, false, 0, 0, 0, 0},
      {1000, 800, {1001, 1, 400, 1, 0, 1, 0, 1}, false, 0, 0, 0, 0},
      {1000, 800, {0, 1, 400, 1, 0, 1, 0, 1}, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    AvifProperty p{};
    p.type = AvifProp_Clap;
    for (int i = 0; i < 8; ++i) p.clap[i] = c.clap[size_t(i)];
    uint32_t x = 9, y = 9, cw = 9, ch = 9;
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " crop " << c.clap[0] << "/" << c.clap[1]);
    ASSERT_EQ(AvifCleanAperture(c.w, c.h, &p, &x, &y, &cw, &ch), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(cw, c.cw);
    EXPECT_EQ(ch, c.ch);
  }
}

// ---- probe and image-file class ----

TEST(AvifFile, ProbeSummary) {
  struct Case {
    const char* name;
    Bytes file;
    uint32_t w, h;
    uint8_t depth, mono, alpha, seq;
  };
  Bytes alphaNoRef = SimpleAvif({Ispe(64, 32), AuxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha")});
  // ispe on a non-primary item only: the table's first ispe counts.
  Bytes tableIspe = Cat({Ftyp("avif", {}), Meta({Pitm(1), Iinf({Infe(1, "av01"), Infe(2, "av01")}),
                                                 Iprp(Ipco({Ispe(30, 20)}), Ipma({{2, {1}}}))})});
  // A grid primary: depth from the first tile's av1C.
  Bytes grid = Cat({Ftyp("avif", {}),
                    Meta({Pitm(1), Iinf({Infe(1, "grid"), Infe(2, "av01")}), Iref({Ref("dimg", 1, {2})}),
                          Iprp(Ipco({Ispe(512, 512), Av1C(0x00), Av1C(0x40)}), Ipma({{1, {1}}, {2, {3}}}))})});
  const Case cases[] = {
      {"irot 90", SimpleAvif({Ispe(640, 480), Irot(1)}), 480, 640, 8, 0, 0, 0},
      {"irot 180", SimpleAvif({Ispe(640, 480), Irot(2)}), 640, 480, 8, 0, 0, 0},
      {"clap", SimpleAvif({Ispe(1000, 800), Clap({500, 1, 400, 1, 0, 1, 0, 1})}), 500, 400, 8, 0, 0, 0},
      {"clap then irot 270", SimpleAvif({Irot(3), Clap({500, 1, 400, 1, 0, 1, 0, 1}), Ispe(1000, 800)}), 400, 500, 8,
       0, 0, 0},
      {"unusable clap", SimpleAvif({Ispe(100, 80), Clap({500, 1, 400, 1, 0, 1, 0, 1})}), 100, 80, 8, 0, 0, 0},
      {"no av1C or pixi", SimpleAvif({Ispe(8, 8)}), 8, 8, 8, 0, 0, 0},
      {"10-bit av1C", SimpleAvif({Ispe(8, 8), Av1C(0x40)}), 8, 8, 10, 0, 0, 0},
      {"12-bit monochrome av1C", SimpleAvif({Ispe(8, 8), Av1C(0x70)}), 8, 8, 12, 1, 0, 0},
      {"pixi without av1C", SimpleAvif({Ispe(8, 8), Pixi({10})}), 8, 8, 10, 1, 0, 0},
      {"av1C wins over pixi", SimpleAvif({Ispe(8, 8), Pixi({12, 12, 12}), Av1C(0x00)}), 8, 8, 8, 0, 0, 0},
      {"alpha auxC without auxl", alphaNoRef, 64, 32, 8, 0, 1, 0},
      {"avif and avis", SimpleAvif({Ispe(8, 8)}, Ftyp("avis", {"avif", "avis"})), 8, 8, 8, 0, 0, 1},
      {"table ispe", tableIspe, 30, 20, 8, 0, 0, 0},
      {"grid depth", grid, 512, 512, 10, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AvifInfo info;
    ASSERT_TRUE(AvifProbe(c.file.data(), c.file.size(), &info));
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_EQ(info.bitDepth, c.depth);
    EXPECT_EQ(info.monochrome, c.mono);
    EXPECT_EQ(info.hasAlpha, c.alpha);
    EXPECT_EQ(info.isSequence, c.seq);
  }
  // Sizes the probe refuses.
  for (const Bytes& f : {SimpleAvif({Ispe(0, 8)}), SimpleAvif({Ispe(8, 0)}), SimpleAvif({Ispe(65536, 4097)}),
                         SimpleAvif({Pixi({8})})}) {
    AvifInfo info;
    info.width = 5;
    EXPECT_FALSE(AvifProbe(f.data(), f.size(), &info));
    EXPECT_EQ(info.width, 0u);
  }
  AvifInfo info;
  const Bytes atBudget = SimpleAvif({Ispe(65536, 4096)});
  EXPECT_TRUE(AvifProbe(atBudget.data(), atBudget.size(), &info));
}

TEST(AvifFile, LoadErrors) {
  struct Case {
    const char* name;
    Bytes file;
    int code;
    const char* text;
  };
  const Bytes good = SimpleAvif({Ispe(16, 8)});
  const Case cases[] = {
      {"15 bytes", Bytes(good.begin(), good.begin() + 15), 4, "not AVIF (invalid buffer size or NULL)"},
      {"heic only", SimpleAvif({Ispe(16, 8)}, Ftyp("heic", {"heic"})), 4, "not AVIF (ftyp brand mismatch)"},
      {"mif1 only", SimpleAvif({Ispe(16, 8)}, Ftyp("mif1", {"mif1"})), 4, "not AVIF (ftyp brand mismatch)"},
      {"no ipco property", Cat({Ftyp("avif", {}), Meta({Pitm(1), Iinf({Infe(1, "av01")})})}), 5,
       "AVIF box tree parse failed (meta/iprp/ipco/ispe)"},
      {"no ispe", SimpleAvif({Av1C(0)}), 5, "AVIF box tree parse failed (meta/iprp/ipco/ispe)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VAvifFile f;
    ASSERT_TRUE(f.LoadFromMemory(good.data(), good.size()));
    EXPECT_FALSE(f.LoadFromMemory(c.file.data(), c.file.size()));
    EXPECT_EQ(f.ErrorCode(), c.code);
    EXPECT_STREQ(f.ErrorText().Data(), c.text);
    EXPECT_FALSE(f.IsLoaded());
    EXPECT_EQ(f.info.width, 0u);
    EXPECT_EQ(f.fileBytes.Size(), 0u);
    EXPECT_EQ(f.SaveToBuffer().Size(), 0u);
  }
  VAvifFile f;
  EXPECT_FALSE(f.LoadFromMemory(nullptr, 100));
  EXPECT_EQ(f.ErrorCode(), 4);
}

TEST(AvifFile, LoadKeepsACopyAndPublishesInfo) {
  const Bytes file = SimpleAvif({Ispe(640, 480), Irot(1), Av1C(0x40),
                                 AuxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha")},
                                Ftyp("avif", {"avis"}));
  VAvifFile f;
  VVariantMap* m = f.GetInfo();  // nothing loaded: all zero
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetU32(1), 0u);
  EXPECT_EQ(m->GetU16(3), 0u);
  EXPECT_EQ(m->GetBytes(7).Size(), 0u);
  m->Release();
  ASSERT_TRUE(f.LoadFromMemory(file.data(), file.size()));
  EXPECT_TRUE(f.IsLoaded());
  EXPECT_EQ(f.ErrorCode(), 0);
  m = f.GetInfo();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Count(), 7);
  EXPECT_EQ(m->GetU32(1), 480u);
  EXPECT_EQ(m->GetU32(2), 640u);
  EXPECT_EQ(m->GetU16(3), 10u);
  EXPECT_FALSE(m->GetBool(4));
  EXPECT_TRUE(m->GetBool(5));
  EXPECT_TRUE(m->GetBool(6));
  VBytes kept = m->GetBytes(7);
  EXPECT_EQ(kept.Data(), f.fileBytes.Data());  // shared, not copied
  m->Release();
  EXPECT_EQ(std::vector<uint8_t>(f.fileBytes.Data(), f.fileBytes.Data() + f.fileBytes.Size()), file);
  EXPECT_EQ(f.SaveToBuffer().Data(), f.fileBytes.Data());
  EXPECT_TRUE(f.ProbeMemory(file.data(), file.size()));
  EXPECT_STREQ(f.FormatName(), "AVIF");
  EXPECT_STREQ(f.MimeType(), "image/avif");
  // Reloading from the object's own kept copy works.
  ASSERT_TRUE(f.LoadFromMemory(f.fileBytes.Data(), f.fileBytes.Size()));
  EXPECT_EQ(f.info.width, 480u);
  // The two-byte "mdat" is no AV1 stream: no pixels, and no size.
  VBytes px;
  int w = 7, h = 7;
  EXPECT_FALSE(f.DecodePixels(px, w, h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST(AvifFile, SnifferKnowsAvif) {
  const Bytes file = SimpleAvif({Ispe(16, 8)});
  EXPECT_EQ(SniffImageFormat(file.data(), file.size()), ImageFormat_Avif);
  const Bytes heic = SimpleAvif({Ispe(16, 8)}, Ftyp("heic", {"mif1"}));
  EXPECT_NE(SniffImageFormat(heic.data(), heic.size()), ImageFormat_Avif);
}

// ---- committed fixtures (tools/testdata/av1/make_fixtures.py, expectations
// from avifdec --info) ----

TEST(AvifFixtures, ProbeMatchesAvifdec) {
  std::ifstream index(std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/avif/index.txt");
  std::string line;
  int seen = 0;
  while (std::getline(index, line)) {
    std::istringstream s(line);
    std::string name;
    uint32_t w, h;
    int depth, mono, alpha, seq;
    if (!(s >> name >> w >> h >> depth >> mono >> alpha >> seq)) continue;
    SCOPED_TRACE(name);
    std::ifstream f(std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/avif/" + name, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    VAvifFile avif;
    ASSERT_TRUE(avif.LoadFromMemory(file.data(), file.size())) << avif.ErrorText().Data();
    EXPECT_EQ(avif.info.width, w);
    EXPECT_EQ(avif.info.height, h);
    EXPECT_EQ(avif.info.bitDepth, depth);
    EXPECT_EQ(avif.info.monochrome, mono);
    EXPECT_EQ(avif.info.hasAlpha, alpha);
    EXPECT_EQ(avif.info.isSequence, seq);
    EXPECT_EQ(SniffImageFormat(file.data(), file.size()), ImageFormat_Avif);
    // Every strict prefix either fails to load or loads a consistent summary.
    for (size_t n = 0; n < file.size(); n += 7) {
      VAvifFile p;
      if (p.LoadFromMemory(file.data(), n)) {
        EXPECT_GT(p.info.width, 0u);
      }
    }
    ++seen;
  }
  EXPECT_EQ(seen, 10) << "tests/Image/data/avif/index.txt";
}
