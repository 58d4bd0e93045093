// SFTP reply parsers on hostile bytes: every parser takes the input as one
// complete packet, and VSftpAttrs::Decode takes it raw; whatever parses must
// stay inside the input, and ATTRS re-encoded must decode to the same fields.
#include <stdint.h>
#include <stdlib.h>

#include "VSftpClient.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20) + 64) return 0;
  const int n = int(size);
  (void)SftpPacketType(data, n);
  uint32_t id = 0, version = 0;
  (void)SftpParseVersion(data, n, &version);
  (void)SftpVersionHasExtension(data, n, kSftpPosixRename);
  SftpStatus status;
  if (SftpParseStatus(data, n, &status) && status.message.Length() > n) abort();
  VBytes handle;
  if (SftpParseHandle(data, n, &id, &handle) && int(handle.Size()) > n) abort();
  SftpNameEntry entries[4];
  int count = -1;
  if (SftpParseName(data, n, &id, entries, 4, &count) && (count < 0 || count > 4)) abort();
  VSftpAttrs attrs;
  (void)SftpParseAttrs(data, n, &id, &attrs);
  int used = -1;
  if (attrs.Decode(data, n, &used)) {
    if (used < 4 || used > n) abort();
    VByteWriter w;
    attrs.Encode(w);
    VBytes again = w.Take();
    VSftpAttrs second;
    int used2 = 0;
    if (!second.Decode(again.Data(), int(again.Size()), &used2) || used2 != int(again.Size())) abort();
    if (second.size != attrs.size || second.permissions != attrs.permissions || second.mtime != attrs.mtime) abort();
  }
  return 0;
}
