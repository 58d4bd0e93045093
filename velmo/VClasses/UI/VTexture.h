// VTexture: the toolkit's record of one OpenGL texture (RGBA8 inside GL,
// linear filtering, clamped to the edge). It remembers the context generation
// it was made in, so that a texture of a context that no longer exists is
// re-created on its next upload instead of being deleted through a dead
// context.
#pragma once
#include <stdint.h>

namespace velmo {

class VTexture {
 public:
  VTexture() { Reset(); }

  // Zeroes the record without any GL call.
  void Reset();
  // The same as Reset; the font code forgets its textures through this.
  void Forget() { Reset(); }
  // Deletes the GL texture when it has a name, a context is current and its
  // generation is 0 or the current one; the record itself is not cleared.
  void Release();
  bool IsValid() const { return name != 0; }
  int Width() const { return width; }
  int Height() const { return height; }

  // Pixels B, G, R, A (UploadBgra) or R, G, B, A (UploadRgba), rows
  // top-down. False without changing the recorded size when the arguments
  // are invalid, no context is current, the driver's size limit is passed or
  // GL reports an error. UploadRgba of the same size into a texture of the
  // current generation replaces the image in place.
  bool UploadBgra(const uint8_t* pixels, int w, int h);
  bool UploadRgba(const uint8_t* pixels, int w, int h);
  // A new w x h image whose texels stay undefined until UploadBgraRect
  // fills them (no pixels are read); otherwise like UploadBgra.
  bool Allocate(int w, int h);
  // Replaces the w x h texels at (x, y) of an image this texture already
  // holds in the current generation with B, G, R, A pixels read straight out
  // of a larger picture: first is the rectangle's top-left pixel and rows are
  // rowPixels pixels apart. False (nothing changed) when the texture has no
  // image of the current generation, the rectangle is empty or leaves the
  // image, rowPixels < w, or GL reports an error.
  bool UploadBgraRect(const uint8_t* first, int rowPixels, int x, int y, int w, int h);
  // Magnification and minification filter: nearest (one texel per pixel,
  // for a picture drawn at exactly its size) or linear (the default every
  // upload of a new image restores). Needs a current context.
  void SetNearestFilter(bool nearest);
  bool NearestFilter() const { return nearestFilter; }
#ifdef VELMO_TEST_HOOKS
  // Texels handed to GL by every upload of the process so far.
  static uint64_t TexelsUploadedForTest();
#endif

  uint32_t name;
  int generation;
  int width;
  int height;
  int format;          // 0 after every upload; any other value forces a full upload
  bool premultiplied;  // draw with premultiplied-alpha blending
  // Every texel has alpha 1 (the owner's promise, dropped by every upload of
  // a new image): drawn without blending, which gives the same pixels for
  // less work.
  bool opaque;
  bool spare;

 private:
  bool nearestFilter;
  bool Upload(const uint8_t* pixels, int w, int h, bool rgba);
};

// True when the calling thread has a current OpenGL context.
bool GLContextIsCurrent();

}  // namespace velmo
