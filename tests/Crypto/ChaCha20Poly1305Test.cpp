#include <gtest/gtest.h>
#include <string.h>

#include "ChaChaTestUtil.h"
#include "VChaCha20Poly1305.h"
#include "VCryptoCore.h"

using namespace chacha_test;
using namespace velmo;

namespace {

const char* kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

struct Sealed {
  Bytes cipher, tag;
};

Sealed Seal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plain) {
  Sealed s{Bytes(plain.size(), 0xEE), Bytes(16, 0xEE)};
  ChaCha20Poly1305Seal(key.data(), nonce.data(), aad.data(), (int32_t)aad.size(), plain.data(),
                       (int32_t)plain.size(), s.cipher.data(), s.tag.data());
  return s;
}

bool Open(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& cipher,
          const Bytes& tag, Bytes* plain) {
  plain->assign(cipher.size(), 0xEE);
  return ChaCha20Poly1305Open(key.data(), nonce.data(), aad.data(), (int32_t)aad.size(),
                              cipher.data(), (int32_t)cipher.size(), tag.data(), plain->data());
}

class AeadMasked : public FeatureMaskTest {};
CHACHA_INSTANTIATE_MASKS(AeadMasked);

// RFC 8439, section 2.8.2.
TEST_P(AeadMasked, SealVector) {
  const Bytes key = FromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = FromHex("070000004041424344454647");
  const Bytes aad = FromHex("50515253c0c1c2c3c4c5c6c7");
  const Bytes plain = FromText(kSunscreen);
  const Sealed s = Seal(key, nonce, aad, plain);
  EXPECT_EQ(ToHex(s.cipher),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
            "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
            "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
            "3ff4def08e4b7a9de576d26586cec64b6116");
  EXPECT_EQ(ToHex(s.tag), "1ae10b594f09e26a7e902ecbd0600691");
  Bytes back;
  EXPECT_TRUE(Open(key, nonce, aad, s.cipher, s.tag, &back));
  EXPECT_EQ(back, plain);
}

