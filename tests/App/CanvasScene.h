// The scene the canvas redraw and present tests paint: a remote picture of a
// fixed pattern in a VNCCanvas on a kW x kH window, with a translucent panel
// painted after the canvas, partly over the picture (painting order shows),
// and how two frames of that window are compared.
#pragma once
#include <gtest/gtest.h>

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "VNCAppState.h"
#include "VNCCanvas.h"
#include "VNCSession.h"
#include "VPainter.h"
#include "VRedraw.h"
#include "VUIRoot.h"
#include "VWidget.h"

namespace canvastest {

constexpr int kW = 480, kH = 360;

// A panel painted after the canvas, partly over the picture.
class Veil : public velmo::VWidget {
 public:
  void Paint(velmo::VPainter* p) override {
    int x = 0, y = 0, w = 0, h = 0;
    GetAbsoluteRect(&x, &y, &w, &h);
    p->FillRoundRect(x, y, w, h, 6, velmo::VColor{0.9f, 0.3f, 0.1f, 0.5f});
  }
};

// A connected session whose remote screen of w x h holds an opaque pattern
// (every pixel differs from its neighbours), published as a new frame.
inline void Pattern(tavrix::VNCSession& s, int w, int h) {
  s.status.state = tavrix::Session_Connected;
  ASSERT_TRUE(s.framebuffer.Reset(w, h));
  uint8_t* p = s.framebuffer.MutablePixels();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = p + (size_t(y) * w + x) * 4;
      q[0] = uint8_t(x * 7);
      q[1] = uint8_t(y * 3);
      q[2] = uint8_t(x ^ y);
      q[3] = 255;
    }
  s.status.frameCount += 1;
}

struct Block {
  int x, y;
};

// Changes 16x16 blocks of the remote screen (inverted red, green and blue
// set from the row and the round, so each round differs from the last) and
// publishes them as one update.
inline void ChangeBlocks(tavrix::VNCSession& s, const std::vector<Block>& blocks, int round) {
  const int fbw = s.framebuffer.width;
  uint8_t* p = s.framebuffer.MutablePixels();
  tavrix::VNCDamage damage;
  for (const Block& b : blocks) {
    for (int row = b.y; row < b.y + 16; ++row)
      for (int col = b.x; col < b.x + 16; ++col) {
        uint8_t* q = p + (size_t(row) * fbw + col) * 4;
        q[0] = 255 - q[0];
        q[1] = uint8_t(row * 11 + round * 40);
        q[2] = uint8_t(200 - round * 30);
      }
    damage.Add(b.x, b.y, 16, 16, fbw, s.framebuffer.height);
  }
  s.PublishUpdateForTest(damage);
}

// The pixels along one axis of a picture of view texels shown display
// pixels long whose linear filter reads a texel in [s0, s1): pixel j
// samples at (j + 0.5) view / display - 0.5, rounded to 1/256 texel, and
// reads the texel at or below it and the next one, clamped to the picture.
inline int64_t FilterReach(int view, int display, int s0, int s1) {
  int64_t n = 0;
  for (int j = 0; j < display; ++j) {
    const double u = floor(((j + 0.5) * view / display - 0.5) * 256.0 + 0.5) / 256.0;
    int a = int(floor(u)), b = a + 1;
    a = a < 0 ? 0 : (a > view - 1 ? view - 1 : a);
    b = b < 0 ? 0 : (b > view - 1 ? view - 1 : b);
    if (b >= s0 && a < s1) ++n;
  }
  return n;
}

// The texels one update of the blocks uploads: each 16x16 block at one
// texel per pixel; the scaled pixels its filter reaches when the canvas
// shows the picture scaled (its fitted texture).
inline uint64_t UpdateTexels(const tavrix::VNCCanvas& c, const std::vector<Block>& blocks) {
  uint64_t n = 0;
  for (const Block& b : blocks) {
    if (c.displayWidth == c.viewWidth && c.displayHeight == c.viewHeight)
      n += 256;
    else
      n += uint64_t(FilterReach(c.viewWidth, c.displayWidth, b.x, b.x + 16) *
                    FilterReach(c.viewHeight, c.displayHeight, b.y, b.y + 16));
  }
  return n;
}

// The window's widgets: a kW x kH top widget held by the root, the canvas
// showing the session at (30, 20) 420 x 320, the veil at (100, 60) 120 x 40
// over the picture's top left. windowCanvas makes the canvas the window's
// remote canvas, around whose opaque picture region frames clear only.
struct CanvasScene {
  velmo::VUIRoot root;
  velmo::VWidget top;
  tavrix::VNCCanvas canvas;
  Veil veil;

  CanvasScene(tavrix::VNCSession* session, bool fit, bool windowCanvas) {
    top.SetBounds(0, 0, kW, kH);
    canvas.SetBounds(30, 20, 420, 320);
    veil.SetBounds(100, 60, 120, 40);
    canvas.session = session;
    canvas.fitToWindow = fit;
    top.AddChild(&canvas);
    top.AddChild(&veil);
    root.SetRoot(&top);
    if (windowCanvas) tavrix::remoteCanvas = &canvas;
  }
  // The first frame: the picture uploaded and the whole window painted, as
  // frame 1 of the redraw clock.
  void PaintFirstFrame(tavrix::VNCSession* session, velmo::VGLRenderer* renderer, velmo::VPainter* painter) {
    velmo::VRedraw::Reset();
    ASSERT_TRUE(canvas.UpdateTexture(session));
    tavrix::PaintWindowFrame(renderer, &root, painter);
    velmo::VRedraw::FrameDone(1);
  }
  ~CanvasScene() {
    root.SetRoot(nullptr);
    if (tavrix::remoteCanvas == &canvas) tavrix::remoteCanvas = nullptr;
    top.RemoveChild(&canvas);
    top.RemoveChild(&veil);
  }
  CanvasScene(const CanvasScene&) = delete;
  CanvasScene& operator=(const CanvasScene&) = delete;
};

// "" when two frames of width pixels a row (bytesPerPixel each, colour in
// the first three) hold the same colours; else how many pixels differ and
// where the first is.
inline std::string Differing(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize, int bytesPerPixel,
                             int width) {
  if (aSize != bSize) return "sizes differ: " + std::to_string(aSize) + " and " + std::to_string(bSize);
  int differing = 0, firstX = -1, firstY = -1;
  for (size_t i = 0; i + size_t(bytesPerPixel) <= aSize; i += size_t(bytesPerPixel))
    if (memcmp(a + i, b + i, 3) != 0 && differing++ == 0) {
      firstX = int(i / size_t(bytesPerPixel)) % width;
      firstY = int(i / size_t(bytesPerPixel)) / width;
    }
  if (differing == 0) return "";
  return std::to_string(differing) + " pixels differ, first at " + std::to_string(firstX) + "," +
         std::to_string(firstY);
}

}  // namespace canvastest
