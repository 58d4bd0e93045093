// AVIF decoding to RGBA: committed lossless files from avifenc checked
// against the pixels heif-convert and avifdec gave for them (SHA-256 in
// tests/Image/data/avif/decode/index.txt, written by
// tools/testdata/av1/make_avif_decode_fixtures.py), then files rebuilt here
// around those AV1 items (item data in "idat", in several extents, without
// "pitm", without items, "ispe" crops, small alpha, grids of one tile) and
// hostile files that must fail without over-reading or over-allocating.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "AVIF/VAvifBoxes.h"
#include "AVIF/VAvifDecode.h"
#include "AVIF/VAvifFile.h"
#include "AvifTestUtil.h"
#include "ImageFixtureUtil.h"
#include "VDecodeImage.h"
#include "VHash.h"
#include "VImageLimits.h"
#include "WireBytes.h"

using namespace velmo;
using namespace avif_test;
using image_test::AllocWatch;
using image_test::DataDir;
using image_test::ReadAll;

namespace {

struct Image {
  bool ok = false;
  int w = 0, h = 0;
  Bytes px;
};

Image DecodeFile(const Bytes& f) {
  Image im;
  VAvifFile avif;
  if (!avif.LoadFromMemory(f.data(), f.size())) return im;
  VBytes px;
  im.ok = avif.DecodePixels(px, im.w, im.h);
  if (im.ok) im.px.assign(px.Data(), px.Data() + px.Size());
  return im;
}

// AvifDecode straight on the bytes (files the probe would refuse still
// reach the decoder this way).
Image DecodeRaw(const Bytes& f) {
  Image im;
  VBytes px;
  im.ok = AvifDecode(f.data(), f.size(), px, im.w, im.h);
  if (im.ok) im.px.assign(px.Data(), px.Data() + px.Size());
  return im;
}

std::string Hex(const Bytes& b) {
  uint8_t d[32];
  Sha256Digest(b.data(), int(b.size()), d);
  std::string s;
  char t[3];
  for (uint8_t x : d) {
    snprintf(t, sizeof t, "%02x", x);
    s += t;
  }
  return s;
}

struct Fixture {
  std::string name, sha, oracle;
  int w = 0, h = 0;
};

std::vector<Fixture> Index() {
  std::vector<Fixture> out;
  std::ifstream f(DataDir("avif/decode") + "/index.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    Fixture x;
    if (s >> x.name >> x.w >> x.h >> x.sha >> x.oracle) out.push_back(x);
  }
  EXPECT_FALSE(out.empty()) << "no fixtures in " << DataDir("avif/decode");
  return out;
}

Bytes LoadFixture(const char* name) {
  Bytes f = ReadAll(DataDir("avif/decode") + "/" + name);
  EXPECT_FALSE(f.empty()) << name;
  return f;
}

std::string ExpectedSha(const char* name) {
  for (const auto& x : Index())
    if (x.name == name) return x.sha;
  ADD_FAILURE() << "not in the index: " << name;
  return "";
}

// The test-only pixel budget for one scope.
struct PixelBudget {
  explicit PixelBudget(uint64_t pixels) { ImageTestSetPixelBudget(pixels); }
  ~PixelBudget() { ImageTestSetPixelBudget(0); }
};

struct StateHolder {
  AvifParseState* s = static_cast<AvifParseState*>(::calloc(1, sizeof(AvifParseState)));
  ~StateHolder() { ::free(s); }
};

// One AV1 item of a fixture: its coded bytes and its raw "av1C" box.
struct Av1Item {
  Bytes data;
  Bytes av1C;
};

Av1Item ItemOf(const Bytes& file, bool alpha) {
  Av1Item out;
  StateHolder st;
  if (!AvifParseBoxes(file.data(), file.size(), st.s, false)) return out;
  AvifItem* item = AvifFindItem(st.s, alpha ? st.s->alphaItemId : st.s->primaryItemId);
  VBytes scratch;
  const uint8_t* p = nullptr;
  size_t n = 0;
  if (!item || !AvifItemData(file.data(), file.size(), st.s, item, scratch, &p, &n)) return out;
  out.data.assign(p, p + n);
  // The k-th "av1C" property of the table is the k-th "av1C" box of the
  // file (properties are numbered in file order).
  int k = -1;
  for (int i = 0; i < item->propertyCount && k < 0; ++i) {
    const int idx = item->properties[i];
    if (idx < 1 || idx > st.s->propertyCount || st.s->properties[idx].type != AvifProp_Av1C) continue;
    k = 0;
    for (int j = 1; j < idx; ++j) k += st.s->properties[j].type == AvifProp_Av1C;
  }
  for (size_t i = 4; k >= 0 && i + 4 <= file.size(); ++i) {
    if (memcmp(&file[i], "av1C", 4) != 0 || k-- > 0) continue;
    const uint32_t size = uint32_t(file[i - 4]) << 24 | file[i - 3] << 16 | file[i - 2] << 8 | file[i - 1];
    if (size >= 12 && i - 4 + size <= file.size()) out.av1C.assign(&file[i - 4], &file[i - 4] + size);
    break;
  }
  return out;
}

// ---- a file builder: items with locations, properties and references ----

struct Extent {
  uint64_t offset, length;
};

struct ItemSpec {
  uint32_t id = 1;
  std::string type = "av01";
  bool located = true;
  uint8_t method = 0;      // 0: file, 1: idat
  bool relMdat = true;     // method 0: offsets count from the mdat payload
  uint64_t base = 0;
  std::vector<Extent> extents;
  std::vector<uint8_t> props;  // 1-based indices into FileSpec::props
};

struct FileSpec {
  bool pitm = true;
  uint32_t primary = 1;
  int baseSize = 4;  // iloc base_offset_size: 0, 4 or 8
  std::vector<Bytes> props;
  std::vector<ItemSpec> items;
  std::vector<Bytes> refs;  // boxes inside "iref"
  Bytes idat;
  bool hasIdat = false;
  Bytes mdat;
};

Bytes Iloc(const FileSpec& f, uint64_t mdatStart) {
  Bytes p;
  p.push_back(0x44);  // offset_size 4, length_size 4
  p.push_back(uint8_t(f.baseSize << 4));
  uint32_t n = 0;
  for (const auto& it : f.items) n += it.located;
  wire::PutBe16(p, n);
  for (const auto& it : f.items) {
    if (!it.located) continue;
    wire::PutBe16(p, it.id);
    wire::PutBe16(p, it.method);
    wire::PutBe16(p, 0);
    const uint64_t base = it.base + (it.method == 0 && it.relMdat ? mdatStart : 0);
    if (f.baseSize == 4) wire::PutBe32(p, uint32_t(base));
    if (f.baseSize == 8) wire::PutBe64(p, base);
    wire::PutBe16(p, uint32_t(it.extents.size()));
    for (const Extent& e : it.extents) {
      wire::PutBe32(p, uint32_t(e.offset));
      wire::PutBe32(p, uint32_t(e.length));
    }
  }
  return FullBox("iloc", 1, 0, p);
}

Bytes Build(const FileSpec& f) {
  auto meta = [&](uint64_t mdatStart) {
    Bytes children;
    if (f.pitm) children = Cat({children, Pitm(f.primary)});
    if (!f.items.empty()) {
      Bytes inf;
      wire::PutBe16(inf, uint32_t(f.items.size()));
      for (const auto& it : f.items) inf = Cat({inf, Infe(it.id, it.type)});
      children = Cat({children, FullBox("iinf", 0, 0, inf), Iloc(f, mdatStart)});
    }
    Bytes ipco;
    for (const Bytes& b : f.props) ipco = Cat({ipco, b});
    Bytes ipma;
    uint32_t entries = 0;
    for (const auto& it : f.items) entries += !it.props.empty();
    wire::PutBe32(ipma, entries);
    for (const auto& it : f.items) {
      if (it.props.empty()) continue;
      wire::PutBe16(ipma, it.id);
      ipma.push_back(uint8_t(it.props.size()));
      ipma.insert(ipma.end(), it.props.begin(), it.props.end());
    }
    children = Cat({children, Iprp(Box("ipco", ipco), FullBox("ipma", 0, 0, ipma))});
    if (!f.refs.empty()) {
      Bytes r;
      for (const Bytes& b : f.refs) r = Cat({r, b});
      children = Cat({children, FullBox("iref", 0, 0, r)});
    }
    if (f.hasIdat) children = Cat({children, Box("idat", f.idat)});
    return FullBox("meta", 0, 0, children);
  };
  const Bytes ftyp = Ftyp("avif", {"avif", "mif1", "miaf"});
  const uint64_t start = ftyp.size() + meta(0).size() + 8;
  return Cat({ftyp, meta(start), Box("mdat", f.mdat)});
}

// The plain fixture's item alone, in one extent of "mdat", with its "ispe"
// and "av1C": properties 1 and 2.
FileSpec PlainSpec(const Av1Item& item, uint32_t w = 23, uint32_t h = 17) {
  FileSpec f;
  f.props = {Ispe(w, h), item.av1C};
  ItemSpec it;
  it.extents = {{0, item.data.size()}};
  it.props = {1, 2};
  f.items = {it};
  f.mdat = item.data;
  return f;
}

// A grid item's data: version 0, rows, columns and the output size.
Bytes GridData(int rows, int cols, uint32_t w, uint32_t h, bool wide) {
  Bytes g = {0, uint8_t(wide ? 1 : 0), uint8_t(rows - 1), uint8_t(cols - 1)};
  if (wide) {
    wire::PutBe32(g, w);
    wire::PutBe32(g, h);
  } else {
    wire::PutBe16(g, w);
    wire::PutBe16(g, h);
  }
  return g;
}

// A grid (item 1, data in "idat") over tile items 2.. that all hold the
// plain item; dimg lists the given tile ids.
FileSpec GridSpec(const Av1Item& tile, const Bytes& grid, int tiles, std::vector<uint32_t> dimg) {
  FileSpec f;
  f.props = {Ispe(23, 17), tile.av1C};
  ItemSpec g;
  g.type = "grid";
  g.method = 1;
  g.extents = {{0, grid.size()}};
  f.items.push_back(g);
  for (int i = 0; i < tiles; ++i) {
    ItemSpec t;
    t.id = uint32_t(2 + i);
    t.extents = {{0, tile.data.size()}};
    t.props = {1, 2};
    f.items.push_back(t);
  }
  f.idat = grid;
  f.hasIdat = true;
  f.mdat = tile.data;
  f.refs = {Ref("dimg", 1, dimg)};
  return f;
}

Bytes CropOf(const Image& im, int x, int y, int w, int h) {
  Bytes out;
  for (int r = 0; r < h; ++r) {
    const uint8_t* row = im.px.data() + (size_t(y + r) * im.w + x) * 4;
    out.insert(out.end(), row, row + size_t(w) * 4);
  }
  return out;
}

}  // namespace

