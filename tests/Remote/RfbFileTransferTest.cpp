// FileTransfer messages, the clipboard upload script and the received-name
// sanitiser.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "VRfbFileTransfer.h"
#include "VZlib.h"
#include "WireBytes.h"

using namespace velmo;

namespace {

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }
std::vector<uint8_t> Vec(const VBytes& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

VBytes Pseudorandom(uint32_t n, uint32_t seed) {
  VBytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b.Data()[i] = uint8_t(x >> 7);
  }
  return b;
}

TEST(RfbFileTransfer, HeaderLayoutAndLimits) {
  const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
  VBytes m = RfbBuildFileTransfer(9, 0x1234, 0xDEADBEEF, payload, 3);
  const uint8_t expect[15] = {7, 9, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 3, 0xAA, 0xBB, 0xCC};
  ASSERT_EQ(m.Size(), 15u);
  EXPECT_EQ(0, memcmp(m.Data(), expect, 15));

  uint8_t type = 0;
  uint16_t param = 0;
  uint32_t size = 0, length = 0;
  ASSERT_TRUE(RfbParseFileTransferHeader(m.Data(), &type, &param, &size, &length));
  EXPECT_EQ(type, 9);
  EXPECT_EQ(param, 0x1234);
  EXPECT_EQ(size, 0xDEADBEEFu);
  EXPECT_EQ(length, 3u);
  EXPECT_TRUE(RfbParseFileTransferHeader(m.Data(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(RfbParseFileTransferHeader(nullptr, &type, &param, &size, &length));

  // Header rows: type byte, and the data length just at and just over 64 MiB.
  struct Row {
    uint8_t first;
    uint32_t length;
    bool ok;
  } rows[] = {{7, 0, true},         {6, 0, false},         {8, 0, false},        {7, 67108864, true},
              {7, 67108865, false}, {7, 0xFFFFFFFF, false}, {0, 0, false}};
  for (const Row& r : rows) {
    uint8_t h[12] = {r.first, 5, 0, 1, 0, 0, 0, 9};
    h[8] = uint8_t(r.length >> 24);
    h[9] = uint8_t(r.length >> 16);
    h[10] = uint8_t(r.length >> 8);
    h[11] = uint8_t(r.length);
    length = 12345;
    EXPECT_EQ(RfbParseFileTransferHeader(h, &type, &param, &size, &length), r.ok) << int(r.first) << " " << r.length;
    if (r.ok) {
      EXPECT_EQ(length, r.length);
    }
  }

  EXPECT_EQ(RfbBuildFileTransfer(5, 0, 0, nullptr, 1).Size(), 0u);        // data missing
  EXPECT_EQ(RfbBuildFileTransfer(5, 0, 0, payload, 67108865).Size(), 0u);  // over 64 MiB
  EXPECT_EQ(RfbBuildFileTransfer(6, 0, 0, nullptr, 0).Size(), 12u);

  VBytes end = RfbBuildFileTransferEnd();
  const uint8_t endExpect[12] = {7, 6};
  ASSERT_EQ(end.Size(), 12u);
  EXPECT_EQ(0, memcmp(end.Data(), endExpect, 12));
}

TEST(RfbFileTransfer, OfferCarriesPathAndComma) {
  VBytes m = RfbBuildFileTransferOffer(VString("/Users/mirel/Desktop/report.pdf"), 123456);
  std::string body = "/Users/mirel/Desktop/report.pdf,0";
  ASSERT_EQ(m.Size(), 12u + body.size());
  EXPECT_EQ(m.Data()[1], 8);
  EXPECT_EQ(wire::GetBe32(m.Data() + 4), 123456u);
  EXPECT_EQ(wire::GetBe32(m.Data() + 8), uint32_t(body.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Data() + 12), body.size()), body);
  EXPECT_EQ(RfbBuildFileTransferOffer(VString(""), 1).Size(), 0u);
  EXPECT_EQ(RfbBuildFileTransferOffer(VString(), 1).Size(), 0u);
}

TEST(RfbFileTransfer, PacketsCompressOnlyWhenSmaller) {
  struct Case {
    const char* what;
    VBytes data;
    bool allow;
    int expectParam;
  };
  VBytes zeros(16384);
  VBytes noise = Pseudorandom(5000, 7);
  VBytes one(1);
  Case cases[] = {
      {"zeros", zeros, true, 1},       {"zeros, not allowed", zeros, false, 0}, {"noise", noise, true, 0},
      {"single byte", one, true, 0},   {"empty", VBytes(), true, 0},
  };
  for (const Case& c : cases) {
    VBytes m = RfbBuildFilePacket(c.data.Data(), c.data.Size(), c.allow);
    ASSERT_GE(m.Size(), 12u) << c.what;
    uint8_t type;
    uint16_t param;
    uint32_t size, length;
    ASSERT_TRUE(RfbParseFileTransferHeader(m.Data(), &type, &param, &size, &length)) << c.what;
    EXPECT_EQ(type, 5) << c.what;
    EXPECT_EQ(param, c.expectParam) << c.what;
    EXPECT_EQ(size, c.data.Size()) << c.what;
    ASSERT_EQ(m.Size(), 12u + length) << c.what;
    if (c.expectParam == 1) {
      EXPECT_LT(length, c.data.Size()) << c.what;
    }
    VBytes back;
    ASSERT_TRUE(RfbUnpackFileData(param, m.Data() + 12, length, back)) << c.what;
    EXPECT_EQ(Vec(back), Vec(c.data)) << c.what;
  }
  VBytes big(16777217);
  EXPECT_EQ(RfbBuildFilePacket(big.Data(), 16777217, true).Size(), 0u);
  EXPECT_GT(RfbBuildFilePacket(big.Data(), 16777216, true).Size(), 12u);
  EXPECT_EQ(RfbBuildFilePacket(nullptr, 4, false).Size(), 0u);
}

TEST(RfbFileTransfer, UnpackRefusesWhatItCannotRead) {
  VBytes out(5);
  const uint8_t text[] = "plain bytes";
  EXPECT_FALSE(RfbUnpackFileData(2, text, 11, out));
  EXPECT_EQ(out.Size(), 0u);  // emptied even on failure
  EXPECT_FALSE(RfbUnpackFileData(1, text, 11, out));
  EXPECT_FALSE(RfbUnpackFileData(0, nullptr, 3, out));
  EXPECT_TRUE(RfbUnpackFileData(7, nullptr, 0, out));  // nothing to read
  EXPECT_EQ(out.Size(), 0u);
  ASSERT_TRUE(RfbUnpackFileData(0, text, 11, out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), out.Size()), "plain bytes");
  // A zlib stream of 0 bytes inflates to nothing, which is refused as a packet.
  VBytes empty = ZlibCompress(text, 0);
  ASSERT_GT(empty.Size(), 0u);
  EXPECT_FALSE(RfbUnpackFileData(1, empty.Data(), empty.Size(), out));
  // A truncated stream fails.
  VBytes packed = ZlibCompress(text, 11);
  EXPECT_FALSE(RfbUnpackFileData(1, packed.Data(), packed.Size() - 3, out));
}

TEST(RfbFileTransfer, SanitizerTable) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"C:\\Users\\x\\My File(1).txt", "My_File_1_.txt"},
      {"../../etc/passwd", "passwd"},
      {"dir/", ""},
      {"dir\\", ""},
      {"", ""},
      {"notes.txt", "notes.txt"},
      {"a-b_c.D9", "a-b_c.D9"},
      {"\xc3\xa9t\xc3\xa9.txt", "__t__.txt"},  // two bytes, two underscores
      {"a b;c|d", "a_b_c_d"},
      {".", ""},
      {"..", ""},
      {".bashrc", ""},
      {"..txt", ""},
      {"/home/u/.ssh", ""},
      {"CON", ""},
      {"nul.txt", ""},
      {"Com9.log", ""},
      {"LPT1", ""},
      {"prn.tar.gz", ""},
      {"aUx", ""},
      {"COM10", "COM10"},
      {"COM0", "COM0"},
      {"console.txt", "console.txt"},
      {"CONX", "CONX"},
      {"my.con", "my.con"},
      {"con_1", "con_1"},
      {"x/..", ""},
      {"file.", "file."},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Str(RfbSanitizeFileName(VString(r.in))), r.out) << r.in;
  }
}

