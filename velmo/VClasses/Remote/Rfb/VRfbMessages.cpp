#include "VRfbMessages.h"

#include "VByteReader.h"
#include "VRuntime.h"

namespace velmo {

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool RfbParseVersion(const uint8_t* bytes, int length, int* major, int* minor, bool* isApple) {
  if (!bytes || length < 0) return false;
  VByteReader r(bytes, size_t(length));
  // The line has a fixed layout: the checks below index a 12-byte view.
  const uint8_t* data = r.Ptr(12);
  if (!data) return false;
  if (data[0] != 'R' || data[1] != 'F' || data[2] != 'B' || data[3] != ' ' || data[7] != '.' ||
      data[11] != 10)
    return false;
  static constexpr int kDigits[6] = {4, 5, 6, 8, 9, 10};
  for (int i : kDigits)
    if (!IsDigit(data[i])) return false;
  int ma = (data[4] - '0') * 100 + (data[5] - '0') * 10 + (data[6] - '0');
  int mi = (data[8] - '0') * 100 + (data[9] - '0') * 10 + (data[10] - '0');
  if (major) *major = ma;
  if (minor) *minor = mi;
  if (isApple) *isApple = ma == 3 && mi == 889;
  return true;
}

VBytes RfbBuildVersion(int major, int minor) {
  if (major < 0 || major > 999 || minor < 0 || minor > 999) return VBytes();
  VBytes out;
  if (!out.Alloc(12)) return VBytes();
  uint8_t* p = out.Data();
  p[0] = 'R';
  p[1] = 'F';
  p[2] = 'B';
  p[3] = ' ';
  p[4] = uint8_t('0' + major / 100);
  p[5] = uint8_t('0' + major / 10 % 10);
  p[6] = uint8_t('0' + major % 10);
  p[7] = '.';
  p[8] = uint8_t('0' + minor / 100);
  p[9] = uint8_t('0' + minor / 10 % 10);
  p[10] = uint8_t('0' + minor % 10);
  p[11] = 10;
  return out;
}

int RfbChooseMinorVersion(int serverMajor, int serverMinor) {
  if (serverMajor < 3) return 3;
  if (serverMajor > 3) return 8;
  if (serverMinor >= 8) return 8;
  if (serverMinor == 7) return 7;
  return 3;
}

const char* RfbSecurityTypeName(int type) {
  switch (type & 0xff) {
    case 1: return "None (1)";
    case 2: return "VNC Auth DES (2)";
    case 30: return "Apple Remote Desktop DH-AES (30)";
    case 35: return "Apple UltraVNC (35)";
    case 36: return "Apple SRP (36)";
    default: return "Unknown";
  }
}

int RfbChooseSecurityType(const uint8_t* types, int count, bool haveUserName, bool havePassword) {
  if (!types || count < 1) return 0;
  bool has1 = false, has2 = false, has30 = false;
  for (int i = 0; i < count; ++i) {
    if (types[i] == 1) has1 = true;
    if (types[i] == 2) has2 = true;
    if (types[i] == 30) has30 = true;
  }
  if (has30 && haveUserName) return 30;
  if (has2 && havePassword && !haveUserName) return 2;
  if (has1 && !haveUserName && !havePassword) return 1;
  if (has30) return 30;
  if (has2) return 2;
  if (has1) return 1;
  return 0;
}

VBytes RfbBuildClientInit(bool shared) {
  uint8_t b = shared ? 1 : 0;
  return VBytes(&b, 1);
}

bool RfbParseServerInit(const uint8_t* data, int length, VRfbServerInit* out, int* consumed) {
  if (!data || length < 0 || !out) return false;
  VByteReader r(data, size_t(length));
  const uint16_t width = r.U16Be();
  const uint16_t height = r.U16Be();
  const uint8_t* format = r.Ptr(16);
  const uint32_t n = r.U32Be();
  if (r.Failed()) return false;
  // PIXEL_FORMAT: bits-per-pixel at 0, the three shifts at 10..12.
  const uint8_t bpp = format[0];
  if (bpp != 8 && bpp != 16 && bpp != 32) return false;
  if (format[10] >= 32 || format[11] >= 32 || format[12] >= 32) return false;
  if (n > 65536) return false;
  const uint8_t* name = r.Ptr(n);
  if (!name) return false;
  out->framebufferWidth = width;
  out->framebufferHeight = height;
  if (!out->format.ParseWire(format)) return false;
  if (n == 0)
    out->desktopName = VString();
  else
    out->desktopName = VString(reinterpret_cast<const char*>(name), int(n));
  if (consumed) *consumed = int(r.Offset());
  return true;
}

VBytes RfbBuildServerInit(const VRfbServerInit& init) {
  int n = init.desktopName.Length();
  if (n < 0) n = 0;
  VBytes out;
  if (!out.Alloc(uint32_t(24 + n))) return VBytes();
  uint8_t* p = out.Data();
  StoreU16Be(p, uint16_t(init.framebufferWidth));
  StoreU16Be(p + 2, uint16_t(init.framebufferHeight));
  init.format.WriteWire(p + 4);
  StoreU32Be(p + 20, uint32_t(n));
  if (n > 0) memcpy(p + 24, init.desktopName.Data(), size_t(n));
  return out;
}

VBytes RfbBuildSetPixelFormat(const VRfbPixelFormat& format) {
  VBytes out(20);
  if (out.Size() != 20) return VBytes();
  format.WriteWire(out.Data() + 4);
  return out;
}

VBytes RfbBuildSetEncodings(const int32_t* encodings, int count) {
  if (count < 0 || count > 256 || (count > 0 && !encodings)) return VBytes();
  VBytes out(uint32_t(4 + 4 * count));
  if (out.Size() != uint32_t(4 + 4 * count)) return VBytes();
  uint8_t* p = out.Data();
  p[0] = 2;
  StoreU16Be(p + 2, uint16_t(count));
  for (int i = 0; i < count; ++i) StoreU32Be(p + 4 + 4 * i, uint32_t(encodings[i]));
  return out;
}

VBytes RfbBuildFramebufferUpdateRequest(bool incremental, int x, int y, int width, int height) {
  VBytes out(10);
  if (out.Size() != 10) return VBytes();
  uint8_t* p = out.Data();
  p[0] = 3;
  p[1] = incremental ? 1 : 0;
  StoreU16Be(p + 2, uint16_t(x));
  StoreU16Be(p + 4, uint16_t(y));
  StoreU16Be(p + 6, uint16_t(width));
  StoreU16Be(p + 8, uint16_t(height));
  return out;
}

VBytes RfbBuildKeyEvent(bool down, uint32_t keysym) {
  VBytes out(8);
  if (out.Size() != 8) return VBytes();
  uint8_t* p = out.Data();
  p[0] = 4;
  p[1] = down ? 1 : 0;
  StoreU32Be(p + 4, keysym);
  return out;
}

VBytes RfbBuildPointerEvent(int buttonMask, int x, int y) {
  VBytes out(6);
  if (out.Size() != 6) return VBytes();
  uint8_t* p = out.Data();
  p[0] = 5;
  p[1] = uint8_t(buttonMask);
  StoreU16Be(p + 2, uint16_t(x));
  StoreU16Be(p + 4, uint16_t(y));
  return out;
}

VBytes RfbBuildClientCutText(const VString& text) {
  int n = text.Length();
  if (n < 0) n = 0;
  VBytes out(uint32_t(8 + n));
  if (out.Size() != uint32_t(8 + n)) return VBytes();
  uint8_t* p = out.Data();
  p[0] = 6;
  StoreU32Be(p + 4, uint32_t(n));
  if (n > 0) memcpy(p + 8, text.Data(), size_t(n));
  return out;
}

bool RfbParseRectHeader(const uint8_t* data, int length, VRfbRectHeader* out) {
  if (!data || length < 0 || !out) return false;
  VByteReader r(data, size_t(length));
  VRfbRectHeader h;
  h.x = r.U16Be();
  h.y = r.U16Be();
  h.width = r.U16Be();
  h.height = r.U16Be();
  h.encoding = int32_t(r.U32Be());
  if (r.Failed()) return false;
  *out = h;
  return true;
}

void RfbWriteRectHeader(uint8_t* out, int x, int y, int width, int height, int32_t encoding) {
  StoreU16Be(out, uint16_t(x));
  StoreU16Be(out + 2, uint16_t(y));
  StoreU16Be(out + 4, uint16_t(width));
  StoreU16Be(out + 6, uint16_t(height));
  StoreU32Be(out + 8, uint32_t(encoding));
}

const char* RfbEncodingName(int32_t encoding) {
  switch (encoding) {
    case 0: return "Raw";
    case 1: return "CopyRect";
    case 2: return "RRE";
    case 5: return "Hextile";
    case 6: return "Zlib";
    case 7: return "Tight";
    case 16: return "ZRLE";
    case -239: return "RichCursor";
    case -223: return "DesktopSize";
    default: return "Other";
  }
}

VBytes BytesFixedWidth(const VBytes& number, int n) {
  uint32_t width = uint16_t(n);
  if (width == 0) return VBytes();
  VBytes out(width);
  if (out.Size() != width) return VBytes();
  uint32_t len = number.Size();
  if (len >= width)
    memcpy(out.Data(), number.Data() + (len - width), width);
  else if (len > 0)
    memcpy(out.Data() + (width - len), number.Data(), len);
  return out;
}

}  // namespace velmo
