// CredSSP (MS-CSSP 3.1.5) with NTLMv2 (MS-NLMP 3.1.5, 3.3.2, 3.4) for the RDP
// client. Section index: RC4 and the NTLM context; NEGOTIATE; NTLMv2
// responses and AUTHENTICATE; sealing; TSRequest and TSCredentials DER;
// the public key of the certificate; the exchange (AuthenticateNla).
#include "VRdpNla.h"

#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VDer.h"
#include "VHash.h"
#include "VHmac.h"
#include "VOsLayer.h"
#include "VRdpClient.h"
#include "VRdpFraming.h"
#include "VRuntime.h"
#include "VString.h"
#include "VX509.h"

namespace velmo {

namespace {

constexpr uint32_t kNegotiateFlags = 0xE2888235;
// Windows 10.0 build 19041, NTLM revision 15 (MS-NLMP 2.2.2.10).
const uint8_t kNtlmVersion[8] = {0x0A, 0x00, 0x61, 0x4A, 0x00, 0x00, 0x00, 0x0F};
const uint8_t kNtlmSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr int kAuthenticateHeader = 88;
constexpr int kMicOffset = 72;

enum : uint16_t {
  kAv_Eol = 0,
  kAv_Flags = 6,
  kAv_Timestamp = 7,
  kAv_TargetName = 9,
};

const char kClientSigningMagic[] = "session key to client-to-server signing key magic constant";
const char kServerSigningMagic[] = "session key to server-to-client signing key magic constant";
const char kClientSealingMagic[] = "session key to client-to-server sealing key magic constant";
const char kServerSealingMagic[] = "session key to server-to-client sealing key magic constant";

void WipeBytes(VBytes& b) {
  b.Wipe();
  b.Clear();
}

// An 8-byte AUTHENTICATE field descriptor: length, maximum, offset.
void PutField(uint8_t* p, uint32_t len, uint32_t offset) {
  StoreU16Le(p, uint16_t(len));
  StoreU16Le(p + 2, uint16_t(len));
  StoreU32Le(p + 4, offset);
}

void PutAvPair(VBytes& list, uint16_t id, const uint8_t* value, int len) {
  RdpPutU16Le(list, id);
  RdpPutU16Le(list, uint16_t(len));
  SecureAppendBytes(list, value, len);
}

// --- DER helpers for TSRequest ---------------------------------------------------

// Tag, DER length and content.
void DerAppend(VBytes& out, uint8_t tag, const uint8_t* content, int len) {
  uint8_t header[kDerMaxHeader];
  const int n = DerPutHeader(header, tag, uint32_t(len));
  SecureAppendBytes(out, header, n);
  SecureAppendBytes(out, content, len);
}

// content wrapped in tag; content is wiped and replaced by the result.
void DerWrap(VBytes& content, uint8_t tag) {
  VBytes wrapped;
  DerAppend(wrapped, tag, content.Data(), int(content.Size()));
  content.Wipe();
  content.Swap(wrapped);
}

// TSRequest headers (MS-CSSP 2.2.1): a long-form length of 1 to 3 bytes,
// minimal or not; the tag byte is taken as it stands (unknown fields are
// skipped, whatever their tag).
constexpr VDerRule kTsRule = VDerRule::LenientAnyTag;

bool TooLongForDer(int len) { return len > 0xFFFF; }

}  // namespace

// --- RC4 and the NTLM context -----------------------------------------------------

// RC4 indexes its state by key and keystream bytes: it is not constant time,
// which is the protocol's choice (MS-NLMP sealing with NEGOTIATE_KEY_EXCH).
void Rc4Init(Rc4State* state, const uint8_t* key, int keyLen) {
  if (!state) return;
  for (int k = 0; k < 256; ++k) state->s[k] = uint8_t(k);
  state->i = 0;
  state->j = 0;
  if (!key || keyLen <= 0) return;
  uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    j = uint8_t(j + state->s[k] + key[k % keyLen]);
    uint8_t t = state->s[k];
    state->s[k] = state->s[j];
    state->s[j] = t;
  }
}

void Rc4Crypt(Rc4State* state, const uint8_t* input, uint8_t* output, int len) {
  if (!state || !input || !output || len <= 0) return;
  uint8_t i = state->i, j = state->j;
  uint8_t* s = state->s;
  for (int k = 0; k < len; ++k) {
    i = uint8_t(i + 1);
    j = uint8_t(j + s[i]);
    uint8_t t = s[i];
    s[i] = s[j];
    s[j] = t;
    output[k] = uint8_t(input[k] ^ s[uint8_t(s[i] + s[j])]);
  }
  state->i = i;
  state->j = j;
}

