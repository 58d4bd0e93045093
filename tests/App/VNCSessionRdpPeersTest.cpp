// The viewer's RDP session against real servers on 127.0.0.1.
// freerdp-shadow-cli (FreeRDP 2.11) with NLA on a private Xvfb 1280x800
// showing generated noise through xwud: the session's framebuffer is
// checked against the screen as `xwd -root` dumps it (within one RGB565
// step); typed keys reach a full-screen xterm running `cat > F`; the
// pointer position is read back with xdotool and buttons and the wheel are
// logged by xev. xrdp 0.9.21 (TLS, no NLA): its own login screen, a VNC
// desktop of the same noise through its vnc-any module (exact at 24 bpp),
// and standard RDP security with and without encryption.
// velmo-test-timeout: 900
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "RdpTestPeer.h"
#include "VNCCanvas.h"
#include "VNCSession.h"
#include "VUIEvent.h"
#include "WireBytes.h"

using namespace tavrix;

namespace {

constexpr int kWidth = 1280, kHeight = 800;

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

// An XWD file (X11 XWDFileHeader, version 7) of a TrueColor ZPixmap,
// 32 bits per pixel, least significant byte first, of pixel(x, y) as
// 0xRRGGBB; xwud shows it in a window of that name.
template <typename Pixel>
std::string PictureXwd(const char* title, Pixel pixel) {
  std::string h;
  const std::string name(title, strlen(title) + 1);
  const uint32_t fields[25] = {uint32_t(100 + name.size()), 7, 2, 24, kWidth, kHeight, 0, 0, 32, 0, 32, 32,
                               kWidth * 4, 4, 0xFF0000, 0xFF00, 0xFF, 8, 256, 0, kWidth, kHeight, 0, 0, 0};
  for (uint32_t f : fields) wire::PutBe32(h, f);
  h += name;
  std::string pixels(size_t(kWidth) * kHeight * 4, '\0');
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t v = pixel(x, y);
      char* o = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
      o[0] = char(v);
      o[1] = char(v >> 8);
      o[2] = char(v >> 16);
    }
  return h + pixels;
}

// A picture whose runs cross the first scanline of the 64 x 64 tiles:
// strokes like text on black with wide black gaps, a gradient, a
// checkerboard of 8 pixels and flat bands. (FreeRDP 2.11's interleaved
// encoder does not round-trip a checkerboard of 1 pixel or stripes of 3
// rows through its own decoder (measured), so neither is here.)
std::string TilesXwd() {
  return PictureXwd("tiles", [](int x, int y) -> uint32_t {
    if (x < 400) {
      const int cx = x % 9, cy = y % 20, cell = (x / 9) * 131 + (y / 20) * 71;
      const bool ink = cy >= 4 && cy < 15 && cx < 7 && ((cell * 2654435761u) >> 7) % 3 != 0 &&
                       (((cell + cx * 7 + cy * 13) * 2246822519u) >> 13) % 3 == 0;
      return ink ? 0xE0E0E0 : 0;
    }
    if (x < 800) return uint32_t((x - 400) * 255 / 399) << 16 | uint32_t(y * 255 / (kHeight - 1)) << 8 |
                        uint32_t((x + y) / 8 & 0xFF);
    if (x < 1040) return ((x / 8 + y / 8) & 1) ? 0xFFFFFF : 0;
    return y < 300 ? 0x2060A0 : y < 520 ? 0 : y < 640 ? 0xFFFFFF : 0x3366CC;
  });
}

// An XWD file of noise.
std::string NoiseXwd() {
  std::string h;
  const std::string name("noise", 6);
  const uint32_t fields[25] = {uint32_t(100 + name.size()), 7, 2, 24, kWidth, kHeight, 0, 0, 32, 0, 32, 32,
                               kWidth * 4, 4, 0xFF0000, 0xFF00, 0xFF, 8, 256, 0, kWidth, kHeight, 0, 0, 0};
  for (uint32_t f : fields) wire::PutBe32(h, f);
  h += name;
  std::string pixels(size_t(kWidth) * kHeight * 4, '\0');
  uint32_t x = 0x12345678;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    pixels[i] = char(x);
    pixels[i + 1] = char(x >> 8);
    pixels[i + 2] = char(x >> 16);
  }
  return h + pixels;
}