// Literal scripts written out from the format: marker line, then one command.
TEST(RfbFileTransfer, ScriptTextsForBothTargets) {
  VBytes hi("hi", 2);
  EXPECT_EQ(Str(RfbBuildUploadScript(VString("a.txt"), hi, true)),
            "# TAVRIX_FILE:a.txt:2\n"
            "[IO.File]::WriteAllBytes(\"$HOME\\Desktop\\a.txt\", [Convert]::FromBase64String('aGk='))");
  EXPECT_EQ(Str(RfbBuildUploadScript(VString("a.txt"), hi, false)),
            "# TAVRIX_FILE:a.txt:2\n"
            "printf '%s' 'aGk=' | base64 -D > \"$HOME/Desktop/a.txt\" 2>/dev/null || "
            "printf '%s' 'aGk=' | base64 -d > \"$HOME/Desktop/a.txt\"");
  // Unusable names fall back to upload.bin; an empty file has an empty run.
  const char* fallbacks[] = {"..", ".", "", "dir/", ".bashrc", "CON", "lpt3.txt"};
  for (const char* n : fallbacks) {
    EXPECT_EQ(Str(RfbBuildUploadScript(VString(n), VBytes(), false)),
              "# TAVRIX_FILE:upload.bin:0\n"
              "printf '%s' '' | base64 -D > \"$HOME/Desktop/upload.bin\" 2>/dev/null || "
              "printf '%s' '' | base64 -d > \"$HOME/Desktop/upload.bin\"")
        << n;
  }
  EXPECT_EQ(Str(RfbBuildUploadScript(VString("../x/My File.txt"), hi, true)).substr(0, 30),
            "# TAVRIX_FILE:My_File.txt:2\n[I");
}