// RFC 8439, section 2.6.2 and appendix A.4: the one-time Poly1305 keys.
TEST_P(AeadMasked, PolyKeyVectors) {
  struct Case { const char* key; const char* nonce; const char* polyKey; };
  const Case cases[] = {
      {"808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
       "000000000001020304050607",
       "8ad5a08b905f81cc815040274ab29471a833b637e3fd0da508dbb8e2fdd1a646"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000",
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"},
      {"0000000000000000000000000000000000000000000000000000000000000001",
       "000000000000000000000002",
       "ecfa254f845f647473d3cb140da9e87606cb33066c447b87bc2666dde3fbb739"},
      {"1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0",
       "000000000000000000000002",
       "965e3bc6f9ec7ed9560808f4d229f94b137ff275ca9b3fcbdd59deaad23310ae"},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    ChaCha20Poly1305PolyKey(FromHex(c.key).data(), FromHex(c.nonce).data(), out);
    EXPECT_EQ(ToHex(out, 32), c.polyKey);
  }
}

// RFC 8439, appendix A.5.
TEST_P(AeadMasked, OpenVector) {
  const Bytes key = FromHex("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0");
  const Bytes nonce = FromHex("000000000102030405060708");
  const Bytes aad = FromHex("f33388860000000000004e91");
  const Bytes cipher = FromHex(
      "64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb2"
      "4c6cfc18755d43eea09ee94e382d26b0bdb7b73c321b0100d4f03b7f355894cf"
      "332f830e710b97ce98c8a84abd0b948114ad176e008d33bd60f982b1ff37c855"
      "9797a06ef4f0ef61c186324e2b3506383606907b6a7c02b0f9f6157b53c867e4"
      "b9166c767b804d46a59b5216cde7a4e99040c5a40433225ee282a1b0a06c523e"
      "af4534d7f83fa1155b0047718cbc546a0d072b04b3564eea1b422273f548271a"
      "0bb2316053fa76991955ebd63159434ecebb4e466dae5a1073a6727627097a10"
      "49e617d91d361094fa68f0ff77987130305beaba2eda04df997b714d6c6f2c29"
      "a6ad5cb4022b02709b");
  const Bytes tag = FromHex("eead9d67890cbb22392336fea1851f38");
  const char* text =
      "Internet-Drafts are draft documents valid for a maximum of six months and may be updated, "
      "replaced, or obsoleted by other documents at any time. It is inappropriate to use "
      "Internet-Drafts as reference material or to cite them other than as "
      "/\xe2\x80\x9cwork in progress./\xe2\x80\x9d";
  Bytes plain;
  ASSERT_TRUE(Open(key, nonce, aad, cipher, tag, &plain));
  EXPECT_EQ(plain, FromText(text));
  // Sealing the plaintext reproduces ciphertext and tag.
  const Sealed s = Seal(key, nonce, aad, plain);
  EXPECT_EQ(s.cipher, cipher);
  EXPECT_EQ(s.tag, tag);
}

// Sealed by one side, opened by the other, over sizes around the block and
// path boundaries; flipping any bit of aad, text or tag makes Open fail with
// zeros.
TEST_P(AeadMasked, RoundTripAndTamper) {
  std::mt19937_64 rng(404);
  const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
  const size_t sizes[] = {0, 1, 15, 16, 17, 63, 64, 65, 255, 256, 300, 511, 512, 1000, 1500};
  for (size_t n : sizes) {
    const Bytes aad = RandomBytes(rng, rng() % 40), plain = RandomBytes(rng, n);
    const Sealed s = Seal(key, nonce, aad, plain);
    Bytes back;
    ASSERT_TRUE(Open(key, nonce, aad, s.cipher, s.tag, &back)) << n;
    ASSERT_EQ(back, plain);
    // Tampering, a sample of bit positions over each field (all of them for small sizes).
    auto expectRejected = [&](const Bytes& a, const Bytes& c, const Bytes& t, const char* what) {
      Bytes out;
      ASSERT_FALSE(Open(key, nonce, a, c, t, &out)) << what << " n=" << n;
      ASSERT_EQ(out, Bytes(c.size(), 0)) << what << " n=" << n;
    };
    const size_t step = n > 64 ? 13 : 1;
    for (size_t bit = 0; bit < aad.size() * 8; bit += step) {
      Bytes a = aad;
      a[bit / 8] ^= (uint8_t)(1u << (bit % 8));
      expectRejected(a, s.cipher, s.tag, "aad");
    }
    for (size_t bit = 0; bit < s.cipher.size() * 8; bit += step) {
      Bytes c = s.cipher;
      c[bit / 8] ^= (uint8_t)(1u << (bit % 8));
      expectRejected(aad, c, s.tag, "ciphertext");
    }
    for (size_t bit = 0; bit < 128; bit++) {
      Bytes t = s.tag;
      t[bit / 8] ^= (uint8_t)(1u << (bit % 8));
      expectRejected(aad, s.cipher, t, "tag");
    }
  }
}

// An empty plaintext: the tag covers the additional data alone; Open checks
// it and accepts a null output.
TEST_P(AeadMasked, EmptyPlaintext) {
  const Bytes key(32, 0x11), nonce(12, 0x22), aad = FromText("header");
  Bytes tag(16, 0xEE);
  ChaCha20Poly1305Seal(key.data(), nonce.data(), aad.data(), 6, nullptr, 0, nullptr, tag.data());
  EXPECT_NE(tag, Bytes(16, 0));
  EXPECT_NE(tag, Bytes(16, 0xEE));
  EXPECT_TRUE(ChaCha20Poly1305Open(key.data(), nonce.data(), aad.data(), 6, nullptr, 0, tag.data(),
                                   nullptr));
  Bytes bad = tag;
  bad[0] ^= 1;
  EXPECT_FALSE(ChaCha20Poly1305Open(key.data(), nonce.data(), aad.data(), 6, nullptr, 0, bad.data(),
                                    nullptr));
  // Without additional data as well.
  ChaCha20Poly1305Seal(key.data(), nonce.data(), nullptr, 0, nullptr, 0, nullptr, tag.data());
  EXPECT_TRUE(ChaCha20Poly1305Open(key.data(), nonce.data(), nullptr, 0, nullptr, 0, tag.data(),
                                   nullptr));
}

TEST_P(AeadMasked, InPlace) {
  std::mt19937_64 rng(8);
  const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12), aad = RandomBytes(rng, 13);
  const Bytes plain = RandomBytes(rng, 777);
  const Sealed ref = Seal(key, nonce, aad, plain);
  Bytes buf = plain, tag(16);
  ChaCha20Poly1305Seal(key.data(), nonce.data(), aad.data(), 13, buf.data(), 777, buf.data(), tag.data());
  EXPECT_EQ(buf, ref.cipher);
  EXPECT_EQ(tag, ref.tag);
  EXPECT_TRUE(ChaCha20Poly1305Open(key.data(), nonce.data(), aad.data(), 13, buf.data(), 777,
                                   tag.data(), buf.data()));
  EXPECT_EQ(buf, plain);
  // A failed in-place Open leaves zeros.
  buf = ref.cipher;
  tag[3] ^= 0x40;
  EXPECT_FALSE(ChaCha20Poly1305Open(key.data(), nonce.data(), aad.data(), 13, buf.data(), 777,
                                    tag.data(), buf.data()));
  EXPECT_EQ(buf, Bytes(777, 0));
}

