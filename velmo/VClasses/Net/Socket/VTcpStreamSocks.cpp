// SOCKS over VTcpStream: SOCKS4 and SOCKS4a (the proxy resolves the name),
// and SOCKS5 with the CONNECT command (RFC 1928) and username/password
// authentication (RFC 1929).
//
// Both handshakes run inside one deadline taken at the start; every connect
// and read gets the time that is left. Replies are read with exact lengths,
// so no byte of the target's data is consumed. Once the proxy connection
// exists, every failure closes the stream; only an expired deadline sets
// lastError (-2) and errorKind (28).
#include <string.h>

#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VOsLayer.h"
#include "VResolver.h"
#include "VTcpStream.h"

namespace velmo {

namespace {

constexpr int kMaxName = 255;

// Exactly four parts of decimal digits separated by '.', each at most 255
// (any number of leading zeros), nothing else.
bool ParseDottedQuad(const char* text, uint8_t out[4]) {
  int part = 0;
  uint32_t value = 0;
  int digits = 0;
  for (const char* p = text;; p++) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      value = value * 10 + (uint32_t)(c - '0');
      if (value > 255) return false;
      digits++;
      continue;
    }
    if (c != '.' && c != 0) return false;
    if (digits == 0 || part >= 4) return false;
    out[part++] = (uint8_t)value;
    value = 0;
    digits = 0;
    if (c == 0) break;
  }
  return part == 4;
}

// One handshake's deadline and its exact reads and writes.
struct SocksRun {
  VTcpStream* stream;
  uint64_t deadline;
  bool hasDeadline;

  SocksRun(VTcpStream* s, uint32_t timeoutMs)
      : stream(s), deadline(OsMonotonicMs() + timeoutMs), hasDeadline(timeoutMs != 0) {}

  // The time left (0: no limit); false once the deadline has passed, which
  // is then recorded (and the proxy connection closed when asked).
  bool Left(uint32_t* remaining, bool closeOnExpiry) {
    if (RemainingMs(deadline, hasDeadline, remaining)) return true;
    TimedOut(closeOnExpiry);
    return false;
  }
  void TimedOut(bool close) {
    stream->lastError = NetError_TimedOut;
    stream->errorKind = TransferError_TimedOut;
    if (close) stream->Close();
  }
  bool Fail(const char* rule) {
    stream->socksFailure = rule;
    stream->Close();
    return false;
  }
  bool WriteAll(const uint8_t* data, int length, const char* what) {
    if (stream->Write(reinterpret_cast<const char*>(data), (uint32_t)length) == length) return true;
    return Fail(what);
  }
  // Exactly length bytes, each read bounded by the time left.
  bool ReadExact(uint8_t* buffer, int length, const char* what) {
    int got = 0;
    while (got < length) {
      uint32_t remaining;
      if (!Left(&remaining, true)) return false;
      int r = stream->Read(reinterpret_cast<char*>(buffer) + got, (uint32_t)(length - got), remaining);
      if (r == NetError_TimedOut && hasDeadline) {
        TimedOut(true);
        return false;
      }
      if (r <= 0) return Fail(what);
      got += r;
    }
    return true;
  }
};

// ---- SOCKS5 states ----

enum Socks5State {
  Socks5_Greeting,
  Socks5_MethodReply,
  Socks5_Auth,
  Socks5_AuthReply,
  Socks5_Request,
  Socks5_ReplyHead,
  Socks5_BoundAddress,
  Socks5_Done,
  Socks5_Failed,
};

struct Socks5Handshake {
  SocksRun run;
  const char* targetHost;
  uint16_t targetPort;
  const char* user;
  const char* password;
  bool offerCredentials;
  uint8_t boundType;

  Socks5State Greeting() {
    // RFC 1928 section 3: version, method count, methods.
    uint8_t hello[4] = {0x05, 0x01, 0x00, 0x02};
    if (offerCredentials) hello[1] = 0x02;
    if (!run.WriteAll(hello, offerCredentials ? 4 : 3, "SOCKS5 greeting not written")) return Socks5_Failed;
    return Socks5_MethodReply;
  }

  Socks5State MethodReply() {
    uint8_t reply[2];
    if (!run.ReadExact(reply, 2, "SOCKS5 method reply cut short")) return Socks5_Failed;
    VByteReader r(reply, sizeof reply);
    uint8_t version = r.U8();
    uint8_t method = r.U8();
    if (version != 0x05) return Refuse("SOCKS5 method reply: version is not 5");
    if (method == 0x00) return Socks5_Request;
    if (method == 0xFF) return Refuse("SOCKS5 proxy accepts none of the offered methods");
    if (method == 0x02 && offerCredentials) return Socks5_Auth;
    return Refuse("SOCKS5 proxy chose a method that was not offered");
  }

