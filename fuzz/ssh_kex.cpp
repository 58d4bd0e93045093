// SSH key-exchange parsers on hostile bytes: identification lines, KEXINIT
// (re-built from what was parsed, it must parse to the same lists), the
// ECDH reply and mpints.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VSshKex.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  const int n = int(size);
  VString line(reinterpret_cast<const char*>(data), n);
  VString ident = SshParseIdentLine(line);
  if (!ident.IsEmpty() && ident.Length() > line.Length()) abort();

  VSshKexInitLists lists;
  uint8_t cookie[16];
  if (SshParseKexInit(data, n, &lists, cookie)) {
    VBytes again = SshBuildKexInit(cookie, lists);
    VSshKexInitLists second;
    if (!SshParseKexInit(again.Data(), int(again.Size()), &second, nullptr)) abort();
    for (int i = 0; i < 10; ++i)
      if (strcmp(lists.List(i)->Data(), second.List(i)->Data()) != 0) abort();
    VString chosen = SshNegotiateAlgorithm(lists.kex, lists.hostKey);
    if (!chosen.IsEmpty() && !SshNameListContains(lists.hostKey, chosen.Data())) abort();
  }

  VBytes ks, sig;
  uint8_t qs[32];
  (void)SshParseKexEcdhReply(data, n, &ks, qs, &sig);

  VByteReader r(data, size);
  VBytes mag;
  while (SshReadMpint(r, &mag)) {
    VBytes enc = SshEncodeMpint(mag.Data(), int(mag.Size()));
    VByteReader back(enc.Data(), enc.Size());
    VBytes mag2;
    if (!SshReadMpint(back, &mag2) || !(mag == mag2)) abort();
  }
  uint8_t fixed[32];
  VByteReader r2(data, size);
  while (SshReadMpintFixed(r2, fixed, 32)) {
  }
  return 0;
}
