// The TLS client record, its settings and its ticket handling; see
// VTlsClient.h.
#include "VTlsClient.h"

#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VTls13.h"
#include "VTlsRecordReader.h"
#include "VTlsTicketCache.h"

namespace velmo {

namespace {

constexpr uint16_t kSuites[3] = {kTls13_Aes128GcmSha256, kTls13_Aes256GcmSha384, kTls13_ChaCha20Poly1305Sha256};

bool IsTls13Suite(uint16_t s) {
  return s == kTls13_Aes128GcmSha256 || s == kTls13_Aes256GcmSha384 || s == kTls13_ChaCha20Poly1305Sha256;
}

void WipeBytes(VBytes* b) {
  b->Wipe();
  b->Clear();
}

}  // namespace

VTlsClient::VTlsClient(VEventLoop* l) : loop(l) {
  WipeSecrets();
  for (int i = 0; i < 3; i++) cipherSuites[i] = kSuites[i];
}

VTlsClient::~VTlsClient() {
  Close();
  WipeSecrets();
  VTlsClientKey::Free(&clientKey);
  VTrustStore::Clear(&customStore);
  WipeBytes(&clientChain);
  WipeBytes(&recordBuffer);
  WipeBytes(&sendBuffer);
  WipeBytes(&postHandshakeBuffer);
  WipeBytes(&plaintextBuffer);
  WipeBytes(&certificateRequest);
  WipeBytes(&clientHelloMsg);
  WipeBytes(&serverHelloMsg);
  WipeBytes(&encryptedExtensionsMsg);
  WipeBytes(&certificateMsg);
  WipeBytes(&certificateVerifyMsg);
  WipeBytes(&serverFinishedMsg);
}

void VTlsClient::WipeSecrets() {
  WipeKeySchedule();
  SecureZero(clientRandom, sizeof clientRandom);
}

// Every private key share, secret, key and IV of the last handshake; the
// client random is not among them (WipeSecrets adds it).
void VTlsClient::WipeKeySchedule() {
  SecureZero(resumptionMasterSecret, sizeof resumptionMasterSecret);
  SecureZero(psk, sizeof psk);
  pskLen = 0;
  SecureZero(tls12ClientKey, sizeof tls12ClientKey);
  SecureZero(tls12ServerKey, sizeof tls12ServerKey);
  SecureZero(tls12ClientIv, sizeof tls12ClientIv);
  SecureZero(tls12ServerIv, sizeof tls12ServerIv);
  SecureZero(x25519Private, sizeof x25519Private);
  SecureZero(p256Private, sizeof p256Private);
  SecureZero(mlkemDecapsulationKey, sizeof mlkemDecapsulationKey);
  SecureZero(handshakeSecret, sizeof handshakeSecret);
  SecureZero(clientHandshakeSecret, sizeof clientHandshakeSecret);
  SecureZero(serverHandshakeSecret, sizeof serverHandshakeSecret);
  SecureZero(clientHandshakeKey, sizeof clientHandshakeKey);
  SecureZero(clientHandshakeIv, sizeof clientHandshakeIv);
  SecureZero(serverHandshakeKey, sizeof serverHandshakeKey);
  SecureZero(serverHandshakeIv, sizeof serverHandshakeIv);
  SecureZero(clientAppSecret, sizeof clientAppSecret);
  SecureZero(serverAppSecret, sizeof serverAppSecret);
  SecureZero(clientAppKey, sizeof clientAppKey);
  SecureZero(clientAppIv, sizeof clientAppIv);
  SecureZero(serverAppKey, sizeof serverAppKey);
  SecureZero(serverAppIv, sizeof serverAppIv);
}

bool VTlsClient::SetCipherSuites(const uint16_t* suites, int count) {
  if (!suites || count < 1) return false;
  uint16_t kept[3];
  int n = 0;
  for (int i = 0; i < count && n < 3; i++) {
    if (!IsTls13Suite(suites[i])) continue;
    bool seen = false;
    for (int j = 0; j < n; j++) seen = seen || kept[j] == suites[i];
    if (!seen) kept[n++] = suites[i];
  }
  if (n == 0) return false;
  for (int i = 0; i < n; i++) cipherSuites[i] = kept[i];
  cipherSuiteCount = n;
  return true;
}

void VTlsClient::SetAlpnProtocols(const char* const* names, int count) {
  for (int i = 0; i < kMaxAlpn; i++) alpnProtocols[i].Clear();
  alpnCount = 0;
  selectedAlpn.Clear();
  if (!names) return;
  int n = count < kMaxAlpn ? count : kMaxAlpn;
  for (int i = 0; i < n; i++) {
    if (names[i]) alpnProtocols[alpnCount++].Set(names[i]);
  }
}

bool VTlsClient::AddTrustAnchor(const uint8_t* data, int len) {
  if (!data || len < 1) return false;
  // PEM: "-----BEGIN" within the first 255 bytes.
  static const char kBegin[] = "-----BEGIN";
  if (len >= 10) {
    for (int i = 0; i <= 255 && i + 10 <= len; i++) {
      if (memcmp(data + i, kBegin, 10) == 0) {
        int added = 0;
        VTrustStore::AddPemText(&customStore, reinterpret_cast<const char*>(data), len, &added);
        return added > 0;
      }
    }
  }
  VCertRecord record;
  memset(&record, 0, sizeof record);
  if (VCertRecord::Parse(data, len, &record) && VTrustStore::Add(&customStore, &record)) return true;
  uint8_t key[32];
  if (!ExtractEd25519PublicKey(data, len, key)) return false;
  for (int i = 0; i < rawAnchorCount; i++) {
    if (memcmp(rawAnchors.Data() + 32 * i, key, 32) == 0) return true;  // already there
  }
  uint32_t need = uint32_t(rawAnchorCount + 1) * 32;
  if (rawAnchors.Size() < need) {
    VBytes grown(need * 2);
    if (grown.Size() != need * 2) return false;
    if (rawAnchorCount > 0) memcpy(grown.Data(), rawAnchors.Data(), size_t(rawAnchorCount) * 32);
    rawAnchors.Swap(grown);
  }
  memcpy(rawAnchors.Data() + 32 * rawAnchorCount, key, 32);
  rawAnchorCount++;
  return true;
}

bool VTlsClient::SetClientCertificate(const uint8_t* certs, int len, const VTlsClientKey* key) {
  if (!certs || len < 1 || !key || key->keyKind == VTlsClientKey::Kind_None) return false;
  VBytes chain;
  if (!ChainClientCertificates(certs, len, key, &chain)) return false;
  WipeBytes(&clientChain);
  clientChain.Swap(chain);
  VTlsClientKey::Wipe(&clientKey);
  VTlsClientKey::CopyFrom(&clientKey, key);
  hasClientCertificate = true;
  return true;
}

const char* VTlsClient::CipherSuiteName() const {
  if (!isTls12) {
    switch (negotiatedSuite) {
      case kTls13_Aes128GcmSha256: return "TLS_AES_128_GCM_SHA256";
      case kTls13_Aes256GcmSha384: return "TLS_AES_256_GCM_SHA384";
      case kTls13_ChaCha20Poly1305Sha256: return "TLS_CHACHA20_POLY1305_SHA256";
      default: break;
    }
  }
  return "(未协商)";
}

bool VTlsClient::SealRecord(const uint8_t* key, const uint8_t iv[12], uint64_t sequence, uint8_t contentType,
                            const uint8_t* data, int len, uint8_t* out, int outMax, int* outLen) const {
  return Tls13SealRecord(negotiatedSuite, key, iv, sequence, contentType, data, len, out, outMax, outLen);
}

bool VTlsClient::OpenRecord(const uint8_t* key, const uint8_t iv[12], uint64_t sequence, const uint8_t* record,
                            int recordLen, uint8_t* out, int outMax, int* outLen, uint8_t* contentType) const {
  return Tls13OpenRecord(negotiatedSuite, key, iv, sequence, record, recordLen, out, outMax, outLen, contentType);
}

void VTlsClient::HandleNewSessionTicket(const uint8_t* message, int len) {
  if (!ticketCache || !resumptionReady || noVerify) return;
  if (!message || len < 4) return;
  VByteReader r(message, static_cast<size_t>(len));
  VTlsHandshakeMessage m;
  if (TlsReadHandshakeMessage(r, kTlsMaxHandshakeField, &m) != TlsMessage_Complete ||
      m.type != TlsHandshake_NewSessionTicket || m.length == 0)
    return;
  uint32_t bodyLen = m.length;
  uint32_t lifetime = 0, ageAdd = 0;
  const uint8_t *nonce = nullptr, *ticket = nullptr;
  int nonceLen = 0, ticketLen = 0;
  if (!Tls13ParseNewSessionTicket(message + 4, static_cast<int>(bodyLen), &lifetime, &ageAdd, &nonce, &nonceLen,
                                  &ticket, &ticketLen) ||
      ticketLen < 1)
    return;
  uint8_t ticketPsk[48];
  bool ok = hashLen == 48 ? Tls13TicketPskSha384(resumptionMasterSecret, nonce, nonceLen, ticketPsk)
                          : Tls13TicketPskSha256(resumptionMasterSecret, nonce, nonceLen, ticketPsk);
  if (ok) {
    ticketCache->Store(host.Data(), port, ticket, ticketLen, ticketPsk, hashLen == 48 ? 48 : 32, negotiatedSuite,
                       lifetime, ageAdd, OsMonotonicMs());
  }
  SecureZero(ticketPsk, sizeof ticketPsk);
}

#ifdef VELMO_TEST_HOOKS
void VTlsClient::TestSeedResumption(const uint8_t* resumptionMaster, int len, uint16_t suite) {
  SecureZero(resumptionMasterSecret, sizeof resumptionMasterSecret);
  if (resumptionMaster && (len == 32 || len == 48)) memcpy(resumptionMasterSecret, resumptionMaster, size_t(len));
  hashLen = len == 48 ? 48 : 32;
  negotiatedSuite = suite;
  resumptionReady = true;
  connected = true;
}
#endif

}  // namespace velmo