// ---- the committed files against their oracles ----

TEST(AvifDecode, FixturesMatchOracles) {
  for (const auto& x : Index()) {
    SCOPED_TRACE(x.name);
    const Bytes f = LoadFixture(x.name.c_str());
    const Image im = DecodeFile(f);
    ASSERT_TRUE(im.ok);
    EXPECT_EQ(im.w, x.w);
    EXPECT_EQ(im.h, x.h);
    ASSERT_EQ(im.px.size(), size_t(x.w) * x.h * 4);
    if (x.oracle != "none") {
      EXPECT_EQ(Hex(im.px), x.sha) << "oracle " << x.oracle;
    }
    // The decoding entry gives the same pixels.
    int w = 0, h = 0;
    VBytes px;
    ASSERT_TRUE(DecodeImage(f.data(), f.size(), VString(""), &w, &h, &px));
    EXPECT_EQ(w, x.w);
    EXPECT_EQ(h, x.h);
    EXPECT_EQ(Bytes(px.Data(), px.Data() + px.Size()), im.px);
  }
}

// "prem": colour divided by alpha, rounded to nearest: the same file with the
// reference renamed gives the stored (premultiplied) colour.
TEST(AvifDecode, PremultipliedColourIsDividedOut) {
  Bytes f = LoadFixture("premultiplied.avif");
  const Image prem = DecodeFile(f);
  ASSERT_TRUE(prem.ok);
  bool renamed = false;
  for (size_t i = 0; i + 4 <= f.size() && !renamed; ++i)
    if (memcmp(&f[i], "prem", 4) == 0) renamed = (memcpy(&f[i], "xxxx", 4), true);
  ASSERT_TRUE(renamed);
  const Image raw = DecodeFile(f);
  ASSERT_TRUE(raw.ok);
  ASSERT_EQ(raw.px.size(), prem.px.size());
  int partial = 0;
  for (size_t i = 0; i < raw.px.size(); i += 4) {
    const uint32_t a = raw.px[i + 3];
    ASSERT_EQ(prem.px[i + 3], a);
    for (int c = 0; c < 3; ++c) {
      uint32_t want = raw.px[i + c];
      if (a > 0 && a < 255) want = std::min<uint32_t>(255, (want * 255 + a / 2) / a);
      ASSERT_EQ(prem.px[i + c], want) << "pixel " << i / 4 << " channel " << c;
    }
    partial += a > 0 && a < 255;
  }
  EXPECT_GT(partial, 50);
  // The rule's worked value: (100 * 255 + 64) / 128 = 199.
  EXPECT_EQ((100u * 255 + 128 / 2) / 128, 199u);
}

