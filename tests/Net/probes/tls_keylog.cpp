// Writes key-log lines for the key-log tests, which run it as a child so that
// each case sees SSLKEYLOGFILE read afresh (it is read once per process).
//   tls_keylog state           prints "enabled=N write=N"
//   tls_keylog append COUNT    one line per count, label CLIENT_TRAFFIC_SECRET_0
//   tls_keylog threads COUNT   two threads writing COUNT lines each at once
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VThread.h"
#include "VTlsKeyLog.h"

using namespace velmo;

namespace {

struct Writer {
  uint8_t fill;
  int count;
  int ok;
};

int64_t WriteLines(void* arg) {
  Writer* w = static_cast<Writer*>(arg);
  uint8_t random[32], secret[48];
  memset(random, w->fill, sizeof random);
  for (int i = 0; i < w->count; i++) {
    memset(secret, w->fill ^ uint8_t(i), sizeof secret);
    if (KeyLogWrite("SERVER_HANDSHAKE_TRAFFIC_SECRET", random, secret, 48)) w->ok++;
  }
  return 0;
}

}  // namespace

namespace tavrix {

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  uint8_t random[32], secret[32];
  for (int i = 0; i < 32; i++) {
    random[i] = uint8_t(i);
    secret[i] = uint8_t(0xF0 ^ i);
  }
  if (strcmp(argv[1], "state") == 0) {
    bool enabled = KeyLogEnabled();
    bool wrote = KeyLogWrite("CLIENT_HANDSHAKE_TRAFFIC_SECRET", random, secret, 32);
    printf("enabled=%d write=%d\n", enabled ? 1 : 0, wrote ? 1 : 0);
    return 0;
  }
  int count = argc > 2 ? atoi(argv[2]) : 1;
  if (strcmp(argv[1], "append") == 0) {
    int ok = 0;
    for (int i = 0; i < count; i++) {
      secret[0] = uint8_t(i);
      if (KeyLogWrite("CLIENT_TRAFFIC_SECRET_0", random, secret, 32)) ok++;
    }
    printf("ok=%d\n", ok);
    return 0;
  }
  if (strcmp(argv[1], "threads") == 0) {
    Writer a = {0x11, count, 0}, b = {0x22, count, 0};
    uint32_t ta = 0, tb = 0;
    if (!VThread::Start(WriteLines, &a, &ta) || !VThread::Start(WriteLines, &b, &tb)) return 3;
    bool joined = VThread::Join(ta, kWaitInfinite);
    joined = VThread::Join(tb, kWaitInfinite) && joined;
    if (!joined) return 4;
    printf("ok=%d\n", a.ok + b.ok);
    return 0;
  }
  return 2;
}

}  // namespace tavrix
