// BrotliDecompress: the RFC 7932 tables against the RFC's check values,
// streams made by the brotli CLI and python3-brotli, hand-built streams for
// the edges, and truncation.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "CodingFixtures.h"
#include "VBrotli.h"

namespace {
#include "VBrotliTables.inc"
}

using namespace velmo;

namespace {

// CRC-32 exactly as RFC 7932 Appendix C defines it.
uint32_t RfcCrc32(const uint8_t* v, size_t len) {
  const uint32_t poly = 0xedb88320UL;
  uint32_t crc = 0xffffffffUL;
  for (size_t i = 0; i < len; ++i) {
    uint32_t c = (crc ^ v[i]) & 0xff;
    for (int k = 0; k < 8; k++) c = c & 1 ? poly ^ (c >> 1) : c >> 1;
    crc = c ^ (crc >> 8);
  }
  return crc ^ 0xffffffffUL;
}

VBytes Bytes(const std::vector<uint8_t>& v) { return VBytes(v.data(), uint32_t(v.size())); }
std::string Str(const VBytes& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

// Writes bits least significant first, as RFC 7932 packs them.
struct BitWriter {
  std::vector<uint8_t> bytes;
  int bit = 0;
  void Put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      if (bit == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= uint8_t(1 << bit);
      bit = (bit + 1) & 7;
    }
  }
  void Align(uint32_t fill = 0) {
    while (bit) Put(fill & 1, 1), fill >>= 1;
  }
  void Raw(const char* s) {
    Align();
    for (; *s; ++s) bytes.push_back(uint8_t(*s));
  }
};

// One compressed last meta-block of mlen bytes whose codes each have a
// single symbol: literal `literal`, command `command` (with its extra bits
// already chosen by the caller), distance code `dcode` with `dextra` of
// `dbits` bits. NPOSTFIX and NDIRECT are 0, so the distance alphabet is 64.
std::vector<uint8_t> OneCommandStream(int mlen, uint32_t command, uint32_t insertExtra, int insertBits,
                                      uint32_t copyExtra, int copyBits, uint32_t dcode, uint32_t dextra, int dbits,
                                      uint8_t literal = 'a', const char* literalsBefore = nullptr) {
  BitWriter w;
  w.Put(0, 1);             // WBITS 16
  w.Put(1, 1);             // ISLAST
  w.Put(0, 1);             // ISLASTEMPTY
  w.Put(0, 2);             // MNIBBLES 4
  w.Put(uint32_t(mlen - 1), 16);
  w.Put(0, 1);             // NBLTYPESL 1
  w.Put(0, 1);             // NBLTYPESI 1
  w.Put(0, 1);             // NBLTYPESD 1
  w.Put(0, 2);             // NPOSTFIX
  w.Put(0, 4);             // NDIRECT
  w.Put(0, 2);             // context mode LSB6
  w.Put(0, 1);             // NTREESL 1
  w.Put(0, 1);             // NTREESD 1
  w.Put(1, 2), w.Put(0, 2), w.Put(literal, 8);   // literal code: one symbol
  w.Put(1, 2), w.Put(0, 2), w.Put(command, 10);  // command code: one symbol
  w.Put(1, 2), w.Put(0, 2), w.Put(dcode, 6);     // distance code: one symbol
  (void)literalsBefore;
  w.Put(insertExtra, insertBits);
  w.Put(copyExtra, copyBits);
  if (command >= 128) w.Put(dextra, dbits);
  return w.bytes;
}

// dcode and extra bits of a distance (NPOSTFIX 0, NDIRECT 0), section 4.
bool DistanceCode(uint32_t distance, uint32_t& dcode, uint32_t& extra, int& bits) {
  for (uint32_t c = 16; c < 64; ++c) {
    uint32_t d = c - 16;
    int nbits = 1 + int(d >> 1);
    uint32_t offset = ((2 + (d & 1)) << nbits) - 4;
    if (distance >= offset + 1 && distance < offset + 1 + (1u << nbits)) {
      dcode = c;
      extra = distance - offset - 1;
      bits = nbits;
      return true;
    }
  }
  return false;
}

// A stream whose one command is a dictionary reference of length len (4..9
// through copy codes 2..7) with word index `index` and transform id t,
// decoded at output position 0.
std::vector<uint8_t> DictionaryStream(int len, uint32_t index, uint32_t t, int mlen) {
  uint32_t distance = ((t << kBrotliNdBits[len]) | index) + 1;
  uint32_t dcode = 0, extra = 0;
  int bits = 0;
  EXPECT_TRUE(DistanceCode(distance, dcode, extra, bits));
  uint32_t command = 128 + uint32_t(len - 2);  // insert code 0, copy code len - 2
  return OneCommandStream(mlen, command, 0, 0, 0, 0, dcode, extra, bits);
}

std::string DictionaryWord(int len, uint32_t index) {
  return std::string(reinterpret_cast<const char*>(kBrotliDictionary) + kBrotliDOffset[len] + index * len, len);
}

}  // namespace