// ---- item data: locations, construction methods, extents ----

TEST(AvifDecode, ItemDataLayouts) {
  const Bytes plainFile = LoadFixture("plain.avif");
  const Av1Item item = ItemOf(plainFile, false);
  ASSERT_GT(item.data.size(), 30u);
  ASSERT_FALSE(item.av1C.empty());
  const std::string want = ExpectedSha("plain.avif");
  const size_t n = item.data.size(), a = n / 3, b = 2 * n / 3;
  const Bytes part0(item.data.begin(), item.data.begin() + a), part1(item.data.begin() + a, item.data.begin() + b),
      part2(item.data.begin() + b, item.data.end());

  struct Case {
    const char* name;
    FileSpec spec;
  };
  std::vector<Case> cases;
  cases.push_back({"one extent in mdat", PlainSpec(item)});
  {
    FileSpec f = PlainSpec(item);
    f.items[0].method = 1;
    f.items[0].extents = {{5, n}};
    f.idat = Cat({Bytes(5, 0xEE), item.data, Bytes(3, 0xEE)});
    f.hasIdat = true;
    f.mdat = Bytes(4, 0);
    cases.push_back({"idat", f});
  }
  {
    // Three extents stored out of order, joined in extent order.
    FileSpec f = PlainSpec(item);
    f.mdat = Cat({part2, part0, Bytes(7, 0xEE), part1});
    f.items[0].extents = {{part2.size(), a}, {part2.size() + a + 7, b - a}, {0, part2.size()}};
    cases.push_back({"three extents", f});
  }
  {
    // A zero-length extent among several adds nothing.
    FileSpec f = PlainSpec(item);
    f.mdat = Cat({part0, part1, part2});
    f.items[0].extents = {{0, a}, {3, 0}, {a, n - a}};
    cases.push_back({"empty extent among several", f});
  }
  {
    FileSpec f = PlainSpec(item);
    f.mdat = Cat({Bytes(16, 0xEE), item.data});
    f.items[0].base = 10;
    f.items[0].extents = {{6, n}};
    f.baseSize = 8;
    cases.push_back({"base offset plus extent offset", f});
  }
  {
    // Length 0 of a lone extent: up to the end of the file (mdat is last).
    FileSpec f = PlainSpec(item);
    f.mdat = Cat({Bytes(9, 0xEE), item.data});
    f.items[0].extents = {{9, 0}};
    cases.push_back({"length 0 runs to the end", f});
  }
  {
    FileSpec f = PlainSpec(item);
    f.pitm = false;
    cases.push_back({"no pitm: the first item", f});
  }
  {
    // No items at all: the first mdat payload with the first av1C.
    FileSpec f = PlainSpec(item);
    f.items.clear();
    cases.push_back({"no items: mdat", f});
  }
  {
    // The stream codes the identity matrix: an nclx cannot change it.
    FileSpec f = PlainSpec(item);
    f.props.push_back(Nclx(1, false));
    f.items[0].props.push_back(3);
    cases.push_back({"nclx on an identity stream", f});
  }
  {
    // An "ispe" larger than the picture in one direction is not a crop.
    FileSpec f = PlainSpec(item, 30, 15);
    cases.push_back({"ispe larger in one direction", f});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes f = Build(c.spec);
    const Image im = DecodeRaw(f);
    ASSERT_TRUE(im.ok);
    EXPECT_EQ(im.w, 23);
    EXPECT_EQ(im.h, 17);
    EXPECT_EQ(Hex(im.px), want);
  }

  // An "ispe" smaller than the coded picture keeps its top-left part.
  const Image plain = DecodeFile(plainFile);
  ASSERT_TRUE(plain.ok);
  const Image cropped = DecodeFile(Build(PlainSpec(item, 20, 15)));
  ASSERT_TRUE(cropped.ok);
  EXPECT_EQ(cropped.w, 20);
  EXPECT_EQ(cropped.h, 15);
  EXPECT_EQ(cropped.px, CropOf(plain, 0, 0, 20, 15));
}

