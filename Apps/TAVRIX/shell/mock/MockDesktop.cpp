// The fake macOS desktop of the loopback server: plain integer painting on a
// BGRA image (rows top-down, alpha always 255), every element clipped.
#include "MockMacServer.h"

namespace tavrix {

using namespace velmo;

namespace {

// 5 x 7 glyphs, one byte per row, bit 0x10 the leftmost column.
struct MockGlyph {
  char ch;
  uint8_t rows[7];
};

constexpr MockGlyph kMockFont5x7[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x06, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04}}, {':', {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'_', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'/', {0x01, 0x02, 0x04, 0x04, 0x08, 0x10, 0x00}}, {'%', {0x19, 0x1A, 0x04, 0x04, 0x0B, 0x13, 0x00}},
    {'@', {0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0E}}, {'~', {0x00, 0x00, 0x0D, 0x16, 0x00, 0x00, 0x00}},
};

const uint8_t* GlyphRows(char c) {
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const MockGlyph& g : kMockFont5x7)
    if (g.ch == c) return g.rows;
  return nullptr;
}

struct Rgb {
  uint8_t r, g, b;
};

// The rectangle of rows y0..y1 and columns x0..x1 (inclusive) clipped to the
// image; false when nothing is left.
bool Clip(int w, int h, int& x0, int& y0, int& x1, int& y1) {
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > w - 1) x1 = w - 1;
  if (y1 > h - 1) y1 = h - 1;
  return x0 <= x1 && y0 <= y1;
}

uint8_t* PixelAt(uint8_t* image, int w, int x, int y) { return image + (size_t(y) * size_t(w) + size_t(x)) * 4; }

void FillSolid(uint8_t* image, int w, int h, int x0, int y0, int x1, int y1, Rgb c) {
  if (!Clip(w, h, x0, y0, x1, y1)) return;
  for (int y = y0; y <= y1; ++y) {
    uint8_t* p = PixelAt(image, w, x0, y);
    for (int x = x0; x <= x1; ++x, p += 4) {
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 255;
    }
  }
}

void FillBlend(uint8_t* image, int w, int h, int x0, int y0, int x1, int y1, Rgb c, int alpha) {
  if (!Clip(w, h, x0, y0, x1, y1)) return;
  const int keep = 255 - alpha;
  const int addB = c.b * alpha, addG = c.g * alpha, addR = c.r * alpha;
  for (int y = y0; y <= y1; ++y) {
    uint8_t* p = PixelAt(image, w, x0, y);
    for (int x = x0; x <= x1; ++x, p += 4) {
      p[0] = uint8_t((p[0] * keep + addB) / 255);
      p[1] = uint8_t((p[1] * keep + addG) / 255);
      p[2] = uint8_t((p[2] * keep + addR) / 255);
      p[3] = 255;
    }
  }
}

void Darken(uint8_t* image, int w, int h, int x0, int y0, int x1, int y1, int k) {
  if (!Clip(w, h, x0, y0, x1, y1)) return;
  for (int y = y0; y <= y1; ++y) {
    uint8_t* p = PixelAt(image, w, x0, y);
    for (int x = x0; x <= x1; ++x, p += 4) {
      p[0] = uint8_t(p[0] * k / 255);
      p[1] = uint8_t(p[1] * k / 255);
      p[2] = uint8_t(p[2] * k / 255);
      p[3] = 255;
    }
  }
}

void Text(uint8_t* image, int w, int h, int x, int y, const char* text, Rgb c) {
  MockScreenText(image, w, h, x, y, text, c.r, c.g, c.b, 1);
}

void Disc(uint8_t* image, int w, int h, int cx, int cy, int r, Rgb c) {
  MockScreenDisc(image, w, h, cx, cy, r, c.r, c.g, c.b);
}

void Gradient(uint8_t* image, int w, int h) {
  const int dw = w < 2 ? 1 : w;
  const int dh = h < 2 ? 1 : h;
  for (int y = 0; y < h; ++y) {
    const int a = int(int64_t(y) * 255 / dh);
    const int rowB = (24225 - a * 95) / 255 + 64;
    const int rowG = a * 68 / 255 + 24;
    const int rowR = (7140 - a * 28) / 255 + 18;
    uint8_t* p = PixelAt(image, w, 0, y);
    for (int x = 0; x < w; ++x, p += 4) {
      const int xs = int(int64_t(x) * 255 / dw);
      p[0] = uint8_t(xs * 40 / 255 + rowB);
      p[1] = uint8_t(xs * 22 / 255 + rowG);
      p[2] = uint8_t(xs * 55 / 255 + rowR);
      p[3] = 255;
    }
  }
}

