#include "VNCSshTrust.h"

#include <stdio.h>
#include <string.h>

#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VFile.h"
#include "VGlobals.h"
#include "VOsLayer.h"
#include "VSettingsStore.h"
#include "VSocket.h"
#include "VSshHostKey.h"
#include "VSshKex.h"
#include "VSshPacket.h"
#include "VThread.h"

namespace tavrix {

using namespace velmo;

// Serialises the read-check-write of the pin file across upload threads.
VELMO_GLOBAL(VMutex, gTofuPinLock, kGlobalOrder_App);

namespace {

constexpr uint64_t kKnownHostsMax = 4194304;  // 4 MiB
constexpr int kMaxIdentLines = 64;
constexpr int kMaxIdentLine = 256;            // LF included
constexpr int kMaxSkipped = 15;
constexpr uint32_t kMaxFetchPacket = 65536;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One unencrypted packet's payload (RFC 4253 section 6), IGNORE and DEBUG
// skipped (at most kMaxSkipped); false on anything else going wrong.
bool ReadPlainMessage(VTcpSocket& s, VBytes* payload) {
  for (int skipped = 0; skipped <= kMaxSkipped; ++skipped) {
    uint8_t head[4];
    if (!s.ReadExact(head, 4)) return false;
    const uint32_t length = LoadU32Be(head);
    if (length < 2 || length > kMaxFetchPacket) return false;
    VBytes packet;
    if (!packet.Alloc(length + 4)) return false;
    memcpy(packet.Data(), head, 4);
    if (!s.ReadExact(packet.Data() + 4, length)) return false;
    bool ok = false;
    VBytes p = SshUnframePlainPacket(packet, &ok);
    if (!ok || p.Size() == 0) return false;
    const uint8_t m = p.Data()[0];
    if (m == 2 || m == 4) continue;  // IGNORE, DEBUG
    *payload = p;
    return true;
  }
  return false;
}

bool SendPlain(VTcpSocket& s, const VBytes& payload) {
  if (payload.Size() == 0) return false;
  VBytes packet = SshFramePlainPacket(payload, 8, 0);
  return packet.Size() > 0 && s.WriteBytes(packet);
}

enum PinCheck { Pin_None, Pin_Match, Pin_Refused };

// Loads the pin file into store (the caller holds gTofuPinLock) and looks up
// the host's pin under key: none, the same fingerprint, or refused with err
// set (the file unreadable, or a different fingerprint pinned).
PinCheck CheckPin(VSettingsStore& store, const VString& pinPath, const VString& key, const VString& fingerprint,
                  VString& err) {
  store.SetPath(pinPath);
  // A pin file that exists but cannot be read is not taken for an empty
  // one: that would trust every host again.
  if (!store.Load() && PathExists(pinPath)) {
    err = "SSH TOFU host-key store unavailable";
    return Pin_Refused;
  }
  VString pinned;
  store.GetString(pinned, key.Data(), "");
  if (pinned.IsEmpty()) return Pin_None;
  if (pinned == fingerprint) return Pin_Match;
  err = "SSH host key changed (TOFU fingerprint mismatch); connection refused";
  return Pin_Refused;
}

}  // namespace

VString KnownHostsPattern(const VString& host, uint16_t port) {
  if (port == 0 || port == 22) return host;
  char buf[320];
  snprintf(buf, sizeof buf, "[%.299s]:%u", host.Data(), unsigned(port));
  return VString(buf);
}

namespace {

// Blanks from the front of r.
void SkipBlanks(VByteReader& r) {
  for (;;) {
    VByteReader peek = r;
    if (peek.AtEnd() || !IsBlank(char(peek.U8()))) return;
    r = peek;
  }
}

// The bytes of r up to the first byte that stop() accepts (not taken) or the end.
template <class Stop>
VByteView TakeUntil(VByteReader& r, Stop stop) {
  VByteReader scan = r;
  size_t n = 0;
  while (!scan.AtEnd() && !stop(scan.U8())) ++n;
  return r.Bytes(n);
}

}  // namespace

bool KnownHostsTextNames(const uint8_t* data, size_t size, const VString& pattern) {
  if (!data || pattern.IsEmpty()) return false;
  VByteReader text(data, size);
  while (!text.AtEnd()) {
    VByteView lineBytes = TakeUntil(text, [](uint8_t c) { return c == '\n'; });
    if (!text.AtEnd()) text.Skip(1);  // the LF
    size_t lineLength = lineBytes.size;
    if (lineLength > 0 && lineBytes.data[lineLength - 1] == '\r') --lineLength;
    VByteReader line(lineBytes.data, lineLength);
    SkipBlanks(line);
    if (line.AtEnd()) continue;
    VByteReader peek = line;
    const uint8_t first = peek.U8();
    if (first == '#') continue;
    if (first == '@') {
      // A marker ("@revoked", "@cert-authority") still names its hosts.
      TakeUntil(line, [](uint8_t c) { return IsBlank(char(c)); });
      SkipBlanks(line);
    }
    const VByteView hosts = TakeUntil(line, [](uint8_t c) { return IsBlank(char(c)); });
    if (hosts.size == 0) continue;
    if (SshKnownHostsFieldNames(reinterpret_cast<const char*>(hosts.data), int(hosts.size), pattern.Data()))
      return true;
  }
  return false;
}

bool ReadKnownHosts(const VString& path, const VString& pattern) {
  if (path.IsEmpty() || pattern.IsEmpty() || !PathExists(path)) return false;
  VFile file;
  if (!file.OpenRead(path)) return false;
  const uint64_t size = file.Size();
  if (size < 1 || size > kKnownHostsMax) return false;
  int status = 0;
  VBytes data = file.ReadBytes(int(size), &status);
  if (status != int(size) || data.Size() != uint32_t(size)) return false;
  return KnownHostsTextNames(data.Data(), data.Size(), pattern);
}

VString SshPinFilePath() {
  // Never the temporary folder: other users may write there.
  const VString home = GetHomeDir();
  if (home.IsEmpty()) return VString();
  const VString dir = PathJoin(home, VString(".tavrix"));
  if (!EnsureDirectoryTree(dir)) return VString();
  return PathJoin(dir, VString("ssh_tofu_pins.json"));
}

bool CheckSshHostKey(const VString& host, uint16_t port, const VString& fingerprint, const VString& knownHostsPath,
                     const VString& pinFilePath, SshHostKeyAsker asker, void* askerUser, VString* error,
                     bool* firstUse) {
  VString scratch;
  VString& err = error ? *error : scratch;
  err = VString();
  if (firstUse) *firstUse = false;
  if (host.IsEmpty() || fingerprint.IsEmpty() || strncmp(fingerprint.Data(), "SHA256:", 7) != 0) {
    err = "Invalid SSH host or missing server host-key fingerprint";
    return false;
  }
  const VString pattern = KnownHostsPattern(host, port);
  VString knownHosts = knownHostsPath;
  if (knownHosts.IsEmpty()) {
    const VString home = GetHomeDir();
    if (!home.IsEmpty()) knownHosts = PathJoin(PathJoin(home, VString(".ssh")), VString("known_hosts"));
  }
  // Only asked after the SSH client rejected the key, so a host that
  // known_hosts names has a different key there.
  if (!knownHosts.IsEmpty() && ReadKnownHosts(knownHosts, pattern)) {
    err = "SSH host key mismatch against ~/.ssh/known_hosts";
    return false;
  }
  const VString pinPath = pinFilePath.IsEmpty() ? SshPinFilePath() : pinFilePath;
  if (pinPath.IsEmpty()) {
    err = "SSH TOFU host-key store unavailable";
    return false;
  }
  VString key("fp.");
  key.Append(pattern);
  {
    VMutexLocker lock(&*gTofuPinLock);
    VSettingsStore store;
    const PinCheck pin = CheckPin(store, pinPath, key, fingerprint, err);
    if (pin != Pin_None) return pin == Pin_Match;
  }
  // First use: the user decides; the pin file is not held meanwhile.
  if (!asker || !asker(askerUser, pattern, fingerprint)) {
    err = "SSH host key not trusted: ";
    err.Append(pattern);
    err.Append(" ");
    err.Append(fingerprint);
    return false;
  }
  // Not pinned yet: the key has not proved itself. The caller pins it with
  // PinSshHostKey once a full key exchange verified the server's signature.
  if (firstUse) *firstUse = true;
  return true;
}

bool PinSshHostKey(const VString& host, uint16_t port, const VString& fingerprint, const VString& pinFilePath,
                   VString* error) {
  VString scratch;
  VString& err = error ? *error : scratch;
  err = VString();
  if (host.IsEmpty() || fingerprint.IsEmpty() || strncmp(fingerprint.Data(), "SHA256:", 7) != 0) {
    err = "Invalid SSH host or missing server host-key fingerprint";
    return false;
  }
  const VString pinPath = pinFilePath.IsEmpty() ? SshPinFilePath() : pinFilePath;
  if (pinPath.IsEmpty()) {
    err = "SSH TOFU host-key store unavailable";
    return false;
  }
  VString key("fp.");
  key.Append(KnownHostsPattern(host, port));
  VMutexLocker lock(&*gTofuPinLock);
  VSettingsStore store;
  // Another upload may have pinned the host while this one ran.
  const PinCheck pin = CheckPin(store, pinPath, key, fingerprint, err);
  if (pin != Pin_None) return pin == Pin_Match;
  if (!store.SetString(key.Data(), fingerprint) || !store.Save(true)) {
    err = "Failed to persist SSH TOFU host-key fingerprint";
    return false;
  }
  return true;
}

bool SshFetchHostKey(const VString& host, uint16_t port, uint32_t timeoutMs, VBytes* keyBlob, VString* keyType,
                     VString* fingerprint) {
  if (host.IsEmpty() || !keyBlob || !keyType || !fingerprint) return false;
  if (timeoutMs == 0) timeoutMs = 5000;
  VTcpSocket s;
  if (!s.Connect(host, port, timeoutMs, nullptr) || !s.SetTimeout(int(timeoutMs))) {
    s.Close();
    return false;
  }
  VString ident(SshClientIdent());
  ident.Append("\r\n");
  bool ok = s.WriteAll(ident.Data(), ident.Length());
  // The server's identification: up to 64 lines of at most 256 bytes.
  bool identified = false;
  for (int line = 0; ok && line < kMaxIdentLines && !identified; ++line) {
    char buf[kMaxIdentLine];
    int n = 0;
    for (;;) {
      if (n == kMaxIdentLine || !s.ReadExact(buf + n, 1)) {
        ok = false;
        break;
      }
      if (buf[n++] == '\n') break;
    }
    if (ok && !SshParseIdentLine(VString(buf, n)).IsEmpty()) identified = true;
  }
  ok = ok && identified;
  uint8_t cookie[16];
  if (ok) ok = OsRandomFill(cookie, sizeof cookie);
  VSshKexInitLists ours;
  ours.SetDefaults();
  if (ok) ok = SendPlain(s, SshBuildKexInit(cookie, ours));
  VBytes message;
  VSshKexInitLists theirs;
  if (ok) ok = ReadPlainMessage(s, &message) && message.Data()[0] == 20 &&
               SshParseKexInit(message.Data(), int(message.Size()), &theirs, nullptr) &&
               !SshNegotiateAlgorithm(ours.kex, theirs.kex).IsEmpty();
  if (ok) {
    // Only the public half is sent; the exchange is never completed.
    uint8_t privateKey[32], publicKey[32];
    ok = OsRandomFill(privateKey, 32);
    if (ok) X25519PublicKey(privateKey, publicKey);
    SecureZero(privateKey, sizeof privateKey);
    if (ok) ok = SendPlain(s, SshBuildKexEcdhInit(publicKey));
  }
  VBytes blob, signature;
  uint8_t qs[32];
  if (ok) ok = ReadPlainMessage(s, &message) && message.Data()[0] == 31 &&
               SshParseKexEcdhReply(message.Data(), int(message.Size()), &blob, qs, &signature);
  s.Close();
  if (!ok) return false;
  // The blob names its type first: 1..64 printable characters.
  VByteReader r(blob.Data(), blob.Size());
  const uint32_t nameLength = r.U32Be();
  if (blob.Size() < 8 || nameLength < 1 || nameLength > 64 || !r.Has(nameLength)) return false;
  const uint8_t* name = r.Ptr(nameLength);
  for (uint32_t i = 0; i < nameLength; ++i)
    if (name[i] < 33 || name[i] > 126) return false;
  VString fp = SshHostKeyFingerprint(blob.Data(), int(blob.Size()));
  if (fp.IsEmpty()) return false;
  *keyBlob = blob;
  *keyType = VString(reinterpret_cast<const char*>(name), int(nameLength));
  *fingerprint = fp;
  return true;
}

}  // namespace tavrix