// An alpha item decoded smaller than the colour image (its "ispe" crops it)
// sets alpha only in the top-left part they share.
TEST(AvifDecode, SmallAlphaCoversTheTopLeft) {
  const Bytes alphaFile = LoadFixture("alpha.avif");
  const Image full = DecodeFile(alphaFile);
  ASSERT_TRUE(full.ok);
  const Av1Item colour = ItemOf(alphaFile, false), alpha = ItemOf(alphaFile, true);
  ASSERT_FALSE(colour.data.empty());
  ASSERT_FALSE(alpha.data.empty());
  FileSpec f;
  f.props = {Ispe(23, 17), colour.av1C, Ispe(10, 8), alpha.av1C, AuxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha")};
  ItemSpec c;
  c.extents = {{0, colour.data.size()}};
  c.props = {1, 2};
  ItemSpec a;
  a.id = 2;
  a.extents = {{colour.data.size(), alpha.data.size()}};
  a.props = {3, 4, 5};
  f.items = {c, a};
  f.refs = {Ref("auxl", 2, {1})};
  f.mdat = Cat({colour.data, alpha.data});
  const Image im = DecodeFile(Build(f));
  ASSERT_TRUE(im.ok);
  ASSERT_EQ(im.w, 23);
  ASSERT_EQ(im.h, 17);
  int partial = 0;  // pixels left opaque that the full alpha would not be
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x) {
      const size_t i = (size_t(y) * 23 + x) * 4;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(im.px[i + k], full.px[i + k]);
      const uint8_t want = (x < 10 && y < 8) ? full.px[i + 3] : 255;
      ASSERT_EQ(im.px[i + 3], want) << x << "," << y;
      partial += full.px[i + 3] != 255 && !(x < 10 && y < 8);
    }
  EXPECT_GT(partial, 5);

  // An alpha item that cannot be decoded fails the whole image.
  f.mdat = Cat({colour.data, Bytes(alpha.data.size(), 0)});
  EXPECT_FALSE(DecodeFile(Build(f)).ok);
}

