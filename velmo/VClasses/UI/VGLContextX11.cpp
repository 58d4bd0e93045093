// GLX layer of VGLContext.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pthread.h>

#include "VGLContext.h"
#include "VGLContextInternal.h"
#include "VGLContextX11.h"
#include "VRuntime.h"
#include "VUIDisplayX11.h"
#include "VUIWindow.h"

// GLX 1.3 and the GLX_ARB_create_context / swap-control extensions (values
// from the Khronos registry).
typedef struct __GLXcontextRec* GLXContext;
typedef struct __GLXFBConfigRec* GLXFBConfig;
typedef XID GLXDrawable;

extern "C" {
const char* glXQueryExtensionsString(Display* dpy, int screen);
void (*glXGetProcAddressARB(const GLubyte* name))();
GLXFBConfig* glXChooseFBConfig(Display* dpy, int screen, const int* attribList, int* nitems);
XVisualInfo* glXGetVisualFromFBConfig(Display* dpy, GLXFBConfig config);
GLXContext glXCreateNewContext(Display* dpy, GLXFBConfig config, int renderType,
                               GLXContext shareList, Bool direct);
int glXGetFBConfigAttrib(Display* dpy, GLXFBConfig config, int attribute, int* value);
Bool glXMakeCurrent(Display* dpy, GLXDrawable drawable, GLXContext ctx);
void glXDestroyContext(Display* dpy, GLXContext ctx);
void glXSwapBuffers(Display* dpy, GLXDrawable drawable);
}

namespace velmo {
namespace {

constexpr int GLX_DOUBLEBUFFER = 5;
constexpr int GLX_RED_SIZE = 8;
constexpr int GLX_GREEN_SIZE = 9;
constexpr int GLX_BLUE_SIZE = 10;
constexpr int GLX_ALPHA_SIZE = 11;
constexpr int GLX_DEPTH_SIZE = 12;
constexpr int GLX_STENCIL_SIZE = 13;
constexpr int GLX_X_VISUAL_TYPE = 0x22;
constexpr int GLX_TRUE_COLOR = 0x8002;
constexpr int GLX_WINDOW_BIT = 0x0001;
constexpr int GLX_RGBA_BIT = 0x0001;
constexpr int GLX_DRAWABLE_TYPE = 0x8010;
constexpr int GLX_RENDER_TYPE = 0x8011;
constexpr int GLX_X_RENDERABLE = 0x8012;
constexpr int GLX_RGBA_TYPE = 0x8014;
constexpr int GLX_CONTEXT_MAJOR_VERSION_ARB = 0x2091;
constexpr int GLX_CONTEXT_MINOR_VERSION_ARB = 0x2092;
constexpr int GLX_CONTEXT_PROFILE_MASK_ARB = 0x9126;
constexpr int GLX_CONTEXT_CORE_PROFILE_BIT_ARB = 0x0001;

typedef GLXContext (*PfnCreateContextAttribs)(Display* dpy, GLXFBConfig config,
                                              GLXContext shareContext, Bool direct,
                                              const int* attribList);
typedef void (*PfnSwapIntervalExt)(Display* dpy, GLXDrawable drawable, int interval);
typedef int (*PfnSwapIntervalMesa)(unsigned int interval);
typedef void (*PfnCopySubBufferMesa)(Display* dpy, GLXDrawable drawable, int x, int y, int width,
                                     int height);

// Counts the binds made through this file (any thread, any context). A
// context whose last bind carries the latest serial, made on the calling
// thread, is still that thread's current one: no other bind came after it.
uint64_t g_bindSerial = 0;

uint64_t NextBindSerial() { return __atomic_add_fetch(&g_bindSerial, 1, __ATOMIC_ACQ_REL); }

// Unbinds whatever context the thread has.
void Unbind(Display* dpy) {
  NextBindSerial();
  glXMakeCurrent(dpy, None, nullptr);
}

// Xlib's default error handler ends the process; a refused context request
// raises an X error, so requests that may be refused run under this trap.
constinit int g_trappedErrors = 0;
typedef int (*XErrorHandlerFn)(Display*, XErrorEvent*);
constinit XErrorHandlerFn g_previousHandler = nullptr;

int TrapHandler(Display*, XErrorEvent*) {
  ++g_trappedErrors;
  return 0;
}

void BeginTrap(Display* dpy) {
  XSync(dpy, False);
  g_trappedErrors = 0;
  g_previousHandler = XSetErrorHandler(TrapHandler);
}

// True when no X error arrived since BeginTrap.
bool EndTrap(Display* dpy) {
  XSync(dpy, False);
  XSetErrorHandler(g_previousHandler);
  g_previousHandler = nullptr;
  return g_trappedErrors == 0;
}

bool HasExtension(const char* list, const char* name) {
  if (!list || !name) return false;
  size_t n = velmo::strlen(name);
  const char* p = list;
  while (*p) {
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p && *p != ' ') ++p;
    if (size_t(p - start) == n && velmo::memcmp(start, name, n) == 0) return true;
  }
  return false;
}

int ScreenOfWindow(Display* dpy, Window window) {
  XWindowAttributes attrs;
  velmo::memset(&attrs, 0, sizeof(attrs));
  if (window && XGetWindowAttributes(dpy, window, &attrs) && attrs.screen)
    return XScreenNumberOfScreen(attrs.screen);
  return DefaultScreen(dpy);
}

bool WindowGone(const VGLContextImpl* impl);

}  // namespace

