// A scripted RDP server's side of the connection sequence for session
// tests, over standard RDP security without encryption (selected protocol
// 0), written from MS-RDPBCGR's message layouts byte by byte rather than
// with the framework's builders.
#pragma once
#include <stdint.h>

#include <string>

#include "VNCSession.h"
#include "VNCSessionTestServer.h"
#include "WireBytes.h"

namespace rdpscript {

using sessiontest::Conn;
using tavrix::VNCConnectRequest;

inline std::string Tpkt(const std::string& body) {
  return std::string("\x03\x00", 2) + wire::StrBe16(uint32_t(body.size() + 4)) + body;
}
// X.224 Data TPDU around an MCS PDU.
inline std::string X224(const std::string& mcs) { return Tpkt(std::string("\x02\xF0\x80", 3) + mcs); }

inline std::string ReadTpkt(Conn& c) {
  std::string head = c.Recv(4);
  if (head.size() != 4 || head[0] != 3) return "";
  const uint32_t len = wire::GetBe16(head, 2);
  if (len < 4) return "";
  std::string rest = c.Recv(len - 4);
  return rest.size() == len - 4 ? head + rest : "";
}

// X.224 Connection Confirm (class 0) with an RDP_NEG_RSP or RDP_NEG_FAILURE.
inline std::string ConnectionConfirm(bool failure, uint32_t value) {
  return Tpkt(std::string("\x0E\xD0\x00\x00\x12\x34\x00", 7) + char(failure ? 3 : 2) + '\0' + wire::StrLe16(8) +
              wire::StrLe32(value));
}

// MCS Connect-Response (T.125 BER) whose GCC user data holds SC_SECURITY
// and SC_NET (I/O channel 1003, no static channels).
inline std::string ConnectResponse(uint32_t encryptionMethod, uint32_t encryptionLevel) {
  std::string blocks =
      wire::StrLe16(0x0C02) + wire::StrLe16(12) + wire::StrLe32(encryptionMethod) + wire::StrLe32(encryptionLevel);
  blocks += wire::StrLe16(0x0C03) + wire::StrLe16(8) + wire::StrLe16(1003) + wire::StrLe16(0);
  static const char kHead[] =
      "\x7F\x66\x82\x00\x00\x0A\x01\x00\x02\x01\x00\x30\x1A\x02\x01\x22\x02\x01\x03\x02\x01\x00"
      "\x02\x01\x01\x02\x01\x00\x02\x01\x01\x02\x03\x00\xFF\xF8\x02\x01\x02\x04\x82\x00\x00"
      "\x00\x05\x00\x14\x7C\x00\x01\x2A\x14\x76\x0A\x01\x01\x00\x01\xC0\x00"
      "McDn";
  const std::string head(kHead, sizeof kHead - 1);
  return X224(head + char(blocks.size()) + blocks);
}

// MCS Send Data Indication from the server on the I/O channel.
inline std::string Indication(const std::string& payload) {
  std::string mcs("\x68\x00\x06\x03\xEB\x70", 6);
  if (payload.size() >= 128) mcs += char(0x80 | (payload.size() >> 8));
  mcs += char(payload.size());
  return X224(mcs + payload);
}

// Demand Active with one bitmap capability set announcing width x height.
inline std::string DemandActive(uint32_t shareId, uint32_t width, uint32_t height) {
  std::string caps = wire::StrLe16(2) + wire::StrLe16(28) + wire::StrLe16(24) + wire::StrLe16(1) + wire::StrLe16(1) +
                     wire::StrLe16(1) + wire::StrLe16(width) + wire::StrLe16(height) + std::string(12, '\0');
  std::string body = wire::StrLe32(shareId) + wire::StrLe16(4) + wire::StrLe16(uint32_t(caps.size() + 4)) +
                     std::string("RDP\0", 4) + wire::StrLe16(1) + wire::StrLe16(0) + caps + wire::StrLe32(0);
  return Indication(wire::StrLe16(uint32_t(body.size() + 6)) + wire::StrLe16(0x11) + wire::StrLe16(1002) + body);
}

// The server's half of the sequence from the TCP accept to the Client Info
// PDU; false at the first step that did not go as scripted.
inline bool ServeUntilClientInfo(Conn& c, uint32_t method = 0, uint32_t* requested = nullptr) {
  std::string cr = ReadTpkt(c);
  if (cr.size() < 19) return false;
  if (requested) *requested = wire::GetLe32(cr, cr.size() - 4);
  if (!c.Send(ConnectionConfirm(false, 0))) return false;
  if (ReadTpkt(c).empty() || !c.Send(ConnectResponse(method, method ? 1 : 0))) return false;
  if (ReadTpkt(c).empty() || ReadTpkt(c).empty()) return false;  // Erect Domain, Attach User
  if (!c.Send(X224(std::string("\x2E\x00\x00\x06", 4)))) return false;
  const uint32_t channels[2] = {1007, 1003};
  for (uint32_t ch : channels) {
    std::string join = ReadTpkt(c);
    if (join.size() != 12 || wire::GetBe16(join, 10) != ch) return false;
    if (!c.Send(X224(std::string("\x3E\x00\x00\x06", 4) + wire::StrBe16(ch) + wire::StrBe16(ch)))) return false;
  }
  std::string info = ReadTpkt(c);
  return info.size() > 20;
}

// The pduType2 of a Share Data PDU the client sent (0 for anything else).
inline int PduType2(const std::string& pdu) { return pdu.size() > 28 ? uint8_t(pdu[28]) : 0; }

// A connect request for the scripted server on 127.0.0.1.
inline VNCConnectRequest RdpRequest(uint16_t port, bool allowUnencrypted, const char* user = "",
                                    const char* password = "") {
  VNCConnectRequest r;
  r.host = "127.0.0.1";
  r.port = port;
  r.authMode = tavrix::AuthMode_Rdp;
  r.username = user;
  r.password = password;
  r.allowUnencryptedRdp = allowUnencrypted ? 1 : 0;
  return r;
}

}  // namespace rdpscript
