// Portable part of VGLContext and the entry-point loader.
#include "VGLContext.h"

#include <new>

#include "VGLContextInternal.h"
#include "VGLRenderer.h"
#include "VRuntime.h"

namespace velmo {

const char* const kGLEntryPointNames[kGLEntryPointCount] = {
    "glCreateShader",      "glShaderSource",          "glCompileShader",
    "glGetShaderiv",       "glGetShaderInfoLog",      "glDeleteShader",
    "glCreateProgram",     "glAttachShader",          "glLinkProgram",
    "glGetProgramiv",      "glGetProgramInfoLog",     "glUseProgram",
    "glDeleteProgram",     "glGetUniformLocation",    "glUniformMatrix4fv",
    "glUniform1i",         "glUniform4f",             "glGenBuffers",
    "glBindBuffer",        "glBufferData",            "glDeleteBuffers",
    "glGenVertexArrays",   "glBindVertexArray",       "glDeleteVertexArrays",
    "glEnableVertexAttribArray", "glDisableVertexAttribArray", "glVertexAttribPointer",
    "glActiveTexture",
};

#ifdef VELMO_TEST_HOOKS
constinit VGLProcLookupHook g_glLookupHook = nullptr;
void SetGLProcLookupHookForTest(VGLProcLookupHook hook) { g_glLookupHook = hook; }
#endif

void* GLLookupProc(const char* name) {
#ifdef VELMO_TEST_HOOKS
  if (g_glLookupHook) return g_glLookupHook(name);
#endif
  return GLGetProcAddress(name);
}

VGLContext::VGLContext() : wantCoreProfile(0), wantHdr(false), hdrActive(false), hdrScale(1.0f) {
  impl = static_cast<VGLContextImpl*>(velmo::calloc(1, sizeof(VGLContextImpl)));
  if (impl) new (impl) VGLContextImpl();
}

VGLContext::~VGLContext() {
  Release();
  if (impl) {
    impl->~VGLContextImpl();
    velmo::free(impl);
    impl = nullptr;
  }
}

void VGLContext::Release() {
  if (impl) GLPlatformRelease(impl);
}

bool VGLContext::IsValid() const { return impl && impl->context; }

VString VGLContext::GetLastError() const { return impl ? impl->lastError : VString(); }

void VGLContext::GetDrawableSize(int* width, int* height) const {
  if (width) *width = 0;
  if (height) *height = 0;
}

float HdrWhiteScaleFromSdrLevel(bool levelRead, uint32_t level) {
  float nits = float(level) * 0.08f;
  if (!levelRead || level == 0) nits = 200.0f;
  float scale = 600.0f / (nits > 80.0f ? nits : 80.0f);
  if (scale < 1.5f) scale = 1.5f;
  if (scale > 4.0f) scale = 4.0f;
  return scale;
}

bool LoadGLFunctions(VGLEntryPoints* entries) {
  if (!entries) return false;
  if (entries->loaded) return true;
  // The pointers follow the flag in lookup order.
  void** slots[kGLEntryPointCount] = {
      reinterpret_cast<void**>(&entries->glCreateShader),
      reinterpret_cast<void**>(&entries->glShaderSource),
      reinterpret_cast<void**>(&entries->glCompileShader),
      reinterpret_cast<void**>(&entries->glGetShaderiv),
      reinterpret_cast<void**>(&entries->glGetShaderInfoLog),
      reinterpret_cast<void**>(&entries->glDeleteShader),
      reinterpret_cast<void**>(&entries->glCreateProgram),
      reinterpret_cast<void**>(&entries->glAttachShader),
      reinterpret_cast<void**>(&entries->glLinkProgram),
      reinterpret_cast<void**>(&entries->glGetProgramiv),
      reinterpret_cast<void**>(&entries->glGetProgramInfoLog),
      reinterpret_cast<void**>(&entries->glUseProgram),
      reinterpret_cast<void**>(&entries->glDeleteProgram),
      reinterpret_cast<void**>(&entries->glGetUniformLocation),
      reinterpret_cast<void**>(&entries->glUniformMatrix4fv),
      reinterpret_cast<void**>(&entries->glUniform1i),
      reinterpret_cast<void**>(&entries->glUniform4f),
      reinterpret_cast<void**>(&entries->glGenBuffers),
      reinterpret_cast<void**>(&entries->glBindBuffer),
      reinterpret_cast<void**>(&entries->glBufferData),
      reinterpret_cast<void**>(&entries->glDeleteBuffers),
      reinterpret_cast<void**>(&entries->glGenVertexArrays),
      reinterpret_cast<void**>(&entries->glBindVertexArray),
      reinterpret_cast<void**>(&entries->glDeleteVertexArrays),
      reinterpret_cast<void**>(&entries->glEnableVertexAttribArray),
      reinterpret_cast<void**>(&entries->glDisableVertexAttribArray),
      reinterpret_cast<void**>(&entries->glVertexAttribPointer),
      reinterpret_cast<void**>(&entries->glActiveTexture),
  };
  for (int i = 0; i < kGLEntryPointCount; ++i) {
    void* p = GLLookupProc(kGLEntryPointNames[i]);
    if (!p) return false;
    *slots[i] = p;
  }
  entries->loaded = true;
  return true;
}

bool LoadGLFunctions(VGLShaderSet* set) { return set ? LoadGLFunctions(&set->gl) : false; }

}  // namespace velmo
