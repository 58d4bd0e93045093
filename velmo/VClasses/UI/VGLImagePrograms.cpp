// Immediate draws of the renderer's image programs (sources in
// VGLImageSources.cpp): one quad with mirrored and turned texture
// coordinates and the programs' parameter uniforms.
#include "VGLRenderer.h"
#include "VImageFilter.h"
#include "VTexture.h"

namespace velmo {

namespace {

// Texture coordinates of the corners top-left, top-right, bottom-right,
// bottom-left after the mirrors and then the quarter turns clockwise.
void CornerCoordinates(const VImageFilterParams& p, float uv[4][2]) {
  const float base[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; i++) {
    uv[i][0] = p.flipHorizontal ? 1 - base[i][0] : base[i][0];
    uv[i][1] = p.flipVertical ? 1 - base[i][1] : base[i][1];
  }
  const int turns = (((p.rotation % 360) + 360) % 360) / 90;
  for (int t = 0; t < turns; t++) {
    // Each corner takes the coordinates of the corner before it clockwise.
    const float bl[2] = {uv[3][0], uv[3][1]};
    for (int i = 3; i > 0; i--) {
      uv[i][0] = uv[i - 1][0];
      uv[i][1] = uv[i - 1][1];
    }
    uv[0][0] = bl[0];
    uv[0][1] = bl[1];
  }
}

float Reciprocal(int side) { return side < 1 ? 0.0f : 1.0f / float(side); }

// Steps shared by both draws once the program is in use and its uniforms
// are set: the quad's six vertices, the attributes and the draw.
void DrawImmediateQuad(VGLRenderer* r, int x, int y, int w, int h, const VImageFilterParams& p) {
  VGLShaderSet* s = r->shaders;
  float uv[4][2];
  CornerCoordinates(p, uv);
  const float pos[4][2] = {{float(x), float(y)},
                           {float(x + w), float(y)},
                           {float(x + w), float(y + h)},
                           {float(x), float(y + h)}};
  const int order[6] = {0, 1, 2, 0, 2, 3};
  VGLBasicVertex v[6];
  for (int i = 0; i < 6; i++) {
    const int k = order[i];
    v[i] = VGLBasicVertex{pos[k][0], pos[k][1], uv[k][0], uv[k][1], 1, 1, 1, 1};
  }
  s->gl.glBindBuffer(GL_ARRAY_BUFFER, s->basicBuffer);
  s->gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(v)), v, GL_STREAM_DRAW);
  for (GLuint a = 0; a < 3; a++) s->gl.glEnableVertexAttribArray(a);
  const GLsizei stride = GLsizei(sizeof(VGLBasicVertex));
  s->gl.glVertexAttribPointer(0, 2, GL_FLOAT, 0, stride, reinterpret_cast<const void*>(0));
  s->gl.glVertexAttribPointer(1, 2, GL_FLOAT, 0, stride, reinterpret_cast<const void*>(8));
  s->gl.glVertexAttribPointer(2, 4, GL_FLOAT, 0, stride, reinterpret_cast<const void*>(16));
  glDrawArrays(GL_TRIANGLES, 0, 6);
  ++r->drawCalls;
}

void SetCommonUniforms(VGLShaderSet* s, GLint projLoc, GLint p0Loc, const VImageFilterParams& p) {
  if (projLoc >= 0) s->gl.glUniformMatrix4fv(projLoc, 1, 0, s->projection);
  if (p0Loc >= 0)
    s->gl.glUniform4f(p0Loc, p.brightness / 255.0f, p.contrast, p.saturation, p.sharpen ? 1.0f : 0.0f);
}

}  // namespace

void VGLRenderer::DrawTextureFiltered(VTexture* texture, int x, int y, int w, int h,
                                      const VImageFilterParams* params) {
  if (!ContextValid() || !texture || texture->name == 0) return;
  if (!shaders || shaders->filterProgram == 0) {
    DrawTexture(texture, float(x), float(y), float(w), float(h));
    return;
  }
  const VImageFilterParams neutral;
  const VImageFilterParams& p = params ? *params : neutral;
  FlushBasic();
  FlushSdf();
  VGLShaderSet* s = shaders;
  s->gl.glUseProgram(s->filterProgram);
  SetCommonUniforms(s, s->filterProjLoc, s->filterP0Loc, p);
  if (s->filterP1Loc >= 0)
    s->gl.glUniform4f(s->filterP1Loc, float(p.effect), Reciprocal(texture->width),
                      Reciprocal(texture->height), float(p.superResolution + (p.deinterlace ? 16 : 0)));
  s->gl.glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture->name);
  if (s->filterTexLoc >= 0) s->gl.glUniform1i(s->filterTexLoc, 0);
  DrawImmediateQuad(this, x, y, w, h, p);
  s->quadProgramInUse = 0;
}

void VGLRenderer::DrawNV12(VTexture* luma, VTexture* chroma, int x, int y, int w, int h,
                           const VImageFilterParams* params) {
  if (!ContextValid() || !luma || !chroma || luma->name == 0 || chroma->name == 0) return;
  if (!shaders || shaders->nv12Program == 0) return;
  const VImageFilterParams neutral;
  const VImageFilterParams& p = params ? *params : neutral;
  FlushBasic();
  FlushSdf();
  VGLShaderSet* s = shaders;
  s->gl.glUseProgram(s->nv12Program);
  SetCommonUniforms(s, s->nv12ProjLoc, s->nv12P0Loc, p);
  if (s->nv12P1Loc >= 0)
    s->gl.glUniform4f(s->nv12P1Loc, float(p.effect), Reciprocal(luma->width), Reciprocal(luma->height),
                      float(p.superResolution));
  if (s->nv12P2Loc >= 0) s->gl.glUniform4f(s->nv12P2Loc, float(p.hdrMode), p.deinterlace ? 1.0f : 0.0f, 0, 0);
  s->gl.glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, luma->name);
  if (s->nv12TexYLoc >= 0) s->gl.glUniform1i(s->nv12TexYLoc, 0);
  s->gl.glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, chroma->name);
  if (s->nv12TexUVLoc >= 0) s->gl.glUniform1i(s->nv12TexUVLoc, 1);
  s->gl.glActiveTexture(GL_TEXTURE0);
  DrawImmediateQuad(this, x, y, w, h, p);
  s->quadProgramInUse = 0;
}

}  // namespace velmo
