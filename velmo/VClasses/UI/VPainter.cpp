// Default operations of VPainter: the vector routines built from the
// painter's own primitives.
#include "VPainter.h"
#include "VMath.h"
#include "VRuntime.h"
#include "VTexture.h"
#include "VUnicode.h"

namespace velmo {

void DoNothing() {}

namespace {

// The width of the first n bytes of text with "..." appended.
int CutWidth(VPainter* painter, VTrueType* font, const VString& text, int n) {
  VString trial(text.Data(), n);
  trial.Append("...");
  return painter->TextWidth(font, trial);
}

}  // namespace

VString ElideText(VPainter* painter, VTrueType* font, const VString& text, int maxWidth) {
  if (!painter || !font || painter->TextWidth(font, text) <= maxWidth) return text;
  // Binary search over code point boundaries (widths grow with the prefix):
  // the prefix of lo bytes fits with "..." (or is the empty fallback), the
  // prefix of hi bytes does not. Long status texts cost O(log n)
  // measurements per paint, not O(n).
  const char* bytes = text.Data();
  const int len = text.Length();
  int lo = 0, hi = len;
  for (;;) {
    int mid = lo + (hi - lo) / 2;
    while (mid > lo && (uint8_t(bytes[mid]) & 0xC0) == 0x80) mid--;  // back to a lead byte
    if (mid <= lo) {
      uint32_t cp;
      int step = Utf8Decode(bytes + lo, len - lo, &cp);
      if (step < 1) step = 1;
      mid = lo + step;
    }
    if (mid >= hi) break;
    if (CutWidth(painter, font, text, mid) <= maxWidth)
      lo = mid;
    else
      hi = mid;
  }
  VString cut(bytes, lo);
  cut.Append("...");
  return cut;
}

// ---- VPath ----

namespace {

// Grows a plain array by doubling from initial; false when memory runs out
// (the array is then unchanged).
bool GrowArray(void** items, int* capacity, int count, int initial, size_t elementSize) {
  if (count < *capacity) return true;
  int64_t next = *capacity > 0 ? int64_t(*capacity) * 2 : initial;
  if (next > 0x7fffffff) next = 0x7fffffff;
  if (next <= count) return false;
  void* block = velmo::malloc(size_t(next) * elementSize);
  if (!block) return false;
  if (*items && count > 0) velmo::memcpy(block, *items, size_t(count) * elementSize);
  velmo::free(*items);
  *items = block;
  *capacity = int(next);
  return true;
}

bool AddPoint(VPath* path, float x, float y) {
  if (!GrowArray(reinterpret_cast<void**>(&path->points), &path->pointCapacity, path->pointCount, 32,
                 sizeof(VPathPoint)))
    return false;
  path->points[path->pointCount].x = x;
  path->points[path->pointCount].y = y;
  path->pointCount++;
  return true;
}

void AddContour(VPath* path, int first, bool closed) {
  const int count = path->pointCount - first;
  if (count <= 0) return;
  if (!GrowArray(reinterpret_cast<void**>(&path->contours), &path->contourCapacity,
                 path->contourCount, 4, sizeof(VPathContour)))
    return;
  VPathContour& c = path->contours[path->contourCount++];
  c.first = first;
  c.count = count;
  c.closed = closed ? 1 : 0;
}

bool AddCommand(VPath* path, int type, float x, float y, float c1x, float c1y, float c2x,
                float c2y) {
  if (!GrowArray(reinterpret_cast<void**>(&path->commands), &path->commandCapacity,
                 path->commandCount, 8, sizeof(VPathCommand)))
    return false;
  VPathCommand& c = path->commands[path->commandCount++];
  c.type = type;
  c.x = x;
  c.y = y;
  c.c1x = c1x;
  c.c1y = c1y;
  c.c2x = c2x;
  c.c2y = c2y;
  path->dirty = true;
  return true;
}

}  // namespace

void VPath::Init() { velmo::memset(this, 0, sizeof(*this)); }

void VPath::Free() {
  velmo::free(commands);
  velmo::free(points);
  velmo::free(contours);
  Init();
}

bool VPath::MoveTo(float x, float y) { return AddCommand(this, PathCmd_MoveTo, x, y, 0, 0, 0, 0); }
bool VPath::LineTo(float x, float y) { return AddCommand(this, PathCmd_LineTo, x, y, 0, 0, 0, 0); }
bool VPath::QuadTo(float cx, float cy, float x, float y) {
  return AddCommand(this, PathCmd_QuadTo, x, y, cx, cy, 0, 0);
}
bool VPath::CubicTo(float c1x_, float c1y_, float c2x_, float c2y_, float x, float y) {
  return AddCommand(this, PathCmd_CubicTo, x, y, c1x_, c1y_, c2x_, c2y_);
}
bool VPath::Close() { return AddCommand(this, PathCmd_Close, 0, 0, 0, 0, 0, 0); }

void VPath::Flatten() {
  if (!dirty) return;
  dirty = false;
  pointCount = 0;
  contourCount = 0;
  float curX = 0, curY = 0, startX = 0, startY = 0;
  int open = -1;  // first point index of the open contour
  for (int i = 0; i < commandCount; i++) {
    const VPathCommand& c = commands[i];
    switch (c.type) {
      case PathCmd_MoveTo:
        if (open >= 0) AddContour(this, open, false);
        open = pointCount;
        AddPoint(this, c.x, c.y);
        curX = startX = c.x;
        curY = startY = c.y;
        break;
      case PathCmd_LineTo:
      case PathCmd_QuadTo:
      case PathCmd_CubicTo: {
        if (open < 0) {
          open = pointCount;
          startX = curX;
          startY = curY;
          AddPoint(this, curX, curY);
        }
        if (c.type == PathCmd_LineTo) {
          AddPoint(this, c.x, c.y);
        } else if (c.type == PathCmd_QuadTo) {
          for (int s = 1; s <= 8; s++) {
            const float t = float(s) / 8.0f, u = 1.0f - t;
            AddPoint(this, u * u * curX + 2 * u * t * c.c1x + t * t * c.x,
                     u * u * curY + 2 * u * t * c.c1y + t * t * c.y);
          }
        } else {
          for (int s = 1; s <= 16; s++) {
            const float t = float(s) / 16.0f, u = 1.0f - t;
            const float b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
            AddPoint(this, b0 * curX + b1 * c.c1x + b2 * c.c2x + b3 * c.x,
                     b0 * curY + b1 * c.c1y + b2 * c.c2y + b3 * c.y);
          }
        }
        curX = c.x;
        curY = c.y;
        break;
      }
      case PathCmd_Close:
        if (open >= 0) {
          AddContour(this, open, true);
          open = -1;
          curX = startX;
          curY = startY;
        }
        break;
      default:
        break;
    }
  }
  if (open >= 0) AddContour(this, open, false);
}

// ---- VPainter defaults ----

VPainter::~VPainter() {}

float VPainter::Scale() { return 1.0f; }

int VPainter::ScalePx(int px) { return int(Scale() * float(px) + 0.5f); }

void VPainter::DrawTextureF(VTexture* texture, float x, float y, float w, float h) {
  DrawTexture(texture, int(x + 0.5f), int(y + 0.5f), int(w + 0.5f), int(h + 0.5f));
}

bool VPainter::HasImageFilter() { return false; }

void VPainter::DrawTextureFiltered(VTexture* texture, int x, int y, int w, int h,
                                   const VImageFilterParams*) {
  DrawTexture(texture, x, y, w, h);
}

bool VPainter::HasNV12() { return false; }

void VPainter::DrawNV12(VTexture*, VTexture*, int, int, int, int, const VImageFilterParams*) {
  DoNothing();
}

void VPainter::FillPath(VPath* path, const VColor& fill, float strokeWidth,
                        const VColor& stroke) {
  if (!path) return;
  path->Flatten();
  const int n = path->pointCount;
  if (path->contourCount <= 0 || n < 3 || n > kPathMaxPoints) return;
  const VPathPoint* pts = path->points;

  if (fill.a > 0) {
    // Room for n triangles of three points, two floats each.
    float* tri = static_cast<float*>(velmo::malloc(size_t(n) * 6 * sizeof(float)));
    if (tri) {
      int used = 0;
      for (int c = 0; c < path->contourCount; c++) {
        const VPathContour& ct = path->contours[c];
        if (ct.count < 3) continue;
        const VPathPoint& p0 = pts[ct.first];
        for (int i = 1; i + 1 < ct.count; i++) {
          const VPathPoint& a = pts[ct.first + i];
          const VPathPoint& b = pts[ct.first + i + 1];
          float* o = tri + size_t(used) * 2;
          o[0] = p0.x, o[1] = p0.y, o[2] = a.x, o[3] = a.y, o[4] = b.x, o[5] = b.y;
          used += 3;
        }
      }
      if (used >= 3) FillTriangles(tri, used, fill);
      velmo::free(tri);
    }
  }

  if (strokeWidth > 0 && stroke.a > 0) {
    // At most n segments (open contours have one fewer), six points each.
    float* quads = static_cast<float*>(velmo::malloc(size_t(n) * 12 * sizeof(float)));
    if (quads) {
      const float h = strokeWidth / 2;
      int used = 0;
      for (int c = 0; c < path->contourCount; c++) {
        const VPathContour& ct = path->contours[c];
        if (ct.count < 2) continue;
        const int segments = ct.closed ? ct.count : ct.count - 1;
        for (int i = 0; i < segments; i++) {
          const VPathPoint& A = pts[ct.first + i];
          const VPathPoint& B = pts[ct.first + (i + 1) % ct.count];
          const float dx = B.x - A.x, dy = B.y - A.y;
          const float len = float(velmo::sqrt(double(dx) * dx + double(dy) * dy));
          if (len < 1e-6f) continue;
          const float nx = -dy / len * h, ny = dx / len * h;
          float* o = quads + size_t(used) * 2;
          o[0] = A.x + nx, o[1] = A.y + ny;
          o[2] = B.x + nx, o[3] = B.y + ny;
          o[4] = B.x - nx, o[5] = B.y - ny;
          o[6] = A.x + nx, o[7] = A.y + ny;
          o[8] = B.x - nx, o[9] = B.y - ny;
          o[10] = A.x - nx, o[11] = A.y - ny;
          used += 6;
        }
      }
      if (used >= 3) FillTriangles(quads, used, stroke);
      velmo::free(quads);
    }
  }
}

void VPainter::DrawNinePatch(VTexture* texture, int x, int y, int w, int h, int left, int top,
                             int right, int bottom) {
  if (!texture) return;
  const int W = texture->Width(), H = texture->Height();
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right < 0) right = 0;
  if (bottom < 0) bottom = 0;
  if (int64_t(left) + right > W) left = W / 2, right = W - W / 2;
  if (int64_t(top) + bottom > H) top = H / 2, bottom = H - H / 2;
  int dl = left, dr = right, dt = top, db = bottom;
  if (int64_t(left) + right > w) dl = w / 2, dr = w - w / 2;
  if (int64_t(top) + bottom > h) dt = h / 2, db = h - h / 2;
  const int srcX[4] = {0, left, W - right, W};
  const int srcY[4] = {0, top, H - bottom, H};
  const int dstX[4] = {x, x + dl, x + w - dr, x + w};
  const int dstY[4] = {y, y + dt, y + h - db, y + h};
  for (int row = 0; row < 3; row++) {
    const int sh = srcY[row + 1] - srcY[row], dh = dstY[row + 1] - dstY[row];
    for (int col = 0; col < 3; col++) {
      const int sw = srcX[col + 1] - srcX[col], dw = dstX[col + 1] - dstX[col];
      if (sw > 0 && sh > 0 && dw > 0 && dh > 0)
        DrawTexturePart(texture, srcX[col], srcY[row], sw, sh, dstX[col], dstY[row], dw, dh);
    }
  }
}