TEST_P(AeadMasked, OverlapRules) {
  std::mt19937_64 rng(9);
  Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
  const Bytes plain = RandomBytes(rng, 100);
  const Sealed ref = Seal(key, nonce, Bytes(), plain);

  // Seal: ciphertext shifted against the plaintext, or on top of the tag: tag
  // zeroed, ciphertext buffer untouched.
  Bytes buf(200, 0);
  std::copy(plain.begin(), plain.end(), buf.begin());
  const Bytes before = buf;
  Bytes tag(16, 0xEE);
  ChaCha20Poly1305Seal(key.data(), nonce.data(), nullptr, 0, buf.data(), 100, buf.data() + 1, tag.data());
  EXPECT_EQ(tag, Bytes(16, 0));
  EXPECT_EQ(buf, before);
  Bytes big(140, 0x77);
  ChaCha20Poly1305Seal(key.data(), nonce.data(), nullptr, 0, plain.data(), 100, big.data(), big.data() + 90);
  EXPECT_EQ(Bytes(big.begin() + 90, big.begin() + 106), Bytes(16, 0));
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 90), Bytes(90, 0x77));
  // A null tag makes Seal do nothing at all.
  Bytes untouched(100, 0x99);
  ChaCha20Poly1305Seal(key.data(), nonce.data(), nullptr, 0, plain.data(), 100, untouched.data(), nullptr);
  EXPECT_EQ(untouched, Bytes(100, 0x99));

  // Open: plaintext over the tag: false, plaintext zeroed.
  Bytes area(120, 0x66);
  std::copy(ref.tag.begin(), ref.tag.end(), area.begin() + 100);
  EXPECT_FALSE(ChaCha20Poly1305Open(key.data(), nonce.data(), nullptr, 0, ref.cipher.data(), 100,
                                    area.data() + 100, area.data() + 10));
  EXPECT_EQ(Bytes(area.begin() + 10, area.begin() + 110), Bytes(100, 0));
  // Open: plaintext shifted against the ciphertext: false, ciphertext kept.
  Bytes shifted(101, 0);
  std::copy(ref.cipher.begin(), ref.cipher.end(), shifted.begin() + 1);
  const Bytes shiftedBefore = shifted;
  EXPECT_FALSE(ChaCha20Poly1305Open(key.data(), nonce.data(), nullptr, 0, shifted.data() + 1, 100,
                                    ref.tag.data(), shifted.data()));
  EXPECT_EQ(shifted, shiftedBefore);
  // Open: plaintext over the key: false (the refused output is zeroed).
  Bytes keyArea(132, 0);
  std::copy(key.begin(), key.end(), keyArea.begin());
  EXPECT_FALSE(ChaCha20Poly1305Open(keyArea.data(), nonce.data(), nullptr, 0, ref.cipher.data(), 100,
                                    ref.tag.data(), keyArea.data() + 16));
}