void NtlmDeriveKeys(const uint8_t exportedSessionKey[16], const char* magic, uint8_t out[16]) {
  if (!out) return;
  SecureZero(out, 16);
  if (!exportedSessionKey || !magic) return;
  const int magicLen = StrLenOrZero(magic) + 1;  // with its NUL
  uint8_t buf[16 + 64];
  if (magicLen > 64) return;
  memcpy(buf, exportedSessionKey, 16);
  memcpy(buf + 16, magic, size_t(magicLen));
  Md5Digest(buf, uint64_t(16 + magicLen), out);
  SecureZero(buf, sizeof buf);
}

void NtlmInitContext(NtlmContext* ctx, const uint8_t exportedSessionKey[16]) {
  if (!ctx || !exportedSessionKey) return;
  memcpy(ctx->exportedSessionKey, exportedSessionKey, 16);
  NtlmDeriveKeys(exportedSessionKey, kClientSigningMagic, ctx->clientSigningKey);
  NtlmDeriveKeys(exportedSessionKey, kServerSigningMagic, ctx->serverSigningKey);
  NtlmDeriveKeys(exportedSessionKey, kClientSealingMagic, ctx->clientSealingKey);
  NtlmDeriveKeys(exportedSessionKey, kServerSealingMagic, ctx->serverSealingKey);
  Rc4Init(&ctx->clientSealState, ctx->clientSealingKey, 16);
  Rc4Init(&ctx->serverSealState, ctx->serverSealingKey, 16);
  ctx->clientSeqNum = 0;
  ctx->serverSeqNum = 0;
}

// --- NEGOTIATE ---------------------------------------------------------------------

void NtlmBuildNegotiate(VBytes& out) {
  VBytes msg(40);
  out.Clear();
  if (msg.Size() != 40) return;
  uint8_t* p = msg.Data();
  memcpy(p, kNtlmSignature, 8);
  StoreU32Le(p + 8, 1);
  StoreU32Le(p + 12, kNegotiateFlags);
  PutField(p + 16, 0, 40);  // domain
  PutField(p + 24, 0, 40);  // workstation
  memcpy(p + 32, kNtlmVersion, 8);
  out.Swap(msg);
}

// --- NTLMv2 ------------------------------------------------------------------------

void NtlmResponseKeyV2(const char* password, const char* user, const char* domain, uint8_t out[16]) {
  if (!out) return;
  VBytes pass, upperUser, dom, msg;
  Utf8ToUtf16LeBytes(password, pass, false);
  Utf8ToUtf16LeBytes(user, upperUser, true);
  Utf8ToUtf16LeBytes(domain, dom, false);
  uint8_t ntHash[16];
  Md4Digest(pass.Data(), int(pass.Size()), ntHash);
  SecureAppendBytes(msg, upperUser.Data(), int(upperUser.Size()));
  SecureAppendBytes(msg, dom.Data(), int(dom.Size()));
  HmacMd5(ntHash, 16, msg.Data(), int(msg.Size()), out);
  SecureZero(ntHash, sizeof ntHash);
  WipeBytes(pass);
  WipeBytes(upperUser);
  WipeBytes(dom);
  WipeBytes(msg);
}

void NtlmProofStr(const uint8_t responseKey[16], const uint8_t serverChallenge[8], const uint8_t* blob, int blobLen,
                  uint8_t out[16]) {
  VBytes msg;
  SecureAppendBytes(msg, serverChallenge, 8);
  SecureAppendBytes(msg, blob, blobLen);
  HmacMd5(responseKey, 16, msg.Data(), int(msg.Size()), out);
  WipeBytes(msg);
}

void NtlmLmV2Response(const uint8_t responseKey[16], const uint8_t serverChallenge[8],
                      const uint8_t clientChallenge[8], uint8_t out[24]) {
  uint8_t msg[16];
  memcpy(msg, serverChallenge, 8);
  memcpy(msg + 8, clientChallenge, 8);
  HmacMd5(responseKey, 16, msg, 16, out);
  memcpy(out + 16, clientChallenge, 8);
  SecureZero(msg, sizeof msg);
}

bool NtlmBuildAuthenticate(const char* domain, const char* user, const char* password, const char* workstation,
                           const char* servicePrincipalName, const uint8_t* negotiate, int negotiateLen,
                           const uint8_t* challenge, int challengeLen, const uint8_t clientChallenge[8],
                           const uint8_t exportedSessionKey[16], VBytes& authenticate, NtlmContext* ctx) {
  return NtlmBuildAuthenticateAt(domain, user, password, workstation, servicePrincipalName, negotiate, negotiateLen,
                                 challenge, challengeLen, clientChallenge, exportedSessionKey, VTime::NowFileTime(),
                                 authenticate, ctx);
}

