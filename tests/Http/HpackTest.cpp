// HPACK: the code table of RFC 7541 Appendix B, the examples of Appendix C,
// blocks python3-hpack made (HpackVectors.inc), and the decoder's refusals.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VHpack.h"

using namespace velmo;

namespace {

namespace tables {
#include "VHpackTables.inc"
}
#include "HpackVectors.inc"

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

// ---- Appendix B ----

TEST(HpackTest, HuffmanCodeFillsTheCodeSpace) {
  // A complete prefix code: the code lengths satisfy Kraft's equality
  // exactly, EOS is the 30-bit all-ones code, and every length's codes are
  // consecutive numbers ordered by length (canonical).
  uint64_t sum = 0;  // in units of 2^-30
  for (int s = 0; s < 257; ++s) {
    int bits = tables::kHpackHuffmanCodes[s].bits;
    ASSERT_GE(bits, 5);
    ASSERT_LE(bits, 30);
    sum += uint64_t(1) << (30 - bits);
  }
  EXPECT_EQ(sum, uint64_t(1) << 30);
  EXPECT_EQ(tables::kHpackHuffmanCodes[256].bits, 30);
  EXPECT_EQ(tables::kHpackHuffmanCodes[256].code, 0x3FFFFFFFu);
  // Canonical: sorting by (length, code), each code is the previous plus one,
  // shifted left by the length difference.
  std::vector<std::pair<int, uint32_t>> codes;
  for (int s = 0; s < 257; ++s) codes.push_back({tables::kHpackHuffmanCodes[s].bits, tables::kHpackHuffmanCodes[s].code});
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes[0].second, 0u);
  for (size_t i = 1; i < codes.size(); ++i)
    EXPECT_EQ(codes[i].second, (codes[i - 1].second + 1) << (codes[i].first - codes[i - 1].first)) << i;
  EXPECT_EQ(tables::kHpackStaticTable[22].name, std::string("authorization"));
}

TEST(HpackTest, HuffmanRoundTripOfEverySymbol) {
  // Each symbol alone, coded with the table and padded with ones, decodes back.
  for (int s = 0; s < 256; ++s) {
    uint64_t acc = tables::kHpackHuffmanCodes[s].code;
    int bits = tables::kHpackHuffmanCodes[s].bits;
    int pad = (8 - bits % 8) % 8;
    acc = (acc << pad) | ((1u << pad) - 1);
    bits += pad;
    uint8_t in[8];
    int n = bits / 8;
    for (int i = 0; i < n; ++i) in[i] = uint8_t(acc >> (8 * (n - 1 - i)));
    uint8_t out[4];
    size_t got = 0;
    ASSERT_TRUE(HuffmanDecode(in, size_t(n), out, sizeof out, &got)) << s;
    ASSERT_EQ(got, 1u) << s;
    EXPECT_EQ(out[0], s);
  }
}

TEST(HpackTest, HuffmanRefusals) {
  struct Row {
    std::vector<uint8_t> in;
    bool ok;
    const char* out;
    const char* why;
  } rows[] = {
      {{}, true, "", "empty"},
      {{0x1f}, true, "a", "a (00011) + 3 bits of ones"},
      {{0x18}, false, nullptr, "padding not all ones"},
      {{0xff}, false, nullptr, "8 bits of padding"},
      {{0xff, 0xff, 0xff, 0xff}, false, nullptr, "EOS inside the string (30 ones)"},
      {{0x1f, 0xff}, false, nullptr, "a then 11 bits of ones"},
      {{0xf1, 0xe3, 0xc2, 0xe5, 0xf2, 0x3a, 0x6b, 0xa0, 0xab, 0x90, 0xf4, 0xff}, true, "www.example.com", "C.4.1"},
  };
  for (const Row& r : rows) {
    uint8_t out[64];
    size_t got = 0;
    bool ok = HuffmanDecode(r.in.data(), r.in.size(), out, sizeof out, &got);
    EXPECT_EQ(ok, r.ok) << r.why;
    if (ok && r.out) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), got), r.out) << r.why;
    }
  }
  // Output capacity is honoured.
  const uint8_t www[] = {0xf1, 0xe3, 0xc2, 0xe5, 0xf2, 0x3a, 0x6b, 0xa0, 0xab, 0x90, 0xf4, 0xff};
  uint8_t small[14];
  size_t got = 0;
  EXPECT_FALSE(HuffmanDecode(www, sizeof www, small, sizeof small, &got));
}

