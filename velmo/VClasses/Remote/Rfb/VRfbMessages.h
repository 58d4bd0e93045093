// RFB (RFC 6143) handshake and client-to-server messages as free functions on
// byte buffers. Integers on the wire are big-endian. Builders return one
// complete message, or an empty VBytes for an out-of-range argument or
// exhausted memory; parsers never read past the length they are given.
#pragma once
#include <stdint.h>
#include "VBytes.h"
#include "VRemoteFramebuffer.h"
#include "VString.h"

namespace velmo {

enum RfbSecurityType : int {
  RfbSecurity_None = 1,
  RfbSecurity_VncAuth = 2,
  RfbSecurity_AppleDh = 30,
};

enum RfbEncoding : int32_t {
  RfbEncoding_Raw = 0,
  RfbEncoding_CopyRect = 1,
  RfbEncoding_Rre = 2,
  RfbEncoding_Hextile = 5,
  RfbEncoding_Zlib = 6,
  RfbEncoding_Tight = 7,
  RfbEncoding_Zrle = 16,
  RfbEncoding_RichCursor = -239,
  RfbEncoding_DesktopSize = -223,
  RfbEncoding_LastRect = -224,
};

struct VRfbServerInit {
  uint16_t framebufferWidth;
  uint16_t framebufferHeight;
  VRfbPixelFormat format;
  VString desktopName;
  VRfbServerInit() : framebufferWidth(0), framebufferHeight(0) {}
};

struct VRfbRectHeader {
  uint16_t x;
  uint16_t y;
  uint16_t width;
  uint16_t height;
  int32_t encoding;
  VRfbRectHeader() : x(0), y(0), width(0), height(0), encoding(0) {}
};

// The 12-byte "RFB xxx.yyy\n" line; isApple for "RFB 003.889\n".
[[nodiscard]] bool RfbParseVersion(const uint8_t* data, int length, int* major, int* minor, bool* isApple);
VBytes RfbBuildVersion(int major, int minor);
int RfbChooseMinorVersion(int serverMajor, int serverMinor);
const char* RfbSecurityTypeName(int type);
// Automatic choice among the offered types; 0 when none is usable.
[[nodiscard]] int RfbChooseSecurityType(const uint8_t* types, int count, bool haveUserName, bool havePassword);
VBytes RfbBuildClientInit(bool shared);
[[nodiscard]] bool RfbParseServerInit(const uint8_t* data, int length, VRfbServerInit* out, int* consumed);
VBytes RfbBuildServerInit(const VRfbServerInit& init);
VBytes RfbBuildSetPixelFormat(const VRfbPixelFormat& format);
VBytes RfbBuildSetEncodings(const int32_t* encodings, int count);
VBytes RfbBuildFramebufferUpdateRequest(bool incremental, int x, int y, int width, int height);
VBytes RfbBuildKeyEvent(bool down, uint32_t keysym);
VBytes RfbBuildPointerEvent(int buttonMask, int x, int y);
VBytes RfbBuildClientCutText(const VString& text);
// The 12-byte rectangle header at the start of data (RFC 6143 section
// 7.6.1); false when fewer than 12 bytes are given.
[[nodiscard]] bool RfbParseRectHeader(const uint8_t* data, int length, VRfbRectHeader* out);
void RfbWriteRectHeader(uint8_t* out, int x, int y, int width, int height, int32_t encoding);
const char* RfbEncodingName(int32_t encoding);
// Big-endian number to exactly n (16-bit) bytes: left-padded with zeros, or
// its last n bytes; empty for n 0.
VBytes BytesFixedWidth(const VBytes& number, int n);

}  // namespace velmo