TEST_P(AeadMasked, BadArguments) {
  const Bytes key(32, 1), nonce(12, 2), plain(40, 3);
  Bytes cipher(40, 0xEE), tag(16, 0xEE);
  ChaCha20Poly1305Seal(nullptr, nonce.data(), nullptr, 0, plain.data(), 40, cipher.data(), tag.data());
  EXPECT_EQ(tag, Bytes(16, 0));
  EXPECT_EQ(cipher, Bytes(40, 0xEE));
  tag.assign(16, 0xEE);
  ChaCha20Poly1305Seal(key.data(), nonce.data(), nullptr, 5, plain.data(), 40, cipher.data(), tag.data());
  EXPECT_EQ(tag, Bytes(16, 0));
  tag.assign(16, 0xEE);
  ChaCha20Poly1305Seal(key.data(), nonce.data(), nullptr, 0, plain.data(), -1, cipher.data(), tag.data());
  EXPECT_EQ(tag, Bytes(16, 0));
  tag.assign(16, 0xEE);
  ChaCha20Poly1305Seal(key.data(), nonce.data(), nullptr, 0, nullptr, 40, cipher.data(), tag.data());
  EXPECT_EQ(tag, Bytes(16, 0));

  Bytes out(40, 0xEE);
  const Bytes anyTag(16, 0);
  EXPECT_FALSE(ChaCha20Poly1305Open(key.data(), nullptr, nullptr, 0, cipher.data(), 40, anyTag.data(), out.data()));
  EXPECT_EQ(out, Bytes(40, 0));
  out.assign(40, 0xEE);
  EXPECT_FALSE(ChaCha20Poly1305Open(key.data(), nonce.data(), nullptr, 0, cipher.data(), 40, nullptr, out.data()));
  EXPECT_EQ(out, Bytes(40, 0));
  out.assign(40, 0xEE);
  EXPECT_FALSE(ChaCha20Poly1305Open(key.data(), nonce.data(), nullptr, 0, nullptr, 40, anyTag.data(), out.data()));
  EXPECT_EQ(out, Bytes(40, 0));
  EXPECT_FALSE(ChaCha20Poly1305Open(key.data(), nonce.data(), nullptr, 0, cipher.data(), 40, anyTag.data(), nullptr));
  EXPECT_FALSE(ChaCha20Poly1305Open(key.data(), nonce.data(), nullptr, -1, cipher.data(), 40, anyTag.data(), out.data()));
}

// Random sizes and additional data against the single-block reference
// composition: keystream from the block function and the one-shot MAC.
TEST_P(AeadMasked, MatchesComposition) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 40; round++) {
    const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
    const Bytes aad = RandomBytes(rng, rng() % 300), plain = RandomBytes(rng, rng() % 5000);
    const Sealed s = Seal(key, nonce, aad, plain);
    uint8_t polyKey[32];
    ChaCha20Poly1305PolyKey(key.data(), nonce.data(), polyKey);
    Bytes macInput = aad;
    macInput.resize((macInput.size() + 15) / 16 * 16, 0);
    macInput.insert(macInput.end(), s.cipher.begin(), s.cipher.end());
    macInput.resize((macInput.size() + 15) / 16 * 16, 0);
    for (uint64_t len : {(uint64_t)aad.size(), (uint64_t)plain.size()}) {
      for (int i = 0; i < 8; i++) macInput.push_back((uint8_t)(len >> (8 * i)));
    }
    Bytes tag(16);
    Poly1305Mac(polyKey, macInput.data(), (int32_t)macInput.size(), tag.data());
    ASSERT_EQ(s.tag, tag) << round;
  }
}

}  // namespace
