// WGL layer of VGLContext.
#include <windows.h>

#include "VGLContext.h"
#include "VGLContextInternal.h"
#include "VGLContextWin32.h"
#include "VRuntime.h"
#include "VUIWindow.h"

namespace velmo {
namespace {

// WGL_ARB_create_context, WGL_ARB_pixel_format, WGL_ARB_pixel_format_float
// (values from the Khronos registry).
constexpr int WGL_CONTEXT_MAJOR_VERSION_ARB = 0x2091;
constexpr int WGL_CONTEXT_MINOR_VERSION_ARB = 0x2092;
constexpr int WGL_CONTEXT_PROFILE_MASK_ARB = 0x9126;
constexpr int WGL_CONTEXT_CORE_PROFILE_BIT_ARB = 0x0001;
constexpr int WGL_DRAW_TO_WINDOW_ARB = 0x2001;
constexpr int WGL_SUPPORT_OPENGL_ARB = 0x2010;
constexpr int WGL_DOUBLE_BUFFER_ARB = 0x2011;
constexpr int WGL_PIXEL_TYPE_ARB = 0x2013;
constexpr int WGL_RED_BITS_ARB = 0x2015;
constexpr int WGL_GREEN_BITS_ARB = 0x2017;
constexpr int WGL_BLUE_BITS_ARB = 0x2019;
constexpr int WGL_ALPHA_BITS_ARB = 0x201B;
constexpr int WGL_DEPTH_BITS_ARB = 0x2022;
constexpr int WGL_STENCIL_BITS_ARB = 0x2023;
constexpr int WGL_TYPE_RGBA_ARB = 0x202B;
constexpr int WGL_TYPE_RGBA_FLOAT_ARB = 0x21A0;

typedef HGLRC(WINAPI* PfnCreateContextAttribs)(HDC dc, HGLRC share, const int* attribs);
typedef BOOL(WINAPI* PfnChoosePixelFormat)(HDC dc, const int* iattribs, const FLOAT* fattribs,
                                           UINT maxFormats, int* formats, UINT* count);
typedef BOOL(WINAPI* PfnSwapInterval)(int interval);

void DescribeStandardFormat(PIXELFORMATDESCRIPTOR* pfd, bool depthStencil) {
  velmo::memset(pfd, 0, sizeof(*pfd));
  pfd->nSize = sizeof(*pfd);
  pfd->nVersion = 1;
  pfd->dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd->iPixelType = PFD_TYPE_RGBA;
  pfd->cColorBits = 32;
  if (depthStencil) {
    pfd->cDepthBits = 24;
    pfd->cStencilBits = 8;
  }
  pfd->iLayerType = PFD_MAIN_PLANE;
}

// The SDR white scale of the window's monitor; *advanced tells whether that
// monitor runs with advanced colour.
float QueryHdrWhiteScale(HWND hwnd, bool* advanced) {
  *advanced = false;
  HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  MONITORINFOEXW info;
  velmo::memset(&info, 0, sizeof(info));
  info.cbSize = sizeof(info);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return 1.0f;
  UINT32 pathCount = 0, modeCount = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount) != ERROR_SUCCESS)
    return 1.0f;
  if (pathCount > 64) pathCount = 64;
  if (modeCount > 256) modeCount = 256;
  if (pathCount == 0) return 1.0f;
  DISPLAYCONFIG_PATH_INFO paths[64];
  DISPLAYCONFIG_MODE_INFO modes[256];
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths, &modeCount, modes, nullptr) !=
          ERROR_SUCCESS ||
      pathCount == 0)
    return 1.0f;
  for (UINT32 i = 0; i < pathCount; ++i) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source;
    velmo::memset(&source, 0, sizeof(source));
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof(source);
    source.header.adapterId = paths[i].sourceInfo.adapterId;
    source.header.id = paths[i].sourceInfo.id;
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
    if (lstrcmpiW(source.viewGdiDeviceName, info.szDevice) != 0) continue;
    DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO color;
    velmo::memset(&color, 0, sizeof(color));
    color.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO;
    color.header.size = sizeof(color);
    color.header.adapterId = paths[i].targetInfo.adapterId;
    color.header.id = paths[i].targetInfo.id;
    if (DisplayConfigGetDeviceInfo(&color.header) != ERROR_SUCCESS || !(color.value & 2u))
      return 1.0f;
    *advanced = true;
    DISPLAYCONFIG_SDR_WHITE_LEVEL white;
    velmo::memset(&white, 0, sizeof(white));
    white.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL;
    white.header.size = sizeof(white);
    white.header.adapterId = paths[i].targetInfo.adapterId;
    white.header.id = paths[i].targetInfo.id;
    bool read = DisplayConfigGetDeviceInfo(&white.header) == ERROR_SUCCESS;
    return HdrWhiteScaleFromSdrLevel(read, read ? uint32_t(white.SDRWhiteLevel) : 0);
  }
  return 1.0f;
}

