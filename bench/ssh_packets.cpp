// SSH packet protection against OpenSSL in one run: VSshPacketCipher::Seal
// of one 32 KiB CHANNEL_DATA payload and Open of the result, against OpenSSL
// EVP doing the same construction on the same bytes (keyed once):
// chacha20-poly1305@openssh.com (EVP ChaCha20 for the length, the Poly1305
// key and the body, EVP_MAC Poly1305 for the tag), aes256-gcm@openssh.com
// (EVP AES-256-GCM, the length as additional data) and aes256-ctr with
// hmac-sha2-256-etm@openssh.com (EVP AES-256-CTR and EVP_MAC HMAC-SHA-256).
// Ours includes the allocation of each packet. Each mode runs on the
// hardware paths and again with AES-NI and PCLMUL forced off; 9 alternating
// pairs of 300 packets; the report is the median of t_ref / t_ours with its
// min and max. Run pinned, and once more with OpenSSL's AVX-512 paths off:
//   taskset -c 3 build/native/bench_ssh_packets
//   OPENSSL_ia32cap=":~0x600DC230000" taskset -c 3 build/native/bench_ssh_packets
// velmo-bench-libs: crypto
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Crypto/VCryptoCore.h"
#include "VSshPacket.h"

using namespace velmo;

namespace {

constexpr int kData = 32768;
// CHANNEL_DATA: byte 94, u32 recipient, string data.
constexpr int kPayload = kData + 9;

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

uint8_t g_key[64], g_iv[16], g_mac[32];

struct Reference {
  int mode;  // 1 chacha, 2 gcm, 3 ctr-etm
  EVP_CIPHER_CTX* c1 = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* c2 = EVP_CIPHER_CTX_new();
  EVP_MAC* mac = nullptr;
  uint32_t seq = 0;
  uint64_t gcmCounter = 0;
  std::vector<uint8_t> packet, out;

  explicit Reference(int m) : mode(m), packet(kPayload + 64), out(kPayload + 64) {
    if (mode == 2) {
      EVP_EncryptInit_ex(c1, EVP_aes_256_gcm(), nullptr, g_key, nullptr);
      EVP_DecryptInit_ex(c2, EVP_aes_256_gcm(), nullptr, g_key, nullptr);
    } else if (mode == 3) {
      EVP_EncryptInit_ex(c1, EVP_aes_256_ctr(), nullptr, g_key, g_iv);
      EVP_DecryptInit_ex(c2, EVP_aes_256_ctr(), nullptr, g_key, g_iv);
    }
    mac = EVP_MAC_fetch(nullptr, mode == 1 ? "POLY1305" : "HMAC", nullptr);
  }
  ~Reference() {
    EVP_CIPHER_CTX_free(c1);
    EVP_CIPHER_CTX_free(c2);
    EVP_MAC_free(mac);
  }
  bool Mac(const uint8_t* key, int keyLen, const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen,
           uint8_t* tag) {
    EVP_MAC_CTX* m = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[2] = {OSSL_PARAM_construct_end(), OSSL_PARAM_construct_end()};
    char digest[] = "SHA256";
    if (mode != 1) params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0);
    size_t n = 0;
    bool ok = EVP_MAC_init(m, key, size_t(keyLen), params) && EVP_MAC_update(m, a, aLen) &&
              (bLen == 0 || EVP_MAC_update(m, b, bLen)) && EVP_MAC_final(m, tag, &n, 32);
    EVP_MAC_CTX_free(m);
    return ok;
  }
  bool Chacha(const uint8_t* key, uint32_t counter, const uint8_t* in, int len, uint8_t* outp) {
    uint8_t iv[16] = {0};
    iv[0] = uint8_t(counter);
    iv[12] = uint8_t(seq >> 24), iv[13] = uint8_t(seq >> 16), iv[14] = uint8_t(seq >> 8), iv[15] = uint8_t(seq);
    int n = 0;
    return EVP_EncryptInit_ex(c1, EVP_chacha20(), nullptr, key, iv) && EVP_EncryptUpdate(c1, outp, &n, in, len);
  }
  // Seal one payload into packet, then open it into out.
  bool Round(const uint8_t* payload) {
    const int block = mode == 1 ? 8 : 16;
    int padding = block - ((kPayload + 1) % block);
    if (padding < 4) padding += block;
    const int plen = kPayload + padding + 1;
    uint8_t* p = packet.data();
    p[0] = uint8_t(plen >> 24), p[1] = uint8_t(plen >> 16), p[2] = uint8_t(plen >> 8), p[3] = uint8_t(plen);
    p[4] = uint8_t(padding);
    memcpy(p + 5, payload, kPayload);
    memset(p + 5 + kPayload, 0x5a, size_t(padding));
    uint8_t* tag = p + 4 + plen;
    int n = 0;
    if (mode == 1) {
      uint8_t polyKey[32], zero[32] = {0}, check[16];
      if (!Chacha(g_key + 32, 0, p, 4, p) || !Chacha(g_key, 0, zero, 32, polyKey) ||
          !Chacha(g_key, 1, p + 4, plen, p + 4) || !Mac(polyKey, 32, p, size_t(4 + plen), nullptr, 0, tag))
        return false;
      // Open.
      uint8_t len[4];
      if (!Chacha(g_key + 32, 0, p, 4, len) || !Chacha(g_key, 0, zero, 32, polyKey) ||
          !Mac(polyKey, 32, p, size_t(4 + plen), nullptr, 0, check) || CRYPTO_memcmp(check, tag, 16) != 0 ||
          !Chacha(g_key, 1, p + 4, plen, out.data()))
        return false;
    } else if (mode == 2) {
      uint8_t nonce[12] = {1, 2, 3, 4};
      for (int i = 0; i < 8; ++i) nonce[4 + i] = uint8_t(gcmCounter >> (56 - 8 * i));
      ++gcmCounter;
      int fin = 0;
      if (!EVP_EncryptInit_ex(c1, nullptr, nullptr, nullptr, nonce) || !EVP_EncryptUpdate(c1, nullptr, &n, p, 4) ||
          !EVP_EncryptUpdate(c1, p + 4, &n, p + 4, plen) || !EVP_EncryptFinal_ex(c1, p + 4 + n, &fin) ||
          !EVP_CIPHER_CTX_ctrl(c1, EVP_CTRL_GCM_GET_TAG, 16, tag))
        return false;
      if (!EVP_DecryptInit_ex(c2, nullptr, nullptr, nullptr, nonce) || !EVP_DecryptUpdate(c2, nullptr, &n, p, 4) ||
          !EVP_DecryptUpdate(c2, out.data(), &n, p + 4, plen) ||
          !EVP_CIPHER_CTX_ctrl(c2, EVP_CTRL_GCM_SET_TAG, 16, tag) || EVP_DecryptFinal_ex(c2, out.data() + n, &fin) <= 0)
        return false;
    } else {
      uint8_t s[4] = {uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq)};
      uint8_t check[32];
      std::vector<uint8_t> head(8 + 0);
      if (!EVP_EncryptUpdate(c1, p + 4, &n, p + 4, plen)) return false;
      uint8_t sp[8];
      memcpy(sp, s, 4);
      memcpy(sp + 4, p, 4);
      if (!Mac(g_mac, 32, sp, 8, p + 4, size_t(plen), tag)) return false;
      if (!Mac(g_mac, 32, sp, 8, p + 4, size_t(plen), check) || CRYPTO_memcmp(check, tag, 32) != 0 ||
          !EVP_DecryptUpdate(c2, out.data(), &n, p + 4, plen))
        return false;
    }
    ++seq;
    return memcmp(out.data() + 1, payload, kPayload) == 0;
  }
};

