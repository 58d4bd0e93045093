// DES and triple DES in CBC: the NIST SP 800-17 known-answer tables, CBC
// chaining, the VNC Authentication response and the refusals.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "AesTestSupport.h"
#include "VDes.h"

using namespace velmo;
using aestest::Hex;
using aestest::ToHex;

namespace {

// SP 800-17 table 1 (variable plaintext): key 01..01, plaintext with bit i
// set (from the most significant bit), ciphertext below. The key is a weak
// key, so encryption is an involution and the table also serves as the
// inverse-permutation test (ciphertext in, single bit out).
const char* const kVariablePlaintext[64] = {
    "95f8a5e5dd31d900", "dd7f121ca5015619", "2e8653104f3834ea", "4bd388ff6cd81d4f", "20b9e767b2fb1456",
    "55579380d77138ef", "6cc5defaaf04512f", "0d9f279ba5d87260", "d9031b0271bd5a0a", "424250b37c3dd951",
    "b8061b7ecd9a21e5", "f15d0f286b65bd28", "add0cc8d6e5deba1", "e6d5f82752ad63d1", "ecbfe3bd3f591a5e",
    "f356834379d165cd", "2b9f982f20037fa9", "889de068a16f0be6", "e19e275d846a1298", "329a8ed523d71aec",
    "e7fce22557d23c97", "12a9f5817ff2d65d", "a484c3ad38dc9c19", "fbe00a8a1ef8ad72", "750d079407521363",
    "64feed9c724c2faf", "f02b263b328e2b60", "9d64555a9a10b852", "d106ff0bed5255d7", "e1652c6b138c64a5",
    "e428581186ec8f46", "aeb5f5ede22d1a36", "e943d7568aec0c5c", "df98c8276f54b04b", "b160e4680f6c696f",
    "fa0752b07d9c4ab8", "ca3a2b036dbc8502", "5e0905517bb59bcf", "814eeb3b91d90726", "4d49db1532919c9f",
    "25eb5fc3f8cf0621", "ab6a20c0620d1c6f", "79e90dbc98f92cca", "866ecedd8072bb0e", "8b54536f2f3e64a8",
    "ea51d3975595b86b", "caffc6ac4542de31", "8dd45a2ddf90796c", "1029d55e880ec2d0", "5d86cb23639dbea9",
    "1d1ca853ae7c0c5f", "ce332329248f3228", "8405d1abe24fb942", "e643d78090ca4207", "48221b9937748a23",
    "dd7c0bbd61fafd54", "2fbc291a570db5c4", "e07c30d7e4e26e12", "0953e2258e8e90a1", "5b711bc4ceebf2ee",
    "cc083f1e6d9e85f6", "d2fd8867d50d2dfe", "06e7ea22ce92708f", "166b40b44aba4bd6",
};

// SP 800-17 table 2 (variable key): plaintext zero, key 01..01 with one
// non-parity bit set, in order from the most significant.
const char* const kVariableKey[56] = {
    "95a8d72813daa94d", "0eec1487dd8c26d5", "7ad16ffb79c45926", "d3746294ca6a6cf3", "809f5f873c1fd761",
    "c02faffec989d1fc", "4615aa1d33e72f10", "2055123350c00858", "df3b99d6577397c8", "31fe17369b5288c9",
    "dfdd3cc64dae1642", "178c83ce2b399d94", "50f636324a9b7f80", "a8468ee3bc18f06d", "a2dc9e92fd3cde92",
    "cac09f797d031287", "90ba680b22aeb525", "ce7a24f350e280b6", "882bff0aa01a0b87", "25610288924511c2",
    "c71516c29c75d170", "5199c29a52c9f059", "c22f0a294a71f29f", "ee371483714c02ea", "a81fbd448f9e522f",
    "4f644c92e192dfed", "1afa9a66a6df92ae", "b3c1cc715cb879d8", "19d032e64ab0bd8b", "3cfaa7a7dc8720dc",
    "b7265f7f447ac6f3", "9db73b3c0d163f54", "8181b65babf4a975", "93c9b64042eaa240", "5570530829705592",
    "8638809e878787a0", "41b9a79af79ac208", "7a9be42f2009a892", "29038d56ba6d2745", "5495c6abf1e5df51",
    "ae13dbd561488933", "024d1ffa8904e389", "d1399712f99bf02e", "14c1d7c1cffec79e", "1de5279dae3bed6f",
    "e941a33f85501303", "da99dbbc9a03f379", "b7fc92f91d8e92e9", "ae8e5caa3ca04e85", "9cc62df43b6eed74",
    "d863dbb5c59a91a0", "a1ab2190545b91d7", "0875041e64c570f7", "5a594528bebef1cc", "fcdb3291de21f0c0",
    "869efd7f9f265a09",
};

struct Kat {
  const char* key;
  const char* pt;
  const char* ct;
};

// SP 800-17 table 3 (permutation operation, plaintext zero) and table 4
// (substitution table), plus the worked example of the DES literature.
const Kat kExplicit[] = {
    {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
    {"1007103489988020", "0000000000000000", "0c0cc00c83ea48fd"},
    {"10071034c8980120", "0000000000000000", "83bc8ef3a6570183"},
    {"1046103489988020", "0000000000000000", "df725dcad94ea2e9"},
    {"1086911519190101", "0000000000000000", "e652b53b550be8b0"},
    {"1086911519580101", "0000000000000000", "af527120c485cbb0"},
    {"5107b01519580101", "0000000000000000", "0f04ce393db926d5"},
    {"1007b01519190101", "0000000000000000", "c9f00ffc74079067"},
    {"3107915498080101", "0000000000000000", "7cfd82a593252b4e"},
    {"3107919498080101", "0000000000000000", "cb49a2f9e91363e3"},
    {"10079115b9080140", "0000000000000000", "00b588be70d23f56"},
    {"3107911598090140", "0000000000000000", "406a9a6ab43399ae"},
    {"1007d01589980101", "0000000000000000", "6cb773611dca9ada"},
    {"9107911589980101", "0000000000000000", "67fd21c17dbb5d70"},
    {"9107d01589190101", "0000000000000000", "9592cb4110430787"},
    {"1007d01598980120", "0000000000000000", "a6b7ff68a318ddd3"},
    {"1007940498190101", "0000000000000000", "4d102196c914ca16"},
    {"0107910491190401", "0000000000000000", "2dfa9f4573594965"},
    {"0107910491190101", "0000000000000000", "b46604816c0e0774"},
    {"0107940491190401", "0000000000000000", "6e7e6221a4f34e87"},
    {"19079210981a0101", "0000000000000000", "aa85e74643233199"},
    {"1007911998190801", "0000000000000000", "2e5a19db4d1962d6"},
    {"10079119981a0801", "0000000000000000", "23a866a809d30894"},
    {"1007921098190101", "0000000000000000", "d812d961f017d320"},
    {"100791159819010b", "0000000000000000", "055605816e58608f"},
    {"1004801598190101", "0000000000000000", "abd88e8b1b7716f1"},
    {"1004801598190102", "0000000000000000", "537ac95be69da1e1"},
    {"1004801598190108", "0000000000000000", "aed0f6ae3c25cdd8"},
    {"1002911598100104", "0000000000000000", "b3e35a5ee53e7b8d"},
    {"1002911598190104", "0000000000000000", "61c79c71921a2ef8"},
    {"1002911598100201", "0000000000000000", "e2f5728f0995013c"},
    {"1002911698100101", "0000000000000000", "1aeac39a61f0a464"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
    {"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
    {"07a1133e4a0b2686", "0248d43806f67172", "868ebb51cab4599a"},
    {"3849674c2602319e", "51454b582ddf440a", "7178876e01f19b2a"},
    {"04b915ba43feb5b6", "42fd443059577fa2", "af37fb421f8c4095"},
    {"0113b970fd34f2ce", "059b5e0851cf143a", "86a560f10ec6d85b"},
    {"0170f175468fb5e6", "0756d8e0774761d2", "0cd3da020021dc09"},
    {"43297fad38e373fe", "762514b829bf486a", "ea676b2cb7db2b7a"},
    {"07a7137045da2a16", "3bdd119049372802", "dfd64a815caf1a0f"},
    {"04689104c2fd3b2f", "26955f6835af609a", "5c513c9c4886c088"},
    {"37d06bb516cb7546", "164d5e404f275232", "0a2aeeae3ff4ab77"},
    {"1f08260d1ac2465e", "6b056e18759f5cca", "ef1bf03e5dfa575a"},
    {"584023641aba6176", "004bd6ef09176062", "88bf0db6d70dee56"},
    {"025816164629b007", "480d39006ee762f2", "a1f9915541020b56"},
    {"49793ebc79b3258f", "437540c8698f3cfa", "6fbf1cafcffd0556"},
    {"4fb05e1515ab73a7", "072d43a077075292", "2f22e49bab7ca1ac"},
    {"49e95d6d4ca229bf", "02fe55778117f12a", "5a6b612cc26cce4a"},
    {"018310dc409b26d6", "1d9d5c5018f728c2", "5f4c038ed12b2e41"},
    {"1c587f1c13924fef", "305532286d6f295a", "63fac0d034d9f793"},
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
};

std::vector<Kat> AllKats() {
  static std::vector<std::string> keep;
  std::vector<Kat> all;
  keep.reserve(400);
  for (int i = 0; i < 64; i++) {
    uint8_t pt[8] = {0};
    pt[i / 8] = (uint8_t)(0x80 >> (i % 8));
    keep.push_back(ToHex(pt, 8));
    all.push_back({"0101010101010101", keep.back().c_str(), kVariablePlaintext[i]});
  }
  for (int i = 0; i < 56; i++) {
    uint8_t key[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    key[i / 7] |= (uint8_t)(0x80 >> (i % 7));
    keep.push_back(ToHex(key, 8));
    all.push_back({keep.back().c_str(), "0000000000000000", kVariableKey[i]});
  }
  for (const Kat& k : kExplicit) all.push_back(k);
  return all;
}

TEST(Des, Sp80017KnownAnswers) {
  std::vector<Kat> kats = AllKats();
  ASSERT_EQ(kats.size(), 64u + 56u + 32u + 19u + 1u);
  for (const Kat& k : kats) {
    SCOPED_TRACE(testing::Message() << k.key << " " << k.pt);
    std::vector<uint8_t> key = Hex(k.key), pt = Hex(k.pt), ct = Hex(k.ct);
    uint8_t out[8], back[8];
    DesBlock(pt.data(), out, key.data(), 0);
    EXPECT_EQ(ToHex(out, 8), k.ct);
    DesBlock(ct.data(), back, key.data(), 1);
    EXPECT_EQ(ToHex(back, 8), k.pt);
    // One block of CBC with a zero IV; the IV ends as the ciphertext.
    uint8_t iv[8] = {0};
    DesCbcEncrypt(pt.data(), 8, out, iv, key.data());
    EXPECT_EQ(ToHex(out, 8), k.ct);
    EXPECT_EQ(ToHex(iv, 8), k.ct);
    uint8_t iv2[8] = {0};
    DesCbc(ct.data(), 8, back, iv2, key.data(), 1, 0);
    EXPECT_EQ(ToHex(back, 8), k.pt);
  }
  // The weak key of table 1 makes encryption an involution.
  std::vector<uint8_t> key = Hex("0101010101010101"), ct = Hex(kVariablePlaintext[0]);
  uint8_t out[8];
  DesBlock(ct.data(), out, key.data(), 0);
  EXPECT_EQ(ToHex(out, 8), "8000000000000000");
}

TEST(Des, CbcChainingAndIv) {
  std::vector<uint8_t> key = Hex("0123456789abcdef"), pt = Hex("4e6f772069732074" "68652074696d6520" "666f7220616c6c20");
  // Two calls of 8 bytes with fresh zero IVs are DES-ECB.
  uint8_t a[24], b[8], iv[8] = {0};
  DesCbcEncrypt(pt.data(), 8, a, iv, key.data());
  memset(iv, 0, 8);
  DesCbcEncrypt(pt.data() + 8, 8, a + 8, iv, key.data());
  DesBlock(pt.data(), b, key.data(), 0);
  EXPECT_EQ(ToHex(a, 8), ToHex(b, 8));
  EXPECT_EQ(ToHex(a, 8), "3fa40e8a984d4815");  // FIPS 81 appendix B, ECB
  DesBlock(pt.data() + 8, b, key.data(), 0);
  EXPECT_EQ(ToHex(a + 8, 8), ToHex(b, 8));
  // One call chains: FIPS 81 appendix C (CBC, IV 1234567890abcdef).
  std::vector<uint8_t> civ = Hex("1234567890abcdef");
  DesCbcEncrypt(pt.data(), 24, a, civ.data(), key.data());
  EXPECT_EQ(ToHex(a, 24), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  EXPECT_EQ(ToHex(civ), "683788499a7c05f6");
  // Continuing the chain in pieces gives the same, and so does in place.
  civ = Hex("1234567890abcdef");
  uint8_t c[24];
  DesCbcEncrypt(pt.data(), 16, c, civ.data(), key.data());
  DesCbcEncrypt(pt.data() + 16, 8, c + 16, civ.data(), key.data());
  EXPECT_EQ(ToHex(c, 24), ToHex(a, 24));
  std::vector<uint8_t> buf = pt;
  civ = Hex("1234567890abcdef");
  DesCbcEncrypt(buf.data(), 24, buf.data(), civ.data(), key.data());
  EXPECT_EQ(ToHex(buf), ToHex(a, 24));
  civ = Hex("1234567890abcdef");
  DesCbc(buf.data(), 24, buf.data(), civ.data(), key.data(), 1, 0);
  EXPECT_EQ(buf, pt);
  EXPECT_EQ(ToHex(civ), "683788499a7c05f6");
}

TEST(Des, TripleDes) {
  aestest::Rng rng(8);
  for (int t = 0; t < 20; t++) {
    std::vector<uint8_t> k = rng.Bytes(8), pt = rng.Bytes(32), iv0 = rng.Bytes(8);
    std::vector<uint8_t> k3 = k;
    k3.insert(k3.end(), k.begin(), k.end());
    k3.insert(k3.end(), k.begin(), k.end());
    // K1 = K2 = K3 equals single DES.
    std::vector<uint8_t> s(32), e(32), iv1 = iv0, iv2 = iv0;
    DesCbc(pt.data(), 32, s.data(), iv1.data(), k.data(), 0, 0);
    DesCbc(pt.data(), 32, e.data(), iv2.data(), k3.data(), 0, 1);
    EXPECT_EQ(s, e);
    EXPECT_EQ(iv1, iv2);
    // Three distinct keys: decryption inverts encryption.
    std::vector<uint8_t> key24 = rng.Bytes(24), back(32);
    iv1 = iv0;
    DesCbc(pt.data(), 32, e.data(), iv1.data(), key24.data(), 0, 1);
    EXPECT_NE(e, s);
    iv2 = iv0;
    DesCbc(e.data(), 32, back.data(), iv2.data(), key24.data(), 1, 1);
    EXPECT_EQ(back, pt);
    EXPECT_EQ(iv1, iv2);
  }
  // SP 800-67 / SP 800-20 style 3-key vector (CAVP TCBC MMT).
  std::vector<uint8_t> key = Hex("627f460e08104a1043cd265d5840eaf1313edf97df2a8a8c"), iv = Hex("8e29f75ea77e5475"),
                       pt = Hex("326a494cd33fe756");
  uint8_t out[8];
  DesCbc(pt.data(), 8, out, iv.data(), key.data(), 0, 1);
  EXPECT_EQ(ToHex(out, 8), "b22b8d66de970692");
}

TEST(Des, ParityBitsIgnored) {
  aestest::Rng rng(12);
  for (int t = 0; t < 30; t++) {
    std::vector<uint8_t> key = rng.Bytes(8), pt = rng.Bytes(8);
    uint8_t a[8], b[8];
    DesBlock(pt.data(), a, key.data(), 0);
    key[rng.Below(8)] ^= 1;
    DesBlock(pt.data(), b, key.data(), 0);
    EXPECT_EQ(ToHex(a, 8), ToHex(b, 8));
    key[rng.Below(8)] ^= 2;
    DesBlock(pt.data(), b, key.data(), 0);
    EXPECT_NE(ToHex(a, 8), ToHex(b, 8));
  }
}

TEST(Des, Refusals) {
  std::vector<uint8_t> key(24, 0x13), buf(40, 0x5A), copy = buf, iv(8, 0x77), iv0 = iv;
  for (int len : {12, 0, -8, 7, 9}) {
    DesCbcEncrypt(buf.data(), len, buf.data() + 24, iv.data(), key.data());
    EXPECT_EQ(buf, copy) << len;
    EXPECT_EQ(iv, iv0) << len;
  }
  DesCbcEncrypt(buf.data(), 16, buf.data() + 4, iv.data(), key.data());  // out = in + 4
  DesCbcEncrypt(buf.data() + 4, 16, buf.data(), iv.data(), key.data());
  DesCbcEncrypt(nullptr, 8, buf.data(), iv.data(), key.data());
  DesCbcEncrypt(buf.data(), 8, nullptr, iv.data(), key.data());
  DesCbcEncrypt(buf.data(), 8, buf.data() + 8, nullptr, key.data());
  DesCbcEncrypt(buf.data(), 8, buf.data() + 8, iv.data(), nullptr);
  DesCbc(buf.data(), 8, buf.data() + 8, iv.data(), key.data(), 2, 0);
  DesCbc(buf.data(), 8, buf.data() + 8, iv.data(), key.data(), -1, 1);
  EXPECT_EQ(buf, copy);
  EXPECT_EQ(iv, iv0);
  // out = in works.
  DesCbcEncrypt(buf.data(), 16, buf.data(), iv.data(), key.data());
  EXPECT_NE(buf, copy);
  EXPECT_NE(iv, iv0);
}

TEST(Des, KeyRegisterRotations) {
  // Register C = 0x8000001 (bits 27 and 0), D = 0x0000001.
  uint8_t reg[7] = {0x80, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01};
  DesKeyRotateLeft(reg);
  EXPECT_EQ(ToHex(reg, 7), "00000030000002");
  DesKeyRotateRight(reg);
  EXPECT_EQ(ToHex(reg, 7), "80000010000001");
  for (int i = 0; i < 28; i++) DesKeyRotateLeft(reg);
  EXPECT_EQ(ToHex(reg, 7), "80000010000001");
  // DesPermute: identity and reversal of one byte.
  const uint8_t rev[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  uint8_t in = 0x97, out = 0;
  DesPermute(&out, &in, rev, 1);
  EXPECT_EQ(out, 0xE9);
}

// RFB VNC Authentication: the key is the first 8 password bytes, zero-padded,
// each byte bit-reversed; the 16-byte challenge is encrypted as two 8-byte
// CBC calls with fresh zero IVs.
std::string VncResponse(const char* password, const uint8_t* challenge) {
  uint8_t key[8] = {0};
  for (int i = 0; i < 8 && password[i]; i++) {
    uint8_t b = (uint8_t)password[i], r = 0;
    for (int k = 0; k < 8; k++) r |= (uint8_t)(((b >> k) & 1) << (7 - k));
    key[i] = r;
  }
  uint8_t out[16];
  for (int half = 0; half < 2; half++) {
    uint8_t iv[8] = {0};
    DesCbcEncrypt(challenge + 8 * half, 8, out + 8 * half, iv, key);
  }
  return ToHex(out, 16);
}

TEST(Des, VncAuthenticationResponse) {
  uint8_t challenge[16];
  for (int i = 0; i < 16; i++) challenge[i] = (uint8_t)i;
  EXPECT_EQ(VncResponse("password", challenge), "b866924125c8eebb9debc1db61c538e2");
  EXPECT_EQ(VncResponse("passwordIGNORED", challenge), "b866924125c8eebb9debc1db61c538e2");
  EXPECT_NE(VncResponse("passwor", challenge), "b866924125c8eebb9debc1db61c538e2");
}

}  // namespace
