// Recorded sessions of real servers (TigerVNC's Xvnc and x11vnc, captured by
// capture/rfbpeer.py) replayed through the decoders: the image must equal the
// server's own screen dump (xwd of the root window), whose SHA-256 the file
// carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "RfbCapture.h"
#include "VHash.h"

using namespace velmo;

namespace {

std::string CapturePath(const char* name) {
  return std::string(VELMO_SOURCE_DIR) + "/tests/Remote/captures/" + name + ".rfbcap";
}

TEST(RfbCapture, ReplaysEqualTheServersScreen) {
  struct Row {
    const char* name;
    int32_t encoding;  // the one the server used for the image
    size_t minRects;
  } rows[] = {
      {"xvnc-zrle-test-160x120", RfbEncoding_Zrle, 1},
      {"xvnc-zrle-test-128x64", RfbEncoding_Zrle, 1},
      {"x11vnc-zrle-test-128x64", RfbEncoding_Zrle, 1},
      {"x11vnc-zrle-test-160x120", RfbEncoding_Zrle, 1},
      {"x11vnc-zlib-test-160x120", RfbEncoding_Zlib, 1},
      {"xvnc-raw-test-160x120", RfbEncoding_Raw, 1},
      {"xvnc-rre-blocks-160x120", RfbEncoding_Rre, 1},
      {"x11vnc-rre-blocks-160x120", RfbEncoding_Rre, 1},
      // Dots: Raw tiles, two-colour tiles and tiles of up to 170 coloured
      // subrectangles.
      {"xvnc-hextile-dots-160x120", RfbEncoding_Hextile, 1},
      {"x11vnc-hextile-dots-160x120", RfbEncoding_Hextile, 1},
      // Several rectangles on one continuing stream.
      {"x11vnc-zlib-blocks-640x480", RfbEncoding_Zlib, 5},
      {"xvnc-zrle-blocks-640x480", RfbEncoding_Zrle, 3},
      {"x11vnc-zrle-desktop-1920x1080", RfbEncoding_Zrle, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> file;
    ASSERT_TRUE(ReadFileBytes(CapturePath(row.name), file));
    RfbCapture cap;
    ASSERT_TRUE(ParseRfbCapture(file, cap));
    size_t used = 0;
    for (const auto& r : cap.rects) used += r.encoding == row.encoding;
    EXPECT_GE(used, row.minRects);
    VRemoteFramebuffer fb;
    std::string failed;
    ASSERT_TRUE(ReplayRfbCapture(cap, fb, &failed)) << failed;
    std::vector<uint8_t> rgb = FramebufferRgb(fb);
    uint8_t digest[32];
    Sha256Digest(rgb.data(), int(rgb.size()), digest);
    EXPECT_EQ(0, memcmp(digest, cap.expectedSha256, 32));
  }
}

// Both servers send a cursor shape with the first update: Xvnc an empty one
// (which clears the cursor), x11vnc a visible arrow.
TEST(RfbCapture, CursorShapes) {
  std::vector<uint8_t> file;
  RfbCapture cap;
  VRemoteFramebuffer fb;
  ASSERT_TRUE(ReadFileBytes(CapturePath("xvnc-zrle-test-160x120"), file));
  ASSERT_TRUE(ParseRfbCapture(file, cap));
  ASSERT_TRUE(ReplayRfbCapture(cap, fb, nullptr));
  EXPECT_FALSE(fb.cursorValid);
  ASSERT_TRUE(ReadFileBytes(CapturePath("x11vnc-zrle-test-160x120"), file));
  ASSERT_TRUE(ParseRfbCapture(file, cap));
  ASSERT_TRUE(ReplayRfbCapture(cap, fb, nullptr));
  ASSERT_TRUE(fb.cursorValid);
  ASSERT_GT(fb.cursorWidth, 0);
  int opaque = 0;
  for (uint32_t i = 3; i < fb.cursorPixels.Size(); i += 4) opaque += fb.cursorPixels.Data()[i] == 255;
  EXPECT_GT(opaque, 0);
  EXPECT_LT(opaque, fb.cursorWidth * fb.cursorHeight);
}

// A damaged ZRLE payload of a real frame fails and leaves the image as it was;
// the frame itself still decodes on a fresh stream.
TEST(RfbCapture, DamagedRealFrameLeavesImageUntouched) {
  std::vector<uint8_t> file;
  RfbCapture cap;
  ASSERT_TRUE(ReadFileBytes(CapturePath("x11vnc-zrle-test-160x120"), file));
  ASSERT_TRUE(ParseRfbCapture(file, cap));
  const RfbCaptureRect* z = nullptr;
  for (const auto& r : cap.rects)
    if (r.encoding == RfbEncoding_Zrle) z = &r;
  ASSERT_NE(z, nullptr);
  VRfbPixelFormat f;
  ASSERT_TRUE(f.ParseWire(cap.format));
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(cap.width, cap.height));
  std::vector<uint8_t> before(fb.pixels.Data(), fb.pixels.Data() + fb.pixels.Size());
  // The same tiles with one byte too few: inflated, then refused by validation.
  VZlibStream plain;
  VBytes tiles;
  ASSERT_TRUE(plain.Inflate(z->payload.data(), int(z->payload.size()), tiles, 0));
  VZlibStream server;
  VBytes shortTiles(tiles.Data(), tiles.Size() - 1), packed;
  ASSERT_TRUE(server.Deflate(shortTiles, packed));
  EXPECT_FALSE(RfbDecodeZrle(fb, z->x, z->y, z->w, z->h, f, packed.Data(), int(packed.Size())));
  EXPECT_EQ(0, memcmp(before.data(), fb.pixels.Data(), before.size()));
  fb.zrleStream.Reset();
  EXPECT_TRUE(RfbDecodeZrle(fb, z->x, z->y, z->w, z->h, f, z->payload.data(), int(z->payload.size())));
}

}  // namespace
