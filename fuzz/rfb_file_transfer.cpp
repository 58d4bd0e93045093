// The FileTransfer header and packet parsers and the clipboard upload-script
// parser (server clipboard text reaches it) on hostile input.
#include <stdint.h>
#include <stdlib.h>
#include "VBytes.h"
#include "VRfbFileTransfer.h"
#include "VString.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  int n = int(size);
  // Script parser on the whole input as text.
  VString text(reinterpret_cast<const char*>(data), n);
  VString name;
  VBytes content;
  if (RfbParseUploadScript(text, &name, &content)) {
    VString clean = RfbSanitizeFileName(name);
    if (clean.Length() != name.Length() || name.IsEmpty() || name.Data()[0] == '.') abort();
    // What parses rebuilds into a script that parses to the same file.
    VString again = RfbBuildUploadScript(name, content, (data[0] & 1) != 0);
    VString name2;
    VBytes content2;
    if (!RfbParseUploadScript(again, &name2, &content2) || name2.Compare(name.Data()) != 0 ||
        content2.Compare(content) != 0)
      abort();
  }
  RfbSanitizeFileName(text);
  // Header and packet data.
  if (n >= 12) {
    uint8_t type;
    uint16_t parameter;
    uint32_t sz, length;
    if (RfbParseFileTransferHeader(data, &type, &parameter, &sz, &length)) {
      if (data[0] != 7 || length > kRfbFileTransferMaxData) abort();
      uint32_t avail = uint32_t(n - 12);
      VBytes out;
      (void)RfbUnpackFileData(parameter, data + 12, length < avail ? length : avail, out);
      if (out.Size() > kRfbFileTransferMaxData) abort();
    }
  }
  VBytes out;
  if (RfbUnpackFileData(1, data, uint32_t(n), out) && out.Size() <= (1u << 20)) {
    VBytes packet = RfbBuildFilePacket(out.Data(), out.Size(), true);
    VBytes back;
    uint16_t parameter = 0;
    uint32_t length = 0;
    if ((!RfbParseFileTransferHeader(packet.Data(), nullptr, &parameter, nullptr, &length) ||
         !RfbUnpackFileData(parameter, packet.Data() + 12, length, back) || back.Compare(out) != 0))
      abort();
  }
  return 0;
}
