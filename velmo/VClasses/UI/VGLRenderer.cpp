// The OpenGL renderer: frames, batches, clip stack and shapes.
#include "VGLRenderer.h"

#include "VGLContextInternal.h"
#include "VMath.h"
#include "VRuntime.h"
#include "VUIWindow.h"

namespace velmo {

namespace {

constinit int g_currentGLGeneration = 0;
constinit int g_glGenerationCounter = 0;

constexpr uint32_t kMaxCaptureBytes = 256u * 1024u * 1024u;

template <typename T>
T Min(T a, T b) { return a < b ? a : b; }
template <typename T>
T Max(T a, T b) { return a > b ? a : b; }

int Trunc(float v) { return int(v); }

VColor WithAlpha(const VColor& c, float a) { return VColor{c.r, c.g, c.b, a}; }

// Grows a vertex array to hold count + n vertices: capacity starts at
// `initial` and doubles, or becomes exactly the need once doubling would
// pass the limit.
template <typename V>
bool ReserveVertices(V** verts, int count, int* capacity, int n, int limit, int initial) {
  if (n < 1) return *verts != nullptr;
  if (count > limit - n) return false;
  int need = count + n;
  if (*verts && *capacity >= need) return true;
  int cap = *capacity > 0 ? *capacity : initial;
  while (cap < need) {
    if (cap > limit / 2) {
      cap = need;
      break;
    }
    cap *= 2;
  }
  V* grown = static_cast<V*>(velmo::malloc(size_t(cap) * sizeof(V)));
  if (!grown) return false;
  if (*verts && count > 0) velmo::memcpy(grown, *verts, size_t(count) * sizeof(V));
  velmo::free(*verts);
  *verts = grown;
  *capacity = cap;
  return true;
}

void PutBasic(VGLBasicVertex* v, float x, float y, float u, float t, const VColor& c) {
  v->x = x;
  v->y = y;
  v->u = u;
  v->v = t;
  v->r = c.r;
  v->g = c.g;
  v->b = c.b;
  v->a = c.a;
}

}  // namespace

int CurrentGLGeneration() { return g_currentGLGeneration; }

GLuint CompileGLProgram(VGLShaderSet* set, const char* vertexSource, const char* fragmentSource,
                        VString* error) {
  if (!set || !set->gl.loaded || !vertexSource || !fragmentSource) return 0;
  const VGLEntryPoints& gl = set->gl;
  char log[1025];
  const char* sources[2] = {vertexSource, fragmentSource};
  const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  const char* prefixes[2] = {"vertex: ", "fragment: "};
  GLuint shaders[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    GLuint sh = gl.glCreateShader(kinds[i]);
    gl.glShaderSource(sh, 1, &sources[i], nullptr);
    gl.glCompileShader(sh);
    GLint ok = 0;
    gl.glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      if (error) {
        GLsizei len = 0;
        log[0] = 0;
        gl.glGetShaderInfoLog(sh, 1024, &len, log);
        log[len >= 0 && len <= 1024 ? len : 0] = 0;
        error->Set(prefixes[i]);
        error->Append(log);
      }
      gl.glDeleteShader(sh);
      if (i == 1) gl.glDeleteShader(shaders[0]);
      return 0;
    }
    shaders[i] = sh;
  }
  GLuint program = gl.glCreateProgram();
  gl.glAttachShader(program, shaders[0]);
  gl.glAttachShader(program, shaders[1]);
  gl.glLinkProgram(program);
  gl.glDeleteShader(shaders[0]);
  gl.glDeleteShader(shaders[1]);
  GLint linked = 0;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    if (error) {
      GLsizei len = 0;
      log[0] = 0;
      gl.glGetProgramInfoLog(program, 1024, &len, log);
      log[len >= 0 && len <= 1024 ? len : 0] = 0;
      error->Set("link: ");
      error->Append(log);
    }
    gl.glDeleteProgram(program);
    return 0;
  }
  return program;
}

VGLRenderer::VGLRenderer()
    : window(nullptr),
      context(nullptr),
      logicalWidth(0),
      logicalHeight(0),
      framebufferWidth(0),
      framebufferHeight(0),
      scale(1.0f),
      maxTextureSize(4096),
      shaders(nullptr),
      clipStack(),
      clipDepth(0),
      generation(0),
      drawCalls(0),
      lastDrawCalls(0),
      frameCapture(false),
      capturedWidth(0),
      capturedHeight(0),
      retainedWanted(false),
      retainedBound(false),
      retainedComplete(false),
      retainedLookupDone(false),
      retainedGl(),
      retainedFbo(0),
      retainedTexture(0),
      retainedWidth(0),
      retainedHeight(0),
      copyFbo(0),
      textureCopies(0),
      lastTextureCopies(0),
      scissorEmpty(false),
      scissorOn(false),
      scissorBox(),
      partialPresentWanted(false),
      presentKind(Present_Swap),
      backKept(false),
      backWidth(0),
      backHeight(0),
      presentRects(),
      presentRectCount(0),
      lastPresentedPixels(0),
      lastPresentedRegions(false),
      lastSwapped(false),
      keepFrameWanted(false),
      frameRegionActive(false),
      frameRegion(),
      frameIsPartial(false),
      repaintedPixels(0),
      lastRepaintedPixels(0) {}

VGLRenderer::~VGLRenderer() { Release(); }

