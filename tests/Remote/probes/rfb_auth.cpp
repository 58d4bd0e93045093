// The client and server computations of RFB authentication for the live
// peers of tests/Remote/capture/rfbpeer.py.
//   rfb_auth vnc <challenge hex> <password hex>        -> response hex
//   rfb_auth ard-client <user hex> <password hex>      stdin: g, L, p, Y as on the wire;
//                                                      stdout: 128 + L bytes as on the wire
//   rfb_auth ard-server <p hex> <x hex> <credentials hex> <client key hex>
//                                                      -> user hex, password hex (two lines)
// Exit status 1 when the computation refuses its input.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "VAllocator.h"
#include "VRfbAuth.h"
#include "VRuntime.h"

namespace {

std::vector<uint8_t> Hex(const char* s) {
  std::vector<uint8_t> out;
  size_t n = strlen(s);
  for (size_t i = 0; i + 1 < n; i += 2) {
    unsigned v = 0;
    sscanf(s + i, "%2x", &v);
    out.push_back(uint8_t(v));
  }
  return out;
}

void PrintHex(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) printf("%02x", p[i]);
  printf("\n");
}

velmo::VString Text(const std::vector<uint8_t>& b) {
  return velmo::VString(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

bool ReadAll(uint8_t* p, size_t n) { return fread(p, 1, n, stdin) == n; }

}  // namespace

namespace tavrix {

int main(int argc, char** argv) {
  velmo::RuntimeInitMainThread();
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "vnc" && argc == 4) {
    std::vector<uint8_t> challenge = Hex(argv[2]), pw = Hex(argv[3]);
    if (challenge.size() != 16) return 2;
    uint8_t r[16];
    if (!velmo::RfbVncAuthResponse(challenge.data(), Text(pw), r)) return 1;
    PrintHex(r, 16);
    return 0;
  }
  if (mode == "ard-client" && argc == 4) {
    uint8_t head[4];
    if (!ReadAll(head, 4)) return 2;
    uint16_t g = uint16_t(head[0] << 8 | head[1]);
    int L = head[2] << 8 | head[3];
    std::vector<uint8_t> p(L ? L : 1), y(L ? L : 1);
    if (L && (!ReadAll(p.data(), size_t(L)) || !ReadAll(y.data(), size_t(L)))) return 2;
    uint8_t enc[128];
    velmo::VBytes A;
    if (!velmo::RfbArdClientResponse(g, p.data(), L, y.data(), Text(Hex(argv[2])), Text(Hex(argv[3])),
                                     enc, A))
      return 1;
    fwrite(enc, 1, 128, stdout);
    fwrite(A.Data(), 1, A.Size(), stdout);
    return 0;
  }
  if (mode == "ard-server" && argc == 6) {
    std::vector<uint8_t> p = Hex(argv[2]), x = Hex(argv[3]), enc = Hex(argv[4]), a = Hex(argv[5]);
    if (enc.size() != 128 || a.size() != p.size()) return 2;
    velmo::VString user, pw;
    if (!velmo::RfbArdServerDecrypt(p.data(), int(p.size()), x.data(), int(x.size()), enc.data(),
                                    a.data(), user, pw))
      return 1;
    PrintHex(reinterpret_cast<const uint8_t*>(user.Data()), size_t(user.Length()));
    PrintHex(reinterpret_cast<const uint8_t*>(pw.Data()), size_t(pw.Length()));
    return 0;
  }
  return 2;
}

}  // namespace tavrix
