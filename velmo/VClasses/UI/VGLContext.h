// OpenGL rendering context of a VUIWindow (WGL on Windows, GLX on Linux) and
// the run-time lookup of the OpenGL 2.0 to 3.3 entry points the shader path
// needs.
#pragma once
#include <stdint.h>

#include "VString.h"
#include "VGLApi.h"

namespace velmo {

class VUIWindow;
struct VGLContextImpl;
struct VGLShaderSet;

class VGLContext {
 public:
  VGLContext();
  ~VGLContext();
  VGLContext(const VGLContext&) = delete;
  VGLContext& operator=(const VGLContext&) = delete;

  // Builds the context for an open window. Before the call wantCoreProfile = 1
  // asks for an OpenGL 3.3 core context; afterwards it tells whether one was
  // made (0: a legacy context, the reason left in the last error). True also
  // after such a fallback. The context is not left current.
  bool Create(VUIWindow* window);
  void Release();
  bool IsValid() const;
  void MakeCurrent();
  void SwapBuffers();
  // interval 0..255; false without a context or without the swap-control
  // extension, else the extension's answer.
  bool SetSwapInterval(int interval);
  // Partial present. True when the platform can copy one rectangle of the
  // back buffer to the window and leave the back buffer as it was
  // (GLX_MESA_copy_sub_buffer). Asked of the context once.
  bool CanPresentRegion();
  // Copies (x, y, w, h) of the back buffer to the window: framebuffer pixels
  // counted as glScissor counts them (origin at the bottom left). The back
  // buffer keeps its content; the copy flushes the context first. False when
  // the platform has no such copy or the window is gone.
  bool PresentRegion(int x, int y, int w, int h);
  // True when the pixel format promises that a swap copies the back buffer
  // to the window and keeps it (a WGL format with PFD_SWAP_COPY), so a frame
  // may repaint only its changed parts before the swap.
  bool SwapKeepsBackBuffer();
  VString GetLastError() const;
  // Always 0 x 0: the renderer takes the window's client size.
  void GetDrawableSize(int* width, int* height) const;

  int wantCoreProfile;
  bool wantHdr;
  bool hdrActive;
  float hdrScale;
  VGLContextImpl* impl;
};

// The first member of VGLShaderSet (VGLRenderer.h): the loaded flag and the
// 28 entry points in lookup order.
struct VGLEntryPoints {
  bool loaded;
  PfnGlCreateShader glCreateShader;
  PfnGlShaderSource glShaderSource;
  PfnGlCompileShader glCompileShader;
  PfnGlGetShaderiv glGetShaderiv;
  PfnGlGetShaderInfoLog glGetShaderInfoLog;
  PfnGlDeleteShader glDeleteShader;
  PfnGlCreateProgram glCreateProgram;
  PfnGlAttachShader glAttachShader;
  PfnGlLinkProgram glLinkProgram;
  PfnGlGetProgramiv glGetProgramiv;
  PfnGlGetProgramInfoLog glGetProgramInfoLog;
  PfnGlUseProgram glUseProgram;
  PfnGlDeleteProgram glDeleteProgram;
  PfnGlGetUniformLocation glGetUniformLocation;
  PfnGlUniformMatrix4fv glUniformMatrix4fv;
  PfnGlUniform1i glUniform1i;
  PfnGlUniform4f glUniform4f;
  PfnGlGenBuffers glGenBuffers;
  PfnGlBindBuffer glBindBuffer;
  PfnGlBufferData glBufferData;
  PfnGlDeleteBuffers glDeleteBuffers;
  PfnGlGenVertexArrays glGenVertexArrays;
  PfnGlBindVertexArray glBindVertexArray;
  PfnGlDeleteVertexArrays glDeleteVertexArrays;
  PfnGlEnableVertexAttribArray glEnableVertexAttribArray;
  PfnGlDisableVertexAttribArray glDisableVertexAttribArray;
  PfnGlVertexAttribPointer glVertexAttribPointer;
  PfnGlActiveTexture glActiveTexture;
};

constexpr int kGLEntryPointCount = 28;
// The names in lookup order (index i fills the i-th pointer above).
extern const char* const kGLEntryPointNames[kGLEntryPointCount];

// Loads the 28 entry points once; stops with false at the first missing one
// (entries fetched so far stay, the loaded flag stays clear). Needs a current
// context.
bool LoadGLFunctions(VGLShaderSet* set);
bool LoadGLFunctions(VGLEntryPoints* entries);

// SDR white scale for HDR output from the display's SDR white level
// (thousandths of 80 nits): 600 / max(nits, 80) within 1.5..4, with 200 nits
// when the level could not be read or is 0.
float HdrWhiteScaleFromSdrLevel(bool levelRead, uint32_t level);

// The platform's lookup (wglGetProcAddress / glXGetProcAddressARB); null for a
// missing entry point. The platform's "not found" markers count as null.
void* GLGetProcAddress(const char* name);

#ifdef VELMO_TEST_HOOKS
// Replaces the lookup used by LoadGLFunctions (null restores the platform's);
// a test blocks names by answering null and forwards others to
// GLGetProcAddress.
typedef void* (*VGLProcLookupHook)(const char* name);
void SetGLProcLookupHookForTest(VGLProcLookupHook hook);
#endif

}  // namespace velmo
