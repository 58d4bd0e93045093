// RDP TLS records against OpenSSL in one run: VRdpClient::Write of one
// 16 KiB record on one client and ReadExact of it on another (the second
// holds the first's write key as its read key) over a local socket pair,
// against OpenSSL EVP AES-GCM seal + open of the same 16 KiB with the same
// key, nonce layout and additional data (keyed once, a new IV per record).
// Ours includes the record header, the two socket calls and the buffer
// copies. AES-128-GCM and AES-256-GCM; 9 alternating pairs of 400 records;
// the report is the median of t_ref / t_ours with its min and max. Run
// pinned, and once more with OpenSSL's AVX-512 paths off:
//   taskset -c 3 build/native/bench_rdp_tls_records
//   OPENSSL_ia32cap=":~0x600DC230000" taskset -c 3 build/native/bench_rdp_tls_records
// velmo-bench-libs: crypto
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "VRdpClient.h"

using namespace velmo;

namespace {

constexpr int kRecord = 16384;

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Two clients joined by a socket pair: writer seals with its client key,
// reader opens with the same key as its server key.
bool Join(VRdpClient& writer, VRdpClient& reader, int keyLen) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
  int buf = 1 << 20;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  writer.socket.Attach(SOCKET(sv[0]));
  reader.socket.Attach(SOCKET(sv[1]));
  for (int i = 0; i < 32; ++i) writer.clientWriteKey[i] = reader.serverWriteKey[i] = uint8_t(i * 3 + 1);
  memcpy(writer.clientWriteIv, "\x01\x02\x03\x04", 4);
  memcpy(reader.serverWriteIv, "\x01\x02\x03\x04", 4);
  writer.tlsKeyLength = reader.tlsKeyLength = uint32_t(keyLen);
  writer.tlsActive = reader.tlsActive = true;
  return true;
}

bool Ours(VRdpClient& writer, VRdpClient& reader, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
          int records) {
  for (int r = 0; r < records; ++r) {
    if (!writer.Write(in.data(), kRecord, 5000)) return false;
    if (!reader.ReadExact(out.data(), kRecord, 5000)) return false;
  }
  return true;
}

// Seal and open as a TLS 1.2 record (RFC 5288): nonce = implicit IV ||
// sequence, additional data = sequence || type || version || length.
bool Reference(EVP_CIPHER_CTX* enc, EVP_CIPHER_CTX* dec, const std::vector<uint8_t>& in,
               std::vector<uint8_t>& sealed, std::vector<uint8_t>& out, uint64_t* seq, int records) {
  for (int r = 0; r < records; ++r) {
    uint8_t nonce[12] = {1, 2, 3, 4}, ad[13], tag[16];
    for (int i = 0; i < 8; ++i) nonce[4 + i] = ad[i] = uint8_t(*seq >> (56 - 8 * i));
    ad[8] = 23, ad[9] = 3, ad[10] = 3, ad[11] = uint8_t(kRecord >> 8), ad[12] = uint8_t(kRecord);
    ++*seq;
    int len = 0, fin = 0;
    if (!EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce) ||
        !EVP_EncryptUpdate(enc, nullptr, &len, ad, 13) ||
        !EVP_EncryptUpdate(enc, sealed.data(), &len, in.data(), kRecord) ||
        !EVP_EncryptFinal_ex(enc, sealed.data() + len, &fin) ||
        !EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, tag))
      return false;
    if (!EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nonce) ||
        !EVP_DecryptUpdate(dec, nullptr, &len, ad, 13) ||
        !EVP_DecryptUpdate(dec, out.data(), &len, sealed.data(), kRecord) ||
        !EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, tag) || EVP_DecryptFinal_ex(dec, out.data() + len, &fin) <= 0)
      return false;
  }
  return true;
}

void Measure(const char* name, int keyLen) {
  std::vector<uint8_t> in(kRecord), out(kRecord), sealed(kRecord + 16);
  for (int i = 0; i < kRecord; ++i) in[i] = uint8_t(i * 31 + 7);
  VRdpClient writer, reader;
  if (!Join(writer, reader, keyLen)) {
    printf("%s: no socket pair\n", name);
    exit(1);
  }
  uint8_t key[32];
  memcpy(key, writer.clientWriteKey, 32);
  const EVP_CIPHER* cipher = keyLen == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(enc, cipher, nullptr, key, nullptr);
  EVP_DecryptInit_ex(dec, cipher, nullptr, key, nullptr);
  uint64_t seq = 0;
  // Both sides must carry the bytes before any timing counts.
  if (!Ours(writer, reader, in, out, 1) || out != in || !Reference(enc, dec, in, sealed, out, &seq, 1) || out != in) {
    printf("%s: round trip failed: not timed\n", name);
    exit(1);
  }
  constexpr int kPairs = 9, kRecords = 400;
  std::vector<double> ratios, tOurs, tRef;
  for (int pair = 0; pair < kPairs; ++pair) {
    auto a = std::chrono::steady_clock::now();
    bool ok = Ours(writer, reader, in, out, kRecords);
    auto b = std::chrono::steady_clock::now();
    ok = Reference(enc, dec, in, sealed, out, &seq, kRecords) && ok;
    auto c = std::chrono::steady_clock::now();
    if (!ok) {
      printf("%s: a record failed\n", name);
      exit(1);
    }
    tOurs.push_back(Seconds(a, b) / kRecords);
    tRef.push_back(Seconds(b, c) / kRecords);
    ratios.push_back(tRef.back() / tOurs.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(tOurs.begin(), tOurs.end());
  std::sort(tRef.begin(), tRef.end());
  const double mb = kRecord / 1048576.0;
  printf("%-12s Write+ReadExact %7.0f MB/s  EVP seal+open %7.0f MB/s  t_ref/t_ours median %.2f (min %.2f, max %.2f)\n",
         name, mb / tOurs[kPairs / 2], mb / tRef[kPairs / 2], ratios[kPairs / 2], ratios.front(), ratios.back());
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
}

}  // namespace

int main() {
  Measure("AES-128-GCM", 16);
  Measure("AES-256-GCM", 32);
  return 0;
}
