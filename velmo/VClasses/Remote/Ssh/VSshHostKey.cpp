#include "VSshHostKey.h"

#include <string.h>

#include "VBase64.h"
#include "VBigNum.h"
#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VHash.h"
#include "VHmac.h"
#include "VNistCurves.h"
#include "VRsa.h"
#include "VSshKex.h"

namespace velmo {

namespace {

bool ViewIs(VByteView v, const char* s) {
  const size_t n = strlen(s);
  return v.size == n && (n == 0 || memcmp(v.data, s, n) == 0);
}

VByteView ReadString(VByteReader& r) {
  const uint32_t n = r.U32Be();
  return r.Bytes(n);
}

}  // namespace

void VSshHostKey::Swap(VSshHostKey& other) {
  VSshHostKey* a = this;
  uint32_t t = a->type;
  a->type = other.type;
  other.type = t;
  uint8_t tmp[64];
  memcpy(tmp, a->ed25519, 32);
  memcpy(a->ed25519, other.ed25519, 32);
  memcpy(other.ed25519, tmp, 32);
  memcpy(tmp, a->p256, 64);
  memcpy(a->p256, other.p256, 64);
  memcpy(other.p256, tmp, 64);
  a->rsaExponent.Swap(other.rsaExponent);
  a->rsaModulus.Swap(other.rsaModulus);
}

uint32_t SshHostKeyAlgorithmId(const char* name) {
  if (!name) return 0;
  if (strcmp(name, "ssh-ed25519") == 0) return SshHostKeyAlg_Ed25519;
  if (strcmp(name, "ecdsa-sha2-nistp256") == 0) return SshHostKeyAlg_EcdsaP256;
  if (strcmp(name, "rsa-sha2-256") == 0) return SshHostKeyAlg_RsaSha256;
  if (strcmp(name, "rsa-sha2-512") == 0) return SshHostKeyAlg_RsaSha512;
  return 0;
}

bool SshParseHostKeyBlob(const uint8_t* blob, int length, VSshHostKey* out) {
  if (!blob || length <= 0 || !out) return false;
  VByteReader r(blob, size_t(length));
  VSshHostKey key;
  const VByteView name = ReadString(r);
  if (r.Failed()) return false;
  if (ViewIs(name, "ssh-ed25519")) {
    const VByteView k = ReadString(r);
    if (r.Failed() || k.size != 32) return false;
    key.type = SshHostKeyType_Ed25519;
    memcpy(key.ed25519, k.data, 32);
  } else if (ViewIs(name, "ecdsa-sha2-nistp256")) {
    const VByteView curve = ReadString(r);
    const VByteView point = ReadString(r);
    if (r.Failed() || !ViewIs(curve, "nistp256") || point.size != 65 || point.data[0] != 0x04) return false;
    key.type = SshHostKeyType_EcdsaP256;
    memcpy(key.p256, point.data + 1, 64);
  } else if (ViewIs(name, "ssh-rsa")) {
    if (!SshReadMpint(r, &key.rsaExponent) || key.rsaExponent.Size() == 0) return false;
    if (!SshReadMpint(r, &key.rsaModulus) || key.rsaModulus.Size() < 128) return false;
    key.type = SshHostKeyType_Rsa;
  } else {
    return false;
  }
  if (!r.Finished()) return false;
  out->Swap(key);
  return true;
}

bool SshParseSignatureBlob(const uint8_t* blob, int length, uint32_t* algorithm, VBytes* signature) {
  if (!blob || length <= 0 || !algorithm || !signature) return false;
  VByteReader r(blob, size_t(length));
  const VByteView name = ReadString(r);
  const VByteView sig = ReadString(r);
  if (!r.Finished()) return false;
  uint32_t alg = 0;
  if (ViewIs(name, "ssh-ed25519")) alg = SshHostKeyAlg_Ed25519;
  else if (ViewIs(name, "ecdsa-sha2-nistp256")) alg = SshHostKeyAlg_EcdsaP256;
  else if (ViewIs(name, "rsa-sha2-256")) alg = SshHostKeyAlg_RsaSha256;
  else if (ViewIs(name, "rsa-sha2-512")) alg = SshHostKeyAlg_RsaSha512;
  else return false;
  VBytes value;
  if (alg == SshHostKeyAlg_Ed25519) {
    if (sig.size != 64) return false;
    value = VBytes(sig.data, 64);
  } else if (alg == SshHostKeyAlg_EcdsaP256) {
    VByteReader inner(sig.data, sig.size);
    uint8_t rs[64];
    if (!SshReadMpintFixed(inner, rs, 32) || !SshReadMpintFixed(inner, rs + 32, 32) || !inner.Finished())
      return false;
    value = VBytes(rs, 64);
  } else {
    if (sig.size < 128) return false;
    value = VBytes(sig.data, uint32_t(sig.size));
  }
  if (value.Size() == 0) return false;
  *algorithm = alg;
  signature->Swap(value);
  return true;
}

bool SshVerifyHostKeySignature(const uint8_t* keyBlob, int keyLength, const uint8_t* h, int hLength,
                               const uint8_t* sigBlob, int sigLength, uint32_t algorithm) {
  if (!h || hLength <= 0) return false;
  VSshHostKey key;
  if (!SshParseHostKeyBlob(keyBlob, keyLength, &key)) return false;
  if (algorithm < 1 || algorithm > 4) return false;
  const uint32_t wantType = algorithm == SshHostKeyAlg_Ed25519     ? SshHostKeyType_Ed25519
                            : algorithm == SshHostKeyAlg_EcdsaP256 ? SshHostKeyType_EcdsaP256
                                                                   : SshHostKeyType_Rsa;
  if (key.type != wantType) return false;
  uint32_t sigAlg = 0;
  VBytes sig;
  if (!SshParseSignatureBlob(sigBlob, sigLength, &sigAlg, &sig) || sigAlg != algorithm) return false;
  switch (algorithm) {
    case SshHostKeyAlg_Ed25519: return Ed25519Verify(key.ed25519, h, hLength, sig.Data());
    case SshHostKeyAlg_EcdsaP256: {
      uint8_t digest[32];
      Sha256Digest(h, hLength, digest);
      return P256Verify(key.p256, digest, sig.Data());
    }
    default: {
      if (sig.Size() != key.rsaModulus.Size()) return false;
      VRsaKey rsa;
      bool ok = VBigNum::SetBytes(&rsa.modulus, key.rsaModulus.Data(), key.rsaModulus.Size()) &&
                VBigNum::SetBytes(&rsa.exponent, key.rsaExponent.Data(), key.rsaExponent.Size());
      if (ok) {
        ok = algorithm == SshHostKeyAlg_RsaSha256
                 ? RsaPkcs1Sha256Verify(&rsa, h, hLength, sig.Data(), int(sig.Size()))
                 : RsaPkcs1Sha512Verify(&rsa, h, hLength, sig.Data(), int(sig.Size()));
      }
      VBigNum::Release(&rsa.modulus);
      VBigNum::Release(&rsa.exponent);
      return ok;
    }
  }
}

VString SshHostKeyFingerprint(const uint8_t* blob, int length) {
  if (!blob || length <= 0) return VString();
  uint8_t digest[32];
  Sha256Digest(blob, length, digest);
  char text[64];
  Base64EncodeTo(digest, 32, text);
  int n = int(Base64EncodedLength(32));
  while (n > 0 && text[n - 1] == '=') --n;
  VString out("SHA256:");
  out.Append(text, n);
  return out;
}

// ---- known_hosts ----------------------------------------------------------------

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Glob match of the whole subject: "*" any run (also empty), "?" one
// character, everything else exact. Iterative with one backtrack point, so
// hostile patterns stay linear-times-length.
bool GlobMatch(const char* p, int pLen, const char* s, int sLen) {
  int pi = 0, si = 0, starP = -1, starS = 0;
  while (si < sLen) {
    if (pi < pLen && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < pLen && p[pi] == '*') {
      starP = pi++;
      starS = si;
    } else if (starP >= 0) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < pLen && p[pi] == '*') ++pi;
  return pi == pLen;
}

// "|1|salt|hash" with salt and hash each 20 bytes of base64 and
// hash = HMAC-SHA1(salt, hostPattern).
bool HashedHostMatches(const char* field, int len, const char* host, int hostLen) {
  if (len < 3 || memcmp(field, "|1|", 3) != 0) return false;
  const char* salt = field + 3;
  const char* end = field + len;
  const char* bar = static_cast<const char*>(memchr(salt, '|', size_t(end - salt)));
  if (!bar) return false;
  const int saltLen = int(bar - salt);
  const int hashLen = int(end - bar - 1);
  if (saltLen < 1 || saltLen > 127 || hashLen < 1 || hashLen > 127) return false;
  VBytes saltBytes, hashBytes;
  if (!Base64DecodeBuffer(salt, size_t(saltLen), false, saltBytes) ||
      !Base64DecodeBuffer(bar + 1, size_t(hashLen), false, hashBytes))
    return false;
  if (saltBytes.Size() != 20 || hashBytes.Size() != 20) return false;
  uint8_t mac[20];
  VHmacContext ctx;
  if (!ctx.Init(HmacAlg_Sha1, saltBytes.Data(), 20)) return false;
  ctx.Update(host, hostLen);
  ctx.FinalSha1(mac);
  ctx.Wipe();
  return CtMemEqual(mac, hashBytes.Data(), 20);
}

// -1 a negated pattern matched (line rejected), 1 a positive one matched, 0 none.
int PatternListMatch(const char* field, int len, const char* host, int hostLen) {
  int result = 0;
  int start = 0;
  while (start <= len) {
    int stop = start;
    while (stop < len && field[stop] != ',') ++stop;
    const char* pat = field + start;
    int patLen = stop - start;
    bool negated = false;
    if (patLen > 0 && pat[0] == '!') {
      negated = true;
      ++pat;
      --patLen;
    }
    if (patLen > 0 && GlobMatch(pat, patLen, host, hostLen)) {
      if (negated) return -1;
      result = 1;
    }
    start = stop + 1;
  }
  return result;
}

}  // namespace