void* GLGetProcAddress(const char* name) {
  if (!name) return nullptr;
  return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

namespace {
constinit bool g_preferSwapCopy = true;
}  // namespace

#ifdef VELMO_TEST_HOOKS
void SetGLPreferSwapCopyForTest(bool on) { g_preferSwapCopy = on; }
#endif

bool GLXOffersSwapCopy(Display* display, int screen) {
  return g_preferSwapCopy && display &&
         HasExtension(glXQueryExtensionsString(display, screen), "GLX_OML_swap_method");
}

void* GLChooseX11FBConfig(Display* display, int screen, XVisualInfo** visual) {
  if (visual) *visual = nullptr;
  if (!display) return nullptr;
  // Where the server offers it (GLX_OML_swap_method), a configuration whose
  // swap copies the back buffer and keeps it comes first: frames after a
  // swap may then repaint only their changed regions. Otherwise any.
  for (int pass = GLXOffersSwapCopy(display, screen) ? 0 : 1; pass < 2; ++pass) {
    const int attribs[] = {GLX_X_RENDERABLE, True,
                           GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                           GLX_RENDER_TYPE, GLX_RGBA_BIT,
                           GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
                           GLX_RED_SIZE, 8,
                           GLX_GREEN_SIZE, 8,
                           GLX_BLUE_SIZE, 8,
                           GLX_ALPHA_SIZE, 8,
                           GLX_DEPTH_SIZE, 24,
                           GLX_STENCIL_SIZE, 8,
                           GLX_DOUBLEBUFFER, True,
                           pass == 0 ? kGLXSwapMethodOml : int(None), kGLXSwapCopyOml,
                           None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, attribs, &count);
    if (!configs || count <= 0) {
      if (configs) XFree(configs);
      continue;
    }
    // The server sorts by its preference; take the first with a visual.
    GLXFBConfig chosen = nullptr;
    for (int i = 0; i < count && !chosen; ++i) {
      XVisualInfo* vi = glXGetVisualFromFBConfig(display, configs[i]);
      if (!vi) continue;
      chosen = configs[i];
      if (visual)
        *visual = vi;
      else
        XFree(vi);
    }
    XFree(configs);
    if (chosen) return chosen;
  }
  return nullptr;
}

void GLPlatformRelease(VGLContextImpl* impl) {
  if (!impl) return;
  Display* dpy = static_cast<Display*>(impl->device);
  if (impl->context && dpy) {
    BeginTrap(dpy);
    Unbind(dpy);
    glXDestroyContext(dpy, static_cast<GLXContext>(impl->context));
    EndTrap(dpy);
  }
  impl->context = nullptr;
  impl->device = nullptr;
  impl->window = nullptr;
  impl->config = nullptr;
  impl->owner = nullptr;
  impl->presentLookupDone = false;
  impl->copySubBuffer = nullptr;
  impl->swapLookupDone = false;
  impl->swapKeepsBack = false;
  impl->boundSerial = 0;
  impl->boundThread = 0;
}

static bool CreateOnX11(VGLContext* self, VUIWindow* owner, Display* dpy, Window window,
                        void* fbConfig) {
  VGLContextImpl* impl = self->impl;
  if (!impl) return false;
  self->Release();
  self->hdrActive = false;
  self->hdrScale = 1.0f;
  if (!window) {
    impl->lastError = "null HWND";
    return false;
  }
  if (!dpy) {
    impl->lastError = "GetDC failed";
    return false;
  }
  // The pixel format of an X window is the visual it was made with; the
  // configuration must be the one that visual came from. HDR output is not
  // offered here.
  if (!fbConfig) {
    impl->lastError = "ChoosePixelFormat/SetPixelFormat failed";
    return false;
  }
  GLXFBConfig config = static_cast<GLXFBConfig>(fbConfig);
  BeginTrap(dpy);
  GLXContext legacy = glXCreateNewContext(dpy, config, GLX_RGBA_TYPE, nullptr, True);
  bool clean = EndTrap(dpy);
  if (!legacy || !clean) {
    if (legacy) glXDestroyContext(dpy, legacy);
    impl->lastError = "wglCreateContext (legacy) failed";
    return false;
  }
  impl->device = dpy;
  impl->window = reinterpret_cast<void*>(uintptr_t(window));
  impl->config = fbConfig;
  impl->owner = owner;
  impl->context = legacy;
  if (self->wantCoreProfile == 0) return true;

  BeginTrap(dpy);
  NextBindSerial();
  glXMakeCurrent(dpy, window, legacy);
  EndTrap(dpy);
  const char* extensions = glXQueryExtensionsString(dpy, ScreenOfWindow(dpy, window));
  // glXGetProcAddressARB answers for any name; the extension list says
  // whether the server side exists.
  PfnCreateContextAttribs createAttribs = nullptr;
  if (HasExtension(extensions, "GLX_ARB_create_context"))
    createAttribs = reinterpret_cast<PfnCreateContextAttribs>(GLLookupProc("glXCreateContextAttribsARB"));
  if (!createAttribs) {
    Unbind(dpy);
    self->wantCoreProfile = 0;
    impl->lastError = "wglCreateContextAttribsARB not found \xE2\x80\x94 fell back to compat";
    return true;
  }
  const int attribs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                         GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
  BeginTrap(dpy);
  GLXContext core = createAttribs(dpy, config, nullptr, True, attribs);
  clean = EndTrap(dpy);
  Unbind(dpy);
  if (core && clean) {
    glXDestroyContext(dpy, legacy);
    impl->context = core;
    return true;
  }
  if (core) glXDestroyContext(dpy, core);
  self->wantCoreProfile = 0;
  impl->lastError = "Core 3.3 unavailable \xE2\x80\x94 fell back to compat";
  return true;
}

bool GLContextCreateForX11Window(VGLContext* context, Display* display, Window window,
                                 void* fbConfig) {
  if (!context) return false;
  return CreateOnX11(context, nullptr, display, window, fbConfig);
}

bool VGLContext::Create(VUIWindow* window) {
  if (!impl) return false;
  Release();
  hdrActive = false;
  hdrScale = 1.0f;
  if (!window || !window->IsOpen()) {
    impl->lastError = "window not alive";
    return false;
  }
  Window xid = X11WindowOf(window);
  if (!xid) {
    impl->lastError = "null HWND";
    return false;
  }
  return CreateOnX11(this, window, X11Display(), xid, X11FBConfigOf(window));
}

namespace {
// A destroyed window takes its drawable with it: GLX calls on it would fail
// with an X error, so they are skipped.
bool WindowGone(const VGLContextImpl* impl) {
  return impl->owner && (!impl->owner->IsOpen() || X11WindowOf(impl->owner) != Window(uintptr_t(impl->window)));
}
}  // namespace

void VGLContext::MakeCurrent() {
  if (!impl || !impl->context || WindowGone(impl)) return;
  const uintptr_t thread = uintptr_t(pthread_self());
  if (impl->boundSerial != 0 && impl->boundThread == thread &&
      impl->boundSerial == __atomic_load_n(&g_bindSerial, __ATOMIC_ACQUIRE))
    return;
  const uint64_t serial = NextBindSerial();
  const bool bound = glXMakeCurrent(static_cast<Display*>(impl->device), Window(uintptr_t(impl->window)),
                                    static_cast<GLXContext>(impl->context)) != False;
  impl->boundSerial = bound ? serial : 0;
  impl->boundThread = thread;
}

void VGLContext::SwapBuffers() {
  if (!impl || !impl->device || !impl->window || WindowGone(impl)) return;
  glXSwapBuffers(static_cast<Display*>(impl->device), Window(uintptr_t(impl->window)));
}

bool VGLContext::CanPresentRegion() {
  if (!impl || !impl->context || !impl->device || !impl->window) return false;
  if (!impl->presentLookupDone) {
    impl->presentLookupDone = true;
    Display* dpy = static_cast<Display*>(impl->device);
    Window window = Window(uintptr_t(impl->window));
    // GLX_MESA_copy_sub_buffer: the rectangle goes to the window and the back
    // buffer stays as it was (a swap leaves it undefined). Mesa's software
    // and hardware drivers offer it.
    const char* extensions = glXQueryExtensionsString(dpy, ScreenOfWindow(dpy, window));
    if (HasExtension(extensions, "GLX_MESA_copy_sub_buffer"))
      impl->copySubBuffer = GLLookupProc("glXCopySubBufferMESA");
  }
  return impl->copySubBuffer != nullptr;
}

bool VGLContext::PresentRegion(int x, int y, int w, int h) {
  if (!CanPresentRegion() || WindowGone(impl)) return false;
  if (w <= 0 || h <= 0) return true;
  auto copy = reinterpret_cast<PfnCopySubBufferMesa>(impl->copySubBuffer);
  copy(static_cast<Display*>(impl->device), Window(uintptr_t(impl->window)), x, y, w, h);
  return true;
}

// The configuration's swap method (GLX_OML_swap_method): only a copying
// swap keeps the back buffer; any other leaves it undefined.
bool VGLContext::SwapKeepsBackBuffer() {
  if (!impl || !impl->context || !impl->device || !impl->config) return false;
  if (!impl->swapLookupDone) {
    impl->swapLookupDone = true;
    Display* dpy = static_cast<Display*>(impl->device);
    Window window = Window(uintptr_t(impl->window));
    int method = 0;
    impl->swapKeepsBack =
        HasExtension(glXQueryExtensionsString(dpy, ScreenOfWindow(dpy, window)), "GLX_OML_swap_method") &&
        glXGetFBConfigAttrib(dpy, static_cast<GLXFBConfig>(impl->config), kGLXSwapMethodOml, &method) == 0 &&
        method == kGLXSwapCopyOml;
  }
  return impl->swapKeepsBack;
}

bool VGLContext::SetSwapInterval(int interval) {
  if (!impl || !impl->context || interval < 0 || interval > 255) return false;
  MakeCurrent();
  Display* dpy = static_cast<Display*>(impl->device);
  Window window = Window(uintptr_t(impl->window));
  const char* extensions = glXQueryExtensionsString(dpy, ScreenOfWindow(dpy, window));
  if (HasExtension(extensions, "GLX_EXT_swap_control")) {
    auto fn = reinterpret_cast<PfnSwapIntervalExt>(GLLookupProc("glXSwapIntervalEXT"));
    if (fn) {
      BeginTrap(dpy);
      fn(dpy, window, interval);
      return EndTrap(dpy);
    }
  }
  if (HasExtension(extensions, "GLX_MESA_swap_control")) {
    auto fn = reinterpret_cast<PfnSwapIntervalMesa>(GLLookupProc("glXSwapIntervalMESA"));
    if (fn) return fn(unsigned(interval)) == 0;
  }
  return false;
}

}  // namespace velmo