void VPainter::DrawLine(float x1, float y1, float x2, float y2, float halfWidth,
                        const VColor& color) {
  if (!(halfWidth > 0)) return;
  const float dx = x2 - x1, dy = y2 - y1;
  const float len = float(velmo::sqrt(double(dx) * dx + double(dy) * dy));
  if (!(len >= 1e-4f)) return;
  const float nx = -dy / len * halfWidth, ny = dx / len * halfWidth;
  const float pts[12] = {x1 + nx, y1 + ny, x2 + nx, y2 + ny, x2 - nx, y2 - ny,
                         x1 + nx, y1 + ny, x2 - nx, y2 - ny, x1 - nx, y1 - ny};
  FillTriangles(pts, 6, color);
}

void VPainter::FillGradientRect(int x, int y, int w, int h, const VColor& color1,
                                const VColor& color2, bool vertical) {
  for (int t = 0; t < 8; t++) {
    const float f = (float(t) + 0.5f) / 8.0f;
    const VColor c{color1.r + (color2.r - color1.r) * f, color1.g + (color2.g - color1.g) * f,
                   color1.b + (color2.b - color1.b) * f, color1.a + (color2.a - color1.a) * f};
    if (vertical) {
      const int y0 = y + int(int64_t(h) * t / 8), y1 = y + int(int64_t(h) * (t + 1) / 8);
      FillRect(x, y0, w, y1 - y0, c);
    } else {
      const int x0 = x + int(int64_t(w) * t / 8), x1 = x + int(int64_t(w) * (t + 1) / 8);
      FillRect(x0, y, x1 - x0, h, c);
    }
  }
}

