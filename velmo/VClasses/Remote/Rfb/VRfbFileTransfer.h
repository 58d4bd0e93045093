// Files over an RFB connection without SSH:
// - the FileTransfer extension (message type 7 both ways): a 12-byte header
//   {type 7, content type, 16-bit parameter, 32-bit size, 32-bit data
//   length} followed by the data; content types 8 offer, 9 accept, 5 file
//   packet (parameter 1: zlib-compressed), 6 end of file;
// - the clipboard upload script: a "# TAVRIX_FILE:<name>:<size>" marker line
//   and one PowerShell or POSIX shell command that rebuilds the file from
//   base64 in the remote Desktop folder when pasted into a terminal. Text
//   that comes back through the server clipboard with the same marker is a
//   file sent to us.
// Builders return an empty VBytes / VString on a bad argument or exhausted
// memory. Parsers read only inside the lengths they are given.
#pragma once
#include <stdint.h>
#include "VBytes.h"
#include "VString.h"

namespace velmo {

inline constexpr uint32_t kRfbFileTransferMaxData = 67108864;   // 64 MiB per message
inline constexpr uint32_t kRfbFilePacketMaxPlain = 16777216;    // 16 MiB per packet
inline constexpr uint32_t kRfbUploadScriptMaxSize = 67108864;   // declared file size
inline constexpr int kRfbFileTransferHeaderSize = 12;

enum RfbFileTransferContent : uint8_t {
  RfbFileContent_Packet = 5,
  RfbFileContent_End = 6,
  RfbFileContent_Offer = 8,
  RfbFileContent_Accept = 9,
};

VBytes RfbBuildFileTransfer(uint8_t contentType, uint16_t parameter, uint32_t size, const uint8_t* data,
                            uint32_t length);
// Content type 8: size = fileSize, data = the path followed by ",0".
VBytes RfbBuildFileTransferOffer(const VString& remotePath, uint32_t fileSize);
// Content type 5; zlib-compressed (parameter 1) when allowed and smaller.
VBytes RfbBuildFilePacket(const uint8_t* data, uint32_t length, bool allowCompression);
VBytes RfbBuildFileTransferEnd();
// header: 12 bytes. Every out pointer may be null.
[[nodiscard]] bool RfbParseFileTransferHeader(const uint8_t* header, uint8_t* contentType, uint16_t* parameter,
                                uint32_t* size, uint32_t* length);
// The plain bytes of a file packet's data; out is emptied first.
[[nodiscard]] bool RfbUnpackFileData(uint16_t parameter, const uint8_t* data, uint32_t length, VBytes& out);

VString RfbBuildUploadScript(const VString& fileName, const VBytes& content, bool windowsTarget);
// name and content may be null. Refuses a script whose name sanitises to
// nothing usable or whose base64 does not decode to exactly the declared size.
[[nodiscard]] bool RfbParseUploadScript(const VString& text, VString* name, VBytes* content);
// The last path component with every byte outside A-Z a-z 0-9 - . _ turned
// into "_"; empty when the result would be a hidden file (leading ".") or a
// Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case, with or
// without an extension).
VString RfbSanitizeFileName(const VString& name);

}  // namespace velmo
