#include "VRdpConnect.h"

#include <string.h>

#include "VByteReader.h"
#include "VRdpFraming.h"
#include "VRuntime.h"

namespace velmo {

namespace {

// BER length (X.690 8.1.3): short form below 128, else one or two bytes.
void PutBerLength(VBytes& b, uint32_t len) {
  if (len < 128) {
    RdpPutU8(b, uint8_t(len));
  } else if (len < 256) {
    RdpPutU8(b, 0x81);
    RdpPutU8(b, uint8_t(len));
  } else {
    RdpPutU8(b, 0x82);
    RdpPutU16Be(b, uint16_t(len));
  }
}

void PutBerInteger(VBytes& b, uint32_t value) {
  RdpPutU8(b, 0x02);
  if (value > 0x7FFF) {  // positive: a leading zero keeps the sign bit clear
    RdpPutU8(b, 3);
    RdpPutU8(b, 0);
    RdpPutU16Be(b, uint16_t(value));
  } else if (value > 0x7F) {
    RdpPutU8(b, 2);
    RdpPutU16Be(b, uint16_t(value));
  } else {
    RdpPutU8(b, 1);
    RdpPutU8(b, uint8_t(value));
  }
}

void PutTagged(VBytes& b, const uint8_t* tag, int tagLen, const VBytes& content) {
  SecureAppendBytes(b, tag, tagLen);
  PutBerLength(b, content.Size());
  SecureAppendBytes(b, content.Data(), int(content.Size()));
}

void PutDomainParameters(VBytes& b, const uint32_t (&v)[8]) {
  VBytes seq;
  for (uint32_t x : v) PutBerInteger(seq, x);
  const uint8_t tag = 0x30;
  PutTagged(b, &tag, 1, seq);
}

void PutZeros(VBytes& b, int n) {
  for (int i = 0; i < n; ++i) RdpPutU8(b, 0);
}

void PutText(VBytes& b, const VBytes& utf16) { SecureAppendBytes(b, utf16.Data(), int(utf16.Size())); }

// Moves r to the first place where key starts with at least need bytes (key
// included) left from there; false when there is no such place.
template <size_t N>
bool SeekKey(VByteReader* r, const uint8_t (&key)[N], size_t need) {
  while (r->Has(need)) {
    if (memcmp(r->Peek(N).data, key, N) == 0) return true;
    r->Skip(1);
  }
  return false;
}

void Wrap(const VBytes& mcs, VBytes& out) {
  out.Wipe();
  out.Clear();
  RdpPutU8(out, kRdpTpktVersion);
  RdpPutU8(out, 0);
  RdpPutU16Be(out, uint16_t(mcs.Size() + 7));
  RdpPutU8(out, 0x02);  // X.224 Data TPDU: LI 2, DT, EOT
  RdpPutU8(out, 0xF0);
  RdpPutU8(out, 0x80);
  SecureAppendBytes(out, mcs.Data(), int(mcs.Size()));
}

}  // namespace

void RdpBuildMcsConnectInitial(uint16_t width, uint16_t height, uint16_t colourDepth, uint32_t selectedProtocol,
                               VBytes& out) {
  VBytes blocks;
  // CS_CORE (MS-RDPBCGR 2.2.1.3.2)
  RdpPutU16Le(blocks, 0xC001);
  RdpPutU16Le(blocks, 216);
  RdpPutU32Le(blocks, 0x00080004);
  RdpPutU16Le(blocks, width < 640 ? 640 : uint16_t(width & ~3u));
  RdpPutU16Le(blocks, height < 480 ? 480 : height);
  RdpPutU16Le(blocks, 0xCA01);  // RNS_UD_COLOR_8BPP, superseded by highColorDepth
  RdpPutU16Le(blocks, 0xAA03);  // RNS_UD_SAS_DEL
  RdpPutU32Le(blocks, 0x409);
  RdpPutU32Le(blocks, 2600);
  VBytes name;
  Utf8ToUtf16LeBytes("TAVRIX", name, false);
  PutText(blocks, name);
  PutZeros(blocks, 32 - int(name.Size()));
  RdpPutU32Le(blocks, 4);   // IBM enhanced (101/102 keys)
  RdpPutU32Le(blocks, 0);
  RdpPutU32Le(blocks, 12);
  PutZeros(blocks, 64);     // imeFileName
  RdpPutU16Le(blocks, 0xCA01);
  RdpPutU16Le(blocks, 1);   // clientProductId
  RdpPutU32Le(blocks, 0);   // serialNumber
  RdpPutU16Le(blocks, (colourDepth == 15 || colourDepth == 16 || colourDepth == 24) ? colourDepth : 24);
  RdpPutU16Le(blocks, 0x000F);  // 24, 16, 15 and 32 bpp
  RdpPutU16Le(blocks, 0x0001);  // RNS_UD_CS_SUPPORT_ERRINFO_PDU
  PutZeros(blocks, 64);     // clientDigProductId
  RdpPutU8(blocks, 0);      // connectionType
  RdpPutU8(blocks, 0);
  RdpPutU32Le(blocks, selectedProtocol);
  // CS_SECURITY (2.2.1.3.3)
  RdpPutU16Le(blocks, 0xC002);
  RdpPutU16Le(blocks, 12);
  RdpPutU32Le(blocks, 3);
  RdpPutU32Le(blocks, 0);
  // CS_NET (2.2.1.3.4): no static virtual channels
  RdpPutU16Le(blocks, 0xC003);
  RdpPutU16Le(blocks, 8);
  RdpPutU32Le(blocks, 0);

  // GCC Conference Create Request (T.124 PER, MS-RDPBCGR 2.2.1.3.1).
  static const uint8_t kGccHead[] = {0x00, 0x05, 0x00, 0x14, 0x7C, 0x00, 0x01};
  static const uint8_t kGccMid[] = {0x00, 0x08, 0x00, 0x10, 0x00, 0x01, 0xC0, 0x00, 0x44, 0x75, 0x63, 0x61};
  VBytes gcc;
  SecureAppendBytes(gcc, kGccHead, sizeof kGccHead);
  RdpPutU16Be(gcc, uint16_t((blocks.Size() + 14) | 0x8000));
  SecureAppendBytes(gcc, kGccMid, sizeof kGccMid);
  RdpPutU16Be(gcc, uint16_t(blocks.Size() | 0x8000));
  SecureAppendBytes(gcc, blocks.Data(), int(blocks.Size()));

  // MCS Connect-Initial (T.125 BER).
  static const uint32_t kTarget[8] = {34, 2, 0, 1, 0, 1, 65535, 2};
  static const uint32_t kMinimum[8] = {1, 1, 1, 1, 0, 1, 1056, 2};
  static const uint32_t kMaximum[8] = {65535, 64535, 65535, 1, 0, 1, 65535, 2};
  static const uint8_t kSelectors[] = {0x04, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0xFF};
  VBytes body;
  SecureAppendBytes(body, kSelectors, sizeof kSelectors);
  PutDomainParameters(body, kTarget);
  PutDomainParameters(body, kMinimum);
  PutDomainParameters(body, kMaximum);
  const uint8_t octetString = 0x04;
  PutTagged(body, &octetString, 1, gcc);
  static const uint8_t kConnectInitial[] = {0x7F, 0x65};
  VBytes mcs;
  PutTagged(mcs, kConnectInitial, 2, body);
  Wrap(mcs, out);
}

bool RdpParseMcsConnectResponse(const uint8_t* pdu, int len, VRdpConnectResponse* out) {
  memset(out, 0, sizeof *out);
  out->ioChannelId = kRdpIoChannel;
  if (!pdu || len < 16) return false;
  // The MCS and GCC heads are not parsed: the server data blocks are found
  // behind the H.221 key "McDn" of the GCC Conference Create Response (T.124),
  // taken only where at least two bytes (its PER length) follow the key.
  static const uint8_t kMcDn[4] = {0x4D, 0x63, 0x44, 0x6E};
  VByteReader r(pdu, size_t(len));
  if (!SeekKey(&r, kMcDn, 6)) {
    // No server data: the PDU must still carry the Connect-Response
    // application tag (T.125, [APPLICATION 102] in two bytes).
    static const uint8_t kConnectResponse[2] = {0x7F, 0x66};
    VByteReader scan(pdu, size_t(len));
    return SeekKey(&scan, kConnectResponse, 2);
  }
  r.Skip(4);
  // PER length (X.691 §10.9): one byte, or two when the first has its top bit set.
  const uint8_t first = r.U8();
  if (first & 0x80) r.Skip(1);
  if (r.Failed()) return false;
  // Server data blocks (MS-RDPBCGR 2.2.1.4): type, length (header included).
  while (r.Has(4)) {
    VByteReader header(r.Peek(4).data, 4);
    const uint16_t type = header.U16Le();
    const uint16_t blockLen = header.U16Le();
    if (blockLen < 4 || !r.Has(blockLen)) break;
    VByteReader block = r.Sub(blockLen);
    block.Skip(4);
    if (type == 0x0C03 && blockLen > 7) {  // SC_NET
      out->ioChannelId = block.U16Le();
      const uint16_t count = block.U16Le();
      for (int i = 0; i < count && out->channelCount < 16 && block.Has(2); ++i)
        out->channels[out->channelCount++] = block.U16Le();
    } else if (type == 0x0C02 && blockLen >= 12) {  // SC_SECURITY
      out->haveSecurity = true;
      out->encryptionMethod = block.U32Le();
      out->encryptionLevel = block.U32Le();
    }
  }
  return true;
}

void RdpBuildClientInfo(uint16_t userChannelId, const char* domain, const char* user, const char* password,
                        VBytes& out) {
  VBytes d, u, p;
  Utf8ToUtf16LeBytes(domain, d, false);
  Utf8ToUtf16LeBytes(user, u, false);
  Utf8ToUtf16LeBytes(password, p, false);
  const bool havePassword = p.Size() > 0;
  VBytes info;
  RdpPutU16Le(info, 0x0040);  // SEC_INFO_PKT
  RdpPutU16Le(info, 0);
  RdpPutU32Le(info, 0);       // CodePage
  // MOUSE, DISABLECTRLALTDEL, UNICODE, MAXIMIZESHELL, WINDOWSKEY,
  // NOAUDIOPLAYBACK (0x80000), AUTOLOGON (0x8) only with a password.
  RdpPutU32Le(info, havePassword ? 0x0008013B : 0x00080133);
  RdpPutU16Le(info, uint16_t(d.Size()));
  RdpPutU16Le(info, uint16_t(u.Size()));
  RdpPutU16Le(info, uint16_t(p.Size()));
  RdpPutU16Le(info, 0);
  RdpPutU16Le(info, 0);
  PutText(info, d);
  RdpPutU16Le(info, 0);
  PutText(info, u);
  RdpPutU16Le(info, 0);
  PutText(info, p);
  RdpPutU16Le(info, 0);
  RdpPutU16Le(info, 0);  // AlternateShell
  RdpPutU16Le(info, 0);  // WorkingDir
  // TS_EXTENDED_INFO_PACKET
  RdpPutU16Le(info, 2);  // AF_INET
  VBytes addr;
  Utf8ToUtf16LeBytes("0.0.0.0", addr, false);
  RdpPutU16Le(info, uint16_t(addr.Size() + 2));
  PutText(info, addr);
  RdpPutU16Le(info, 0);
  RdpPutU16Le(info, 2);  // cbClientDir
  RdpPutU16Le(info, 0);
  PutZeros(info, 172);   // clientTimeZone
  RdpPutU32Le(info, 0);  // clientSessionId
  RdpPutU32Le(info, 0x87);
  RdpBuildMcsSendData(userChannelId, kRdpIoChannel, info.Data(), int(info.Size()), out);
  info.Wipe();
  p.Wipe();
  u.Wipe();
  d.Wipe();
}

void RdpBuildLicenseValidClient(uint16_t userChannelId, VBytes& out) {
  VBytes lic;
  RdpPutU16Le(lic, 0x0080);  // SEC_LICENSE_PKT
  RdpPutU16Le(lic, 0);
  RdpPutU8(lic, 0xFF);       // ERROR_ALERT
  RdpPutU8(lic, 0x03);       // PREAMBLE_VERSION_3_0
  RdpPutU16Le(lic, 16);
  RdpPutU32Le(lic, 7);       // STATUS_VALID_CLIENT
  RdpPutU32Le(lic, 2);       // ST_NO_TRANSITION
  RdpPutU16Le(lic, 4);       // BB_ERROR_BLOB
  RdpPutU16Le(lic, 0);
  RdpBuildMcsSendData(userChannelId, kRdpIoChannel, lic.Data(), int(lic.Size()), out);
}

void RdpBuildConfirmActive(uint32_t shareId, uint16_t userChannelId, uint16_t width, uint16_t height,
                           uint16_t colourDepth, VBytes& out) {
  const uint16_t depth =
      (colourDepth == 15 || colourDepth == 16 || colourDepth == 24 || colourDepth == 32) ? colourDepth : 16;
  VBytes caps;
  // General
  RdpPutU16Le(caps, 1);
  RdpPutU16Le(caps, 24);
  RdpPutU16Le(caps, 1);       // OSMAJORTYPE_WINDOWS
  RdpPutU16Le(caps, 3);       // OSMINORTYPE_WINDOWS_NT
  RdpPutU16Le(caps, 0x0200);
  RdpPutU16Le(caps, 0);
  RdpPutU16Le(caps, 0);
  RdpPutU16Le(caps, 0x0405);  // FASTPATH_OUTPUT, LONG_CREDENTIALS, NO_BITMAP_COMPRESSION_HDR
  RdpPutU16Le(caps, 0);
  RdpPutU16Le(caps, 0);
  RdpPutU16Le(caps, 0);
  RdpPutU8(caps, 1);          // refreshRectSupport
  RdpPutU8(caps, 1);          // suppressOutputSupport
  // Bitmap
  RdpPutU16Le(caps, 2);
  RdpPutU16Le(caps, 28);
  RdpPutU16Le(caps, depth);
  RdpPutU16Le(caps, 1);
  RdpPutU16Le(caps, 1);
  RdpPutU16Le(caps, 1);
  RdpPutU16Le(caps, width);
  RdpPutU16Le(caps, height);
  RdpPutU16Le(caps, 0);
  RdpPutU16Le(caps, 1);       // desktopResizeFlag
  RdpPutU16Le(caps, 1);       // bitmapCompressionFlag
  RdpPutU8(caps, 0);
  RdpPutU8(caps, 1);          // drawingFlags
  RdpPutU16Le(caps, 1);       // multipleRectangleSupport
  RdpPutU16Le(caps, 0);
  // Order: no drawing orders
  RdpPutU16Le(caps, 3);
  RdpPutU16Le(caps, 88);
  for (int i = 0; i < 84; ++i) RdpPutU8(caps, i == 20 ? 10 : 0);
  // Bitmap cache
  RdpPutU16Le(caps, 4);
  RdpPutU16Le(caps, 40);
  PutZeros(caps, 36);
  // Input
  RdpPutU16Le(caps, 13);
  RdpPutU16Le(caps, 88);
  RdpPutU16Le(caps, 0x0015);  // SCANCODES, MOUSEX, UNICODE
  RdpPutU16Le(caps, 0);
  RdpPutU32Le(caps, 0x409);
  RdpPutU32Le(caps, 4);
  RdpPutU32Le(caps, 0);
  RdpPutU32Le(caps, 12);
  PutZeros(caps, 64);
  // Pointer
  RdpPutU16Le(caps, 8);
  RdpPutU16Le(caps, 10);
  RdpPutU16Le(caps, 1);
  RdpPutU16Le(caps, 20);
  RdpPutU16Le(caps, 20);
  // Virtual channel
  RdpPutU16Le(caps, 20);
  RdpPutU16Le(caps, 12);
  RdpPutU32Le(caps, 0);
  RdpPutU32Le(caps, 1600);
  // Sound
  RdpPutU16Le(caps, 9);
  RdpPutU16Le(caps, 8);
  RdpPutU16Le(caps, 0);
  RdpPutU16Le(caps, 0);
  // Font
  RdpPutU16Le(caps, 14);
  RdpPutU16Le(caps, 8);
  RdpPutU16Le(caps, 1);
  RdpPutU16Le(caps, 0);

  VBytes pdu;
  RdpPutU16Le(pdu, uint16_t(24 + caps.Size()));
  RdpPutU16Le(pdu, 0x0013);
  RdpPutU16Le(pdu, userChannelId);
  RdpPutU32Le(pdu, shareId);
  RdpPutU16Le(pdu, 0x03EA);   // originatorId: the server channel
  RdpPutU16Le(pdu, 4);
  RdpPutU16Le(pdu, uint16_t(caps.Size() + 4));
  static const uint8_t kSource[4] = {'M', 'S', 'T', 0};
  SecureAppendBytes(pdu, kSource, 4);
  RdpPutU16Le(pdu, 9);
  RdpPutU16Le(pdu, 0);
  SecureAppendBytes(pdu, caps.Data(), int(caps.Size()));
  RdpBuildMcsSendData(userChannelId, kRdpIoChannel, pdu.Data(), int(pdu.Size()), out);
}

void RdpSplitDomainUser(const char* user, const char* domain, VString& outUser, VString& outDomain) {
  outDomain = domain ? domain : "";
  outUser = user ? user : "";
  if (!user) return;
  const char* slash = strchr(user, '\\');
  if (!slash) return;
  const int prefixLen = int(slash - user);
  outUser = slash + 1;
  if (prefixLen == 1 && user[0] == '.') {
    outDomain = "";
  } else if (prefixLen > 0) {
    outDomain = VString(user, prefixLen);
  }
}

}  // namespace velmo
