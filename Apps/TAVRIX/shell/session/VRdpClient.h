// VRdpClient: the RDP client the session controller drives. This build has
// no RDP protocol yet: the client is never connected, so every call made on
// it from outside the worker is refused.
#pragma once
#include <stdint.h>

namespace tavrix {

class VRdpClient {
 public:
  bool IsConnected() const { return false; }
  void Close() {}
  bool SendRefreshRect(int width, int height) {
    (void)width;
    (void)height;
    return false;
  }
  bool SendKeysym(uint32_t keysym, bool down) {
    (void)keysym;
    (void)down;
    return false;
  }
  // previousMask: the buttons sent last, so releases can be told apart.
  bool SendPointer(int x, int y, int buttonMask, int previousMask) {
    (void)x;
    (void)y;
    (void)buttonMask;
    (void)previousMask;
    return false;
  }
};

}  // namespace tavrix
