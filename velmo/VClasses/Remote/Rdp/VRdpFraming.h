// RDP client framing without I/O: the byte appenders every outgoing PDU is
// built with, the UTF-16LE form of protocol texts, the X.224 Connection
// Request and Confirm (ITU-T X.224 class 0 inside TPKT, RFC 1006), the MCS
// Send Data Request (ITU-T T.125, PER as MS-RDPBCGR uses it) and the Share
// Data PDU (MS-RDPBCGR 2.2.8.1.1.1).
//
// Byte order: TPKT length, X.224 references and MCS PER fields are
// big-endian; MS-RDPBCGR structures are little-endian.
//
// Buffers built here may carry the user name, the password or NTLM material,
// so growth never leaves an earlier copy in freed memory: every append
// allocates the new buffer, copies, wipes the old one and only then releases
// it. Appends that cannot be served (size above 0x7FFFFFFE, no memory) leave
// the buffer as it was and report nothing; callers that must know compare
// sizes.
#pragma once
#include <stdint.h>

#include "VBytes.h"

namespace velmo {

enum : uint16_t {
  kRdpIoChannel = 1003,           // every Share Control PDU is sent here
  kRdpUserIdBase = 1001,          // MCS initiator = user channel - 1001
  kRdpDefaultUserChannel = 1007,  // until the Attach User Confirm names one
};
enum : uint8_t { kRdpTpktVersion = 3 };

// MS-RDPBCGR 2.2.1.1.1 requestedProtocols / selectedProtocol.
enum : uint32_t {
  kRdpProtocol_Rdp = 0,
  kRdpProtocol_Ssl = 1,
  kRdpProtocol_Hybrid = 2,
  kRdpProtocol_HybridEx = 8,
};

// MS-RDPBCGR 2.2.1.2.2 RDP_NEG_FAILURE failureCode (the ones the client
// tells apart).
enum : uint32_t {
  kRdpNegFailure_SslNotAllowedByServer = 2,
  kRdpNegFailure_HybridRequiredByServer = 5,
};

// T.125 DomainMCSPDU choices: the top six bits of an MCS PDU's first byte
// (PER, MS-RDPBCGR 2.2.1.6 to 2.2.1.9 and 2.2.8.1.1.1).
enum : uint8_t {
  kRdpMcs_ErectDomainRequest = 1,
  kRdpMcs_DisconnectProviderUltimatum = 8,
  kRdpMcs_AttachUserRequest = 10,
  kRdpMcs_AttachUserConfirm = 11,
  kRdpMcs_ChannelJoinRequest = 14,
  kRdpMcs_ChannelJoinConfirm = 15,
  kRdpMcs_SendDataIndication = 26,
};
// The MCS result rt-successful (T.125 Result).
enum : uint8_t { kRdpMcsResult_Successful = 0 };

// MS-RDPBCGR 2.2.8.1.1.1.1 Share Control Header pduType (low four bits).
enum : uint16_t {
  kRdpPduType_DemandActive = 0x1,
  kRdpPduType_Data = 0x7,
};

// MS-RDPBCGR 2.2.8.1.1.1.2 Share Data Header pduType2.
enum : uint8_t {
  kRdpPduType2_Update = 0x02,
  kRdpPduType2_Control = 0x14,
  kRdpPduType2_Synchronize = 0x1F,
  kRdpPduType2_RefreshRect = 0x21,
  kRdpPduType2_FontList = 0x27,
  kRdpPduType2_SetErrorInfo = 0x2F,
};

void RdpPutU8(VBytes& buffer, uint8_t value);
void RdpPutU16Le(VBytes& buffer, uint16_t value);
void RdpPutU16Be(VBytes& buffer, uint16_t value);
void RdpPutU32Le(VBytes& buffer, uint32_t value);
// Nothing for a null source or len < 1.
void SecureAppendBytes(VBytes& buffer, const void* data, int len);

// Replaces out with the UTF-16LE units of a NUL-terminated UTF-8 text, no
// terminator; upperCase maps only 'a'..'z'. Null or empty text: empty out.
void Utf8ToUtf16LeBytes(const char* text, VBytes& out, bool upperCase);

// One TPKT-framed Connection Request with an RDP_NEG_REQ; a non-empty user
// name adds the "Cookie: mstshash=" line with its first 16 bytes.
void RdpBuildX224ConnectionRequest(uint32_t requestedProtocols, const char* userName, VBytes& out);

// What a Connection Confirm says.
struct VRdpConnectionConfirm {
  bool valid;              // the TPDU was a Connection Confirm
  bool negotiationFailed;  // RDP_NEG_FAILURE, or an unusable PDU (code 0)
  uint32_t selectedProtocol;
  uint32_t failureCode;    // kRdpNegFailure_..., 0 for an unusable PDU
};
// Always fills out; returns out->valid. A PDU that is not a well-formed
// Connection Confirm counts as a refused negotiation with failure code 0.
[[nodiscard]] bool RdpParseConnectionConfirm(const uint8_t* pdu, int len, VRdpConnectionConfirm* out);

// One TPKT-framed MCS Send Data Request; data up to 0x7FFF bytes.
void RdpBuildMcsSendData(uint16_t userChannelId, uint16_t channelId, const uint8_t* data, int len, VBytes& out);
// One Share Data PDU on the I/O channel, inside an MCS Send Data Request.
void RdpBuildShareDataPdu(uint32_t shareId, uint16_t userChannelId, uint8_t pduType2, const uint8_t* data, int len,
                          VBytes& out);

}  // namespace velmo
