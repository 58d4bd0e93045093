#include <gtest/gtest.h>

#include <string>

#include "VFile.h"
#include "VNCSession.h"
#include "VOsLayer.h"
#include "AVIF/VAvifDecode.h"
#include "AVIF/VAvifWriter.h"
#include "VPngFile.h"
#include "WebP/VWebpEncode.h"
#include "WebP/VWebpFile.h"

using tavrix::VNCSession;
using velmo::VBytes;
using velmo::VString;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), (size_t)s.Length()); }

// A 3 x 2 remote screen with distinct B, G, R bytes and a non-opaque alpha.
void Fill(VNCSession& s) {
  ASSERT_TRUE(s.framebuffer.Reset(3, 2));
  uint8_t* p = s.framebuffer.pixels.Data();
  for (int i = 0; i < 6; i++) {
    p[4 * i + 0] = (uint8_t)(10 + i);   // B
    p[4 * i + 1] = (uint8_t)(100 + i);  // G
    p[4 * i + 2] = (uint8_t)(200 + i);  // R
    p[4 * i + 3] = 7;
  }
}

void ExpectPicture(const VBytes& file) {
  velmo::VPngFile png;
  ASSERT_TRUE(png.LoadFromMemory(file.Data(), file.Size()));
  EXPECT_EQ(png.Width(), 3u);
  EXPECT_EQ(png.Height(), 2u);
  EXPECT_EQ(png.ColourType(), 6);
  VBytes rgba;
  ASSERT_TRUE(png.ToRgba(rgba));
  ASSERT_EQ(rgba.Size(), 24u);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(rgba.Data()[4 * i + 0], 200 + i);
    EXPECT_EQ(rgba.Data()[4 * i + 1], 100 + i);
    EXPECT_EQ(rgba.Data()[4 * i + 2], 10 + i);
    EXPECT_EQ(rgba.Data()[4 * i + 3], 255);
  }
}

bool SameWebp(const char* format) { return format && std::string(format).find_first_of("wW") != std::string::npos; }
bool SameAvif(const char* format) { return format && std::string(format).find_first_of("vV") != std::string::npos; }

// The AVIF snapshot is lossless whatever the quality: exactly the file
// AvifEncodeRgba makes of the screen with A = 255, decoding to the screen's
// colours.
void ExpectAvifPicture(const VBytes& file) {
  uint8_t screen[24];
  for (int i = 0; i < 6; i++) {
    screen[4 * i + 0] = uint8_t(200 + i);
    screen[4 * i + 1] = uint8_t(100 + i);
    screen[4 * i + 2] = uint8_t(10 + i);
    screen[4 * i + 3] = 255;
  }
  VBytes want;
  ASSERT_TRUE(velmo::AvifEncodeRgba(screen, 3, 2, &want));
  EXPECT_TRUE(file == want);
  VBytes rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(velmo::AvifDecodeBytes(file, rgba, w, h));
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 2);
  ASSERT_EQ(rgba.Size(), 24u);
  for (int i = 0; i < 24; i++) EXPECT_EQ(rgba.Data()[i], screen[i]) << i;
}

// The WebP snapshot decodes to the screen's colours with alpha 255.
void ExpectWebpPicture(const VBytes& file) {
  velmo::VWebpFile webp;
  ASSERT_TRUE(webp.LoadFromMemory(file.Data(), file.Size()));
  VBytes rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(webp.DecodePixels(rgba, w, h));
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 2);
  ASSERT_EQ(rgba.Size(), 24u);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(rgba.Data()[4 * i + 0], 200 + i);
    EXPECT_EQ(rgba.Data()[4 * i + 1], 100 + i);
    EXPECT_EQ(rgba.Data()[4 * i + 2], 10 + i);
    EXPECT_EQ(rgba.Data()[4 * i + 3], 255);
  }
}