// A half-float or 10-bit format for the real window's device context, found
// through a temporary context on a hidden window; 0 when none.
int ChooseHdrPixelFormat(HDC realDc, bool* found) {
  *found = false;
  HWND helper = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!helper) return 0;
  HDC dc = GetDC(helper);
  HGLRC temp = nullptr;
  int format = 0;
  if (dc) {
    PIXELFORMATDESCRIPTOR pfd;
    DescribeStandardFormat(&pfd, false);
    int plain = ChoosePixelFormat(dc, &pfd);
    if (plain && SetPixelFormat(dc, plain, &pfd)) temp = wglCreateContext(dc);
    if (temp && wglMakeCurrent(dc, temp)) {
      auto choose = reinterpret_cast<PfnChoosePixelFormat>(GLLookupProc("wglChoosePixelFormatARB"));
      if (choose) {
        const int requests[2][21] = {
            {WGL_DRAW_TO_WINDOW_ARB, 1, WGL_SUPPORT_OPENGL_ARB, 1, WGL_DOUBLE_BUFFER_ARB, 1,
             WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_FLOAT_ARB, WGL_RED_BITS_ARB, 16,
             WGL_GREEN_BITS_ARB, 16, WGL_BLUE_BITS_ARB, 16, WGL_ALPHA_BITS_ARB, 16,
             WGL_DEPTH_BITS_ARB, 24, WGL_STENCIL_BITS_ARB, 8, 0},
            {WGL_DRAW_TO_WINDOW_ARB, 1, WGL_SUPPORT_OPENGL_ARB, 1, WGL_DOUBLE_BUFFER_ARB, 1,
             WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_ARB, WGL_RED_BITS_ARB, 10, WGL_GREEN_BITS_ARB, 10,
             WGL_BLUE_BITS_ARB, 10, WGL_ALPHA_BITS_ARB, 2, WGL_DEPTH_BITS_ARB, 24,
             WGL_STENCIL_BITS_ARB, 8, 0}};
        for (int r = 0; r < 2 && !*found; ++r) {
          int candidate = 0;
          UINT count = 0;
          if (choose(realDc, requests[r], nullptr, 1, &candidate, &count) && count > 0 &&
              candidate > 0) {
            format = candidate;
            *found = true;
          }
        }
      }
    }
  }
  wglMakeCurrent(nullptr, nullptr);
  if (temp) wglDeleteContext(temp);
  if (dc) ReleaseDC(helper, dc);
  DestroyWindow(helper);
  return format;
}

bool CreateOnHwnd(VGLContext* self, VUIWindow* owner, HWND hwnd) {
  VGLContextImpl* impl = self->impl;
  if (!hwnd) {
    impl->lastError = "null HWND";
    return false;
  }
  HDC dc = GetDC(hwnd);
  if (!dc) {
    impl->lastError = "GetDC failed";
    return false;
  }
  bool formatSet = false;
  if (self->wantHdr) {
    bool advanced = false;
    float white = QueryHdrWhiteScale(hwnd, &advanced);
    if (advanced) {
      bool found = false;
      int format = ChooseHdrPixelFormat(dc, &found);
      PIXELFORMATDESCRIPTOR pfd;
      velmo::memset(&pfd, 0, sizeof(pfd));
      if (found && DescribePixelFormat(dc, format, sizeof(pfd), &pfd) &&
          SetPixelFormat(dc, format, &pfd)) {
        self->hdrScale = white;
        self->hdrActive = true;
        formatSet = true;
      }
    }
  }
  if (!formatSet) {
    PIXELFORMATDESCRIPTOR pfd;
    DescribeStandardFormat(&pfd, true);
    int format = ChoosePixelFormat(dc, &pfd);
    if (!format || !SetPixelFormat(dc, format, &pfd)) {
      ReleaseDC(hwnd, dc);
      impl->lastError = "ChoosePixelFormat/SetPixelFormat failed";
      return false;
    }
  }
  HGLRC legacy = wglCreateContext(dc);
  if (!legacy) {
    ReleaseDC(hwnd, dc);
    impl->lastError = "wglCreateContext (legacy) failed";
    return false;
  }
  impl->window = hwnd;
  impl->device = dc;
  impl->context = legacy;
  impl->owner = owner;
  if (self->wantCoreProfile == 0) return true;
  wglMakeCurrent(dc, legacy);
  auto createAttribs =
      reinterpret_cast<PfnCreateContextAttribs>(GLLookupProc("wglCreateContextAttribsARB"));
  if (!createAttribs) {
    wglMakeCurrent(nullptr, nullptr);
    self->wantCoreProfile = 0;
    impl->lastError = "wglCreateContextAttribsARB not found \xE2\x80\x94 fell back to compat";
    return true;
  }
  const int attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 3, WGL_CONTEXT_MINOR_VERSION_ARB, 3,
                         WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
  HGLRC core = createAttribs(dc, nullptr, attribs);
  wglMakeCurrent(nullptr, nullptr);
  if (core) {
    wglDeleteContext(legacy);
    impl->context = core;
    return true;
  }
  self->wantCoreProfile = 0;
  impl->lastError = "Core 3.3 unavailable \xE2\x80\x94 fell back to compat";
  return true;
}