// ---- grids of the plain item as every tile ----

TEST(AvifDecode, GridPlacesAndClipsTiles) {
  const Bytes plainFile = LoadFixture("plain.avif");
  const Image plain = DecodeFile(plainFile);
  ASSERT_TRUE(plain.ok);
  const Av1Item tile = ItemOf(plainFile, false);
  ASSERT_FALSE(tile.data.empty());
  struct Case {
    const char* name;
    uint32_t w, h;
    bool wide;
  };
  const Case cases[] = {
      {"exact 2x2", 46, 34, false},
      {"clipped right and bottom", 40, 30, true},
      {"larger than the tiles: the rest stays clear", 50, 36, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image im = DecodeRaw(Build(GridSpec(tile, GridData(2, 2, c.w, c.h, c.wide), 4, {2, 3, 4, 5})));
    ASSERT_TRUE(im.ok);
    ASSERT_EQ(im.w, int(c.w));
    ASSERT_EQ(im.h, int(c.h));
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) {
        const size_t i = (size_t(y) * c.w + x) * 4;
        const bool covered = x < 46 && y < 34;
        for (int k = 0; k < 4; ++k) {
          const uint8_t want = covered ? plain.px[((y % 17) * 23 + (x % 23)) * 4 + k] : 0;
          ASSERT_EQ(im.px[i + k], want) << x << "," << y;
        }
      }
  }
  // A tile whose cell lies outside the output is decoded and dropped.
  const Image narrow = DecodeRaw(Build(GridSpec(tile, GridData(1, 2, 20, 17, false), 2, {2, 3})));
  ASSERT_TRUE(narrow.ok);
  EXPECT_EQ(narrow.px, CropOf(plain, 0, 0, 20, 17));
}