bool VGLRenderer::ContextValid() const {
  return context && context->impl && context->impl->context;  // VGLContext::IsValid
}

static void FreeShaderSet(VGLShaderSet* set) {
  if (!set) return;
  velmo::free(set->basicVerts);
  velmo::free(set->sdfVerts);
  velmo::free(set);
}

bool VGLRenderer::Init(VUIWindow* win, VGLContext* ctx) {
  Release();
  if (!win || !ctx || !ctx->IsValid()) return false;
  window = win;
  context = ctx;
  generation = ++g_glGenerationCounter;
  g_currentGLGeneration = generation;
  context->MakeCurrent();
  GLint maxTex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  maxTextureSize = maxTex < 64 ? 4096 : int(maxTex);
  UpdateViewport();
  if (context->wantCoreProfile == 0) return true;

  context->MakeCurrent();
  VGLShaderSet* set = static_cast<VGLShaderSet*>(velmo::calloc(1, sizeof(VGLShaderSet)));
  // A renderer whose programs could not be built draws nothing: a core
  // context has no fixed-function path to fall back to.
  if (!set || !LoadGLFunctions(set)) {
    FreeShaderSet(set);
    window = nullptr;
    context = nullptr;
    return false;
  }
  const VGLEntryPoints& gl = set->gl;
  set->basicProgram = CompileGLProgram(set, kGLBasicVertexSource, kGLBasicFragmentSource, nullptr);
  set->tintedProgram = CompileGLProgram(set, kGLBasicVertexSource, kGLTintedFragmentSource, nullptr);
  set->copyProgram = CompileGLProgram(set, kGLBasicVertexSource, kGLCopyFragmentSource, nullptr);
  if (!set->basicProgram || !set->tintedProgram || !set->copyProgram) {
    const GLuint programs[3] = {set->basicProgram, set->tintedProgram, set->copyProgram};
    for (GLuint p : programs)
      if (p) gl.glDeleteProgram(p);
    FreeShaderSet(set);
    window = nullptr;
    context = nullptr;
    return false;
  }
  gl.glGenVertexArrays(1, &set->vertexArray);
  gl.glGenBuffers(1, &set->basicBuffer);
  set->basicProjLoc = gl.glGetUniformLocation(set->basicProgram, "u_proj");
  set->tintedProjLoc = gl.glGetUniformLocation(set->tintedProgram, "u_proj");
  set->tintedTexLoc = gl.glGetUniformLocation(set->tintedProgram, "u_tex");
  set->copyProjLoc = gl.glGetUniformLocation(set->copyProgram, "u_proj");
  set->copyTexLoc = gl.glGetUniformLocation(set->copyProgram, "u_tex");
  // Every textured batch samples unit 0.
  gl.glUseProgram(set->tintedProgram);
  if (set->tintedTexLoc >= 0) gl.glUniform1i(set->tintedTexLoc, 0);
  gl.glUseProgram(set->copyProgram);
  if (set->copyTexLoc >= 0) gl.glUniform1i(set->copyTexLoc, 0);
  gl.glUseProgram(0);

  set->sdfProjLoc = -1;
  set->sdfProgram = CompileGLProgram(set, kGLSdfVertexSource, kGLSdfFragmentSource, nullptr);
  if (set->sdfProgram) {
    set->sdfProjLoc = gl.glGetUniformLocation(set->sdfProgram, "u_proj");
    gl.glGenBuffers(1, &set->sdfBuffer);
  }
  set->sdfNeedsProjection = true;
  for (float& m : set->projection) m = 0.0f;

  set->filterProjLoc = set->filterTexLoc = set->filterP0Loc = set->filterP1Loc = -1;
  set->filterProgram = CompileGLProgram(set, kGLBasicVertexSource, GLFilterFragmentSource(), nullptr);
  if (set->filterProgram) {
    set->filterProjLoc = gl.glGetUniformLocation(set->filterProgram, "u_proj");
    set->filterTexLoc = gl.glGetUniformLocation(set->filterProgram, "u_tex");
    set->filterP0Loc = gl.glGetUniformLocation(set->filterProgram, "u_p0");
    set->filterP1Loc = gl.glGetUniformLocation(set->filterProgram, "u_p1");
  }
  set->nv12ProjLoc = set->nv12TexYLoc = set->nv12TexUVLoc = -1;
  set->nv12P0Loc = set->nv12P1Loc = set->nv12P2Loc = -1;
  set->nv12Program = CompileGLProgram(set, kGLBasicVertexSource, GLNV12FragmentSource(), nullptr);
  if (set->nv12Program) {
    set->nv12ProjLoc = gl.glGetUniformLocation(set->nv12Program, "u_proj");
    set->nv12TexYLoc = gl.glGetUniformLocation(set->nv12Program, "u_texY");
    set->nv12TexUVLoc = gl.glGetUniformLocation(set->nv12Program, "u_texUV");
    set->nv12P0Loc = gl.glGetUniformLocation(set->nv12Program, "u_p0");
    set->nv12P1Loc = gl.glGetUniformLocation(set->nv12Program, "u_p1");
    set->nv12P2Loc = gl.glGetUniformLocation(set->nv12Program, "u_p2");
  }
  shaders = set;
  return true;
}

