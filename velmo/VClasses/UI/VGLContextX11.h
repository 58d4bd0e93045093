// GLX pieces of VGLContext for Linux code: choosing the framebuffer
// configuration a GL window is made with, and building a context on a native
// X window.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmo {

class VGLContext;

// The configuration for a UI window: RGBA 8 bits each, depth 24, stencil 8,
// double-buffered, drawable to a window, true colour; one whose swap keeps
// the back buffer first, where the server offers the swap method. Null when
// the server offers none. *visual (when given) receives the matching visual,
// to be freed with XFree; null on failure.
void* GLChooseX11FBConfig(Display* display, int screen, XVisualInfo** visual);

// GLX_OML_swap_method: the attribute and its value for a swap that copies
// the back buffer to the window and keeps it.
constexpr int kGLXSwapMethodOml = 0x8060;
constexpr int kGLXSwapCopyOml = 0x8062;
// True when the server offers the swap method attribute (and the preference
// is on): window configurations then ask for a copying swap first.
bool GLXOffersSwapCopy(Display* display, int screen);

#ifdef VELMO_TEST_HOOKS
// Off: configurations are chosen without regard to the swap method (tests
// of the path where a swap leaves the back buffer undefined).
void SetGLPreferSwapCopyForTest(bool on);
#endif

// VGLContext::Create for a native window made with the visual of fbConfig.
// Same results and texts as VGLContext::Create.
bool GLContextCreateForX11Window(VGLContext* context, Display* display, Window window,
                                 void* fbConfig);

}  // namespace velmo