TEST(BrotliTables, CheckValuesOfRfc7932) {
  EXPECT_EQ(sizeof kBrotliDictionary, 122784u);
  EXPECT_EQ(RfcCrc32(kBrotliDictionary, sizeof kBrotliDictionary), 0x5136cb04u);
  EXPECT_EQ(sizeof kBrotliTransformData, 648u);
  EXPECT_EQ(RfcCrc32(kBrotliTransformData, sizeof kBrotliTransformData), 0x3d965f81u);
  EXPECT_EQ(RfcCrc32(kBrotliLut0, 256), 0x8e91efb7u);
  EXPECT_EQ(RfcCrc32(kBrotliLut1, 256), 0xd01a32f4u);
  EXPECT_EQ(RfcCrc32(kBrotliLut2, 256), 0x0dd7a0d6u);
  // DICTSIZE = DOFFSET[24] + 24 * NWORDS[24] (section 8).
  EXPECT_EQ(kBrotliDOffset[24] + 24u * (1u << kBrotliNdBits[24]), 122784u);
  // Each length code's range runs to the next one's base (sections 5, 6).
  for (int c = 0; c + 1 < 24; ++c) {
    EXPECT_EQ(kBrotliInsertBase[c] + (1u << kBrotliInsertExtra[c]), kBrotliInsertBase[c + 1]);
    EXPECT_EQ(kBrotliCopyBase[c] + (1u << kBrotliCopyExtra[c]), kBrotliCopyBase[c + 1]);
  }
  EXPECT_EQ(kBrotliInsertBase[23] + (1u << 24) - 1, 16799809u);
  EXPECT_EQ(kBrotliCopyBase[23] + (1u << 24) - 1, 16779333u);
  EXPECT_EQ(kBrotliBlockBase[25] + (1u << 24) - 1, 16793840u);
}

TEST(BrotliFixtures, DecodeAsTheReferenceEncoderMeantThem) {
  int seen = codingfixtures::CheckManifestFixtures(
      ".br", [](const VBytes& in, bool* ok) { return BrotliDecompress(in, 0, ok); });
  EXPECT_GE(seen, 30) << "tests/Compress/codings/MANIFEST.txt is missing or short";
}

TEST(BrotliEdges, Table) {
  VBytes text = codingfixtures::Load("text-q5.br");
  ASSERT_GT(text.Size(), 0u);
  int64_t textSize = codingfixtures::FixtureSize("text-q5.br");
  ASSERT_GT(textSize, 1000);
  VBytes trailing(text);
  trailing.Resize(text.Size() + 5);
  memcpy(trailing.Data() + text.Size(), "\xff\x00junk", 5);

  // Metadata, then an uncompressed block, then the empty last one.
  auto metaThenRaw = [](uint32_t fill) {
    BitWriter w;
    w.Put(0, 1);  // WBITS 16
    w.Put(0, 1), w.Put(3, 2), w.Put(0, 1), w.Put(1, 2), w.Put(2, 8);  // metadata of 3 bytes
    w.Align(fill);
    w.Raw("xyz");
    w.Put(0, 1), w.Put(0, 2), w.Put(4, 16), w.Put(1, 1);  // 5 uncompressed bytes
    w.Align(fill);
    w.Raw("hello");
    w.Put(1, 1), w.Put(1, 1);  // ISLAST, ISLASTEMPTY
    return w.bytes;
  };
  // MLEN with a last nibble of 0 (5 nibbles for a length below 2^16).
  auto fiveNibbles = [] {
    BitWriter w;
    w.Put(0, 1);
    w.Put(0, 1), w.Put(1, 2), w.Put(4, 20), w.Put(1, 1);
    w.Align();
    w.Raw("hello");
    w.Put(1, 1), w.Put(1, 1);
    return w.bytes;
  };
  // Large-window escape 0010001 (then an empty last meta-block).
  BitWriter large;
  large.Put(1, 1), large.Put(0, 3), large.Put(1, 3), large.Put(1, 1), large.Put(1, 1);
  // Transform 0 on word 3 of length 4; 120 is the last transform there is.
  std::string word4 = DictionaryWord(4, 3);
  std::string word4First = word4;
  if (word4First[0] >= 'a' && word4First[0] <= 'z') word4First[0] = char(word4First[0] ^ 0x20);
  // A transform that omits every byte of a 4-byte word and adds nothing.
  int emptying = -1;
  for (int t = 0; t < 121 && emptying < 0; ++t) {
    int kind = kBrotliTransformKind[t];
    if (kind >= 3 + 3 && kind <= 11 && kBrotliTransformData[kBrotliTransformPrefix[t]] == 0 &&
        kBrotliTransformData[kBrotliTransformSuffix[t]] == 0)
      emptying = t;
  }
  ASSERT_GE(emptying, 0);

  struct Case {
    const char* what;
    VBytes input;
    int64_t maxOut;
    bool ok;
    std::string expect;  // when ok; "*" = the text fixture
  };
  std::vector<uint8_t> copy25 = OneCommandStream(25, 196, 0, 0, 3, 3, 0, 0, 0);
  Case cases[] = {
      {"0x06: WBITS 16, ISLAST, ISLASTEMPTY", Bytes({0x06}), 0, true, ""},
      {"0x3F: the CLI's empty stream", Bytes({0x3F}), 0, true, ""},
      {"empty input", VBytes(), 0, false, ""},
      {"negative maxOut", Bytes({0x06}), -1, false, ""},
      {"maxOut exact", text, textSize, true, "*"},
      {"maxOut one short", text, textSize - 1, false, ""},
      {"maxOut 0 is no limit", text, 0, true, "*"},
      {"trailing bytes ignored", trailing, 0, true, "*"},
      {"truncated by one byte", VBytes(text.Data(), text.Size() - 1), 0, false, ""},
      {"large-window escape", Bytes(large.bytes), 0, false, ""},
      {"metadata then uncompressed", Bytes(metaThenRaw(0)), 0, true, "hello"},
      {"non-zero fill bits", Bytes(metaThenRaw(0x55)), 0, true, "hello"},
      {"uncompressed block over maxOut", Bytes(metaThenRaw(0)), 4, false, ""},
      {"MLEN with a last nibble of 0", Bytes(fiveNibbles()), 0, true, "hello"},
      {"dictionary word, transform 0", Bytes(DictionaryStream(4, 3, 0, 4)), 0, true, word4},
      {"dictionary word, transform 120", Bytes(DictionaryStream(4, 3, 120, 7)), 0, true, " " + word4First + "='"},
      {"dictionary word, transform 121", Bytes(DictionaryStream(4, 3, 121, 4)), 0, false, ""},
      {"dictionary word longer than MLEN", Bytes(DictionaryStream(4, 3, 0, 3)), 0, false, ""},
      {"dictionary word to nothing", Bytes(DictionaryStream(4, 3, uint32_t(emptying), 1)), 0, false, ""},
      // Copy length 3 (copy code 1) and 25 (copy code 12 + 3) with a distance
      // beyond the output: dictionary references of impossible lengths.
      {"dictionary copy length 3", Bytes(OneCommandStream(3, 129, 0, 0, 0, 0, 0, 0, 0)), 0, false, ""},
      {"dictionary copy length 25", Bytes(copy25), 0, false, ""},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    VBytes out = BrotliDecompress(c.input, c.maxOut, &ok);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(out.Size(), 0u) << c.what;
    } else if (c.expect == "*") {
      EXPECT_EQ(int64_t(out.Size()), textSize) << c.what;
    } else {
      EXPECT_EQ(Str(out), c.expect) << c.what;
    }
  }
  // Without the flag the API is the same.
  EXPECT_EQ(BrotliDecompress(Bytes({0x06}), 0).Size(), 0u);
}

