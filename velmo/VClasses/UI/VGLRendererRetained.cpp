// The renderer's kept frames. The retained frame: an offscreen colour buffer
// (a framebuffer object with one RGBA8 texture) that keeps the last complete
// frame, so that a frame whose only change is one part of the window
// repaints that part under a scissor and copies the whole buffer to the back
// buffer before the swap. The back buffer's content after a swap is undefined
// on WGL and GLX unless the pixel format promises otherwise; the offscreen
// buffer is ours. Partial present keeps the frame in the back buffer instead
// where the platform can copy a part of it to the window (no offscreen copy).
// The same framebuffer-object entry points copy an opaque texture drawn at
// its own size straight into the window's buffer.
#include "VGLContext.h"
#include "VGLRenderer.h"
#include "VTexture.h"

namespace velmo {

namespace {

int Min(int a, int b) { return a < b ? a : b; }
int Max(int a, int b) { return a > b ? a : b; }

}  // namespace

void VGLRenderer::SetRetainedFrame(bool on) {
  retainedWanted = on;
  if (!on && ContextValid()) {
    context->MakeCurrent();
    ReleaseRetainedFrame();
  }
}

void VGLRenderer::SetPartialPresent(bool on) {
  partialPresentWanted = on;
  if (!on) backKept = false;
}

void VGLRenderer::ReleaseRetainedFrame() {
  if (ContextValid() && retainedLookupDone && retainedGl.glDeleteFramebuffers) {
    if (retainedBound) retainedGl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (retainedFbo) retainedGl.glDeleteFramebuffers(1, &retainedFbo);
    if (retainedTexture) glDeleteTextures(1, &retainedTexture);
  }
  if (ContextValid() && retainedLookupDone && retainedGl.glDeleteFramebuffers && copyFbo)
    retainedGl.glDeleteFramebuffers(1, &copyFbo);
  copyFbo = 0;
  retainedFbo = 0;
  retainedTexture = 0;
  retainedWidth = retainedHeight = 0;
  retainedBound = false;
  retainedComplete = false;
}

bool VGLRenderer::HasFramebufferObjects() {
  if (!retainedLookupDone) {
    retainedLookupDone = true;
    RetainedEntries& e = retainedGl;
    e.glGenFramebuffers = reinterpret_cast<PfnGlGenFramebuffers>(GLGetProcAddress("glGenFramebuffers"));
    e.glDeleteFramebuffers = reinterpret_cast<PfnGlDeleteFramebuffers>(GLGetProcAddress("glDeleteFramebuffers"));
    e.glBindFramebuffer = reinterpret_cast<PfnGlBindFramebuffer>(GLGetProcAddress("glBindFramebuffer"));
    e.glFramebufferTexture2D =
        reinterpret_cast<PfnGlFramebufferTexture2D>(GLGetProcAddress("glFramebufferTexture2D"));
    e.glCheckFramebufferStatus =
        reinterpret_cast<PfnGlCheckFramebufferStatus>(GLGetProcAddress("glCheckFramebufferStatus"));
    e.glBlitFramebuffer = reinterpret_cast<PfnGlBlitFramebuffer>(GLGetProcAddress("glBlitFramebuffer"));
    if (!e.glGenFramebuffers || !e.glDeleteFramebuffers || !e.glBindFramebuffer || !e.glFramebufferTexture2D ||
        !e.glCheckFramebufferStatus || !e.glBlitFramebuffer)
      e = RetainedEntries();
  }
  return retainedGl.glGenFramebuffers != nullptr;
}

bool VGLRenderer::BindRetainedFrame() {
  if (!shaders || framebufferWidth <= 0 || framebufferHeight <= 0) return false;
  if (!HasFramebufferObjects()) return false;
  const RetainedEntries& gl = retainedGl;
  if (retainedFbo && (retainedWidth != framebufferWidth || retainedHeight != framebufferHeight))
    ReleaseRetainedFrame();
  if (!retainedFbo) {
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &retainedTexture);
    glBindTexture(GL_TEXTURE_2D, retainedTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, framebufferWidth, framebufferHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl.glGenFramebuffers(1, &retainedFbo);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, retainedFbo);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, retainedTexture, 0);
    const bool ok = retainedTexture && retainedFbo && glGetError() == GL_NO_ERROR &&
                    gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    retainedBound = true;  // so that the release unbinds it
    if (!ok) {
      ReleaseRetainedFrame();
      // A driver that cannot do it now will not later: stop asking.
      retainedWanted = false;
      return false;
    }
    retainedWidth = framebufferWidth;
    retainedHeight = framebufferHeight;
    retainedComplete = false;
  } else {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, retainedFbo);
  }
  retainedBound = true;
  return true;
}