// Below quality 100 the WebP snapshot is lossy: a plain "VP8 " file (the
// screen is opaque once A = 255) with the bytes the lossy encoder makes of
// the screen at that quality, decoding to colours near the screen's.
void ExpectLossyWebp(const VBytes& file, int quality) {
  ASSERT_GE(file.Size(), 20u);
  EXPECT_EQ(std::string((const char*)file.Data() + 12, 4), "VP8 ");
  uint8_t rgba[24];
  for (int i = 0; i < 6; i++) {
    rgba[4 * i + 0] = uint8_t(200 + i);
    rgba[4 * i + 1] = uint8_t(100 + i);
    rgba[4 * i + 2] = uint8_t(10 + i);
    rgba[4 * i + 3] = 255;
  }
  VBytes want;
  ASSERT_TRUE(velmo::WebpEncodeLossy(rgba, 3, 2, quality, want));
  EXPECT_TRUE(file == want);
  velmo::VWebpFile webp;
  ASSERT_TRUE(webp.LoadFromMemory(file.Data(), file.Size()));
  VBytes px;
  int w = 0, h = 0;
  ASSERT_TRUE(webp.DecodePixels(px, w, h));
  ASSERT_EQ(px.Size(), 24u);
  for (int i = 0; i < 24; i++) EXPECT_NEAR(px.Data()[i], rgba[i], 16) << i;
}

}  // namespace

TEST(Snapshot, FormatsAndErrors) {
  VNCSession s;
  VBytes out;
  VString error;
  // No framebuffer yet.
  EXPECT_FALSE(s.EncodeSnapshot("PNG", 100, &out, &error));
  EXPECT_EQ(S(error), "No active remote framebuffer available");
  EXPECT_FALSE(s.EncodeSnapshot("PNG", 100, nullptr, &error));
  EXPECT_EQ(S(error), "Null output buffer");

  Fill(s);
  struct Row {
    const char* format;
    int quality;
    bool ok;
    const char* error;
  } rows[] = {
      {"PNG", 100, true, ""},
      {"png", 0, true, ""},
      {".png", 150, true, ""},
      {".PnG", -5, true, ""},
      {"JPEG", 90, false, "Unsupported snapshot format: JPEG"},
      {".jpg", 90, false, "Unsupported snapshot format: .jpg"},
      {"..png", 90, false, "Unsupported snapshot format: ..png"},
      {"", 90, false, "Missing snapshot image format"},
      {nullptr, 90, false, "Missing snapshot image format"},
      {"WEBP", 100, true, ""},
      {"webp", 0, true, ""},   // lossy at 85
      {"WebP", 40, true, ""},  // lossy at 40
      {".WebP", 150, true, ""},
      {".avif", 50, true, ""},
      {"AVIF", 100, true, ""},
      {"Avif", 0, true, ""},
      {"avif", 150, true, ""},
  };
  for (const Row& r : rows) {
    out = VBytes(5u);
    error = "stale";
    EXPECT_EQ(s.EncodeSnapshot(r.format, r.quality, &out, &error), r.ok) << (r.format ? r.format : "(null)");
    EXPECT_EQ(S(error), r.error) << (r.format ? r.format : "(null)");
    if (r.ok && SameAvif(r.format)) {
      ExpectAvifPicture(out);
    } else if (r.ok && SameWebp(r.format) && r.quality < 100) {
      ExpectLossyWebp(out, r.quality <= 0 ? 85 : r.quality);
    } else if (r.ok && SameWebp(r.format)) {
      ExpectWebpPicture(out);
    } else if (r.ok) {
      ExpectPicture(out);
    } else {
      EXPECT_EQ(out.Size(), 0u);
    }
  }
  // Without an error text.
  EXPECT_TRUE(s.EncodeSnapshot("PNG", 100, &out, nullptr));

  // Larger than a snapshot may be.
  ASSERT_TRUE(s.framebuffer.Reset(8193, 1));
  EXPECT_FALSE(s.EncodeSnapshot("PNG", 100, &out, &error));
  EXPECT_EQ(S(error), "Invalid framebuffer dimensions or buffer");
}

TEST(Snapshot, SaveWritesAPngOnlyWithAPicture) {
  uint32_t r = 0;
  ASSERT_TRUE(velmo::OsRandomFill(&r, 4));
  const std::string path = std::string(velmo::GetTempDir().Data()) + "tavrix-shot-" + std::to_string(r) + ".png";
  VNCSession s;
  EXPECT_FALSE(s.SaveSnapshot(VString(path.c_str())));
  EXPECT_FALSE(velmo::PathExists(VString(path.c_str())));
  Fill(s);
  EXPECT_FALSE(s.SaveSnapshot(VString()));
  ASSERT_TRUE(s.SaveSnapshot(VString(path.c_str())));
  ExpectPicture(velmo::ReadFileAll(VString(path.c_str())));
  EXPECT_TRUE(velmo::DeleteFilePath(VString(path.c_str())));
}