void VGLRenderer::Release() {
  if (ContextValid()) {
    context->MakeCurrent();
    g_currentGLGeneration = generation;
  }
  ReleaseRetainedFrame();
  if (shaders) {
    VGLShaderSet* set = shaders;
    if (ContextValid()) {
      const VGLEntryPoints& gl = set->gl;
      GLuint programs[6] = {set->basicProgram, set->tintedProgram, set->copyProgram,
                            set->sdfProgram,   set->filterProgram, set->nv12Program};
      for (GLuint p : programs)
        if (p) gl.glDeleteProgram(p);
      if (set->basicBuffer) gl.glDeleteBuffers(1, &set->basicBuffer);
      if (set->sdfBuffer) gl.glDeleteBuffers(1, &set->sdfBuffer);
      if (set->vertexArray) gl.glDeleteVertexArrays(1, &set->vertexArray);
    }
    FreeShaderSet(set);
    shaders = nullptr;
  }
  window = nullptr;
  context = nullptr;
  clipDepth = 0;
}

void VGLRenderer::Shutdown() { Release(); }

void VGLRenderer::SetScale(float value) { scale = value > 0.0f ? value : 1.0f; }

void VGLRenderer::UpdateViewport() {
  int w = 0, h = 0;
  if (window) window->GetClientSize(&w, &h);
  logicalWidth = w;
  logicalHeight = h;
  framebufferWidth = w;
  framebufferHeight = h;
}

void VGLRenderer::BeginFrame() {
  clipDepth = 0;
  frameRegionActive = false;
  frameIsPartial = false;
  retainedBound = false;
  repaintedPixels = 0;
  textureCopies = 0;
  drawCalls = 0;
  scissorEmpty = false;
  scissorOn = false;
  presentRectCount = 0;
  presentKind = Present_Swap;
  keepFrameWanted = false;
  if (!ContextValid()) return;
  g_currentGLGeneration = generation;
  context->MakeCurrent();
  UpdateViewport();
  if (partialPresentWanted) {
    if (context->CanPresentRegion())
      presentKind = Present_CopyRegions;
    else if (context->SwapKeepsBackBuffer())
      presentKind = Present_SwapKeepsBack;
  }
  if (presentKind != Present_Swap) {
    if (backWidth != framebufferWidth || backHeight != framebufferHeight) {
      backKept = false;
      // A driver may learn the drawable's new size only at a swap (Mesa's
      // software path does): swap once before drawing at a new size, so
      // that this frame is drawn at it. The back buffer then showing holds
      // the last frame, which is what the window shows already.
      if (presentKind == Present_CopyRegions && backWidth > 0) context->SwapBuffers();
    }
  } else {
    backKept = false;
    if (retainedWanted && !BindRetainedFrame()) retainedComplete = false;
  }
  if (framebufferWidth > 0 && framebufferHeight > 0)
    glViewport(0, 0, framebufferWidth, framebufferHeight);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (!shaders) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (logicalWidth > 0 && logicalHeight > 0)
      glOrtho(0.0, double(logicalWidth), double(logicalHeight), 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return;
  }
  VGLShaderSet* s = shaders;
  s->gl.glBindVertexArray(s->vertexArray);
  if (logicalWidth > 0 && logicalHeight > 0) {
    float* m = s->projection;
    for (int i = 0; i < 16; ++i) m[i] = 0.0f;
    m[0] = 2.0f / float(logicalWidth);
    m[5] = -2.0f / float(logicalHeight);
    m[10] = -1.0f;
    m[15] = 1.0f;
    m[12] = -1.0f;
    m[13] = 1.0f;
    s->quadProjectionSet = 0;
    s->sdfNeedsProjection = true;
  }
  // The quad programs are picked and given the projection as their batches
  // are drawn.
  s->quadProgramInUse = 0;
  s->basicCount = 0;
  s->sdfCount = 0;
  s->batchUsesTexture = false;
  s->batchTexture = 0;
  s->batchPremultiplied = false;
  s->batchOpaque = false;
  s->batchTinted = false;
}

void VGLRenderer::Clear(float r, float g, float b, float a) {
  if (!ContextValid()) return;
  if (shaders) {
    shaders->basicCount = 0;
    shaders->sdfCount = 0;
  }
  if (!scissorEmpty) {
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    ++drawCalls;
  }
  if (!frameIsPartial) repaintedPixels = int64_t(framebufferWidth) * framebufferHeight;
}

