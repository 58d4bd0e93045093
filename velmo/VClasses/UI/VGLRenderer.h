// The OpenGL renderer of the user interface: logical pixels, origin at the top
// left, y down. A core 3.3 context draws through GLSL programs and two vertex
// batches (plain/textured quads; signed-distance rounded shapes); a legacy
// context draws the same shapes with fixed-function calls.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VColor.h"
#include "VGLApi.h"
#include "VGLContext.h"
#include "VString.h"

// <windows.h> maps DrawText to DrawTextW; the renderer's member keeps its name
// in every translation unit.
#ifdef DrawText
#undef DrawText
#endif

namespace velmo {

class VUIWindow;
class VTexture;
class VTrueType;
struct VImageFilterParams;

// 32 bytes: attribute 0 = x, y; 1 = u, v; 2 = r, g, b, a.
struct VGLBasicVertex {
  float x, y;
  float u, v;
  float r, g, b, a;
};

// 64 bytes: 0 position; 1 position relative to the shape's centre; 2 colour;
// 3 half size; 4 corner radii (bottom-right, top-right, bottom-left,
// top-left); 5 stroke width and blur sigma.
struct VGLSdfVertex {
  float x, y;
  float lx, ly;
  float r, g, b, a;
  float hw, hh;
  float rBottomRight, rTopRight, rBottomLeft, rTopLeft;
  float stroke, sigma;
};

constexpr int kGLBasicBatchLimit = 0x3FFFFFF;  // vertices
constexpr int kGLSdfBatchLimit = 0x1FFFFFF;
constexpr int kGLClipStackSize = 16;

struct VGLShaderSet {
  VGLEntryPoints gl;

  // The quad batch's programs: solid colour (basic), texture times colour
  // (tinted) and texture alone (copy, for textures drawn in white).
  GLuint basicProgram;
  GLuint tintedProgram;
  GLuint copyProgram;
  GLuint vertexArray;
  GLuint basicBuffer;
  GLint basicProjLoc;
  GLint tintedProjLoc;
  GLint tintedTexLoc;
  GLint copyProjLoc;
  GLint copyTexLoc;
  // The program in use when a quad batch is drawn (0: another program took
  // over) and which quad programs hold this frame's projection (bits 0..2:
  // basic, tinted, copy).
  GLuint quadProgramInUse;
  unsigned quadProjectionSet;
  VGLBasicVertex* basicVerts;
  int basicCount;
  int basicCapacity;
  bool batchUsesTexture;
  GLuint batchTexture;
  bool batchPremultiplied;
  bool batchOpaque;  // the batch's texture is opaque: drawn without blending
  bool batchTinted;  // the batch's vertex colours multiply the texture

  GLuint sdfProgram;
  GLint sdfProjLoc;
  GLuint sdfBuffer;
  VGLSdfVertex* sdfVerts;
  int sdfCount;
  int sdfCapacity;

  float projection[16];
  bool sdfNeedsProjection;

  GLuint filterProgram;
  GLint filterProjLoc;
  GLint filterTexLoc;
  GLint filterP0Loc;
  GLint filterP1Loc;

  GLuint nv12Program;
  GLint nv12ProjLoc;
  GLint nv12TexYLoc;
  GLint nv12TexUVLoc;
  GLint nv12P0Loc;
  GLint nv12P1Loc;
  GLint nv12P2Loc;
};

struct VGLClipRect {
  int x, y, w, h;
};

// The generation of the OpenGL context in use; textures made in another
// generation are re-created instead of deleted through a dead context.
int CurrentGLGeneration();

// Compiles and links a program; 0 on failure with "vertex: ", "fragment: " or
// "link: " and the driver's log (at most 1024 characters) in *error.
GLuint CompileGLProgram(VGLShaderSet* set, const char* vertexSource, const char* fragmentSource,
                        VString* error);

// Program sources. The basic vertex source also serves the image programs.
extern const char* const kGLBasicVertexSource;
extern const char* const kGLBasicFragmentSource;
extern const char* const kGLTintedFragmentSource;
extern const char* const kGLCopyFragmentSource;
extern const char* const kGLSdfVertexSource;
extern const char* const kGLSdfFragmentSource;
// Fragment sources of the image-filter and NV12 programs, provided by the
// image-program code; null leaves the program out.
const char* GLFilterFragmentSource();
const char* GLNV12FragmentSource();

class VGLRenderer {
 public:
  VGLRenderer();
  ~VGLRenderer();
  VGLRenderer(const VGLRenderer&) = delete;
  VGLRenderer& operator=(const VGLRenderer&) = delete;

  bool Init(VUIWindow* window, VGLContext* context);
  void Release();
  void Shutdown();
  void SetScale(float value);
  void UpdateViewport();

  void BeginFrame();
  void Clear(float r, float g, float b, float a);
  // Flushes both batches and presents; with frame capture on, first reads the
  // finished back buffer into the held capture.
  void EndFrame();

  void PushClip(int x, int y, int w, int h);
  void PopClip();

