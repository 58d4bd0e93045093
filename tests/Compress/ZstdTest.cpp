// ZstdDecompress: the predefined tables against Appendix A of the format,
// frames made by the zstd CLI (and the errata's example frames), hand-built
// frames for the edges, truncation and single-bit flips.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "CodingFixtures.h"
#include "VZstd.h"
#include "WireBytes.h"

namespace {
#include "VZstdTables.inc"
#include "ZstdPredefinedTables.inc"
}  // namespace

using namespace velmo;

namespace {

typedef std::vector<uint8_t> Buf;

VBytes Bytes(const Buf& v) { return VBytes(v.data(), uint32_t(v.size())); }
std::string Str(const VBytes& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

// Frame header: magic, descriptor, then the given header bytes.
Buf Frame(uint8_t descriptor, const Buf& header) {
  Buf b;
  wire::PutLe(b, 0xFD2FB528u, 4);
  b.push_back(descriptor);
  b.insert(b.end(), header.begin(), header.end());
  return b;
}

void RawBlock(Buf& b, const std::string& data, bool last) {
  wire::PutLe(b, (last ? 1u : 0u) | (0u << 1) | (uint32_t(data.size()) << 3), 3);
  b.insert(b.end(), data.begin(), data.end());
}

void RleBlock(Buf& b, uint8_t v, uint32_t n, bool last) {
  wire::PutLe(b, (last ? 1u : 0u) | (1u << 1) | (n << 3), 3);
  b.push_back(v);
}

Buf Cat(Buf a, const Buf& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using codingfixtures::FixtureSize;

}  // namespace

TEST(ZstdTables, PredefinedTablesMatchAppendixA) {
  struct Kind {
    const int16_t* counts;
    int symbols;
    int log;
    const uint16_t (*expect)[3];
    int states;
  } kinds[] = {
      {kZstdDefaultLiteralLengths, 36, kZstdDefaultLiteralLengthsLog, kAppendixLiteralLengths, 64},
      {kZstdDefaultMatchLengths, 53, kZstdDefaultMatchLengthsLog, kAppendixMatchLengths, 64},
      {kZstdDefaultOffsets, 29, kZstdDefaultOffsetsLog, kAppendixOffsets, 32},
  };
  for (const Kind& k : kinds) {
    ASSERT_EQ(1 << k.log, k.states);
    ZstdFseEntry table[64];
    ASSERT_TRUE(ZstdBuildFseTable(table, k.counts, k.symbols, k.log));
    for (int s = 0; s < k.states; ++s) {
      EXPECT_EQ(table[s].symbol, k.expect[s][0]) << "state " << s;
      EXPECT_EQ(table[s].bits, k.expect[s][1]) << "state " << s;
      EXPECT_EQ(table[s].base, k.expect[s][2]) << "state " << s;
    }
  }
  // Counts that do not fill the table are refused.
  int16_t shortCounts[3] = {1, 1, 1};
  ZstdFseEntry table[32];
  EXPECT_FALSE(ZstdBuildFseTable(table, shortCounts, 3, 5));
}

TEST(ZstdTables, Xxh64KnownValues) {
  // XXH64 of the empty input with seed 0, and of "abc" (xxHash's own
  // published values; xxhsum -H1 agrees, see the native CLI test).
  EXPECT_EQ(Xxh64("", 0, 0), 0xEF46DB3751D8E999ull);
  EXPECT_EQ(Xxh64("abc", 3, 0), 0x44BC2CF5AD770999ull);
}

TEST(ZstdFixtures, DecodeAsTheReferenceEncoderMeantThem) {
  int seen = codingfixtures::CheckManifestFixtures(
      ".zst", [](const VBytes& in, bool* ok) { return ZstdDecompress(in, 0, ok); });
  EXPECT_GE(seen, 25) << "tests/Compress/codings/MANIFEST.txt is missing or short";
}

TEST(ZstdEdges, Table) {
  VBytes textBytes = codingfixtures::Load("text-check.zst");
  ASSERT_GT(textBytes.Size(), 8u);
  Buf text(textBytes.Data(), textBytes.Data() + textBytes.Size());
  const int64_t textSize = FixtureSize("text-check.zst");
  ASSERT_GT(textSize, 0);
  Buf badChecksum = text;
  badChecksum.back() ^= 0x01;

  Buf skippable;
  wire::PutLe(skippable, 0x184D2A53u, 4);
  wire::PutLe(skippable, 3, 4);
  skippable.insert(skippable.end(), {'a', 'b', 'c'});

  // Single segment, 1-byte content size.
  auto sized = [](uint8_t declared, const std::string& data) {
    Buf b = Frame(0x20, {declared});
    RawBlock(b, data, true);
    return b;
  };
  // Window descriptor given (not single segment), no content size.
  auto windowed = [](uint8_t wd, const std::string& data) {
    Buf b = Frame(0x00, {wd});
    RawBlock(b, data, true);
    return b;
  };
  Buf dictZero = Frame(0x21, {0x00, 5});  // dictionary ID 0 (1 byte), content size 5
  RawBlock(dictZero, "hello", true);
  Buf dictOne = Frame(0x21, {0x01, 5});
  RawBlock(dictOne, "hello", true);
  Buf reserved = Frame(0x28, {5});
  RawBlock(reserved, "hello", true);
  Buf blockType3 = Frame(0x20, {5});
  wire::PutLe(blockType3, 1u | (3u << 1) | (5u << 3), 3);
  blockType3.insert(blockType3.end(), 5, 'x');
  // A raw block above the 128 KiB block maximum, then an RLE block.
  Buf big = Frame(0x00, {uint8_t((17 - 10) << 3)});
  RawBlock(big, std::string(200000, 'r'), false);
  RleBlock(big, 'z', 3, true);
  // Treeless literals with no tree before them in the frame.
  Buf treeless = Frame(0x20, {4});
  Buf block = {uint8_t(3 | (0 << 2)), 0x40, 0x00, 0x01};  // treeless, 1 stream, regenerated 4, size 1
  block.push_back(0x00);
  wire::PutLe(treeless, 1u | (2u << 1) | (uint32_t(block.size()) << 3), 3);
  treeless.insert(treeless.end(), block.begin(), block.end());
  // Compressed block with raw literals and the sequences count in the
  // 3-byte form saying 0 (0xFF 0x00 0x81 would be 0x7F00 + 0x8100 ...):
  // count 0 in its 1-byte form, with a stray byte after it.
  Buf stray = Frame(0x20, {2});
  Buf sblock = {uint8_t(2 << 3), 'h', 'i', 0x00, 0x55};
  wire::PutLe(stray, 1u | (2u << 1) | (uint32_t(sblock.size()) << 3), 3);
  stray.insert(stray.end(), sblock.begin(), sblock.end());

  struct Case {
    const char* what;
    Buf input;
    int64_t maxOut;
    bool ok;
    std::string expect;  // "*": the text fixture
  };
  Case cases[] = {
      {"skippable frame alone", skippable, 0, true, ""},
      {"skippable frame before a frame", Cat(skippable, sized(5, "hello")), 0, true, "hello"},
      {"skippable frame size past the end", Buf(skippable.begin(), skippable.end() - 1), 0, false, ""},
      {"frame + 1 byte", Cat(text, {0x28}), 0, false, ""},
      {"frame + 2 bytes", Cat(text, {0x28, 0xB5}), 0, false, ""},
      {"frame + 3 bytes", Cat(text, {0x28, 0xB5, 0x2F}), 0, false, ""},
      {"frame + 4 bytes that are no magic", Cat(text, {1, 2, 3, 4}), 0, false, ""},
      {"checksum mismatch", badChecksum, 0, false, ""},
      {"checksum right", text, 0, true, "*"},
      {"maxOut exact", text, textSize, true, "*"},
      {"maxOut one short", text, textSize - 1, false, ""},
      {"negative maxOut", text, -1, false, ""},
      {"content size larger than the data", sized(6, "hello"), 0, false, ""},
      {"content size smaller than the data", sized(4, "hello"), 0, false, ""},
      {"content size right", sized(5, "hello"), 0, true, "hello"},
      {"dictionary ID 0 accepted", dictZero, 0, true, "hello"},
      {"dictionary ID 1 refused", dictOne, 0, false, ""},
      {"reserved descriptor bit", reserved, 0, false, ""},
      {"block type 3", blockType3, 0, false, ""},
      {"window log 31", windowed(uint8_t(21 << 3), "abc"), 0, true, "abc"},
      {"window log 32", windowed(uint8_t(22 << 3), "abc"), 0, false, ""},
      {"raw block above 128 KiB", big, 0, true, std::string(200000, 'r') + "zzz"},
      {"RLE block over maxOut", big, 200002, false, ""},
      {"treeless literals without a tree", treeless, 0, false, ""},
      {"bytes after a zero sequence count", stray, 0, false, ""},
      {"input shorter than 4 bytes", {0x28, 0xB5, 0x2F}, 0, false, ""},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    VBytes out = ZstdDecompress(Bytes(c.input), c.maxOut, &ok);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(out.Size(), 0u) << c.what;
    } else if (c.expect == "*") {
      EXPECT_EQ(int64_t(out.Size()), textSize) << c.what;
    } else {
      EXPECT_EQ(Str(out), c.expect) << c.what;
    }
  }
}

TEST(ZstdTruncation, EveryStrictPrefixFailsAndFlipsNeverGiveWrongBytes) {
  for (const char* name : {"one.zst", "empty.zst", "repetitive-3.zst", "text-check.zst", "binary-19.zst",
                           "errata-tiny-fse-table.zst"}) {
    VBytes in = codingfixtures::Load(name);
    ASSERT_GT(in.Size(), 0u) << name;
    bool ok = false;
    VBytes want = ZstdDecompress(in, 0, &ok);
    ASSERT_TRUE(ok) << name;
    uint32_t step = in.Size() > 4096 ? 53 : 1;
    codingfixtures::ExpectStrictPrefixesFail(
        in, step, name, [](const VBytes& part, bool* ok) { return ZstdDecompress(part, 0, ok); });
    if (HasFatalFailure()) return;
    // Frames with a checksum: a flipped bit gives nothing or the same bytes.
    if (std::string(name) == "errata-tiny-fse-table.zst") continue;
    uint32_t bitStep = in.Size() > 4096 ? 211 : 1;
    for (uint32_t bit = 0; bit < in.Size() * 8; bit += bitStep) {
      VBytes flipped(in.Data(), in.Size());
      flipped.Data()[bit / 8] ^= uint8_t(1 << (bit % 8));
      VBytes out = ZstdDecompress(flipped, 0, &ok);
      if (ok) {
        ASSERT_TRUE(out == want) << name << " bit " << bit;
      } else {
        ASSERT_EQ(out.Size(), 0u) << name << " bit " << bit;
      }
    }
  }
}
