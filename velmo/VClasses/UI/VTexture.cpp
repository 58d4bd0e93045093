// Texture uploads guarded by the GL context generation.
#include "VTexture.h"

#include "VGLApi.h"
#include "VGLRenderer.h"
#include "VRuntime.h"

namespace velmo {

namespace {

#ifdef VELMO_TEST_HOOKS
uint64_t g_texelsUploaded = 0;  // UI thread only, like every upload
void CountTexels(int w, int h) { g_texelsUploaded += uint64_t(w) * uint64_t(h); }
#else
void CountTexels(int, int) {}
#endif

}  // namespace

#ifdef VELMO_TEST_HOOKS
uint64_t VTexture::TexelsUploadedForTest() { return g_texelsUploaded; }
#endif

void VTexture::Reset() {
  name = 0;
  generation = 0;
  width = height = 0;
  format = 0;
  premultiplied = false;
  opaque = false;
  spare = false;
  nearestFilter = false;
}

void VTexture::Release() {
  if (!name || !GLContextIsCurrent()) return;
  if (generation != 0 && generation != CurrentGLGeneration()) return;
  GLuint n = name;
  glDeleteTextures(1, &n);
}

bool VTexture::Upload(const uint8_t* pixels, int w, int h, bool rgba) {
  if (w <= 0 || h <= 0 || (int64_t)w * h > 536869888) return false;
  if (!GLContextIsCurrent()) return false;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (maxSize > 0 && (w > maxSize || h > maxSize)) return false;
  int current = CurrentGLGeneration();
  bool inPlace = rgba && pixels && name && generation == current && width == w && height == h &&
                 format == 0 && !premultiplied;
  bool generated = false;
  if (name && generation != 0 && generation != current) {
    name = 0;  // belonged to a context that is gone: forget, never delete
  }
  if (!name) {
    GLuint n = 0;
    glGenTextures(1, &n);
    if (!n) return false;
    name = n;
    generated = true;
    inPlace = false;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  GLenum src = rgba ? GL_RGBA : GL_BGRA;
  if (inPlace)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, src, GL_UNSIGNED_BYTE, pixels);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, src, GL_UNSIGNED_BYTE, pixels);
  if (glGetError() != GL_NO_ERROR) {
    if (generated) {
      GLuint n = name;
      glDeleteTextures(1, &n);
      name = 0;
    }
    return false;
  }
  generation = current;
  width = w;
  height = h;
  format = 0;
  premultiplied = false;
  opaque = false;
  spare = false;
  nearestFilter = false;
  if (pixels) CountTexels(w, h);
  return true;
}

bool VTexture::UploadBgraRect(const uint8_t* first, int rowPixels, int x, int y, int w, int h) {
  if (!first || !name || generation != CurrentGLGeneration() || format != 0) return false;
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || rowPixels < w) return false;
  if (int64_t(x) + w > width || int64_t(y) + h > height) return false;
  if (!GLContextIsCurrent()) return false;
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Rows of the sub-image are read rowPixels apart (GL 1.1 pixel store),
  // so a changed rectangle goes to GL without being gathered first.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, first);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (glGetError() != GL_NO_ERROR) return false;
  CountTexels(w, h);
  return true;
}

void VTexture::SetNearestFilter(bool nearest) {
  if (!name || nearest == nearestFilter || generation != CurrentGLGeneration() || !GLContextIsCurrent()) return;
  const GLint filter = nearest ? GLint(GL_NEAREST) : GLint(GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  nearestFilter = nearest;
}

bool VTexture::UploadBgra(const uint8_t* pixels, int w, int h) { return pixels && Upload(pixels, w, h, false); }
bool VTexture::UploadRgba(const uint8_t* pixels, int w, int h) { return pixels && Upload(pixels, w, h, true); }
bool VTexture::Allocate(int w, int h) { return Upload(nullptr, w, h, false); }

}  // namespace velmo
