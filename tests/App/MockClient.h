// A small RFB client for the loopback server's tests, built from the
// framework's message codec, authentication and decoders over a blocking
// socket. Every read is bounded by the socket time-out.
#pragma once
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "MockMacServer.h"
#include "VRemoteFramebuffer.h"
#include "VRfbAuth.h"
#include "VRfbEncodings.h"
#include "VRfbFileTransfer.h"
#include "VRfbMessages.h"
#include "VSocket.h"
#include "WireBytes.h"

namespace mocktest {

using namespace velmo;
using namespace tavrix;

// The 12 x 12 pointer written out row by row: '#' dark (16, 16, 16), 'o'
// white, '.' transparent.
inline const char* const* CursorRows() {
  static const char* const rows[12] = {
      "#...........", "##..........", "#o#.........", "#oo#........", "#ooo#.......", "#oooo#......",
      "#ooooo#.....", "#oooooo#....", "#ooooooo....", "#ooooooo....", "########....", "............",
  };
  return rows;
}

struct Client {
  VTcpSocket sock;
  VRfbPixelFormat format;
  VRemoteFramebuffer fb;
  int width = 0;
  int height = 0;
  std::string desktopName;
  std::string reason;
  uint32_t securityResult = 0xFFFFFFFF;
  std::vector<uint8_t> challenge;  // type 2
  std::vector<uint8_t> serverKey;  // type 30
  int lastRectCount = 0;
  std::vector<int32_t> lastEncodings;
  std::vector<VRfbRectHeader> lastRects;

  bool Connect(uint16_t port) {
    if (!sock.Connect(VString("127.0.0.1"), port, 5000, nullptr)) return false;
    // A deadline, not a speed limit: 16 MiB of cut text into the ASan
    // server on a loaded 2-core machine takes longer than 8 s.
    sock.SetTimeout(30000);
    return true;
  }
  bool Read(void* p, uint32_t n) { return sock.ReadExact(p, n); }
  bool Send(const VBytes& b) { return b.Size() != 0 && sock.WriteBytes(b); }
  bool SendRaw(const void* p, int n) { return sock.WriteAll(p, n); }