constexpr Rgb kRed = {255, 95, 86};
constexpr Rgb kYellow = {255, 189, 46};
constexpr Rgb kGreen = {39, 201, 63};

}  // namespace

void MockScreenText(uint8_t* image, int w, int h, int x, int y, const char* text, uint8_t r, uint8_t g,
                    uint8_t b, int scale) {
  if (!image || !text || scale < 1 || w < 1 || h < 1) return;
  const Rgb c = {r, g, b};
  for (int i = 0; text[i]; ++i) {
    const uint8_t* rows = GlyphRows(text[i]);
    if (!rows) continue;
    const int64_t cellX = int64_t(x) + int64_t(6) * scale * i;
    if (cellX >= w) break;  // later cells only move further right
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (!(rows[row] & (0x10 >> col))) continue;
        const int64_t bx = cellX + int64_t(col) * scale;
        const int64_t by = int64_t(y) + int64_t(row) * scale;
        if (bx >= w || by >= h || bx + scale <= 0 || by + scale <= 0) continue;
        FillSolid(image, w, h, int(bx < 0 ? 0 : bx), int(by < 0 ? 0 : by), int(bx + scale - 1),
                  int(by + scale - 1), c);
      }
    }
  }
}

void MockScreenDisc(uint8_t* image, int w, int h, int cx, int cy, int r, uint8_t red, uint8_t green,
                    uint8_t blue) {
  if (!image || r < 0 || w < 1 || h < 1) return;
  const int64_t rr = int64_t(r) * r;
  for (int dy = -r; dy <= r; ++dy) {
    const int64_t y = int64_t(cy) + dy;
    if (y < 0 || y >= h) continue;
    for (int dx = -r; dx <= r; ++dx) {
      const int64_t x = int64_t(cx) + dx;
      if (x < 0 || x >= w || int64_t(dx) * dx + int64_t(dy) * dy > rr) continue;
      uint8_t* p = PixelAt(image, w, int(x), int(y));
      p[0] = blue;
      p[1] = green;
      p[2] = red;
      p[3] = 255;
    }
  }
}