  Socks5State Auth() {
    size_t userLen = strnlen(user, kMaxName + 1);
    size_t passLen = strnlen(password, kMaxName + 1);
    // RFC 1929 section 2: both fields are 1 to 255 bytes.
    if (userLen < 1 || userLen > kMaxName || passLen < 1 || passLen > kMaxName)
      return Refuse("SOCKS5 user name or password not 1 to 255 bytes");
    uint32_t remaining;
    if (!run.Left(&remaining, true)) return Socks5_Failed;
    uint8_t request[3 + 2 * kMaxName];
    size_t n = 0;
    request[n++] = 0x01;
    request[n++] = (uint8_t)userLen;
    memcpy(request + n, user, userLen);
    n += userLen;
    request[n++] = (uint8_t)passLen;
    memcpy(request + n, password, passLen);
    n += passLen;
    bool written = run.stream->Write(reinterpret_cast<const char*>(request), (uint32_t)n) == (int)n;
    // The password leaves no copy behind, whatever the write did.
    SecureZero(request, sizeof request);
    if (!written) return Refuse("SOCKS5 credentials not written");
    return Socks5_AuthReply;
  }

  Socks5State AuthReply() {
    uint8_t reply[2];
    if (!run.ReadExact(reply, 2, "SOCKS5 authentication reply cut short")) return Socks5_Failed;
    VByteReader r(reply, sizeof reply);
    uint8_t version = r.U8();
    uint8_t status = r.U8();
    if (version != 0x01 || status != 0x00) return Refuse("SOCKS5 proxy refused the user name and password");
    return Socks5_Request;
  }

  Socks5State Request() {
    // RFC 1928 section 4: version, CONNECT, reserved, address type, address, port.
    uint8_t request[4 + 1 + kMaxName + 2];
    size_t n = 0;
    request[n++] = 0x05;
    request[n++] = 0x01;
    request[n++] = 0x00;
    uint8_t quad[4];
    VNetAddress v6 = VNetAddress::Parse(targetHost, 0);
    if (ParseDottedQuad(targetHost, quad)) {
      request[n++] = 0x01;
      memcpy(request + n, quad, 4);
      n += 4;
    } else if (v6.family == 6) {
      request[n++] = 0x04;
      memcpy(request + n, v6.address, 16);
      n += 16;
    } else {
      size_t len = strnlen(targetHost, kMaxName + 1);
      request[n++] = 0x03;
      request[n++] = (uint8_t)len;
      memcpy(request + n, targetHost, len);
      n += len;
    }
    request[n++] = (uint8_t)(targetPort >> 8);
    request[n++] = (uint8_t)targetPort;
    uint32_t remaining;
    if (!run.Left(&remaining, true)) return Socks5_Failed;
    if (!run.WriteAll(request, (int)n, "SOCKS5 request not written")) return Socks5_Failed;
    return Socks5_ReplyHead;
  }

  Socks5State ReplyHead() {
    uint8_t head[4];
    if (!run.ReadExact(head, 4, "SOCKS5 reply cut short")) return Socks5_Failed;
    VByteReader r(head, sizeof head);
    uint8_t version = r.U8();
    uint8_t code = r.U8();
    r.Skip(1);  // reserved
    boundType = r.U8();
    if (version != 0x05) return Refuse("SOCKS5 reply: version is not 5");
    if (code != 0x00) return Refuse("SOCKS5 proxy refused the connection");
    if (boundType != 0x01 && boundType != 0x03 && boundType != 0x04)
      return Refuse("SOCKS5 reply: address type not 1, 3 or 4");
    return Socks5_BoundAddress;
  }

  Socks5State BoundAddress() {
    int left;
    if (boundType == 0x01) {
      left = 4 + 2;
    } else if (boundType == 0x04) {
      left = 16 + 2;
    } else {
      uint8_t len;
      if (!run.ReadExact(&len, 1, "SOCKS5 reply: bound name length missing")) return Socks5_Failed;
      left = len + 2;
    }
    // Read and dropped: the bound address is of no use to the client.
    uint8_t scratch[256];
    while (left > 0) {
      int chunk = left < (int)sizeof scratch ? left : (int)sizeof scratch;
      if (!run.ReadExact(scratch, chunk, "SOCKS5 reply: bound address cut short")) return Socks5_Failed;
      left -= chunk;
    }
    return Socks5_Done;
  }

