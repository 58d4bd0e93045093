// VPainter: the abstract 2-D drawing interface every widget paints through.
//
// Coordinates are logical pixels (origin top left, y down); colours are four
// floats red, green, blue, alpha in 0..1, not premultiplied. A minimal painter
// supplies rectangles, textures, text, triangles and clipping; paths,
// nine-patches, thick lines, gradients, rounded rectangles and shadows have
// defaults here that are built only from other virtual operations of the same
// painter (FillRect, FillTriangles, FillGradientRect, DrawTexturePart), so a
// subclass that overrides those primitives gets every shape on them.
//
// Text arguments are VString values passed by value: the painter owns its
// copy and releases it after use on every path.
#pragma once
#include <stdint.h>
#include "VColor.h"
#include "VString.h"

// <windows.h> maps DrawText to DrawTextW; the painter's member keeps its name
// in every translation unit.
#ifdef DrawText
#undef DrawText
#endif

namespace velmo {

class VTexture;
class VTrueType;
struct VImageFilterParams;

// ---- paths ----

enum PathCmd : int {
  PathCmd_MoveTo = 1,
  PathCmd_LineTo = 2,
  PathCmd_QuadTo = 3,   // control point c1
  PathCmd_CubicTo = 4,  // control points c1 and c2
  PathCmd_Close = 5,
};

struct VPathCommand {
  int type;
  float x, y;    // end point
  float c1x, c1y;
  float c2x, c2y;
};

struct VPathPoint {
  float x, y;
};

struct VPathContour {
  int first;   // index of the first point
  int count;   // number of points
  int closed;  // 0 or 1
};

// A path as built by its owner (commands) and its flattened form (points and
// contours), which VPainter::FillPath recomputes whenever dirty is set.
struct VPath {
  VPathCommand* commands;
  int commandCount;
  int commandCapacity;
  VPathPoint* points;
  int pointCount;
  int pointCapacity;
  VPathContour* contours;
  int contourCount;
  int contourCapacity;
  bool dirty;

  void Init();
  // Frees the three arrays and empties the path.
  void Free();
  // Builders: each appends one command and sets dirty; false when memory
  // runs out (the command is then dropped).
  bool MoveTo(float x, float y);
  bool LineTo(float x, float y);
  bool QuadTo(float cx, float cy, float x, float y);
  bool CubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
  bool Close();
  // Recomputes points and contours from the commands when dirty (curves as 8
  // or 16 straight segments); clears dirty.
  void Flatten();
};

// ---- the painter ----

class VPainter {
 public:
  virtual ~VPainter();

  // 1 for OpenGL.
  virtual int BackendId() = 0;
  virtual bool IsReady() = 0;
  // UI scale factor (1.0 by default).
  virtual float Scale();
  // Scale() * px + 0.5, truncated toward zero.
  virtual int ScalePx(int px);
  virtual void BeginFrame() = 0;
  virtual void EndFrame() = 0;
  virtual void Clear(float r, float g, float b, float a) = 0;
  virtual void FillRect(int x, int y, int w, int h, const VColor& color) = 0;
  virtual void DrawTexture(VTexture* texture, int x, int y, int w, int h) = 0;
  // Default: DrawTexture with each value + 0.5, truncated.
  virtual void DrawTextureF(VTexture* texture, float x, float y, float w, float h);
  virtual bool HasImageFilter();
  // Default: the plain DrawTexture; the parameters are ignored.
  virtual void DrawTextureFiltered(VTexture* texture, int x, int y, int w, int h,
                                   const VImageFilterParams* params);
  virtual void DrawTexturePart(VTexture* texture, int sx, int sy, int sw, int sh, int dx, int dy,
                               int dw, int dh) = 0;
  // Draws text with its pen starting at (x, y), y being the baseline.
  virtual void DrawText(VTrueType* font, VString text, int x, int y, const VColor& color) = 0;
  virtual int TextWidth(VTrueType* font, VString text) = 0;
  // count points (x, y pairs), three per triangle.
  virtual void FillTriangles(const float* points, int count, const VColor& color) = 0;
  virtual void PushClip(int x, int y, int w, int h) = 0;
  virtual void PopClip() = 0;
  // Fills the path's contours as triangle fans and strokes their segments
  // (no joins, no caps). A path of fewer than 3 points draws nothing.
  virtual void FillPath(VPath* path, const VColor& fill, float strokeWidth, const VColor& stroke);
  // Default: eight solid bands.
  virtual void FillGradientRect(int x, int y, int w, int h, const VColor& color1,
                                const VColor& color2, bool vertical);
  // Default: eight gradient strips around the offset rectangle; the inside
  // is left untouched.
  virtual void DrawShadow(int x, int y, int w, int h, int blur, int dx, int dy,
                          const VColor& color);
  // Default: three rectangles and four quarter-disc fans.
  virtual void FillRoundRect(int x, int y, int w, int h, int radius, const VColor& color);
  // Line 2 * halfWidth thick. Default: one quad; equal endpoints draw nothing.
  virtual void DrawLine(float x1, float y1, float x2, float y2, float halfWidth,
                        const VColor& color);
  // Insets in texture pixels; nine DrawTexturePart calls.
  virtual void DrawNinePatch(VTexture* texture, int x, int y, int w, int h, int left, int top,
                             int right, int bottom);
  virtual bool HasNV12();
  // Default: does nothing.
  virtual void DrawNV12(VTexture* luma, VTexture* chroma, int x, int y, int w, int h,
                        const VImageFilterParams* params);
};

// The shared empty operation.
void DoNothing();

// The text as it fits in maxWidth pixels of font, measured with
// painter->TextWidth: the text itself when it fits, else the longest prefix
// of whole code points whose width with "..." appended fits, or "..." alone
// when not even one code point does. The result may still be wider than
// maxWidth when "..." alone is; callers that clip draw it clipped.
VString ElideText(VPainter* painter, VTrueType* font, const VString& text, int maxWidth);

// Most points a path may have for FillPath (n * 24 bytes stays in 31 bits).
inline constexpr int kPathMaxPoints = 89478485;

}  // namespace velmo