bool Ours(VSshPacketCipher& sealer, VSshPacketCipher& opener, const uint8_t* payload, uint8_t* out, int packets) {
  for (int i = 0; i < packets; ++i) {
    VBytes p = sealer.Seal(payload, kPayload, 0x5a);
    if (opener.Open(p.Data(), int(p.Size()), out, kPayload) != kPayload) return false;
  }
  return true;
}

void Measure(const char* name, int mode, bool portable) {
  CpuTestClearFeatures(portable ? (1u << 6) | (1u << 4) : 0);
  std::vector<uint8_t> payload(kPayload), out(kPayload);
  payload[0] = 94;
  for (int i = 1; i < kPayload; ++i) payload[size_t(i)] = uint8_t(i * 31 + 7);
  const uint32_t cipher = mode == 3 ? 3 : mode;
  const uint32_t macId = mode == 3 ? 2 : 0;
  VSshPacketCipher sealer, opener;
  // Timed only: the unit tests check the result.
  (void)sealer.Install(cipher, g_key, SshCipherKeySize(cipher), g_iv, SshCipherIvSize(cipher), 0, macId, g_mac, 32);
  (void)opener.Install(cipher, g_key, SshCipherKeySize(cipher), g_iv, SshCipherIvSize(cipher), 0, macId, g_mac, 32);
  if (mode == 2) {
    memcpy(sealer.gcmNonce, "\x01\x02\x03\x04\0\0\0\0\0\0\0\0", 12);
    memcpy(opener.gcmNonce, sealer.gcmNonce, 12);
  }
  Reference ref(mode);
  // Both sides must carry the bytes before any timing counts.
  if (!Ours(sealer, opener, payload.data(), out.data(), 1) || out != payload || !ref.Round(payload.data())) {
    printf("%s: round trip failed: not timed\n", name);
    exit(1);
  }
  constexpr int kPairs = 9, kPackets = 300;
  std::vector<double> ratios, tOurs, tRef;
  for (int pair = 0; pair < kPairs; ++pair) {
    auto a = std::chrono::steady_clock::now();
    bool ok = Ours(sealer, opener, payload.data(), out.data(), kPackets);
    auto b = std::chrono::steady_clock::now();
    for (int i = 0; i < kPackets && ok; ++i) ok = ref.Round(payload.data());
    auto c = std::chrono::steady_clock::now();
    if (!ok) {
      printf("%s: a packet failed\n", name);
      exit(1);
    }
    tOurs.push_back(Seconds(a, b) / kPackets);
    tRef.push_back(Seconds(b, c) / kPackets);
    ratios.push_back(tRef.back() / tOurs.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(tOurs.begin(), tOurs.end());
  std::sort(tRef.begin(), tRef.end());
  const double mb = kPayload / 1048576.0;
  printf("%-22s %-9s Seal+Open %7.0f MB/s  EVP %7.0f MB/s  t_ref/t_ours median %.2f (min %.2f, max %.2f)\n", name,
         portable ? "portable" : "hardware", mb / tOurs[kPairs / 2], mb / tRef[kPairs / 2], ratios[kPairs / 2],
         ratios.front(), ratios.back());
  CpuTestClearFeatures(0);
}

}  // namespace

int main() {
  for (int i = 0; i < 64; ++i) g_key[i] = uint8_t(i * 5 + 3);
  for (int i = 0; i < 16; ++i) g_iv[i] = uint8_t(0xF0 + i);
  for (int i = 0; i < 32; ++i) g_mac[i] = uint8_t(i * 9);
  for (bool portable : {false, true}) {
    Measure("chacha20-poly1305", 1, portable);
    Measure("aes256-gcm", 2, portable);
    Measure("aes256-ctr+hmac-etm", 3, portable);
  }
  return 0;
}