void VGLRenderer::EndFrame() {
  if (!ContextValid()) return;
  FlushBasic();
  FlushSdf();
  lastRepaintedPixels = repaintedPixels;
  lastTextureCopies = textureCopies;
  lastDrawCalls = drawCalls;
  if (retainedBound) {
    // The finished frame goes to the back buffer whole; the offscreen copy
    // stays for the next frame's regions.
    glDisable(GL_SCISSOR_TEST);
    scissorEmpty = false;
    scissorOn = false;
    retainedGl.glBindFramebuffer(GL_READ_FRAMEBUFFER, retainedFbo);
    retainedGl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    retainedGl.glBlitFramebuffer(0, 0, retainedWidth, retainedHeight, 0, 0, retainedWidth, retainedHeight,
                                 GL_COLOR_BUFFER_BIT, GL_NEAREST);
    retainedGl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    retainedBound = false;
    retainedComplete = true;
    frameRegionActive = false;
  }
  if (frameCapture) {
    int w = framebufferWidth, h = framebufferHeight;
    uint64_t bytes = uint64_t(w > 0 ? w : 0) * uint64_t(h > 0 ? h : 0) * 4u;
    if (w > 0 && h > 0 && bytes <= kMaxCaptureBytes) {
      context->MakeCurrent();
      VBytes frame;
      if (frame.Alloc(uint32_t(bytes))) {
        uint8_t* px = frame.Data();
        glFinish();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px);
        // GL rows run bottom-up; the capture's first row is the top.
        size_t stride = size_t(w) * 4u;
        uint8_t* tmp = static_cast<uint8_t*>(velmo::malloc(stride));
        if (tmp) {
          for (int i = 0; i < h / 2; ++i) {
            uint8_t* a = px + size_t(i) * stride;
            uint8_t* b = px + size_t(h - 1 - i) * stride;
            velmo::memcpy(tmp, a, stride);
            velmo::memcpy(a, b, stride);
            velmo::memcpy(b, tmp, stride);
          }
          velmo::free(tmp);
          capturedFrame = static_cast<VBytes&&>(frame);
          capturedWidth = w;
          capturedHeight = h;
        }
      }
    }
  }
  Present();
}

bool VGLRenderer::IsSmallChange(int64_t logicalPixels) const {
  const int64_t window = int64_t(logicalWidth > 0 ? logicalWidth : 0) * (logicalHeight > 0 ? logicalHeight : 0);
  return logicalPixels >= 0 && 2 * logicalPixels <= window;
}

void VGLRenderer::Present() {
  const int w = framebufferWidth > 0 ? framebufferWidth : 0;
  const int h = framebufferHeight > 0 ? framebufferHeight : 0;
  lastPresentedRegions = false;
  lastSwapped = false;
  lastPresentedPixels = int64_t(w) * h;
  if (presentKind == Present_CopyRegions) {
    int64_t regionPixels = 0;
    for (int i = 0; i < presentRectCount; ++i) regionPixels += int64_t(presentRects[i].w) * presentRects[i].h;
    bool ok = true;
    if (frameIsPartial && 2 * regionPixels <= int64_t(w) * h) {
      for (int i = 0; i < presentRectCount; ++i) {
        const VGLClipRect& r = presentRects[i];
        ok = context->PresentRegion(r.x, r.y, r.w, r.h) && ok;
      }
      lastPresentedPixels = regionPixels;
      lastPresentedRegions = true;
      backKept = ok;
      backWidth = w;
      backHeight = h;
      return;
    }
    if (!frameIsPartial && keepFrameWanted) {
      // Small changes follow: the back buffer keeps this frame for them.
      backKept = context->PresentRegion(0, 0, w, h);
      backWidth = w;
      backHeight = h;
      return;
    }
    // A large change or a full frame: one swap sends the window.
  }
  context->SwapBuffers();
  lastSwapped = true;
  backKept = presentKind == Present_SwapKeepsBack ||
             (presentKind == Present_CopyRegions && context->SwapKeepsBackBuffer());
  backWidth = w;
  backHeight = h;
}

void VGLRenderer::SetFrameCapture(bool on) {
  frameCapture = on;
  if (!on) {
    capturedFrame = VBytes();
    capturedWidth = 0;
    capturedHeight = 0;
  }
}

bool VGLRenderer::GetCapturedFrame(VBytes* out, int* width, int* height) const {
  if (capturedWidth <= 0 || capturedHeight <= 0) return false;
  if (out) *out = capturedFrame;
  if (width) *width = capturedWidth;
  if (height) *height = capturedHeight;
  return true;
}

// ---- batches ----

bool VGLRenderer::ReserveBasic(int n) {
  if (!shaders) return false;
  return ReserveVertices(&shaders->basicVerts, shaders->basicCount, &shaders->basicCapacity, n,
                         kGLBasicBatchLimit, 1024);
}

bool VGLRenderer::ReserveSdf(int n) {
  if (!shaders) return false;
  return ReserveVertices(&shaders->sdfVerts, shaders->sdfCount, &shaders->sdfCapacity, n,
                         kGLSdfBatchLimit, 256);
}

void VGLRenderer::SetBatchState(bool useTexture, GLuint texture, bool premultiplied, bool opaque, bool tinted) {
  if (!shaders) return;
  FlushSdf();
  VGLShaderSet* s = shaders;
  bool pre = useTexture && premultiplied;
  bool solid = useTexture && opaque && !pre;
  bool tint = useTexture && tinted;
  if (useTexture != s->batchUsesTexture ||
      (useTexture && (texture != s->batchTexture || pre != s->batchPremultiplied || solid != s->batchOpaque ||
                      tint != s->batchTinted))) {
    FlushBasic();
    s->batchUsesTexture = useTexture;
    s->batchTexture = useTexture ? texture : 0;
    s->batchPremultiplied = pre;
    s->batchOpaque = solid;
    s->batchTinted = tint;
  }
}

void VGLRenderer::AddQuad(float x, float y, float w, float h, float u0, float v0, float u1, float v1,
                          const VColor& c) {
  VGLShaderSet* s = shaders;
  if (!s) return;
  if ((!s->basicVerts || s->basicCapacity - s->basicCount < 6) && !ReserveBasic(6)) return;
  VGLBasicVertex* v = s->basicVerts + s->basicCount;
  PutBasic(&v[0], x, y, u0, v0, c);
  PutBasic(&v[1], x + w, y, u1, v0, c);
  PutBasic(&v[2], x + w, y + h, u1, v1, c);
  PutBasic(&v[3], x, y, u0, v0, c);
  PutBasic(&v[4], x + w, y + h, u1, v1, c);
  PutBasic(&v[5], x, y + h, u0, v1, c);
  s->basicCount += 6;
}