void VPainter::FillRoundRect(int x, int y, int w, int h, int radius, const VColor& color) {
  if (w <= 0 || h <= 0) return;
  if (radius <= 0) {
    FillRect(x, y, w, h, color);
    return;
  }
  int rr = radius;
  if (rr > w / 2) rr = w / 2;
  if (rr > h / 2) rr = h / 2;
  FillRect(x + rr, y, w - 2 * rr, h, color);
  FillRect(x, y + rr, rr, h - 2 * rr, color);
  FillRect(x + w - rr, y + rr, rr, h - 2 * rr, color);
  int n = rr / 2;
  if (n < 8) n = 8;
  if (n > 32) n = 32;
  float pts[32 * 4 * 6];
  const double kPi = 3.14159265358979323846;
  const double step = (kPi / 2) / n;
  const float cx[4] = {float(x + rr), float(x + w - rr), float(x + w - rr), float(x + rr)};
  const float cy[4] = {float(y + rr), float(y + rr), float(y + h - rr), float(y + h - rr)};
  const double start[4] = {kPi, 3 * kPi / 2, 0, kPi / 2};
  int k = 0;
  for (int c = 0; c < 4; c++) {
    for (int i = 0; i < n; i++) {
      const double a0 = start[c] + step * i, a1 = start[c] + step * (i + 1);
      pts[k++] = cx[c];
      pts[k++] = cy[c];
      pts[k++] = cx[c] + float(rr * velmo::cos(a0));
      pts[k++] = cy[c] + float(rr * velmo::sin(a0));
      pts[k++] = cx[c] + float(rr * velmo::cos(a1));
      pts[k++] = cy[c] + float(rr * velmo::sin(a1));
    }
  }
  FillTriangles(pts, k / 2, color);
}

void VPainter::DrawShadow(int x, int y, int w, int h, int blur, int dx, int dy,
                          const VColor& color) {
  if (blur <= 0 || w <= 0 || h <= 0) return;
  const int X = x + dx, Y = y + dy, B = blur;
  const float r = color.r, g = color.g, b = color.b, a = color.a;
  const VColor clear{r, g, b, 0}, full{r, g, b, a}, half{r, g, b, a * 0.5f};
  // Edge strips, fading away from the rectangle.
  FillGradientRect(X, Y - B, w, B, clear, full, true);
  FillGradientRect(X, Y + h, w, B, full, clear, true);
  FillGradientRect(X - B, Y, B, h, clear, full, false);
  FillGradientRect(X + w, Y, B, h, full, clear, false);
  // Corner squares at half strength.
  FillGradientRect(X - B, Y - B, B, B, clear, half, true);
  FillGradientRect(X + w, Y - B, B, B, clear, half, true);
  FillGradientRect(X - B, Y + h, B, B, half, clear, true);
  FillGradientRect(X + w, Y + h, B, B, half, clear, true);
}

}  // namespace velmo