TEST(RfbFileTransfer, ScriptRoundTripsBothForms) {
  struct Case {
    const char* name;
    uint32_t size;
  } cases[] = {{"notes.txt", 0}, {"a.bin", 1}, {"b.bin", 2}, {"c.bin", 3}, {"photo.jpg", 4097}, {"x", 70000}};
  for (const Case& c : cases) {
    VBytes content = Pseudorandom(c.size, c.size + 1);
    for (bool windows : {false, true}) {
      VString script = RfbBuildUploadScript(VString(c.name), content, windows);
      ASSERT_FALSE(script.IsEmpty());
      VString name;
      VBytes back(3);
      ASSERT_TRUE(RfbParseUploadScript(script, &name, &back)) << c.name << " " << windows;
      EXPECT_EQ(Str(name), c.name);
      EXPECT_EQ(Vec(back), Vec(content));
      EXPECT_TRUE(RfbParseUploadScript(script, nullptr, nullptr));
    }
  }
}

TEST(RfbFileTransfer, ScriptParserRefusals) {
  VBytes hi("hi!", 3);
  std::string good = Str(RfbBuildUploadScript(VString("f.txt"), hi, false));  // size 3, "aGkh"
  ASSERT_TRUE(RfbParseUploadScript(VString(good.c_str()), nullptr, nullptr));
  struct Row {
    const char* what;
    std::string text;
    bool ok;
  } rows[] = {
      {"size one less", "# TAVRIX_FILE:f.txt:2\nprintf '%s' 'aGkh' | base64 -d", false},
      {"size one more", "# TAVRIX_FILE:f.txt:4\nprintf '%s' 'aGkh' | base64 -d", false},
      {"exact", "# TAVRIX_FILE:f.txt:3\nprintf '%s' 'aGkh' | base64 -d", true},
      {"other command, first quote", "# TAVRIX_FILE:f.txt:3\necho 'aGkh'", true},
      {"marker not at the start", " # TAVRIX_FILE:f.txt:3\nprintf '%s' 'aGkh'", false},
      {"marker only", "# TAVRIX_FILE:", false},
      {"no line feed", "# TAVRIX_FILE:f.txt:3 printf '%s' 'aGkh'", false},
      {"no colon", "# TAVRIX_FILE:f.txt\nprintf '%s' 'aGkh'", false},
      {"empty name", "# TAVRIX_FILE::3\nprintf '%s' 'aGkh'", false},
      {"empty size", "# TAVRIX_FILE:f.txt:\nprintf '%s' 'aGkh'", false},
      {"negative size", "# TAVRIX_FILE:f.txt:-3\nprintf '%s' 'aGkh'", false},
      {"huge size", "# TAVRIX_FILE:f.txt:99999999999\nprintf '%s' 'aGkh'", false},
      {"over 64 MiB", "# TAVRIX_FILE:f.txt:67108865\nprintf '%s' 'aGkh'", false},
      {"no quote", "# TAVRIX_FILE:f.txt:3\naGkh", false},
      {"no closing quote", "# TAVRIX_FILE:f.txt:3\nprintf '%s' 'aGkh", false},
      {"bad base64", "# TAVRIX_FILE:f.txt:3\nprintf '%s' 'a*kh'", false},
      {"dot-file name", "# TAVRIX_FILE:.bashrc:3\nprintf '%s' 'aGkh'", false},
      {"device name", "# TAVRIX_FILE:CON.txt:3\nprintf '%s' 'aGkh'", false},
      {"dot-dot name", "# TAVRIX_FILE:..:3\nprintf '%s' 'aGkh'", false},
      {"path is cut", "# TAVRIX_FILE:../../f.txt:3\nprintf '%s' 'aGkh'", true},
      {"empty content, size 0", "# TAVRIX_FILE:f.txt:0\nprintf '%s' ''", true},
      {"empty content, size 1", "# TAVRIX_FILE:f.txt:1\nprintf '%s' ''", false},
  };
  for (const Row& r : rows) {
    VString name;
    VBytes content;
    EXPECT_EQ(RfbParseUploadScript(VString(r.text.c_str()), &name, &content), r.ok) << r.what;
    if (r.ok) {
      EXPECT_EQ(Str(name), "f.txt") << r.what;
    }
  }
  // A failed parse leaves the outputs alone.
  VString name("keep");
  EXPECT_FALSE(RfbParseUploadScript(VString("# TAVRIX_FILE:.bashrc:3\nprintf '%s' 'aGkh'"), &name, nullptr));
  EXPECT_EQ(Str(name), "keep");
}

TEST(RfbFileTransfer, EightMebibyteScriptParses) {
  VBytes content = Pseudorandom(8u << 20, 99);
  VString script = RfbBuildUploadScript(VString("big.bin"), content, false);
  EXPECT_GT(script.Length(), 22000000);  // the base64 twice
  VString name;
  VBytes back;
  ASSERT_TRUE(RfbParseUploadScript(script, &name, &back));
  EXPECT_EQ(Str(name), "big.bin");
  EXPECT_EQ(back.Compare(content), 0);
}

}  // namespace