const char* NtlmChallengeFault(const uint8_t* challenge, int challengeLen) {
  if (!challenge || challengeLen < 32) return "NLA failed: the NTLM CHALLENGE is too short";
  VByteReader r(challenge, size_t(challengeLen));
  VByteView sig = r.Bytes(8);
  const uint32_t type = r.U32Le();
  if (r.Failed() || memcmp(sig.data, kNtlmSignature, 8) != 0 || type != 2)
    return "NLA failed: the server's answer is not an NTLM CHALLENGE";
  // TargetNameFields at 12, TargetInfoFields at 40: length, maximum, offset.
  const uint16_t nameLen = r.U16Le();
  r.Skip(2);
  const uint32_t nameOffset = r.U32Le();
  if (nameLen != 0 && uint64_t(nameOffset) + nameLen > uint64_t(challengeLen))
    return "NLA failed: the NTLM CHALLENGE's TargetName lies outside the message";
  if (challengeLen < 48) return nullptr;
  VByteReader hdr(challenge, size_t(challengeLen));
  hdr.Skip(40);
  const uint16_t tiLen = hdr.U16Le();
  hdr.Skip(2);
  const uint32_t tiOffset = hdr.U32Le();
  if (tiLen == 0) return nullptr;
  if (uint64_t(tiOffset) + tiLen > uint64_t(challengeLen))
    return "NLA failed: the NTLM CHALLENGE's TargetInfo lies outside the message";
  VByteReader av(challenge + tiOffset, tiLen);
  for (;;) {
    const uint16_t id = av.U16Le();
    const uint16_t len = av.U16Le();
    if (av.Failed()) return "NLA failed: the NTLM CHALLENGE's TargetInfo has no MsvAvEOL";
    if (id == kAv_Eol) return nullptr;
    if (!av.Has(len)) return "NLA failed: an AV pair of the NTLM CHALLENGE runs past its TargetInfo";
    av.Skip(len);
  }
}