TEST(AvifDecode, GridRejects) {
  const Av1Item tile = ItemOf(LoadFixture("plain.avif"), false);
  ASSERT_FALSE(tile.data.empty());
  struct Case {
    const char* name;
    FileSpec spec;
  };
  std::vector<Case> cases;
  cases.push_back({"three ids for four cells", GridSpec(tile, GridData(2, 2, 46, 34, false), 4, {2, 3, 4})});
  cases.push_back({"an id without an item", GridSpec(tile, GridData(2, 2, 46, 34, false), 4, {2, 3, 4, 99})});
  cases.push_back({"over 2^28 pixels", GridSpec(tile, GridData(1, 1, 16385, 16385, true), 1, {2})});
  cases.push_back({"zero output width", GridSpec(tile, GridData(1, 1, 0, 17, false), 1, {2})});
  {
    Bytes g = GridData(1, 1, 23, 17, false);
    g[0] = 1;
    cases.push_back({"version 1", GridSpec(tile, g, 1, {2})});
  }
  {
    Bytes g = GridData(1, 1, 23, 17, true);
    g.resize(10);
    cases.push_back({"32-bit sizes cut short", GridSpec(tile, g, 1, {2})});
  }
  cases.push_back({"fewer than 8 bytes", GridSpec(tile, Bytes{0, 0, 0, 0, 0, 23, 0}, 1, {2})});
  {
    FileSpec f = GridSpec(tile, GridData(1, 2, 46, 17, false), 2, {2, 3});
    f.mdat = Cat({tile.data, Bytes(tile.data.size(), 0)});
    f.items[2].extents = {{tile.data.size(), tile.data.size()}};  // the second tile is not AV1
    cases.push_back({"a tile that does not decode", f});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllocWatch watch;
    EXPECT_FALSE(DecodeRaw(Build(c.spec)).ok);
    EXPECT_LT(watch.largest(), uint64_t(64) << 20);
  }
}