void VGLRenderer::SetFrameRegion(int x, int y, int w, int h) {
  if (!ContextValid() || !CanRepaintRegions()) return;
  FlushAll();
  int left = Max(x, 0), right = Min(x + Max(w, 0), logicalWidth);
  int upper = Max(y, 0), lower = Min(y + Max(h, 0), logicalHeight);
  frameRegion = VGLClipRect{left, upper, Max(right - left, 0), Max(lower - upper, 0)};
  frameRegionActive = true;
  frameIsPartial = true;
  glEnable(GL_SCISSOR_TEST);
  if (clipDepth > 0)
    ScissorFromLogical(clipStack[Min(clipDepth, kGLClipStackSize) - 1]);
  else
    ScissorFromLogical(frameRegion);
  const float sx = logicalWidth > 0 ? float(framebufferWidth) / float(logicalWidth) : 1.0f;
  const float sy = logicalHeight > 0 ? float(framebufferHeight) / float(logicalHeight) : 1.0f;
  repaintedPixels += int64_t(float(frameRegion.w) * sx + 0.5f) * int64_t(float(frameRegion.h) * sy + 0.5f);
  if (presentKind == Present_CopyRegions && frameRegion.w > 0 && frameRegion.h > 0) {
    // The window rectangle this region reaches, as glScissor counts it; past
    // the last slot the rectangles share one bounding box.
    const int x0 = int(float(frameRegion.x) * sx + 0.5f);
    const int y0 = int(float(framebufferHeight) - float(frameRegion.y + frameRegion.h) * sy + 0.5f);
    const int x1 = x0 + int(float(frameRegion.w) * sx + 0.5f);
    const int y1 = y0 + int(float(frameRegion.h) * sy + 0.5f);
    VGLClipRect r{Max(x0, 0), Max(y0, 0), 0, 0};
    r.w = Min(x1, framebufferWidth) - r.x;
    r.h = Min(y1, framebufferHeight) - r.y;
    if (r.w > 0 && r.h > 0) {
      if (presentRectCount < kMaxPresentRects) {
        presentRects[presentRectCount++] = r;
      } else {
        VGLClipRect& last = presentRects[kMaxPresentRects - 1];
        const int left = Min(last.x, r.x), bottom = Min(last.y, r.y);
        const int right = Max(last.x + last.w, r.x + r.w), top = Max(last.y + last.h, r.y + r.h);
        last = VGLClipRect{left, bottom, right - left, top - bottom};
      }
    }
  }
}

bool VGLRenderer::CopyTexture(VTexture* texture, float x, float y, float w, float h, float u0, float v0, float u1,
                              float v1, bool premultiplied) {
  // Only what a quad would draw texel for pixel: the whole of an opaque
  // texture at its own size and a whole-pixel position, sampled nearest,
  // one framebuffer pixel per logical pixel, into the window's own buffer
  // (its rows lie top-down in memory like the texture's, so that the copy
  // is a plain one).
  if (!shaders || !texture || !texture->opaque || premultiplied || !texture->NearestFilter()) return false;
  if (u0 != 0.0f || v0 != 0.0f || u1 != 1.0f || v1 != 1.0f) return false;
  if (w != float(texture->width) || h != float(texture->height) || x != float(int(x)) || y != float(int(y)))
    return false;
  if (texture->generation != generation || retainedBound || framebufferWidth != logicalWidth ||
      framebufferHeight != logicalHeight || framebufferHeight <= 0)
    return false;
  if (!HasFramebufferObjects()) return false;
  const RetainedEntries& gl = retainedGl;
  // Window rows counted from the bottom: the picture spans columns
  // left..right and rows bottom..top.
  const int left = int(x), right = left + texture->width;
  const int top = framebufferHeight - int(y), bottom = top - texture->height;
  FlushAll();
  if (scissorEmpty) return true;  // the clip leaves no pixel
  // Under a clip only the part of the picture inside the scissor box is
  // copied, with the scissor test off for it: the same pixels, and a plain
  // copy the driver can do without rasterising (a scissored blit is drawn).
  int x0 = left, x1 = right, y0 = bottom, y1 = top;
  if (scissorOn) {
    x0 = Max(x0, scissorBox.x);
    x1 = Min(x1, scissorBox.x + scissorBox.w);
    y0 = Max(y0, scissorBox.y);
    y1 = Min(y1, scissorBox.y + scissorBox.h);
    if (x1 <= x0 || y1 <= y0) return true;  // the clip leaves none of it
  }
  if (!copyFbo) gl.glGenFramebuffers(1, &copyFbo);
  if (!copyFbo) return false;
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, copyFbo);
  gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->name, 0);
  const bool complete = gl.glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete) {
    // The texture's first row is the picture's top: texture row r lands on
    // window row top - r, so window rows y0..y1 come from texture rows
    // top - y1..top - y0, turned over by the copy.
    if (scissorOn) glDisable(GL_SCISSOR_TEST);
    gl.glBlitFramebuffer(x0 - left, top - y1, x1 - left, top - y0, x0, y1, x1, y0, GL_COLOR_BUFFER_BIT,
                         GL_NEAREST);
    if (scissorOn) glEnable(GL_SCISSOR_TEST);
    ++textureCopies;
    ++drawCalls;
  }
  gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return complete;
}

}  // namespace velmo
