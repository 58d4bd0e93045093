// SSH-2 user-authentication (RFC 4252) and connection-layer (RFC 4254)
// messages as free functions over byte buffers. Builders return one complete
// payload (message number first) and an empty VBytes on a bad argument;
// parsers read through VByteReader and accept nothing partly.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VString.h"

namespace velmo {

enum SshMessage : uint8_t {
  SshMsg_Disconnect = 1,
  SshMsg_Ignore = 2,
  SshMsg_Unimplemented = 3,
  SshMsg_Debug = 4,
  SshMsg_ServiceRequest = 5,
  SshMsg_ServiceAccept = 6,
  SshMsg_KexInit = 20,
  SshMsg_NewKeys = 21,
  SshMsg_UserauthRequest = 50,
  SshMsg_UserauthFailure = 51,
  SshMsg_UserauthSuccess = 52,
  SshMsg_UserauthBanner = 53,
  SshMsg_GlobalRequest = 80,
  SshMsg_RequestSuccess = 81,
  SshMsg_RequestFailure = 82,
  SshMsg_ChannelOpen = 90,
  SshMsg_ChannelOpenConfirmation = 91,
  SshMsg_ChannelOpenFailure = 92,
  SshMsg_ChannelWindowAdjust = 93,
  SshMsg_ChannelData = 94,
  SshMsg_ChannelExtendedData = 95,
  SshMsg_ChannelEof = 96,
  SshMsg_ChannelClose = 97,
  SshMsg_ChannelRequest = 98,
  SshMsg_ChannelSuccess = 99,
  SshMsg_ChannelFailure = 100,
};

// byte 5, string service.
VBytes SshBuildServiceRequest(const char* service);
// byte 50, string user, "ssh-connection", "password", FALSE, string password.
// Built in one private buffer; the caller wipes it once it is sent.
VBytes SshBuildUserauthPassword(const VString& user, const VString& password);
// byte 50, string user, "ssh-connection", "publickey", TRUE, string algorithm,
// string key blob, string signature blob.
VBytes SshBuildUserauthPublicKey(const VString& user, const char* algorithm, const VBytes& keyBlob,
                                 const VBytes& signatureBlob);
// RFC 4252 section 7: string session id, then the request above without the
// signature.
VBytes SshBuildPublicKeySignedData(const uint8_t sessionId[32], const VString& user, const char* algorithm,
                                   const VBytes& keyBlob);

VBytes SshBuildChannelOpen(const char* type, uint32_t senderChannel, uint32_t initialWindow, uint32_t maxPacket);
struct SshChannelOpenConfirmation {
  uint32_t recipient = 0;
  uint32_t sender = 0;
  uint32_t window = 0;
  uint32_t maxPacket = 0;
};
[[nodiscard]] bool SshParseChannelOpenConfirmation(const uint8_t* payload, int length, SshChannelOpenConfirmation* out);

VBytes SshBuildWindowAdjust(uint32_t recipient, uint32_t bytes);
[[nodiscard]] bool SshParseWindowAdjust(const uint8_t* payload, int length, uint32_t* recipient, uint32_t* bytes);

VBytes SshBuildChannelData(uint32_t recipient, const uint8_t* data, int length);
// The data must fit; bytes after it are ignored. *data points into payload.
[[nodiscard]] bool SshParseChannelData(const uint8_t* payload, int length, uint32_t* recipient, const uint8_t** data,
                         uint32_t* dataLength);

// byte id, u32 recipient (EOF 96, CLOSE 97, SUCCESS 99, FAILURE 100).
VBytes SshBuildChannelMessage(uint8_t id, uint32_t recipient);
VBytes SshBuildChannelEof(uint32_t recipient);
VBytes SshBuildChannelClose(uint32_t recipient);
[[nodiscard]] bool SshParseChannelMessage(const uint8_t* payload, int length, uint8_t* id, uint32_t* recipient);

// byte 98, u32 recipient, string "subsystem", TRUE, string name.
VBytes SshBuildChannelRequestSubsystem(uint32_t recipient, const char* name);
struct SshChannelRequest {
  uint32_t recipient = 0;
  VString type;
  bool wantReply = false;
  VString argument;  // "exec" and "subsystem" only
};
[[nodiscard]] bool SshParseChannelRequest(const uint8_t* payload, int length, SshChannelRequest* out);

// string algorithm, string signature.
VBytes SshBuildSignatureBlob(const char* algorithm, const uint8_t* signature, int length);
// "ecdsa-sha2-nistp256" with the inner string mpint r, mpint s (r || s given).
VBytes SshBuildEcdsaSignatureBlob(const uint8_t rs[64]);

}  // namespace velmo