bool NtlmBuildAuthenticateAt(const char* domain, const char* user, const char* password, const char* workstation,
                             const char* servicePrincipalName, const uint8_t* negotiate, int negotiateLen,
                             const uint8_t* challenge, int challengeLen, const uint8_t clientChallenge[8],
                             const uint8_t exportedSessionKey[16], uint64_t fileTime, VBytes& authenticate,
                             NtlmContext* ctx) {
  WipeBytes(authenticate);
  if (!challenge || challengeLen < 32 || !clientChallenge || !exportedSessionKey || !ctx || negotiateLen < 0 ||
      (!negotiate && negotiateLen > 0))
    return false;

  // CHALLENGE (MS-NLMP 2.2.1.2): signature, type 2, server challenge at 24.
  if (NtlmChallengeFault(challenge, challengeLen)) return false;
  uint8_t serverChallenge[8];
  memcpy(serverChallenge, challenge + 24, 8);

  VByteView targetInfo;
  if (challengeLen >= 48) {
    VByteReader hdr(challenge, size_t(challengeLen));
    hdr.Skip(40);
    const uint16_t tiLen = hdr.U16Le();
    hdr.Skip(2);
    const uint32_t tiOffset = hdr.U32Le();
    // 64-bit sum: an offset near 2^32 cannot wrap into the message.
    if (tiLen != 0 && uint64_t(tiOffset) + tiLen <= uint64_t(challengeLen))
      targetInfo = VByteView{challenge + tiOffset, tiLen};
  }

  // The AV pairs sent back: the server's up to its terminator, MsvAvFlags
  // with MIC present, the target name, the terminator (MS-NLMP 3.1.5.1.2).
  VBytes avList;
  bool haveFlags = false, haveTargetName = false, haveTimestamp = false;
  uint8_t timestamp[8] = {};
  if (!targetInfo.Empty()) {
    VByteReader av(targetInfo);
    for (;;) {
      const uint16_t id = av.U16Le();
      const uint16_t len = av.U16Le();
      if (av.Failed() || id == kAv_Eol) break;
      const uint8_t* value = av.Ptr(len);
      if (!value) break;  // a pair that does not fit ends the list
      if (id == kAv_Flags && len == 4) {
        uint8_t flags[4];
        StoreU32Le(flags, uint32_t(value[0] | (value[1] << 8) | (value[2] << 16) | (uint32_t(value[3]) << 24)) |
                              0x2);
        PutAvPair(avList, id, flags, 4);
        haveFlags = true;
        continue;
      }
      if (id == kAv_Timestamp && len == 8) {
        memcpy(timestamp, value, 8);
        haveTimestamp = true;
      }
      if (id == kAv_TargetName) haveTargetName = true;
      PutAvPair(avList, id, value, len);
    }
  }
  if (!haveFlags) {
    uint8_t flags[4];
    StoreU32Le(flags, 2);
    PutAvPair(avList, kAv_Flags, flags, 4);
  }
  if (!haveTargetName && StrLenOrZero(servicePrincipalName) > 0) {
    VBytes spn;
    Utf8ToUtf16LeBytes(servicePrincipalName, spn, false);
    if (spn.Size() <= 0xFFFF) PutAvPair(avList, kAv_TargetName, spn.Data(), int(spn.Size()));
    WipeBytes(spn);  // every intermediate buffer goes out zeroed, secret or not
  }
  PutAvPair(avList, kAv_Eol, nullptr, 0);
  if (!haveTimestamp) StoreU64Le(timestamp, fileTime);

  // The client blob (MS-NLMP 2.2.2.7 NTLMv2_CLIENT_CHALLENGE).
  static const uint8_t kBlobHead[8] = {0x01, 0x01, 0, 0, 0, 0, 0, 0};
  static const uint8_t kZero4[4] = {0, 0, 0, 0};
  VBytes blob;
  SecureAppendBytes(blob, kBlobHead, 8);
  SecureAppendBytes(blob, timestamp, 8);
  SecureAppendBytes(blob, clientChallenge, 8);
  SecureAppendBytes(blob, kZero4, 4);
  SecureAppendBytes(blob, avList.Data(), int(avList.Size()));
  SecureAppendBytes(blob, kZero4, 4);
  WipeBytes(avList);

  uint8_t responseKey[16], proof[16], keyExchangeKey[16], encryptedKey[16], lm[24];
  NtlmResponseKeyV2(password, user, domain, responseKey);
  NtlmProofStr(responseKey, serverChallenge, blob.Data(), int(blob.Size()), proof);
  VBytes ntResponse;
  SecureAppendBytes(ntResponse, proof, 16);
  SecureAppendBytes(ntResponse, blob.Data(), int(blob.Size()));
  WipeBytes(blob);
  if (haveTimestamp) {
    SecureZero(lm, sizeof lm);
  } else {
    NtlmLmV2Response(responseKey, serverChallenge, clientChallenge, lm);
  }
  HmacMd5(responseKey, 16, proof, 16, keyExchangeKey);
  Rc4State rc4;
  Rc4Init(&rc4, keyExchangeKey, 16);
  Rc4Crypt(&rc4, exportedSessionKey, encryptedKey, 16);
  SecureZero(&rc4, sizeof rc4);
  SecureZero(keyExchangeKey, sizeof keyExchangeKey);
  SecureZero(responseKey, sizeof responseKey);
  SecureZero(proof, sizeof proof);

  VBytes dom, usr, ws;
  Utf8ToUtf16LeBytes(domain, dom, false);
  Utf8ToUtf16LeBytes(user, usr, false);
  Utf8ToUtf16LeBytes(StrLenOrZero(workstation) > 0 ? workstation : "TAVRIX", ws, false);

  bool ok = ntResponse.Size() > 16 && ntResponse.Size() <= 0xFFFF && dom.Size() <= 0xFFFF &&
            usr.Size() <= 0xFFFF && ws.Size() <= 0xFFFF;
  VBytes msg;
  if (ok) {
    uint8_t header[kAuthenticateHeader] = {};
    uint32_t offset = kAuthenticateHeader;
    memcpy(header, kNtlmSignature, 8);
    StoreU32Le(header + 8, 3);
    const uint32_t domOff = offset;
    offset += dom.Size();
    const uint32_t usrOff = offset;
    offset += usr.Size();
    const uint32_t wsOff = offset;
    offset += ws.Size();
    const uint32_t lmOff = offset;
    offset += 24;
    const uint32_t ntOff = offset;
    offset += ntResponse.Size();
    const uint32_t keyOff = offset;
    PutField(header + 12, 24, lmOff);
    PutField(header + 20, ntResponse.Size(), ntOff);
    PutField(header + 28, dom.Size(), domOff);
    PutField(header + 36, usr.Size(), usrOff);
    PutField(header + 44, ws.Size(), wsOff);
    PutField(header + 52, 16, keyOff);
    StoreU32Le(header + 60, kNegotiateFlags);
    memcpy(header + 64, kNtlmVersion, 8);
    SecureAppendBytes(msg, header, kAuthenticateHeader);
    SecureAppendBytes(msg, dom.Data(), int(dom.Size()));
    SecureAppendBytes(msg, usr.Data(), int(usr.Size()));
    SecureAppendBytes(msg, ws.Data(), int(ws.Size()));
    SecureAppendBytes(msg, lm, 24);
    SecureAppendBytes(msg, ntResponse.Data(), int(ntResponse.Size()));
    SecureAppendBytes(msg, encryptedKey, 16);
    ok = msg.Size() == offset + 16;
  }
  if (ok && msg.Size() > uint32_t(kAuthenticateHeader - 1)) {
    // MIC (MS-NLMP 3.1.5.1.2): HMAC-MD5 under the exported session key over
    // the three messages, this one with the MIC still zero.
    VBytes all;
    SecureAppendBytes(all, negotiate, negotiateLen);
    SecureAppendBytes(all, challenge, challengeLen);
    SecureAppendBytes(all, msg.Data(), int(msg.Size()));
    uint8_t mic[16];
    HmacMd5(exportedSessionKey, 16, all.Data(), int(all.Size()), mic);
    memcpy(msg.Data() + kMicOffset, mic, 16);
    WipeBytes(all);
  }
  WipeBytes(dom);
  WipeBytes(usr);
  WipeBytes(ws);
  WipeBytes(ntResponse);
  SecureZero(lm, sizeof lm);
  SecureZero(encryptedKey, sizeof encryptedKey);
  SecureZero(serverChallenge, sizeof serverChallenge);
  if (!ok) {
    WipeBytes(msg);
    return false;
  }
  NtlmInitContext(ctx, exportedSessionKey);
  authenticate.Swap(msg);
  return true;
}