bool PrepareCreate(VGLContext* self) {
  if (!self->impl) return false;
  self->Release();
  self->hdrActive = false;
  self->hdrScale = 1.0f;
  return true;
}

}  // namespace

void* GLGetProcAddress(const char* name) {
  if (!name) return nullptr;
  PROC p = wglGetProcAddress(name);
  // Some drivers answer small integers or -1 for names they do not know.
  intptr_t v = reinterpret_cast<intptr_t>(p);
  if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) return nullptr;
  return reinterpret_cast<void*>(p);
}

void GLPlatformRelease(VGLContextImpl* impl) {
  if (!impl) return;
  if (impl->context) {
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(static_cast<HGLRC>(impl->context));
  }
  if (impl->device && impl->window)
    ReleaseDC(static_cast<HWND>(impl->window), static_cast<HDC>(impl->device));
  impl->context = nullptr;
  impl->device = nullptr;
  impl->window = nullptr;
  impl->owner = nullptr;
  impl->presentLookupDone = false;
  impl->copySubBuffer = nullptr;
  impl->swapKeepsBack = false;
}

bool GLContextCreateForHwnd(VGLContext* context, void* hwnd) {
  if (!context || !PrepareCreate(context)) return false;
  return CreateOnHwnd(context, nullptr, static_cast<HWND>(hwnd));
}

bool VGLContext::Create(VUIWindow* window) {
  if (!PrepareCreate(this)) return false;
  if (!window || !window->IsOpen()) {
    impl->lastError = "window not alive";
    return false;
  }
  return CreateOnHwnd(this, window, static_cast<HWND>(window->GetHwnd()));
}

// The device context of a destroyed window is gone with it.
static bool WindowGone(const VGLContextImpl* impl) {
  return impl->owner && (!impl->owner->IsOpen() || impl->owner->GetHwnd() != impl->window);
}

void VGLContext::MakeCurrent() {
  if (!impl || !impl->context || WindowGone(impl)) return;
  wglMakeCurrent(static_cast<HDC>(impl->device), static_cast<HGLRC>(impl->context));
}

void VGLContext::SwapBuffers() {
  if (!impl || !impl->device || WindowGone(impl)) return;
  ::SwapBuffers(static_cast<HDC>(impl->device));
}

// WGL has no copy of a part of the back buffer to the window.
bool VGLContext::CanPresentRegion() { return false; }

bool VGLContext::PresentRegion(int, int, int, int) { return false; }

bool VGLContext::SwapKeepsBackBuffer() {
  if (!impl || !impl->context || !impl->device) return false;
  if (!impl->presentLookupDone) {
    impl->presentLookupDone = true;
    // PFD_SWAP_COPY: the swap copies the back buffer to the window and keeps
    // it (the driver's promise for the format in use; without it the back
    // buffer is undefined after a swap).
    HDC dc = static_cast<HDC>(impl->device);
    PIXELFORMATDESCRIPTOR pfd;
    velmo::memset(&pfd, 0, sizeof(pfd));
    const int format = GetPixelFormat(dc);
    impl->swapKeepsBack = format > 0 && DescribePixelFormat(dc, format, sizeof(pfd), &pfd) &&
                          (pfd.dwFlags & PFD_SWAP_COPY) != 0 && (pfd.dwFlags & PFD_DOUBLEBUFFER) != 0;
  }
  return impl->swapKeepsBack;
}

bool VGLContext::SetSwapInterval(int interval) {
  if (!impl || !impl->context || interval < 0 || interval > 255) return false;
  MakeCurrent();
  auto fn = reinterpret_cast<PfnSwapInterval>(GLLookupProc("wglSwapIntervalEXT"));
  if (!fn) return false;
  return fn(interval) != FALSE;
}

}  // namespace velmo
