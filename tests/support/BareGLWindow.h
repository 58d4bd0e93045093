// A plain native window for OpenGL tests that do not go through VUIWindow:
// an X window made with the GL configuration's visual, or a Win32 window with
// its own device context. Both builds.
#pragma once
#include <stdlib.h>

#include "VGLContext.h"
#ifdef _WIN32
#include <windows.h>
#include "VGLContextWin32.h"
#else
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "VGLContextX11.h"
#endif

namespace testsupport {

// A display to test on: false (and the test should skip) without one.
inline bool HaveDisplay() {
#ifdef _WIN32
  return true;
#else
  const char* d = getenv("DISPLAY");
  return d && *d;
#endif
}

#ifndef _WIN32
// One connection for the whole test process, never closed: an X server
// without -noreset resets when its last client leaves and refuses
// connections meanwhile, so the first open retries for a while.
inline Display* SharedDisplay() {
  static Display* display = nullptr;
  for (int i = 0; !display && i < 100; ++i) {
    display = XOpenDisplay(nullptr);
    if (!display) usleep(50000);
  }
  return display;
}
#endif

class BareGLWindow {
 public:
  BareGLWindow(int width, int height) {
#ifdef _WIN32
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoBareGLWindow";
    RegisterClassExW(&wc);  // a second registration fails harmlessly
    RECT r = {0, 0, width, height};
    AdjustWindowRect(&r, WS_POPUP, FALSE);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"gl", WS_POPUP | WS_VISIBLE, 0, 0,
                            r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
#else
    display_ = SharedDisplay();
    if (!display_) return;
    int screen = DefaultScreen(display_);
    XVisualInfo* vi = nullptr;
    config_ = velmo::GLChooseX11FBConfig(display_, screen, &vi);
    if (!config_ || !vi) return;
    XSetWindowAttributes swa = {};
    swa.colormap = XCreateColormap(display_, RootWindow(display_, screen), vi->visual, AllocNone);
    swa.border_pixel = 0;
    swa.event_mask = StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, unsigned(width),
                            unsigned(height), 0, vi->depth, InputOutput, vi->visual,
                            CWColormap | CWBorderPixel | CWEventMask, &swa);
    colormap_ = swa.colormap;
    XFree(vi);
    XMapWindow(display_, window_);
    XSync(display_, False);
#endif
  }
  ~BareGLWindow() {
#ifdef _WIN32
    if (hwnd_) DestroyWindow(hwnd_);
#else
    if (display_) {
      if (window_) XDestroyWindow(display_, window_);
      if (colormap_) XFreeColormap(display_, colormap_);
      XSync(display_, False);
    }
#endif
  }
  bool Ok() const {
#ifdef _WIN32
    return hwnd_ != nullptr;
#else
    return window_ != 0;
#endif
  }
  // VGLContext::Create for this window.
  bool CreateContext(velmo::VGLContext* context) {
#ifdef _WIN32
    return velmo::GLContextCreateForHwnd(context, hwnd_);
#else
    return velmo::GLContextCreateForX11Window(context, display_, window_, config_);
#endif
  }
  // The same without a GL configuration (X) / with a window that is gone
  // (Windows): the pixel-format step fails.
  bool CreateContextWithoutFormat(velmo::VGLContext* context) {
#ifdef _WIN32
    return velmo::GLContextCreateForHwnd(context, nullptr);
#else
    return velmo::GLContextCreateForX11Window(context, display_, window_, nullptr);
#endif
  }

 private:
#ifdef _WIN32
  HWND hwnd_ = nullptr;
#else
  Display* display_ = nullptr;
  Window window_ = 0;
  Colormap colormap_ = 0;
  void* config_ = nullptr;
#endif
};

}  // namespace testsupport
