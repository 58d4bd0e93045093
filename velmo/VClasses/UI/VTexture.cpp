// Texture uploads guarded by the GL context generation.
#include "VTexture.h"

#include "VGLApi.h"
#include "VGLRenderer.h"
#include "VRuntime.h"

namespace velmo {

void VTexture::Reset() {
  name = 0;
  generation = 0;
  width = height = 0;
  format = 0;
  premultiplied = false;
  spare = false;
}

void VTexture::Release() {
  if (!name || !GLContextIsCurrent()) return;
  if (generation != 0 && generation != CurrentGLGeneration()) return;
  GLuint n = name;
  glDeleteTextures(1, &n);
}

bool VTexture::Upload(const uint8_t* pixels, int w, int h, bool rgba) {
  if (!pixels || w <= 0 || h <= 0 || (int64_t)w * h > 536869888) return false;
  if (!GLContextIsCurrent()) return false;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (maxSize > 0 && (w > maxSize || h > maxSize)) return false;
  int current = CurrentGLGeneration();
  bool inPlace = rgba && name && generation == current && width == w && height == h &&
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
  spare = false;
  return true;
}

bool VTexture::UploadBgra(const uint8_t* pixels, int w, int h) { return Upload(pixels, w, h, false); }
bool VTexture::UploadRgba(const uint8_t* pixels, int w, int h) { return Upload(pixels, w, h, true); }

}  // namespace velmo