  Socks5State Refuse(const char* rule) {
    run.Fail(rule);
    return Socks5_Failed;
  }

  bool Run() {
    Socks5State state = Socks5_Greeting;
    for (;;) {
      switch (state) {
        case Socks5_Greeting: state = Greeting(); break;
        case Socks5_MethodReply: state = MethodReply(); break;
        case Socks5_Auth: state = Auth(); break;
        case Socks5_AuthReply: state = AuthReply(); break;
        case Socks5_Request: state = Request(); break;
        case Socks5_ReplyHead: state = ReplyHead(); break;
        case Socks5_BoundAddress: state = BoundAddress(); break;
        case Socks5_Done: return true;
        case Socks5_Failed: return false;
      }
    }
  }
};

}  // namespace

bool VTcpStream::ConnectSocks4(const char* targetHost, uint16_t targetPort, const char* proxyHost,
                               uint16_t proxyPort, const char* userId, bool remoteDns, uint32_t timeoutMs) {
  if (!targetHost || !*targetHost || !proxyHost || !*proxyHost) return false;
  size_t hostLen = strnlen(targetHost, kMaxName + 1);
  size_t userLen = userId ? strnlen(userId, kMaxName + 1) : 0;
  if (hostLen > (size_t)kMaxName || userLen > (size_t)kMaxName) return false;
  socksFailure = nullptr;
  SocksRun run(this, timeoutMs);
  uint32_t remaining;

  uint8_t address[4];
  bool socks4a = false;
  if (!ParseDottedQuad(targetHost, address)) {
    if (remoteDns) {
      // SOCKS4a: the invalid address 0.0.0.1 asks the proxy to resolve
      // the name that follows the user id.
      socks4a = true;
      address[0] = address[1] = address[2] = 0;
      address[3] = 1;
    } else {
      if (!loop || !run.Left(&remaining, false)) return false;
      VNetAddress found[kResolverMaxResults];
      VResolver resolver(loop);
      int n = resolver.Resolve(targetHost, found, kResolverMaxResults, 4, remaining);
      if (n <= 0 || found[0].family != 4) return false;
      memcpy(address, found[0].address, 4);
    }
  }

  if (!run.Left(&remaining, false)) return false;
  if (!Connect(proxyHost, proxyPort, remaining)) return false;
  if (!run.Left(&remaining, true)) return false;

  uint8_t request[8 + kMaxName + 1 + kMaxName + 1];
  size_t n = 0;
  request[n++] = 0x04;
  request[n++] = 0x01;
  request[n++] = (uint8_t)(targetPort >> 8);
  request[n++] = (uint8_t)targetPort;
  memcpy(request + n, address, 4);
  n += 4;
  if (userLen) memcpy(request + n, userId, userLen);
  n += userLen;
  request[n++] = 0x00;
  if (socks4a) {
    memcpy(request + n, targetHost, hostLen);
    n += hostLen;
    request[n++] = 0x00;
  }
  if (!run.WriteAll(request, (int)n, "SOCKS4 request not written")) return false;

  uint8_t reply[8];
  if (!run.ReadExact(reply, 8, "SOCKS4 reply cut short")) return false;
  VByteReader r(reply, sizeof reply);
  uint8_t version = r.U8();
  uint8_t code = r.U8();
  if (version != 0x00) return run.Fail("SOCKS4 reply: version byte is not 0");
  if (code != 0x5A) return run.Fail("SOCKS4 proxy refused the request");
  return true;
}

bool VTcpStream::ConnectSocks5(const char* targetHost, uint16_t targetPort, const char* proxyHost,
                               uint16_t proxyPort, const char* user, const char* password, uint32_t timeoutMs) {
  if (!targetHost || !*targetHost || !proxyHost || !*proxyHost) return false;
  if (strnlen(targetHost, kMaxName + 1) > (size_t)kMaxName) return false;
  if ((user == nullptr) != (password == nullptr)) return false;
  socksFailure = nullptr;
  Socks5Handshake h{SocksRun(this, timeoutMs), targetHost, targetPort, user, password, false, 0};
  h.offerCredentials = (user && *user) || (password && *password);
  uint32_t remaining;
  if (!h.run.Left(&remaining, false)) return false;
  if (!Connect(proxyHost, proxyPort, remaining)) return false;
  if (!h.run.Left(&remaining, true)) return false;
  return h.Run();
}

}  // namespace velmo
