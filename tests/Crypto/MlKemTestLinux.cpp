// ML-KEM-768 against pip cryptography (48 or later): encapsulation keys from
// the same seeds are equal, its encapsulation to our key decapsulates to the
// same secret, and for ciphertexts with a flipped bit both sides agree on the
// implicit-rejection key. Skips with a message when the module is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ShellCapture.h"
#include "VMlKem.h"
#include "WycheproofJson.h"

using namespace velmo;

namespace {

const char kScript[] =
    "import sys\n"
    "try:\n"
    "    from cryptography.hazmat.primitives.asymmetric import mlkem\n"
    "except Exception as e:\n"
    "    print('SKIP', e); sys.exit(0)\n"
    "for seed in sys.argv[1:]:\n"
    "    priv = mlkem.MLKEM768PrivateKey.from_seed_bytes(bytes.fromhex(seed))\n"
    "    ek = priv.public_key().public_bytes_raw()\n"
    "    ss, ct = mlkem.MLKEM768PublicKey.from_public_bytes(ek).encapsulate()\n"
    "    out = [ek.hex(), ct.hex(), ss.hex()]\n"
    "    for bit in (0, 4321, 8703):\n"
    "        bad = bytearray(ct); bad[bit // 8] ^= 1 << (bit % 8)\n"
    "        out.append(priv.decapsulate(bytes(bad)).hex())\n"
    "    print(' '.join(out))\n";

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

}  // namespace

TEST(MlKemPython, InteropWithCryptography) {
  std::vector<std::vector<uint8_t>> seeds;
  for (int s = 0; s < 4; s++) {
    std::vector<uint8_t> seed(64);
    for (int i = 0; i < 64; i++) seed[i] = (uint8_t)(s * 77 + i * 13 + (i >> 3));
    seeds.push_back(seed);
  }
  std::string cmd = "python3 -c \"$VELMO_MLKEM_SCRIPT\"";
  for (auto& s : seeds) cmd += " " + Hex(s.data(), s.size());
  setenv("VELMO_MLKEM_SCRIPT", kScript, 1);
  int rc = 0;
  const std::string out = testsupport::ShellCapture(cmd, &rc);
  ASSERT_NE(rc, -1) << "cannot start the shell";
  if (out.rfind("SKIP", 0) == 0 || rc != 0) GTEST_SKIP() << "python3 cryptography with ML-KEM unavailable: " << out;
  std::istringstream lines(out);
  std::string line;
  size_t idx = 0;
  for (; std::getline(lines, line) && idx < seeds.size(); idx++) {
    std::istringstream f(line);
    std::string ekHex, ctHex, ssHex, rej[3];
    f >> ekHex >> ctHex >> ssHex >> rej[0] >> rej[1] >> rej[2];
    std::vector<uint8_t> ek(1184), dk(2400), k(32);
    ASSERT_TRUE(MlKem768GenerateKeyPair(seeds[idx].data(), seeds[idx].data() + 32, ek.data(), dk.data()));
    EXPECT_EQ(Hex(ek.data(), ek.size()), ekHex) << "seed " << idx;
    std::vector<uint8_t> ct = wycheproof::Hex(ctHex);
    ASSERT_EQ(ct.size(), 1088u);
    ASSERT_TRUE(MlKem768Decapsulate(dk.data(), ct.data(), k.data()));
    EXPECT_EQ(Hex(k.data(), 32), ssHex) << "seed " << idx;
    const int bits[3] = {0, 4321, 8703};
    for (int b = 0; b < 3; b++) {
      std::vector<uint8_t> bad = ct;
      bad[bits[b] / 8] ^= (uint8_t)(1 << (bits[b] % 8));
      ASSERT_TRUE(MlKem768Decapsulate(dk.data(), bad.data(), k.data()));
      EXPECT_EQ(Hex(k.data(), 32), rej[b]) << "seed " << idx << " bit " << bits[b];
    }
  }
  EXPECT_EQ(idx, seeds.size());
}
