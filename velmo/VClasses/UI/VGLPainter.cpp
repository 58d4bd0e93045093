// The painter's operations forwarded to the OpenGL renderer.
#include "VGLPainter.h"

#include "VGLRenderer.h"

namespace velmo {

VGLPainter::~VGLPainter() {}

int VGLPainter::BackendId() { return 1; }

bool VGLPainter::IsReady() { return renderer != nullptr; }

float VGLPainter::Scale() { return renderer ? renderer->scale : 1.0f; }

void VGLPainter::BeginFrame() {
  if (renderer) renderer->BeginFrame();
}

void VGLPainter::EndFrame() {
  if (renderer) renderer->EndFrame();
}

void VGLPainter::Clear(float r, float g, float b, float a) {
  if (renderer) renderer->Clear(r, g, b, a);
}

void VGLPainter::FillRect(int x, int y, int w, int h, const VColor& color) {
  if (renderer) renderer->FillRect(x, y, w, h, color);
}

void VGLPainter::DrawTexture(VTexture* texture, int x, int y, int w, int h) {
  if (renderer) renderer->DrawTexture(texture, float(x), float(y), float(w), float(h));
}

void VGLPainter::DrawTextureF(VTexture* texture, float x, float y, float w, float h) {
  if (renderer) renderer->DrawTexture(texture, x, y, w, h);
}

bool VGLPainter::HasImageFilter() {
  return renderer && renderer->shaders && renderer->shaders->filterProgram != 0;
}

void VGLPainter::DrawTextureFiltered(VTexture* texture, int x, int y, int w, int h,
                                     const VImageFilterParams* params) {
  if (renderer) renderer->DrawTextureFiltered(texture, x, y, w, h, params);
}

void VGLPainter::DrawTexturePart(VTexture* texture, int sx, int sy, int sw, int sh, int dx, int dy,
                                 int dw, int dh) {
  if (renderer) renderer->DrawTexturePart(texture, sx, sy, sw, sh, dx, dy, dw, dh);
}

void VGLPainter::DrawText(VTrueType* font, VString text, int x, int y, const VColor& color) {
  if (renderer) renderer->DrawText(font, text, x, y, color);
  text.Release();
}

int VGLPainter::TextWidth(VTrueType* font, VString text) {
  const int width = renderer ? renderer->TextWidth(font, text) : 0;
  text.Release();
  return width;
}

void VGLPainter::FillTriangles(const float* points, int count, const VColor& color) {
  if (renderer) renderer->FillTriangles(points, count, color);
}

void VGLPainter::PushClip(int x, int y, int w, int h) {
  if (renderer) renderer->PushClip(x, y, w, h);
}

void VGLPainter::PopClip() {
  if (renderer) renderer->PopClip();
}

void VGLPainter::FillGradientRect(int x, int y, int w, int h, const VColor& color1,
                                  const VColor& color2, bool vertical) {
  if (renderer) renderer->FillGradientRect(x, y, w, h, color1, color2, vertical);
}

void VGLPainter::DrawShadow(int x, int y, int w, int h, int blur, int dx, int dy,
                            const VColor& color) {
  if (renderer) renderer->DrawShadow(x, y, w, h, blur, dx, dy, color);
}

void VGLPainter::FillRoundRect(int x, int y, int w, int h, int radius, const VColor& color) {
  if (renderer) renderer->FillRoundRect(x, y, w, h, radius, color);
}

void VGLPainter::DrawLine(float x1, float y1, float x2, float y2, float halfWidth,
                          const VColor& color) {
  if (renderer) renderer->DrawLine(x1, y1, x2, y2, halfWidth, color);
}

bool VGLPainter::HasNV12() {
  return renderer && renderer->shaders && renderer->shaders->nv12Program != 0;
}

void VGLPainter::DrawNV12(VTexture* luma, VTexture* chroma, int x, int y, int w, int h,
                          const VImageFilterParams* params) {
  if (renderer) renderer->DrawNV12(luma, chroma, x, y, w, h, params);
}

}  // namespace velmo
