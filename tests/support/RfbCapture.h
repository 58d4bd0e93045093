// Recorded RFB sessions (the .rfbcap files written by
// tests/Remote/capture/rfbpeer.py) and their replay through the decoders, in
// order on one framebuffer so that the Zlib and ZRLE streams continue.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "VRemoteFramebuffer.h"
#include "VRfbEncodings.h"
#include "VRfbMessages.h"
#include "WireBytes.h"

struct RfbCaptureRect {
  int x, y, w, h;
  int32_t encoding;
  std::vector<uint8_t> payload;
};

struct RfbCapture {
  int width = 0, height = 0;
  uint8_t format[16] = {};
  uint8_t expectedSha256[32] = {};
  std::vector<RfbCaptureRect> rects;
};

inline bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

// False for a damaged or truncated file.
inline bool ParseRfbCapture(const std::vector<uint8_t>& d, RfbCapture& cap) {
  if (d.size() < 64 || std::string(d.begin(), d.begin() + 8) != "VRFBCAP1") return false;
  cap.width = int(wire::GetBe16(d, 8));
  cap.height = int(wire::GetBe16(d, 10));
  std::copy(d.begin() + 12, d.begin() + 28, cap.format);
  std::copy(d.begin() + 28, d.begin() + 60, cap.expectedSha256);
  uint32_t count = wire::GetBe32(d, 60);
  size_t pos = 64;
  cap.rects.clear();
  for (uint32_t i = 0; i < count; ++i) {
    if (d.size() - pos < 16) return false;
    RfbCaptureRect r;
    r.x = int(wire::GetBe16(d, pos));
    r.y = int(wire::GetBe16(d, pos + 2));
    r.w = int(wire::GetBe16(d, pos + 4));
    r.h = int(wire::GetBe16(d, pos + 6));
    r.encoding = int32_t(wire::GetBe32(d, pos + 8));
    uint32_t n = wire::GetBe32(d, pos + 12);
    pos += 16;
    if (d.size() - pos < n) return false;
    r.payload.assign(d.begin() + pos, d.begin() + pos + n);
    pos += n;
    cap.rects.push_back(std::move(r));
  }
  return pos == d.size();
}

// Decodes every rectangle; the name of the first one that fails goes to
// *failed. The cursor is kept apart from the image, as the server sent it.
inline bool ReplayRfbCapture(const RfbCapture& cap, velmo::VRemoteFramebuffer& fb,
                             std::string* failed) {
  using namespace velmo;
  VRfbPixelFormat f;
  if (!f.ParseWire(cap.format) || !fb.Reset(cap.width, cap.height)) return false;
  for (size_t i = 0; i < cap.rects.size(); ++i) {
    const RfbCaptureRect& r = cap.rects[i];
    const uint8_t* p = r.payload.data();
    int n = int(r.payload.size());
    bool ok = false;
    switch (r.encoding) {
      case RfbEncoding_Raw: ok = RfbDecodeRaw(fb, r.x, r.y, r.w, r.h, f, p, n); break;
      case RfbEncoding_CopyRect:
        ok = n == 4 && fb.CopyRect(r.x, r.y, r.w, r.h, p[0] << 8 | p[1], p[2] << 8 | p[3]);
        break;
      case RfbEncoding_Rre: ok = RfbDecodeRre(fb, r.x, r.y, r.w, r.h, f, p, n); break;
      case RfbEncoding_Hextile: {
        int used = -1;
        ok = RfbDecodeHextile(fb, r.x, r.y, r.w, r.h, f, p, n, &used) && used == n;
        break;
      }
      case RfbEncoding_Zlib: ok = RfbDecodeZlib(fb, r.x, r.y, r.w, r.h, f, p, n); break;
      case RfbEncoding_Zrle: ok = RfbDecodeZrle(fb, r.x, r.y, r.w, r.h, f, p, n); break;
      case RfbEncoding_RichCursor: {
        int pix = r.w * r.h * f.BytesPerPixel();
        ok = pix <= n && RfbDecodeRichCursor(fb, r.x, r.y, r.w, r.h, f, p, pix, p + pix, n - pix);
        break;
      }
      default: break;
    }
    if (!ok) {
      if (failed) *failed = "rectangle " + std::to_string(i) + " encoding " + std::to_string(r.encoding);
      return false;
    }
  }
  return true;
}

// The framebuffer as packed R, G, B rows.
inline std::vector<uint8_t> FramebufferRgb(const velmo::VRemoteFramebuffer& fb) {
  std::vector<uint8_t> rgb(size_t(fb.width) * fb.height * 3);
  const uint8_t* s = fb.pixels.Data();
  for (size_t i = 0; i < size_t(fb.width) * fb.height; ++i) {
    rgb[i * 3] = s[i * 4 + 2];
    rgb[i * 3 + 1] = s[i * 4 + 1];
    rgb[i * 3 + 2] = s[i * 4];
  }
  return rgb;
}