void VGLRenderer::FlushBasic() {
  VGLShaderSet* s = shaders;
  if (!s || s->basicCount <= 0) return;
  if (scissorEmpty || OutsideScissor(&s->basicVerts[0].x, s->basicCount, sizeof(VGLBasicVertex) / sizeof(float))) {
    // The clip leaves no pixel of the batch: nothing to draw.
    s->basicCount = 0;
    return;
  }
  ++drawCalls;
  const VGLEntryPoints& gl = s->gl;
  bool pre = s->batchUsesTexture && s->batchPremultiplied;
  // Blending an alpha-1 source gives the source: an opaque texture skips it
  // (no read of the destination).
  bool solid = s->batchUsesTexture && s->batchOpaque;
  if (solid) glDisable(GL_BLEND);
  if (pre) glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl.glBindBuffer(GL_ARRAY_BUFFER, s->basicBuffer);
  gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(s->basicCount) * sizeof(VGLBasicVertex)),
                  s->basicVerts, GL_STREAM_DRAW);
  const GLsizei stride = sizeof(VGLBasicVertex);
  gl.glEnableVertexAttribArray(0);
  gl.glEnableVertexAttribArray(1);
  gl.glEnableVertexAttribArray(2);
  gl.glVertexAttribPointer(0, 2, GL_FLOAT, 0, stride, reinterpret_cast<const void*>(0));
  gl.glVertexAttribPointer(1, 2, GL_FLOAT, 0, stride, reinterpret_cast<const void*>(8));
  gl.glVertexAttribPointer(2, 4, GL_FLOAT, 0, stride, reinterpret_cast<const void*>(16));
  const int kind = !s->batchUsesTexture ? 0 : (s->batchTinted ? 1 : 2);
  const GLuint programs[3] = {s->basicProgram, s->tintedProgram, s->copyProgram};
  const GLint projLocs[3] = {s->basicProjLoc, s->tintedProjLoc, s->copyProjLoc};
  if (s->quadProgramInUse != programs[kind]) {
    gl.glUseProgram(programs[kind]);
    s->quadProgramInUse = programs[kind];
  }
  if (!(s->quadProjectionSet & (1u << kind))) {
    if (projLocs[kind] >= 0) gl.glUniformMatrix4fv(projLocs[kind], 1, 0, s->projection);
    s->quadProjectionSet |= 1u << kind;
  }
  if (s->batchUsesTexture) {
    gl.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s->batchTexture);
  }
  glDrawArrays(GL_TRIANGLES, 0, s->basicCount);
  s->basicCount = 0;
  if (pre) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (solid) glEnable(GL_BLEND);
}

void VGLRenderer::AddSdfBox(float x, float y, float w, float h, float pad, float rTopLeft,
                            float rTopRight, float rBottomRight, float rBottomLeft,
                            float strokeWidth, float sigma, const VColor& c) {
  if (!(w > 0.0f) || !(h > 0.0f) || !ReserveSdf(6)) return;
  float hw = w * 0.5f, hh = h * 0.5f;
  float cx = x + hw, cy = y + hh;
  float lim = Min(hw, hh);
  float rtl = Min(rTopLeft, lim), rtr = Min(rTopRight, lim);
  float rbr = Min(rBottomRight, lim), rbl = Min(rBottomLeft, lim);
  float x0 = x - pad, y0 = y - pad, x1 = x + w + pad, y1 = y + h + pad;
  const float px[6] = {x0, x1, x1, x0, x1, x0};
  const float py[6] = {y0, y0, y1, y0, y1, y1};
  VGLSdfVertex* v = shaders->sdfVerts + shaders->sdfCount;
  for (int i = 0; i < 6; ++i) {
    v[i] = VGLSdfVertex{px[i], py[i], px[i] - cx, py[i] - cy, c.r, c.g, c.b, c.a, hw, hh,
                        rbr, rtr, rbl, rtl, strokeWidth, sigma};
  }
  shaders->sdfCount += 6;
}

void VGLRenderer::AddSdfCapsule(float cx, float cy, float halfLength, float halfWidth, float dx,
                                float dy, float pad, const VColor& c) {
  if (!(halfLength > 0.0f) || !(halfWidth > 0.0f) || !ReserveSdf(6)) return;
  float ex = halfLength + pad, ey = halfWidth + pad;
  const float lx[6] = {-ex, ex, ex, -ex, ex, -ex};
  const float ly[6] = {-ey, -ey, ey, -ey, ey, ey};
  VGLSdfVertex* v = shaders->sdfVerts + shaders->sdfCount;
  for (int i = 0; i < 6; ++i) {
    float x = cx + lx[i] * dx - ly[i] * dy;
    float y = cy + lx[i] * dy + ly[i] * dx;
    v[i] = VGLSdfVertex{x, y, lx[i], ly[i], c.r, c.g, c.b, c.a, halfLength, halfWidth,
                        halfWidth, halfWidth, halfWidth, halfWidth, 0.0f, 0.0f};
  }
  shaders->sdfCount += 6;
}