// --- Sealing (MS-NLMP 3.4.3, with extended session security and key exchange) ---

namespace {

// The 8-byte checksum of a message under a signing key and sequence number,
// then encrypted with the sealing state (continuing its keystream).
void SealedChecksum(const uint8_t signingKey[16], uint32_t seq, const uint8_t* message, int len, Rc4State* state,
                    uint8_t out[8]) {
  VBytes data;
  uint8_t seqBytes[4];
  StoreU32Le(seqBytes, seq);
  SecureAppendBytes(data, seqBytes, 4);
  SecureAppendBytes(data, message, len);
  uint8_t mac[16];
  HmacMd5(signingKey, 16, data.Data(), int(data.Size()), mac);
  Rc4Crypt(state, mac, out, 8);
  SecureZero(mac, sizeof mac);
  WipeBytes(data);
}

}  // namespace

void NtlmSeal(NtlmContext* ctx, const uint8_t* message, int len, VBytes& out) {
  WipeBytes(out);
  if (!ctx || len < 0 || (!message && len > 0)) return;
  VBytes sealed{uint32_t(16 + len)};
  if (sealed.Size() != uint32_t(16 + len)) return;
  uint8_t* p = sealed.Data();
  Rc4Crypt(&ctx->clientSealState, message, p + 16, len);
  StoreU32Le(p, 1);
  SealedChecksum(ctx->clientSigningKey, ctx->clientSeqNum, message, len, &ctx->clientSealState, p + 4);
  StoreU32Le(p + 12, ctx->clientSeqNum);
  ++ctx->clientSeqNum;
  out.Swap(sealed);
}

bool NtlmUnseal(NtlmContext* ctx, const uint8_t* sealed, int len, VBytes& out) {
  WipeBytes(out);
  if (!ctx || !sealed || len < 16) return false;
  VByteReader r(sealed, size_t(len));
  if (r.U32Le() != 1) return false;
  const int n = len - 16;
  VBytes plain{uint32_t(n > 0 ? n : 0)};
  if (plain.Size() != uint32_t(n)) return false;
  Rc4Crypt(&ctx->serverSealState, sealed + 16, plain.Data(), n);
  uint8_t expected[8];
  SealedChecksum(ctx->serverSigningKey, ctx->serverSeqNum, plain.Data(), n, &ctx->serverSealState, expected);
  ++ctx->serverSeqNum;
  const bool match = CtMemEqual(expected, sealed + 4, 8);
  SecureZero(expected, sizeof expected);
  if (!match) {
    WipeBytes(plain);
    return false;
  }
  out.Swap(plain);
  return true;
}

// --- TSRequest and TSCredentials (MS-CSSP 2.2.1) -----------------------------------