void MockMacServer::RenderDesktop(uint8_t* image, int w, int h, int cursorX, int cursorY, const char* text,
                                  int mode, uint32_t frame) {
  if (!image || w < 1 || h < 1) return;
  if (!text) text = "";
  const int m = w / 2;
  const int fr = m > 267 ? m - 12 : 256;
  const int fb = h - 150 > 180 ? h - 150 : 180;
  const int tw = m > 263 ? m - 24 : 240;
  const int tb = h - 165 > 180 ? h - 165 : 180;
  const int dx = (w - 340) / 2;
  int textLength = 0;
  while (text[textLength]) ++textLength;

  Gradient(image, w, h);
  // Menu bar.
  FillBlend(image, w, h, 0, 0, w - 1, 25, {16, 20, 32}, 215);
  FillBlend(image, w, h, 0, 26, w - 1, 26, {70, 90, 130}, 120);
  Disc(image, w, h, 16, 13, 5, {240, 246, 255});
  Text(image, w, h, 30, 9, "FINDER   FILE   EDIT   VIEW   GO   WINDOW   HELP", {235, 240, 250});
  Text(image, w, h, w - 210, 9, "ARD-30 ZRLE  MACOS 15.1", {130, 220, 175});

  // Finder window.
  Darken(image, w, h, 42, 62, fr + 5, fb + 61, 165);
  FillBlend(image, w, h, 36, 54, fr - 1, fb + 53, {30, 34, 46}, 245);
  FillSolid(image, w, h, 36, 54, fr - 1, 83, {42, 47, 62});
  Disc(image, w, h, 52, 69, 5, kRed);
  Disc(image, w, h, 68, 69, 5, kYellow);
  Disc(image, w, h, 84, 69, 5, kGreen);
  Text(image, w, h, 106, 65, "FINDER - APPLICATIONS", {210, 218, 232});
  FillSolid(image, w, h, 36, 84, 127, fb + 53, {24, 28, 38});
  Text(image, w, h, 46, 98, "AIRDROP", {130, 150, 185});
  Text(image, w, h, 46, 116, "DESKTOP", {130, 150, 185});
  FillBlend(image, w, h, 42, 130, 121, 145, {45, 105, 210}, 220);
  Text(image, w, h, 46, 134, "APPS", {255, 255, 255});
  Text(image, w, h, 46, 152, "ICLOUD", {130, 150, 185});
  static constexpr const char* kIconNames[4] = {"XCODE", "TERMINAL", "SAFARI", "SETTINGS"};
  static constexpr Rgb kIconColours[4] = {{45, 135, 245}, {40, 48, 60}, {30, 175, 235}, {135, 145, 160}};
  for (int i = 0; i < 4; ++i) {
    const int cx = (i % 2) * 115;
    const int cy = (i / 2) * 86;
    if (!(cx + 228 < fr && cy + 169 < fb + 54)) continue;
    FillSolid(image, w, h, cx + 162, cy + 104, cx + 205, cy + 147, kIconColours[i]);
    Text(image, w, h, cx + 156, cy + 156, kIconNames[i], {210, 220, 235});
  }

  // Terminal window.
  Darken(image, w, h, m - 12, 82, m + tw - 13, tb + 81, 135);
  FillBlend(image, w, h, m - 20, 72, m + tw - 21, tb + 71, {16, 20, 28}, 250);
  FillSolid(image, w, h, m - 20, 72, m + tw - 21, 101, {34, 40, 54});
  Disc(image, w, h, m - 4, 87, 5, kRed);
  Disc(image, w, h, m + 12, 87, 5, kYellow);
  Disc(image, w, h, m + 28, 87, 5, kGreen);
  Text(image, w, h, m + 48, 83, "MIREL@MACBOOK-PRO - ZSH", {220, 228, 242});
  Text(image, w, h, m - 6, 116, "MACOS SEQUOIA 15.1 ARM64", {110, 210, 160});
  Text(image, w, h, m - 6, 132, "SCREENSHARINGD RFB 003.889 READY", {130, 175, 240});
  Text(image, w, h, m - 6, 154, "MIREL@MAC ~ % ", {75, 225, 130});
  Text(image, w, h, m + 78, 154, text, {245, 248, 255});
  if (frame % 2 == 0) {
    const int64_t t = int64_t(m) + int64_t(6) * textLength;
    if (t + 85 < int64_t(m) + tw - 28) FillSolid(image, w, h, int(t + 78), 153, int(t + 83), 161, {75, 225, 130});
  }
  FillSolid(image, w, h, m - 8, tb + 36, m + tw - 33, tb + 57, {26, 34, 48});
  if (mode == 1)
    Text(image, w, h, m, tb + 44, "SPOTLIGHT: CMD+SPACE TRIGGERED", {255, 215, 90});
  else if (mode == 2)
    Text(image, w, h, m, tb + 44, "APP SWITCHER: CMD+TAB TRIGGERED", {110, 220, 255});
  else
    Text(image, w, h, m, tb + 44, "TYPE OR CLICK ON WINDOWS VNC VIEWER", {150, 170, 200});

  // Search overlay.
  if (mode == 1) {
    const int e = h / 3;
    Darken(image, w, h, m - 146, e - 16, m + 153, e + 27, 125);
    FillBlend(image, w, h, m - 150, e - 22, m + 149, e + 21, {38, 44, 62}, 240);
    Disc(image, w, h, m - 128, e, 7, {120, 185, 255});
    Text(image, w, h, m - 110, e - 6, "SPOTLIGHT SEARCH: ", {180, 205, 240});
    Text(image, w, h, m - 2, e - 6, text, {255, 255, 255});
  }

  // Dock.
  FillBlend(image, w, h, dx, h - 62, dx + 339, h - 11, {28, 34, 48}, 195);
  static constexpr Rgb kDockColours[6] = {{45, 145, 255}, {255, 95, 86},  {35, 190, 245},
                                          {45, 205, 115}, {50, 58, 72},   {155, 165, 180}};
  for (int i = 0; i < 6; ++i) {
    const int x0 = dx + 52 * i;
    FillSolid(image, w, h, x0 + 18, h - 54, x0 + 51, h - 21, kDockColours[i]);
    const int px = x0 + 35, py = h - 14;
    for (int ddy = -2; ddy <= 2; ++ddy) {
      const int span = 2 - (ddy < 0 ? -ddy : ddy);
      FillSolid(image, w, h, px - span, py + ddy, px + span, py + ddy, {220, 235, 255});
    }
  }

  if (cursorX >= 0 && cursorX < w && cursorY >= 0 && cursorY < h) Disc(image, w, h, cursorX, cursorY, 4, {90, 200, 255});
}

}  // namespace tavrix
