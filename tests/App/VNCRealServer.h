// Real RFB servers (TigerVNC's Xvnc, x11vnc on Xvfb) and X clients for the
// session tests: started on free displays (-displayfd) and loopback ports,
// stopped by PID. Both builds: the Windows build under wine starts the same
// Linux programs through the Linux shell (see UnixHost.h).
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UnixHost.h"
#include "VNCSession.h"
#include "VNet.h"
#include "WireBytes.h"

namespace realserver {

using unixhost::Capture;
using unixhost::Child;
using unixhost::FileExists;
using unixhost::HaveProgram;
using unixhost::NowMs;
using unixhost::ReadFile;
using unixhost::SleepMs;
using unixhost::StartXServer;
using unixhost::WaitUntil;
using unixhost::WriteFile;

// A free TCP port on 127.0.0.1, bound and released by a Linux program. The
// Windows build under wine must not probe with a socket of its own: after the
// real-server cases had run, wine answered every later bind of a fresh socket
// in that process with WSAENOTSOCK, and the servers were told port 0.
// The port is picked at random below the kernel's ephemeral range: a port
// from that range can be taken as the source port of any connection on a
// busy machine before the server binds it (Xvnc then exits at start).
inline int FreePort() {
  std::string out = Capture({"python3", "-c",
                             "import random, socket\n"
                             "try:\n"
                             "    low = int(open('/proc/sys/net/ipv4/ip_local_port_range').read().split()[0])\n"
                             "except (OSError, ValueError, IndexError):\n"
                             "    low = 0\n"
                             "for attempt in range(100):\n"
                             "    s = socket.socket()\n"
                             "    port = random.randrange(10000, low) if low > 11000 and attempt < 99 else 0\n"
                             "    try:\n"
                             "        s.bind(('127.0.0.1', port))\n"
                             "    except OSError:\n"
                             "        s.close()\n"
                             "        continue\n"
                             "    print(s.getsockname()[1])\n"
                             "    break\n"});
  int port = atoi(out.c_str());
  return port > 0 && port < 65536 ? port : 0;
}

inline bool PortAccepts(int port) {
  velmo::NetStartup();
  velmo::SOCKET s = velmo::SocketCreate(false, 1);
  if (s == velmo::kInvalidSocket) return false;
  velmo::VNetAddress a = velmo::VNetAddress::Parse("127.0.0.1", uint16_t(port));
  bool ok = velmo::SocketConnectTimeout(s, &a, 1000, nullptr);
  velmo::SocketCloseHandle(s);
  return ok;
}


inline std::string TempDir() { return unixhost::TempDir("tavrix-session"); }

// The 8-byte password file of VNC Authentication for password, written by
// `vncpasswd -f`.
inline bool WriteVncPasswordFile(const std::string& path, const char* password) {
  int code = -1;
  unixhost::Shell("printf '%s\\n' " + unixhost::Quote(password) + " | vncpasswd -f > " + unixhost::Quote(path), &code);
  return code == 0 && ReadFile(path).size() == 8;
}

// An RGB image (3 bytes a pixel, rows top-down).
struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
};

inline uint32_t XwdField(const std::string& d, int i) { return wire::GetBe32(d, size_t(4 * i)); }

inline int MaskShift(uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// A 32-bit ZPixmap XWD file (as `xwd -root` writes for depth 24).
inline bool ParseXwd(const std::string& d, Rgb& out) {
  if (d.size() < 100) return false;
  uint32_t headerSize = XwdField(d, 0), w = XwdField(d, 4), h = XwdField(d, 5);
  uint32_t byteOrder = XwdField(d, 7), bpp = XwdField(d, 11), bpl = XwdField(d, 12);
  uint32_t rm = XwdField(d, 14), gm = XwdField(d, 15), bm = XwdField(d, 16), ncolors = XwdField(d, 19);
  if (bpp != 32 || w == 0 || h == 0 || w > 16384 || h > 16384) return false;
  size_t off = size_t(headerSize) + size_t(ncolors) * 12;
  if (d.size() < off + size_t(bpl) * h) return false;
  out.width = int(w);
  out.height = int(h);
  out.px.resize(size_t(w) * h * 3);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(d.data()) + off;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = base + size_t(y) * bpl + size_t(x) * 4;
      uint32_t v = byteOrder == 0 ? wire::GetLe32(p) : wire::GetBe32(p);
      uint8_t* o = &out.px[(size_t(y) * w + x) * 3];
      o[0] = uint8_t((v & rm) >> MaskShift(rm));
      o[1] = uint8_t((v & gm) >> MaskShift(gm));
      o[2] = uint8_t((v & bm) >> MaskShift(bm));
    }
  return true;
}

// Writes a depth-24 TrueColor XWD image that xwud can show.
inline std::string MakeXwd(const Rgb& img) {
  const std::string name = "tavrix";
  uint32_t headerSize = 100 + uint32_t(name.size()) + 1;
  uint32_t w = uint32_t(img.width), h = uint32_t(img.height);
  uint32_t fields[25] = {headerSize, 7, 2, 24, w, h, 0, 1, 32, 1, 32, 32, w * 4, 4,
                         0xFF0000, 0xFF00, 0xFF, 8, 256, 0, w, h, 0, 0, 0};
  std::string d;
  for (uint32_t f : fields) d += wire::StrBe32(f);
  d += name;
  d += '\0';
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = &img.px[(size_t(y) * w + size_t(x)) * 3];
      d += wire::StrBe32(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);  // MSB first
    }
  return d;
}