void VGLRenderer::FlushSdf() {
  VGLShaderSet* s = shaders;
  if (!s || s->sdfCount <= 0 || !s->sdfProgram) return;
  if (scissorEmpty || OutsideScissor(&s->sdfVerts[0].x, s->sdfCount, sizeof(VGLSdfVertex) / sizeof(float))) {
    s->sdfCount = 0;
    return;
  }
  ++drawCalls;
  const VGLEntryPoints& gl = s->gl;
  gl.glUseProgram(s->sdfProgram);
  if (s->sdfProjLoc >= 0 && s->sdfNeedsProjection) {
    gl.glUniformMatrix4fv(s->sdfProjLoc, 1, 0, s->projection);
    s->sdfNeedsProjection = false;
  }
  gl.glBindBuffer(GL_ARRAY_BUFFER, s->sdfBuffer);
  gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(s->sdfCount) * sizeof(VGLSdfVertex)),
                  s->sdfVerts, GL_STREAM_DRAW);
  const GLsizei stride = sizeof(VGLSdfVertex);
  const GLint sizes[6] = {2, 2, 4, 2, 4, 2};
  const int offsets[6] = {0, 8, 16, 32, 40, 56};
  for (GLuint i = 0; i < 6; ++i) {
    gl.glEnableVertexAttribArray(i);
    gl.glVertexAttribPointer(i, sizes[i], GL_FLOAT, 0, stride,
                             reinterpret_cast<const void*>(intptr_t(offsets[i])));
  }
  glDrawArrays(GL_TRIANGLES, 0, s->sdfCount);
  s->sdfCount = 0;
  gl.glDisableVertexAttribArray(3);
  gl.glDisableVertexAttribArray(4);
  gl.glDisableVertexAttribArray(5);
  s->quadProgramInUse = 0;
}

bool VGLRenderer::OutsideScissor(const float* first, int count, size_t stride) const {
  if (!scissorOn || count <= 0 || logicalWidth <= 0 || logicalHeight <= 0) return false;
  float x0 = first[0], x1 = first[0], y0 = first[1], y1 = first[1];
  for (int i = 1; i < count; ++i) {
    const float* v = first + size_t(i) * stride;
    x0 = Min(x0, v[0]);
    x1 = Max(x1, v[0]);
    y0 = Min(y0, v[1]);
    y1 = Max(y1, v[1]);
  }
  // The vertices' bounds in framebuffer pixels (y up), a pixel of margin
  // on each side; a batch whose bounds miss the scissor box covers no pixel
  // centre inside it.
  const float sx = float(framebufferWidth) / float(logicalWidth);
  const float sy = float(framebufferHeight) / float(logicalHeight);
  const float left = x0 * sx - 1.0f, right = x1 * sx + 1.0f;
  const float bottom = float(framebufferHeight) - y1 * sy - 1.0f, top = float(framebufferHeight) - y0 * sy + 1.0f;
  const VGLClipRect& b = scissorBox;
  return right <= float(b.x) || left >= float(b.x + b.w) || top <= float(b.y) || bottom >= float(b.y + b.h);
}

void VGLRenderer::FlushAll() {
  FlushBasic();
  FlushSdf();
}

// ---- clip stack ----

void VGLRenderer::ScissorFromLogical(const VGLClipRect& clip) {
  VGLClipRect r = clip;
  if (frameRegionActive) {
    int left = Max(r.x, frameRegion.x), right = Min(r.x + r.w, frameRegion.x + frameRegion.w);
    int upper = Max(r.y, frameRegion.y), lower = Min(r.y + r.h, frameRegion.y + frameRegion.h);
    r = VGLClipRect{left, upper, Max(right - left, 0), Max(lower - upper, 0)};
  }
  float sx = logicalWidth > 0 ? float(framebufferWidth) / float(logicalWidth) : 1.0f;
  float sy = logicalHeight > 0 ? float(framebufferHeight) / float(logicalHeight) : 1.0f;
  int x = Trunc(float(r.x) * sx + 0.5f);
  int y = Trunc(float(framebufferHeight) - float(r.y + r.h) * sy + 0.5f);
  int w = Trunc(float(r.w) * sx + 0.5f);
  int h = Trunc(float(r.h) * sy + 0.5f);
  scissorEmpty = w <= 0 || h <= 0;
  scissorOn = true;
  scissorBox = VGLClipRect{x, y, w, h};
  glScissor(x, y, w, h);
}

void VGLRenderer::PushClip(int x, int y, int w, int h) {
  VGLClipRect r{x, y, w < 0 ? 0 : w, h < 0 ? 0 : h};
  if (clipDepth > 0) {
    const VGLClipRect& top = clipStack[Min(clipDepth, kGLClipStackSize) - 1];
    int left = Max(r.x, top.x), right = Min(r.x + r.w, top.x + top.w);
    int upper = Max(r.y, top.y), lower = Min(r.y + r.h, top.y + top.h);
    r = VGLClipRect{left, upper, Max(right - left, 0), Max(lower - upper, 0)};
  }
  if (clipDepth < kGLClipStackSize) clipStack[clipDepth] = r;
  ++clipDepth;
  if (!ContextValid()) return;
  FlushAll();
  glEnable(GL_SCISSOR_TEST);
  ScissorFromLogical(r);
}