  void FillRect(int x, int y, int w, int h, const VColor& color);
  void FillGradientRect(int x, int y, int w, int h, const VColor& color1, const VColor& color2,
                        bool vertical);
  void FillRoundRect(int x, int y, int w, int h, int radius, const VColor& color);
  void FillRoundRectF(float x, float y, float w, float h, float rTopLeft, float rTopRight,
                      float rBottomRight, float rBottomLeft, const VColor& color);
  void StrokeRoundRect(float x, float y, float w, float h, float rTopLeft, float rTopRight,
                       float rBottomRight, float rBottomLeft, float strokeWidth,
                       const VColor& color);
  void DrawShadow(int x, int y, int w, int h, int blur, int dx, int dy, const VColor& color);
  void DrawShadowSdf(float x, float y, float w, float h, float rTopLeft, float rTopRight,
                     float rBottomRight, float rBottomLeft, float sigma, float dx, float dy,
                     const VColor& color);
  void DrawLine(float x1, float y1, float x2, float y2, float halfWidth, const VColor& color);
  // Triangle list of count points (x, y pairs); nothing unless count is a
  // positive multiple of 3.
  void FillTriangles(const float* points, int count, const VColor& color);

  // Textures, text and read-back.
  void DrawTexture(VTexture* texture, float x, float y, float w, float h);
  void DrawTexturePart(VTexture* texture, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                       int dh);
  void DrawTextureQuad(VTexture* texture, float x, float y, float w, float h, float u0, float v0,
                       float u1, float v1, bool premultiplied);
  void DrawText(VTrueType* font, VString text, int x, int y, const VColor& color);
  int TextWidth(VTrueType* font, VString text);
  bool ReadPixels(VBytes* out, int* width, int* height);

  // Image programs.
  void DrawTextureFiltered(VTexture* texture, int x, int y, int w, int h,
                           const VImageFilterParams* params);
  void DrawNV12(VTexture* luma, VTexture* chroma, int x, int y, int w, int h,
                const VImageFilterParams* params);

  // While on, EndFrame flushes, reads the back buffer (RGBA, rows top-down,
  // at most 256 MiB) into the held capture, then presents. Turning it off
  // drops the held capture.
  void SetFrameCapture(bool on);
  // The last captured frame; false when none is held.
  bool GetCapturedFrame(VBytes* out, int* width, int* height) const;

  // Retained frame. While on (shader path, where the driver has framebuffer
  // objects), each frame is drawn into an offscreen colour buffer that
  // persists between frames and is copied to the back buffer before the
  // swap, so a later frame may repaint only some regions of the window.
  // Turning it off, a failure or a new size falls back to drawing straight
  // into the back buffer.
  void SetRetainedFrame(bool on);
  // Partial present. While on, and where the platform offers it, the back
  // buffer itself keeps the last frame: a small change reaches the window by
  // a copy of its rectangles (GLX_MESA_copy_sub_buffer; see IsSmallChange
  // for large ones and full frames), or every frame by a swap the pixel
  // format promises keeps the back buffer (WGL PFD_SWAP_COPY). A later frame
  // may then repaint only some regions into the back buffer, with no
  // offscreen copy. Takes the place of the retained frame where available;
  // elsewhere frames are painted whole and swapped.
  void SetPartialPresent(bool on);
  // After BeginFrame: true when the buffer this frame draws into (the
  // offscreen one, or the kept back buffer) holds the last complete frame at
  // the current size, so that this frame may repaint regions only.
  bool CanRepaintRegions() const {
    return (retainedBound && retainedComplete) || (presentKind != Present_Swap && backKept);
  }
  // Between BeginFrame and EndFrame, only with CanRepaintRegions: what is
  // drawn from here on (Clear included) is clipped to (x, y, w, h), logical
  // pixels, on top of the clip stack; the rest of the kept frame stays.
  // Each call replaces the previous region; with partial present each
  // region's rectangle is what the frame copies to the window.
  void SetFrameRegion(int x, int y, int w, int h);
  // Framebuffer pixels the last frame repainted: the whole drawable for a
  // full frame, the sum of its regions (clipped to the drawable) otherwise.
  int64_t RepaintedPixels() const { return lastRepaintedPixels; }
  // Framebuffer pixels the last frame's present sent to the window: the
  // whole drawable after a swap or a full frame, the sum of the copied
  // rectangles after a partial present.
  int64_t PresentedPixels() const { return lastPresentedPixels; }
  // True when the last frame reached the window by copying rectangles.
  bool LastFramePresentedRegions() const { return lastPresentedRegions; }
  // True when the last frame reached the window by a swap.
  bool LastFrameSwapped() const { return lastSwapped; }
  // Textures the last frame drew by copying them into the window's buffer
  // (an opaque texture at its own size, whole-pixel position and nearest
  // filter, where framebuffer objects exist): the pixels a quad would give,
  // without the per-pixel work of a textured draw.
  int TextureCopies() const { return lastTextureCopies; }
  // Draws (clears, quad and shape batches, image quads, texture copies) the
  // last frame sent to GL. A batch or clear under a clip that leaves no pixel
  // is dropped, not sent.
  int DrawCalls() const { return lastDrawCalls; }

