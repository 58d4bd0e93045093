#include "VRdpFraming.h"

#include "VByteReader.h"
#include "VRuntime.h"
#include "VString.h"

namespace velmo {

namespace {

constexpr uint64_t kMaxBuffer = 0x7FFFFFFE;

// The one growth path of every appender: a fresh zeroed block of the exact
// new size, the old bytes and the new ones copied in, the old block wiped
// before it is released.
void GrowAndAppend(VBytes& buffer, const uint8_t* data, uint32_t len) {
  const uint32_t old = buffer.Size();
  if (old > kMaxBuffer) return;  // a size that reads negative as a signed count
  const uint64_t size = uint64_t(old) + len;
  if (size > kMaxBuffer) return;
  VBytes grown{uint32_t(size)};
  if (grown.Size() != size) return;
  if (old) memcpy(grown.Data(), buffer.Data(), old);
  memcpy(grown.Data() + old, data, len);
  buffer.Wipe();
  buffer.Swap(grown);
  // grown now holds the wiped old block and releases it here.
}

}  // namespace

void RdpPutU8(VBytes& buffer, uint8_t value) { GrowAndAppend(buffer, &value, 1); }

void RdpPutU16Le(VBytes& buffer, uint16_t value) {
  uint8_t b[2];
  StoreU16Le(b, value);
  GrowAndAppend(buffer, b, 2);
}

void RdpPutU16Be(VBytes& buffer, uint16_t value) {
  uint8_t b[2];
  StoreU16Be(b, value);
  GrowAndAppend(buffer, b, 2);
}

void RdpPutU32Le(VBytes& buffer, uint32_t value) {
  uint8_t b[4];
  StoreU32Le(b, value);
  GrowAndAppend(buffer, b, 4);
}

void SecureAppendBytes(VBytes& buffer, const void* data, int len) {
  if (!data || len <= 0) return;
  GrowAndAppend(buffer, static_cast<const uint8_t*>(data), uint32_t(len));
}

void Utf8ToUtf16LeBytes(const char* text, VBytes& out, bool upperCase) {
  out.Wipe();
  out.Clear();
  if (!text || !text[0]) return;
  VString narrow(text);
  VWString wide = narrow.ToWide();
  const int n = wide.Length();
  if (n > 0 && uint64_t(n) * 2 <= kMaxBuffer) {
    VBytes units(uint32_t(n) * 2);
    if (units.Size() == uint32_t(n) * 2) {
      const VWChar* w = wide.Data();
      for (int i = 0; i < n; ++i) {
        uint16_t u = uint16_t(w[i]);
        if (upperCase && u >= 0x61 && u <= 0x7A) u = uint16_t(u - 0x20);
        StoreU16Le(units.Data() + 2 * i, u);
      }
      out.Swap(units);
    }
  }
  narrow.Wipe();
  wide.Wipe();
}

void RdpBuildX224ConnectionRequest(uint32_t requestedProtocols, const char* userName, VBytes& out) {
  static const char kCookie[] = "Cookie: mstshash=";
  VBytes tpdu;
  RdpPutU8(tpdu, 0xE0);  // CR, credit 0
  RdpPutU16Be(tpdu, 0);  // DST-REF
  RdpPutU16Be(tpdu, 0);  // SRC-REF
  RdpPutU8(tpdu, 0);     // class 0, no options
  const int nameLen = StrLenOrZero(userName);
  if (nameLen > 0) {
    SecureAppendBytes(tpdu, kCookie, int(sizeof kCookie - 1));
    SecureAppendBytes(tpdu, userName, nameLen < 16 ? nameLen : 16);  // bytes, not characters
    SecureAppendBytes(tpdu, "\r\n", 2);
  }
  // RDP_NEG_REQ (MS-RDPBCGR 2.2.1.1.1).
  RdpPutU8(tpdu, 0x01);
  RdpPutU8(tpdu, 0x00);
  RdpPutU16Le(tpdu, 8);
  RdpPutU32Le(tpdu, requestedProtocols);

  VBytes pdu;
  RdpPutU8(pdu, kRdpTpktVersion);
  RdpPutU8(pdu, 0);
  RdpPutU16Be(pdu, uint16_t(tpdu.Size() + 5));
  RdpPutU8(pdu, uint8_t(tpdu.Size()));  // LI: the bytes after itself
  SecureAppendBytes(pdu, tpdu.Data(), int(tpdu.Size()));
  tpdu.Wipe();
  out.Wipe();
  out.Swap(pdu);
}

bool RdpParseConnectionConfirm(const uint8_t* pdu, int len, VRdpConnectionConfirm* out) {
  if (!out) return false;
  out->valid = false;
  out->negotiationFailed = true;
  out->selectedProtocol = kRdpProtocol_Rdp;
  out->failureCode = 0;
  if (!pdu || len <= 10) return false;
  VByteReader whole(pdu, size_t(len));
  size_t start = 0;
  if (pdu[0] == 0x03 && pdu[1] == 0x00) {
    VByteReader tpkt(pdu, size_t(len));
    tpkt.Skip(2);
    const uint16_t tpktLen = tpkt.U16Be();
    if (tpktLen <= 10 || tpktLen > len) return false;
    start = 4;
  }
  whole.Skip(start);
  const uint8_t li = whole.U8();
  if (li <= 5 || !whole.Has(li)) return false;
  if ((whole.PeekU8() & 0xF0) != 0xD0) return false;  // CC
  out->valid = true;
  out->negotiationFailed = false;
  if (li > 13 && uint64_t(len) >= start + 15) {
    VByteReader neg(pdu + start, size_t(len) - start);
    neg.Skip(7);
    const uint8_t type = neg.U8();
    neg.Skip(1);  // flags
    const uint16_t negLen = neg.U16Le();
    const uint32_t value = neg.U32Le();
    if (neg.Ok() && negLen == 8) {
      if (type == 2) {
        out->selectedProtocol = value;  // RDP_NEG_RSP
      } else if (type == 3) {
        out->negotiationFailed = true;  // RDP_NEG_FAILURE
        out->failureCode = value;
      }
    }
  }
  return true;
}

void RdpBuildMcsSendData(uint16_t userChannelId, uint16_t channelId, const uint8_t* data, int len, VBytes& out) {
  out.Wipe();
  out.Clear();
  if (len < 0 || len > 0x7FFF || (len > 0 && !data)) return;
  // T.125 SendDataRequest, PER: initiator, channel, priority and segmentation,
  // then the user data's length determinant.
  VBytes mcs;
  RdpPutU8(mcs, 0x64);
  RdpPutU16Be(mcs, userChannelId > 1000 ? uint16_t(userChannelId - kRdpUserIdBase) : 0);
  RdpPutU16Be(mcs, channelId);
  RdpPutU8(mcs, 0x70);
  if (len < 128) {
    RdpPutU8(mcs, uint8_t(len));
  } else {
    RdpPutU16Be(mcs, uint16_t(len | 0x8000));
  }
  SecureAppendBytes(mcs, data, len);

  VBytes x224;  // X.224 Data TPDU header (LI 2, DT, EOT) and the MCS PDU
  RdpPutU8(x224, 0x02);
  RdpPutU8(x224, 0xF0);
  RdpPutU8(x224, 0x80);
  SecureAppendBytes(x224, mcs.Data(), int(mcs.Size()));
  mcs.Wipe();

  VBytes pdu;
  RdpPutU8(pdu, kRdpTpktVersion);
  RdpPutU8(pdu, 0);
  RdpPutU16Be(pdu, uint16_t(x224.Size() + 4));
  SecureAppendBytes(pdu, x224.Data(), int(x224.Size()));
  x224.Wipe();
  out.Swap(pdu);
}

void RdpBuildShareDataPdu(uint32_t shareId, uint16_t userChannelId, uint8_t pduType2, const uint8_t* data, int len,
                          VBytes& out) {
  out.Wipe();
  out.Clear();
  if (len < 0 || len > 0x7FFF - 18 || (len > 0 && !data)) return;
  VBytes share;
  RdpPutU16Le(share, uint16_t(len + 18));  // totalLength
  RdpPutU16Le(share, 0x0017);              // PDUTYPE_DATAPDU, version 1
  RdpPutU16Le(share, userChannelId);       // pduSource
  RdpPutU32Le(share, shareId);
  RdpPutU8(share, 0);                      // pad1
  RdpPutU8(share, 1);                      // STREAM_LOW
  RdpPutU16Le(share, uint16_t(len + 4));   // uncompressedLength
  RdpPutU8(share, pduType2);
  RdpPutU8(share, 0);                      // compressedType
  RdpPutU16Le(share, 0);                   // compressedLength
  SecureAppendBytes(share, data, len);
  RdpBuildMcsSendData(userChannelId, kRdpIoChannel, share.Data(), int(share.Size()), out);
  share.Wipe();
}

}  // namespace velmo