void VGLRenderer::PopClip() {
  if (clipDepth > 0) --clipDepth;
  if (!ContextValid()) return;
  FlushAll();
  if (clipDepth == 0) {
    if (frameRegionActive) {
      ScissorFromLogical(frameRegion);
      return;
    }
    glDisable(GL_SCISSOR_TEST);
    scissorEmpty = false;
    scissorOn = false;
    return;
  }
  glEnable(GL_SCISSOR_TEST);
  ScissorFromLogical(clipStack[Min(clipDepth, kGLClipStackSize) - 1]);
}

// ---- shapes ----

void VGLRenderer::FillRect(int x, int y, int w, int h, const VColor& c) {
  if (!ContextValid()) return;
  if (shaders) {
    // Solid quads after solid quads keep the batch as it is.
    if (shaders->batchUsesTexture || shaders->sdfCount > 0) SetBatchState(false, 0, false);
    AddQuad(float(x), float(y), float(w), float(h), 0.0f, 0.0f, 0.0f, 0.0f, c);
    return;
  }
  glColor4f(c.r, c.g, c.b, c.a);
  glBegin(GL_QUADS);
  glVertex2f(float(x), float(y));
  glVertex2f(float(x + w), float(y));
  glVertex2f(float(x + w), float(y + h));
  glVertex2f(float(x), float(y + h));
  glEnd();
}

void VGLRenderer::FillGradientRect(int x, int y, int w, int h, const VColor& c1, const VColor& c2,
                                   bool vertical) {
  if (!ContextValid()) return;
  const VColor& tl = c1;
  const VColor& br = c2;
  const VColor& tr = vertical ? c1 : c2;
  const VColor& bl = vertical ? c2 : c1;
  float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
  if (shaders) {
    SetBatchState(false, 0, false);
    if (!ReserveBasic(6)) return;
    VGLBasicVertex* v = shaders->basicVerts + shaders->basicCount;
    PutBasic(&v[0], x0, y0, 0, 0, tl);
    PutBasic(&v[1], x1, y0, 0, 0, tr);
    PutBasic(&v[2], x1, y1, 0, 0, br);
    PutBasic(&v[3], x0, y0, 0, 0, tl);
    PutBasic(&v[4], x1, y1, 0, 0, br);
    PutBasic(&v[5], x0, y1, 0, 0, bl);
    shaders->basicCount += 6;
    return;
  }
  glBegin(GL_QUADS);
  glColor4f(tl.r, tl.g, tl.b, tl.a);
  glVertex2f(x0, y0);
  glColor4f(tr.r, tr.g, tr.b, tr.a);
  glVertex2f(x1, y0);
  glColor4f(br.r, br.g, br.b, br.a);
  glVertex2f(x1, y1);
  glColor4f(bl.r, bl.g, bl.b, bl.a);
  glVertex2f(x0, y1);
  glEnd();
}

void VGLRenderer::FillRoundRect(int x, int y, int w, int h, int radius, const VColor& c) {
  if (!ContextValid() || w <= 0 || h <= 0) return;
  if (radius <= 0) {
    FillRect(x, y, w, h, c);
    return;
  }
  if (shaders && shaders->sdfProgram) {
    float r = float(radius);
    FillRoundRectF(float(x), float(y), float(w), float(h), r, r, r, r, c);
    return;
  }
  int r = Min(radius, Min(w / 2, h / 2));
  FillRect(x + r, y, w - 2 * r, h, c);
  FillRect(x, y + r, r, h - 2 * r, c);
  FillRect(x + w - r, y + r, r, h - 2 * r, c);
  int n = r / 2;
  if (n < 8) n = 8;
  if (n > 32) n = 32;
  const double kPi = 3.14159265358979323846;
  const double cxs[4] = {double(x + r), double(x + w - r), double(x + w - r), double(x + r)};
  const double cys[4] = {double(y + r), double(y + r), double(y + h - r), double(y + h - r)};
  const double starts[4] = {kPi, 1.5 * kPi, 0.0, 0.5 * kPi};
  double step = (kPi / 2.0) / double(n);
  float pts[12 * 32 * 2];
  int k = 0;
  for (int q = 0; q < 4; ++q) {
    for (int i = 0; i < n; ++i) {
      double a0 = starts[q] + step * double(i), a1 = a0 + step;
      pts[k++] = float(cxs[q]);
      pts[k++] = float(cys[q]);
      pts[k++] = float(cxs[q] + double(r) * velmo::cos(a0));
      pts[k++] = float(cys[q] + double(r) * velmo::sin(a0));
      pts[k++] = float(cxs[q] + double(r) * velmo::cos(a1));
      pts[k++] = float(cys[q] + double(r) * velmo::sin(a1));
    }
  }
  FillTriangles(pts, 12 * n, c);
}

void VGLRenderer::FillRoundRectF(float x, float y, float w, float h, float rTopLeft,
                                 float rTopRight, float rBottomRight, float rBottomLeft,
                                 const VColor& c) {
  if (!ContextValid()) return;
  if (shaders && shaders->sdfProgram) {
    FlushBasic();
    AddSdfBox(x, y, w, h, 1.0f, rTopLeft, rTopRight, rBottomRight, rBottomLeft, 0.0f, 0.0f, c);
    return;
  }
  float r = Max(Max(rTopLeft, rTopRight), Max(rBottomRight, rBottomLeft));
  FillRoundRect(Trunc(x + 0.5f), Trunc(y + 0.5f), Trunc(w + 0.5f), Trunc(h + 0.5f),
                Trunc(r + 0.5f), c);
}