// The test-only pixel budget lowers the grid's pixel cap with every other.
TEST(AvifDecode, PixelBudgetLowersTheGridCap) {
  const Av1Item tile = ItemOf(LoadFixture("plain.avif"), false);
  const Bytes over = Build(GridSpec(tile, GridData(1, 1, 1025, 1024, false), 1, {2}));
  const Bytes at = Build(GridSpec(tile, GridData(1, 1, 1024, 1024, false), 1, {2}));
  {
    PixelBudget budget(uint64_t(1) << 20);
    EXPECT_FALSE(DecodeRaw(over).ok);
    EXPECT_TRUE(DecodeRaw(at).ok);
  }
  EXPECT_TRUE(DecodeRaw(over).ok);
}

// ---- hostile files ----

TEST(AvifDecode, HostileItemLocationsFail) {
  const Av1Item item = ItemOf(LoadFixture("plain.avif"), false);
  ASSERT_FALSE(item.data.empty());
  const uint64_t n = item.data.size();
  struct Case {
    const char* name;
    FileSpec spec;
  };
  std::vector<Case> cases;
  {
    FileSpec f = PlainSpec(item);
    f.baseSize = 8;
    f.items[0].relMdat = false;
    f.items[0].base = ~uint64_t(0) - 15;
    f.items[0].extents = {{32, n}};
    cases.push_back({"base + offset wraps", f});
  }
  {
    FileSpec f = PlainSpec(item);
    f.items[0].extents = {{0, n + 1}};
    cases.push_back({"extent past the end", f});
  }
  {
    FileSpec f = PlainSpec(item);
    f.items[0].extents = {{n, 0}};
    cases.push_back({"length 0 at the end of the file", f});
  }
  {
    FileSpec f = PlainSpec(item);
    f.items[0].extents = {{0, 10}, {10, n}};
    cases.push_back({"second of several extents past the end", f});
  }
  {
    FileSpec f = PlainSpec(item);
    f.items[0].extents = {{0, 0}, {4, 0}};
    cases.push_back({"several extents, all empty", f});
  }
  {
    FileSpec f = PlainSpec(item);
    f.items[0].method = 1;
    f.items[0].extents = {{0, n}};
    cases.push_back({"idat method without idat", f});
  }
  {
    FileSpec f = PlainSpec(item);
    f.items[0].method = 2;
    cases.push_back({"item-offset method", f});
  }
  {
    FileSpec f = PlainSpec(item);
    f.items[0].located = false;
    f.mdat.clear();
    cases.push_back({"no location and an empty mdat", f});
  }
  {
    FileSpec f = PlainSpec(item);
    f.primary = 7;
    f.mdat = Bytes(n, 0x55);
    cases.push_back({"pitm names no item and the mdat is not AV1", f});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllocWatch watch;
    const Bytes f = Build(c.spec);
    EXPECT_FALSE(DecodeRaw(f).ok);
    EXPECT_LT(watch.largest(), uint64_t(1) << 20);
    EXPECT_FALSE(DecodeFile(f).ok);
  }
}