// The screen from `xwd -root` as B, G, R, 0 quads, top-down; empty when the
// dump is not a 32-bit TrueColor ZPixmap of kWidth x kHeight.
std::string ParseXwd(const std::string& f) {
  if (f.size() < 100) return "";
  const uint32_t headerSize = wire::GetBe32(f, 0), width = wire::GetBe32(f, 16), height = wire::GetBe32(f, 20),
                 byteOrder = wire::GetBe32(f, 28), bpp = wire::GetBe32(f, 44), stride = wire::GetBe32(f, 48),
                 redMask = wire::GetBe32(f, 56), greenMask = wire::GetBe32(f, 60), blueMask = wire::GetBe32(f, 64),
                 ncolors = wire::GetBe32(f, 76);
  if (width != kWidth || height != kHeight || bpp != 32 || redMask != 0xFF0000 || greenMask != 0xFF00 ||
      blueMask != 0xFF)
    return "";
  const size_t data = size_t(headerSize) + size_t(ncolors) * 12;
  if (stride < width * 4 || f.size() < data + size_t(stride) * height) return "";
  std::string out(size_t(width) * height * 4, '\0');
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(f.data()) + data + size_t(y) * stride + size_t(x) * 4;
      const uint32_t v = byteOrder == 0 ? (p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
                                        : (uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
      char* o = &out[(size_t(y) * width + x) * 4];
      o[0] = char(v & 0xFF);
      o[1] = char((v >> 8) & 0xFF);
      o[2] = char((v >> 16) & 0xFF);
    }
  return out;
}

// The reference as a server sends it at a depth and this client shows it:
// each channel cut to its top 5 (6 for green at 16) bits and widened again.
std::string AtDepth(const std::string& ref, int depth) {
  if (depth != 15 && depth != 16) return ref;
  std::string out = ref;
  for (size_t i = 0; i + 3 < out.size(); i += 4)
    for (int c = 0; c < 3; ++c) {
      const uint8_t v = uint8_t(out[i + size_t(c)]);
      out[i + size_t(c)] = char(c == 1 && depth == 16 ? (v & 0xFC) | (v >> 6) : (v & 0xF8) | (v >> 5));
    }
  return out;
}

// Pixels of px that differ from ref in any of blue, green and red; where the
// first one is in *first.
long ExactMismatches(const uint8_t* px, const std::string& ref, std::string* first) {
  long bad = 0;
  for (size_t i = 0; i + 3 < ref.size(); i += 4)
    if (memcmp(px + i, ref.data() + i, 3) != 0) {
      if (bad++ == 0 && first) {
        char text[96];
        snprintf(text, sizeof text, "first at %d,%d: %02x%02x%02x instead of %02x%02x%02x", int(i / 4 % kWidth),
                 int(i / 4 / kWidth), px[i + 2], px[i + 1], px[i], uint8_t(ref[i + 2]), uint8_t(ref[i + 1]),
                 uint8_t(ref[i]));
        *first = text;
      }
    }
  return bad;
}

// Pixels of the session framebuffer that differ from the reference by more
// than tolerance per channel (blue, green, red); -1 when no frame or a
// different size.
long Mismatches(VNCSession& s, const std::string& ref, const int tolerance[3]) {
  VBytes px;
  int32_t w = 0, h = 0;
  if (!s.CopyFramebufferIfChanged(px, w, h, nullptr) || w != kWidth || h != kHeight) return -1;
  long bad = 0;
  for (size_t i = 0; i + 3 < ref.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (abs(int(px.Data()[i + size_t(c)]) - int(uint8_t(ref[i + size_t(c)]))) > tolerance[c]) {
        ++bad;
        break;
      }
  return bad;
}

struct ShadowDesktop {
  std::string dir, display, sam;
  std::string picture = NoiseXwd(), pictureName = "noise";
  int port = 0;
  unixhost::Child xvfb, shadow, xwud;
  bool Start() {
    dir = unixhost::TempDir("rdp-view");
    if (dir.empty()) return false;
    const std::string home = dir + "/home", shadowDir = home + "/.config/freerdp/shadow";
    int rc = -1;
    unixhost::Shell("mkdir -p " + unixhost::Quote(shadowDir) + " && cp " +
                        unixhost::Quote(rdptest::CertPath("rdp-rsa2048", ".pem")) + " " +
                        unixhost::Quote(shadowDir + "/shadow.crt") + " && cp " +
                        unixhost::Quote(rdptest::CertPath("rdp-rsa2048", ".key")) + " " +
                        unixhost::Quote(shadowDir + "/shadow.key") + " && cd " + unixhost::Quote(dir) +
                        " && winpr-hash -u rdpuser -p 'RdpPass#1' -f sam > sam",
                    &rc);
    if (rc != 0 || !unixhost::WriteFile(dir + "/noise.xwd", picture)) return false;
    display = unixhost::StartXServer(
        xvfb, {"Xvfb", "-screen", "0", std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten",
               "tcp"},
        dir);
    if (display.empty()) return false;
    if (!xwud.Start({"xwud", "-in", dir + "/noise.xwd"}, display)) return false;
    if (!unixhost::WaitUntil(
            [&] { return !X({"xdotool", "search", "--onlyvisible", "--name", pictureName}).empty(); }, 60000))
      return false;
    velmo::VSocket probe;
    if (!probe.Bind("127.0.0.1", 0)) return false;
    velmo::VVariantMap* map = probe.GetLocalAddressMap();
    if (!map) return false;
    port = map->GetU16(1);
    map->Release();
    probe.Close();
    if (!shadow.Start({"/usr/bin/env", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "freerdp-shadow-cli",
                       "/bind-address:127.0.0.1", "/port:" + std::to_string(port), "/sec:nla",
                       "/sam-file:" + dir + "/sam"},
                      display, "", dir + "/shadow.log"))
      return false;
    return unixhost::WaitUntil([&] {
      velmo::VTcpSocket s;
      return s.Connect(VString("127.0.0.1"), uint16_t(port), 1000, nullptr);
    }, 60000);
  }
  // Runs an X client on the desktop to its end; its output.
  std::string X(const std::vector<std::string>& argv) { return unixhost::Capture(argv, display); }
  std::string RootPixels() {
    X({"xwd", "-root", "-silent", "-out", dir + "/root.xwd"});
    return ParseXwd(unixhost::ReadFile(dir + "/root.xwd"));
  }
  ~ShadowDesktop() {
    shadow.Stop();
    xwud.Stop();
    xvfb.Stop();
    unixhost::RemoveTree(dir);
  }
};

VNCConnectRequest ShadowRequest(int port, int depth, const char* password = "RdpPass#1") {
  VNCConnectRequest r;
  r.host = "localhost";
  r.port = port;
  r.authMode = AuthMode_Rdp;
  r.username = "rdpuser";
  r.password = password;
  r.colorDepth = depth;
  return r;
}

bool WaitConnected(VNCSession& s) {
  return unixhost::WaitUntil([&] {
    const SessionState st = s.GetState();
    return st == Session_Connected || st == Session_Failed || st == Session_Idle;
  }, 60000) && s.GetState() == Session_Connected;
}

TEST(VNCSessionRdpShadow, DesktopKeysAndPointer) {
  RDP_REQUIRE_PROGRAM("/usr/bin/freerdp-shadow-cli");
  RDP_REQUIRE_PROGRAM("/usr/bin/winpr-hash");
  RDP_REQUIRE_PROGRAM("/usr/bin/Xvfb");
  RDP_REQUIRE_PROGRAM("/usr/bin/xwud");
  RDP_REQUIRE_PROGRAM("/usr/bin/xwd");
  RDP_REQUIRE_PROGRAM("/usr/bin/xdotool");
  RDP_REQUIRE_PROGRAM("/usr/bin/xterm");
  RDP_REQUIRE_PROGRAM("/usr/bin/xev");
  rdptest::TrustRdpRoot trust;
  ShadowDesktop d;
  ASSERT_TRUE(d.Start()) << unixhost::ReadFile(d.dir + "/shadow.log");
  const std::string root = d.RootPixels();
  ASSERT_FALSE(root.empty());

  // Within one RGB565 step (8 for red and blue, 4 for green) at both
  // depths: freerdp-shadow 2.11 confirms a 24 bpp session but sends its
  // bitmaps at 16 bpp (measured), so 24 bpp cannot be exact here.
  struct Depth {
    int request;
    int tolerance[3];
  } depths[] = {{32, {7, 3, 7}}, {16, {7, 3, 7}}};
  for (const Depth& dp : depths) {
    SCOPED_TRACE(dp.request);
    VNCSession s;
    ASSERT_TRUE(s.Connect(ShadowRequest(d.port, dp.request)));
    VNCSessionStatus st;
    const bool up = WaitConnected(s);
    s.GetStatus(st);
    ASSERT_TRUE(up) << Str(st.statusText) << "\n" << unixhost::ReadFile(d.dir + "/shadow.log");
    EXPECT_EQ(Str(st.protocolText), "RDP (TLS 1.2 + NLA)");
    EXPECT_EQ(st.securityType, 2);
    EXPECT_TRUE(st.isRdp);
    long bad = -1;
    unixhost::WaitUntil([&] { return (bad = Mismatches(s, root, dp.tolerance)) == 0; }, 120000);
    EXPECT_EQ(bad, 0);
    s.Disconnect();
  }

  // Without a password only TLS is asked for, which this server refuses.
  {
    VNCSession s;
    ASSERT_TRUE(s.Connect(ShadowRequest(d.port, 32, "")));
    unixhost::WaitUntil([&] { return s.GetState() == Session_Failed; }, 60000);
    VNCSessionStatus st;
    s.GetStatus(st);
    EXPECT_EQ(st.state, Session_Failed);
    EXPECT_EQ(Str(st.statusText), "Windows requires NLA (CredSSP): please fill in Username and Password");
  }

  // Input: a full-screen xterm catches typed keys in a file; an xev window
  // at the bottom right logs buttons and the wheel.
  unixhost::Child term, xev;
  const std::string typed = d.dir + "/typed.txt", events = d.dir + "/xev.log";
  ASSERT_TRUE(term.Start({"xterm", "-geometry", "200x40+0+0", "-e", "sh", "-c", "cat > " + typed}, d.display));
  ASSERT_TRUE(xev.Start({"xev", "-geometry", "200x200+1000+550", "-event", "button"}, d.display, "", events));
  ASSERT_TRUE(unixhost::WaitUntil([&] {
    return !d.X({"xdotool", "search", "--onlyvisible", "--class", "xterm"}).empty() &&
           unixhost::ReadFile(events).find("ButtonPress") == std::string::npos &&
           !d.X({"xdotool", "search", "--onlyvisible", "--name", "Event Tester"}).empty();
  }, 60000));
  VNCSession s;
  ASSERT_TRUE(s.Connect(ShadowRequest(d.port, 32)));
  ASSERT_TRUE(WaitConnected(s));
  ASSERT_TRUE(unixhost::WaitUntil([&] {
    VNCSessionStatus st;
    s.GetStatus(st);
    return st.framebufferWidth == kWidth;
  }, 60000));

  // The pointer goes where it is sent.
  EXPECT_TRUE(s.SendPointer(0, 321, 123));
  EXPECT_TRUE(unixhost::WaitUntil([&] {
    return d.X({"xdotool", "getmouselocation"}).find("x:321 y:123") != std::string::npos;
  }, 30000)) << d.X({"xdotool", "getmouselocation"});

  // Keys, with the pointer over the xterm (no window manager: the focus
  // follows the pointer). Shift, digits and punctuation through TypeText;
  // Caps Lock through the canvas gives a capital.
  EXPECT_TRUE(s.TypeText(VString("Hello, World! 42 #$%&*() -_=+[]{};:'\",.<>/?`~|\\")));
  VNCCanvas canvas;
  canvas.session = &s;
  velmo::VUIEvent key;
  key.type = velmo::Event_KeyDown;
  key.button = 66;  // B
  key.modifiers = velmo::Mod_CapsLock;
  EXPECT_TRUE(canvas.HandleEvent(key));
  key.type = velmo::Event_KeyUp;
  EXPECT_TRUE(canvas.HandleEvent(key));
  EXPECT_TRUE(s.TypeText(VString("b\n")));
  const std::string want = "Hello, World! 42 #$%&*() -_=+[]{};:'\",.<>/?`~|\\Bb\n";
  EXPECT_TRUE(unixhost::WaitUntil([&] { return unixhost::ReadFile(typed) == want; }, 30000))
      << "[" << unixhost::ReadFile(typed) << "]";

  // Buttons and the wheel over the xev window.
  EXPECT_TRUE(s.SendPointer(0, 1100, 650));
  EXPECT_TRUE(s.SendPointer(1, 1100, 650));
  EXPECT_TRUE(s.SendPointer(0, 1100, 650));
  EXPECT_TRUE(s.SendPointer(4, 1100, 650));
  EXPECT_TRUE(s.SendPointer(0, 1100, 650));
  EXPECT_TRUE(s.SendWheel(1100, 650, 1, 0, 0));
  EXPECT_TRUE(s.SendWheel(1100, 650, -1, 0, 0));
  auto logged = [&](const char* what) {
    const std::string log = unixhost::ReadFile(events);
    return log.find(what) != std::string::npos;
  };
  for (const char* button : {"button 1,", "button 3,", "button 4,", "button 5,"})
    EXPECT_TRUE(unixhost::WaitUntil([&] { return logged(button); }, 30000)) << button << "\n"
                                                                            << unixhost::ReadFile(events);
  s.Disconnect();
  xev.Stop();
  term.Stop();
}

// Starts an xterm of text on black over the picture and waits until the
// screen holds still; the screen then.
std::string TextOverPicture(unixhost::Child& term, const std::string& display, const std::string& dir) {
  if (!term.Start({"xterm", "-geometry", "70x24+40+30", "-bg", "black", "-fg", "white", "-e", "sh", "-c",
                   "ls -l /usr/bin | head -30; exec sleep 900"},
                  display))
    return "";
  if (!unixhost::WaitUntil([&] {
        return !unixhost::Capture({"xdotool", "search", "--onlyvisible", "--class", "xterm"}, display).empty();
      }, 60000))
    return "";
  std::string before, now;
  unixhost::WaitUntil([&] {
    velmo::VThread::Sleep(500);
    unixhost::Capture({"xwd", "-root", "-silent", "-out", dir + "/still.xwd"}, display);
    before.swap(now);
    now = ParseXwd(unixhost::ReadFile(dir + "/still.xwd"));
    return !now.empty() && now == before;
  }, 60000);
  return now == before ? now : "";
}

// The session's picture compared with want until they agree (or 120 s
// pass); the mismatches left and where the first one is.
long SessionMismatches(VNCSession& s, const std::string& want, std::string* first) {
  long bad = -1;
  unixhost::WaitUntil([&] {
    VBytes px;
    int32_t w = 0, h = 0;
    if (!s.CopyFramebufferIfChanged(px, w, h, nullptr) || w != kWidth || h != kHeight) return false;
    return (bad = ExactMismatches(px.Data(), want, first)) == 0;
  }, 120000);
  return bad;
}

// freerdp-shadow sends 64 x 64 tiles in interleaved RLE at 16 bpp (also
// when 24 is asked for): every pixel of the viewer's picture is the server's own screen (an
// xterm of text on black over gradients, checkerboards and flat bands) as
// the depth cuts it.
TEST(VNCSessionRdpShadow, EveryPixelAtEachDepth) {
  RDP_REQUIRE_PROGRAM("/usr/bin/freerdp-shadow-cli");
  RDP_REQUIRE_PROGRAM("/usr/bin/winpr-hash");
  RDP_REQUIRE_PROGRAM("/usr/bin/Xvfb");
  RDP_REQUIRE_PROGRAM("/usr/bin/xwud");
  RDP_REQUIRE_PROGRAM("/usr/bin/xwd");
  RDP_REQUIRE_PROGRAM("/usr/bin/xdotool");
  RDP_REQUIRE_PROGRAM("/usr/bin/xterm");
  rdptest::TrustRdpRoot trust;
  ShadowDesktop d;
  d.picture = TilesXwd();
  d.pictureName = "tiles";
  ASSERT_TRUE(d.Start()) << unixhost::ReadFile(d.dir + "/shadow.log");
  unixhost::Child term;
  const std::string root = TextOverPicture(term, d.display, d.dir);
  ASSERT_FALSE(root.empty());

  // 16 and 24 bpp as the viewer connects; freerdp-shadow 2.11 turns a 24
  // bpp session into a 16 bpp one (measured).
  for (int depth : {24, 16}) {
    SCOPED_TRACE(depth);
    VNCSession s;
    ASSERT_TRUE(s.Connect(ShadowRequest(d.port, depth)));
    ASSERT_TRUE(WaitConnected(s));
    std::string first;
    EXPECT_EQ(SessionMismatches(s, AtDepth(root, 16), &first), 0) << first;
    s.Disconnect();
  }
  term.Stop();
}

// One xrdp process with its own ini (loopback only, the RDP test root's
// localhost certificate, no forking).
struct Xrdp {
  unixhost::Child child;
  std::string dir;
  int port = 0;
  bool Start(const std::string& workDir, const std::string& security, const std::string& crypt,
             const std::string& vncSection) {
    dir = workDir;
    velmo::VSocket probe;
    if (!probe.Bind("127.0.0.1", 0)) return false;
    velmo::VVariantMap* map = probe.GetLocalAddressMap();
    if (!map) return false;
    port = map->GetU16(1);
    map->Release();
    probe.Close();
    const std::string ini = "[Globals]\nini_version=1\nfork=false\nport=tcp://.:" + std::to_string(port) +
                            "\nuse_vsock=false\ntcp_nodelay=true\nsecurity_layer=" + security + "\ncrypt_level=" +
                            crypt + "\ncertificate=" + rdptest::CertPath("rdp-rsa2048", ".pem") +
                            "\nkey_file=" + rdptest::CertPath("rdp-rsa2048", ".key") +
                            "\nssl_protocols=TLSv1.2, TLSv1.3\n" + (vncSection.empty() ? "" : "autorun=vnc-any\n") +
                            "allow_channels=true\nallow_multimon=false\nbitmap_cache=true\nbitmap_compression=true\n"
                            "bulk_compression=false\nmax_bpp=32\nnew_cursors=true\nuse_fastpath=both\n\n"
                            "[Logging]\nLogFile=" + dir + "/xrdp-" + std::to_string(port) +
                            ".log\nLogLevel=DEBUG\nEnableSyslog=false\nEnableConsole=false\n\n"
                            "[Channels]\nrdpdr=false\nrdpsnd=false\ndrdynvc=false\ncliprdr=false\nrail=false\n"
                            "xrdpvr=false\ntcutils=false\n\n" + vncSection;
    const std::string iniPath = dir + "/xrdp-" + std::to_string(port) + ".ini";
    if (!unixhost::WriteFile(iniPath, ini)) return false;
    if (!child.Start({"/usr/sbin/xrdp", "-n", "-c", iniPath}, "", "", dir + "/xrdp.out")) return false;
    return unixhost::WaitUntil([&] {
      velmo::VTcpSocket s;
      return s.Connect(VString("127.0.0.1"), uint16_t(port), 1000, nullptr);
    }, 60000);
  }
};

VNCConnectRequest XrdpRequest(int port, const char* user, const char* password, bool allowUnencrypted) {
  VNCConnectRequest r;
  r.host = "localhost";
  r.port = port;
  r.authMode = AuthMode_Rdp;
  r.username = user;
  r.password = password;
  r.allowUnencryptedRdp = allowUnencrypted ? 1 : 0;
  return r;
}

TEST(VNCSessionRdpXrdp, LoginScreenVncDesktopAndLegacySecurity) {
  RDP_REQUIRE_PROGRAM("/usr/sbin/xrdp");
  RDP_REQUIRE_PROGRAM("/usr/bin/Xvnc");
  RDP_REQUIRE_PROGRAM("/usr/bin/vncpasswd");
  RDP_REQUIRE_PROGRAM("/usr/bin/xwud");
  RDP_REQUIRE_PROGRAM("/usr/bin/xwd");
  RDP_REQUIRE_PROGRAM("/usr/bin/xdotool");
  rdptest::TrustRdpRoot trust;
  const std::string dir = unixhost::TempDir("rdp-xrdp");
  ASSERT_FALSE(dir.empty());

  // The login screen: TLS without a password, any picture but a flat one.
  {
    Xrdp x;
    ASSERT_TRUE(x.Start(dir, "negotiate", "high", ""));
    VNCSession s;
    ASSERT_TRUE(s.Connect(XrdpRequest(x.port, "", "", false)));
    VNCSessionStatus st;
    const bool up = WaitConnected(s);
    s.GetStatus(st);
    ASSERT_TRUE(up) << Str(st.statusText);
    EXPECT_EQ(Str(st.protocolText), "RDP (TLS 1.2)");
    EXPECT_EQ(st.securityType, 1);
    bool varied = false;
    unixhost::WaitUntil([&] {
      VBytes px;
      int32_t w = 0, h = 0;
      if (!s.CopyFramebufferIfChanged(px, w, h, nullptr) || px.Size() < 8) return false;
      const uint8_t* p = px.Data();
      for (uint32_t i = 4; i + 3 < px.Size() && !varied; i += 4)
        varied = p[i] != p[0] || p[i + 1] != p[1] || p[i + 2] != p[2];
      return varied;
    }, 60000);
    EXPECT_TRUE(varied);
    s.Disconnect();
  }

  // A VNC desktop of noise behind xrdp: exact at 24 bpp.
  {
    int rc = -1;
    unixhost::Shell("cd " + unixhost::Quote(dir) + " && printf 'vncpass1\\n' | vncpasswd -f > passwd && chmod 600 passwd",
                    &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(unixhost::WriteFile(dir + "/noise.xwd", NoiseXwd()));
    velmo::VSocket probe;
    ASSERT_TRUE(probe.Bind("127.0.0.1", 0));
    velmo::VVariantMap* map = probe.GetLocalAddressMap();
    ASSERT_NE(map, nullptr);
    const int vncPort = map->GetU16(1);
    map->Release();
    probe.Close();
    unixhost::Child xvnc, xwud;
    const std::string display = unixhost::StartXServer(
        xvnc, {"Xvnc", "-geometry", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-depth", "24",
               "-rfbport", std::to_string(vncPort), "-interface", "127.0.0.1", "-localhost", "-nolisten", "tcp",
               "-SecurityTypes", "VncAuth", "-PasswordFile", dir + "/passwd", "-AlwaysShared"},
        dir);
    ASSERT_FALSE(display.empty());
    ASSERT_TRUE(xwud.Start({"xwud", "-in", dir + "/noise.xwd"}, display));
    ASSERT_TRUE(unixhost::WaitUntil([&] {
      return !unixhost::Capture({"xdotool", "search", "--onlyvisible", "--name", "noise"}, display).empty();
    }, 60000));
    unixhost::Capture({"xwd", "-root", "-silent", "-out", dir + "/vnc.xwd"}, display);
    const std::string root = ParseXwd(unixhost::ReadFile(dir + "/vnc.xwd"));
    ASSERT_FALSE(root.empty());
    Xrdp x;
    ASSERT_TRUE(x.Start(dir, "negotiate", "high",
                        "[vnc-any]\nname=vnc-any\nlib=libvnc.so\nip=127.0.0.1\nport=" + std::to_string(vncPort) +
                            "\nusername=na\npassword=vncpass1\n"));
    VNCSession s;
    ASSERT_TRUE(s.Connect(XrdpRequest(x.port, "anyuser", "anypass", false)));
    VNCSessionStatus st;
    const bool up = WaitConnected(s);
    s.GetStatus(st);
    ASSERT_TRUE(up) << Str(st.statusText);
    EXPECT_EQ(Str(st.protocolText), "RDP (TLS 1.2)");  // xrdp has no NLA: requests 1 and 3 get TLS
    const int exact[3] = {0, 0, 0};
    long bad = -1;
    unixhost::WaitUntil([&] { return (bad = Mismatches(s, root, exact)) == 0; }, 120000);
    EXPECT_EQ(bad, 0);
    s.Disconnect();
    xwud.Stop();
    xvnc.Stop();
  }

  // Standard RDP security: accepted only with the allowance and no password;
  // a password is not sent in clear; encryption (crypt_level=low) is refused.
  struct Legacy {
    const char* crypt;
    const char* password;
    const char* text;  // empty: connected as "RDP (Standard)"
  } legacy[] = {
      {"none", "", ""},
      {"none", "secret", "RDP server selected legacy unencrypted RDP security; refusing downgrade"},
      {"low", "", "RDP server requires Standard RDP Security encryption, which this client does not support"},
  };
  for (const Legacy& l : legacy) {
    SCOPED_TRACE(std::string(l.crypt) + " " + l.password);
    Xrdp x;
    ASSERT_TRUE(x.Start(dir, "rdp", l.crypt, ""));
    VNCSession s;
    ASSERT_TRUE(s.Connect(XrdpRequest(x.port, "anyuser", l.password, true)));
    VNCSessionStatus st;
    WaitConnected(s);
    s.GetStatus(st);
    if (*l.text == 0) {
      EXPECT_EQ(st.state, Session_Connected) << Str(st.statusText);
      EXPECT_EQ(Str(st.protocolText), "RDP (Standard)");
    } else {
      EXPECT_EQ(st.state, Session_Failed);
      EXPECT_EQ(Str(st.statusText), l.text);
    }
    s.Disconnect();
  }
  unixhost::RemoveTree(dir);
}

// xrdp in front of a VNC desktop of the same picture under an xterm of
// text on black: every pixel at 24 bpp, and at 16 bpp within one step.
TEST(VNCSessionRdpXrdp, EveryPixelAtEachDepth) {
  RDP_REQUIRE_PROGRAM("/usr/sbin/xrdp");
  RDP_REQUIRE_PROGRAM("/usr/bin/Xvnc");
  RDP_REQUIRE_PROGRAM("/usr/bin/vncpasswd");
  RDP_REQUIRE_PROGRAM("/usr/bin/xwud");
  RDP_REQUIRE_PROGRAM("/usr/bin/xwd");
  RDP_REQUIRE_PROGRAM("/usr/bin/xdotool");
  RDP_REQUIRE_PROGRAM("/usr/bin/xterm");
  rdptest::TrustRdpRoot trust;
  const std::string dir = unixhost::TempDir("rdp-xrdp-tiles");
  ASSERT_FALSE(dir.empty());
  int rc = -1;
  unixhost::Shell("cd " + unixhost::Quote(dir) + " && printf 'vncpass1\\n' | vncpasswd -f > passwd && chmod 600 passwd",
                  &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(unixhost::WriteFile(dir + "/tiles.xwd", TilesXwd()));
  velmo::VSocket probe;
  ASSERT_TRUE(probe.Bind("127.0.0.1", 0));
  velmo::VVariantMap* map = probe.GetLocalAddressMap();
  ASSERT_NE(map, nullptr);
  const int vncPort = map->GetU16(1);
  map->Release();
  probe.Close();
  unixhost::Child xvnc, xwud, term;
  const std::string display = unixhost::StartXServer(
      xvnc, {"Xvnc", "-geometry", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-depth", "24",
             "-rfbport", std::to_string(vncPort), "-interface", "127.0.0.1", "-localhost", "-nolisten", "tcp",
             "-SecurityTypes", "VncAuth", "-PasswordFile", dir + "/passwd", "-AlwaysShared"},
      dir);
  ASSERT_FALSE(display.empty());
  ASSERT_TRUE(xwud.Start({"xwud", "-in", dir + "/tiles.xwd"}, display));
  ASSERT_TRUE(unixhost::WaitUntil([&] {
    return !unixhost::Capture({"xdotool", "search", "--onlyvisible", "--name", "tiles"}, display).empty();
  }, 60000));
  const std::string root = TextOverPicture(term, display, dir);
  ASSERT_FALSE(root.empty());
  Xrdp x;
  ASSERT_TRUE(x.Start(dir, "negotiate", "high",
                      "[vnc-any]\nname=vnc-any\nlib=libvnc.so\nip=127.0.0.1\nport=" + std::to_string(vncPort) +
                          "\nusername=na\npassword=vncpass1\n"));
  for (int depth : {24, 16}) {
    SCOPED_TRACE(depth);
    VNCSession s;
    VNCConnectRequest r = XrdpRequest(x.port, "anyuser", "anypass", false);
    r.colorDepth = depth;
    ASSERT_TRUE(s.Connect(r));
    ASSERT_TRUE(WaitConnected(s));
    if (depth == 24) {
      std::string first;
      EXPECT_EQ(SessionMismatches(s, root, &first), 0) << first;
    } else {
      // xrdp rounds to 16 bits where FreeRDP cuts (measured): within one
      // step of the depth.
      const int step[3] = {8, 4, 8};
      long bad = -1;
      unixhost::WaitUntil([&] { return (bad = Mismatches(s, root, step)) == 0; }, 120000);
      EXPECT_EQ(bad, 0);
    }
    s.Disconnect();
  }
  term.Stop();
  xwud.Stop();
  xvnc.Stop();
  unixhost::RemoveTree(dir);
}

}  // namespace