void VGLRenderer::StrokeRoundRect(float x, float y, float w, float h, float rTopLeft,
                                  float rTopRight, float rBottomRight, float rBottomLeft,
                                  float strokeWidth, const VColor& c) {
  if (!ContextValid() || !(strokeWidth > 0.0f)) return;
  if (shaders && shaders->sdfProgram) {
    FlushBasic();
    AddSdfBox(x, y, w, h, 1.0f, rTopLeft, rTopRight, rBottomRight, rBottomLeft, strokeWidth, 0.0f,
              c);
    return;
  }
  int xi = Trunc(x + 0.5f), yi = Trunc(y + 0.5f), wi = Trunc(w + 0.5f), hi = Trunc(h + 0.5f);
  int s = Max(Trunc(strokeWidth + 0.5f), 1);
  FillRect(xi, yi, wi, s, c);
  FillRect(xi, yi + hi - s, wi, s, c);
  FillRect(xi, yi + s, s, hi - 2 * s, c);
  FillRect(xi + wi - s, yi + s, s, hi - 2 * s, c);
}

void VGLRenderer::DrawShadow(int x, int y, int w, int h, int blur, int dx, int dy, const VColor& c) {
  if (!ContextValid() || blur <= 0 || w <= 0 || h <= 0) return;
  if (shaders && shaders->sdfProgram) {
    DrawShadowSdf(float(x), float(y), float(w), float(h), 0, 0, 0, 0, float(blur) * 0.5f,
                  float(dx), float(dy), c);
    return;
  }
  int X = x + dx, Y = y + dy, b = blur;
  VColor clear = WithAlpha(c, 0.0f);
  VColor half = WithAlpha(c, c.a * 0.5f);
  FillGradientRect(X, Y - b, w, b, clear, c, true);
  FillGradientRect(X, Y + h, w, b, c, clear, true);
  FillGradientRect(X - b, Y, b, h, clear, c, false);
  FillGradientRect(X + w, Y, b, h, c, clear, false);
  FillGradientRect(X - b, Y - b, b, b, clear, half, true);
  FillGradientRect(X + w, Y - b, b, b, clear, half, true);
  FillGradientRect(X - b, Y + h, b, b, half, clear, true);
  FillGradientRect(X + w, Y + h, b, b, half, clear, true);
}

void VGLRenderer::DrawShadowSdf(float x, float y, float w, float h, float rTopLeft, float rTopRight,
                                float rBottomRight, float rBottomLeft, float sigma, float dx,
                                float dy, const VColor& c) {
  if (!ContextValid() || !(sigma > 0.0f)) return;
  if (shaders && shaders->sdfProgram) {
    FlushBasic();
    AddSdfBox(x + dx, y + dy, w, h, 3.0f * sigma + 1.0f, rTopLeft, rTopRight, rBottomRight,
              rBottomLeft, 0.0f, sigma, c);
    return;
  }
  DrawShadow(Trunc(x + 0.5f), Trunc(y + 0.5f), Trunc(w + 0.5f), Trunc(h + 0.5f),
             Trunc(2.0f * sigma + 0.5f), Trunc(dx + 0.5f), Trunc(dy + 0.5f), c);
}

void VGLRenderer::DrawLine(float x1, float y1, float x2, float y2, float halfWidth, const VColor& c) {
  if (!ContextValid() || !(halfWidth > 0.0f)) return;
  float dx = x2 - x1, dy = y2 - y1;
  float len = float(velmo::sqrt(double(dx) * dx + double(dy) * dy));
  if (len < 1e-4f) {
    FillRoundRectF(x1 - halfWidth, y1 - halfWidth, 2.0f * halfWidth, 2.0f * halfWidth, halfWidth,
                   halfWidth, halfWidth, halfWidth, c);
    return;
  }
  float ux = dx / len, uy = dy / len;
  if (shaders && shaders->sdfProgram) {
    FlushBasic();
    AddSdfCapsule((x1 + x2) * 0.5f, (y1 + y2) * 0.5f, len * 0.5f, halfWidth, ux, uy, 1.0f, c);
    return;
  }
  float nx = -uy * halfWidth, ny = ux * halfWidth;
  const float pts[12] = {x1 + nx, y1 + ny, x2 + nx, y2 + ny, x2 - nx, y2 - ny,
                         x1 + nx, y1 + ny, x2 - nx, y2 - ny, x1 - nx, y1 - ny};
  FillTriangles(pts, 6, c);
}

void VGLRenderer::FillTriangles(const float* points, int count, const VColor& c) {
  if (!ContextValid() || !points || count < 3 || count % 3 != 0) return;
  if (shaders) {
    SetBatchState(false, 0, false);
    if (!ReserveBasic(count)) return;
    VGLBasicVertex* v = shaders->basicVerts + shaders->basicCount;
    for (int i = 0; i < count; ++i) PutBasic(&v[i], points[2 * i], points[2 * i + 1], 0, 0, c);
    shaders->basicCount += count;
    return;
  }
  glColor4f(c.r, c.g, c.b, c.a);
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < count; ++i) glVertex2f(points[2 * i], points[2 * i + 1]);
  glEnd();
}

}  // namespace velmo
