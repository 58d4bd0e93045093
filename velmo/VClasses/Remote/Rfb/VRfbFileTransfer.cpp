#include "VRfbFileTransfer.h"

#include "VBase64.h"
#include "VByteReader.h"
#include "VRuntime.h"
#include "VZlib.h"

namespace velmo {

namespace {

const char kScriptMarker[] = "# TAVRIX_FILE:";
constexpr int kScriptMarkerLength = int(sizeof kScriptMarker - 1);
const char kPosixPrefix[] = "printf '%s' '";
constexpr int kPosixPrefixLength = int(sizeof kPosixPrefix - 1);

bool IsSafeNameByte(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The names Windows maps to devices whatever follows the first dot.
bool IsWindowsDeviceStem(const char* s, int n) {
  char u[4];
  if (n == 3) {
    for (int i = 0; i < 3; ++i) u[i] = UpperAscii(s[i]);
    static const char kThree[4][4] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* d : kThree)
      if (u[0] == d[0] && u[1] == d[1] && u[2] == d[2]) return true;
    return false;
  }
  if (n == 4 && s[3] >= '1' && s[3] <= '9') {
    for (int i = 0; i < 3; ++i) u[i] = UpperAscii(s[i]);
    return (u[0] == 'C' && u[1] == 'O' && u[2] == 'M') || (u[0] == 'L' && u[1] == 'P' && u[2] == 'T');
  }
  return false;
}

bool IsUnusableName(const VString& name) {
  return name.IsEmpty() || name.Compare(".") == 0 || name.Compare("..") == 0;
}

}  // namespace

VBytes RfbBuildFileTransfer(uint8_t contentType, uint16_t parameter, uint32_t size, const uint8_t* data,
                            uint32_t length) {
  if (length > kRfbFileTransferMaxData || (!data && length != 0)) return VBytes();
  VBytes out;
  if (!out.Alloc(uint32_t(kRfbFileTransferHeaderSize) + length)) return VBytes();
  uint8_t* p = out.Data();
  p[0] = 7;
  p[1] = contentType;
  StoreU16Be(p + 2, parameter);
  StoreU32Be(p + 4, size);
  StoreU32Be(p + 8, length);
  if (length) memcpy(p + kRfbFileTransferHeaderSize, data, length);
  return out;
}

VBytes RfbBuildFileTransferOffer(const VString& remotePath, uint32_t fileSize) {
  if (remotePath.IsEmpty()) return VBytes();
  VString text(remotePath.Data(), remotePath.Length());
  text.Append(",0");
  if (text.Length() != remotePath.Length() + 2) return VBytes();
  return RfbBuildFileTransfer(RfbFileContent_Offer, 0, fileSize, reinterpret_cast<const uint8_t*>(text.Data()),
                              uint32_t(text.Length()));
}

VBytes RfbBuildFilePacket(const uint8_t* data, uint32_t length, bool allowCompression) {
  if (length > kRfbFilePacketMaxPlain || (!data && length != 0)) return VBytes();
  if (allowCompression && length != 0) {
    VBytes packed = ZlibCompress(data, int(length));
    if (packed.Size() != 0 && packed.Size() < length)
      return RfbBuildFileTransfer(RfbFileContent_Packet, 1, length, packed.Data(), packed.Size());
  }
  return RfbBuildFileTransfer(RfbFileContent_Packet, 0, length, data, length);
}

VBytes RfbBuildFileTransferEnd() { return RfbBuildFileTransfer(RfbFileContent_End, 0, 0, nullptr, 0); }

bool RfbParseFileTransferHeader(const uint8_t* header, uint8_t* contentType, uint16_t* parameter,
                                uint32_t* size, uint32_t* length) {
  if (!header) return false;
  VByteReader r(header, size_t(kRfbFileTransferHeaderSize));
  const uint8_t type = r.U8();
  const uint8_t content = r.U8();
  const uint16_t param = r.U16Be();
  const uint32_t fileSize = r.U32Be();
  const uint32_t n = r.U32Be();
  if (type != 7 || n > kRfbFileTransferMaxData) return false;
  if (contentType) *contentType = content;
  if (parameter) *parameter = param;
  if (size) *size = fileSize;
  if (length) *length = n;
  return true;
}

bool RfbUnpackFileData(uint16_t parameter, const uint8_t* data, uint32_t length, VBytes& out) {
  out.Clear();
  if (!data && length != 0) return false;
  if (length == 0) return true;
  if (length > kRfbFileTransferMaxData) return false;
  if (parameter == 0) {
    VBytes copy(data, length);
    if (copy.Size() != length) return false;
    out = static_cast<VBytes&&>(copy);
    return true;
  }
  if (parameter == 1) {
    VBytes plain = ZlibDecompress(data, int(length), int64_t(kRfbFileTransferMaxData));
    if (plain.Size() == 0) return false;
    out = static_cast<VBytes&&>(plain);
    return true;
  }
  return false;
}

VString RfbSanitizeFileName(const VString& name) {
  int n = name.Length();
  if (n == 0) return VString();
  const char* s = name.Data();
  int start = 0;
  for (int i = 0; i < n; ++i)
    if (s[i] == '/' || s[i] == '\\') start = i + 1;
  int m = n - start;
  if (m == 0) return VString();
  VString out;
  char* w = out.SetLength(m);
  if (!w) return VString();
  for (int i = 0; i < m; ++i) {
    uint8_t c = uint8_t(s[start + i]);
    w[i] = IsSafeNameByte(c) ? char(c) : '_';
  }
  // Hidden files and device names are refused, not repaired: the caller
  // falls back to its own name or drops the file.
  int stem = out.IndexOf('.');
  if (stem < 0) stem = m;
  if (out.Data()[0] == '.' || IsWindowsDeviceStem(out.Data(), stem)) return VString();
  return out;
}

VString RfbBuildUploadScript(const VString& fileName, const VBytes& content, bool windowsTarget) {
  VString name = RfbSanitizeFileName(fileName);
  if (IsUnusableName(name)) name = "upload.bin";
  if (content.Size() > uint32_t(kVStringMaxLength)) return VString();
  VString b64;
  if (content.Size() != 0) {
    b64 = Base64Encode(content);
    if (b64.IsEmpty()) return VString();
  }
  char sizeText[16];
  snprintf(sizeText, int(sizeof sizeText), "%d", int(content.Size()));
  int64_t total = kScriptMarkerLength + int64_t(name.Length()) + 1 + int64_t(strlen(sizeText)) + 1 +
                  (windowsTarget ? 1 : 2) * int64_t(b64.Length()) + 3 * int64_t(name.Length()) + 200;
  if (total > kVStringMaxLength) return VString();
  VString out;
  if (!out.Reserve(int(total))) return VString();
  out.Append(kScriptMarker);
  out.Append(name);
  out.Append(':');
  out.Append(sizeText);
  out.Append('\n');
  if (windowsTarget) {
    out.Append("[IO.File]::WriteAllBytes(\"$HOME\\Desktop\\");
    out.Append(name);
    out.Append("\", [Convert]::FromBase64String('");
    out.Append(b64);
    out.Append("'))");
  } else {
    out.Append(kPosixPrefix);
    out.Append(b64);
    out.Append("' | base64 -D > \"$HOME/Desktop/");
    out.Append(name);
    out.Append("\" 2>/dev/null || printf '%s' '");
    out.Append(b64);
    out.Append("' | base64 -d > \"$HOME/Desktop/");
    out.Append(name);
    out.Append("\"");
  }
  return out;
}

bool RfbParseUploadScript(const VString& text, VString* name, VBytes* content) {
  int n = text.Length();
  const char* s = text.Data();
  if (n <= kScriptMarkerLength || memcmp(s, kScriptMarker, size_t(kScriptMarkerLength)) != 0) return false;
  int lineEnd = -1;
  int colon = -1;
  for (int i = kScriptMarkerLength; i < n; ++i) {
    if (s[i] == '\n') {
      lineEnd = i;
      break;
    }
    if (s[i] == ':' && colon < 0) colon = i;
  }
  if (lineEnd < 0 || colon < 0 || colon == kScriptMarkerLength || colon + 1 == lineEnd) return false;
  VString fileName = RfbSanitizeFileName(VString(s + kScriptMarkerLength, colon - kScriptMarkerLength));
  if (IsUnusableName(fileName)) return false;
  VString sizeText(s + colon + 1, lineEnd - colon - 1);
  int declared = atoi(sizeText.Data());
  if (declared < 0 || uint32_t(declared) > kRfbUploadScriptMaxSize) return false;

  int pos = lineEnd + 1;
  int b64Start;
  if (n - pos >= kPosixPrefixLength && memcmp(s + pos, kPosixPrefix, size_t(kPosixPrefixLength)) == 0) {
    b64Start = pos + kPosixPrefixLength;
  } else {
    const void* q = memchr(s + pos, '\'', size_t(n - pos));
    if (!q) return false;
    b64Start = int(static_cast<const char*>(q) - s) + 1;
  }
  const void* endQuote = memchr(s + b64Start, '\'', size_t(n - b64Start));
  if (!endQuote) return false;
  int b64Length = int(static_cast<const char*>(endQuote) - s) - b64Start;
  VBytes bytes;
  if (!Base64DecodeBuffer(s + b64Start, size_t(b64Length), true, bytes)) return false;
  if (bytes.Size() != uint32_t(declared)) return false;
  if (name) *name = fileName;
  if (content) *content = static_cast<VBytes&&>(bytes);
  return true;
}

}  // namespace velmo