// A picture with flat areas, gradients, stripes and noise, so every
// encoding has runs, palettes and raw tiles to send.
inline Rgb TestPicture(int w, int h) {
  Rgb img;
  img.width = w;
  img.height = h;
  img.px.resize(size_t(w) * size_t(h) * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.px[(size_t(y) * size_t(w) + size_t(x)) * 3];
      if (y < h / 4) {
        p[0] = uint8_t(x * 255 / w);
        p[1] = uint8_t(y * 255 / (h / 4));
        p[2] = 128;
      } else if (y < h / 2) {
        int block = (x / 37 + y / 29) % 5;
        const uint8_t colours[5][3] = {{250, 10, 10}, {10, 200, 30}, {20, 20, 220}, {240, 240, 240}, {5, 5, 5}};
        p[0] = colours[block][0];
        p[1] = colours[block][1];
        p[2] = colours[block][2];
      } else if (y < 3 * h / 4) {
        bool on = ((x / 3) + (y / 2)) % 4 == 0;
        p[0] = p[1] = p[2] = on ? 0 : 255;
      } else {
        seed = seed * 1103515245u + 12345u;
        p[0] = uint8_t(seed >> 24);
        p[1] = uint8_t(seed >> 16);
        p[2] = uint8_t(seed >> 8);
      }
    }
  return img;
}

// ---- sessions against these servers ----

using tavrix::VNCConnectRequest;
using tavrix::VNCSession;
using tavrix::VNCSessionStatus;

inline std::string Str(const velmo::VString& s) { return std::string(s.Data(), size_t(s.Length())); }

inline VNCConnectRequest Request(int port, int authMode = 0, const char* password = "") {
  VNCConnectRequest r;
  r.host = "127.0.0.1";
  r.port = port;
  r.authMode = authMode;
  r.password = password;
  return r;
}

inline bool WaitSettled(VNCSession& s, VNCSessionStatus& st) {
  bool ok = WaitUntil([&] {
    s.GetStatus(st);
    return st.state == tavrix::Session_Connected || st.state == tavrix::Session_Failed || st.state == tavrix::Session_Idle;
  });
  s.GetStatus(st);
  return ok;
}

inline Rgb RootImage(const std::string& display) {
  Rgb img;
  ParseXwd(Capture({"xwd", "-root", "-silent"}, display), img);
  return img;
}

// Shows the test picture at the top-left corner of the display and waits
// until most of it is on the screen.
// Noise that makes a Hextile encoder emit many small subrectangles: dense
// two-colour dots (foreground subrectangles), sparse dots of many colours on
// a flat ground (coloured subrectangles, up to the most a server sends before
// it falls back to Raw), three-colour dots, and full-colour noise (Raw tiles).
inline Rgb NoisyPicture(int w, int h) {
  Rgb img;
  img.width = w;
  img.height = h;
  img.px.resize(size_t(w) * size_t(h) * 3);
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.px[(size_t(y) * size_t(w) + size_t(x)) * 3];
      uint32_t r = next();
      uint8_t c[3];
      switch (y * 4 / h) {
        case 0: c[0] = c[1] = c[2] = r % 5 < 2 ? 0 : 255; break;
        case 1:
          if (r % 4 == 0) {
            c[0] = uint8_t(r >> 2), c[1] = uint8_t(r >> 10), c[2] = uint8_t(r >> 18);
          } else {
            c[0] = 20, c[1] = 40, c[2] = 60;
          }
          break;
        case 2: {
          static const uint8_t three[4][3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {250, 250, 250}};
          const uint8_t* t = three[r % 5 < 3 ? r % 3 : 3];
          c[0] = t[0], c[1] = t[1], c[2] = t[2];
          break;
        }
        default: c[0] = uint8_t(r), c[1] = uint8_t(r >> 8), c[2] = uint8_t(r >> 16); break;
      }
      memcpy(p, c, 3);
    }
  return img;
}

inline bool ShowPicture(Child& viewer, const std::string& display, const std::string& dir,
                        const Rgb* picture = nullptr) {
  Rgb pic = picture ? *picture : TestPicture(1024, 768);
  std::string file = dir + "/picture.xwd";
  if (!WriteFile(file, MakeXwd(pic))) return false;
  if (!viewer.Start({"xwud", "-in", file, "-geometry", "+0+0"}, display)) return false;
  return WaitUntil([&] {
    Rgb root = RootImage(display);
    if (root.width != 1024 || root.height != 768) return false;
    size_t same = 0;
    for (size_t i = 0; i < root.px.size(); i += 3 * 97)
      if (memcmp(&root.px[i], &pic.px[i], 3) == 0) ++same;
    return same * 97 * 3 > root.px.size() * 9 / 10;
  });
}

// The session's framebuffer equals the display's root window (RGB), checked
// until it does or 15 s pass (updates may still be on their way).
inline ::testing::AssertionResult FramebufferMatchesRoot(VNCSession& s, const std::string& display) {
  std::string last = "no framebuffer";
  uint64_t end = NowMs() + 15000;
  while (NowMs() < end) {
    velmo::VBytes px;
    int32_t w = 0, h = 0;
    if (s.CopyFramebufferIfChanged(px, w, h, nullptr)) {
      Rgb root = RootImage(display);
      if (root.width != w || root.height != h) {
        last = "size differs";
      } else {
        size_t bad = 0, first = 0;
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
          const uint8_t* f = px.Data() + i * 4;
          const uint8_t* r = &root.px[i * 3];
          if (f[2] != r[0] || f[1] != r[1] || f[0] != r[2]) {
            if (bad++ == 0) first = i;
          }
        }
        if (bad == 0) return ::testing::AssertionSuccess();
        last = std::to_string(bad) + " pixels differ, first at " + std::to_string(first % size_t(w)) + "," +
               std::to_string(first / size_t(w));
      }
    }
    SleepMs(100);
  }
  return ::testing::AssertionFailure() << last;
}

}  // namespace realserver