TEST(BrotliEdges, UpperCasingFollowsTheRfcCharacterRule) {
  // FermentAll (transform 44: "" FermentAll "") over every 4-byte word of
  // the dictionary: ASCII letters toggle 0x20, a two-byte character's second
  // byte toggles 0x20, a three-byte character's third byte is XORed with 5,
  // and nothing past the word's end is touched.
  int fermentAll = -1;
  for (int t = 0; t < 121; ++t)
    if (kBrotliTransformKind[t] == 2 && kBrotliTransformData[kBrotliTransformPrefix[t]] == 0 &&
        kBrotliTransformData[kBrotliTransformSuffix[t]] == 0)
      fermentAll = t;
  ASSERT_GE(fermentAll, 0);
  for (uint32_t index = 0; index < 1024; index += 37) {
    std::string w = DictionaryWord(4, index);
    std::string want = w;
    for (size_t i = 0; i < want.size();) {
      uint8_t c = uint8_t(want[i]);
      if (c < 0xC0) {
        if (c >= 'a' && c <= 'z') want[i] = char(c ^ 0x20);
        i += 1;
      } else if (c < 0xE0) {
        if (i + 1 < want.size()) want[i + 1] = char(uint8_t(want[i + 1]) ^ 0x20);
        i += 2;
      } else {
        if (i + 2 < want.size()) want[i + 2] = char(uint8_t(want[i + 2]) ^ 5);
        i += 3;
      }
    }
    bool ok = false;
    VBytes out = BrotliDecompress(Bytes(DictionaryStream(4, index, uint32_t(fermentAll), 4)), 0, &ok);
    EXPECT_TRUE(ok) << index;
    EXPECT_EQ(Str(out), want) << index;
  }
}

TEST(BrotliTruncation, EveryStrictPrefixFails) {
  for (const char* name : {"one.br", "empty.br", "repetitive-q5.br", "text-q1.br", "binary-mode-font.br"}) {
    VBytes in = codingfixtures::Load(name);
    ASSERT_GT(in.Size(), 0u) << name;
    // Every prefix of the small ones; a spread of prefixes of the large.
    uint32_t step = in.Size() > 4096 ? 61 : 1;
    codingfixtures::ExpectStrictPrefixesFail(
        in, step, name, [](const VBytes& part, bool* ok) { return BrotliDecompress(part, 0, ok); });
    if (HasFatalFailure()) return;
  }
}