void CredSspBuildTsRequest(uint32_t version, const uint8_t* negoToken, int negoTokenLen, const uint8_t* authInfo,
                           int authInfoLen, const uint8_t* pubKeyAuth, int pubKeyAuthLen, const uint8_t* clientNonce,
                           int clientNonceLen, VBytes& out) {
  WipeBytes(out);
  if (TooLongForDer(negoTokenLen) || TooLongForDer(authInfoLen) ||
      TooLongForDer(pubKeyAuthLen) || TooLongForDer(clientNonceLen))
    return;
  VBytes body;
  const uint8_t versionByte = uint8_t(version);
  VBytes field;
  DerAppend(field, 0x02, &versionByte, 1);
  DerWrap(field, 0xA0);
  SecureAppendBytes(body, field.Data(), int(field.Size()));
  WipeBytes(field);
  if (negoToken && negoTokenLen > 0) {
    DerAppend(field, 0x04, negoToken, negoTokenLen);
    DerWrap(field, 0xA0);  // negoToken [0]
    DerWrap(field, 0x30);  // NegoData entry
    DerWrap(field, 0x30);  // NegoData
    DerWrap(field, 0xA1);
    SecureAppendBytes(body, field.Data(), int(field.Size()));
    WipeBytes(field);
  }
  const struct {
    uint8_t tag;
    const uint8_t* data;
    int len;
  } octets[] = {{0xA2, authInfo, authInfoLen}, {0xA3, pubKeyAuth, pubKeyAuthLen}, {0xA5, clientNonce, clientNonceLen}};
  for (const auto& o : octets) {
    if (!o.data || o.len <= 0) continue;
    DerAppend(field, 0x04, o.data, o.len);
    DerWrap(field, o.tag);
    SecureAppendBytes(body, field.Data(), int(field.Size()));
    WipeBytes(field);
  }
  if (body.Size() > 0xFFFF) {
    WipeBytes(body);
    return;
  }
  DerWrap(body, 0x30);
  out.Swap(body);
}