bool SshKnownHostsFieldNames(const char* field, int length, const char* hostPattern) {
  if (!field || length <= 0 || !hostPattern || !hostPattern[0]) return false;
  const int hostLen = int(strlen(hostPattern));
  if (length >= 3 && field[0] == '|') return HashedHostMatches(field, length, hostPattern, hostLen);
  return PatternListMatch(field, length, hostPattern, hostLen) > 0;
}

bool SshParseKnownHostsKey(const char* text, int length, uint32_t* type, VBytes* blob, VString* comment) {
  if (!text || length <= 0) return false;
  int i = 0;
  while (i < length && IsBlank(text[i])) ++i;
  const int typeStart = i;
  while (i < length && !IsBlank(text[i]) && text[i] != '\r' && text[i] != '\n') ++i;
  const char* typeTok = text + typeStart;
  const int typeLen = i - typeStart;
  uint32_t wantType = 0;
  if (typeLen == 11 && memcmp(typeTok, "ssh-ed25519", 11) == 0) wantType = SshHostKeyType_Ed25519;
  else if (typeLen == 19 && memcmp(typeTok, "ecdsa-sha2-nistp256", 19) == 0) wantType = SshHostKeyType_EcdsaP256;
  else if (typeLen == 7 && memcmp(typeTok, "ssh-rsa", 7) == 0) wantType = SshHostKeyType_Rsa;
  else return false;
  while (i < length && IsBlank(text[i])) ++i;
  const int keyStart = i;
  while (i < length && !IsBlank(text[i]) && text[i] != '\r' && text[i] != '\n') ++i;
  const int keyLen = i - keyStart;
  if (keyLen < 1 || keyLen > 2047) return false;
  VBytes decoded;
  if (!Base64DecodeBuffer(text + keyStart, size_t(keyLen), false, decoded)) return false;
  VSshHostKey key;
  if (!SshParseHostKeyBlob(decoded.Data(), int(decoded.Size()), &key) || key.type != wantType) return false;
  while (i < length && IsBlank(text[i])) ++i;
  const int commentStart = i;
  while (i < length && text[i] != '\r' && text[i] != '\n') ++i;
  const int commentLen = i - commentStart;
  if (type) *type = wantType;
  if (blob) blob->Swap(decoded);
  if (comment) *comment = commentLen >= 1 && commentLen <= 255 ? VString(text + commentStart, commentLen) : VString();
  return true;
}