// ---- C.1 integers ----

TEST(HpackTest, IntegerExamples) {
  for (const HpackIntegerRow& r : kHpackIntegerRows) {
    uint8_t buf[8];
    size_t n = HpackEncodeInteger(0, r.prefixBits, r.value, buf, sizeof buf);
    ASSERT_EQ(n, size_t(r.length)) << r.value;
    EXPECT_EQ(0, memcmp(buf, r.bytes, n)) << r.value;
    uint32_t v = 0;
    size_t used = 0;
    ASSERT_TRUE(HpackDecodeInteger(reinterpret_cast<const uint8_t*>(r.bytes), size_t(r.length), r.prefixBits, &v, &used));
    EXPECT_EQ(v, r.value);
    EXPECT_EQ(used, size_t(r.length));
  }
}

TEST(HpackTest, IntegerLimits) {
  struct Row {
    std::vector<uint8_t> in;
    int prefix;
    bool ok;
    uint32_t value;
    const char* why;
  } rows[] = {
      {{0x1f, 0xe0, 0xff, 0xff, 0xff, 0x0f}, 5, true, 0xFFFFFFFFu, "2^32-1"},
      {{0x1f, 0xe1, 0xff, 0xff, 0xff, 0x0f}, 5, false, 0, "2^32"},
      {{0x1f, 0x9a}, 5, false, 0, "continuation past the input"},
      {{0x1f}, 5, false, 0, "prefix full, nothing follows"},
      {{0x1f, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 5, true, 31, "ten zero continuations"},
      {{0x1f, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 5, false, 0, "past a 63-bit shift"},
      {{0x1f, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, 5, false, 0, "large digit at shift 35"},
      {{0xff, 0x00}, 8, true, 255, "8-bit prefix"},
      {{0x01, 0x00}, 1, true, 1, "1-bit prefix"},
      {{0x00}, 1, true, 0, "1-bit prefix, zero"},
  };
  for (const Row& r : rows) {
    uint32_t v = 0;
    size_t used = 0;
    bool ok = HpackDecodeInteger(r.in.data(), r.in.size(), r.prefix, &v, &used);
    EXPECT_EQ(ok, r.ok) << r.why;
    if (ok) {
      EXPECT_EQ(v, r.value) << r.why;
    }
  }
  uint8_t tiny[2];
  EXPECT_EQ(HpackEncodeInteger(0, 5, 1337, tiny, sizeof tiny), 0u);
  EXPECT_EQ(HpackEncodeInteger(0x80, 7, 5, tiny, sizeof tiny), 1u);
  EXPECT_EQ(tiny[0], 0x85);
}

// ---- C.2 to C.6 ----

void ExpectTable(const VHpackTable& t, const HpackExampleBlock& b) {
  ASSERT_EQ(t.count, uint32_t(b.tableCount)) << b.section;
  EXPECT_EQ(t.usedSize, b.tableBytes) << b.section;
  for (int k = 0; k < b.tableCount; ++k) {
    const VHpackEntry* e = HpackDynamicEntry(t, uint32_t(62 + k));
    ASSERT_TRUE(e) << b.section;
    EXPECT_EQ(Str(e->name), b.table[k].name) << b.section << " entry " << k;
    EXPECT_EQ(Str(e->value), b.table[k].value) << b.section << " entry " << k;
  }
}

TEST(HpackTest, DecodesAppendixCExamples) {
  const char* group = "";
  VHpackTable* table = nullptr;
  for (const HpackExampleBlock& b : kHpackExampleBlocks) {
    if (strcmp(group, b.group) != 0) {
      delete table;
      table = new VHpackTable;
      HpackTableSetMaxSize(*table, b.tableSize);
      group = b.group;
    }
    VHpackField fields[64];
    int count = -1;
    ASSERT_TRUE(HpackDecodeBlock(*table, reinterpret_cast<const uint8_t*>(b.block), size_t(b.blockLength), fields, 64,
                                 &count))
        << b.section;
    ASSERT_EQ(count, b.fieldCount) << b.section;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(Str(fields[i].name), b.fields[i].name) << b.section;
      EXPECT_EQ(Str(fields[i].value), b.fields[i].value) << b.section;
      EXPECT_EQ(fields[i].neverIndexed, b.fields[i].neverIndexed) << b.section;
    }
    ExpectTable(*table, b);
  }
  delete table;
}

TEST(HpackTest, EveryStrictPrefixOfAnExampleFails) {
  // Blocks end on a representation boundary; any cut inside a representation fails.
  for (const HpackExampleBlock& b : kHpackExampleBlocks) {
    if (strncmp(b.section, "C.2.", 4) != 0 && strcmp(b.section, "C.4.1") != 0 && strcmp(b.section, "C.6.1") != 0)
      continue;
    for (int cut = 1; cut < b.blockLength; ++cut) {
      VHpackTable t;
      HpackTableSetMaxSize(t, b.tableSize);
      VHpackField fields[64];
      int count = 0;
      bool ok = HpackDecodeBlock(t, reinterpret_cast<const uint8_t*>(b.block), size_t(cut), fields, 64, &count);
      if (ok) {
        EXPECT_LT(count, b.fieldCount) << b.section << " cut " << cut;
      }
    }
  }
}

TEST(HpackTest, EncoderReproducesC3) {
  VHpackTable t;
  for (const HpackExampleBlock& b : kHpackExampleBlocks) {
    if (strcmp(b.group, "C.3") != 0) continue;
    uint8_t buf[256];
    size_t pos = 0;
    ASSERT_TRUE(HpackEncodeSizeUpdate(t, buf, sizeof buf, pos));
    for (int i = 0; i < b.fieldCount; ++i)
      ASSERT_TRUE(HpackEncodeHeader(t, b.fields[i].name, b.fields[i].value, true, buf, sizeof buf, pos));
    ASSERT_EQ(pos, size_t(b.blockLength)) << b.section;
    EXPECT_EQ(0, memcmp(buf, b.block, pos)) << b.section;
    ExpectTable(t, b);
  }
}

// ---- python3-hpack blocks ----

TEST(HpackTest, DecodesPython3HpackBlocks) {
  VHpackTable t;
  int index = 0;
  for (const HpackRandomBlock& b : kHpackRandomBlocks) {
    VHpackField fields[64];
    int count = -1;
    ASSERT_TRUE(HpackDecodeBlock(t, reinterpret_cast<const uint8_t*>(b.block), size_t(b.blockLength), fields, 64,
                                 &count))
        << "block " << index;
    ASSERT_EQ(count, b.fieldCount) << "block " << index;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(Str(fields[i].name), b.fields[i].name) << index;
      EXPECT_EQ(Str(fields[i].value), b.fields[i].value) << index;
      EXPECT_EQ(fields[i].neverIndexed, b.fields[i].neverIndexed) << index << " " << b.fields[i].name;
    }
    ++index;
  }
}

// ---- Decoder refusals (one table) ----

std::vector<uint8_t> Literal(const char* name, const char* value, uint8_t kind = 0x00) {
  std::vector<uint8_t> out{kind};
  out.push_back(uint8_t(strlen(name)));
  out.insert(out.end(), name, name + strlen(name));
  out.push_back(uint8_t(strlen(value)));
  out.insert(out.end(), value, value + strlen(value));
  return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(HpackTest, BlockRefusals) {
  struct Row {
    std::vector<uint8_t> block;
    bool ok;
    const char* why;
  } rows[] = {
      {{0x82}, true, "indexed :method GET"},
      {{0x80}, false, "index 0"},
      {{0xbe}, false, "index 62 with an empty dynamic table"},
      {{0xbd}, true, "index 61"},
      {{0x20, 0x82}, true, "size update 0 first"},
      {{0x82, 0x20}, false, "size update after a field"},
      {{0x3f, 0xe1, 0x1f}, true, "size update 4096"},
      {{0x3f, 0xe2, 0x1f}, false, "size update 4097"},
      {Literal("Accept", "x"), false, "upper-case name"},
      {Literal("x-a", "a\rb"), false, "value with CR"},
      {Literal("x-a", "a\nb"), false, "value with LF"},
      {Literal("x a", "b"), false, "space in name"},
      {Literal("", "b"), false, "empty name"},
      {Literal("x\x7f", "b"), false, "0x7F in name"},
      {Literal("connection", "close"), false, "connection"},
      {Literal("keep-alive", "5"), false, "keep-alive"},
      {Literal("proxy-connection", "x"), false, "proxy-connection"},
      {Literal("transfer-encoding", "chunked"), false, "transfer-encoding"},
      {Literal("upgrade", "h2c"), false, "upgrade"},
      {Literal("te", "gzip"), false, "te gzip"},
      {Literal("te", "trailers"), true, "te trailers"},
      {Literal("te", "Trailers"), true, "te Trailers"},
      {Cat({Literal("accept", "*/*"), {0x84}}), false, ":path after accept"},
      {Cat({{0x84}, Literal("accept", "*/*")}), true, ":path before accept"},
      {{0x00, 0x83, 'a', 'b', 'c', 0x01, 'x'}, false, "Huffman name with bad bits"},
      {{0x00, 0x03, 'a', 'b'}, false, "name longer than the block"},
      {{0x00, 0x7f, 0x81, 0xff, 0x3f}, false, "string length above 1 MiB"},
      {{0x40, 0x01, 'a', 0x01, 'b'}, true, "literal with indexing"},
      {{0x10, 0x01, 'a', 0x01, 'b'}, true, "never indexed"},
  };
  for (const Row& r : rows) {
    VHpackTable t;
    VHpackField fields[64];
    int count = 0;
    EXPECT_EQ(HpackDecodeBlock(t, r.block.data(), r.block.size(), fields, 64, &count), r.ok) << r.why;
  }
}

TEST(HpackTest, SixtyFifthFieldFailsTheBlock) {
  std::vector<uint8_t> block(64, 0x82);
  VHpackTable t;
  VHpackField fields[64];
  int count = 0;
  EXPECT_TRUE(HpackDecodeBlock(t, block.data(), block.size(), fields, 64, &count));
  EXPECT_EQ(count, 64);
  block.push_back(0x82);
  EXPECT_FALSE(HpackDecodeBlock(t, block.data(), block.size(), fields, 64, &count));
}

TEST(HpackTest, OversizedEntryEmptiesTheTable) {
  VHpackTable t;
  HpackTableSetMaxSize(t, 100);
  ASSERT_TRUE(HpackTableAdd(t, VString("a"), VString("b")));
  EXPECT_EQ(t.count, 1u);
  ASSERT_TRUE(HpackTableAdd(t, VString("a"), VString(std::string(80, 'x').c_str())));
  EXPECT_EQ(t.count, 0u);
  EXPECT_EQ(t.usedSize, 0u);
  // The ring keeps order across growth: 20 entries in a 2000-byte table.
  HpackTableSetMaxSize(t, 2000);
  for (int i = 0; i < 20; ++i) {
    std::string v = "v" + std::to_string(i);
    ASSERT_TRUE(HpackTableAdd(t, VString("n"), VString(v.c_str())));
  }
  for (int i = 0; i < 20; ++i) {
    VString n, v;
    ASSERT_TRUE(HpackLookupIndex(t, uint32_t(62 + i), n, v));
    EXPECT_EQ(Str(v), "v" + std::to_string(19 - i));
  }
  VString n, v;
  EXPECT_FALSE(HpackLookupIndex(t, 82, n, v));
}

// ---- Encoder rules ----

TEST(HpackTest, SensitiveFieldIsALiteralWithoutIndexing) {
  VHpackTable t;
  uint8_t buf[64];
  size_t pos = 0;
  ASSERT_TRUE(HpackEncodeHeader(t, "authorization", "Basic eA==", false, buf, sizeof buf, pos));
  const uint8_t expect[] = {0x0f, 0x08, 0x0a, 'B', 'a', 's', 'i', 'c', ' ', 'e', 'A', '=', '='};
  ASSERT_EQ(pos, sizeof expect);
  EXPECT_EQ(0, memcmp(buf, expect, pos));
  EXPECT_EQ(t.count, 0u);
  EXPECT_TRUE(HpackIsSensitiveName("Cookie", 6));
  EXPECT_TRUE(HpackIsSensitiveName("proxy-authorization", 19));
  EXPECT_FALSE(HpackIsSensitiveName("accept", 6));
}

TEST(HpackTest, SecondUseOfAnIndexableFieldIsOneByte) {
  VHpackTable t;
  uint8_t buf[64];
  size_t pos = 0;
  ASSERT_TRUE(HpackEncodeHeader(t, "x-id", "7", true, buf, sizeof buf, pos));
  EXPECT_EQ(buf[0], 0x40);
  size_t first = pos;
  ASSERT_TRUE(HpackEncodeHeader(t, "x-id", "7", true, buf, sizeof buf, pos));
  EXPECT_EQ(pos, first + 1);
  EXPECT_EQ(buf[first], 0xbe);
}

TEST(HpackTest, PeerTableSizesBeginTheNextBlock) {
  VHpackTable t;
  HpackEncoderPeerTableSize(t, 0);
  HpackEncoderPeerTableSize(t, 4096);
  uint8_t buf[64];
  size_t pos = 0;
  ASSERT_TRUE(HpackEncodeSizeUpdate(t, buf, sizeof buf, pos));
  ASSERT_TRUE(HpackEncodeHeader(t, ":method", "GET", true, buf, sizeof buf, pos));
  const uint8_t expect[] = {0x20, 0x3f, 0xe1, 0x1f, 0x82};
  ASSERT_EQ(pos, sizeof expect);
  EXPECT_EQ(0, memcmp(buf, expect, pos));
  // Nothing pending for the next block; a peer size above 65536 is capped.
  pos = 0;
  ASSERT_TRUE(HpackEncodeSizeUpdate(t, buf, sizeof buf, pos));
  EXPECT_EQ(pos, 0u);
  HpackEncoderPeerTableSize(t, 1000000);
  EXPECT_EQ(t.maxSize, 65536u);
}

TEST(HpackTest, FailedEncodeLeavesTheTableAsItWas) {
  VHpackTable t;
  HpackEncoderPeerTableSize(t, 256);
  uint8_t buf[8];
  size_t pos = 0;
  EXPECT_FALSE(HpackEncodeHeader(t, "x-long-name", "long value", true, buf, sizeof buf, pos));
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(t.count, 0u);
  EXPECT_TRUE(t.pendingUpdate);
  uint8_t big[64];
  ASSERT_TRUE(HpackEncodeHeader(t, "x-long-name", "long value", true, big, sizeof big, pos));
  EXPECT_EQ(big[0], 0x3f);  // size update 256 first
  EXPECT_EQ(t.count, 1u);
}

TEST(HpackTest, EncodedBlocksDecodeBack) {
  // Our encoder against our decoder over a sequence sharing both tables,
  // with evictions in a small table.
  VHpackTable enc, dec;
  HpackEncoderPeerTableSize(enc, 200);
  for (int round = 0; round < 30; ++round) {
    std::vector<std::pair<std::string, std::string>> list = {
        {":method", round % 2 ? "GET" : "POST"}, {":path", "/p/" + std::to_string(round % 7)},
        {"x-round", std::to_string(round % 5)}, {"cookie", "a=" + std::to_string(round)}};
    uint8_t buf[512];
    size_t pos = 0;
    ASSERT_TRUE(HpackEncodeSizeUpdate(enc, buf, sizeof buf, pos));
    for (auto& f : list)
      ASSERT_TRUE(HpackEncodeHeader(enc, f.first.c_str(), f.second.c_str(), !HpackIsSensitiveName(f.first.c_str(), int(f.first.size())),
                                    buf, sizeof buf, pos));
    VHpackField fields[64];
    int count = 0;
    ASSERT_TRUE(HpackDecodeBlock(dec, buf, pos, fields, 64, &count)) << round;
    ASSERT_EQ(count, int(list.size()));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(Str(fields[i].name), list[size_t(i)].first);
      EXPECT_EQ(Str(fields[i].value), list[size_t(i)].second);
    }
    EXPECT_EQ(dec.count, enc.count);
    EXPECT_EQ(dec.usedSize, enc.usedSize);
  }
}

}  // namespace