bool CredSspParseTsRequest(const uint8_t* der, int len, uint32_t* version, VBytes* negoToken, VBytes* pubKeyAuth,
                           uint32_t* errorCode) {
  if (version) *version = 2;
  if (negoToken) negoToken->Clear();
  if (pubKeyAuth) pubKeyAuth->Clear();
  if (errorCode) *errorCode = 0;
  if (!der || len < 2) return false;
  VDerReader outer(der, size_t(len), kTsRule);
  VDerReader seq;
  if (!outer.ReadElement(0x30, &seq)) return false;
  while (!seq.AtEnd()) {
    uint8_t tag = 0;
    VDerReader field;
    if (!seq.ReadAnyElement(&tag, &field)) return false;
    VDerReader inner;
    switch (tag) {
      case 0xA0:  // version
        if (field.ReadElement(0x02, &inner) && inner.Remaining() > 0) {
          VByteView v = inner.Rest();
          if (version) *version = v.data[v.size - 1];
        }
        break;
      case 0xA1: {  // negoTokens: the first entry's [0] OCTET STRING
        VDerReader entries, entry, tokenField, token;
        if (field.ReadElement(0x30, &entries) && entries.ReadElement(0x30, &entry) &&
            entry.ReadElement(0xA0, &tokenField) && tokenField.ReadElement(0x04, &token) && negoToken) {
          VByteView t = token.Rest();
          *negoToken = VBytes(t.data, uint32_t(t.size));
        }
        break;
      }
      case 0xA3:  // pubKeyAuth
        if (field.ReadElement(0x04, &inner) && pubKeyAuth) {
          VByteView t = inner.Rest();
          *pubKeyAuth = VBytes(t.data, uint32_t(t.size));
        }
        break;
      case 0xA4:  // errorCode, big-endian over all its bytes
        if (field.ReadElement(0x02, &inner) && errorCode) {
          uint32_t code = 0;
          uint8_t b = 0;
          while (inner.ReadU8(&b)) code = (code << 8) | b;
          *errorCode = code;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

bool RdpReadTsRequest(VRdpClient& channel, VBytes& out, int timeoutMs) {
  WipeBytes(out);
  uint8_t header[5];
  if (!channel.ReadExact(header, 2, timeoutMs)) return false;
  const int count = DerLengthBytesAfter(header[1], kTsRule);  // at most 3
  if (count < 0) return false;
  if (count > 0 && !channel.ReadExact(header + 2, count, timeoutMs)) return false;
  const int headerLen = 2 + count;
  VByteReader h(header, size_t(headerLen));
  uint8_t tag = 0;
  uint32_t contentLen = 0;
  if (!DerReadHeaderAt(h, kTsRule, &tag, &contentLen)) return false;
  if (contentLen > 0x20000) return false;
  const uint32_t total = uint32_t(headerLen) + contentLen;
  VBytes element(total);
  if (element.Size() != total) return false;
  memcpy(element.Data(), header, size_t(headerLen));
  if (contentLen > 0 && !channel.ReadExact(element.Data() + headerLen, int(contentLen), timeoutMs)) {
    WipeBytes(element);
    return false;
  }
  out.Swap(element);
  return true;
}

void CredSspBuildTsCredentials(const char* domain, const char* user, const char* password, VBytes& out) {
  WipeBytes(out);
  const char* texts[3] = {domain, user, password};
  VBytes creds, field, text;
  for (int k = 0; k < 3; ++k) {
    Utf8ToUtf16LeBytes(texts[k], text, false);
    DerAppend(field, 0x04, text.Data(), int(text.Size()));
    DerWrap(field, uint8_t(0xA0 + k));
    SecureAppendBytes(creds, field.Data(), int(field.Size()));
    WipeBytes(field);
    WipeBytes(text);
  }
  DerWrap(creds, 0x30);  // TSPasswordCreds
  VBytes body;
  const uint8_t credType = 1;
  DerAppend(field, 0x02, &credType, 1);
  DerWrap(field, 0xA0);
  SecureAppendBytes(body, field.Data(), int(field.Size()));
  WipeBytes(field);
  DerAppend(field, 0x04, creds.Data(), int(creds.Size()));
  WipeBytes(creds);
  DerWrap(field, 0xA1);
  SecureAppendBytes(body, field.Data(), int(field.Size()));
  WipeBytes(field);
  DerWrap(body, 0x30);
  out.Swap(body);
}

void CredSspBindingHash(const uint8_t* publicKey, int len, const uint8_t clientNonce[32], CredSspDirection direction,
                        uint8_t out[32]) {
  static const char kClientToServer[] = "CredSSP Client-To-Server Binding Hash";
  static const char kServerToClient[] = "CredSSP Server-To-Client Binding Hash";
  if (!out) return;
  const char* magic = direction == CredSsp_ServerToClient ? kServerToClient : kClientToServer;
  VSha256Context ctx;
  VSha256Context::Init(&ctx);
  VSha256Context::Update(&ctx, magic, StrLenOrZero(magic) + 1);
  if (clientNonce) VSha256Context::Update(&ctx, clientNonce, 32);
  if (publicKey && len > 0) VSha256Context::Update(&ctx, publicKey, len);
  VSha256Context::Final(&ctx);
  memcpy(out, ctx.state, 32);
  VSha256Context::Wipe(&ctx);
}

bool X509ExtractSubjectPublicKey(const uint8_t* cert, int len, const uint8_t** key, int* keyLen) {
  if (!key || !keyLen) return false;
  *key = nullptr;
  *keyLen = 0;
  const uint8_t* spki = nullptr;
  int spkiLen = 0;
  if (!X509GetSubjectPublicKeyInfo(cert, len, &spki, &spkiLen)) return false;
  VDerReader r(spki, size_t(spkiLen), kTsRule);
  VDerReader seq, bits;
  if (!r.ReadElement(0x30, &seq) || !seq.SkipAnyElement()) return false;  // the algorithm
  if (!seq.ReadElement(0x03, &bits) || bits.Remaining() < 2) return false;
  if (!bits.Skip(1)) return false;  // unused-bits count
  VByteView v = bits.Rest();
  *key = v.data;
  *keyLen = int(v.size);
  return true;
}

// --- The exchange (MS-CSSP 3.1.5) --------------------------------------------------

namespace {

// Every secret of one exchange; wiped when it goes.
struct NlaSecrets {
  struct Fixed {
    uint8_t clientChallenge[8];
    uint8_t exportedSessionKey[16];
    uint8_t clientNonce[32];
    uint8_t binding[32];
    NtlmContext ntlm;
  } k;
  VBytes negotiate, authenticate, pubKeyAuth, credentials, sealed, request, answer, plain;
  NlaSecrets() { SecureZero(&k, sizeof k); }
  ~NlaSecrets() {
    SecureZero(&k, sizeof k);
    WipeBytes(negotiate);
    WipeBytes(authenticate);
    WipeBytes(pubKeyAuth);
    WipeBytes(credentials);
    WipeBytes(sealed);
    WipeBytes(request);
    WipeBytes(answer);
    WipeBytes(plain);
  }
};

void SetText(VString* errorText, const char* text) {
  if (errorText) *errorText = text;
}

}  // namespace

bool VRdpClient::AuthenticateNla(const char* host, const char* domain, const char* user, const char* password,
                                 int timeoutMs, VString* errorText) {
  NlaSecrets s;
  constexpr uint32_t kClientVersion = 6;

  // 1. NEGOTIATE in a version 6 TSRequest.
  NtlmBuildNegotiate(s.negotiate);
  if (s.negotiate.Size() != 40) return false;
  CredSspBuildTsRequest(kClientVersion, s.negotiate.Data(), 40, nullptr, 0, nullptr, 0, nullptr, 0, s.request);
  if (s.request.Size() == 0 || !Write(s.request.Data(), int(s.request.Size()), timeoutMs)) return false;

  // 2. CHALLENGE.
  if (!RdpReadTsRequest(*this, s.answer, timeoutMs)) {
    SetText(errorText, "CredSSP Challenge receive failed");
    return false;
  }
  uint32_t serverVersion = 2, errorCode = 0;
  VBytes challenge;
  if (!CredSspParseTsRequest(s.answer.Data(), int(s.answer.Size()), &serverVersion, &challenge, nullptr,
                             &errorCode) ||
      challenge.Size() == 0) {
    SetText(errorText, "CredSSP Challenge parse failed");
    return false;
  }

  // 3-5. Client randomness and AUTHENTICATE.
  if (!RandomFill(s.k.clientChallenge, 8) || !RandomFill(s.k.exportedSessionKey, 16) || !RandomFill(s.k.clientNonce, 32))
    return false;
  VString spn("TERMSRV/");
  spn.Append(StrLenOrZero(host) > 0 ? host : "localhost");
  if (const char* fault = NtlmChallengeFault(challenge.Data(), int(challenge.Size()))) {
    SetText(errorText, fault);
    return false;
  }
  if (!NtlmBuildAuthenticate(domain, user, password, "TAVRIX", spn.Data(), s.negotiate.Data(), 40,
                             challenge.Data(), int(challenge.Size()), s.k.clientChallenge, s.k.exportedSessionKey,
                             s.authenticate, &s.k.ntlm)) {
    SetText(errorText, "NTLMv2 Authenticate build failed");
    return false;
  }

  // 6. The server's public key from its certificate.
  const uint8_t* publicKey = nullptr;
  int publicKeyLen = 0;
  if (!X509ExtractSubjectPublicKey(serverCertificate.Data(), int(serverCertificate.Size()), &publicKey,
                                   &publicKeyLen)) {
    SetText(errorText, "Failed to extract server certificate public key for CredSSP");
    return false;
  }

  // 7-8. pubKeyAuth: the sealed key itself before version 5, else the sealed
  // client-to-server binding hash with the nonce.
  const bool modern = serverVersion >= 5;
  const uint32_t version = modern ? kClientVersion : (serverVersion < 2 ? 2 : serverVersion);
  if (modern) {
    CredSspBindingHash(publicKey, publicKeyLen, s.k.clientNonce, CredSsp_ClientToServer, s.k.binding);
    NtlmSeal(&s.k.ntlm, s.k.binding, 32, s.pubKeyAuth);
  } else {
    NtlmSeal(&s.k.ntlm, publicKey, publicKeyLen, s.pubKeyAuth);
  }
  CredSspBuildTsRequest(version, s.authenticate.Data(), int(s.authenticate.Size()), nullptr, 0, s.pubKeyAuth.Data(),
                        int(s.pubKeyAuth.Size()), modern ? s.k.clientNonce : nullptr, modern ? 32 : 0, s.request);
  if (s.request.Size() == 0 || !Write(s.request.Data(), int(s.request.Size()), timeoutMs)) return false;

  // 9. The server's pubKeyAuth.
  if (!RdpReadTsRequest(*this, s.answer, timeoutMs)) {
    SetText(errorText, "NLA (CredSSP) authentication failed (check username/password)");
    return false;
  }
  VBytes serverAuth;
  errorCode = 0;
  if (!CredSspParseTsRequest(s.answer.Data(), int(s.answer.Size()), nullptr, nullptr, &serverAuth, &errorCode) ||
      errorCode != 0 || serverAuth.Size() < 16) {
    SetText(errorText, "NLA authentication rejected by Windows RDP server");
    return false;
  }

  // 10-11. Unseal and compare with what the server must have seen.
  if (!NtlmUnseal(&s.k.ntlm, serverAuth.Data(), int(serverAuth.Size()), s.plain)) {
    SetText(errorText, "CredSSP server binding verification failed");
    return false;
  }
  if (modern) {
    CredSspBindingHash(publicKey, publicKeyLen, s.k.clientNonce, CredSsp_ServerToClient, s.k.binding);
    if (s.plain.Size() != 32 || !CtMemEqual(s.plain.Data(), s.k.binding, 32)) {
      SetText(errorText, "CredSSP v5+ server public-key binding mismatch");
      return false;
    }
  } else {
    // The server echoes the key with its first byte plus one.
    const bool match = s.plain.Size() == uint32_t(publicKeyLen) && publicKeyLen > 0 &&
                       s.plain.Data()[0] == uint8_t(publicKey[0] + 1) &&
                       CtMemEqual(s.plain.Data() + 1, publicKey + 1, publicKeyLen - 1);
    if (!match) {
      SetText(errorText, "CredSSP v2-v4 server public-key binding mismatch");
      return false;
    }
  }

  // 12. The sealed credentials.
  CredSspBuildTsCredentials(domain, user, password, s.credentials);
  NtlmSeal(&s.k.ntlm, s.credentials.Data(), int(s.credentials.Size()), s.sealed);
  CredSspBuildTsRequest(version, nullptr, 0, s.sealed.Data(), int(s.sealed.Size()), nullptr, 0, nullptr, 0,
                        s.request);
  return s.request.Size() != 0 && Write(s.request.Data(), int(s.request.Size()), timeoutMs);
}

}  // namespace velmo