  // Version and security through to the SecurityResult (and the reason on
  // failure). True when the server accepted.
  bool Handshake(int type, const char* user, const char* password) {
    uint8_t version[12];
    if (!Read(version, 12)) return false;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 12), "RFB 003.889\n");
    if (!SendRaw("RFB 003.889\n", 12)) return false;
    uint8_t types[4];
    if (!Read(types, 4)) return false;
    EXPECT_EQ(types[0], 3);
    EXPECT_EQ(types[1], 30);
    EXPECT_EQ(types[2], 2);
    EXPECT_EQ(types[3], 1);
    uint8_t choice = uint8_t(type);
    if (!SendRaw(&choice, 1)) return false;
    if (type == 2) {
      uint8_t challenge[16], response[16];
      if (!Read(challenge, 16)) return false;
      for (uint8_t c : challenge) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
      this->challenge.assign(challenge, challenge + 16);
      EXPECT_TRUE(RfbVncAuthResponse(challenge, VString(password), response));
      if (!SendRaw(response, 16)) return false;
    } else if (type == 30) {
      uint8_t head[4];
      if (!Read(head, 4)) return false;
      int keyLength = head[2] << 8 | head[3];
      EXPECT_EQ(head[1], 2);
      EXPECT_EQ(keyLength, 64);
      std::vector<uint8_t> prime(keyLength), pub(keyLength);
      if (!Read(prime.data(), keyLength) || !Read(pub.data(), keyLength)) return false;
      serverKey = pub;
      uint8_t creds[128];
      VBytes clientKey;
      if (!RfbArdClientResponse(uint16_t(head[0] << 8 | head[1]), prime.data(), keyLength, pub.data(), VString(user),
                                VString(password), creds, clientKey))
        return false;
      if (!SendRaw(creds, 128) || !Send(clientKey)) return false;
    }
    uint8_t result[4];
    if (!Read(result, 4)) return false;
    securityResult = wire::GetBe32(result);
    if (securityResult != 0) {
      uint8_t len[4];
      if (Read(len, 4)) {
        uint32_t n = wire::GetBe32(len);
        if (n < 4096) {
          std::string r(n, '\0');
          if (Read(&r[0], n)) reason = r;
        }
      }
      return false;
    }
    return true;
  }

  bool Init() {
    uint8_t shared = 1;
    if (!SendRaw(&shared, 1)) return false;
    uint8_t head[24];
    if (!Read(head, 24)) return false;
    uint32_t nameLength = wire::GetBe32(head + 20);
    if (nameLength > 4096) return false;
    std::vector<uint8_t> all(head, head + 24);
    all.resize(24 + nameLength);
    if (nameLength && !Read(all.data() + 24, nameLength)) return false;
    VRfbServerInit init;
    int used = 0;
    if (!RfbParseServerInit(all.data(), int(all.size()), &init, &used)) return false;
    width = init.framebufferWidth;
    height = init.framebufferHeight;
    desktopName.assign(init.desktopName.Data(), size_t(init.desktopName.Length()));
    format = init.format;
    return fb.Reset(width, height);
  }

  bool SetEncodings(std::vector<int32_t> e) { return Send(RfbBuildSetEncodings(e.data(), int(e.size()))); }
  bool SetFormat(const VRfbPixelFormat& f) {
    format = f;
    return Send(RfbBuildSetPixelFormat(f));
  }
  bool Key(bool down, uint32_t keysym) { return Send(RfbBuildKeyEvent(down, keysym)); }
  bool Tap(uint32_t keysym) { return Key(true, keysym) && Key(false, keysym); }

  // Sends a request and decodes the one update that answers it.
  bool Update(bool incremental) {
    if (!Send(RfbBuildFramebufferUpdateRequest(incremental, 0, 0, width, height))) return false;
    return ReadUpdate();
  }

  bool ReadUpdate() {
    uint8_t head[4];
    if (!Read(head, 4)) return false;
    EXPECT_EQ(head[0], 0);
    lastRectCount = head[2] << 8 | head[3];
    lastEncodings.clear();
    lastRects.clear();
    for (int i = 0; i < lastRectCount; ++i) {
      uint8_t rh[12];
      if (!Read(rh, 12)) return false;
      VRfbRectHeader r;
      if (!RfbParseRectHeader(rh, 12, &r)) {
        ADD_FAILURE() << "rectangle header " << i;
        return false;
      }
      lastEncodings.push_back(r.encoding);
      lastRects.push_back(r);
      int bpp = format.BytesPerPixel();
      if (r.encoding == RfbEncoding_Zrle) {
        uint8_t len[4];
        if (!Read(len, 4)) return false;
        std::vector<uint8_t> data(wire::GetBe32(len));
        if (!data.empty() && !Read(data.data(), uint32_t(data.size()))) return false;
        if (!RfbDecodeZrle(fb, r.x, r.y, r.width, r.height, format, data.data(), int(data.size()))) return false;
      } else if (r.encoding == RfbEncoding_Raw) {
        std::vector<uint8_t> data(size_t(r.width) * r.height * bpp);
        if (!Read(data.data(), uint32_t(data.size()))) return false;
        if (!RfbDecodeRaw(fb, r.x, r.y, r.width, r.height, format, data.data(), int(data.size()))) return false;
      } else if (r.encoding == RfbEncoding_RichCursor) {
        size_t pix = size_t(r.width) * r.height * bpp, mask = size_t((r.width + 7) / 8) * r.height;
        std::vector<uint8_t> data(pix + mask);
        if (!Read(data.data(), uint32_t(data.size()))) return false;
        if (!RfbDecodeRichCursor(fb, r.x, r.y, r.width, r.height, format, data.data(), int(pix), data.data() + pix,
                                 int(mask)))
          return false;
      } else {
        ADD_FAILURE() << "unexpected encoding " << r.encoding;
        return false;
      }
    }
    return true;
  }

  // Reads one server message expected to be FileTransfer; returns its
  // content type, size and data.
  bool ReadFileTransfer(uint8_t* content, uint32_t* size, std::string* data) {
    uint8_t h[12];
    if (!Read(h, 12)) return false;
    uint32_t length = 0;
    if (!RfbParseFileTransferHeader(h, content, nullptr, size, &length)) return false;
    data->assign(length, '\0');
    return length == 0 || Read(&(*data)[0], length);
  }

  // True when the server has closed the connection.
  bool SeesEnd() {
    uint8_t b;
    return sock.ReadSome(&b, 1) == 0;
  }
};

// The image the server should be showing, in the framebuffer's BGRA form;
// channels pass through the client format when it is not 32-bit.
inline std::vector<uint8_t> Expected(int w, int h, int cx, int cy, const char* text, int mode, uint32_t frame,
                                     const VRfbPixelFormat* lossy = nullptr) {
  std::vector<uint8_t> img(size_t(w) * h * 4);
  tavrix::MockMacServer::RenderDesktop(img.data(), w, h, cx, cy, text, mode, frame);
  if (lossy)
    for (size_t i = 0; i < img.size(); i += 4) lossy->PixelToBgra(lossy->PackBgr(img[i], img[i + 1], img[i + 2]), &img[i]);
  return img;
}

inline bool SameImage(const VRemoteFramebuffer& fb, const std::vector<uint8_t>& want) {
  return fb.pixels.Size() == want.size() && memcmp(fb.pixels.Data(), want.data(), want.size()) == 0;
}

}  // namespace mocktest
