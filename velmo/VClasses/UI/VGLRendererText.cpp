// The renderer's textures, text and read-back.
#include "VGLApi.h"
#include "VGLRenderer.h"
#include "VRuntime.h"
#include "VTexture.h"
#include "VTrueType.h"
#include "VUnicode.h"

namespace velmo {

void VGLRenderer::DrawTextureQuad(VTexture* texture, float x, float y, float w, float h, float u0,
                                  float v0, float u1, float v1, bool premultiplied) {
  if (!ContextValid() || !texture || !texture->name) return;
  bool pre = premultiplied || texture->premultiplied;
  const VColor white = {1, 1, 1, 1};
  if (shaders) {
    if (CopyTexture(texture, x, y, w, h, u0, v0, u1, v1, pre)) return;
    SetBatchState(true, texture->name, pre, texture->opaque && !pre, false);
    AddQuad(x, y, w, h, u0, v0, u1, v1, white);
    return;
  }
  const bool solid = texture->opaque && !pre;
  if (solid) glDisable(GL_BLEND);
  if (pre) glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture->name);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(u0, v0);
  glVertex2f(x, y);
  glTexCoord2f(u1, v0);
  glVertex2f(x + w, y);
  glTexCoord2f(u1, v1);
  glVertex2f(x + w, y + h);
  glTexCoord2f(u0, v1);
  glVertex2f(x, y + h);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  if (pre) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (solid) glEnable(GL_BLEND);
}

void VGLRenderer::DrawTexture(VTexture* texture, float x, float y, float w, float h) {
  if (!texture) return;
  DrawTextureQuad(texture, x, y, w, h, 0, 0, 1, 1, texture->premultiplied);
}

void VGLRenderer::DrawTexturePart(VTexture* texture, int sx, int sy, int sw, int sh, int dx, int dy,
                                  int dw, int dh) {
  if (!ContextValid() || !texture || !texture->name) return;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || texture->width <= 0 || texture->height <= 0) return;
  float tw = (float)texture->width, th = (float)texture->height;
  DrawTextureQuad(texture, (float)dx, (float)dy, (float)dw, (float)dh, sx / tw, sy / th,
                  (sx + sw) / tw, (sy + sh) / th, texture->premultiplied);
}

namespace {

// One step over UTF-8 text: the decoded code point and the glyph key with
// any variation selector that follows it.
struct TextWalker {
  const char* p;
  int length;
  int pos;
  bool Next(uint32_t* cp, uint32_t* key) {
    if (pos >= length) return false;
    int n = Utf8Decode(p + pos, length - pos, cp);
    if (n <= 0) return false;
    pos += n;
    *key = ApplyVariationSelector(*cp, p + pos, length - pos);
    return true;
  }
};

void FixedQuad(float x, float y, float w, float h, const VGlyph& g) {
  glTexCoord2f(g.uMin, g.vMin);
  glVertex2f(x, y);
  glTexCoord2f(g.uMax, g.vMin);
  glVertex2f(x + w, y);
  glTexCoord2f(g.uMax, g.vMax);
  glVertex2f(x + w, y + h);
  glTexCoord2f(g.uMin, g.vMax);
  glVertex2f(x, y + h);
}

}  // namespace

void VGLRenderer::DrawText(VTrueType* font, VString text, int x, int y, const VColor& color) {
  if (!ContextValid() || !font) return;
  float s = font->Scale();
  int version = font->AtlasVersion();
  bool pendingBefore = font->AtlasDirty();
  uint32_t cp, key;
  VGlyph g;
  // Every glyph is placed in the atlas before any is drawn.
  TextWalker walk = {text.Data(), text.Length(), 0};
  while (walk.Next(&cp, &key)) font->FindGlyph(key, &g);
  if (shaders && (font->AtlasVersion() != version || pendingBefore || font->AtlasDirty()) &&
      shaders->batchUsesTexture && shaders->basicCount > 0)
    FlushBasic();
  VTexture* tex = font->GetAtlasTexture();
  if (!tex || !tex->name) return;
  version = font->AtlasVersion();
  const VColor tint = {1, 1, 1, color.a};
  float pen = (float)x;
  uint32_t prev = 0;
  walk.pos = 0;
  if (shaders) {
    SetBatchState(true, tex->name, false);
    while (walk.Next(&cp, &key)) {
      if (prev) pen += font->Kerning(prev, cp);
      if (font->FindGlyph(key, &g)) {
        if (font->AtlasVersion() != version || font->AtlasDirty()) {
          FlushBasic();
          tex = font->GetAtlasTexture();
          if (!tex || !tex->name) return;
          version = font->AtlasVersion();
          SetBatchState(true, tex->name, false);
        }
        if (g.x1 != g.x0) {
          int qx = (int)(g.xoff + pen + 0.5f), qy = (int)(g.yoff + y + 0.5f);
          AddQuad((float)qx, (float)qy, (g.x1 - g.x0) / s, (g.y1 - g.y0) / s, g.uMin, g.vMin,
                  g.uMax, g.vMax, g.colour ? tint : color);
        }
        pen += g.advance;
      }
      prev = cp;
    }
    return;
  }
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, tex->name);
  glColor4f(color.r, color.g, color.b, color.a);
  glBegin(GL_QUADS);
  while (walk.Next(&cp, &key)) {
    if (prev) pen += font->Kerning(prev, cp);
    if (font->FindGlyph(key, &g)) {
      if (font->AtlasVersion() != version || font->AtlasDirty()) {
        glEnd();
        tex = font->GetAtlasTexture();
        if (!tex || !tex->name) {
          glDisable(GL_TEXTURE_2D);
          return;
        }
        version = font->AtlasVersion();
        glBindTexture(GL_TEXTURE_2D, tex->name);
        glBegin(GL_QUADS);
      }
      if (g.x1 != g.x0) {
        int qx = (int)(g.xoff + pen + 0.5f), qy = (int)(g.yoff + y + 0.5f);
        if (g.colour) glColor4f(1, 1, 1, color.a);
        FixedQuad((float)qx, (float)qy, (g.x1 - g.x0) / s, (g.y1 - g.y0) / s, g);
        if (g.colour) glColor4f(color.r, color.g, color.b, color.a);
      }
      pen += g.advance;
    }
    prev = cp;
  }
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

int VGLRenderer::TextWidth(VTrueType* font, VString text) {
  if (!font) return 0;
  float pen = 0;
  uint32_t prev = 0, cp, key;
  VGlyph g;
  TextWalker walk = {text.Data(), text.Length(), 0};
  while (walk.Next(&cp, &key)) {
    if (prev) pen += font->Kerning(prev, cp);
    if (font->FindGlyph(key, &g)) pen += g.advance;
    prev = cp;
  }
  return (int)pen;
}

// The presented frame as the back buffer held it just before the swap (read
// by EndFrame while frame capture is on); the front buffer is not readable
// after the swap on every driver.
bool VGLRenderer::ReadPixels(VBytes* out, int* width, int* height) {
  if (!out || !width || !height || !ContextValid()) return false;
  return GetCapturedFrame(out, width, height);
}

}  // namespace velmo
