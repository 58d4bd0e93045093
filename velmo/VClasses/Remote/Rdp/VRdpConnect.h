// The PDUs of the RDP connection sequence that carry more than a fixed byte
// string (MS-RDPBCGR 1.3.1.1): the MCS Connect-Initial with the GCC
// Conference Create Request and the client data blocks, the server's
// Connect-Response, the Client Info PDU, the licensing reply and the Confirm
// Active PDU with its capability sets. No I/O here; VRdpClient sends them.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VString.h"

namespace velmo {

// The TPKT-framed MCS Connect-Initial (T.125 BER) holding a GCC Conference
// Create Request (T.124 PER) with CS_CORE, CS_SECURITY and CS_NET.
void RdpBuildMcsConnectInitial(uint16_t width, uint16_t height, uint16_t colourDepth, uint32_t selectedProtocol,
                               VBytes& out);

// What the client takes from the server's MCS Connect-Response.
struct VRdpConnectResponse {
  uint16_t ioChannelId;      // 1003 unless SC_NET names one
  int channelCount;          // static virtual channels, at most 16
  uint16_t channels[16];
  bool haveSecurity;         // an SC_SECURITY block was present
  uint32_t encryptionMethod;
  uint32_t encryptionLevel;
};
// False for a PDU that is neither a Connect-Response with GCC user data nor
// at least a Connect-Response tag; out is always filled with defaults first.
[[nodiscard]] bool RdpParseMcsConnectResponse(const uint8_t* pdu, int len, VRdpConnectResponse* out);

// The TPKT-framed Client Info PDU on the I/O channel. Texts are UTF-8 (null
// allowed); a non-empty password turns auto-logon on.
void RdpBuildClientInfo(uint16_t userChannelId, const char* domain, const char* user, const char* password,
                        VBytes& out);

// A licensing error alert with STATUS_VALID_CLIENT (MS-RDPELE 2.2.2.7.2
// answer that needs no licence server), 20 payload bytes.
void RdpBuildLicenseValidClient(uint16_t userChannelId, VBytes& out);

// The Confirm Active PDU with the client's nine capability sets (330 bytes
// of Share Control PDU).
void RdpBuildConfirmActive(uint32_t shareId, uint16_t userChannelId, uint16_t width, uint16_t height,
                           uint16_t colourDepth, VBytes& out);

// Splits "prefix\name": the name becomes the user; a prefix other than "."
// replaces the domain, "." empties it, an empty prefix keeps it.
void RdpSplitDomainUser(const char* user, const char* domain, VString& outUser, VString& outDomain);

}  // namespace velmo
