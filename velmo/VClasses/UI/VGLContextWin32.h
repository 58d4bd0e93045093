// WGL pieces of VGLContext for Windows code.
#pragma once

namespace velmo {

class VGLContext;

// VGLContext::Create for a native window handle (HWND) that no VUIWindow
// owns; same results and texts.
bool GLContextCreateForHwnd(VGLContext* context, void* hwnd);

}  // namespace velmo