  // With partial present, how a frame reaches the window. Copying
  // rectangles pays per pixel copied and keeps the back buffer; a swap moves
  // the whole window in one transfer but, unless the platform promises
  // otherwise, leaves the back buffer undefined, so that the next frame is
  // painted whole. A change of at most half the window is copied; a larger
  // change or a full frame is swapped. True when a change of this many
  // logical pixels counts as small.
  bool IsSmallChange(int64_t logicalPixels) const;
  // Between BeginFrame and EndFrame of a full frame painted only because the
  // back buffer did not hold the last frame, while the change itself is
  // small: the frame is copied to the window whole instead of swapped, so
  // that the back buffer keeps it and the next small changes repaint only
  // their regions.
  void KeepFrameInBackBuffer() { keepFrameWanted = true; }

  // Batch machinery, shared with the texture, text and image operations.
  bool HasShaders() const { return shaders != nullptr; }
  bool ContextValid() const;
  bool ReserveBasic(int n);
  bool ReserveSdf(int n);
  // tinted: the quads' colours multiply the texture; false promises every
  // quad of the batch is white, which the copy program draws.
  void SetBatchState(bool useTexture, GLuint texture, bool premultiplied, bool opaque = false,
                     bool tinted = true);
  void AddQuad(float x, float y, float w, float h, float u0, float v0, float u1, float v1,
               const VColor& color);
  void AddSdfBox(float x, float y, float w, float h, float pad, float rTopLeft, float rTopRight,
                 float rBottomRight, float rBottomLeft, float strokeWidth, float sigma,
                 const VColor& color);
  void AddSdfCapsule(float cx, float cy, float halfLength, float halfWidth, float dx, float dy,
                     float pad, const VColor& color);
  void FlushBasic();
  void FlushSdf();
  void FlushAll();

  VUIWindow* window;
  VGLContext* context;
  int logicalWidth, logicalHeight;
  int framebufferWidth, framebufferHeight;
  float scale;
  int maxTextureSize;
  VGLShaderSet* shaders;
  VGLClipRect clipStack[kGLClipStackSize];
  int clipDepth;
  int generation;

  int drawCalls;  // this frame's, so far
  int lastDrawCalls;

  bool frameCapture;
  VBytes capturedFrame;
  int capturedWidth, capturedHeight;

 private:
  struct RetainedEntries {
    PfnGlGenFramebuffers glGenFramebuffers;
    PfnGlDeleteFramebuffers glDeleteFramebuffers;
    PfnGlBindFramebuffer glBindFramebuffer;
    PfnGlFramebufferTexture2D glFramebufferTexture2D;
    PfnGlCheckFramebufferStatus glCheckFramebufferStatus;
    PfnGlBlitFramebuffer glBlitFramebuffer;
  };
  // Makes the offscreen buffer exist at the drawable's size and binds it;
  // false (nothing bound) when it cannot.
  bool BindRetainedFrame();
  // Releases the offscreen buffer and the texture-copy framebuffer.
  void ReleaseRetainedFrame();
  // Looks the framebuffer-object entry points up once; false without them.
  bool HasFramebufferObjects();
  // Draws DrawTextureQuad's quad as a copy when that gives the same pixels;
  // false (nothing done) otherwise.
  bool CopyTexture(VTexture* texture, float x, float y, float w, float h, float u0, float v0, float u1,
                   float v1, bool premultiplied);
  bool retainedWanted;
  bool retainedBound;     // this frame draws into the offscreen buffer
  bool retainedComplete;  // it holds the last complete frame at its size
  bool retainedLookupDone;
  RetainedEntries retainedGl;
  GLuint retainedFbo;
  GLuint retainedTexture;
  int retainedWidth, retainedHeight;
  GLuint copyFbo;  // reads the texture being copied
  int textureCopies;
  int lastTextureCopies;
  bool scissorEmpty;  // the scissor test is on and its rectangle is empty
  bool scissorOn;     // the scissor test is on, with scissorBox
  VGLClipRect scissorBox;  // framebuffer pixels, origin bottom left
  // True when the scissor test is on and count vertices (x, y first, stride
  // floats apart) lie wholly outside its box.
  bool OutsideScissor(const float* first, int count, size_t stride) const;
  enum PresentKind { Present_Swap, Present_CopyRegions, Present_SwapKeepsBack };
  bool partialPresentWanted;
  PresentKind presentKind;  // this frame's
  bool backKept;            // the back buffer holds the last frame, at backWidth x backHeight
  int backWidth, backHeight;
  static constexpr int kMaxPresentRects = 8;
  VGLClipRect presentRects[kMaxPresentRects];  // framebuffer pixels, origin bottom left
  int presentRectCount;
  int64_t lastPresentedPixels;
  bool lastPresentedRegions;
  bool lastSwapped;
  bool keepFrameWanted;  // this full frame is copied, not swapped
  // Sends the finished frame to the window.
  void Present();
  bool frameRegionActive;
  VGLClipRect frameRegion;
  bool frameIsPartial;
  int64_t repaintedPixels;
  int64_t lastRepaintedPixels;

  void ApplyClip();
  void ScissorFromLogical(const VGLClipRect& r);
};

}  // namespace velmo
