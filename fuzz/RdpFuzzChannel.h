// A byte-source channel for the RDP fuzz targets: the fuzzer's bytes wait in
// one end of a local socket pair whose writing side is then shut, and the
// client reads the other end through its ordinary socket code (so the loops
// that read straight from the socket are the ones fuzzed). What the client
// writes lands in the pair's buffer unread. Linux only, like the fuzz build.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VRdpClient.h"

namespace rdpfuzz {

// Feeds at most 100000 bytes (well inside the pair's buffer); false when the
// pair cannot be made.
inline bool Feed(velmo::VRdpClient& client, const uint8_t* data, size_t size, int* peer) {
  int sv[2];
  if (size > 100000 || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
  int sndbuf = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(sv[1], data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  shutdown(sv[1], SHUT_WR);
  client.socket.Attach(velmo::SOCKET(sv[0]));
  *peer = sv[1];
  return true;
}

}  // namespace rdpfuzz