// A clean aperture that cannot be used (larger than the image, a zero
// denominator) is ignored; one with far-off offsets is kept inside.
TEST(AvifDecode, UnusableCleanApertureIsIgnored) {
  const Bytes plainFile = LoadFixture("plain.avif");
  const Image plain = DecodeFile(plainFile);
  const Av1Item item = ItemOf(plainFile, false);
  struct Case {
    const char* name;
    Bytes clap;
    int x, y, w, h;
  };
  const Case cases[] = {
      {"huge", Clap({0xFFFFFFFFu, 1, 0xFFFFFFFFu, 1, 0, 1, 0, 1}), 0, 0, 23, 17},
      {"zero denominator", Clap({10, 0, 10, 1, 0, 1, 0, 1}), 0, 0, 23, 17},
      {"offsets far right and up", Clap({10, 1, 8, 1, 0x7FFFFFFFu, 1, 0x80000000u, 1}), 13, 0, 10, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec f = PlainSpec(item);
    f.props.push_back(c.clap);
    f.items[0].props.push_back(3);
    const Image im = DecodeRaw(Build(f));
    ASSERT_TRUE(im.ok);
    ASSERT_EQ(im.w, c.w);
    ASSERT_EQ(im.h, c.h);
    EXPECT_EQ(im.px, CropOf(plain, c.x, c.y, c.w, c.h));
  }
}

TEST(AvifDecode, StrictPrefixesFail) {
  for (const char* name : {"plain.avif", "alpha.avif", "crop-irot1-imir0.avif"}) {
    SCOPED_TRACE(name);
    image_test::ForEachStrictPrefix(LoadFixture(name), [&](const Bytes& prefix, size_t k) {
      VBytes px;
      int w = 1, h = 1;
      ASSERT_FALSE(AvifDecode(prefix.data(), prefix.size(), px, w, h)) << k;
      EXPECT_EQ(w, 0);
      EXPECT_EQ(h, 0);
    });
  }
}

// Byte flips all over a small file: whatever decodes has a consistent size.
// A flip may announce a picture of up to the AV1 cap; the test-only budget
// keeps such a picture cheap, as in the fuzz targets.
TEST(AvifDecode, FlippedBytesNeverCrash) {
  const Bytes base = LoadFixture("alpha.avif");
  PixelBudget budget(uint64_t(1) << 16);
  uint32_t seed = 12345;
  for (int round = 0; round < 1000; ++round) {
    Bytes f = base;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1103515245u + 12345u;
      f[(seed >> 8) % f.size()] ^= uint8_t(1u << ((seed >> 4) & 7));
    }
    const Image im = DecodeRaw(f);
    if (im.ok) {
      ASSERT_EQ(im.px.size(), size_t(im.w) * im.h * 4);
    }
  }
}

TEST(AvifDecode, EntryPoints) {
  VBytes px;
  int w = 5, h = 5;
  EXPECT_FALSE(AvifDecodeBytes(VBytes(), px, w, h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  const Bytes f = LoadFixture("plain.avif");
  w = h = 5;
  EXPECT_FALSE(AvifDecode(nullptr, 100, px, w, h));
  EXPECT_FALSE(AvifDecode(f.data(), 15, px, w, h));
  // Nothing loaded: no pixels.
  VAvifFile empty;
  EXPECT_FALSE(empty.DecodePixels(px, w, h));
  EXPECT_EQ(px.Size(), 0u);
  ASSERT_TRUE(AvifDecodeBytes(VBytes(f.data(), uint32_t(f.size())), px, w, h));
  EXPECT_EQ(w, 23);
  EXPECT_EQ(h, 17);
  EXPECT_EQ(Hex(Bytes(px.Data(), px.Data() + px.Size())), ExpectedSha("plain.avif"));
}

// Rotation and mirroring on a 3 x 2 image of numbered pixels.
TEST(AvifDecode, RotateAndMirror) {
  auto make = [] {
    VBytes b(24);
    for (int i = 0; i < 6; ++i) b.Data()[i * 4] = uint8_t(i);
    return b;
  };
  auto order = [](const VBytes& b) {
    std::string s;
    for (uint32_t i = 0; i < b.Size(); i += 4) s += char('0' + b.Data()[i]);
    return s;
  };
  // Source rows "012" / "345".
  struct Case {
    int angle;
    uint32_t w, h;
    const char* want;
  };
  const Case cases[] = {{0, 3, 2, "012345"}, {1, 2, 3, "251403"}, {2, 3, 2, "543210"}, {3, 2, 3, "304152"},
                        {5, 2, 3, "251403"}};
  for (const Case& c : cases) {
    VBytes b = make();
    uint32_t w = 3, h = 2;
    ASSERT_TRUE(AvifRotate(b, w, h, c.angle));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(order(b), c.want) << c.angle;
  }
  VBytes b = make();
  AvifMirror(b, 3, 2, 1);
  EXPECT_EQ(order(b), "210543");
  b = make();
  AvifMirror(b, 3, 2, 0);
  EXPECT_EQ(order(b), "345012");
}
