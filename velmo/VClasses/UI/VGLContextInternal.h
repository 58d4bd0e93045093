// The platform record behind VGLContext, shared by the portable part and the
// WGL/GLX layers.
#pragma once
#include <stdint.h>

#include "VGLContext.h"
#include "VString.h"

namespace velmo {

struct VGLContextImpl {
  void* window;    // HWND / X window id
  void* device;    // HDC / Display*
  void* context;   // HGLRC / GLXContext
  void* config;    // GLXFBConfig (unused with WGL)
  VUIWindow* owner;  // the window the context was made for; null for a bare native window
  VString lastError;
  // Partial present, looked up on first use for this context: the
  // platform's copy-sub-buffer entry point, or whether swaps keep the back
  // buffer.
  bool presentLookupDone;
  void* copySubBuffer;
  bool swapLookupDone;  // GLX: the configuration's swap method was read
  bool swapKeepsBack;
  // GLX: the bind serial and the thread of this context's last bind by
  // MakeCurrent (0 = none), so that a frame whose context is still current
  // does not bind it again.
  uint64_t boundSerial;
  uintptr_t boundThread;
};

// Entry-point lookup that honours the test hook; the platform layers fetch
// their extension functions through it too.
void* GLLookupProc(const char* name);

// Platform layer.
void GLPlatformRelease(VGLContextImpl* impl);

}  // namespace velmo
