// VGLPainter: the painter over the OpenGL renderer. Every operation forwards
// to the renderer, except paths and nine-patches, which keep the painter's
// defaults; without a renderer every operation does nothing or answers the
// neutral value (text arguments are still released).
#pragma once
#include "VPainter.h"

namespace velmo {

class VGLRenderer;

class VGLPainter : public VPainter {
 public:
  explicit VGLPainter(VGLRenderer* renderer = nullptr) : renderer(renderer) {}
  // Owns nothing: the renderer stays the application's.
  ~VGLPainter() override;

  int BackendId() override;
  bool IsReady() override;
  float Scale() override;
  void BeginFrame() override;
  void EndFrame() override;
  void Clear(float r, float g, float b, float a) override;
  void FillRect(int x, int y, int w, int h, const VColor& color) override;
  void DrawTexture(VTexture* texture, int x, int y, int w, int h) override;
  void DrawTextureF(VTexture* texture, float x, float y, float w, float h) override;
  bool HasImageFilter() override;
  void DrawTextureFiltered(VTexture* texture, int x, int y, int w, int h,
                           const VImageFilterParams* params) override;
  void DrawTexturePart(VTexture* texture, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                       int dh) override;
  void DrawText(VTrueType* font, VString text, int x, int y, const VColor& color) override;
  int TextWidth(VTrueType* font, VString text) override;
  void FillTriangles(const float* points, int count, const VColor& color) override;
  void PushClip(int x, int y, int w, int h) override;
  void PopClip() override;
  void FillGradientRect(int x, int y, int w, int h, const VColor& color1, const VColor& color2,
                        bool vertical) override;
  void DrawShadow(int x, int y, int w, int h, int blur, int dx, int dy,
                  const VColor& color) override;
  void FillRoundRect(int x, int y, int w, int h, int radius, const VColor& color) override;
  void DrawLine(float x1, float y1, float x2, float y2, float halfWidth,
                const VColor& color) override;
  bool HasNV12() override;
  void DrawNV12(VTexture* luma, VTexture* chroma, int x, int y, int w, int h,
                const VImageFilterParams* params) override;

  VGLRenderer* renderer;
};

}  // namespace velmo