bool SshKnownHostsMatch(const char* text, int textLength, const char* hostPattern, const uint8_t* keyBlob,
                        int keyLength) {
  if (!text || textLength <= 0 || !hostPattern || !hostPattern[0] || !keyBlob || keyLength <= 0) return false;
  const int hostLen = int(strlen(hostPattern));
  bool matched = false;
  int pos = 0;
  while (pos < textLength) {
    const char* nl = static_cast<const char*>(memchr(text + pos, '\n', size_t(textLength - pos)));
    int lineEnd = nl ? int(nl - text) : textLength;
    const int next = lineEnd + 1;
    if (lineEnd > pos && text[lineEnd - 1] == '\r') --lineEnd;
    int i = pos;
    pos = next;
    while (i < lineEnd && IsBlank(text[i])) ++i;
    if (i >= lineEnd || text[i] == '#') continue;
    bool revoked = false;
    if (text[i] == '@') {
      const int markStart = i;
      while (i < lineEnd && !IsBlank(text[i])) ++i;
      if (!(i - markStart == 8 && memcmp(text + markStart, "@revoked", 8) == 0)) continue;
      revoked = true;
      while (i < lineEnd && IsBlank(text[i])) ++i;
    }
    const int hostsStart = i;
    while (i < lineEnd && !IsBlank(text[i])) ++i;
    const char* hosts = text + hostsStart;
    const int hostsLen = i - hostsStart;
    if (hostsLen == 0) continue;
    bool lineMatches;
    if (hostsLen >= 3 && hosts[0] == '|') {
      lineMatches = HashedHostMatches(hosts, hostsLen, hostPattern, hostLen);
    } else {
      lineMatches = PatternListMatch(hosts, hostsLen, hostPattern, hostLen) > 0;
    }
    if (!lineMatches) continue;
    VBytes blob;
    if (!SshParseKnownHostsKey(text + i, lineEnd - i, nullptr, &blob, nullptr)) continue;
    if (blob.Size() != uint32_t(keyLength) || memcmp(blob.Data(), keyBlob, size_t(keyLength)) != 0) continue;
    if (revoked) return false;
    matched = true;
  }
  return matched;
}

}  // namespace velmo
