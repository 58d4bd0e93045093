#include "VSshConnection.h"

#include <string.h>

#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VSshKex.h"

namespace velmo {

namespace {

// Largest string length a builder writes (2^28 - 1): far above any packet.
constexpr uint32_t kMaxBuiltString = 268435455u;

void PutString(VByteWriter& w, const void* data, uint32_t length) {
  w.PutU32Be(length);
  if (length > 0) w.Put(data, length);
}

void PutCString(VByteWriter& w, const char* s) { PutString(w, s, s ? uint32_t(strlen(s)) : 0); }

bool ReadString(VByteReader& r, VByteView* out) {
  const uint32_t n = r.U32Be();
  *out = r.Bytes(n);
  return r.Ok();
}

VBytes Finish(VByteWriter& w) {
  if (w.HasError()) return VBytes();
  return w.Take();
}

}  // namespace

VBytes SshBuildServiceRequest(const char* service) {
  if (!service) return VBytes();
  VByteWriter w;
  w.PutByte(SshMsg_ServiceRequest);
  PutCString(w, service);
  return Finish(w);
}

VBytes SshBuildUserauthPassword(const VString& user, const VString& password) {
  static const char kService[] = "ssh-connection";
  static const char kMethod[] = "password";
  const uint32_t userLength = uint32_t(user.Length());
  const uint32_t passLength = uint32_t(password.Length());
  if (userLength > kMaxBuiltString || passLength > kMaxBuiltString) return VBytes();
  // 40 fixed bytes (message number, four lengths, the two names, the
  // boolean) plus the user name and the password.
  VBytes out;
  if (!out.Alloc(40 + userLength + passLength)) return VBytes();
  uint8_t* p = out.Data();
  *p++ = SshMsg_UserauthRequest;
  StoreU32Be(p, userLength);
  p += 4;
  if (userLength) memcpy(p, user.Data(), userLength);
  p += userLength;
  StoreU32Be(p, 14);
  memcpy(p + 4, kService, 14);
  p += 18;
  StoreU32Be(p, 8);
  memcpy(p + 4, kMethod, 8);
  p += 12;
  *p++ = 0;
  StoreU32Be(p, passLength);
  p += 4;
  if (passLength) memcpy(p, password.Data(), passLength);
  return out;
}

static void PutPublicKeyRequest(VByteWriter& w, const VString& user, const char* algorithm, const VBytes& keyBlob) {
  w.PutByte(SshMsg_UserauthRequest);
  PutString(w, user.Data(), uint32_t(user.Length()));
  PutCString(w, "ssh-connection");
  PutCString(w, "publickey");
  w.PutByte(1);
  PutCString(w, algorithm);
  PutString(w, keyBlob.Data(), keyBlob.Size());
}

VBytes SshBuildUserauthPublicKey(const VString& user, const char* algorithm, const VBytes& keyBlob,
                                 const VBytes& signatureBlob) {
  if (!algorithm || keyBlob.Size() == 0 || signatureBlob.Size() == 0) return VBytes();
  VByteWriter w;
  PutPublicKeyRequest(w, user, algorithm, keyBlob);
  PutString(w, signatureBlob.Data(), signatureBlob.Size());
  return Finish(w);
}

VBytes SshBuildPublicKeySignedData(const uint8_t sessionId[32], const VString& user, const char* algorithm,
                                   const VBytes& keyBlob) {
  if (!sessionId || !algorithm || keyBlob.Size() == 0) return VBytes();
  VByteWriter w;
  PutString(w, sessionId, 32);
  PutPublicKeyRequest(w, user, algorithm, keyBlob);
  return Finish(w);
}

VBytes SshBuildChannelOpen(const char* type, uint32_t senderChannel, uint32_t initialWindow, uint32_t maxPacket) {
  if (!type || !type[0]) return VBytes();
  VByteWriter w;
  w.PutByte(SshMsg_ChannelOpen);
  PutCString(w, type);
  w.PutU32Be(senderChannel);
  w.PutU32Be(initialWindow);
  w.PutU32Be(maxPacket);
  return Finish(w);
}

bool SshParseChannelOpenConfirmation(const uint8_t* payload, int length, SshChannelOpenConfirmation* out) {
  if (!payload || length < 17 || !out) return false;
  VByteReader r(payload, size_t(length));
  if (r.U8() != SshMsg_ChannelOpenConfirmation) return false;
  SshChannelOpenConfirmation c;
  c.recipient = r.U32Be();
  c.sender = r.U32Be();
  c.window = r.U32Be();
  c.maxPacket = r.U32Be();
  if (r.Failed()) return false;
  *out = c;
  return true;
}

VBytes SshBuildWindowAdjust(uint32_t recipient, uint32_t bytes) {
  VByteWriter w;
  w.PutByte(SshMsg_ChannelWindowAdjust);
  w.PutU32Be(recipient);
  w.PutU32Be(bytes);
  return Finish(w);
}

bool SshParseWindowAdjust(const uint8_t* payload, int length, uint32_t* recipient, uint32_t* bytes) {
  if (!payload || length < 9 || !recipient || !bytes) return false;
  VByteReader r(payload, size_t(length));
  if (r.U8() != SshMsg_ChannelWindowAdjust) return false;
  const uint32_t rc = r.U32Be();
  const uint32_t n = r.U32Be();
  if (r.Failed()) return false;
  *recipient = rc;
  *bytes = n;
  return true;
}

VBytes SshBuildChannelData(uint32_t recipient, const uint8_t* data, int length) {
  if (length < 0 || (length > 0 && !data)) return VBytes();
  VBytes out;
  if (!out.Alloc(uint32_t(9 + length))) return VBytes();
  uint8_t* p = out.Data();
  p[0] = SshMsg_ChannelData;
  StoreU32Be(p + 1, recipient);
  StoreU32Be(p + 5, uint32_t(length));
  if (length > 0) memcpy(p + 9, data, size_t(length));
  return out;
}

bool SshParseChannelData(const uint8_t* payload, int length, uint32_t* recipient, const uint8_t** data,
                         uint32_t* dataLength) {
  if (!payload || length < 9 || !recipient || !data || !dataLength) return false;
  VByteReader r(payload, size_t(length));
  if (r.U8() != SshMsg_ChannelData) return false;
  const uint32_t rc = r.U32Be();
  VByteView v;
  if (!ReadString(r, &v)) return false;
  *recipient = rc;
  *data = v.data;
  *dataLength = uint32_t(v.size);
  return true;
}

VBytes SshBuildChannelMessage(uint8_t id, uint32_t recipient) {
  VBytes out;
  if (!out.Alloc(5)) return VBytes();
  out.Data()[0] = id;
  StoreU32Be(out.Data() + 1, recipient);
  return out;
}

VBytes SshBuildChannelEof(uint32_t recipient) { return SshBuildChannelMessage(SshMsg_ChannelEof, recipient); }
VBytes SshBuildChannelClose(uint32_t recipient) { return SshBuildChannelMessage(SshMsg_ChannelClose, recipient); }

bool SshParseChannelMessage(const uint8_t* payload, int length, uint8_t* id, uint32_t* recipient) {
  if (!payload || length < 5 || !recipient) return false;
  VByteReader r(payload, size_t(length));
  const uint8_t m = r.U8();
  const uint32_t rc = r.U32Be();
  if (r.Failed()) return false;
  if (id) *id = m;
  *recipient = rc;
  return true;
}

VBytes SshBuildChannelRequestSubsystem(uint32_t recipient, const char* name) {
  if (!name || !name[0]) return VBytes();
  VByteWriter w;
  w.PutByte(SshMsg_ChannelRequest);
  w.PutU32Be(recipient);
  PutCString(w, "subsystem");
  w.PutByte(1);
  PutCString(w, name);
  return Finish(w);
}

bool SshParseChannelRequest(const uint8_t* payload, int length, SshChannelRequest* out) {
  if (!payload || length < 1 || !out) return false;
  VByteReader r(payload, size_t(length));
  if (r.U8() != SshMsg_ChannelRequest) return false;
  SshChannelRequest q;
  q.recipient = r.U32Be();
  VByteView type;
  if (!ReadString(r, &type)) return false;
  q.type = VString(reinterpret_cast<const char*>(type.data), int(type.size));
  if (!r.Has(1)) return false;
  q.wantReply = r.U8() != 0;
  const bool hasArgument = (type.size == 4 && memcmp(type.data, "exec", 4) == 0) ||
                           (type.size == 9 && memcmp(type.data, "subsystem", 9) == 0);
  if (hasArgument) {
    VByteView arg;
    if (!ReadString(r, &arg)) return false;
    q.argument = VString(reinterpret_cast<const char*>(arg.data), int(arg.size));
  }
  *out = q;
  return true;
}

VBytes SshBuildSignatureBlob(const char* algorithm, const uint8_t* signature, int length) {
  if (!algorithm || !signature || length <= 0) return VBytes();
  VByteWriter w;
  PutCString(w, algorithm);
  PutString(w, signature, uint32_t(length));
  return Finish(w);
}

VBytes SshBuildEcdsaSignatureBlob(const uint8_t rs[64]) {
  if (!rs) return VBytes();
  VBytes r = SshEncodeMpint(rs, 32);
  VBytes s = SshEncodeMpint(rs + 32, 32);
  if (r.Size() == 0 || s.Size() == 0) return VBytes();
  VByteWriter inner;
  inner.PutBytes(r);
  inner.PutBytes(s);
  VBytes rsBlob = Finish(inner);
  if (rsBlob.Size() == 0) return VBytes();
  VByteWriter w;
  PutCString(w, "ecdsa-sha2-nistp256");
  PutString(w, rsBlob.Data(), rsBlob.Size());
  return Finish(w);
}

}  // namespace velmo
